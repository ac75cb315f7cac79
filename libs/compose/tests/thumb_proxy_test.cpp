// Point-sampled proxy documents and when thumbnails render through them.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/compose/proxy.hpp"
#include "ostrel/compose/thumbnail.hpp"

namespace ostrel::compose {
namespace {

using namespace testing;

// Checks when a document may be replaced by a point-sampled smaller copy, how that copy is made,
// and that thumbnails use it just for large documents it can stand for. Proxy pixel (x, y) takes
// source pixel (x·f, y·f), and the expected bounds and sizes below follow from that rule. The
// tests build up from the faithfulness check through single surfaces and whole documents to
// thumbnails, where striped layers make sampling and averaging give visibly different colours.
doc::effects::Effect drop_shadow() {
  return doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(doc::effects::Shadow{});
}

doc::vector::VectorMask triangle_mask() {
  doc::vector::VectorMask m;
  doc::vector::Subpath sp;
  sp.closed = true;
  // The triangle holds the points with x + y below 10, so it covers the whole 4 × 4 layer, whose
  // far corner sums to 8. It hides nothing there and still makes the document unfaithful.
  sp.knots = {doc::vector::Knot::corner({0, 0}), doc::vector::Knot::corner({10, 0}),
              doc::vector::Knot::corner({0, 10})};
  m.path.subpaths.push_back(sp);
  return m;
}

TEST(ThumbProxy, FaithfulUnlessAnEffectOrAVectorMaskShows) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(doc::Layer&);
    bool faithful;
  };
  const Case cases[] = {
      {"plain", [](doc::Layer&) {}, true},
      {"enabled effect", [](doc::Layer& l) { l.effects.items.push_back(drop_shadow()); }, false},
      {"effects switched off",
       [](doc::Layer& l) {
         l.effects.items.push_back(drop_shadow());
         l.effects.enabled = false;
       },
       true},
      {"disabled effect",
       [](doc::Layer& l) {
         l.effects.items.push_back(drop_shadow());
         l.effects.items[0].common()->enabled = false;
       },
       true},
      {"vector mask", [](doc::Layer& l) { l.vector_mask = triangle_mask(); }, false},
      {"disabled vector mask",
       [](doc::Layer& l) {
         l.vector_mask = triangle_mask();
         l.vector_mask->enabled = false;
       },
       true},
      {"vector mask without knots",
       [](doc::Layer& l) {
         l.vector_mask = doc::vector::VectorMask{};
         // The mask is present and has a subpath, but one without knots, so neither its presence
         // nor the number of subpaths can decide the answer.
         l.vector_mask->path.subpaths.emplace_back();
       },
       true},
  };
  for (const Case& c : cases) {
    doc::Layer top = solid_layer({1, 0, 0, 1}, {0, 0, 4, 4});
    c.change(top);
    EXPECT_EQ(proxy::proxy_faithful(document(4, 4, {solid_layer({0, 0, 1, 1}, {0, 0, 4, 4}), top})),
              c.faithful)
        << c.name;
    // The same layer deep inside a group counts as well.
    EXPECT_EQ(proxy::proxy_faithful(document(4, 4, {group_layer({group_layer({top})})})), c.faithful)
        << c.name;
  }
}

// A surface whose pixel (x, y) has red x/10 and green y/10 over `r`.
raster::Surface coordinate_surface(const Rect& r, const color::PixelFormat& f = kRgbaF) {
  raster::Surface s(f);
  for (std::int32_t y = r.y0; y < r.y1; ++y) {
    for (std::int32_t x = r.x0; x < r.x1; ++x) {
      s.write_pixel(
          x, y,
          std::array<float, 4>{static_cast<float>(x) / 10.0f, static_cast<float>(y) / 10.0f, 0.5f, 1.0f});
    }
  }
  return s;
}

TEST(ThumbProxy, DownsampleTakesTheTopLeftPixelOfEachBlock) {
  const raster::Surface src = coordinate_surface({1, 1, 5, 5});
  const raster::Surface out = proxy::downsample(src, 2);
  EXPECT_EQ(out.format(), src.format());
  // Content spans x = 1 to 4, and factor 2 samples the even columns: 2 and 4 land on targets 1 and
  // 2, hence the bounds from 1 to 3. Rows work the same way.
  EXPECT_EQ(out.content_bounds(), (Rect{1, 1, 3, 3}));
  for (std::int32_t y = -1; y < 4; ++y) {
    for (std::int32_t x = -1; x < 4; ++x) {
      EXPECT_EQ(out.rgba(x, y), src.rgba(2 * x, 2 * y)) << x << ", " << y;
    }
  }
  // Pixel (0, 0) is the source's (0, 0), outside its content: the default.
  EXPECT_EQ(out.rgba(0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(out.rgba(1, 1), src.rgba(2, 2));
  EXPECT_EQ(out.rgba(2, 2), src.rgba(4, 4));
}

TEST(ThumbProxy, DownsampleEdgeCases) {
  // Negative coordinates round outwards; blocks are aligned on multiples of the factor.
  const raster::Surface neg = coordinate_surface({-7, -3, 2, 4});
  const raster::Surface out = proxy::downsample(neg, 3);
  // Target (-3, -1, 1, 2); its left column samples x = -9, outside the content.
  EXPECT_EQ(out.content_bounds(), (Rect{-2, -1, 1, 2}));
  for (std::int32_t y = -1; y < 2; ++y) {
    for (std::int32_t x = -3; x < 1; ++x) EXPECT_EQ(out.rgba(x, y), neg.rgba(3 * x, 3 * y)) << x << ", " << y;
  }
  // A factor of 1 (or 0) gives the surface itself, tiles shared.
  EXPECT_EQ(proxy::downsample(neg, 1), neg);
  EXPECT_EQ(proxy::downsample(neg, 0), neg);
  // The default pixel survives, also for a surface with nothing else in it.
  const auto grey = raster::Surface::with_default(kGray8, std::array<float, 1>{1.0f});
  const raster::Surface empty = proxy::downsample(grey, 4);
  EXPECT_TRUE(empty.tiles().empty());
  EXPECT_EQ(empty.default_pixel(), grey.default_pixel());
  // 8-bit samples are copied byte for byte.
  const raster::Surface bytes = coordinate_surface({0, 0, 9, 9}, kRgba8);
  const raster::Surface small = proxy::downsample(bytes, 4);
  EXPECT_EQ(small.rgba(2, 1), bytes.rgba(8, 4));
}

TEST(ThumbProxy, ProxyDocumentScalesEveryPixelStoreAndPlacement) {
  doc::Document d = document(101, 40, {});
  doc::Layer pixels = doc::Layer("pixels", doc::LayerContent(coordinate_surface({0, 0, 12, 12})));
  pixels.mask = grey_mask(0.0f, 1.0f, {4, 4, 8, 8});
  doc::GroupContent board;
  board.artboard = doc::Artboard{{-5, 3, 10, 21}, {}, {}};
  board.children.push_back(pixels);
  doc::SmartObject smart;
  smart.transform.m = {2, 0.5, -1, 4, 40, -8};
  smart.perspective = std::array<double, 9>{4, 8, 12, 16, 20, 24, 1, 2, 3};
  smart.cache = coordinate_surface({0, 0, 8, 8});
  smart.filter_mask = grey_mask(0.0f, 1.0f, {0, 0, 8, 4});
  d.layers = {pixels, doc::Layer("board", doc::LayerContent(std::move(board))),
              doc::Layer("smart", doc::LayerContent(std::move(smart))), adjustment_layer()};
  d.selection = grey_mask(0.0f, 1.0f, {2, 2, 10, 10}).surface;
  d.channels.push_back(doc::AlphaChannel{});
  d.channels[0].surface = grey_mask(0.0f, 1.0f, {0, 0, 6, 6}).surface;
  d.quick_mask = doc::AlphaChannel{};
  d.quick_mask->surface = grey_mask(0.0f, 1.0f, {8, 8, 12, 12}).surface;

  const doc::Document p = proxy::proxy_document(d, 4);
  // The size rounds up, as 101 / 4 = 25.25 becomes 26: columns 0 to 100 include the sampled column
  // 100, which is proxy column 25.
  EXPECT_EQ(p.size.width, 26u);
  EXPECT_EQ(p.size.height, 10u);
  EXPECT_EQ(p.id, d.id);
  EXPECT_EQ(p.layers[0].content.raster()->rgba(2, 1), d.layers[0].content.raster()->rgba(8, 4));
  EXPECT_EQ(p.layers[0].mask->surface.content_bounds(), (Rect{1, 1, 2, 2}));
  const auto& group = *p.layers[1].content.group();
  // Each edge is divided by 4 and rounded up: -1.25, 0.75, 2.5 and 5.25 become -1, 1, 3 and 6.
  // Proxy column k stands for source column 4k, so the first column inside is the first k with 4k
  // at or past the left edge.
  EXPECT_EQ(group.artboard->rect, (Rect{-1, 1, 3, 6}));
  // The group's child is a copy of the first layer, which therefore serves as its reference; this
  // shows that the scaling reaches into groups.
  EXPECT_EQ(group.children[0].content.raster()->rgba(1, 2), d.layers[0].content.raster()->rgba(4, 8));
  const auto& s = *p.layers[2].content.smart();
  // All six numbers shrink by the factor, the offsets included (40 becomes 10, -8 becomes -2),
  // because they give positions on the canvas.
  const std::array<double, 6> transform{0.5, 0.125, -0.25, 1, 10, -2};
  EXPECT_EQ(s.transform.m, transform);
  // Only the first six numbers are divided. In a 3 × 3 perspective matrix the last row is the
  // divisor of the other two, so scaling it as well would cancel the change.
  const std::array<double, 9> perspective{1, 2, 3, 4, 5, 6, 1, 2, 3};
  EXPECT_EQ(*s.perspective, perspective);
  EXPECT_EQ(s.cache->rgba(1, 1), d.layers[2].content.smart()->cache->rgba(4, 4));
  EXPECT_EQ(s.filter_mask->surface.content_bounds(), (Rect{0, 0, 2, 1}));
  EXPECT_EQ(p.layers[3], d.layers[3]);
  // The selection spans 2 to 10 and holds the sampled positions 4 and 8, which become 1 and 2. The
  // channel's 0 to 6 holds 0 and 4, and the quick mask's 8 to 12 holds only 8.
  EXPECT_EQ(p.selection->content_bounds(), (Rect{1, 1, 3, 3}));
  EXPECT_EQ(p.channels[0].surface.content_bounds(), (Rect{0, 0, 2, 2}));
  EXPECT_EQ(p.quick_mask->surface.content_bounds(), (Rect{2, 2, 3, 3}));
  // Factor 1: the document as it is.
  EXPECT_EQ(proxy::proxy_document(d, 1), d);
}

// Columns 0, f, 2f, … red, all others blue: a proxy of factor f sees only red, a box average mostly
// blue. The tiles are shared over the plane, so a large canvas costs little memory.
doc::Layer stripes(std::int32_t w, std::int32_t h, std::int32_t f) {
  raster::Surface s(kRgba8);
  std::vector<raster::TileEntry> entries;
  // One tile is made per tile column and reused in every tile row: 4,100 pixels across need 17
  // tiles in memory, not 17 × 17 = 289.
  std::vector<std::shared_ptr<raster::Tile>> columns;
  for (const geom::TileCoord c : Rect{0, 0, w, h}.tiles()) {
    // A tile is built when its column first comes up. The lookup by column number holds only if
    // new columns arrive in the order 0, 1, 2 and so on, as they do when tiles are walked row by
    // row.
    if (static_cast<std::size_t>(c.tx) >= columns.size()) {
      auto t = std::make_shared<raster::Tile>();
      t->data.assign(raster::TILE_PIXELS * 4, 0);
      for (std::size_t y = 0; y < 256; ++y) {
        for (std::size_t x = 0; x < 256; ++x) {
          std::uint8_t* p = t->data.data() + (y * 256 + x) * 4;
          // The test uses the column's place on the canvas, not in the tile, as the factor need
          // not divide 256. With f = 39, tile column 1 starts at x = 256, and its first red column
          // is 273 = 7 × 39, at 17 within the tile.
          const bool red = (static_cast<std::int64_t>(c.tx) * 256 + static_cast<std::int64_t>(x)) % f == 0;
          p[red ? 0 : 2] = 255;
          p[3] = 255;
        }
      }
      columns.push_back(std::move(t));
    }
    entries.emplace_back(c, columns[static_cast<std::size_t>(c.tx)]);
  }
  s.put_tiles(std::move(entries));
  return doc::Layer("stripes", doc::LayerContent(std::move(s)));
}

TEST(ThumbProxy, LargeDocumentsRenderThroughAProxyOnlyWhereFaithful) {
  // 4,100 × 4,100 is just above 16 Mi pixels; at 256 the factor is 4100 / 512 = 8.
  doc::Document d = document(4100, 4100, {stripes(4100, 4100, 8)});
  const auto proxied = thumbnail_buffer(d, 256);
  ASSERT_TRUE(proxied.has_value());
  EXPECT_EQ(proxied->rect, (Rect{0, 0, 256, 256}));
  expect_near(at(*proxied, 100, 100), {1, 0, 0, 1});

  // The shadow makes the document unfaithful, so the same large canvas must now be rendered
  // directly and averaged.
  d.layers[0].effects.items.push_back(drop_shadow());
  const auto direct = thumbnail_buffer(d, 256);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct->rect, (Rect{0, 0, 256, 256}));
  const Rgba p = at(*direct, 100, 100);
  // About 16 source columns fall into each thumbnail pixel and 2 of them are red, so red is near
  // 1/8. As 4100 / 256 is not whole, the share varies a little from pixel to pixel, hence a range;
  // a proxy would give 1.
  EXPECT_GT(p[0], 0.05f);
  EXPECT_LT(p[0], 0.2f);
  EXPECT_NEAR(p[0] + p[2], 1.0f, 1e-5f);

  // A document of at most 16 Mi pixels is never proxied.
  const doc::Document small = document(4096, 4096, {stripes(4096, 4096, 8)});
  const auto boxed = thumbnail_buffer(small, 256);
  ASSERT_TRUE(boxed.has_value());
  EXPECT_NEAR(at(*boxed, 100, 100)[0], 0.125f, 1e-5f);
}

TEST(ThumbProxy, TwentyThousandSquareAt256UsesFactor39) {
  // 20000 / 512 is 39.06, so the factor is 39, and 20000 / 39 = 512.8 rounds up to a proxy 513
  // pixels wide.
  const doc::Document d = document(20000, 20000, {stripes(20000, 20000, 39)});
  const auto thumb = thumbnail_buffer(d, 256);
  ASSERT_TRUE(thumb.has_value());
  // The variable has the same name as the namespace. Before "::" the compiler looks only for
  // namespaces, types and templates, so the call still finds the function.
  const doc::Document proxy = proxy::proxy_document(d, 39);
  EXPECT_EQ(proxy.size.width, 513u);
  const auto want = render_reduced_in_bands(proxy, {0, 0, 513, 513}, 256, 256);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(thumb->rect, want->rect);
  // Pixels equal to those of a proxy built by hand with factor 39 show that the thumbnail took the
  // same route with the same factor.
  EXPECT_EQ(thumb->pixels, want->pixels);
  expect_near(at(*thumb, 0, 0), {1, 0, 0, 1});
}

}  // namespace
}  // namespace ostrel::compose
