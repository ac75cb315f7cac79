// The face detector with weight blobs the tests build: the reader, the layers, the graph's shapes,
// and decoding with suppression on heads whose values are known.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ostrel/algo/faces/cnn.hpp"
#include "ostrel/algo/faces/detect.hpp"

namespace ostrel::algo::faces {
namespace {

struct Shape {
  std::uint16_t in, out;
  bool dw;
};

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
  for (const std::uint16_t c : {1, 4, 1, 10})
    for (int level = 0; level < 3; ++level) {
      s.push_back({64, c, false});
      s.push_back({c, c, true});
    }
  return s;
}

// half(layer, is_bias, index) gives each stored value.
std::vector<std::uint8_t> blob(const std::function<std::uint16_t(std::size_t, bool, std::size_t)>& half) {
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
    const std::size_t n = sh[l].dw ? 9u * sh[l].in : std::size_t{sh[l].out} * sh[l].in;
    for (std::size_t i = 0; i < n; ++i) put(half(l, false, i));
    for (std::size_t i = 0; i < sh[l].out; ++i) put(half(l, true, i));
  }
  return b;
}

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
  const auto s = cnn::parse(special);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)[0].weights[0], 1.0f);
  EXPECT_EQ((*s)[0].weights[1], 0x1p-24f);
  EXPECT_EQ((*s)[0].weights[2], -INFINITY);
  EXPECT_EQ((*s)[0].weights[3], -5.0f);
  // A depthwise record of 4 inputs and 5 outputs is refused.
  std::vector<std::uint8_t> dw{'Q', 'V', 'F', 'A', 'C', 'E', '1', 0, 53, 0, 4, 0, 5, 0, 1};
  dw.resize(dw.size() + 2 * (36 + 5));
  EXPECT_FALSE(cnn::parse(dw));
}

TEST(FaceNetwork, Layers) {
  cnn::Layer pw{{1.0f, -2.0f}, {0.0f}, 2, 1, false};
  const cnn::Blob in{{1.0f, 0.75f}, 1, 1, 2};
  EXPECT_EQ(cnn::conv(in, pw, false)->data[0], -0.5f);
  EXPECT_EQ(cnn::conv(in, pw, true)->data[0], 0.0f);
  pw.weights = {1.0f, -0.25f};
  EXPECT_EQ(cnn::conv(in, pw, true)->data[0], 0.8125f);
  EXPECT_FALSE(cnn::conv(cnn::Blob{{1.0f}, 1, 1, 1}, pw, false));
  // Depthwise taps outside the input are zero padding.
  cnn::Layer dw{std::vector<float>(9, 1.0f), {0.5f}, 1, 1, true};
  const auto d = cnn::conv(cnn::Blob{std::vector<float>(9, 1.0f), 3, 3, 1}, dw, false);
  EXPECT_EQ(d->data[0], 4.5f);
  EXPECT_EQ(d->data[4], 9.5f);
  EXPECT_EQ(cnn::max_pool(cnn::Blob{std::vector<float>(4, 1.0f), 1, 4, 1}).height, 1u);
  const auto five = cnn::max_pool(cnn::Blob{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5, 2, 1});
  EXPECT_EQ(five.height, 2u);
  EXPECT_EQ(five.data, (std::vector<float>{4, 8}));
  EXPECT_FALSE(cnn::up_add(cnn::Blob{std::vector<float>(9), 3, 3, 1}, cnn::Blob{std::vector<float>(64), 8, 8, 1}));
  const auto sum = cnn::up_add(cnn::Blob{{1, 2}, 1, 2, 1}, cnn::Blob{std::vector<float>(8, 1.0f), 2, 4, 1});
  EXPECT_EQ(sum->data, (std::vector<float>{2, 2, 3, 3, 2, 2, 3, 3}));
  // A 1 × 1 image: stem 16 × 16, levels 4 × 4, 2 × 2 and 1 × 1.
  EXPECT_EQ(cnn::patch_gather(std::vector<std::array<float, 3>>(1, {1, 2, 3}), 1, 1).height, 16u);
  const auto layers = cnn::parse(random_blob());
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
  ASSERT_EQ(faces->size(), 16u * 12 + 8 * 6 + 4 * 3);
  const float expected = std::sqrt(1.0f / (1.0f + std::exp(-5.0f)) * (1.0f / (1.0f + std::exp(-5.0f))));
  EXPECT_FLOAT_EQ((*faces)[0].score, expected);
  EXPECT_EQ((*faces)[0].rect, (std::array<float, 4>{0, 0, 8, 8}));
  EXPECT_EQ((*faces)[1].rect, (std::array<float, 4>{8, 0, 8, 8}));
  EXPECT_EQ((*faces)[0].landmarks[4], (std::array<float, 2>{2, 2}));
  EXPECT_EQ(faces->back().rect, (std::array<float, 4>{96, 64, 32, 32}));
  EXPECT_TRUE(detect_with(weights, px, 128, 96, 1.0f)->empty());
  // A picture over 1,280 pixels wide is shrunk by a whole factor and mapped back.
  const std::vector<std::array<float, 4>> wide(2561 * 40, {0, 0, 0, 0});
  const auto scaled = detect_with(weights, wide, 2561, 40, 0.5f);
  ASSERT_TRUE(scaled);
  EXPECT_EQ((*scaled)[1].rect, (std::array<float, 4>{24, 0, 24, 24}));
  // Mismatched sizes and broken blobs give no result.
  EXPECT_FALSE(detect_with(weights, std::span(px).first(px.size() - 1), 128, 96, 0.5f));
  EXPECT_FALSE(detect_with(weights, {}, 0, 96, 0.5f));
  EXPECT_FALSE(detect_with(std::span(weights).first(100), px, 128, 96, 0.5f));
}

TEST(FaceDetection, ThisBuildShipsNoWeights) {
  const std::vector<std::array<float, 4>> px(16, {1, 1, 1, 1});
  const auto r = detect(px, 4, 4, 0.5f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DetectError::NotAvailable);
  EXPECT_EQ(message(r.error()), "face detection is not available in this build");
}

}  // namespace
}  // namespace ostrel::algo::faces
