// DNG decoding: the raw directory, the plane in each compression, and the tags that describe the
// samples and the camera's colour, with their fallbacks, warnings and refusals.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "decoders.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "raw_fixtures.hpp"

namespace ostrel::raw {
namespace {

using fixture::Bytes;
using fixture::DngParams;

std::expected<Sensor, RawError> decode_dng(const Bytes& b) { return dng::decode(*tiff::Tiff::parse(b), Limits{}); }

std::expected<Sensor, RawError> with(std::function<void(fixture::Tiff&, int, int)> extra, DngParams params = {}) {
  params.extra = std::move(extra);
  return decode_dng(fixture::dng(params));
}

std::string failure(std::function<void(fixture::Tiff&, int, int)> extra, DngParams params = {}) {
  const auto s = with(std::move(extra), std::move(params));
  return s ? std::string("decoded") : s.error().message();
}

TEST(RawDng, DecodesEveryCompression) {
  struct Case {
    std::uint32_t compression, tile, bits;
    bool big_endian;
  };
  const Case cases[] = {{1, 0, 16, false}, {1, 32, 12, true}, {8, 0, 16, false}, {8, 32, 16, true},
                        {7, 0, 14, false}, {7, 16, 12, false}};
  for (const Case& c : cases) {
    DngParams params;
    params.compression = c.compression;
    params.tile = c.tile;
    params.bits = c.bits;
    params.big_endian = c.big_endian;
    params.width = 70;  // not a multiple of the tile
    params.height = 50;
    params.orientation = 6;
    const auto want = fixture::mosaic(params.width, params.height, params.black, params.white);
    const auto s = decode_dng(fixture::dng(params));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->samples, want) << c.compression << " tile " << c.tile;
    EXPECT_EQ(s->width, 70u);
    EXPECT_EQ(s->cfa->pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
    EXPECT_EQ(s->black.values, std::vector<float>{256});
    EXPECT_EQ(s->white, (std::array<float, 3>{4095, 4095, 4095}));
    EXPECT_EQ(s->crop, (Rect{0, 0, 70, 50}));
    EXPECT_EQ(s->orientation, 6);
    EXPECT_EQ(s->model, "Ostrel Test Camera");
    ASSERT_EQ(s->color.calibrations.size(), 2u);
    EXPECT_EQ(s->color.calibrations[0].temperature, 2856);
    EXPECT_EQ(s->color.calibrations[1].temperature, 6504);
    EXPECT_EQ(s->color.as_shot_neutral, (color::Vec3{0.5, 1.0, 0.7}));
    EXPECT_TRUE(s->warnings.empty());
  }
}

TEST(RawDng, ChoosesTheLargestFullResolutionImage) {
  // A second CFA directory of the same area later in the walk wins; a reduced one never does.
  DngParams params;
  params.preview = true;
  params.extra = [](fixture::Tiff& t, int ifd0, int raw) {
    const int twin = t.ifd();
    t.longs(twin, 254, {0}).longs(twin, 256, {64}).longs(twin, 257, {48}).shorts(twin, 258, {16});
    t.shorts(twin, 262, {32803}).shorts(twin, 259, {1}).longs(twin, 278, {48}).bytes(twin, 33422, {0, 1, 1, 2});
    t.blob_offsets(twin, 273, {t.blob(Bytes(64 * 48 * 2, 7))}).longs(twin, 279, {64 * 48 * 2});
    const int reduced = t.ifd();
    t.longs(reduced, 254, {1}).longs(reduced, 256, {640}).longs(reduced, 257, {480}).shorts(reduced, 262, {32803});
    t.ifd_offsets(ifd0, 330, {raw, twin, reduced});
  };
  const auto s = decode_dng(fixture::dng(params));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->samples[0], 0x0707);
  EXPECT_EQ(s->black.values, std::vector<float>{0});  // the twin has no levels of its own
}

TEST(RawDng, LinearRawWarnsOnlyWhenColourNeedsAMatrix) {
  DngParams three;
  three.linear_raw = true;
  three.spp = 3;
  three.color_matrix = false;
  const auto s3 = decode_dng(fixture::dng(three));
  ASSERT_TRUE(s3) << s3.error().message();
  EXPECT_FALSE(s3->cfa);
  EXPECT_EQ(s3->channels, 3u);
  EXPECT_EQ(s3->warnings, std::vector<std::string>{"the DNG has no colour matrix; colours are approximate"});
  DngParams one = three;
  one.spp = 1;
  EXPECT_TRUE(decode_dng(fixture::dng(one))->warnings.empty());
  DngParams cfa3;
  cfa3.spp = 3;
  EXPECT_EQ(decode_dng(fixture::dng(cfa3)).error().message(), "unsupported camera raw: CFA data with 3 samples per pixel");
  three.spp = 2;
  EXPECT_EQ(decode_dng(fixture::dng(three)).error().message(),
            "unsupported camera raw: LinearRaw data with 2 samples per pixel");
}

TEST(RawDng, AreasAndCrops) {
  auto area = [](std::vector<std::uint32_t> a) { return [a](fixture::Tiff& t, int, int raw) { t.longs(raw, 50829, a); }; };
  EXPECT_EQ(with(area({0, 0, 0, 10}))->active_area, (Rect{0, 0, 64, 48}));
  const auto clipped = with(area({2, 4, 40, 100}));
  EXPECT_EQ(clipped->active_area, (Rect{4, 2, 60, 38}));
  EXPECT_EQ(clipped->cfa->origin_x, 4u);
  EXPECT_EQ(clipped->crop, (Rect{4, 2, 60, 38}));

  auto crop = [](std::vector<double> origin, std::vector<double> size) {
    return [=](fixture::Tiff& t, int, int raw) {
      if (!origin.empty()) t.rationals(raw, 50719, origin);
      if (!size.empty()) t.rationals(raw, 50720, size);
    };
  };
  const auto inside = with(crop({2, 2}, {60, 44}));
  EXPECT_EQ(inside->crop, (Rect{2, 2, 60, 44}));
  EXPECT_EQ(with(crop({1, 2, 3}, {}))->warnings, std::vector<std::string>{"incomplete DNG default crop; active area used"});
  EXPECT_EQ(with(crop({8, 8}, {}))->warnings,
            std::vector<std::string>{"out-of-range or empty DNG default crop; active area used"});
  EXPECT_EQ(failure([](fixture::Tiff& t, int, int raw) { t.srationals(raw, 50719, {-1, 0}); }),
            "malformed camera raw: invalid DNG DefaultCropOrigin");
  EXPECT_EQ(dng::crop_value("DefaultCropSize", 1e30).error().message(),
            "malformed camera raw: DNG DefaultCropSize is not representable");
  EXPECT_EQ(*dng::crop_value("DefaultCropSize", -0.0), 0u);
  EXPECT_EQ(*dng::crop_value("DefaultCropSize", 2.5), 3u);
  EXPECT_EQ(with([](fixture::Tiff& t, int, int raw) { t.rationals(raw, 50718, {1, 2}); })->warnings,
            std::vector<std::string>{"non-square pixels (DefaultScale) are not resampled"});
}

TEST(RawDng, PatternRefusals) {
  auto tags = [](std::uint16_t tag, std::vector<std::uint32_t> v, std::vector<std::uint32_t> dims = {}) {
    return [=](fixture::Tiff& t, int, int raw) {
      if (!dims.empty()) t.shorts(raw, 33421, dims);
      if (tag == 33422) {
        Bytes b(v.begin(), v.end());
        t.bytes(raw, tag, b);
      } else {
        t.shorts(raw, tag, v);
      }
    };
  };
  EXPECT_EQ(failure(tags(33422, {0, 1, 2})), "malformed camera raw: bad CFA pattern");
  EXPECT_EQ(failure(tags(50710, {0, 1, 2, 3})), "unsupported camera raw: CFA plane colours [0, 1, 2, 3] (only red, green, blue)");
  EXPECT_EQ(failure(tags(50711, {2})), "unsupported camera raw: non-rectangular CFA layout");
  EXPECT_EQ(failure(tags(33422, {0, 1, 3, 2})), "unsupported camera raw: CFA colours other than red, green and blue");
  EXPECT_EQ(failure(tags(33422, {0, 1, 0, 1, 1, 2, 1, 0}, {2, 4})),
            "unsupported camera raw: 2x4 non-Bayer CFA (e.g. X-Trans)");
  EXPECT_EQ(failure([](fixture::Tiff& t, int, int raw) { t.shorts(raw, 262, {32892}); }),
            "malformed camera raw: DNG has no raw image");
}

Bytes opcodes(const std::vector<std::pair<std::uint32_t, Bytes>>& ops) {
  Bytes b;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  u32(static_cast<std::uint32_t>(ops.size()));
  for (const auto& [id, params] : ops) {
    u32(id), u32(0x01030000), u32(0), u32(static_cast<std::uint32_t>(params.size()));
    b.insert(b.end(), params.begin(), params.end());
  }
  return b;
}

Bytes gain_map(float gain) {
  Bytes b;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto f64 = [&](double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    u32(static_cast<std::uint32_t>(bits >> 32)), u32(static_cast<std::uint32_t>(bits));
  };
  for (std::uint32_t v : {0u, 0u, 48u, 64u, 0u, 1u, 1u, 1u, 1u, 1u}) u32(v);
  f64(1), f64(1), f64(0), f64(0);
  u32(1);
  u32(std::bit_cast<std::uint32_t>(gain));
  return b;
}

TEST(RawDng, OpcodeListsKeepGainMapsAndNameTheRest) {
  const auto s = with([](fixture::Tiff& t, int, int raw) {
    t.bytes(raw, 51008, opcodes({{9, gain_map(1.5f)}}), 7);
    t.bytes(raw, 51009, opcodes({{9, gain_map(2.0f)}, {9, gain_map(NAN)}}), 7);
    t.bytes(raw, 51022, opcodes({{5, {}}, {5, {}}, {1, {}}}), 7);
    t.bytes(raw, 52525, {1, 2, 3, 4}, 7);
  });
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(s->gain_maps.size(), 1u);
  EXPECT_EQ(s->gain_maps[0].gains, std::vector<float>{2.0f});
  EXPECT_EQ(s->warnings, (std::vector<std::string>{"DNG OpcodeList1: GainMap is not applied", "DNG OpcodeList2: GainMap not applied",
                                                   "DNG OpcodeList3: FixBadPixelsList, WarpRectilinear not applied",
                                                   "DNG ProfileGainTableMap (local tone mapping) is not applied"}));
}

TEST(RawDng, LevelsAndExposure) {
  auto levels = [](std::function<void(fixture::Tiff&, int, int)> f) { return *with(std::move(f)); };
  EXPECT_EQ(levels([](fixture::Tiff& t, int, int raw) { t.longs(raw, 50717, {4000}); }).white,
            (std::array<float, 3>{4000, 4000, 4000}));
  EXPECT_EQ(levels([](fixture::Tiff& t, int, int raw) { t.longs(raw, 50717, {4000, 0, 3000}); }).white,
            (std::array<float, 3>{4000, 65535, 3000}));
  const Sensor lin = levels([](fixture::Tiff& t, int, int raw) {
    t.remove(raw, 50717);
    t.shorts(raw, 50712, {0, 100, 70000 & 0xFFFF, 5000});
  });
  EXPECT_EQ(lin.linearization, (std::vector<std::uint16_t>{0, 100, 4464, 5000}));
  EXPECT_EQ(lin.white[0], 5000);
  const Sensor quad = levels([](fixture::Tiff& t, int, int raw) {
    t.shorts(raw, 50713, {2, 2});
    t.longs(raw, 50714, {10, 11, 12, 13});
    t.longs(raw, 50716, std::vector<std::uint32_t>(48, 1));
  });
  EXPECT_EQ(quad.black.values, (std::vector<float>{10, 11, 12, 13}));
  EXPECT_EQ(quad.black.repeat_rows, 2u);
  EXPECT_EQ(quad.black.delta_v.size(), 48u);
  EXPECT_EQ(levels([](fixture::Tiff& t, int, int raw) {
              t.shorts(raw, 50713, {2, 2});
              t.longs(raw, 50714, {10, 11, 12});
            }).black.values,
            std::vector<float>{10});
  EXPECT_EQ(levels([](fixture::Tiff& t, int ifd0, int) { t.srationals(ifd0, 50730, {12}); }).baseline_exposure, 10);
  EXPECT_EQ(levels([](fixture::Tiff& t, int ifd0, int raw) {
              t.srationals(ifd0, 50730, {-3});
              t.srationals(raw, 51109, {0.5});
            }).baseline_exposure,
            -2.5);
  // Illuminants 21 and 17 are stored in the order 2856, 6504; one forward matrix alone is dropped.
  const Sensor swapped = levels([](fixture::Tiff& t, int ifd0, int) {
    t.shorts(ifd0, 50778, {21}).shorts(ifd0, 50779, {17});
    t.srationals(ifd0, 50964, {0.6, 0.3, 0.1, 0.2, 0.7, 0.1, 0.0, 0.1, 0.8});
  });
  EXPECT_EQ(swapped.color.calibrations[0].temperature, 2856);
  EXPECT_NEAR(swapped.color.calibrations[0].color_matrix[0], 0.7034, 1e-9);
  EXPECT_FALSE(swapped.color.calibrations[1].forward_matrix);
}

TEST(RawDng, SampleFiles) {
  const std::filesystem::path dir = ostrel::sample_files::sample_path("raw");
  auto read = [&](const char* name) {
    std::ifstream in(ostrel::sample_files::sample_path(dir / name), std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  const Bytes lossy = read("canon_eos_6d_lossy.dng");
  const auto s = decode_dng(lossy);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->width, 1224u);
  EXPECT_EQ(s->height, 816u);
  EXPECT_EQ(s->channels, 3u);
  EXPECT_FALSE(s->cfa);
  EXPECT_EQ(s->white[0], 255);
  EXPECT_EQ(s->color.calibrations.size(), 2u);
  EXPECT_EQ(s->crop, (Rect{0, 0, 1224, 816}));
  EXPECT_EQ(s->make, "Canon");
  EXPECT_EQ(s->model, "Canon EOS 6D");
  EXPECT_NEAR(s->baseline_exposure, 0.25, 1e-12);
  // The shell's tile offsets were cut off the file with its samples.
  EXPECT_EQ(decode_dng(read("exiftool_DNG_stripped.dng")).error().message(), "malformed camera raw: missing tile offsets");
}

}  // namespace
}  // namespace ostrel::raw
