#include <gtest/gtest.h>

#include "layout_test_fonts.hpp"
#include "ostrel/text/fonts.hpp"
#include "ostrel/text/layouter.hpp"

namespace ostrel::text {
namespace {

doc::TextLayer one_run(std::string text, doc::text::CharStyle s) {
  doc::TextLayer l;
  l.text = std::move(text);
  l.runs = {{l.text.size(), std::move(s)}};
  return l;
}

TEST(LayoutFontDb, ChosenFacesBecomePrivateFamilies) {
  FontDb db = FontDb::empty();
  db.register_blob(testing::read_fixture("LayoutTest.ttf"));
  db.register_blob(testing::read_fixture("LayoutPair.ttc"));
  const auto listed = db.families();
  Layouter layouter;
  doc::text::CharStyle s;
  s.font_family = "LayoutFallback";  // the second face of the collection
  s.font_style = "regular";
  s.size_pt = 20;
  const TextLayout t = layouter.layout(db, one_run("\u4e00", s), 72);
  ASSERT_EQ(t.clusters.size(), 1u);
  EXPECT_FLOAT_EQ(t.clusters[0].advance, 20);
  ASSERT_EQ(db.face_families().size(), 1u);
  const std::string& name = db.face_families().begin()->second;
  EXPECT_EQ(name.rfind(".Zelvora Ostrel-face-", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 2), "-0");
  EXPECT_EQ(db.families(), listed);  // never listed
  // The one-font copy of the collection is what the run uses.
  EXPECT_EQ(face_count(t.faces[0].font.bytes()), 1u);
  // A second layout reuses the family.
  layouter.layout(db, one_run("\u4e00", s), 72);
  EXPECT_EQ(db.face_families().size(), 1u);

  // A style the family has no face for stays as it is and still lays out.
  s.font_family = "LayoutTest";
  s.font_style = "Black";
  const TextLayout u = layouter.layout(db, one_run("ab", s), 72);
  EXPECT_FLOAT_EQ(u.lines[0].x1, 20);
  EXPECT_EQ(db.face_families().size(), 1u);
}

}  // namespace
}  // namespace ostrel::text
