// The VP8 encoder: its bit-level coder, predictors and transforms against their defining values, and
// whole frames against libwebp's decoder, whose unfiltered output must equal our reconstruction.

#include <webp/decode.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ostrel/base/parallel.hpp"
#include "webp/vp8.hpp"
#include "webp/vp8_bool_encoder.hpp"
#include "webp/vp8_tables.hpp"

namespace ostrel::codecs::vp8 {
namespace {

// Each pair is a probability and the bit coded with it. Finishing consumes the encoder, so the
// helper hands back only the finished bytes.
std::vector<std::uint8_t> bits_then_finish(std::initializer_list<std::pair<int, int>> bits) {
  BoolEncoder e;
  for (auto [p, b] : bits) e.put(static_cast<std::uint8_t>(p), b != 0);
  return std::move(e).finish();
}

TEST(Vp8BoolEncoder, FlushAndFirstBit) {
  // Finishing pads out the coder's state, so even no bits at all give four bytes.
  EXPECT_EQ(bits_then_finish({}), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // With the starting range of 255, probability 128 splits at 1 + ((254 * 128) >> 8) = 128. A 1
  // bit takes the upper part and moves the low end up by 128, which is the leading 0x80.
  EXPECT_EQ(bits_then_finish({{128, 1}}), (std::vector<std::uint8_t>{0x80, 0, 0, 0}));
  // No byte is written before 24 shifts.
  BoolEncoder e;
  // The leading 1 cuts the range from 255 to 127, which costs one shift, and at even odds each
  // later bit costs one more. The 16 bits therefore make 16 shifts and the next eight reach 24. A
  // leading 0 would leave the range at 128 and shift nothing.
  e.put_literal(0xA5C3, 16);
  EXPECT_EQ(e.size(), 0u);
  e.put_literal(0xF0, 8);
  EXPECT_EQ(e.size(), 1u);
}

// The decoder's side of the boolean coder, as the format defines it.
class BoolDecoder {
 public:
  // The high byte of value_ is what the split is compared with and the low byte is lookahead, so
  // two bytes must be loaded before the first bit.
  explicit BoolDecoder(const std::vector<std::uint8_t>& in) : in_(in) {
    for (int k = 0; k < 2; ++k) value_ = (value_ << 8) | next();
  }
  bool get(std::uint8_t p) {
    // The split stays between 1 and range_ - 1 while range_ is 128 or more, so both outcomes keep
    // a non-empty part. At range 255, probability 1 gives 1 and probability 255 gives 254.
    const std::uint32_t split = 1 + (((range_ - 1) * p) >> 8);
    const std::uint32_t big = split << 8;
    bool bit;
    if (value_ >= big) {
      bit = true;
      range_ -= split;
      value_ -= big;
    } else {
      bit = false;
      range_ = split;
    }
    // Doubling until the range is at least 128 keeps the next split precise. The value shifts in
    // step with the range, so their relation is unchanged.
    while (range_ < 128) {
      value_ <<= 1;
      range_ <<= 1;
      // After eight shifts the lookahead byte has moved up completely and its place is zero, so
      // the next byte can be ORed in.
      if (++bits_ == 8) {
        bits_ = 0;
        value_ |= next();
      }
    }
    return bit;
  }

 private:
  // Reading past the end yields zeros, so a decoder may look further ahead than the data goes.
  std::uint32_t next() { return at_ < in_.size() ? in_[at_++] : 0; }
  // Held by reference, so the bytes must outlive the decoder.
  const std::vector<std::uint8_t>& in_;
  std::size_t at_ = 0;
  std::uint32_t value_ = 0, range_ = 255;
  int bits_ = 0;
};

// Long runs of likely bits at extreme probabilities make runs of 0xff bytes that a later carry
// must ripple through; every bit must come back.
TEST(Vp8BoolEncoder, DecodesBackThroughCarries) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<std::pair<std::uint8_t, bool>> bits;
    for (int k = 0; k < 20000; ++k) {
      // One draw in eight each gives probability 1, 255 and 128, and the other five give any value
      // from 1 to 255. Zero is never drawn.
      const int kind = static_cast<int>(rng() % 8);
      const std::uint8_t p = kind == 0   ? 1
                             : kind == 1 ? 255
                             : kind == 2 ? 128
                                         : static_cast<std::uint8_t>(1 + rng() % 255);
      // Mostly the likely branch, sometimes the unlikely one.
      const bool likely = p >= 128 ? false : true;
      // The probability is that of a 0 bit, so from 128 up the likely bit is false. About one bit
      // in sixteen goes against the odds, which mixes large jumps of the low end into the long
      // runs.
      bits.emplace_back(p, rng() % 16 == 0 ? !likely : likely);
    }
    BoolEncoder e;
    for (auto [p, b] : bits) e.put(p, b);
    const std::vector<std::uint8_t> out = std::move(e).finish();
    BoolDecoder d(out);
    for (std::size_t k = 0; k < bits.size(); ++k)
      ASSERT_EQ(d.get(bits[k].first), bits[k].second) << "trial " << trial << " bit " << k;
  }
}

TEST(Vp8Trees, Paths) {
  Path p;
  // The first argument is the tree node where the walk starts, the second the token looked for.
  // Token 4 from the root takes six decisions, one for each of the probabilities 0 to 5.
  ASSERT_TRUE(tree_path::find(0, 4, p));
  ASSERT_EQ(p.size, 6);
  const std::uint8_t bits[] = {1, 1, 1, 0, 1, 1};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(p.steps[k].index, k);
    EXPECT_EQ(p.steps[k].bit, bits[k]);
  }
  Path z;
  // Starting at node 2 leaves out the end-of-block decision, as the format requires after a zero
  // token. Token 0 is then a single 0 bit using probability 1.
  ASSERT_TRUE(tree_path::find(2, 0, z));
  ASSERT_EQ(z.size, 1);
  EXPECT_EQ(z.steps[0].index, 1);
  EXPECT_EQ(z.steps[0].bit, 0);
  Path none;
  // Node 22 lies past the end of the token tree, so there is nothing to walk.
  EXPECT_FALSE(tree_path::find(22, 0, none));

  Path b;
  // In the key frame tree B_PRED hangs directly off the root, so one 0 bit codes it.
  ASSERT_TRUE(BoolEncoder::find(KF_YMODE_TREE, 0, B_PRED, b));
  ASSERT_EQ(b.size, 1);
  EXPECT_EQ(b.steps[0].index, 0);
  EXPECT_EQ(b.steps[0].bit, 0);
  Path dc;
  ASSERT_TRUE(BoolEncoder::find(KF_YMODE_TREE, 0, 0, dc));
  // These steps carry the position in the tree array, 0, 2 and 4, where the token paths above
  // count probabilities one by one.
  ASSERT_EQ(dc.size, 3);
  EXPECT_EQ(dc.steps[0].index, 0);
  EXPECT_EQ(dc.steps[0].bit, 1);
  EXPECT_EQ(dc.steps[1].index, 2);
  EXPECT_EQ(dc.steps[2].index, 4);
  EXPECT_EQ(dc.steps[2].bit, 0);
  Path missing;
  // No leaf holds 9, and a failed search must leave the path empty so that no partial path can be
  // coded.
  EXPECT_FALSE(BoolEncoder::find(KF_YMODE_TREE, 0, 9, missing));
  EXPECT_EQ(missing.size, 0);
}

TEST(Vp8Transforms, KnownValues) {
  transform::Block16 in, out;
  in.fill(1);
  transform::fdct(in, out);
  // The forward transform scales the first coefficient to half the sum: 16 ones give 8. A flat
  // block has nothing in the other fifteen.
  EXPECT_EQ(out[0], 8);
  for (int k = 1; k < 16; ++k) EXPECT_EQ(out[k], 0);
  in.fill(-255);
  transform::fdct(in, out);
  // Half of 16 * -255 is -2040, the lowest first coefficient a residual can produce.
  EXPECT_EQ(out[0], -2040);
  in.fill(0);
  in[0] = 8;
  transform::idct(in, out);
  // The inverse ends with (8 + 4) >> 3 = 1 in every position, undoing the flat block above.
  for (int v : out) EXPECT_EQ(v, 1);
  in.fill(1);
  fwht(in, out);
  EXPECT_EQ(out[0], 8);
  for (int k = 1; k < 16; ++k) EXPECT_EQ(out[k], 0);
  in.fill(-1);
  fwht(in, out);
  // The negated block must give exactly the negated result, so rounding may not lean to one side
  // here.
  EXPECT_EQ(out[0], -8);
  in.fill(0);
  in[0] = 8;
  iwht(in, out);
  for (int v : out) EXPECT_EQ(v, 1);
}

TEST(Vp8Transforms, InversesWithinOne) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 2000; ++trial) {
    transform::Block16 in, mid, back;
    // Values run from -255 to 255, the full span of a source pixel minus its prediction. The round
    // trip is allowed an error of one because both directions round.
    for (auto& v : in) v = static_cast<int>(rng() % 511) - 255;
    transform::fdct(in, mid);
    transform::idct(mid, back);
    for (int k = 0; k < 16; ++k) ASSERT_LE(std::abs(back[k] - in[k]), 1);
    // The second transform takes the first coefficients of the luma blocks, so its inputs span
    // -2040 to 2040, the limits found above.
    for (auto& v : in) v = static_cast<int>(rng() % 4081) - 2040;
    fwht(in, mid);
    iwht(mid, back);
    for (int k = 0; k < 16; ++k) ASSERT_LE(std::abs(back[k] - in[k]), 1);
  }
}

TEST(Vp8Predict, PictureEdges) {
  std::vector<std::uint8_t> bytes(32 * 32, 50);
  ReconPlane plane{bytes, 32};
  std::uint8_t out[256];
  // Without neighbours DC falls back to 128, V sees a row of 127 above and H a column of 129 at
  // the left. TM adds left and above and takes off the corner, which is 127 on the top row: 129 +
  // 127 - 127 = 129.
  const std::uint8_t top_left[] = {128, 127, 129, 129};
  for (std::uint8_t mode = 0; mode < 4; ++mode) {
    predict::predict_block(plane, 0, 0, 16, mode, out);
    EXPECT_EQ(out[0], top_left[mode]) << int(mode);
    EXPECT_EQ(out[255], top_left[mode]) << int(mode);
  }
  // Left edge below the top row: TM uses the corner 129, so it equals V.
  predict::predict_block(plane, 0, 16, 16, 3, out);
  // 129 + 50 - 129 = 50, with 129 for both the missing left column and the corner.
  EXPECT_EQ(out[0], 50);
  SubblockPredictions subs;
  predict_subblock(plane, 0, 0, 0, 0, 0, 2, subs);
  EXPECT_EQ(subs[0][0], 128);  // (4·127 + 4·129 + 4) >> 3
}

TEST(Vp8Frame, QualityMapping) {
  // The index runs against quality, from 0 at the best to 127 at the worst, and not in a straight
  // line: quality 50 gives 59, not 64.
  const std::pair<int, int> cases[] = {{100, 0}, {99, 1},  {95, 5},  {90, 10},  {85, 16}, {80, 22},
                                       {75, 28}, {50, 59}, {25, 93}, {10, 113}, {0, 127}};
  for (auto [quality, q] : cases)
    EXPECT_EQ(quantizer_index(static_cast<std::uint8_t>(quality)), q) << quality;
  EXPECT_EQ(loop_filter_level(0), 0);
  EXPECT_EQ(loop_filter_level(22), 15);
  EXPECT_EQ(loop_filter_level(127), 63);
  // The first coefficient is divided by 37 and the rest by 44. The rest round up late: 24 is
  // already over half of 44 yet gives 0, and 25 is the first to give 1.
  const auto l = quantize_block({24, 24, 25}, 37, 44);
  EXPECT_EQ(l[1], 0);
  EXPECT_EQ(l[2], 1);
  // The first coefficient rounds close to the nearest step: 18 is below half of 37 and gives 0, 19
  // is above it and gives 1.
  EXPECT_EQ(quantize_block({18}, 37, 44)[0], 0);
  EXPECT_EQ(quantize_block({19}, 37, 44)[0], 1);
}

// A picture with flat areas, gradients, hard edges and noise, so every mode and token category
// turns up somewhere.
Yuv420Frame test_frame(std::uint32_t w, std::uint32_t h, unsigned seed) {
  // A fixed seed gives the same picture on every call, so separate encodes can be compared.
  std::mt19937 rng(seed);
  Yuv420Frame f;
  f.width = w;
  f.height = h;
  f.y.resize(std::size_t{w} * h);
  // Chroma sizes round up, so an odd last row or column still has a sample: width 13 needs 7.
  const std::uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  f.u.resize(std::size_t{cw} * ch);
  f.v.resize(f.u.size());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      int v;
      // Tiles are 24 pixels wide, which is no multiple of 16, so some of their borders run through
      // the middle of a macroblock.
      switch ((x / 24 + y / 24) % 4) {
        case 0:
          v = 60;
          break;
        case 1:
          v = static_cast<int>((x * 3 + y * 2) % 256);
          break;
        case 2:
          v = ((x / 3 + y / 5) % 2) ? 230 : 20;
          break;
        default:
          v = static_cast<int>(rng() % 256);
          break;
      }
      f.y[std::size_t{y} * w + x] = static_cast<std::uint8_t>(v);
    }
  }
  for (std::size_t k = 0; k < f.u.size(); ++k) {
    f.u[k] = static_cast<std::uint8_t>(16 + (k * 7 + rng() % 9) % 224);
    f.v[k] = static_cast<std::uint8_t>(240 - (k * 3) % 224);
  }
  return f;
}

std::vector<std::uint8_t> riff_vp8(const std::vector<std::uint8_t>& frame) {
  std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0,   0,   0, 0, 'W', 'E',
                                   'B', 'P', 'V', 'P', '8', ' ', 0, 0, 0,   0};
  auto le32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  // The chunk size counts the frame alone, without the pad byte. An 11-byte frame stores 11 here
  // although 12 bytes follow.
  le32(16, static_cast<std::uint32_t>(frame.size()));
  out.insert(out.end(), frame.begin(), frame.end());
  if (frame.size() % 2) out.push_back(0);
  // This size counts all that follows its own field, padding included, so it can be set only once
  // the file is complete. The 11-byte frame makes a 32-byte file and stores 24.
  le32(4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

// The decoder's planes with loop filtering bypassed: exactly the encoder's reconstruction.
struct Decoded {
  std::vector<std::uint8_t> y, u, v;
};
// The width and height are used to copy the planes out and must be those of the encoded frame.
std::optional<Decoded> decode_unfiltered(const std::vector<std::uint8_t>& file, std::uint32_t w,
                                         std::uint32_t h) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  config.options.bypass_filtering = 1;
  // Taking the planes as YUV avoids a conversion to RGB, whose rounding would hide small
  // differences.
  config.output.colorspace = MODE_YUV;
  if (WebPDecode(file.data(), file.size(), &config) != VP8_STATUS_OK) return std::nullopt;
  const WebPYUVABuffer& b = config.output.u.YUVA;
  Decoded d;
  const std::uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  // The decoder's stride may be wider than the picture, so rows are copied one at a time to give
  // tightly packed planes.
  for (std::uint32_t y = 0; y < h; ++y) d.y.insert(d.y.end(), b.y + y * b.y_stride, b.y + y * b.y_stride + w);
  for (std::uint32_t y = 0; y < ch; ++y) {
    d.u.insert(d.u.end(), b.u + y * b.u_stride, b.u + y * b.u_stride + cw);
    d.v.insert(d.v.end(), b.v + y * b.v_stride, b.v + y * b.v_stride + cw);
  }
  // The decoder allocated these planes, so they are released only after the copies are made.
  WebPFreeDecBuffer(&config.output);
  return d;
}

// The settings come by value because the inspect pointer is replaced with a local encoder. A
// caller's limits still apply, but its own state is not filled by this call.
void expect_decoder_matches(const Yuv420Frame& f, std::uint8_t quality, EncodeSettings settings = {}) {
  Encoder state;
  settings.inspect = &state;
  auto frame = encode_frame(f, quality, settings);
  ASSERT_TRUE(frame.has_value());
  // The three-byte little-endian tag holds the inverted key frame bit, three version bits, the
  // show bit and 19 bits of first partition length. A low part of 0x10 means a shown key frame of
  // version 0.
  const std::uint32_t tag = (*frame)[0] | ((*frame)[1] << 8) | ((*frame)[2] << 16);
  EXPECT_EQ(tag & 0x1f, 0x10u);
  auto dec = decode_unfiltered(riff_vp8(*frame), f.width, f.height);
  ASSERT_TRUE(dec.has_value()) << f.width << "x" << f.height << " q" << int(quality);
  const std::uint32_t cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
  // Only the visible picture is compared. The reconstruction has its own stride, so the two sides
  // are indexed separately.
  for (std::uint32_t y = 0; y < f.height; ++y)
    for (std::uint32_t x = 0; x < f.width; ++x)
      ASSERT_EQ(dec->y[y * f.width + x], state.recon_y.bytes[y * state.recon_y.stride + x])
          << "Y " << x << "," << y << " of " << f.width << "x" << f.height << " q" << int(quality);
  for (std::uint32_t y = 0; y < ch; ++y)
    for (std::uint32_t x = 0; x < cw; ++x) {
      ASSERT_EQ(dec->u[y * cw + x], state.recon_u.bytes[y * state.recon_u.stride + x])
          << "U " << x << "," << y;
      ASSERT_EQ(dec->v[y * cw + x], state.recon_v.bytes[y * state.recon_v.stride + x])
          << "V " << x << "," << y;
    }
}

TEST(Vp8Frame, DecoderSeesOurReconstruction) {
  // The sizes cover pictures smaller than one macroblock, one that spills a single pixel into a
  // second row and column, an odd height, and an exact 10 by 6 macroblocks.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {13, 1}, {17, 17}, {100, 75}, {160, 96}};
  for (auto [w, h] : sizes) {
    for (std::uint8_t q : {0, 30, 80, 100}) expect_decoder_matches(test_frame(w, h, w * 31 + h), q);
  }
}

TEST(Vp8Frame, FlatFrameIsAllSkipped) {
  Yuv420Frame f;
  f.width = f.height = 32;
  // 128 is what DC prediction gives with no neighbours, and averages of 128 keep it so. No
  // residual ever arises and each macroblock can be skipped.
  f.y.assign(32 * 32, 128);
  f.u.assign(16 * 16, 128);
  f.v.assign(16 * 16, 128);
  Encoder state;
  EncodeSettings s;
  s.inspect = &state;
  ASSERT_TRUE(encode_frame(f, 80, s).has_value());
  for (const Macroblock& mb : state.macroblocks) EXPECT_TRUE(mb.skip);
}

TEST(Vp8Frame, RefusesBadSizes) {
  Yuv420Frame f;
  f.width = 0;
  f.height = 4;
  EXPECT_EQ(encode_frame(f, 80).error(), Vp8Error::Dimensions);
  // The format stores each side in 14 bits, so 16383 is the largest. The planes are still empty
  // here, so the size must be checked before them.
  f.width = 16384;
  EXPECT_EQ(encode_frame(f, 80).error(), Vp8Error::Dimensions);
  f.width = 4;
  f.y.resize(16);
  f.u.resize(4);
  // A 4x4 picture needs 16 luma and 4 samples per chroma plane, so this one is a sample short.
  f.v.resize(3);
  EXPECT_EQ(encode_frame(f, 80).error(), Vp8Error::PlaneSizes);
}

// A first partition over the limit is coded again with whole-block modes only; one that still does
// not fit is an error, never a length cut to 19 bits.
TEST(Vp8Frame, FirstPartitionOverflow) {
  const Yuv420Frame f = test_frame(160, 96, 3);
  Encoder state;
  EncodeSettings s;
  s.inspect = &state;
  auto normal = encode_frame(f, 90, s);
  ASSERT_TRUE(normal.has_value());
  // Shifting off the five flag bits of the tag leaves the length of the first partition.
  const std::size_t p1 = ((*normal)[0] | ((*normal)[1] << 8) | ((*normal)[2] << 16)) >> 5;
  bool any_bpred = false;
  for (const Macroblock& mb : state.macroblocks) any_bpred = any_bpred || mb.luma_mode == B_PRED;
  // Without a sub-block macroblock in the normal encode, the second attempt would have nothing to
  // give up and the checks below would prove nothing.
  ASSERT_TRUE(any_bpred);

  // One byte under what the first attempt needs is the mildest limit that forces the second.
  s.first_partition_limit = p1 - 1;
  auto second = encode_frame(f, 90, s);
  ASSERT_TRUE(second.has_value());
  const std::size_t p1b = ((*second)[0] | ((*second)[1] << 8) | ((*second)[2] << 16)) >> 5;
  EXPECT_LT(p1b, p1);
  // The inspected state must describe the attempt that was kept, not the one thrown away.
  for (const Macroblock& mb : state.macroblocks) EXPECT_NE(mb.luma_mode, B_PRED);
  expect_decoder_matches(f, 90, s);

  // Eight bytes cannot hold even the whole-block modes of 60 macroblocks, so both attempts fail.
  s.first_partition_limit = 8;
  EXPECT_EQ(encode_frame(f, 90, s).error(), Vp8Error::FirstPartitionTooLarge);
}

// Rows coded at once on several threads give the bytes of one thread, at an odd size whose last
// macroblock row and column hang over the picture, and through the second attempt without
// sub-block modes.
TEST(Vp8Frame, SameBytesOnOneThreadAndMany) {
  const Yuv420Frame f = test_frame(333, 251, 5);
  auto encode_on = [&](std::size_t threads, std::uint8_t quality, EncodeSettings s) {
    // The limit lasts as long as this object, so the encode must finish within its scope.
    base::WorkerLimit limit(threads);
    return encode_frame(f, quality, s);
  };
  for (std::uint8_t quality : {0, 50, 80, 100}) {
    const auto one = encode_on(1, quality, {});
    ASSERT_TRUE(one.has_value());
    for (std::size_t threads : {2, 8})
      EXPECT_EQ(encode_on(threads, quality, {}), one) << int(quality) << " on " << threads;
  }

  // Rows made known a few at a time, mid macroblock row too.
  for (std::uint32_t step : {1u, 7u, 16u, 40u}) {
    base::WorkerLimit limit(8);
    auto coder = FrameCoder::begin(f, 80);
    ASSERT_TRUE(coder.has_value());
    // The argument is the total number of rows known so far, not the number added. The loop stops
    // short of the full height, so finish() has to take in the remaining rows itself.
    for (std::uint32_t rows = step; rows < f.height; rows += step) coder->rows_ready(rows);
    EXPECT_EQ(coder->finish(), encode_on(1, 80, {})) << "rows by " << step;
  }

  Encoder state;
  EncodeSettings s;
  s.inspect = &state;
  const auto normal = encode_on(8, 90, s);
  ASSERT_TRUE(normal.has_value());
  const std::size_t p1 = ((*normal)[0] | ((*normal)[1] << 8) | ((*normal)[2] << 16)) >> 5;
  s.first_partition_limit = p1 - 1;
  const auto fallback = encode_on(8, 90, s);
  ASSERT_TRUE(fallback.has_value());
  for (const Macroblock& mb : state.macroblocks) ASSERT_NE(mb.luma_mode, B_PRED);
  EXPECT_EQ(fallback, encode_on(1, 90, s));
  {
    // The helper encodes by itself, so the limit must be set around the whole call.
    base::WorkerLimit limit(8);
    expect_decoder_matches(f, 90, s);
  }
}

}  // namespace
}  // namespace ostrel::codecs::vp8
