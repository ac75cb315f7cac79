// Equalize, Average and Clouds against computations written out here from their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "extra_test_support.hpp"
#include "ostrel/color/linear_light.hpp"

namespace ostrel::cmds::extra_test {
namespace {

using Px = std::vector<float>;

// The value an 8-bit sample stores for v.
float q8(float v) {
  // Clamps, then rounds to the nearest of 256 levels and returns to the 0–1 range. 0.2 is level 51
  // and comes back as 0.2, while 0.5 gives 127.5, rounds to 128 and comes back as about 0.502.
  return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
}

void expect_near(const Px& got, const Px& want, std::string_view where) {
  // A fatal assertion leaves just this helper, not the calling test, but that is enough to keep
  // the loop from reading past the shorter vector.
  ASSERT_EQ(got.size(), want.size()) << where;
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 0.5f / 255 + 1e-6f) << where << " channel " << k;
}

// A w × h RGB document whose one layer "L" holds colour(x, y).
template <class F>
Session& painted(Session& s, std::int32_t w, std::int32_t h, F colour) {
  // The colour function is called once per pixel and painted as a 1 × 1 rectangle, since
  // rectangles exclude their right and bottom edges. The layer must be named "L", because pixels()
  // looks it up by that name.
  doc::Document d("D", w, h, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = engine::test::pixel_layer("L");
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x)
      layer.content.raster()->fill_rect({x, y, x + 1, y + 1}, colour(x, y));
  }
  d.layers.push_back(std::move(layer));
  open(s, std::move(d));
  return s;
}

// Returns a reference into the current document. Tests that need the state from before a command
// copy the surface into a variable of their own.
const raster::Surface& pixels(const Session& s) {
  return *layer_named(s, "L").content.raster();
}

// Equalize needs values that leave room to stretch at both ends. At (1, 0) the levels are 64 + 7 =
// 71, 64 + 5 = 69 and 64 + 13 = 77, and the pixel is opaque; at (0, 0) the sum is 0, so it is
// transparent but still holds a colour.
std::array<float, 4> ramp(std::int32_t x, std::int32_t y) {
  // Values in 64..191 only, red, green and blue apart, some pixels transparent.
  const float r = (64 + (x * 7 + y * 3) % 128) / 255.0f, g = (64 + (x * 5 + y * 11) % 128) / 255.0f;
  const float b = (64 + (x * 13 + y) % 128) / 255.0f;
  return {r, g, b, (x + y) % 9 == 0 ? 0.0f : 1.0f};
}

TEST(Equalize, OneCurveFromThePooledHistogramOfCoveredOpaquePixels) {
  constexpr std::int32_t W = 24, H = 20;
  for (bool with_selection : {false, true}) {
    Session s;
    painted(s, W, H, ramp);
    // Half-strength selection over a band; pixels outside it neither count nor change.
    const geom::Rect band{4, 2, 20, 15};
    if (with_selection) select(s, band, 128.0f / 255.0f);
    const raster::Surface before = pixels(s);
    run(s, "image.adjustments.equalize");
    EXPECT_EQ(label(s), "Equalize");

    // Restates the selection strength for each pixel, leaving out the band's right and bottom
    // edges as the rectangle itself does.
    auto covered = [&](std::int32_t x, std::int32_t y) {
      if (!with_selection) return 1.0f;
      return x >= band.x0 && x < band.x1 && y >= band.y0 && y < band.y1 ? 128.0f / 255.0f : 0.0f;
    };
    // Samples come back as level/255 in floating point, so rounding is needed: truncating could
    // put a value one bin too low.
    auto bin = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    std::vector<double> hist(256, 0);
    for (std::int32_t y = 0; y < H; ++y) {
      for (std::int32_t x = 0; x < W; ++x) {
        const Px p = pixel(before, x, y);
        // Coverage decides whether a pixel counts but not how much: at strength 128/255 it still
        // adds a full 1. Transparent pixels are left out, so their hidden colours cannot shape the
        // curve.
        if (covered(x, y) > 0 && p[3] > 0) {
          // All three channels go into one histogram, so they share a curve and a pixel adds three
          // entries.
          for (int k = 0; k < 3; ++k) hist[bin(p[k])] += 1;
        }
      }
    }
    double total = 0, low = 0;
    for (double c : hist) total += c;
    // Finds the count in the lowest occupied bin, which the curve subtracts so that the darkest
    // value present maps to exactly 0.
    for (double c : hist) {
      if (c > 0) {
        low = c;
        break;
      }
    }
    std::vector<float> curve(256);
    double cum = 0;
    for (int j = 0; j < 256; ++j) {
      cum += hist[j];
      // With counts 2, 1 and 1 the total is 4 and low is 2, so the three levels map to 0/2 = 0,
      // 1/2 = 0.5 and 2/2 = 1. The divisor would be 0 if all values shared one bin; the ramp has
      // many levels, so that cannot happen here.
      curve[j] = static_cast<float>(std::clamp((cum - low) / (total - low), 0.0, 1.0));
    }
    float darkest = 1, brightest = 0;
    for (std::int32_t y = 0; y < H; ++y) {
      for (std::int32_t x = 0; x < W; ++x) {
        const Px old = pixel(before, x, y);
        const float c = covered(x, y);
        // Starting from the old pixel keeps its alpha, and keeps the whole pixel where the
        // selection does not reach.
        Px want = old;
        if (c > 0) {
          // Coverage blends between the old value and the curve: an old value of 0.4 that maps to
          // 0.8 ends at 0.6 when half selected. Transparent pixels are changed too, although they
          // were not counted in the histogram.
          for (int k = 0; k < 3; ++k) want[k] = q8(old[k] + c * (curve[bin(old[k])] - old[k]));
        }
        const Px got = pixel(pixels(s), x, y);
        expect_near(got, want, fmt::format("{} at {},{}", with_selection, x, y));
        // Coverage is exactly 1 only in the run without a selection, so the extremes are gathered
        // there alone. A half-strength result stops short of the ends.
        if (c == 1 && old[3] > 0) {
          darkest = std::min({darkest, got[0], got[1], got[2]});
          brightest = std::max({brightest, got[0], got[1], got[2]});
        }
      }
    }
    if (!with_selection) {
      EXPECT_EQ(darkest, 0.0f);
      EXPECT_EQ(brightest, 1.0f);
    }
  }
}

TEST(Equalize, FlatTransparentAndMissedAreasChangeNothingButStillRecordTheStep) {
  struct Case {
    std::string_view name;
    std::array<float, 4> colour;
    std::optional<geom::Rect> selection;
  };
  // Each case leaves the curve undefined in its own way: the first has all entries in one bin, so
  // total − low is 0; the second has no opaque pixel; the third selects nothing on the 8 × 8
  // canvas.
  const Case cases[] = {
      {"flat colour", {0.2f, 0.2f, 0.2f, 1}, std::nullopt},
      {"transparent", {0.3f, 0.6f, 0.9f, 0}, std::nullopt},
      {"selection off the canvas", {0.1f, 0.5f, 0.9f, 1}, geom::Rect{40, 40, 50, 50}},
  };
  for (const Case& c : cases) {
    Session s;
    painted(s, 8, 8, [&](std::int32_t, std::int32_t) { return c.colour; });
    if (c.selection) select(s, *c.selection);
    const raster::Surface before = pixels(s);
    const std::size_t n = steps(s);
    run(s, "image.adjustments.equalize");
    EXPECT_EQ(steps(s), n + 1) << c.name;
    for (std::int32_t y = 0; y < 8; ++y) {
      for (std::int32_t x = 0; x < 8; ++x) EXPECT_EQ(pixel(pixels(s), x, y), pixel(before, x, y)) << c.name;
    }
  }
}

TEST(Average, TheMeanIsWeightedByOpacityAndSelection) {
  Session s;
  // Half the columns are red and half blue, all opaque, so the mean is 0.5 in both channels,
  // stored as 128/255.
  painted(s, 8, 4, [](std::int32_t x, std::int32_t) {
    return x < 4 ? std::array{1.f, 0.f, 0.f, 1.f} : std::array{0.f, 0.f, 1.f, 1.f};
  });
  run(s, "filter.blur.average");
  EXPECT_EQ(label(s), "Average");
  for (std::int32_t x : {0, 7}) expect_near(pixel(pixels(s), x, 2), {q8(0.5f), 0, q8(0.5f), 1}, "purple");

  // Over the red half only, the red half stays red and the blue half is untouched.
  Session half;
  painted(half, 8, 4, [](std::int32_t x, std::int32_t) {
    return x < 4 ? std::array{1.f, 0.f, 0.f, 1.f} : std::array{0.f, 0.f, 1.f, 1.f};
  });
  // The selection limits both what is averaged and what is written. If blue pixels were counted,
  // the red half would turn purple.
  select(half, {0, 0, 4, 4});
  run(half, "filter.blur.average");
  EXPECT_EQ(pixel(pixels(half), 1, 1), (Px{1, 0, 0, 1}));
  EXPECT_EQ(pixel(pixels(half), 6, 1), (Px{0, 0, 1, 1}));

  // One white pixel among transparent ones spreads its colour and shares out its opacity; with
  // transparency locked the alpha stays where it was.
  for (bool locked : {false, true}) {
    Session one;
    painted(one, 16, 16, [](std::int32_t x, std::int32_t y) {
      // Colour is weighted by alpha, so the one opaque pixel sets it alone and the mean stays
      // white. A plain mean would give nearly black, as the 255 transparent pixels hold zeros.
      return x == 3 && y == 5 ? std::array{1.f, 1.f, 1.f, 1.f} : std::array{0.f, 0.f, 0.f, 0.f};
    });
    if (locked) change(one, [](doc::Document& d) { d.layers[0].locks.transparency = true; });
    run(one, "filter.blur.average");
    const Px far = pixel(pixels(one), 10, 10);
    // Mean alpha is 1/256 over the 16 × 16 pixels, which is 0.996 of an 8-bit level and is stored
    // as 1/255. The colour spreads even with transparency locked, though it cannot be seen at
    // alpha 0.
    expect_near(far, {1, 1, 1, locked ? 0.0f : q8(1.0f / 256)}, "spread");
    EXPECT_EQ(pixel(pixels(one), 3, 5), (Px{1, 1, 1, locked ? 1.0f : q8(1.0f / 256)}));
  }

  // Nothing opaque: nothing to average, the step is recorded all the same.
  Session clear;
  painted(clear, 4, 4, [](std::int32_t, std::int32_t) { return std::array{0.f, 0.f, 0.f, 0.f}; });
  const std::size_t n = steps(clear);
  run(clear, "filter.blur.average");
  EXPECT_EQ(steps(clear), n + 1);
}

// The cloud value of (x, y), written out from its definition.
float cloud(std::int32_t x, std::int32_t y, std::uint32_t seed, float cell) {
  // Hashes a lattice corner and a seed to a value from 0 to 1. Unsigned arithmetic wraps by
  // definition, so the result is the same on every platform. Both parts of the last XOR fit in 24
  // bits, so it cannot exceed the divisor 16777215, which is 2^24 − 1.
  auto lattice = [](std::uint32_t i, std::uint32_t j, std::uint32_t s) {
    std::uint32_t h = (s * 0xCB1AB31Fu) ^ (j * 0xD8163841u) ^ (i * 0x8DA6B343u);
    h = h ^ (h >> 13);
    h = h * 0x5BD1E995u;
    return static_cast<float>((h & 0x00FFFFFFu) ^ (h >> 15)) / 16777215.0f;
  };
  float f = 1.0f / cell, a = 1, sum = 0, weight = 0;
  std::uint32_t s = seed;
  // Each octave halves the amplitude and doubles the frequency, so later ones add finer and weaker
  // detail. The weights sum to 1 + 1/2 + … + 1/128, just under 2, and are divided out at the end.
  for (int octave = 0; octave < 8; ++octave) {
    const float px = f * static_cast<float>(x), py = f * static_cast<float>(y);
    // Splits the position into a cell and a fraction within it: with a cell of 16, x = 24 gives px
    // = 1.5, so ix is 1 and tx is 0.5.
    const auto ix = static_cast<std::int32_t>(std::floor(px)), iy = static_cast<std::int32_t>(std::floor(py));
    const float tx = px - static_cast<float>(ix), ty = py - static_cast<float>(iy);
    const auto i = static_cast<std::uint32_t>(ix), j = static_cast<std::uint32_t>(iy);
    // Eases the fraction so that the slope is 0 at the lattice corners and no creases show between
    // cells; 0.25 becomes 0.15625, and 0.5 stays 0.5.
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    // Blends along x on the cell's upper and lower edges; the two results are then blended along
    // y.
    const float r0 = lattice(i, j, s) + sx * (lattice(i + 1, j, s) - lattice(i, j, s));
    const float r1 = lattice(i, j + 1, s) + sx * (lattice(i + 1, j + 1, s) - lattice(i, j + 1, s));
    sum += a * (r0 + sy * (r1 - r0));
    weight += a;
    a *= 0.5f;
    f *= 2;
    // A different seed gives every octave its own lattice. Otherwise all octaves would share one
    // value at the origin, and the pattern would line up there.
    s += 7919;
  }
  // Averaging pulls values towards the middle, so contrast is stretched around 0.5: a mean of 0.6
  // becomes 0.72, and means below about 0.273 are clamped to 0.
  return std::clamp((sum / weight - 0.5f) * 2.2f + 0.5f, 0.0f, 1.0f);
}

TEST(Clouds, SeededNoiseBetweenTheColoursAndItsDifference) {
  // The seed and cell are the values the filter is expected to end up with, which may differ from
  // what the parameters say.
  struct Case {
    std::int32_t w, h;
    std::string_view params;
    std::uint32_t seed;
    float cell;
  };
  // The cells match a quarter of the longer side with a minimum of 16: 300 gives 75, 64 gives 16,
  // and 40 would give 10 but is raised to 16. Seeds written as 3.0, null or −3 count as 0, while
  // 4294967299, which is 2^32 + 3, wraps to 3.
  const Case cases[] = {
      {40, 40, "{}", 0, 16},
      {300, 120, R"({"seed":7})", 7, 75},
      {300, 120, R"({"seed":3.0})", 0, 75},
      {300, 120, R"({"seed":null})", 0, 75},
      {300, 120, R"({"seed":-3})", 0, 75},
      {64, 64, R"({"seed":4294967299})", 3, 16},
  };
  for (const Case& c : cases) {
    Session s;
    painted(s, c.w, c.h, [](std::int32_t, std::int32_t) { return std::array{0.f, 0.f, 0.f, 0.f}; });
    // The two colours differ in every channel by a different amount, so swapped channels or
    // swapped ends would be noticed.
    s.tools.foreground = {0.2f, 0, 0, 1};
    s.tools.background = {1, 1, 0.5f, 1};
    run(s, "filter.render.clouds", c.params);
    EXPECT_EQ(label(s), "Clouds");
    for (std::int32_t y = 0; y < c.h; y += 3) {
      for (std::int32_t x = 0; x < c.w; x += 5) {
        const float n = cloud(x, y, c.seed, c.cell);
        // Noise 0 gives the foreground and 1 the background: red runs from 0.2 to 1, green from 0
        // to 1, blue from 0 to 0.5. Alpha becomes 1 although the layer started transparent.
        expect_near(pixel(pixels(s), x, y), {q8(0.2f + 0.8f * n), q8(n), q8(0.5f * n), 1},
                    fmt::format("{} at {},{}", c.params, x, y));
      }
    }
  }

  // Difference: each channel goes to |v − c| and alpha stays.
  Session d;
  painted(d, 50, 30, [](std::int32_t x, std::int32_t) {
    return std::array{0.8f, 0.4f, 0.0f, x < 25 ? 1.f : 0.6f};
  });
  run(d, "filter.render.differenceClouds", R"({"seed":1})");
  EXPECT_EQ(label(d), "Difference Clouds");
  for (std::int32_t y = 0; y < 30; y += 7) {
    for (std::int32_t x = 0; x < 50; x += 6) {
      // The longer side is 50, a quarter of which is 12.5, so the minimum cell of 16 applies.
      const float n = cloud(x, y, 1, 16);
      const float a = x < 25 ? 1.0f : q8(0.6f);
      // The layer's colours were rounded when stored, so the difference is taken from q8(0.8) and
      // not from 0.8, then rounded again. The blue channel starts at 0, which leaves the noise
      // itself.
      expect_near(pixel(pixels(d), x, y),
                  {q8(std::fabs(q8(0.8f) - n)), q8(std::fabs(q8(0.4f) - n)), q8(n), a}, "difference");
    }
  }
}

TEST(Clouds, TheSelectionLimitsButDoesNotMoveThePattern) {
  auto base = [](Session& s) {
    painted(s, 40, 20, [](std::int32_t, std::int32_t) { return std::array{0.f, 0.f, 1.f, 1.f}; });
  };
  Session whole, left, locked;
  base(whole);
  base(left);
  base(locked);
  run(whole, "filter.render.clouds", R"({"seed":9})");
  select(left, {0, 0, 20, 20});
  run(left, "filter.render.clouds", R"({"seed":9})");
  for (std::int32_t y = 0; y < 20; y += 4) {
    // With equal seeds, a selected pixel matches the unselected run exactly, so the noise depends
    // on the position in the document and not on the selection.
    EXPECT_EQ(pixel(pixels(left), 5, y), pixel(pixels(whole), 5, y));
    EXPECT_EQ(pixel(pixels(left), 30, y), (Px{0, 0, 1, 1}));
  }
  // Clouds makes transparent pixels opaque unless transparency is locked.
  Session clear;
  painted(clear, 8, 8, [](std::int32_t, std::int32_t) { return std::array{0.f, 0.f, 0.f, 0.f}; });
  change(clear, [](doc::Document& d) { d.layers[0].locks.transparency = true; });
  run(clear, "filter.render.clouds");
  EXPECT_EQ(pixel(pixels(clear), 3, 3)[3], 0.0f);
}

// The toolbox colours are the ones an 8-bit document shows: a 32-bit document of linear light
// draws its clouds between them decoded, while an alpha channel, which holds no colours, takes
// what it takes at 8 bits.
TEST(Clouds, ALinearLightDocumentTakesTheToolboxColoursDecoded) {
  const auto decode = [](float v) { return color::light::decode(color::light::Curve::Srgb, v); };
  const auto with_channel = [](Session& s, bool deep) {
    painted(s, 40, 40, [](std::int32_t, std::int32_t) { return std::array{0.f, 0.f, 0.f, 1.f}; });
    // The channel is added before the change of depth, so that the mode command converts it
    // together with the layer.
    change(s, [](doc::Document& d) {
      doc::AlphaChannel channel;
      channel.name = "Alpha 1";
      channel.surface = raster::Surface(GREY8);
      d.channels.push_back(std::move(channel));
    });
    if (deep) run(s, "image.mode.bits32");
    s.tools.foreground = {0.2f, 0.4f, 0.8f, 1};
    s.tools.background = {1, 0.6f, 0.1f, 1};
    // Both runs use one seed, so the layer and the alpha channel get the same noise and differ
    // only in how the colours are read.
    run(s, "filter.render.clouds", R"({"seed":5})");
    run(s, "filter.render.clouds", R"({"seed":5,"target":{"channel":0}})");
  };
  Session eight, deep;
  with_channel(eight, false);
  with_channel(deep, true);
  ASSERT_EQ(pixels(deep).format().sample, color::SampleType::F32);
  for (std::int32_t y = 0; y < 40; y += 3) {
    for (std::int32_t x = 0; x < 40; x += 7) {
      const float n = cloud(x, y, 5, 16);
      const Px got = pixel(pixels(deep), x, y);
      // The ends are decoded first and mixed afterwards. For red at n = 0.5 that gives about
      // (0.033 + 1) / 2 = 0.517, whereas decoding the mixed value 0.6 would give about 0.319.
      const Px want = {decode(0.2f) + (decode(1) - decode(0.2f)) * n, decode(0.4f) + (decode(0.6f) - decode(0.4f)) * n,
                       decode(0.8f) + (decode(0.1f) - decode(0.8f)) * n, 1};
      // 32-bit samples are not rounded to levels, so the tolerance covers float error alone.
      for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], 1e-5f) << x << "," << y << " channel " << k;
      // Here one side was rounded to 8 bits and the other was not, so they may differ by half a
      // level.
      EXPECT_NEAR(pixel(doc_of(deep).channels[0].surface, x, y)[0], pixel(doc_of(eight).channels[0].surface, x, y)[0],
                  0.5f / 255 + 1e-6f)
          << x << "," << y;
    }
  }
}

TEST(RegionFilters, RefuseLockedAndOtherLayersAndWorkOnTheTargetedChannel) {
  for (std::string_view id : {"image.adjustments.equalize", "filter.blur.average", "filter.render.clouds"}) {
    Session s;
    painted(s, 8, 8, [](std::int32_t x, std::int32_t) { return std::array{x / 8.0f, 0.f, 0.f, 1.f}; });
    doc::Layer group = engine::test::group_layer("G", {});
    // The lock sits on the group, not on "L", so the refusal shows that a layer inherits the locks
    // of its parents, while the message names the layer that was targeted.
    group.locks.all = true;
    change(s, [&](doc::Document& d) {
      // The layer is moved out before clear() destroys the list that holds it.
      doc::Layer inner = std::move(d.layers[0]);
      d.layers.clear();
      group.content.group()->children.push_back(std::move(inner));
      d.layers.push_back(std::move(group));
    });
    activate(s, "L");
    EXPECT_EQ(error(s, id), "Could not complete your request because the layer \"L\" is locked") << id;

    // An alpha channel goes through the same grey path and stays grey.
    Session c;
    painted(c, 8, 8, [](std::int32_t, std::int32_t) { return std::array{1.f, 0.f, 0.f, 1.f}; });
    // The channel has eight columns of equal size, rising from 0.25 to 0.6875, so neither black
    // nor white is present before the filter runs.
    change(c, [](doc::Document& d) {
      doc::AlphaChannel channel;
      channel.name = "Alpha 1";
      channel.surface = raster::Surface(GREY8);
      for (std::int32_t x = 0; x < 8; ++x)
        channel.surface.fill_rect({x, 0, x + 1, 8}, std::array{0.25f + x / 16.0f});
      d.channels.push_back(std::move(channel));
    });
    // Copied beforehand to show that aiming at a channel leaves the layer's pixels alone, even
    // though the layer is there to be edited.
    const raster::Surface layer_before = pixels(c);
    run(c, id, R"({"target":{"channel":0}})");
    EXPECT_EQ(pixel(pixels(c), 2, 2), pixel(layer_before, 2, 2)) << id;
    if (id == "image.adjustments.equalize") {
      // Each column has 8 pixels, so low is 8 and the total 64: the darkest column maps to 0/56 =
      // 0 and the brightest to 56/56 = 1.
      EXPECT_EQ(pixel(doc_of(c).channels[0].surface, 0, 3), Px{0}) << id;
      EXPECT_EQ(pixel(doc_of(c).channels[0].surface, 7, 3), Px{1}) << id;
    }
  }
}

}  // namespace
}  // namespace ostrel::cmds::extra_test
