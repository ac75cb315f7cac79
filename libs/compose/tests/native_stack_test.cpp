// CMYK and Lab documents composited in their own channel values, and the ink preview of
// Multichannel documents.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/native.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/compose/thumbnail.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::SampleType;
using doc::Layer;
using geom::Rect;
namespace da = doc::adjust;

constexpr color::PixelFormat kCmykF{ColorMode::Cmyk, SampleType::F32, true};
constexpr color::PixelFormat kCmykFOpaque{ColorMode::Cmyk, SampleType::F32, false};
constexpr color::PixelFormat kLabF{ColorMode::Lab, SampleType::F32, true};
constexpr Rect kCanvas{0, 0, 40, 30};

using Ink = std::array<float, 5>;  // C, M, Y, K, alpha

Layer ink_layer(const Ink& v, const Rect& r = kCanvas, const color::PixelFormat& f = kCmykF) {
  raster::Surface s(f);
  s.fill_rect(r, v);
  return Layer("inks", doc::LayerContent(std::move(s)));
}

Layer lab_layer(const std::array<float, 4>& v, const Rect& r = kCanvas) {
  raster::Surface s(kLabF);
  s.fill_rect(r, v);
  return Layer("lab", doc::LayerContent(std::move(s)));
}

Layer adjustment(da::Adjustment a) {
  return Layer("adjustment", doc::LayerContent(std::move(a)));
}

Layer group(std::vector<Layer> children, color::blend::BlendMode mode) {
  Layer g = testing::group_layer(std::move(children));
  g.blend = mode;
  return g;
}

doc::Document document(ColorMode mode, std::vector<Layer> layers) {
  return testing::document(static_cast<std::uint32_t>(kCanvas.x1), static_cast<std::uint32_t>(kCanvas.y1),
                           std::move(layers), SampleType::F32, mode);
}

template <class F>
auto with_ctx(const doc::Document& d, F&& f) {
  const pattern::PreparedPatterns patterns(d);
  const Ctx ctx(d, patterns);
  return f(ctx);
}

std::optional<Buffer> render_native(const doc::Document& d, std::int32_t tile = 7) {
  return with_ctx(d, [&](const Ctx& ctx) -> std::optional<Buffer> {
    Buffer b;
    const bool made = d.mode == ColorMode::Lab ? native_lab::render_lab(ctx, kCanvas, tile, b)
                                               : native::render_cmyk(ctx, kCanvas, tile, b);
    if (!made) return std::nullopt;
    return b;
  });
}

std::optional<raster::Surface> flatten_native(const doc::Document& d, const color::PixelFormat& f, bool matte,
                                              const Rect& rect = kCanvas) {
  return with_ctx(d, [&](const Ctx& ctx) {
    return d.mode == ColorMode::Lab ? native_lab::flatten_lab(ctx, rect, f, matte)
                                    : native::flatten_cmyk(ctx, rect, f, matte);
  });
}

std::vector<float> pixel(const raster::Surface& s, std::int32_t x, std::int32_t y) {
  std::vector<float> v(s.format().channels());
  s.read_pixel(x, y, v);
  return v;
}

void expect_values(const std::vector<float>& got, const std::vector<float>& want, float tol = 1e-5f) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "sample " << i;
}

Rgba srgb_of_inks(float c, float m, float y, float k, float a) {
  const auto rgb = color::convert::cmyk_to_rgb(c, m, y, k);
  return {rgb[0], rgb[1], rgb[2], a};
}

TEST(NativeCmyk, LayersCompositeInInkValues) {
  // A half-opaque cyan-magenta layer at opacity 0.8 over an opaque base, under a half mask.
  Layer base = ink_layer({0.2f, 0.3f, 0.4f, 0.1f, 1.0f});
  Layer top = ink_layer({0.8f, 0.6f, 0.0f, 0.0f, 0.5f});
  top.opacity = 0.8f;
  top.mask = testing::grey_mask(0.0f, 1.0f, {0, 0, 20, 30});
  const doc::Document d = document(ColorMode::Cmyk, {base, top});

  // Rasters only: the render is left to the general compositor, the flattener takes it.
  EXPECT_FALSE(render_native(d));
  const auto flat = flatten_native(d, kCmykF, false);
  ASSERT_TRUE(flat);
  // W = 0.8 × 0.5 = 0.4 over an opaque base: 0.4 × src + 0.6 × dst.
  expect_values(pixel(*flat, 5, 5), {0.44f, 0.42f, 0.24f, 0.06f, 1.0f});
  expect_values(pixel(*flat, 30, 5), {0.2f, 0.3f, 0.4f, 0.1f, 1.0f});

  // composite_to_surface in the document's mode goes the same way.
  const auto surface = composite_to_surface(d, kCanvas, kCmykF, std::nullopt);
  ASSERT_TRUE(surface);
  expect_values(pixel(*surface, 5, 5), {0.44f, 0.42f, 0.24f, 0.06f, 1.0f});

  // A transparent backdrop: A' = W, and the channels are the source's.
  const doc::Document alone = document(ColorMode::Cmyk, {top});
  const auto lone = flatten_native(alone, kCmykF, false);
  ASSERT_TRUE(lone);
  expect_values(pixel(*lone, 5, 5), {0.8f, 0.6f, 0.0f, 0.0f, 0.4f});
  expect_values(pixel(*lone, 30, 5), {0, 0, 0, 0, 0});
}

TEST(NativeCmyk, AdjustmentsActOnInks) {
  Layer base = ink_layer({0.2f, 0.3f, 0.4f, 0.2f, 1.0f});
  da::Curves k_only;
  k_only.space = da::ToneSpace::Cmyk;
  k_only.black = {{0.0f, 0.0f}, {1.0f, 0.5f}};
  const doc::Document d = document(ColorMode::Cmyk, {base, adjustment(da::Adjustment(k_only))});

  const auto flat = flatten_native(d, kCmykF, false);
  ASSERT_TRUE(flat);
  const auto v = pixel(*flat, 3, 3);
  // Black ink: 1 − curve(1 − 0.2) = 1 − 0.4. The other plates stay.
  EXPECT_NEAR(v[3], 0.6f, 0.01f);
  expect_values({v[0], v[1], v[2], v[4]}, {0.2f, 0.3f, 0.4f, 1.0f});

  // The render converts the adjusted inks, in bands of any height.
  for (std::int32_t tile : {0, 1, 7, 256}) {
    const auto r = render_native(d, tile);
    ASSERT_TRUE(r) << tile;
    ASSERT_EQ(r->rect, kCanvas);
    testing::expect_near(testing::at(*r, 39, 29), srgb_of_inks(v[0], v[1], v[2], v[3], 1.0f), 1e-5f);
  }
  // And the render entry point takes the native path.
  const auto entry = render_tiled(d, kCanvas, 16);
  ASSERT_TRUE(entry);
  testing::expect_near(testing::at(*entry, 10, 10), srgb_of_inks(v[0], v[1], v[2], v[3], 1.0f), 1e-5f);

  // Into the buffer of an earlier, larger render: its memory serves again, and pixels the stack
  // leaves transparent do not keep the old values.
  const Layer left_half = ink_layer({0.2f, 0.3f, 0.4f, 0.2f, 1.0f}, {0, 0, 20, 30});
  const doc::Document left = document(ColorMode::Cmyk, {left_half, adjustment(da::Adjustment(k_only))});
  const auto fresh = render_native(left, 16);
  ASSERT_TRUE(fresh);
  with_ctx(left, [&](const Ctx& ctx) {
    Buffer reuse = Buffer::transparent({0, 0, 80, 30});
    std::ranges::fill(reuse.pixels, Rgba{1, 1, 1, 1});
    const Rgba* memory = reuse.pixels.data();
    ASSERT_TRUE(native::render_cmyk(ctx, kCanvas, 16, reuse));
    EXPECT_EQ(reuse.pixels.data(), memory);
    EXPECT_EQ(reuse.rect, kCanvas);
    EXPECT_EQ(reuse.pixels, fresh->pixels);
    EXPECT_EQ(testing::at(reuse, 30, 5), Rgba({0, 0, 0, 0}));
  });
}

TEST(NativeCmyk, AdjustmentKindsAndCoverage) {
  Layer base = ink_layer({0.2f, 0.3f, 0.4f, 0.1f, 1.0f}, {0, 0, 20, 30});
  Layer invert = adjustment(da::Adjustment(da::Invert{}));
  invert.opacity = 0.5f;
  const doc::Document d = document(ColorMode::Cmyk, {base, invert});

  const auto flat = flatten_native(d, kCmykF, false);
  ASSERT_TRUE(flat);
  // Half way to the inverted inks.
  expect_values(pixel(*flat, 5, 5), {0.5f, 0.5f, 0.5f, 0.5f, 1.0f});
  // Transparent pixels are not adjusted: nothing appears where the base has no pixels.
  expect_values(pixel(*flat, 30, 5), {0, 0, 0, 0, 0});

  const auto r = render_native(d);
  ASSERT_TRUE(r);
  testing::expect_near(testing::at(*r, 5, 5), srgb_of_inks(0.5f, 0.5f, 0.5f, 0.5f, 1.0f), 1e-5f);
  testing::expect_near(testing::at(*r, 30, 5), {0, 0, 0, 0}, 0.0f);

  // Brightness/Contrast at 0/0 and Hue/Saturation at 0 change no ink; Threshold at 0 clears them.
  struct Case {
    std::string name;
    da::Adjustment adjustment;
    std::vector<float> want;
  };
  const std::vector<Case> cases = {
      {"brightness/contrast", da::Adjustment(da::BrightnessContrast{}), {0.2f, 0.3f, 0.4f, 0.1f, 1.0f}},
      {"hue/saturation", da::Adjustment(da::HueSaturation{}), {0.2f, 0.3f, 0.4f, 0.1f, 1.0f}},
      {"threshold", da::Adjustment(da::Threshold{0.0f}), {0.0f, 0.0f, 0.0f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    const doc::Document cd = document(ColorMode::Cmyk, {base, adjustment(c.adjustment)});
    const auto f = flatten_native(cd, kCmykF, false);
    ASSERT_TRUE(f) << c.name;
    expect_values(pixel(*f, 5, 5), c.want, 2e-3f);
  }
}

TEST(NativeCmyk, MatteFlattensOntoPaper) {
  const doc::Document d = document(ColorMode::Cmyk, {ink_layer({0.8f, 0.0f, 0.0f, 0.0f, 0.25f})});
  const auto with_alpha = flatten_native(d, kCmykF, true);
  ASSERT_TRUE(with_alpha);
  expect_values(pixel(*with_alpha, 1, 1), {0.2f, 0.0f, 0.0f, 0.0f, 1.0f});
  const auto opaque = flatten_native(d, kCmykFOpaque, true);
  ASSERT_TRUE(opaque);
  expect_values(pixel(*opaque, 1, 1), {0.2f, 0.0f, 0.0f, 0.0f});
  // Without matte the inks stay as composited.
  const auto plain = flatten_native(d, kCmykFOpaque, false);
  ASSERT_TRUE(plain);
  expect_values(pixel(*plain, 1, 1), {0.8f, 0.0f, 0.0f, 0.0f});
  // A format of another mode, and an empty rectangle.
  EXPECT_FALSE(flatten_native(d, testing::kRgbaF, false));
  const auto empty = flatten_native(d, kCmykF, false, Rect{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->tiles().empty());
}

TEST(NativeCmyk, OpaqueBackgroundOfDefaultPixels) {
  // A background without alpha and without stored tiles: its default ink in every band.
  const raster::Surface paper =
      raster::Surface::with_default(kCmykFOpaque, std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f});
  Layer background("Background", doc::LayerContent(paper));
  const Rect wide{0, 0, 300, 300};
  doc::Document d = testing::document(300, 300, {background}, SampleType::F32, ColorMode::Cmyk);
  const auto flat =
      with_ctx(d, [&](const Ctx& ctx) { return native::flatten_cmyk(ctx, wide, kCmykF, false); });
  ASSERT_TRUE(flat);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{299, 299}, std::pair{150, 260}}) {
    expect_values(pixel(*flat, x, y), {0.1f, 0.2f, 0.3f, 0.4f, 1.0f});
  }
}

// Each case changes a stack that composites natively (an ink base under an Invert layer).
struct DeclineCase {
  std::string name;
  std::function<void(std::vector<Layer>&)> change;
  bool accepted;
};

Layer nested(Layer inner, int levels) {
  for (int i = 0; i < levels; ++i) inner = group({std::move(inner)}, color::blend::BlendMode::PassThrough);
  return inner;
}

TEST(NativeCmyk, StacksThatDecline) {
  using color::blend::BlendMode;
  const std::vector<DeclineCase> cases = {
      {"as is", [](auto&) {}, true},
      {"clipped layer", [](auto& l) { l[1].clipped = true; }, false},
      {"multiply", [](auto& l) { l[0].blend = BlendMode::Multiply; }, false},
      {"feathered mask",
       [](auto& l) {
         l[0].mask = testing::grey_mask(1.0f, 1.0f, {});
         l[0].mask->feather = 2.0f;
       },
       false},
      {"sharp mask",
       [](auto& l) {
         l[0].mask = testing::grey_mask(0.0f, 1.0f, {0, 0, 5, 5});
       },
       true},
      {"enabled vector mask", [](auto& l) { l[0].vector_mask = doc::vector::VectorMask{}; }, false},
      {"drop shadow",
       [](auto& l) {
         l[0].effects.items.push_back(
             doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(doc::effects::Shadow{}));
       },
       false},
      {"hidden drop shadow",
       [](auto& l) {
         l[0].effects.items.push_back(
             doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(doc::effects::Shadow{}));
         l[0].effects.enabled = false;
       },
       true},
      {"text layer", [](auto& l) { l.emplace_back("text", doc::LayerContent(doc::TextLayer{})); }, false},
      {"excluded channel", [](auto& l) { l[0].excluded_channels = 1; }, false},
      {"knockout", [](auto& l) { l[0].advanced.knockout = doc::Knockout::Shallow; }, false},
      {"hidden text layer",
       [](auto& l) {
         l.emplace_back("text", doc::LayerContent(doc::TextLayer{}));
         l.back().visible = false;
       },
       true},
      {"adjustment in a normal group", [](auto& l) { l = {group(l, BlendMode::Normal)}; }, false},
      {"adjustment in a pass-through group", [](auto& l) { l = {group(l, BlendMode::PassThrough)}; }, true},
      {"pass-through group at half opacity",
       [](auto& l) {
         l = {group(l, BlendMode::PassThrough)};
         l[0].opacity = 0.5f;
       },
       false},
      {"screen group",
       [](auto& l) {
         l = {l[0], group({l[1]}, BlendMode::Screen)};
       },
       false},
      {"rasters in a normal group",
       [](auto& l) {
         l = {group({l[0]}, BlendMode::Normal), l[1]};
       },
       true},
      {"64 levels", [](auto& l) { l[0] = nested(l[0], 64); }, true},
      {"65 levels", [](auto& l) { l[0] = nested(l[0], 65); }, false},
      // Kinds with no form on inks stay in the ink stack, evaluated through RGB.
      {"gradient map", [](auto& l) { l[1] = adjustment(da::Adjustment(da::GradientMap{})); }, true},
      {"colorize",
       [](auto& l) {
         da::HueSaturation hs;
         hs.colorize = true;
         l[1] = adjustment(da::Adjustment(hs));
       },
       true},
      {"RGB levels",
       [](auto& l) {
         da::Levels levels;
         levels.master.gamma = 1.4f;
         l[1] = adjustment(da::Adjustment(levels));
       },
       true},
      {"exposure", [](auto& l) { l[1] = adjustment(da::Adjustment(da::Exposure{0.5f, 0.0f, 1.0f})); }, true},
  };
  for (const DeclineCase& c : cases) {
    std::vector<Layer> layers = {ink_layer({0.2f, 0.3f, 0.4f, 0.1f, 1.0f}),
                                 adjustment(da::Adjustment(da::Invert{}))};
    c.change(layers);
    const doc::Document d = document(ColorMode::Cmyk, std::move(layers));
    EXPECT_EQ(render_native(d).has_value(), c.accepted) << c.name;
    EXPECT_EQ(flatten_native(d, kCmykF, false).has_value(), c.accepted) << c.name;
  }
  // An identity, or a foreign adjustment that is never evaluated, is no item: the stack of the
  // rasters alone flattens, and the render is the rasters' own.
  for (const da::Adjustment& a : {da::Adjustment(da::Levels{}), da::Adjustment(da::Exposure{0.0f, 0.0f, 1.0f}),
                                  da::Adjustment(da::Unsupported{})}) {
    const doc::Document d = document(ColorMode::Cmyk, {ink_layer({0.2f, 0.3f, 0.4f, 0.1f, 1.0f}), adjustment(a)});
    EXPECT_FALSE(render_native(d).has_value()) << a.display_name();
    EXPECT_TRUE(flatten_native(d, kCmykF, false).has_value()) << a.display_name();
  }
  // Another mode is never composited as inks.
  EXPECT_FALSE(render_native(document(ColorMode::Rgb, {testing::solid_layer({1, 0, 0, 1}, kCanvas)})));
}

TEST(NativeLab, RastersFlattenAndAdjustmentsRender) {
  const float n = 128.0f / 255.0f;
  Layer base = lab_layer({0.6f, 0.7f, 0.3f, 1.0f});
  Layer top = lab_layer({0.2f, n, n, 1.0f}, {0, 0, 10, 30});
  top.opacity = 0.25f;
  const doc::Document rasters = document(ColorMode::Lab, {base, top});
  EXPECT_FALSE(render_native(rasters));
  const auto flat = flatten_native(rasters, kLabF, false);
  ASSERT_TRUE(flat);
  expect_values(pixel(*flat, 2, 2), {0.5f, 0.25f * n + 0.75f * 0.7f, 0.25f * n + 0.75f * 0.3f, 1.0f});
  expect_values(pixel(*flat, 20, 2), {0.6f, 0.7f, 0.3f, 1.0f});

  // Matte onto white paper: a transparent pixel becomes white with neutral a and b.
  const doc::Document half = document(ColorMode::Lab, {lab_layer({0.2f, 0.9f, 0.1f, 0.5f}, {0, 0, 10, 30})});
  const auto matte = flatten_native(half, kLabF, true);
  ASSERT_TRUE(matte);
  expect_values(pixel(*matte, 2, 2), {0.6f, 0.5f * n + 0.45f, 0.5f * n + 0.05f, 1.0f});
  expect_values(pixel(*matte, 20, 2), {1.0f, n, n, 1.0f});
  const auto clear = flatten_native(half, kLabF, false);
  ASSERT_TRUE(clear);
  expect_values(pixel(*clear, 20, 2), {0, 0, 0, 0});

  // Invert acts on the stored L, a and b; the render converts them to sRGB.
  const doc::Document inverted = document(ColorMode::Lab, {base, adjustment(da::Adjustment(da::Invert{}))});
  const auto f = flatten_native(inverted, kLabF, false);
  ASSERT_TRUE(f);
  const auto v = pixel(*f, 5, 5);
  EXPECT_NEAR(v[0], 0.4f, 1e-5f);
  const auto r = render_native(inverted);
  ASSERT_TRUE(r);
  const auto rgb = color::convert::lab_to_srgb(100.0f * v[0], 255.0f * v[1] - 128.0f, 255.0f * v[2] - 128.0f);
  testing::expect_near(testing::at(*r, 5, 5), {rgb[0], rgb[1], rgb[2], 1.0f}, 1e-5f);
  const auto entry = render_tiled(inverted, kCanvas, 256);
  ASSERT_TRUE(entry);
  testing::expect_near(testing::at(*entry, 5, 5), {rgb[0], rgb[1], rgb[2], 1.0f}, 1e-5f);

  // Levels in RGB space has no stored Lab form: it is evaluated through sRGB. Its identity is
  // passed over, and the stored values stay as they were.
  da::Levels brighter;
  brighter.master.gamma = 1.4f;
  EXPECT_TRUE(render_native(document(ColorMode::Lab, {base, adjustment(da::Adjustment(brighter))})));
  const doc::Document rgb_levels = document(ColorMode::Lab, {base, adjustment(da::Adjustment(da::Levels{}))});
  EXPECT_FALSE(render_native(rgb_levels));
  const auto kept = flatten_native(rgb_levels, kLabF, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(pixel(*kept, 5, 5), (std::vector<float>{0.6f, 0.7f, 0.3f, 1.0f}));
  // A CMYK layer in a Lab document.
  EXPECT_FALSE(flatten_native(document(ColorMode::Lab, {ink_layer({0, 0, 0, 0, 1})}), kLabF, false));
}

TEST(Multichannel, InksOnWhite) {
  auto channel = [](const color::Color& ink, float opacity, float value, const Rect& r) {
    doc::AlphaChannel c;
    c.color = ink;
    c.opacity = opacity;
    if (!r.is_empty()) c.surface.fill_rect(r, std::array<float, 1>{value});
    return c;
  };
  const color::Color black{ColorMode::Rgb, {0, 0, 0, 0}, 1};
  const color::Color cyan{ColorMode::Rgb, {0, 1, 1, 0}, 1};
  const Rect left{0, 0, 10, 30};
  for (float opacity : {0.0f, 1.0f}) {
    doc::Document d = document(ColorMode::Multichannel, {});
    d.channels = {channel(black, opacity, 1.0f, left)};
    const Buffer b = with_ctx(d, [&](const Ctx& ctx) { return multichannel::inks(ctx, kCanvas); });
    testing::expect_near(testing::at(b, 5, 5), {0, 0, 0, 1});
    testing::expect_near(testing::at(b, 20, 5), {1, 1, 1, 1});
  }

  // Half coverage of cyan (128 of 255) at opacity 0.5: white multiplied by the tinted ink, then
  // moved by D = 0.5 × coverage towards cyan.
  doc::Document d = document(ColorMode::Multichannel, {});
  d.channels = {channel(cyan, 0.5f, 0.5f, left)};
  Buffer b = with_ctx(d, [&](const Ctx& ctx) { return multichannel::inks(ctx, kCanvas); });
  const float cov = 128.0f / 255.0f, dd = 0.5f * cov;
  const float red = (1.0f - dd) * (1.0f - cov);
  testing::expect_near(testing::at(b, 5, 5), {red, 1.0f, 1.0f, 1.0f});

  // The render entry point starts every tile from the inks; layers composite over them.
  const auto r = render_tiled(d, kCanvas, 8);
  ASSERT_TRUE(r);
  testing::expect_near(testing::at(*r, 5, 5), {red, 1.0f, 1.0f, 1.0f});
  testing::expect_near(testing::at(*r, 25, 5), {1, 1, 1, 1});

  // A channel full of ink by default, without stored tiles, inks every pixel.
  doc::AlphaChannel solid;
  solid.color = black;
  solid.opacity = 1.0f;
  solid.surface = raster::Surface::with_default(solid.surface.format(), std::array<float, 1>{1.0f});
  d.channels = {solid};
  b = with_ctx(d, [&](const Ctx& ctx) { return multichannel::inks(ctx, kCanvas); });
  testing::expect_near(testing::at(b, 30, 20), {0, 0, 0, 1});
}


TEST(Multichannel, SpotChannelsPrintTheirInkNotTheirOverlay) {
  // A converted document's ink channels carry a red overlay for editing and their printing ink in
  // the spot data; the preview prints the ink at its solidity.
  doc::AlphaChannel c;
  c.color = color::Color{ColorMode::Rgb, {1, 0, 0, 0}, 1};
  c.opacity = 0.5f;
  c.spot = std::pair{color::Color{ColorMode::Rgb, {0, 1, 1, 0}, 1}, 0.0f};
  c.surface.fill_rect(Rect{0, 0, 10, 30}, std::array<float, 1>{1.0f});
  doc::Document d = document(ColorMode::Multichannel, {});
  d.channels = {c};
  const auto r = render_tiled(d, kCanvas, 256);
  ASSERT_TRUE(r);
  testing::expect_near(testing::at(*r, 5, 5), {0, 1, 1, 1});
  testing::expect_near(testing::at(*r, 20, 5), {1, 1, 1, 1});
  // Full solidity covers what lies below with the ink.
  d.channels.push_back(c);
  d.channels[0].spot->first = color::Color{ColorMode::Rgb, {0, 0, 0, 0}, 1};
  d.channels[1].spot->second = 1.0f;
  const auto solid = render_tiled(d, kCanvas, 256);
  ASSERT_TRUE(solid);
  testing::expect_near(testing::at(*solid, 5, 5), {0, 1, 1, 1});
}

TEST(Duotone, PreviewsShowTheInks) {
  const color::PixelFormat grey_alpha{ColorMode::Grayscale, SampleType::F32, true};
  doc::Document d = document(ColorMode::Grayscale, {testing::solid_layer({0.5f, 1, 0, 0}, kCanvas, grey_alpha)});
  d.mode = ColorMode::Duotone;
  d.duotone = doc::Duotone{{doc::DuotoneInk("Black", {0, 0, 0}), doc::DuotoneInk("Red", {1, 0, 0})}, nullptr};
  const auto thumb = thumbnail_buffer(d, 100);
  ASSERT_TRUE(thumb);
  const auto expected = d.duotone->render(0.5f);
  testing::expect_near(testing::at(*thumb, 3, 3), {expected[0], expected[1], expected[2], 1.0f}, 1e-3f);
  // The composite itself stays grey: the conversions that read it want the grey.
  const auto flat = render_tiled(d, kCanvas, 256);
  ASSERT_TRUE(flat);
  EXPECT_NEAR(testing::at(*flat, 3, 3)[0], testing::at(*flat, 3, 3)[1], 1e-6f);
}

}  // namespace
}  // namespace ostrel::compose
