/*
 * Exercises FontCollection from registering files or bytes, through family lookup by name, to
 * matching a face by weight and style and opening it. A name leads to a family id, and the id
 * leads to a list of face records. Matching answers with a position in that list, which follows
 * the order of registration, so the expected numbers depend on the order in which the fixtures are
 * loaded. Unknown names, unreadable fonts and unknown ids give empty results.
 */
#include "ostrel/text/font_collection.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::text {
namespace {

using testing::fixture;
using testing::fixture_path;

std::vector<std::string> names_of(const std::vector<RegisteredFamily>& r) {
  std::vector<std::string> out;
  for (const auto& f : r) out.push_back(f.name);
  return out;
}

// The order of the files is part of the contract: it makes the regular, bold and bare faces
// positions 0, 1 and 2 of "Fixture Sans", which the matching test relies on.
FontCollection fixture_collection() {
  FontCollection c;
  for (const char* f : {"fixture_sans_regular.ttf", "fixture_sans_bold.ttf", "fixture_sans_bare.ttf",
                        "fixture_serif.otf", "fixture_mono.ttc"})
    c.register_path(fixture_path(f));
  return c;
}

// Counts the points an outline is drawn with.
struct CountingPen final : Pen {
  // A quadratic adds its control point and end point, a cubic its two control points and end
  // point; closing adds none.
  int points = 0;
  void move_to(float, float) override { ++points; }
  void line_to(float, float) override { ++points; }
  void quad_to(float, float, float, float) override { points += 2; }
  void curve_to(float, float, float, float, float, float) override { points += 3; }
  void close() override {}
};

// A font file is mapped, not copied: one cut short while in use reads as zeros past its new end,
// and drawing from it goes on without bringing the process down.
TEST(FontCollection, AFontFileCutShortWhileMappedIsReadAsDamagedNotFatal) {
  // The font is copied first because the test truncates it, and the shared fixture must stay
  // whole.
  const ostrel::test_support::TempFolder dir("ostrel-font");
  const auto path = dir.path() / "font.ttf";
  std::filesystem::copy_file(fixture_path("fixture_sans_regular.ttf"), path,
                             std::filesystem::copy_options::overwrite_existing);
  FontCollection c;
  // Registration has to come before the cut, so that the collection holds a file that was complete
  // when it was read.
  ASSERT_EQ(names_of(c.register_path(path)), std::vector<std::string>{"Fixture Sans"});
  const FaceRecord record = c.faces(*c.family_id("Fixture Sans"))[0];
  std::filesystem::resize_file(path, 64);
  // Both outcomes are accepted: open may refuse the damaged data, or drawing may run on what is
  // left. The test passes by getting to its end alive.
  if (auto face = Face::open(record.data, record.index)) {
    CountingPen pen;
    SizedFont(*face, 20).draw(1, pen);
  }
  std::filesystem::remove(path);
}

TEST(FontCollection, RegistersFacesUnderTheirFamilies) {
  FontCollection c;
  EXPECT_EQ(names_of(c.register_bytes(fixture("fixture_sans_regular.ttf"))),
            std::vector<std::string>{"Fixture Sans"});
  EXPECT_EQ(names_of(c.register_bytes(fixture("fixture_sans_bold.ttf"))),
            std::vector<std::string>{"Fixture Sans"});
  // Both faces of the collection belong to the typographic family, reported once.
  EXPECT_EQ(names_of(c.register_path(fixture_path("fixture_mono.ttc"))),
            std::vector<std::string>{"Fixture Mono"});
  // A missing file and 100 bytes of junk both report no families, and the name list below shows
  // that they leave nothing behind in the collection.
  EXPECT_TRUE(c.register_path(fixture_path("no_such_font.ttf")).empty());
  EXPECT_TRUE(c.register_bytes(FontData::copy(std::vector<std::uint8_t>(100, 7))).empty());
  // Names come back in order of registration, not sorted: "Fixture Sans" stands before "Fixture
  // Mono".
  EXPECT_EQ(c.family_names(), (std::vector<std::string>{"Fixture Sans", "Fixture Mono"}));

  auto mono = c.family_id("Fixture Mono");
  ASSERT_TRUE(mono);
  auto faces = c.faces(*mono);
  ASSERT_EQ(faces.size(), 2u);
  // The index is the face's number within its font file, which open needs to find the second face
  // of the collection file.
  EXPECT_EQ(faces[0].index, 0u);
  EXPECT_EQ(faces[1].index, 1u);
  EXPECT_EQ(faces[1].style, FaceStyle::italic);
  auto face = c.open(faces[1]);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->name(NameId::postscript), "FixtureMono-Italic");
}

TEST(FontCollection, LooksFamiliesUpIgnoringCase) {
  FontCollection c = fixture_collection();
  for (const char* name : {"Fixture Sans", "fixture sans", "FIXTURE SANS", "fIxTuRe SaNs"})
    EXPECT_EQ(c.family_id(name), c.family_id("Fixture Sans")) << name;
  // Only letter case is ignored; a missing space makes it a different name.
  EXPECT_FALSE(c.family_id("FixtureSans"));
  EXPECT_FALSE(c.family_id(""));
  // Full case folding: the sharp s folds to "ss".
  FamilyId street = c.register_family("Straße Grotesk", c.faces(*c.family_id("Fixture Sans")).subspan(0, 1));
  EXPECT_EQ(c.family_id("STRASSE GROTESK"), street);
  // Lookup uses the folded name, but the family keeps the spelling it was registered with.
  EXPECT_EQ(c.family_name(street), "Straße Grotesk");
}

TEST(FontCollection, MatchesFacesAsCssDoes) {
  FontCollection c = fixture_collection();
  FamilyId sans = *c.family_id("Fixture Sans");  // 400 normal, 700 normal, 612 italic
  // Style is settled before weight, so 400 italic gets the 612 italic face. Then 600 looks heavier
  // first and finds 700, and 450 finds nothing up to 500 and falls back to 400. With nothing
  // lighter, 300 takes 400, and with nothing heavier, 900 takes 700. Oblique accepts the italic
  // face.
  struct Case {
    float weight;
    FaceStyle style;
    std::size_t face;
  } cases[] = {
      {400, FaceStyle::normal, 0}, {700, FaceStyle::normal, 1},  {600, FaceStyle::normal, 1},
      {300, FaceStyle::normal, 0}, {450, FaceStyle::normal, 0},  {900, FaceStyle::normal, 1},
      {400, FaceStyle::italic, 2}, {400, FaceStyle::oblique, 2}, {800, FaceStyle::italic, 2},
  };
  for (const auto& k : cases)
    EXPECT_EQ(c.match(sans, k.weight, k.style), k.face) << k.weight << " " << int(k.style);

  // A variable face answers any weight its axis covers.
  FontCollection v;
  v.register_path(fixture_path("fixture_sans_bold.ttf"));
  v.register_path(fixture_path("fixture_flex.ttf"));
  FamilyId both = v.register_family("Both", v.faces(*v.family_id("Fixture Sans")));
  // Registering under an existing name adds to that family, so the id from the line above now
  // covers the static 700 face at position 0 and the variable one at position 1.
  v.register_family("Both", v.faces(*v.family_id("Fixture Flex")));
  EXPECT_EQ(v.match(both, 650, FaceStyle::normal), 1u);
  EXPECT_EQ(v.match(both, 950, FaceStyle::normal), 1u);  // 900 is nearer above than 700
  EXPECT_FALSE(v.match(FamilyId(99), 400, FaceStyle::normal));
}

TEST(FontCollection, GenericFamilies) {
  FontCollection c = fixture_collection();
  // A generic family is empty until it is set, and setting one doesn't fill another: serif is
  // still empty at the end.
  EXPECT_TRUE(c.generic_families(GenericFamily::sans_serif).empty());
  c.set_generic_families(GenericFamily::sans_serif, {*c.family_id("Fixture Sans")});
  // The list is ordered by preference, so "Fixture Mono" must come back first.
  c.set_generic_families(GenericFamily::monospace,
                         {*c.family_id("Fixture Mono"), *c.family_id("Fixture Sans")});
  EXPECT_EQ(c.generic_families(GenericFamily::sans_serif).size(), 1u);
  EXPECT_EQ(c.generic_families(GenericFamily::monospace)[0], *c.family_id("Fixture Mono"));
  EXPECT_TRUE(c.generic_families(GenericFamily::serif).empty());
  EXPECT_EQ(generic_family_name(GenericFamily::ui_monospace), "ui-monospace");
  EXPECT_EQ(generic_family_name(GenericFamily::fangsong), "fangsong");
}

}  // namespace
}  // namespace ostrel::text
