// Sample Photoshop files drawn by our compositor and shape renderer, held against what Photoshop
// itself stored: the merged image of the file and the pixels of its shape layers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/io/psd_import.hpp"
#include "ostrel/vector/render.hpp"

namespace ostrel::io {
namespace {

using test::Bytes;

constexpr color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

struct Opened {
  doc::Document document;
  std::optional<psd::Rgba8Image> merged;
};

Opened open(const std::string& relative) {
  const Bytes bytes = test::read_bytes(test::testdata(relative));
  auto imported = import_with_svg_group_depth_and_interrupt(relative, bytes, SVG_GROUP_DEPTH, {});
  if (!imported) throw std::runtime_error(imported.error().message());
  Opened out{std::move(imported->document), std::nullopt};
  auto file = psd::PsdFile::from_bytes(bytes);
  if (file && !file->merged_data.empty()) {
    if (auto merged = file->composite_rgba8()) out.merged = std::move(*merged);
  }
  return out;
}

std::vector<std::uint8_t> composite(const doc::Document& d) {
  auto flat = compose::flatten_to_surface(d, RGBA8, std::nullopt);
  if (!flat) throw std::runtime_error("the composite failed");
  return flat->to_interleaved(geom::Rect::from_size(d.size.width, d.size.height));
}

// How two RGBA8 pictures of one size differ, each seen over white.
struct Difference {
  std::size_t over = 0;  // pixels off by more than the tolerance in some channel
  int most = 0;
};

Difference difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int tolerance) {
  Difference d;
  for (std::size_t p = 0; p + 3 < std::min(a.size(), b.size()); p += 4) {
    int worst = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const auto over_white = [&](const std::vector<std::uint8_t>& v) {
        return (v[p + c] * v[p + 3] + 255 * (255 - v[p + 3]) + 127) / 255;
      };
      worst = std::max(worst, std::abs(over_white(a) - over_white(b)));
    }
    d.most = std::max(d.most, worst);
    if (worst > tolerance) ++d.over;
  }
  return d;
}

TEST(PsdMerged, KnockoutGroupsMatchTheMergedImage) {
  // Four groups of four Multiply ellipses over green: isolated or passing through, knocking out or
  // not. A knockout ellipse takes its coverage once on its anti-aliased rim, so no green shows there.
  const Opened file = open("psd/knockout_isolated_groups.psd");
  ASSERT_TRUE(file.merged);
  const std::vector<std::uint8_t> ours = composite(file.document);
  const Difference d = difference(ours, file.merged->pixels, 2);
  EXPECT_EQ(d.over, 0u) << "most " << d.most;
  // The worked pixel on two rims in the isolated knockout group: the ellipses' grey.
  const std::size_t at = (52u * file.document.size.width + 63u) * 4u;
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(ours[at + c], 204, 1) << c;
}

// Every shape layer with a vector stroke, wherever it lies in the tree.
void stroked_shapes(std::vector<doc::Layer>& layers, const std::function<void(doc::Layer&)>& each) {
  for (doc::Layer& l : layers) {
    if (auto* g = l.content.group()) stroked_shapes(g->children, each);
    if (auto* s = l.content.shape(); s && s->stroke) each(l);
  }
}

TEST(PsdMerged, StrokedShapesDrawnAgainMatchWhatPhotoshopStored) {
  // The sample files with a stroked shape layer (a 'vstk' block) whose pixels Photoshop stored.
  // Each shape is drawn again from its outline, fill and stroke, and held against the stored
  // pixels and, where the file's merged image agrees with the layers as stored (fx_stroke's layer
  // effects are drawn otherwise), against the merged image with the shapes drawn again. Photoshop's
  // own anti-aliasing and gradient sampling differ from exact-area coverage by up to 20 levels on
  // single edge pixels; a fill left under the stroke's anti-aliased rim, or a band half a pixel
  // off, costs 50 and more along whole edges.
  struct Case {
    const char* file;
    std::size_t shapes;
    bool merged;
  };
  const Case cases[] = {{"psd/fx_stroke.psd", 2, false},  // 1-pixel Outside and Inside strokes
                        {"psd/mask_different_size.psd", 2, true},  // 2-pixel Inside strokes, no fill
                        {"psd/shape_stroke_gradient.psd", 1, true}};  // a 5-pixel centred gradient
  constexpr int TOLERANCE = 24;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Opened file = open(c.file);
    const geom::Rect canvas = geom::Rect::from_size(file.document.size.width, file.document.size.height);
    std::size_t shapes = 0;
    stroked_shapes(file.document.layers, [&](doc::Layer& l) {
      auto& shape = *l.content.shape();
      ASSERT_TRUE(shape.cache) << l.name;
      doc::vector::ShapeLayer bare = shape;
      bare.cache.reset();
      raster::Surface drawn = vector::render_shape(bare, shape.cache->format(), canvas);
      const Difference d = difference(shape.cache->convert(RGBA8).to_interleaved(canvas),
                                      drawn.convert(RGBA8).to_interleaved(canvas), TOLERANCE);
      EXPECT_EQ(d.over, 0u) << l.name << ": most " << d.most;
      shape.cache = std::move(drawn);
      ++shapes;
    });
    EXPECT_EQ(shapes, c.shapes);
    if (!c.merged) continue;
    ASSERT_TRUE(file.merged);
    const Difference d = difference(composite(file.document), file.merged->pixels, TOLERANCE);
    EXPECT_EQ(d.over, 0u) << "merged: most " << d.most;
  }
}

TEST(PsdMerged, AOnePixelInsideStrokeColoursTheRimAndKeepsTheShapesCoverage) {
  // A cyan pentagon with a 1-pixel magenta Inside stroke, stored without pixels or merged image.
  // The stroke lies within the outline, so the shape covers what its fill covers; on the
  // anti-aliased rim, nearly all of a pixel's part inside the outline is within a pixel of it
  // (all but a corner where a slanting side passes near the pixel's far edge), so the rim is
  // magenta: the cyan fill shows on none of it by more than 1/16.
  Opened file = open("psd/layer_shape.psd");
  ASSERT_EQ(file.document.layers.size(), 1u);
  const auto& shape = *file.document.layers[0].content.shape();
  ASSERT_TRUE(shape.stroke && shape.fill && shape.cache);
  EXPECT_EQ(shape.stroke->align, doc::vector::StrokeAlign::Inside);
  const geom::Rect canvas = geom::Rect::from_size(file.document.size.width, file.document.size.height);
  doc::vector::ShapeLayer fill_only = shape;
  fill_only.stroke.reset();
  const auto fill = vector::render_shape(fill_only, RGBA8, canvas).to_interleaved(canvas);
  const auto ours = composite(file.document);
  std::size_t rim = 0;
  for (std::size_t p = 0; p < ours.size(); p += 4) {
    EXPECT_NEAR(ours[p + 3], fill[p + 3], 1) << "pixel " << p / 4;
    if (fill[p + 3] == 0 || fill[p + 3] == 255) continue;
    ++rim;
    EXPECT_GE(ours[p], 239) << "pixel " << p / 4;
    EXPECT_LE(ours[p + 1], 16) << "pixel " << p / 4;
    EXPECT_EQ(ours[p + 2], 255) << "pixel " << p / 4;
  }
  EXPECT_GT(rim, 40u);
  // Row 5 crosses the upper left side: two rim pixels, then one whose far half lies deeper than a
  // pixel inside the outline and so shows the fill.
  const auto at = [&](std::size_t x, std::size_t y) { return (y * file.document.size.width + x) * 4; };
  EXPECT_EQ(ours[at(8, 5) + 3], fill[at(8, 5) + 3]);
  EXPECT_EQ(ours[at(9, 5)], 255);
  EXPECT_EQ(ours[at(10, 5) + 3], 255);
  EXPECT_NEAR(ours[at(10, 5)], 116, 3);
}

}  // namespace
}  // namespace ostrel::io
