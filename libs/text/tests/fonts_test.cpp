/*
 * Tests FontDb, which puts family lists, style names, generic families, fallbacks and PostScript
 * name lookup on top of a font collection. A default-built database starts with the built-in
 * fonts, while FontDb::empty() starts with none, so most tests begin empty and register small
 * fixtures to get exact results. PostScript lookup keeps a cache that registering fonts must
 * clear. The folder tests build temporary trees to check which files are collected and that
 * loading system fonts twice adds nothing.
 */
#include "ostrel/text/fonts.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "env_guard.hpp"
#include "fixtures.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::text {
namespace {

namespace fs = std::filesystem;
using testing::fixture;

// Registration order decides the order of faces within a family, so the three "Fixture Sans" files
// come first as regular, bold and bare.
FontDb fixture_db() {
  FontDb db = FontDb::empty();
  for (const char* f :
       {"fixture_sans_regular.ttf", "fixture_sans_bold.ttf", "fixture_sans_bare.ttf",
        "fixture_plain_bare.ttf", "fixture_serif.otf", "fixture_mono.ttc", "fixture_flex.ttf"})
    db.register_blob(fixture(f));
  return db;
}

std::vector<std::string> styles(const std::vector<FaceInfo>& faces) {
  std::vector<std::string> out;
  for (const auto& f : faces) out.push_back(f.style);
  return out;
}

// The built-in faces: the one test that reads real fonts.
TEST(FontDb, BuiltInFaces) {
  FontDb db;
  EXPECT_EQ(db.families(),
            (std::vector<std::string>{"BIZ UDMincho", "BIZ UDPGothic", "Inter", "JetBrains Mono"}));
  auto inter = db.faces("inter");
  ASSERT_EQ(inter.size(), 3u);
  for (const auto& f : inter) EXPECT_EQ(f.family, "Inter");
  EXPECT_EQ(inter[0].weight, 400);
  EXPECT_EQ(inter[1].weight, 500);
  EXPECT_EQ(inter[2].weight, 600);
  EXPECT_EQ(inter[2].postscript_name, "Inter-SemiBold");
  // Style names are matched without regard to case, and a style the family lacks gives no value
  // instead of the nearest face.
  EXPECT_EQ(db.named_face("Inter", "MEDIUM")->weight, 500);
  EXPECT_FALSE(db.named_face("Inter", "Black"));
  auto gothic = db.faces("BIZ UDPGothic");
  EXPECT_EQ(styles(gothic), (std::vector<std::string>{"Regular", "Bold"}));

  const auto& c = db.context();
  // Looks at the first family of the list, the preferred one, and turns an unset generic family
  // into an empty string so that it can be compared directly.
  auto name_of = [&](GenericFamily g) {
    auto list = c.generic_families(g);
    return list.empty() ? std::string() : std::string(c.family_name(list[0]));
  };
  for (auto g : {GenericFamily::sans_serif, GenericFamily::serif, GenericFamily::system_ui,
                 GenericFamily::ui_sans_serif})
    EXPECT_EQ(name_of(g), "Inter");
  EXPECT_EQ(name_of(GenericFamily::monospace), "JetBrains Mono");
  EXPECT_EQ(name_of(GenericFamily::ui_monospace), "JetBrains Mono");
  EXPECT_EQ(name_of(GenericFamily::cursive), "");
  // Of the fallback candidates, only the built-in Japanese families are present without system fonts.
  EXPECT_EQ(db.fallbacks(), (std::vector<std::string>{"BIZ UDMincho", "BIZ UDPGothic"}));

  // A glyph of a compressed face and one of a plain one are read.
  auto face = c.open(c.faces(*c.family_id("Inter"))[0]);
  // Reading a glyph, beyond merely opening the face, shows that the font data came out usable.
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->glyph(U'A'));
  auto mincho = c.open(c.faces(*c.family_id("BIZ UDMincho"))[0]);
  ASSERT_TRUE(mincho);
  EXPECT_TRUE(mincho->glyph(U'明'));
}

std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t>& data) {
  // Zeroed fields make zlib use its default allocator.
  z_stream z{};
  // Negative window bits select a raw deflate stream without zlib header or checksum, the form
  // inflate_font is given here. With a positive value the stream would start with header bytes.
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can write the
  // whole stream.
  std::vector<std::uint8_t> out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  // The buffer was sized for the worst case; total_out is the real length and is read before
  // deflateEnd releases the stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(FontDb, InflateRefusesDamagedAndOversizedStreams) {
  auto font = testing::fixture_bytes("fixture_sans_regular.ttf");
  auto packed = raw_deflate(font);
  EXPECT_EQ(fonts::inflate_font(packed), font);
  // Failure is reported as an empty result, and the part already inflated is not handed back: half
  // a font must not pass for a whole one.
  EXPECT_TRUE(fonts::inflate_font(std::span(packed).first(packed.size() / 2)).empty());  // cut short
  EXPECT_TRUE(fonts::inflate_font(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0x00}).empty());
  EXPECT_TRUE(fonts::inflate_font({}).empty());
  // 16u << 20 is 16777216 bytes, the largest output accepted. Exactly that many zeros pass; one
  // more byte makes the result empty.
  std::vector<std::uint8_t> limit(16u << 20, 0);
  EXPECT_EQ(fonts::inflate_font(raw_deflate(limit)).size(), limit.size());
  limit.push_back(0);
  EXPECT_TRUE(fonts::inflate_font(raw_deflate(limit)).empty());
}

TEST(FontDb, FamiliesFacesAndStyles) {
  FontDb db = FontDb::empty();
  EXPECT_TRUE(db.families().empty());
  EXPECT_EQ(db.register_blob(fixture("fixture_mono.ttc")), std::vector<std::string>{"Fixture Mono"});
  EXPECT_TRUE(db.register_blob(FontData()).empty());
  db = fixture_db();
  // Families come back sorted by name, although the sans files were registered first.
  EXPECT_EQ(db.families(), (std::vector<std::string>{"Fixture Flex", "Fixture Mono", "Fixture Plain",
                                                     "Fixture Sans", "Fixture Serif"}));
  // Styles from the typographic subfamily, the subfamily, or (with neither) the weight and slant.
  EXPECT_EQ(styles(db.faces("Fixture Sans")),
            (std::vector<std::string>{"Regular", "Bold", "SemiBold Italic"}));
  EXPECT_EQ(styles(db.faces("fixture plain")), std::vector<std::string>{"Italic"});
  EXPECT_EQ(styles(db.faces("Fixture Mono")), (std::vector<std::string>{"Regular", "Italic"}));
  auto flex = db.faces("Fixture Flex");
  ASSERT_EQ(flex.size(), 1u);
  // An axis lists its tag, then minimum, default and maximum.
  EXPECT_EQ(flex[0].axes, (std::vector<FaceAxis>{{"wght", 100, 400, 900}}));
  EXPECT_TRUE(db.faces("No Such Family").empty());
  // The bare face has no subfamily name, so its style is built from its weight: 612 is called
  // "SemiBold". The lookup accepts that built name but still returns the real weight.
  EXPECT_EQ(db.named_face("fixture sans", "semibold italic")->weight, 612);
  EXPECT_TRUE(db.named_face("Fixture Sans", "SemiBold Italic")->italic);
  EXPECT_FALSE(db.named_face("Fixture Sans", "Black"));
  EXPECT_FALSE(db.named_face("Nothing", "Regular"));
}

TEST(PostScript, GuessesFromTheName) {
  // A hyphen normally separates family from style, but "FooSemiBoldItalic" is split without one,
  // while "FooMTBold" stays whole as a family at weight 400. Capitals start new words and a run of
  // them holds together, so "ABCDef" becomes "ABC Def"; a name with digits is left unsplit. Empty
  // parts are allowed: "-Bold" gives an empty family with weight 700.
  struct Case {
    const char* name;
    const char* family;
    std::uint16_t weight;
    bool italic;
  } cases[] = {
      {"TimesNewRomanPS-BoldItalicMT", "Times New Roman", 700, true},
      {"Arial-BoldMT", "Arial", 700, false},
      {"ArialMT", "Arial", 400, false},
      {"MinionPro-It", "Minion Pro", 400, true},
      {"HelveticaNeue-UltraLight", "Helvetica Neue", 200, false},
      {"Foo-Bold-Oblique", "Foo", 700, true},
      {"Foo-Bold-It", "Foo", 700, true},
      {"FooSemiBoldItalic", "Foo", 600, true},
      {"FooMTBold", "Foo MT Bold", 400, false},
      {"ABCDef-Regular", "ABC Def", 400, false},
      {"Univers55Roman", "Univers55Roman", 400, false},
      {"", "", 400, false},
      {"Foo-", "Foo", 400, false},
      {"-Bold", "", 700, false},
      {"AdobeGaramondStd-Black", "Adobe Garamond Std", 900, false},
  };
  for (const auto& c : cases) {
    auto r = fonts::guess_from_postscript(c.name);
    // The last field is false for a guess and true when an installed face carries the exact
    // PostScript name.
    EXPECT_EQ(r, (ResolvedFont{c.family, c.weight, c.italic, false})) << c.name;
  }
}

TEST(PostScript, ResolvesExactlyThenByGuess) {
  FontDb db = fixture_db();
  // An installed face's name wins over what the name itself suggests.
  EXPECT_EQ(db.resolve_postscript("FixtureSans-SemiBoldItalic"),
            (ResolvedFont{"Fixture Sans", 612, true, true}));
  // Family, weight and slant come from the installed face, which is why the last field is true.
  EXPECT_EQ(db.resolve_postscript("FixtureMono-Italic"), (ResolvedFont{"Fixture Mono", 400, true, true}));
  // A guessed family differing only in spaces and letter case takes the installed spelling.
  EXPECT_EQ(db.resolve_postscript("Fixturemono-Black"), (ResolvedFont{"Fixture Mono", 900, false, false}));
  // An uninstalled family is still returned with its guessed weight, so a caller must not take a
  // result as proof that the font exists.
  EXPECT_EQ(db.resolve_postscript("Missing-Bold"), (ResolvedFont{"Missing", 700, false, false}));
  // The search cached every face it opened, and the misses.
  const auto& cache = db.postscript_cache();
  // This name was never asked for. It is in the cache because looking for a missing name means
  // going through the installed faces.
  EXPECT_TRUE(cache.contains("FixtureSerif-Regular"));
  EXPECT_TRUE(cache.contains("Missing-Bold"));
  EXPECT_EQ(db.resolve_postscript("Missing-Bold"), (ResolvedFont{"Missing", 700, false, false}));
  // New faces empty the cache.
  db.register_blob(fixture("fixture_sans_regular.ttf"));
  // Without this a remembered miss would go on hiding a face that has just been registered.
  EXPECT_TRUE(db.postscript_cache().empty());
}

class FontFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
  }
  void TearDown() override { fs::remove_all(root_); }
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // The content is not a font, which is enough because collecting goes by file name and never
    // needs to parse the file.
    std::ofstream(p) << "x";
  }
  ostrel::test_support::TempFolder folder_{"ostrel-fonts"};
  fs::path root_;
};

TEST_F(FontFolders, CollectsFontFilesByExtension) {
  // Extensions match in any letter case. "f.dfont" and "g.woff" are other formats, ".ttf" is a
  // bare dot name with no extension, and the extension of "i.ttf.bak" is ".bak".
  for (const char* name :
       {"a.ttf", "b.TTF", "c.Otc", "d.otf", "e.ttc", "f.dfont", "g.woff", ".ttf", "h", "i.ttf.bak"})
    touch(root_ / name);
  fs::path deep = root_;
  // Nine nested folders test the depth limit: with the root at depth 0, files down to level 8 are
  // found and level 9 is left out.
  for (int i = 1; i <= 9; ++i) {
    deep /= "d" + std::to_string(i);
    touch(deep / ("level" + std::to_string(i) + ".ttf"));
  }
  std::vector<fs::path> found;
  fonts::collect_font_files(root_, 0, found);
  std::vector<std::string> names;
  for (const auto& p : found) names.push_back(p.filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.ttf", "b.TTF", "c.Otc", "d.otf", "e.ttc", "level1.ttf",
                                             "level2.ttf", "level3.ttf", "level4.ttf", "level5.ttf",
                                             "level6.ttf", "level7.ttf", "level8.ttf"}));
  found.clear();
  // A missing folder adds nothing and doesn't throw, which matters because many machines lack some
  // of the standard folders.
  fonts::collect_font_files(root_ / "missing", 0, found);
  EXPECT_TRUE(found.empty());
}

TEST_F(FontFolders, SystemFoldersFollowHome) {
  testing::EnvGuard env;
  // Without HOME the per-user folders are left out entirely instead of becoming paths with an
  // empty front. With it, they appear among the shared ones in a fixed order.
  env.unset("HOME");
  auto dirs = fonts::system_font_dirs();
  EXPECT_EQ(dirs, (std::vector<fs::path>{"/System/Library/Fonts", "/Library/Fonts", "/usr/share/fonts",
                                         "/usr/local/share/fonts"}));
  env.set("HOME", "/home/u");
  dirs = fonts::system_font_dirs();
  EXPECT_EQ(dirs, (std::vector<fs::path>{"/System/Library/Fonts", "/Library/Fonts", "/home/u/Library/Fonts",
                                         "/usr/share/fonts", "/usr/local/share/fonts",
                                         "/home/u/.local/share/fonts", "/home/u/.fonts"}));
}

// The user's font folder reached twice (through a link) loads its fonts once; loading again changes
// nothing.
TEST_F(FontFolders, SystemFontsLoadOnce) {
  fs::create_directories(root_ / ".fonts/mine");
  for (const char* f : {"fixture_sans_regular.ttf", "fixture_sans_bold.ttf"})
    fs::copy_file(testing::fixture_path(f), root_ / ".fonts/mine" / f);
  // The link makes the same two files reachable by two paths. Counting by path would give four
  // faces instead of two.
  fs::create_directory_symlink(root_ / ".fonts/mine", root_ / ".fonts/again");
  testing::EnvGuard env;
  env.set("HOME", root_.string());
  FontDb db = FontDb::empty();
  db.load_system_fonts();
  EXPECT_TRUE(db.system_loaded());
  // Asking for the fixture family alone keeps the count independent of the fonts installed on the
  // machine.
  EXPECT_EQ(db.faces("Fixture Sans").size(), 2u);
  db.load_system_fonts();
  EXPECT_EQ(db.faces("Fixture Sans").size(), 2u);
}

}  // namespace
}  // namespace ostrel::text
