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
#include "stages.hpp"

namespace ostrel::raw {
namespace {

using fixture::Bytes;
using fixture::DngParams;

// The parse result is dereferenced unchecked, so the bytes must already parse as a TIFF; the
// refusals compared in these tests are the ones dng::decode returns.
std::expected<Sensor, RawError> decode_dng(const Bytes& b) { return dng::decode(*tiff::Tiff::parse(b), Limits{}); }

// The hook runs inside fixture::dng after the default tags and before the segment offsets and
// counts. It can therefore replace or remove any default tag, but offsets or counts it sets in the
// raw directory under the layout in use are overwritten afterwards.
std::expected<Sensor, RawError> with(std::function<void(fixture::Tiff&, int, int)> extra, DngParams params = {}) {
  params.extra = std::move(extra);
  return decode_dng(fixture::dng(params));
}

// Success comes back as the text "decoded", so a refusal that fails to happen shows up as a plain
// string mismatch instead of a read of an error that is not there.
std::string failure(std::function<void(fixture::Tiff&, int, int)> extra, DngParams params = {}) {
  const auto s = with(std::move(extra), std::move(params));
  return s ? std::string("decoded") : s.error().message();
}

TEST(RawDng, DecodesEveryCompression) {
  struct Case {
    std::uint32_t compression, tile, bits;
    bool big_endian;
  };
  // In the fixture, compression 1 stores samples as they are, 7 is lossless JPEG and 8 is deflate.
  // A tile of 0 means strips of 16 rows: 50 rows make four strips, the last with 2 rows. With
  // 32-pixel tiles, 70 columns need three tiles, 96 columns in all, so the decoder has to drop 26
  // columns of padding.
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
    // Orientation 6 stands for a quarter turn on display. The width below is still 70, so the
    // decoder is expected to report the value and leave the samples in stored order.
    params.orientation = 6;
    // The picture is a pure function of its arguments, so this call yields the very samples that
    // fixture::dng draws for itself when it is given none.
    const auto want = fixture::mosaic(params.width, params.height, params.black, params.white);
    const auto s = decode_dng(fixture::dng(params));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->samples, want) << c.compression << " tile " << c.tile;
    EXPECT_EQ(s->width, 70u);
    // Colours are numbered 0 red, 1 green, 2 blue, read row by row: red, green over green, blue.
    EXPECT_EQ(s->cfa->pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
    EXPECT_EQ(s->black.values, std::vector<float>{256});
    EXPECT_EQ(s->white, (std::array<float, 3>{4095, 4095, 4095}));
    EXPECT_EQ(s->crop, (Rect{0, 0, 70, 50}));
    EXPECT_EQ(s->orientation, 6);
    EXPECT_EQ(s->model, "Ostrel Test Camera");
    ASSERT_EQ(s->color.calibrations.size(), 2u);
    // The fixture declares illuminants 17 and 21, standard light A and D65, which become 2856 K
    // and 6504 K.
    EXPECT_EQ(s->color.calibrations[0].temperature, 2856);
    EXPECT_EQ(s->color.calibrations[1].temperature, 6504);
    EXPECT_EQ(s->color.as_shot_neutral, (color::Vec3{0.5, 1.0, 0.7}));
    EXPECT_TRUE(s->warnings.empty());
  }
}

TEST(RawDng, ChoosesTheLargestFullResolutionImage) {
  // A second CFA directory of the same area later in the walk wins; a reduced one never does.
  DngParams params;
  // With a preview, IFD0 holds a JPEG and the raw image moves to a child directory. That gives the
  // hook a list of children under tag 330 to extend.
  params.preview = true;
  params.extra = [](fixture::Tiff& t, int ifd0, int raw) {
    const int twin = t.ifd();
    t.longs(twin, 254, {0}).longs(twin, 256, {64}).longs(twin, 257, {48}).shorts(twin, 258, {16});
    t.shorts(twin, 262, {32803}).shorts(twin, 259, {1}).longs(twin, 278, {48}).bytes(twin, 33422, {0, 1, 1, 2});
    // With every byte equal to 7, each 16-bit sample is 0x0707 in either byte order, a value that
    // shows which directory was decoded.
    t.blob_offsets(twin, 273, {t.blob(Bytes(64 * 48 * 2, 7))}).longs(twin, 279, {64 * 48 * 2});
    // At 640 by 480 this directory has a hundred times the area of the others, yet its tag 254
    // value of 1 marks a reduced image. It has no strips, so choosing it could not yield the
    // samples checked below.
    const int reduced = t.ifd();
    t.longs(reduced, 254, {1}).longs(reduced, 256, {640}).longs(reduced, 257, {480}).shorts(reduced, 262, {32803});
    // This replaces the fixture's own entry, which named the raw directory alone; without it the
    // two new directories would be linked from nowhere.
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
  // Leaving out the matrices also leaves out the illuminants and the neutral, which the fixture
  // writes in the same branch.
  three.color_matrix = false;
  const auto s3 = decode_dng(fixture::dng(three));
  ASSERT_TRUE(s3) << s3.error().message();
  EXPECT_FALSE(s3->cfa);
  EXPECT_EQ(s3->channels, 3u);
  EXPECT_EQ(s3->warnings, std::vector<std::string>{"the DNG has no colour matrix; colours are approximate"});
  // One channel carries no colour to convert, so the same file without a matrix must decode with
  // no warning.
  DngParams one = three;
  one.spp = 1;
  EXPECT_TRUE(decode_dng(fixture::dng(one))->warnings.empty());
  // The sample count is judged together with the photometric kind: three samples are accepted as
  // LinearRaw above but refused as CFA data here.
  DngParams cfa3;
  cfa3.spp = 3;
  EXPECT_EQ(decode_dng(fixture::dng(cfa3)).error().message(), "unsupported camera raw: CFA data with 3 samples per pixel");
  three.spp = 2;
  EXPECT_EQ(decode_dng(fixture::dng(three)).error().message(),
            "unsupported camera raw: LinearRaw data with 2 samples per pixel");
}

TEST(RawDng, AreasAndCrops) {
  // Tag 50829 lists top, left, bottom, right, while Rect holds x, y, width, height.
  auto area = [](std::vector<std::uint32_t> a) { return [a](fixture::Tiff& t, int, int raw) { t.longs(raw, 50829, a); }; };
  // Bottom equals top, so the area is empty and the full 64 by 48 image is expected in its place,
  // not an error.
  EXPECT_EQ(with(area({0, 0, 0, 10}))->active_area, (Rect{0, 0, 64, 48}));
  // The right edge of 100 is cut to the image width of 64. Top 2, left 4, bottom 40 then give x 4,
  // y 2, width 64 - 4 = 60 and height 40 - 2 = 38.
  const auto clipped = with(area({2, 4, 40, 100}));
  EXPECT_EQ(clipped->active_area, (Rect{4, 2, 60, 38}));
  // The colour pattern is anchored at the corner of the active area, not at the image's first
  // sample; an odd corner would otherwise swap colours.
  EXPECT_EQ(clipped->cfa->origin_x, 4u);
  // Without crop tags the crop equals the active area.
  EXPECT_EQ(clipped->crop, (Rect{4, 2, 60, 38}));

  // An empty vector leaves its tag out, so each half of the crop can be tried alone.
  auto crop = [](std::vector<double> origin, std::vector<double> size) {
    return [=](fixture::Tiff& t, int, int raw) {
      if (!origin.empty()) t.rationals(raw, 50719, origin);
      if (!size.empty()) t.rationals(raw, 50720, size);
    };
  };
  const auto inside = with(crop({2, 2}, {60, 44}));
  EXPECT_EQ(inside->crop, (Rect{2, 2, 60, 44}));
  // Three numbers cannot be an origin, so this counts as incomplete; the decoder warns and carries
  // on.
  EXPECT_EQ(with(crop({1, 2, 3}, {}))->warnings, std::vector<std::string>{"incomplete DNG default crop; active area used"});
  // An origin of 8, 8 is well formed even with no size beside it, so it draws the range warning
  // instead of the incomplete one.
  EXPECT_EQ(with(crop({8, 8}, {}))->warnings,
            std::vector<std::string>{"out-of-range or empty DNG default crop; active area used"});
  // A negative origin ends the decode, unlike the crops above, which merely fall back.
  EXPECT_EQ(failure([](fixture::Tiff& t, int, int raw) { t.srationals(raw, 50719, {-1, 0}); }),
            "malformed camera raw: invalid DNG DefaultCropOrigin");
  // 1e30 exceeds any integer coordinate, so it has to be refused before the conversion, which
  // would be undefined in C++.
  EXPECT_EQ(dng::crop_value("DefaultCropSize", 1e30).error().message(),
            "malformed camera raw: DNG DefaultCropSize is not representable");
  // Negative zero must pass the sign check, and 2.5 rounds half up to 3.
  EXPECT_EQ(*dng::crop_value("DefaultCropSize", -0.0), 0u);
  EXPECT_EQ(*dng::crop_value("DefaultCropSize", 2.5), 3u);
  EXPECT_EQ(with([](fixture::Tiff& t, int, int raw) { t.rationals(raw, 50718, {1, 2}); })->warnings,
            std::vector<std::string>{"non-square pixels (DefaultScale) are not resampled"});
}

TEST(RawDng, PatternRefusals) {
  // The pattern itself, tag 33422, is written as bytes and the other tags as shorts. A given
  // `dims` replaces the fixture's 2 by 2 repeat size.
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
  // Three entries cannot fill a 2 by 2 repeat, so the file is malformed; the well-formed patterns
  // after it are refused as unsupported.
  EXPECT_EQ(failure(tags(33422, {0, 1, 2})), "malformed camera raw: bad CFA pattern");
  EXPECT_EQ(failure(tags(50710, {0, 1, 2, 3})), "unsupported camera raw: CFA plane colours [0, 1, 2, 3] (only red, green, blue)");
  EXPECT_EQ(failure(tags(50711, {2})), "unsupported camera raw: non-rectangular CFA layout");
  EXPECT_EQ(failure(tags(33422, {0, 1, 3, 2})), "unsupported camera raw: CFA colours other than red, green and blue");
  // Eight entries do fill 2 by 4, so the count is consistent and the refusal is about the size of
  // the repeat.
  EXPECT_EQ(failure(tags(33422, {0, 1, 0, 1, 1, 2, 1, 0}, {2, 4})),
            "unsupported camera raw: 2x4 non-Bayer CFA (e.g. X-Trans)");
  // The fixture writes photometric 32803 for CFA and 34892 for LinearRaw. Any other value leaves
  // no directory that qualifies as the raw image.
  EXPECT_EQ(failure([](fixture::Tiff& t, int, int raw) { t.shorts(raw, 262, {32892}); }),
            "malformed camera raw: DNG has no raw image");
}

// Builds an opcode list: a count, then for each opcode its id, DNG version, flags and parameter
// length, followed by the parameters. The numbers are big-endian whatever the byte order of the
// file, as the DNG specification demands.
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

// A gain map with a single grid point, so the same gain holds over its whole rectangle.
Bytes gain_map(float gain) {
  Bytes b;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto f64 = [&](double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    u32(static_cast<std::uint32_t>(bits >> 32)), u32(static_cast<std::uint32_t>(bits));
  };
  // In order: top, left, bottom, right, first plane, plane count, row pitch, column pitch, then
  // grid points down and across. The rectangle is the default 64 by 48 image.
  for (std::uint32_t v : {0u, 0u, 48u, 64u, 0u, 1u, 1u, 1u, 1u, 1u}) u32(v);
  // Grid spacing down and across, then the grid origin; one plane of gains follows.
  f64(1), f64(1), f64(0), f64(0);
  u32(1);
  u32(std::bit_cast<std::uint32_t>(gain));
  return b;
}

// Each list is treated differently: a gain map is kept from list 2 alone, and one with a NaN gain
// is dropped and named. Opcode 5 occurs twice in list 3 but is named once, ahead of opcode 1, in
// file order.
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

// The parameters of a value-mapping opcode: its rectangle, planes and pitches, then the count
// (or degree) and the values in the opcode's own type.
struct Area {
  // The defaults cover the whole 8 by 4 image used below; bottom and right are exclusive.
  std::uint32_t top = 0, left = 0, bottom = 4, right = 8, plane = 0, planes = 1, row_pitch = 1, col_pitch = 1;
};
// `count` is written as given and not derived from `values`: a polynomial of degree 2 passes 2
// with three coefficients, and a refusal case can pass a count that does not suit the rectangle.
// `value_bytes` selects 16-bit integers (2), floats (4) or doubles (any other value).
Bytes value_map(const Area& a, std::uint32_t count, const std::vector<double>& values, int value_bytes) {
  Bytes b;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (std::uint32_t v :
       {a.top, a.left, a.bottom, a.right, a.plane, a.planes, a.row_pitch, a.col_pitch, count})
    u32(v);
  for (double v : values) {
    if (value_bytes == 2) {
      b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> 8));
      b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v)));
    } else if (value_bytes == 4) {
      u32(std::bit_cast<std::uint32_t>(static_cast<float>(v)));
    } else {
      const auto bits = std::bit_cast<std::uint64_t>(v);
      u32(static_cast<std::uint32_t>(bits >> 32)), u32(static_cast<std::uint32_t>(bits));
    }
  }
  return b;
}

// Rows of a tiny image through the decoded maps: every value starts at `start` (or at the column's
// entry of `ramp` when it is given).
std::vector<std::vector<float>> mapped_rows(const Sensor& s, std::uint64_t plane, float start,
                                            const std::vector<float>& ramp = {}) {
  std::vector<std::vector<float>> rows;
  std::vector<float> scratch;
  for (std::uint64_t r = 0; r < s.height; ++r) {
    // map_row leaves its result in the row it is given, so each row starts from a fresh copy of
    // the input.
    std::vector<float> v = ramp.empty() ? std::vector<float>(s.width, start) : ramp;
    stages::map_row(s, r, 0, plane, v, scratch);
    rows.push_back(std::move(v));
  }
  return rows;
}

TEST(RawDng, ValueMapOpcodesOfListTwoMapTheLinearValues) {
  // One step of a 16-bit value on the 0 to 1 scale, which lets the table case state inputs and
  // outputs as whole steps.
  const float q = 1 / 65535.0f;
  struct Case {
    const char* name;
    std::uint32_t id;
    Bytes params;
    std::vector<float> ramp;                   // empty: every value 0.5
    std::vector<std::vector<float>> expected;  // rows 0 to 3 of the 8 × 4 image
  };
  const std::vector<float> half(8, 0.5f);
  // Rows 1 to 3 and columns 2 to 5, each with a pitch of 2.
  Area odd_rows_even_columns{1, 2, 4, 6, 0, 1, 2, 2};
  // A pitch of 3 over eight columns selects columns 0, 3 and 6, so the map needs three deltas: 0.5
  // - 0.75 is held at 0, 0.5 + 0.25 gives 0.75 and 0.5 + 0.125 gives 0.625.
  Area pitch3{0, 0, 4, 8, 0, 1, 1, 3};
  // Starting at column 1 leaves seven columns. The first factor belongs to column 1, not column 0,
  // which keeps its 0.5.
  Area right7{0, 1, 4, 8};
  const Case cases[] = {
      // Entries are looked up at the 16-bit value; values past the table take its last entry.
      {"MapTable",
       7,
       value_map({}, 4, {100, 200, 300, 400}, 2),
       {0, q, 2 * q, 0.5f, 1, 0, 0, 0},
       std::vector<std::vector<float>>(
           4, {100 * q, 200 * q, 300 * q, 400 * q, 400 * q, 100 * q, 100 * q, 100 * q})},
      // 0.1 + 0.5 x + 0.4 x² at 0.5, on rows 1 and 3 and columns 2 and 4 only.
      {"MapPolynomial",
       8,
       value_map(odd_rows_even_columns, 2, {0.1, 0.5, 0.4}, 8),
       {},
       {half,
        {0.5f, 0.5f, 0.45f, 0.5f, 0.45f, 0.5f, 0.5f, 0.5f},
        half,
        {0.5f, 0.5f, 0.45f, 0.5f, 0.45f, 0.5f, 0.5f, 0.5f}}},
      // Results are held to 0..1.
      {"DeltaPerRow",
       10,
       value_map({}, 4, {0.125, -0.25, -0.75, 0.625}, 4),
       {},
       {std::vector<float>(8, 0.625f), std::vector<float>(8, 0.25f), std::vector<float>(8, 0),
        std::vector<float>(8, 1)}},
      {"DeltaPerColumn",
       11,
       value_map(pitch3, 3, {-0.75, 0.25, 0.125}, 4),
       {},
       std::vector<std::vector<float>>(4, {0, 0.5f, 0.5f, 0.75f, 0.5f, 0.5f, 0.625f, 0.5f})},
      {"ScalePerRow",
       12,
       value_map({}, 4, {3, 0.5, 1, 0}, 4),
       {},
       {std::vector<float>(8, 1), std::vector<float>(8, 0.25f), half, std::vector<float>(8, 0)}},
      {"ScalePerColumn",
       13,
       value_map(right7, 7, {0.5, 1, 1.5, 0, 1, 1, 0.25}, 4),
       {},
       std::vector<std::vector<float>>(4, {0.5f, 0.25f, 0.5f, 0.75f, 0, 0.5f, 0.5f, 0.125f})},
  };
  DngParams tiny;
  tiny.width = 8;
  tiny.height = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = with(
        [&](fixture::Tiff& t, int, int raw) {
          t.bytes(raw, 51009, opcodes({{c.id, c.params}}), 7);
        },
        tiny);
    ASSERT_TRUE(s) << s.error().message();
    // A map that is applied must not be named in a warning as well.
    EXPECT_EQ(s->warnings, std::vector<std::string>{});
    ASSERT_EQ(s->value_maps.size(), 1u);
    const auto rows = mapped_rows(*s, 0, 0.5f, c.ramp);
    for (std::size_t r = 0; r < 4; ++r)
      for (std::size_t j = 0; j < 8; ++j)
        EXPECT_NEAR(rows[r][j], c.expected[r][j], 1e-6) << "row " << r << " column " << j;
    // The CFA image has one plane: a map of plane 1 leaves it alone.
    Sensor other = *s;
    other.value_maps[0].plane = 1;
    for (const auto& row : mapped_rows(other, 0, 0.5f, c.ramp))
      EXPECT_EQ(row, c.ramp.empty() ? half : c.ramp);
  }
}

TEST(RawDng, ValueMapsKeepFileOrderPlanesAndTheActiveArea) {
  DngParams tiny;
  tiny.width = 8;
  tiny.height = 4;
  auto gain = [] {
    Bytes g = gain_map(2.0f);
    // These are the low bytes of the big-endian bottom and right words, so 48 becomes 4 and 64
    // becomes 8.
    g[11] = 4, g[15] = 8;  // the map's rectangle is the tiny image
    return g;
  };
  const Bytes plus = value_map({}, 4, {0.1, 0.1, 0.1, 0.1}, 4);
  // (0.2 + 0.1) × 2 against 0.2 × 2 + 0.1.
  for (const auto& [ops, want] : {std::pair{opcodes({{10, plus}, {9, gain()}}), 0.6f},
                                  std::pair{opcodes({{9, gain()}, {10, plus}}), 0.5f}}) {
    const auto s = with([&](fixture::Tiff& t, int, int raw) { t.bytes(raw, 51009, ops, 7); }, tiny);
    ASSERT_TRUE(s) << s.error().message();
    // Gain maps sit in a list apart from the value maps, yet the wanted results, 0.6 and 0.5,
    // differ by file order alone. The decoded maps must therefore keep their order across both
    // lists.
    ASSERT_EQ(s->gain_maps.size(), 1u);
    for (const auto& row : mapped_rows(*s, 0, 0.2f))
      for (float v : row) EXPECT_NEAR(v, want, 1e-6);
  }
  // Planes 1 and 2 of a three-plane linear image; the rectangle starts at the active area's corner.
  DngParams linear = tiny;
  linear.linear_raw = true;
  linear.spp = 3;
  // A single pixel, row 0 and column 0, on planes 1 and 2.
  Area planes{0, 0, 1, 1, 1, 2};
  const auto s = with(
      [&](fixture::Tiff& t, int, int raw) {
        // The active area starts at row 1, column 2. Opcode rectangles count from there, so the
        // single pixel lands at row 1, column 2 of the image, where 0.5 × 0.5 gives 0.25.
        t.longs(raw, 50829, {1, 2, 4, 8});
        t.bytes(raw, 51009, opcodes({{12, value_map(planes, 1, {0.5}, 4)}}), 7);
      },
      linear);
  ASSERT_TRUE(s) << s.error().message();
  std::vector<float> scratch;
  for (std::uint64_t p = 0; p < 3; ++p)
    for (std::uint64_t r = 0; r < 4; ++r) {
      std::vector<float> v(8, 0.5f);
      stages::map_row(*s, r, 0, p, v, scratch);
      for (std::size_t c = 0; c < 8; ++c)
        EXPECT_EQ(v[c], p >= 1 && r == 1 && c == 2 ? 0.25f : 0.5f)
            << "plane " << p << " row " << r << " column " << c;
    }
}

TEST(RawDng, ValueMapsThatCannotBeAppliedAreNamed) {
  DngParams tiny;
  tiny.width = 8;
  tiny.height = 4;
  const Bytes short_deltas = value_map({}, 3, {0.1, 0.1, 0.1}, 4);  // four rows need four
  const Bytes nan_scale = value_map({}, 4, {1, NAN, 1, 1}, 4);
  // Ten coefficients are the right number for degree 9, so what is refused is the degree, above
  // the limit of 8 in the DNG specification.
  const Bytes degree9 = value_map({}, 9, std::vector<double>(10, 0.1), 8);
  const Bytes empty_table = value_map({}, 0, {}, 2);
  const Bytes fine = value_map({}, 4, {0.1, 0.1, 0.1, 0.1}, 4);
  Area flat{2, 0, 2, 8};  // top equal to bottom
  const auto s = with(
      [&](fixture::Tiff& t, int, int raw) {
        // This polynomial is well formed and maps x to x, but it stands in list 1, where value
        // maps are named and not applied.
        t.bytes(raw, 51008, opcodes({{8, value_map({}, 1, {0, 1}, 8)}}), 7);
        t.bytes(raw, 51009,
                opcodes({{10, short_deltas},
                         {12, nan_scale},
                         {8, degree9},
                         {7, empty_table},
                         {11, value_map(flat, 8, std::vector<double>(8, 0.1), 4)},
                         {10, fine},
                         {4, {}}}),
                7);
        t.bytes(raw, 51022, opcodes({{13, value_map({}, 8, std::vector<double>(8, 1), 4)}}), 7);
      },
      tiny);
  ASSERT_TRUE(s) << s.error().message();
  // The sound DeltaPerRow after the bad entries is still kept, so one refused opcode does not end
  // the list. The name DeltaPerRow in the warning comes from the short one.
  EXPECT_EQ(s->value_maps.size(), 1u);
  EXPECT_EQ(s->warnings,
            (std::vector<std::string>{
                "DNG OpcodeList1: MapPolynomial not applied",
                "DNG OpcodeList2: DeltaPerRow, ScalePerRow, MapPolynomial, MapTable, DeltaPerColumn, "
                "FixBadPixelsConstant not applied",
                "DNG OpcodeList3: ScalePerColumn not applied"}));
}

TEST(RawDng, LevelsAndExposure) {
  // The result is dereferenced unchecked, so each hook here must leave a file that decodes.
  auto levels = [](std::function<void(fixture::Tiff&, int, int)> f) { return *with(std::move(f)); };
  EXPECT_EQ(levels([](fixture::Tiff& t, int, int raw) { t.longs(raw, 50717, {4000}); }).white,
            (std::array<float, 3>{4000, 4000, 4000}));
  // A zero white level cannot scale anything, so that channel takes the 16-bit maximum while its
  // neighbours keep their own values.
  EXPECT_EQ(levels([](fixture::Tiff& t, int, int raw) { t.longs(raw, 50717, {4000, 0, 3000}); }).white,
            (std::array<float, 3>{4000, 65535, 3000}));
  // With no white level tag, the level comes from the linearization table: 5000, both its last and
  // its largest entry. 70000 & 0xFFFF is 4464.
  const Sensor lin = levels([](fixture::Tiff& t, int, int raw) {
    t.remove(raw, 50717);
    t.shorts(raw, 50712, {0, 100, 70000 & 0xFFFF, 5000});
  });
  EXPECT_EQ(lin.linearization, (std::vector<std::uint16_t>{0, 100, 4464, 5000}));
  EXPECT_EQ(lin.white[0], 5000);
  // The black levels repeat over a 2 by 2 cell, and tag 50716 adds one delta for each of the 48
  // rows.
  const Sensor quad = levels([](fixture::Tiff& t, int, int raw) {
    t.shorts(raw, 50713, {2, 2});
    t.longs(raw, 50714, {10, 11, 12, 13});
    t.longs(raw, 50716, std::vector<std::uint32_t>(48, 1));
  });
  EXPECT_EQ(quad.black.values, (std::vector<float>{10, 11, 12, 13}));
  EXPECT_EQ(quad.black.repeat_rows, 2u);
  EXPECT_EQ(quad.black.delta_v.size(), 48u);
  // Three levels cannot fill the 2 by 2 cell, so the first, 10, is used for the whole image.
  EXPECT_EQ(levels([](fixture::Tiff& t, int, int raw) {
              t.shorts(raw, 50713, {2, 2});
              t.longs(raw, 50714, {10, 11, 12});
            }).black.values,
            std::vector<float>{10});
  // A baseline exposure of 12 is held to 10.
  EXPECT_EQ(levels([](fixture::Tiff& t, int ifd0, int) { t.srationals(ifd0, 50730, {12}); }).baseline_exposure, 10);
  // The offset in the raw directory is added to the value in IFD0: -3 + 0.5 = -2.5.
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
  // 0.7034 opens the fixture's second matrix, tag 50722, so each matrix has moved together with
  // its illuminant.
  EXPECT_NEAR(swapped.color.calibrations[0].color_matrix[0], 0.7034, 1e-9);
  EXPECT_FALSE(swapped.color.calibrations[1].forward_matrix);
}

TEST(RawDng, SampleFiles) {
  const std::filesystem::path dir = ostrel::sample_files::sample_path("raw");
  auto read = [&](const char* name) {
    std::ifstream in(ostrel::sample_files::sample_path(dir / name), std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  // A reduced file with lossy samples: three channels and no colour pattern, with white at 255 as
  // the samples have 8 bits.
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
