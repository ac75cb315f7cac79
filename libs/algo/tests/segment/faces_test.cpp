// The face detector with weight blobs the tests build: the reader, the layers, the graph's shapes,
// and decoding with suppression on heads whose values are known.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>

#include "ostrel/algo/faces/cnn.hpp"
#include "ostrel/algo/faces/detect.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::faces {
namespace {

// Tests the face network from the bytes up. A layer list drives a writer that builds synthetic
// weight blobs, which go through the reader, the individual layers, the whole graph and finally
// the decoding of boxes, scores and landmarks. Where exact numbers are needed, weights are chosen
// so the result can be worked out by hand or recomputed by a slow reference loop. The embedded
// blob is checked by digest and against the same layer list, so the synthetic blobs and the real
// one share a layout.
struct Shape {
  std::uint16_t in, out;
  bool dw;
};

// Record order is the contract here, since other tests address layers by index. Three stem records
// and five units of four make 23, three more pairs make 29, and four heads at three levels with
// two records each add 24, giving 53.
std::vector<Shape> shapes() {
  std::vector<Shape> s{{32, 16, false}, {16, 16, false}, {16, 16, true}};
  const auto unit = [&](std::uint16_t a, std::uint16_t b) {
    s.push_back({a, a, false});
    s.push_back({a, a, true});
    s.push_back({a, b, false});
    s.push_back({b, b, true});
  };
  unit(16, 32);
  unit(32, 64);
  for (int i = 0; i < 3; ++i) unit(64, 64);
  for (int i = 0; i < 3; ++i) {
    s.push_back({64, 64, false});
    s.push_back({64, 64, true});
  }
  // Heads start at record 29, grouped by output count and then by level. The second record of each
  // pair is depthwise, so the last layers of the heads have the even indices 30 to 52.
  for (const std::uint16_t c : {1, 4, 1, 10})
    for (int level = 0; level < 3; ++level) {
      s.push_back({64, c, false});
      s.push_back({c, c, true});
    }
  return s;
}

// half(layer, is_bias, index) gives each stored value.
std::vector<std::uint8_t> blob(const std::function<std::uint16_t(std::size_t, bool, std::size_t)>& half) {
  // The eight magic bytes are followed by the record count as a little-endian 16-bit number, 53,
  // which has to equal the length of shapes().
  std::vector<std::uint8_t> b{'Q', 'V', 'F', 'A', 'C', 'E', '1', 0, 53, 0};
  const auto put = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xff));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto sh = shapes();
  for (std::size_t l = 0; l < sh.size(); ++l) {
    put(sh[l].in);
    put(sh[l].out);
    b.push_back(sh[l].dw ? 1 : 0);
    // A depthwise record stores nine taps per channel and a pointwise one a full outputs by inputs
    // matrix. Biases follow the weights, one per output, so for 32 inputs and 16 outputs there are
    // 512 weights and then 16 biases.
    const std::size_t n = sh[l].dw ? 9u * sh[l].in : std::size_t{sh[l].out} * sh[l].in;
    for (std::size_t i = 0; i < n; ++i) put(half(l, false, i));
    for (std::size_t i = 0; i < sh[l].out; ++i) put(half(l, true, i));
  }
  return b;
}

// The fixed seed repeats the same blob on each call. Exponents 10 to 14 keep magnitudes from 1/32
// to just under 1, so no infinity, NaN or subnormal enters the graph.
std::vector<std::uint8_t> random_blob() {
  std::mt19937 rng(9);
  return blob([&](std::size_t, bool, std::size_t) {
    // Small normal halves of either sign: exponent 10..14.
    return static_cast<std::uint16_t>((rng() & 0x8000u) | ((10 + rng() % 5) << 10) | (rng() & 0x3ffu));
  });
}

TEST(FaceNetwork, ReaderTakesExactlyTheBlob) {
  const auto good = random_blob();
  ASSERT_EQ(good.size(), cnn::BLOB_SIZE);
  const auto layers = cnn::parse(good);
  ASSERT_TRUE(layers);
  EXPECT_EQ(layers->size(), 53u);
  EXPECT_TRUE((*layers)[2].depthwise);
  EXPECT_EQ((*layers)[47].outputs, 10u);
  // The size must match exactly: one byte too many is refused just as one byte too few is.
  auto longer = good;
  longer.push_back(0);
  EXPECT_FALSE(cnn::parse(longer));
  EXPECT_FALSE(cnn::parse(std::span(good).first(good.size() - 1)));
  auto bad_magic = good;
  bad_magic[0] = 'X';
  EXPECT_FALSE(cnn::parse(bad_magic));
  EXPECT_FALSE(cnn::parse({}));
  // Half-precision values widen exactly, subnormals and infinities included.
  const auto special = blob([](std::size_t l, bool bias, std::size_t i) -> std::uint16_t {
    if (l != 0 || bias) return 0;
    return i == 0 ? 0x3C00 : i == 1 ? 0x0001 : i == 2 ? 0xFC00 : i == 3 ? 0xC500 : 0;
  });
  // 0x0001 is the smallest subnormal half, 2 to the power of -24. 0xC500 has the sign set,
  // exponent 17 - 15 = 2 and mantissa 1.25, hence -5.
  const auto s = cnn::parse(special);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)[0].weights[0], 1.0f);
  EXPECT_EQ((*s)[0].weights[1], 0x1p-24f);
  EXPECT_EQ((*s)[0].weights[2], -INFINITY);
  EXPECT_EQ((*s)[0].weights[3], -5.0f);
  // A depthwise record of 4 inputs and 5 outputs is refused.
  std::vector<std::uint8_t> dw{'Q', 'V', 'F', 'A', 'C', 'E', '1', 0, 53, 0, 4, 0, 5, 0, 1};
  // Room for 4 × 9 = 36 weights and 5 biases at two bytes each.
  dw.resize(dw.size() + 2 * (36 + 5));
  EXPECT_FALSE(cnn::parse(dw));
}

TEST(FaceNetwork, Layers) {
  // 1 × 1 - 2 × 0.75 gives -0.5, which the rectified call turns into 0. With the second weight at
  // -0.25 the sum is 1 - 0.1875 = 0.8125 and passes unchanged. These values are exact in binary,
  // so plain equality is fair.
  cnn::Layer pw{{1.0f, -2.0f}, {0.0f}, 2, 1, false};
  const cnn::Blob in{{1.0f, 0.75f}, 1, 1, 2};
  EXPECT_EQ(cnn::conv(in, pw, false)->data[0], -0.5f);
  EXPECT_EQ(cnn::conv(in, pw, true)->data[0], 0.0f);
  pw.weights = {1.0f, -0.25f};
  EXPECT_EQ(cnn::conv(in, pw, true)->data[0], 0.8125f);
  // One input channel does not fit a layer that wants two, so there is no result.
  EXPECT_FALSE(cnn::conv(cnn::Blob{{1.0f}, 1, 1, 1}, pw, false));
  // Depthwise taps outside the input are zero padding.
  cnn::Layer dw{std::vector<float>(9, 1.0f), {0.5f}, 1, 1, true};
  // The corner has four of its nine taps inside, 4 + 0.5 = 4.5, while the centre has all nine, 9 +
  // 0.5 = 9.5.
  const auto d = cnn::conv(cnn::Blob{std::vector<float>(9, 1.0f), 3, 3, 1}, dw, false);
  EXPECT_EQ(d->data[0], 4.5f);
  EXPECT_EQ(d->data[4], 9.5f);
  // Halving a height of 1 must not give an empty blob, so it stays 1.
  EXPECT_EQ(cnn::max_pool(cnn::Blob{std::vector<float>(4, 1.0f), 1, 4, 1}).height, 1u);
  // Rows 0 and 1 give 4, rows 2 and 3 give 8, and the odd fifth row with 9 and 10 is dropped.
  const auto five = cnn::max_pool(cnn::Blob{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5, 2, 1});
  EXPECT_EQ(five.height, 2u);
  EXPECT_EQ(five.data, (std::vector<float>{4, 8}));
  // Doubling 3 × 3 gives 6 × 6, which cannot be added to 8 × 8.
  EXPECT_FALSE(cnn::up_add(cnn::Blob{std::vector<float>(9), 3, 3, 1}, cnn::Blob{std::vector<float>(64), 8, 8, 1}));
  // The smaller blob is doubled by repeating pixels: 1, 2 becomes 1, 1, 2, 2 on both rows before
  // the ones are added.
  const auto sum = cnn::up_add(cnn::Blob{{1, 2}, 1, 2, 1}, cnn::Blob{std::vector<float>(8, 1.0f), 2, 4, 1});
  EXPECT_EQ(sum->data, (std::vector<float>{2, 2, 3, 3, 2, 2, 3, 3}));
  // A 1 × 1 image: stem 16 × 16, levels 4 × 4, 2 × 2 and 1 × 1.
  EXPECT_EQ(cnn::patch_gather(std::vector<std::array<float, 3>>(1, {1, 2, 3}), 1, 1).height, 16u);
  const auto layers = cnn::parse(random_blob());
  // The level sizes are those of a 32 × 32 input at strides 8, 16 and 32, so even a single pixel
  // yields cells at the coarsest level.
  const auto heads = cnn::network(*layers, std::vector<std::array<float, 3>>(1, {10, 20, 30}), 1, 1);
  ASSERT_TRUE(heads);
  EXPECT_EQ((*heads)[0].box.height, 4u);
  EXPECT_EQ((*heads)[1].landmarks.width, 2u);
  EXPECT_EQ((*heads)[2].score_a.height, 1u);
  EXPECT_EQ((*heads)[2].landmarks.channels, 10u);
}

TEST(FaceDetection, DecodesKnownHeads) {
  // Every weight 0; the heads' last biases fix each cell's output: logits 5 and 5, box offsets
  // (0.5, 0.5, 0, 0) so that boxes tile the cells without overlapping, landmarks at a quarter cell.
  const auto weights = blob([](std::size_t l, bool bias, std::size_t i) -> std::uint16_t {
    // With zero weights the picture has no influence, and the bias of a head's last layer is its
    // output in each cell.
    if (!bias) return 0;
    if (l == 30 || l == 32 || l == 34 || l == 42 || l == 44 || l == 46) return 0x4500;  // 5
    if (l == 36 || l == 38 || l == 40) return i < 2 ? 0x3800 : 0;                      // 0.5, 0.5, 0, 0
    if (l == 48 || l == 50 || l == 52) return 0x3400;                                  // 0.25
    return 0;
  });
  // 128 × 96 pixels: 16 × 12 + 8 × 6 + 4 × 3 cells.
  const std::vector<std::array<float, 4>> px(128 * 96, {0.5f, 0.5f, 0.5f, 1.0f});
  const auto faces = detect_with(weights, px, 128, 96, 0.5f);
  ASSERT_TRUE(faces);
  // That is 192 + 48 + 12 = 252 faces. An 8 × 8 box inside a 16 × 16 one overlaps it by 64 / 256 =
  // 0.25 of their union, and the full count shows that suppression leaves such pairs alone.
  ASSERT_EQ(faces->size(), 16u * 12 + 8 * 6 + 4 * 3);
  // The score is the geometric mean of the two sigmoids; with both logits at 5 it is about 0.993.
  const float expected = std::sqrt(1.0f / (1.0f + std::exp(-5.0f)) * (1.0f / (1.0f + std::exp(-5.0f))));
  EXPECT_FLOAT_EQ((*faces)[0].score, expected);
  // Rectangles are x, y, width and height. At stride 8 the centre is 0.5 × 8 = 4 and a size offset
  // of 0 means one stride, so the box runs from 0 to 8.
  EXPECT_EQ((*faces)[0].rect, (std::array<float, 4>{0, 0, 8, 8}));
  EXPECT_EQ((*faces)[1].rect, (std::array<float, 4>{8, 0, 8, 8}));
  EXPECT_EQ((*faces)[0].landmarks[4], (std::array<float, 2>{2, 2}));
  // The last face comes from the coarsest level, column 3 and row 2 at stride 32, hence 96 and 64.
  EXPECT_EQ(faces->back().rect, (std::array<float, 4>{96, 64, 32, 32}));
  // A threshold above the score of 0.993 gives an empty list, which differs from having no result.
  EXPECT_TRUE(detect_with(weights, px, 128, 96, 1.0f)->empty());
  // A picture over 1,280 pixels wide is shrunk by a whole factor and mapped back.
  const std::vector<std::array<float, 4>> wide(2561 * 40, {0, 0, 0, 0});
  const auto scaled = detect_with(weights, wide, 2561, 40, 0.5f);
  ASSERT_TRUE(scaled);
  // 2561 / 1280 rounds up to a factor of 3, so the second cell at stride 8 lands at 8 × 3 = 24 in
  // the original picture.
  EXPECT_EQ((*scaled)[1].rect, (std::array<float, 4>{24, 0, 24, 24}));
  // Mismatched sizes and broken blobs give no result.
  EXPECT_FALSE(detect_with(weights, std::span(px).first(px.size() - 1), 128, 96, 0.5f));
  EXPECT_FALSE(detect_with(weights, {}, 0, 96, 0.5f));
  EXPECT_FALSE(detect_with(std::span(weights).first(100), px, 128, 96, 0.5f));
}

// FIPS 180-4 SHA-256, enough to name the embedded blob.
std::string sha256_hex(std::span<const std::uint8_t> data) {
  static constexpr std::uint32_t K[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
      0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
      0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
      0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
      0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
      0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
      0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<std::uint8_t> m(data.begin(), data.end());
  // The length counts the message without its padding, so it comes from data and not from the
  // growing m.
  const std::uint64_t bits = std::uint64_t{data.size()} * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  // Padding stopped at 56 modulo 64 to leave exactly these eight bytes, written most significant
  // first.
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  // Valid for n from 1 to 31; a count of 0 would shift by 32, which is undefined.
  const auto rot = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t off = 0; off < m.size(); off += 64) {
    std::uint32_t w[64];
    // Bytes are widened to unsigned 32 bits before shifting, because a promoted int could overflow
    // at 24 bits.
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t{m[off + 4 * i]} << 24 | std::uint32_t{m[off + 4 * i + 1]} << 16 |
             std::uint32_t{m[off + 4 * i + 2]} << 8 | m[off + 4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rot(w[i - 15], 7) ^ rot(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rot(w[i - 2], 17) ^ rot(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The eighth working variable is called k because h already names the running state.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = k + (rot(e, 6) ^ rot(e, 11) ^ rot(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      const std::uint32_t t2 = (rot(a, 2) ^ rot(a, 13) ^ rot(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten.
      k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    const std::uint32_t add[8] = {a, b, c, d, e, f, g, k};
    for (int i = 0; i < 8; ++i) h[i] += add[i];
  }
  std::string out;
  for (const std::uint32_t v : h) {
    char buf[9];
    // Zero padding keeps leading zeros, so the text has 64 digits; the buffer holds eight digits
    // and the terminator.
    std::snprintf(buf, sizeof buf, "%08x", v);
    out += buf;
  }
  return out;
}

TEST(FaceWeights, EmbeddedBlobIsTheShippedFile) {
  // A known digest is checked first, so that a mismatch further down points at the blob and not at
  // this hash.
  EXPECT_EQ(sha256_hex(std::vector<std::uint8_t>{'a', 'b', 'c'}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto blob = embedded_weights();
  ASSERT_EQ(blob.size(), cnn::BLOB_SIZE);
  EXPECT_EQ(sha256_hex(blob), "a9cec175a1a0614e0c7bcc8d5c4b91da2993de975a3b6f07aca8ded828ac122c");
  const auto layers = cnn::parse(blob);
  ASSERT_TRUE(layers);
  // This ties the hand-written layer list to the real weights. If the layout changes, shapes() and
  // the record indices used above must change with it.
  const auto sh = shapes();
  for (std::size_t l = 0; l < sh.size(); ++l) {
    EXPECT_EQ((*layers)[l].inputs, sh[l].in) << l;
    EXPECT_EQ((*layers)[l].outputs, sh[l].out) << l;
    EXPECT_EQ((*layers)[l].depthwise, sh[l].dw) << l;
  }
}

// The layer as written out: every output sums its inputs (or taps) in order.
cnn::Blob plain_conv(const cnn::Blob& in, const cnn::Layer& l, bool relu) {
  cnn::Blob out{std::vector<float>(in.height * in.width * l.outputs), in.height, in.width, l.outputs};
  for (std::size_t y = 0; y < in.height; ++y)
    for (std::size_t x = 0; x < in.width; ++x)
      for (std::size_t o = 0; o < l.outputs; ++o) {
        float v;
        if (!l.depthwise) {
          // Float addition is not associative, so the order is part of the expected result: a
          // pointwise output adds its bias last, while a depthwise one starts from it.
          float acc = 0.0f;
          for (std::size_t c = 0; c < l.inputs; ++c) acc += in.data[(y * in.width + x) * l.inputs + c] * l.weights[o * l.inputs + c];
          v = l.bias[o] + acc;
        } else {
          v = l.bias[o];
          for (std::size_t ky = 0; ky < 3; ++ky)
            for (std::size_t kx = 0; kx < 3; ++kx) {
              // Signed coordinates let the tap before the first row or column become -1 and be
              // skipped, where unsigned ones would wrap round.
              const std::int64_t sy = std::int64_t(y + ky) - 1, sx = std::int64_t(x + kx) - 1;
              if (sy < 0 || sx < 0 || sy >= std::int64_t(in.height) || sx >= std::int64_t(in.width)) continue;
              v += in.data[(std::size_t(sy) * in.width + std::size_t(sx)) * l.inputs + o] * l.weights[(ky * 3 + kx) * l.inputs + o];
            }
        }
        out.data[(y * in.width + x) * l.outputs + o] = relu ? (v > 0.0f ? v : 0.0f) : v;
      }
  return out;
}

TEST(FaceNetwork, LayersGiveTheWrittenOutSumsBitForBit) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  struct Case {
    std::size_t h, w, in, out;
    bool dw;
  } cases[] = {{1, 1, 3, 5, false}, {1, 7, 4, 4, true}, {6, 1, 2, 2, true}, {33, 70, 16, 64, false}, {40, 45, 64, 64, true}};
  for (const Case& c : cases) {
    cnn::Blob in{std::vector<float>(c.h * c.w * c.in), c.h, c.w, c.in};
    for (float& v : in.data) v = u(rng);
    cnn::Layer l{std::vector<float>(c.dw ? 9 * c.in : c.in * c.out), std::vector<float>(c.out), c.in, c.out, c.dw};
    for (float& v : l.weights) v = u(rng);
    for (float& v : l.bias) v = u(rng);
    for (const bool relu : {false, true}) {
      const auto got = cnn::conv(in, l, relu);
      ASSERT_TRUE(got);
      // Vector equality compares the floats without tolerance, so a regrouped sum can fail here.
      EXPECT_EQ(got->data, plain_conv(in, l, relu).data) << c.h << "x" << c.w << " relu " << relu;
    }
  }
}

TEST(FaceNetwork, OneAndManyThreadsGiveTheSameHeads) {
  const auto layers = cnn::parse(embedded_weights());
  ASSERT_TRUE(layers);
  std::mt19937 rng(11);
  const std::size_t hs = 200, ws = 300;
  std::vector<std::array<float, 3>> bgr(hs * ws);
  for (auto& p : bgr)
    for (float& v : p) v = static_cast<float>(rng() % 256);
  const auto run = [&](std::size_t threads) {
    // The limit is a named local so that it outlives the network call.
    base::WorkerLimit limit(threads);
    return cnn::network(*layers, bgr, hs, ws);
  };
  const auto one = run(1), many = run(8);
  ASSERT_TRUE(one && many);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ((*one)[k].score_a.data, (*many)[k].score_a.data);
    EXPECT_EQ((*one)[k].box.data, (*many)[k].box.data);
    EXPECT_EQ((*one)[k].landmarks.data, (*many)[k].landmarks.data);
  }
}

TEST(FaceDetection, PreparesTheReducedInputBandByBand) {
  // Sizes and reduction factors; the source answers from a formula, so no picture is held whole.
  const auto pixel = [](std::uint64_t x, std::uint64_t y) -> std::array<float, 4> {
    return {float((x * 7 + y * 3) % 256) / 255, float((x ^ y) % 256) / 255, float((x + 2 * y) % 97) / 96,
            float((x * y) % 5) / 4};
  };
  struct Case {
    std::uint64_t w, h, f, ws, hs;
  } cases[] = {{2560, 100, 2, 1280, 50}, {2561, 100, 3, 854, 34}, {1280, 1280, 1, 1280, 1280}, {4100, 1030, 4, 1025, 258}};
  for (const Case& c : cases) {
    std::uint64_t next = 0;
    const auto rows = [&](std::uint64_t y0, std::uint64_t y1, std::span<std::array<float, 4>> out) {
      // Bands must arrive in order without gap or overlap, and out is indexed from the band's own
      // first row.
      EXPECT_EQ(y0, next);
      next = y1;
      for (std::uint64_t y = y0; y < y1; ++y)
        for (std::uint64_t x = 0; x < c.w; ++x) out[(y - y0) * c.w + x] = pixel(x, y);
      return true;
    };
    const auto p = prepare(rows, c.w, c.h);
    ASSERT_TRUE(p);
    EXPECT_EQ(next, c.h);
    EXPECT_EQ(p->f, c.f);
    EXPECT_EQ(p->ws, c.ws);
    EXPECT_EQ(p->hs, c.hs);
    // Each block's mean over white, worked out here block by block (4,100 is wide enough for its
    // bands of rows to end inside a row of blocks).
    std::size_t wrong = 0;
    for (std::uint64_t j = 0; j < p->hs; ++j)
      for (std::uint64_t i = 0; i < p->ws; i += 5) {
        double sum[3] = {0, 0, 0};
        std::uint64_t n = 0;
        // Blocks at the lower edge may be partial and are averaged over the pixels they have. With
        // 100 rows and factor 3 the last one holds a single row, so n is 3 and not 9.
        for (std::uint64_t y = j * c.f; y < std::min((j + 1) * c.f, c.h); ++y)
          for (std::uint64_t x = i * c.f; x < std::min((i + 1) * c.f, c.w); ++x, ++n) {
            const auto q = pixel(x, y);
            // Flattening over white happens before averaging: colour 0.2 at alpha 0.25 gives 0.05
            // + 0.75 = 0.8.
            for (int k = 0; k < 3; ++k) sum[k] += q[k] * q[3] + (1.0f - q[3]);
          }
        for (int k = 0; k < 3; ++k)
          wrong += p->bgr[j * p->ws + i][2 - k] != static_cast<float>(std::round(sum[k] / double(n) * 255.0));
      }
    EXPECT_EQ(wrong, 0u) << c.w << " x " << c.h;
  }
  // Transparent pixels are white whatever their colour; colours are clamped before flattening.
  const std::vector<std::array<float, 4>> px = {{0.2f, 0.9f, 0.4f, 0.0f}, {2.0f, -1.0f, 0.5f, 1.0f}};
  const auto copy = [&](std::uint64_t y0, std::uint64_t y1, std::span<std::array<float, 4>> out) {
    std::copy_n(px.begin() + static_cast<std::ptrdiff_t>(y0 * 2), (y1 - y0) * 2, out.begin());
    return true;
  };
  const auto two = prepare(copy, 2, 1);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->bgr[0], (std::array<float, 3>{255, 255, 255}));
  // Clamping gives 1, 0 and 0.5; 0.5 × 255 = 127.5 rounds to 128, and blue comes first.
  EXPECT_EQ(two->bgr[1], (std::array<float, 3>{128, 0, 255}));
  // A source that stops ends the detection without a result.
  const auto stop = [](std::uint64_t, std::uint64_t, std::span<std::array<float, 4>>) { return false; };
  EXPECT_FALSE(prepare(stop, 2, 1));
  EXPECT_FALSE(detect_from(embedded_weights(), stop, 2, 1, 0.5f));
}

TEST(FaceDetection, BuiltInWeightsFindNothingInFlatOrNoisyImages) {
  std::mt19937 rng(3);
  std::vector<std::array<float, 4>> noise(320 * 240);
  for (auto& p : noise) p = {float(rng() % 256) / 255, float(rng() % 256) / 255, float(rng() % 256) / 255, 1};
  const std::vector<std::array<float, 4>> grey(320 * 240, {0.5f, 0.5f, 0.5f, 1.0f});
  const std::vector<std::array<float, 4>>* images[] = {&noise, &grey};
  for (const auto* px : images) {
    const auto faces = detect(*px, 320, 240, 0.5f);
    // Finding no face is a present but empty list, whereas the empty picture below has no result
    // at all.
    ASSERT_TRUE(faces);
    EXPECT_TRUE(faces->empty());
  }
  EXPECT_FALSE(detect({}, 0, 0, 0.5f));
}

}  // namespace
}  // namespace ostrel::algo::faces
