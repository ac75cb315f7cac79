/*
 * Checks that a FontCollection can serve the layouter as its font source: names match whatever
 * their case, a generic name leads to the family set for it, an unknown name gives nothing, and
 * the id follows the font's bytes.
 */
#include "ostrel/text/layout_font_source.hpp"

#include <gtest/gtest.h>

#include "layout_test_fonts.hpp"
#include "ostrel/text/layouter.hpp"

namespace ostrel::text {
namespace {

TEST(LayoutFontSource, FamiliesByNameAndGenericThroughTheCollection) {
  FontCollection fonts;
  const auto main = fonts.register_bytes(testing::read_fixture("LayoutTest.ttf"));
  ASSERT_EQ(main.size(), 1u);
  fonts.register_bytes(testing::read_fixture("LayoutFallback.ttf"));
  fonts.set_generic_families(GenericFamily::sans_serif, {main[0].id});
  CollectionFontSource source(fonts);
  const auto a = source.match("layouttest", 400, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, font_identity(a->data));
  EXPECT_FALSE(source.match("Nothing", 400, false));
  // The asked weight does not enter the id: 700 through the generic name finds the same bytes as
  // 400 by name.
  const auto g = source.match("sans-serif", 700, false);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->id, a->id);
  EXPECT_NE(source.match("LayoutFallback", 400, false)->id, a->id);

  // A layout through the collection: an ideograph falls back to the second family.
  Layouter layouter;
  doc::TextLayer layer;
  layer.text = "a\u4e00";
  doc::text::CharStyle s;
  s.font_family = "LayoutTest";
  s.size_pt = 20;
  layer.runs = {{layer.text.size(), s}};
  const TextLayout t = layouter.layout(source, {"LayoutFallback"}, layer, 72);
  ASSERT_EQ(t.clusters.size(), 2u);
  // The letter fills 0 to 10, then the ideograph takes a whole em of 20.
  EXPECT_FLOAT_EQ(t.clusters[1].x, 10);
  EXPECT_FLOAT_EQ(t.clusters[1].advance, 20);
  EXPECT_EQ(t.faces.size(), 2u);
}

}  // namespace
}  // namespace ostrel::text
