// Running filter plug-ins over surfaces: bands, margins, blending through the selection, the
// clamping of what comes back, and every way a run can fail.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "fixtures.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/plugins/plugin.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::plugins {
namespace {

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;

// GTEST_FAIL returns from the function it stands in, so this works only in functions that return
// nothing, and it has to come before the first use of the optional it tests. A missing plug-in
// therefore fails the test; it does not skip it.
#define NEED(x) \
  if (!(x)) GTEST_FAIL() << "no test plug-in: the plugins_fixtures target builds them, or wat2wasm made none"

// Nothing comes back both when the fixture cannot be read and when it does not load. In the second
// case the loader's own message is recorded here first, because NEED would only report the plug-in
// as missing.
std::optional<Plugin> plugin(const std::string& name, const PluginLimits& limits = {}) {
  auto bytes = test::fixture(name);
  if (!bytes) return std::nullopt;
  auto p = Plugin::load(*bytes, limits);
  EXPECT_TRUE(p) << p.error().display();
  if (!p) return std::nullopt;
  return std::move(*p);
}

// A picture whose every sample differs: (x, y, c) maps to a value in 0..1.
float sample_at(std::int32_t x, std::int32_t y, std::size_t c) {
  // The result is a multiple of 1/250: (1, 2, 1) gives 7 + 26 + 61 = 94, so 0.376. Coordinates
  // must not be negative, since % keeps the sign. One pixel to the right moves the value by 7
  // steps and the next channel by 61, modulo 251, so shifted pixels or swapped channels show up.
  return static_cast<float>((x * 7 + y * 13 + static_cast<std::int32_t>(c) * 61) % 251) / 250.0f;
}

raster::Surface picture(const PixelFormat& format, const geom::Rect& rect) {
  raster::Surface s(format);
  const std::size_t n = format.channels();
  // Rows from top to bottom with the samples of a pixel side by side. The index counts from the
  // corner of the rectangle, while sample_at gets the absolute position.
  std::vector<float> v(rect.area() * n);
  for (std::int32_t y = rect.y0; y < rect.y1; ++y)
    for (std::int32_t x = rect.x0; x < rect.x1; ++x)
      for (std::size_t c = 0; c < n; ++c)
        v[(static_cast<std::size_t>(y - rect.y0) * rect.width() + (x - rect.x0)) * n + c] = sample_at(x, y, c);
  s.write_region(rect, v);
  return s;
}

const PixelFormat RGBA8{ColorMode::Rgb, SampleType::U8, true};

TEST(PluginApply, InvertsInBandsAndSharesWhatItDoesNotTouch) {
  auto invert = plugin("invert");
  NEED(invert);
  // 1300 pixels wide: bands of four tiles, so two per tile row, the second one partial.
  const geom::Rect canvas{0, 0, 1300, 300};
  const raster::Surface src = picture(RGBA8, canvas);
  auto out = invert->apply(src, canvas, nullptr, Value());
  ASSERT_TRUE(out) << out.error().display();
  // The source is read back and not recomputed with sample_at, because storing it in 8 bits has
  // already rounded each sample.
  const std::vector<float> before = src.read_region(canvas), after = out->read_region(canvas);
  // Mismatches are counted and checked once, since 1300 x 300 x 4 samples would otherwise mean
  // 1,560,000 assertions.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const bool alpha = i % 4 == 3;
    // The result goes back into 8 bits, so the expectation is rounded to a 255th too: 51/255
    // becomes 204/255. By default alpha has to come back unchanged.
    const float want = alpha ? before[i] : std::round((1.0f - before[i]) * 255.0f) / 255.0f;
    wrong += std::abs(after[i] - want) > 1e-6f;
  }
  EXPECT_EQ(wrong, 0u);
  auto all = invert->apply(src, canvas, nullptr, Value{{"invertAlpha", true}});
  ASSERT_TRUE(all);
  EXPECT_NEAR(all->read_region({5, 5, 6, 6})[3], 1.0f - src.read_region({5, 5, 6, 6})[3], 1e-6f);
  // The same bytes with one worker.
  {
    // The limit object lives only to the closing brace. Equality with the earlier result shows
    // that neither the number of workers nor the order in which bands finish reaches the pixels.
    base::WorkerLimit one(1);
    auto again = invert->apply(src, canvas, nullptr, Value());
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *out);
  }
  // Only the selection's tiles are written; a tile it does not reach stays the very same tile.
  raster::Surface selection(PixelFormat{ColorMode::Grayscale, SampleType::U8, false});
  // Half a weight is 127.5 in 8 bits, which the selection cannot hold exactly. That and the
  // rounding of the result are why the blended pixel below is allowed to be 1.5 steps off.
  selection.fill_rect({10, 10, 20, 20}, std::vector<float>{0.5f});
  auto part = invert->apply(src, canvas, &selection, Value());
  ASSERT_TRUE(part);
  // Comparing the pointers, not the samples, proves that the tile is shared and was not copied
  // with equal contents.
  EXPECT_EQ(part->tiles().at({4, 1}).get(), src.tiles().at({4, 1}).get());
  const float s = src.read_region({12, 12, 13, 13})[0];
  EXPECT_NEAR(part->read_region({12, 12, 13, 13})[0], std::round((s + (1.0f - s)) / 2 * 255.0f) / 255.0f, 1.5f / 255);
  // This pixel lies close to the selected square but outside it, so its weight is 0 and it must
  // keep its exact value.
  EXPECT_EQ(part->read_region({30, 30, 31, 31}), src.read_region({30, 30, 31, 31}));
}

TEST(PluginApply, NothingToDo) {
  auto spin = plugin("spin");
  NEED(spin);
  // Any call of the spinning plug-in would end in a budget error: none is made.
  const raster::Surface empty(RGBA8);
  auto out = spin->apply(empty, {0, 0, 100, 100}, nullptr, Value());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->tiles().empty());
  const raster::Surface src = picture(RGBA8, {0, 0, 50, 50});
  // The selected square is inside the 400 x 400 canvas but beyond the 50 x 50 picture, so
  // selection and content have nothing in common.
  raster::Surface selection(PixelFormat{ColorMode::Grayscale, SampleType::U8, false});
  selection.fill_rect({300, 300, 310, 310}, std::vector<float>{1.0f});
  auto missed = spin->apply(src, {0, 0, 400, 400}, &selection, Value());
  ASSERT_TRUE(missed);
  EXPECT_TRUE(*missed == src);
}

// The probe answers questions through its error code: the mode names what it should report, and
// the answer is read from the failure message. "ran" means that the filter returned 0.
std::string code_of(const Plugin& p, const raster::Surface& s, const geom::Rect& canvas, const char* mode) {
  auto out = p.apply(s, canvas, nullptr, Value{{"mode", mode}});
  return out ? std::string("ran") : out.error().display();
}

TEST(PluginApply, WhatTheBandIsTold) {
  auto probe = plugin("probe");
  NEED(probe);
  const geom::Rect canvas{0, 0, 100, 60};
  const raster::Surface src = picture(RGBA8, canvas);
  // The first band starts 8 pixels above and left of the canvas: the overlap margin.
  const struct {
    const char* mode;
    // The probe adds 1000 to its answer, which keeps a negative one recognisable: x = -8 arrives
    // as code 992. Width and height carry the margin on both sides, 100 + 2 x 8 = 116 and 60 + 2 x
    // 8 = 76.
    int value;
  } cases[] = {{"x", -8}, {"y", -8}, {"width", 116}, {"height", 76}, {"channels", 4}, {"depth", 8}};
  for (const auto& c : cases)
    EXPECT_EQ(code_of(*probe, src, canvas, c.mode), "plug-in failed: qv_filter returned error code " +
                                                        std::to_string(1000 + c.value))
        << c.mode;
  EXPECT_EQ(code_of(*probe, src, canvas, "format"), "plug-in failed: qv_filter returned error code 196872");
  const raster::Surface lab = picture(PixelFormat{ColorMode::Lab, SampleType::U16, false}, canvas);
  EXPECT_EQ(code_of(*probe, lab, canvas, "format"), "plug-in failed: qv_filter returned error code 589840");
  EXPECT_EQ(probe->apply(src, canvas, nullptr, Value{{"mode", "wide"}}).error().display(),
            "plug-in parameters: `mode` must be one of shift, nan, big, x, y, width, height, channels, depth, format");
}

TEST(PluginApply, MarginsRepeatTheEdgeAndBandsSeeTheirNeighbours) {
  auto probe = plugin("probe");
  NEED(probe);
  const PixelFormat f32{ColorMode::Grayscale, SampleType::F32, false};
  const geom::Rect canvas{0, 0, 1100, 20};
  const raster::Surface src = picture(f32, canvas);
  PluginLimits narrow;
  narrow.band_bytes = 262'144;  // one tile per band, so bands meet at every tile edge
  // Limits are given when a module is loaded, so the probe is loaded a second time. The fixture is
  // known to be readable, as the first load got past NEED.
  auto p = Plugin::load(*test::fixture("probe"), narrow);
  ASSERT_TRUE(p);
  auto out = p->apply(src, canvas, nullptr, Value{{"mode", "shift"}});
  ASSERT_TRUE(out) << out.error().display();
  const std::vector<float> got = out->read_region(canvas);
  std::size_t wrong = 0;
  // The filter moves the picture 8 pixels to the right. Column 3 reads the repeated column 0 and
  // column 300 reads column 292. Just right of a band's left edge the value comes from the
  // neighbouring band, which the plug-in sees only through the margin.
  for (std::int32_t y = 0; y < 20; ++y)
    for (std::int32_t x = 0; x < 1100; ++x) {
      // The blend of a full weight, source + (filtered - source), as the host computes it.
      const float s = sample_at(x, y, 0), f = sample_at(std::max(x - 8, 0), y, 0);
      // The comparison is exact, which 32-bit float samples allow. The blend is written out
      // because s + (f - s) can differ from f in the last bit.
      wrong += got[static_cast<std::size_t>(y) * 1100 + x] != s + 1.0f * (f - s);
    }
  EXPECT_EQ(wrong, 0u);
}

TEST(PluginApply, WhatComesBackIsCheckedAndClamped) {
  auto probe = plugin("probe");
  NEED(probe);
  const geom::Rect canvas{0, 0, 30, 30};
  // A NaN sample from the plug-in is replaced by the source. Too large a colour is cut to 1.0 in
  // integer formats but stays 2.5 in float ones, while alpha is held to 1.0 even there.
  const struct {
    PixelFormat format;
    const char* mode;
    float colour;  // what the first sample of a pixel becomes; NaN: the source stays
    float alpha;
  } cases[] = {
      {RGBA8, "nan", NAN, NAN},
      {RGBA8, "big", 1.0f, 1.0f},
      {{ColorMode::Rgb, SampleType::U16, false}, "big", 1.0f, NAN},
      {{ColorMode::Rgb, SampleType::F32, false}, "big", 2.5f, NAN},
      {{ColorMode::Rgb, SampleType::F32, true}, "big", 2.5f, 1.0f},
  };
  for (const auto& c : cases) {
    const raster::Surface src = picture(c.format, canvas);
    auto out = probe->apply(src, canvas, nullptr, Value{{"mode", c.mode}});
    ASSERT_TRUE(out) << out.error().display();
    const std::vector<float> a = src.read_region({3, 4, 4, 5}), b = out->read_region({3, 4, 4, 5});
    EXPECT_EQ(b[0], std::isnan(c.colour) ? a[0] : c.colour) << c.mode;
    // Without alpha the last sample is a colour, so there is nothing to compare.
    if (c.format.alpha) {
      EXPECT_EQ(b.back(), std::isnan(c.alpha) ? a.back() : c.alpha) << c.mode;
    }
  }
}

TEST(PluginApply, Failures) {
  auto trap = plugin("trap");
  auto grow = plugin("grow");
  auto spin = plugin("spin");
  NEED(trap && grow && spin);
  // Large enough for several bands, each of which fails, yet apply answers with a single error.
  const geom::Rect canvas{0, 0, 2100, 600};
  const raster::Surface src = picture(RGBA8, canvas);
  EXPECT_EQ(trap->apply(src, canvas, nullptr, Value()).error().display(), "plug-in trapped: unreachable");
  // Growing past the plug-in's memory limit fails inside the module, which reports it.
  EXPECT_EQ(grow->apply(src, canvas, nullptr, Value()).error().display(),
            "plug-in failed: qv_filter returned error code 7");
  PluginLimits quick;
  quick.fuel = 1'000'000;
  // With nothing added per sample the budget stays at 1,000,000 however large the canvas is. That
  // is less than one FUEL_SLICE, so it runs out within the first slice.
  quick.fuel_per_sample = 0;
  auto counted = Plugin::load(*test::fixture("spin"), quick);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->apply(src, canvas, nullptr, Value()).error().display(), "plug-in exceeded its instruction budget");
  PluginLimits brief;
  brief.time_ms = 150;
  // Without an instruction budget only the clock can stop it, however fast this machine interprets.
  brief.fuel = std::numeric_limits<std::uint64_t>::max();
  auto timed = Plugin::load(*test::fixture("spin"), brief);
  ASSERT_TRUE(timed);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(timed->apply(src, canvas, nullptr, Value()).error().display(), "plug-in exceeded its time budget");
  // The bound is loose because the clock is read only between slices of fuel: a run may pass its
  // 150 ms by the time one slice takes.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  // The band is refused for its size before the filter is called, or the endless loop would end in
  // one of the other budget errors.
  PluginLimits cramped;
  cramped.max_memory_bytes = 1'000'000;
  auto tight = Plugin::load(*test::fixture("spin"), cramped);
  ASSERT_TRUE(tight);
  EXPECT_EQ(tight->apply(src, canvas, nullptr, Value()).error().display(),
            "plug-in exceeded its memory budget (a band does not fit in the plug-in's memory)");
}

TEST(PluginApply, AllocatorFailures) {
  // The address lies just below 2 GiB while the module has a single 64 KiB page, so the host has
  // to check the block before it writes there.
  const auto outside = test::wat(test::wat_plugin({.alloc = "(i32.const 0x7fff0000)"}));
  // Each block needs 100 more pages: a memory growth past the limit fails inside the module.
  const auto greedy = test::wat(test::wat_plugin(
      {.alloc = "(if (result i32) (i32.eq (memory.grow (i32.const 100)) (i32.const -1)) "
                "(then (i32.const 0)) (else (i32.const 65536)))"}));
  NEED(outside && greedy);
  const geom::Rect canvas{0, 0, 64, 64};
  const raster::Surface src = picture(RGBA8, canvas);
  // A module that fails to load yields its message as well, so either stage can be compared as
  // text.
  auto run = [&](const test::Bytes& bytes, const PluginLimits& limits) {
    auto p = Plugin::load(bytes, limits);
    if (!p) return p.error().display();
    auto out = p->apply(src, canvas, nullptr, Value());
    return out ? std::string("ran") : out.error().display();
  };
  EXPECT_EQ(run(*outside, {}), "plug-in ABI: qv_alloc returned a block outside memory");
  EXPECT_EQ(run(*greedy, {}), "ran");
  PluginLimits cramped;
  // 10 MiB are 160 pages. The first block grows the memory from 1 page to 101, which fits; the
  // second would need 201, so memory.grow gives -1 and the allocator returns 0.
  cramped.max_memory_bytes = 10 << 20;
  EXPECT_EQ(run(*greedy, cramped), "plug-in failed: qv_alloc returned 0 (out of memory)");
}

}  // namespace
}  // namespace ostrel::plugins
