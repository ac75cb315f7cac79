// Shape layers in Photoshop's blocks: the stroke style read in any of its units, the blocks a new
// shape gets, live shapes kept or replaced, and Photoshop's shape layers opened and saved back with
// their blocks as they were.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "ostrel/psd/file.hpp"
#include "psd/blocks.hpp"
#include "psd/vector_map.hpp"

namespace ostrel::io {
namespace {

namespace d = psd::descriptor;
using doc::vector::ShapeLayer;
using vector_map::Block;

psd::Bytes vstk_with(std::vector<std::pair<std::string, d::Value>> items) {
  d::Descriptor desc = blocks::make_desc("strokeStyle");
  // The extended descriptor is the return value of with(), so it has to be assigned back for the
  // next item to build on it.
  for (auto& [k, v] : items) desc = std::move(desc).with(k, std::move(v));
  return d::VersionedDescriptor{16, std::move(desc)}.to_bytes();
}

TEST(PsdShapeBlocks, StrokeStyles) {
  struct Case {
    d::Value width;
    double resolution;
    float expect;
  };
  // Widths are read into pixels: 2 points at 144 dpi are 2 * 144 / 72 = 4, and 2 mm at 254 dpi are
  // 2 / 25.4 * 254 = 20. A width already in pixels ignores the resolution.
  const Case cases[] = {{blocks::unit("#Pnt", 2), 144, 4},
                        {blocks::unit("#Mlm", 2), 254, 20},
                        {blocks::unit("#Pxl", 2), 72, 2}};
  for (const Case& c : cases) {
    const auto read = vector_map::parse_vstk(
        vstk_with({{"strokeEnabled", blocks::boolean(true)}, {"strokeStyleLineWidth", c.width}}),
        c.resolution);
    ASSERT_TRUE(read && read->first);
    EXPECT_FLOAT_EQ(read->first->width, c.expect);
    // The second value is the flag that vstk_bytes takes as its second argument. These descriptors
    // do not contain it, and a missing flag reads as true.
    EXPECT_TRUE(read->second);
  }
  const auto content = vector_map::parse_vstk(
      vstk_with({{"strokeEnabled", blocks::boolean(true)},
                 {"strokeStyleContent", blocks::object(blocks::make_desc("solidColorLayer"))}}),
      72);
  // A solid colour content without a colour falls back to the default paint and does not make the
  // whole block unreadable.
  EXPECT_EQ(content->first->paint, doc::vector::ShapeStroke{}.paint);
  EXPECT_FALSE(vector_map::parse_vstk(psd::Bytes{1, 2, 3}, 72));

  doc::vector::ShapeStroke s;
  s.width = 5;
  s.cap = doc::vector::LineCap::Round;
  s.align = doc::vector::StrokeAlign::Outside;
  s.dashes = {2, 1};
  s.opacity = 0.5f;
  // At 72 dpi a point is one pixel, so the width of 5 compares equal whichever of the two units it
  // is written in.
  const auto back = vector_map::parse_vstk(vector_map::vstk_bytes(s, false, 72), 72);
  ASSERT_TRUE(back && back->first);
  EXPECT_EQ(*back->first, s);
  EXPECT_FALSE(back->second);
}

TEST(PsdShapeBlocks, ANewShapeGetsItsBlocks) {
  ShapeLayer shape;  // no stroke, no fill, no blocks
  std::vector<Block> list;
  // The list is changed in place: blocks are added, replaced or removed in it, which is why the
  // same list can be passed again below.
  vector_map::shape_blocks(shape, list, 100, 100, 72);
  std::vector<std::string> keys;
  for (const Block& b : list) keys.emplace_back(b.key.begin(), b.key.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"vmsk", "vscg", "vstk"}));
  ShapeLayer read;
  // A fill is set beforehand so that the check below proves the blocks cleared it; an empty fill
  // would pass even if they were ignored.
  read.fill = doc::vector::ShapeStroke{}.paint;
  vector_map::shape_from_blocks(
      read,
      [&](std::string_view key) -> std::optional<psd::Bytes> {
        // Only as many characters as the key has are compared, so a key must not be longer than a
        // block's key.
        for (const Block& b : list)
          if (std::equal(key.begin(), key.end(), b.key.begin())) return b.data;
        return std::nullopt;
      },
      100, 100, 72);
  EXPECT_FALSE(read.fill);
  EXPECT_FALSE(read.stroke);

  // Written again, nothing changes.
  const std::vector<Block> before = list;
  vector_map::shape_blocks(shape, list, 100, 100, 72);
  // The sizes must match before the loop indexes both lists by the same position.
  ASSERT_EQ(list.size(), before.size());
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].data, before[i].data);
}

TEST(PsdShapeBlocks, LiveShapesKeptReplacedOrDropped) {
  ShapeLayer shape;
  shape.live = doc::vector::LiveRect{{10, 10, 50, 20}, {0, 0.5, 0, 0}};
  std::vector<Block> list;
  vector_map::shape_blocks(shape, list, 100, 100, 72);
  const auto vogk =
      std::find_if(list.begin(), list.end(), [](const Block& b) { return b.key == psd::code("vogk"); });
  ASSERT_NE(vogk, list.end());
  EXPECT_EQ(vector_map::live_from_vogk(vogk->data), shape.live);

  // A polygon gets no 'vogk' block, so the one left by the rectangle has to go; otherwise reading
  // the list would bring the rectangle back.
  shape.live = doc::vector::LivePolygon{{0, 0, 10, 10}, 5, 1};
  vector_map::shape_blocks(shape, list, 100, 100, 72);
  EXPECT_TRUE(
      std::none_of(list.begin(), list.end(), [](const Block& b) { return b.key == psd::code("vogk"); }));

  shape.live = doc::vector::LiveLine{{10, 40}, {30, 20}, 2};
  vector_map::shape_blocks(shape, list, 100, 100, 72);
  // The search is made afresh because shape_blocks has changed the list since, and an iterator
  // from before may no longer be valid.
  const auto line =
      std::find_if(list.begin(), list.end(), [](const Block& b) { return b.key == psd::code("vogk"); });
  ASSERT_NE(line, list.end());
  EXPECT_EQ(vector_map::live_from_vogk(line->data), shape.live);
}

using test::open_bytes;

TEST(PsdShapeBlocks, PhotoshopShapesSaveBackAsTheyCame) {
  for (const char* name : {"psd/layer_shape.psd", "psd/shape_stroke_gradient.psd"}) {
    SCOPED_TRACE(name);
    const test::Bytes original = test::read_bytes(test::testdata(name));
    const auto r = open_bytes(name, original);
    ASSERT_TRUE(r);
    const doc::Layer* shape_layer = nullptr;
    // The pointer leads into r->document, so r has to outlive it. With several shape layers the
    // last one walked is the one tested.
    for (const auto& w : r->document.walk())
      if (w.layer->content.shape()) shape_layer = w.layer;
    ASSERT_TRUE(shape_layer);
    const ShapeLayer& shape = *shape_layer->content.shape();
    ASSERT_FALSE(shape.path.subpaths.empty());
    if (std::string_view(name) == "psd/layer_shape.psd") {
      EXPECT_EQ(shape.path.subpaths[0].knots.size(), 5u);
    }
    // The outline is taken as the shape's own path and must not appear a second time as a vector
    // mask on the layer.
    EXPECT_FALSE(shape_layer->vector_mask);
    EXPECT_TRUE(shape.cache);
    auto saved = export_with(r->document, "out.psd", {}, {});
    ASSERT_TRUE(saved) << saved.error().message();
    for (const auto& w : saved->warnings) EXPECT_EQ(w.find("shape"), std::string::npos) << w;
    const auto a = psd::PsdFile::from_bytes(original);
    const auto b = psd::PsdFile::from_bytes(saved->bytes);
    ASSERT_TRUE(a && b);
    // Records are matched by layer name, since the files are parsed separately and share no layer
    // object. For a key met twice, emplace keeps the first block.
    const auto blocks_of = [&](const psd::PsdFile& f) {
      std::map<std::string, psd::Bytes> out;
      for (const auto& rec : f.layer_info->records)
        if (rec.display_name() == shape_layer->name.str())
          for (const auto& blk : rec.blocks) {
            const std::string key(blk.key.begin(), blk.key.end());
            if (key == "vsms" || key == "vmsk" || key == "vscg" || key == "vstk" || key == "vogk" ||
                key == "SoCo" || key == "GdFl")
              out.emplace(key, blk.data);
          }
      return out;
    };
    // Every block the file had comes back as it was; a shape filled through 'vscg' alone gains the
    // fill layer block every filled shape is written with.
    const auto written = blocks_of(*b);
    // The loop runs over the original's blocks only, so a lost or altered block fails while an
    // added one is accepted.
    for (const auto& [key, data] : blocks_of(*a)) {
      ASSERT_TRUE(written.contains(key)) << key;
      EXPECT_EQ(written.at(key), data) << key;
    }
    // A changed stroke rewrites the stroke block and nothing else of the shape.
    doc::Document changed = r->document;
    // The edit is made on a copy and the layer is found there by its id; shape_layer still points
    // into the document that was opened.
    ShapeLayer& edited = *changed.layer_mut(shape_layer->id)->content.shape();
    // A shape without a stroke gets a default one first, so there is a width to set in either
    // file.
    edited.stroke = edited.stroke.value_or(doc::vector::ShapeStroke{});
    edited.stroke->width = 7.5f;
    auto resaved = export_with(changed, "out.psd", {}, {});
    ASSERT_TRUE(resaved);
    const auto c = psd::PsdFile::from_bytes(resaved->bytes);
    const auto rewritten = blocks_of(*c);
    const auto first = blocks_of(*a);
    for (const auto& [key, data] : first)
      if (key != "vstk") { EXPECT_EQ(rewritten.at(key), data) << key; }
    ASSERT_TRUE(rewritten.contains("vstk"));
    // The width is read back at the document's own resolution, because a value stored in points
    // gives 7.5 pixels only at the resolution it was written for.
    EXPECT_FLOAT_EQ(vector_map::parse_vstk(rewritten.at("vstk"), r->document.resolution_dpi)->first->width,
                    7.5f);

    const auto again = open_bytes("again.psd", saved->bytes);
    ASSERT_TRUE(again);
    for (const auto& w : again->document.walk())
      if (w.layer->content.shape()) {
        // Equal blocks do not yet show that the shape reads the same, so the saved file is opened
        // and its path, fill, stroke and live shape are compared with the first reading.
        EXPECT_EQ(w.layer->content.shape()->path, shape.path);
        EXPECT_EQ(w.layer->content.shape()->fill, shape.fill);
        EXPECT_EQ(w.layer->content.shape()->stroke, shape.stroke);
        EXPECT_EQ(w.layer->content.shape()->live, shape.live);
      }
  }
}

}  // namespace
}  // namespace ostrel::io
