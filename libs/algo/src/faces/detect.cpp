#include "ostrel/algo/faces/detect.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/algo/faces/cnn.hpp"

namespace ostrel::algo::faces {

namespace {

constexpr std::uint64_t LONGEST_SIDE = 1280;
constexpr float CANDIDATE_SCORE = 0.2f;
constexpr std::size_t MAX_CANDIDATES = 1000;
constexpr float SUPPRESS_IOU = 0.45f;

float sigmoid(float v) {
  if (v > 88.0f) return 1.0f;
  return 1.0f / (1.0f + std::exp(-std::max(v, -88.0f)));
}

}  // namespace

std::span<const std::uint8_t> embedded_weights() {
  // No trained weights for this network can be shipped with this build.
  return {};
}

std::string message(DetectError e) {
  return e == DetectError::NotAvailable ? "face detection is not available in this build" : "face detection failed";
}

std::optional<std::vector<Face>> detect_with(std::span<const std::uint8_t> weights,
                                             std::span<const std::array<float, 4>> pixels, std::uint64_t width,
                                             std::uint64_t height, float min_score) {
  if (width == 0 || height == 0 || height > UINT64_MAX / width || pixels.size() != width * height) return std::nullopt;
  const auto layers = cnn::parse(weights);
  if (!layers) return std::nullopt;
  const std::uint64_t f = std::max<std::uint64_t>(1, (std::max(width, height) + LONGEST_SIDE - 1) / LONGEST_SIDE);
  const std::uint64_t ws = (width + f - 1) / f, hs = (height + f - 1) / f;
  std::vector<std::array<float, 3>> bgr(ws * hs);
  for (std::uint64_t j = 0; j < hs; ++j) {
    for (std::uint64_t i = 0; i < ws; ++i) {
      std::array<float, 3> sum{};
      std::uint64_t count = 0;
      for (std::uint64_t y = j * f; y < std::min((j + 1) * f, height); ++y) {
        for (std::uint64_t x = i * f; x < std::min((i + 1) * f, width); ++x) {
          const auto& p = pixels[y * width + x];
          const float a = std::clamp(p[3], 0.0f, 1.0f);
          for (int c = 0; c < 3; ++c) sum[c] += std::clamp(p[c], 0.0f, 1.0f) * a + (1.0f - a);
          ++count;
        }
      }
      const float n = static_cast<float>(std::max<std::uint64_t>(count, 1));
      auto& out = bgr[j * ws + i];
      for (int c = 0; c < 3; ++c) out[2 - c] = std::round(sum[c] / n * 255.0f);
    }
  }
  const auto heads = cnn::network(*layers, bgr, hs, ws);
  if (!heads) return std::nullopt;
  std::vector<Face> cands;
  const float strides[3] = {8.0f, 16.0f, 32.0f};
  for (std::size_t k = 0; k < 3; ++k) {
    const cnn::LevelHeads& h = (*heads)[k];
    const float s = strides[k];
    for (std::size_t y = 0; y < h.score_a.height; ++y) {
      for (std::size_t x = 0; x < h.score_a.width; ++x) {
        const std::size_t cell = y * h.score_a.width + x;
        const float score = std::sqrt(sigmoid(h.score_a.data[cell]) * sigmoid(h.score_b.data[cell]));
        if (score < CANDIDATE_SCORE) continue;
        const float* t = h.box.data.data() + cell * 4;
        const float* l = h.landmarks.data.data() + cell * 10;
        const float cx = static_cast<float>(x) * s, cy = static_cast<float>(y) * s;
        Face face;
        const float bw = s * std::exp(t[2]), bh = s * std::exp(t[3]);
        face.rect = {cx + s * t[0] - bw / 2, cy + s * t[1] - bh / 2, bw, bh};
        for (int i = 0; i < 5; ++i) face.landmarks[i] = {cx + s * l[2 * i], cy + s * l[2 * i + 1]};
        face.score = score;
        cands.push_back(face);
      }
    }
  }
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Face& a, const Face& b) { return std::strong_order(a.score, b.score) > 0; });
  if (cands.size() > MAX_CANDIDATES) cands.resize(MAX_CANDIDATES);
  std::vector<Face> kept;
  for (const Face& c : cands) {
    bool drop = false;
    for (const Face& k : kept) {
      const float iw = std::max(0.0f, std::min(k.rect[0] + k.rect[2], c.rect[0] + c.rect[2]) - std::max(k.rect[0], c.rect[0]));
      const float ih = std::max(0.0f, std::min(k.rect[1] + k.rect[3], c.rect[1] + c.rect[3]) - std::max(k.rect[1], c.rect[1]));
      const float inter = iw * ih;
      if (inter > 0 && inter / (k.rect[2] * k.rect[3] + c.rect[2] * c.rect[3] - inter) > SUPPRESS_IOU) {
        drop = true;
        break;
      }
    }
    if (!drop) kept.push_back(c);
  }
  std::vector<Face> out;
  const float ff = static_cast<float>(f);
  for (Face face : kept) {
    if (!(face.score >= min_score)) continue;
    for (float& v : face.rect) v *= ff;
    for (auto& p : face.landmarks) {
      p[0] *= ff;
      p[1] *= ff;
    }
    out.push_back(face);
  }
  return out;
}

std::expected<std::vector<Face>, DetectError> detect(std::span<const std::array<float, 4>> pixels, std::uint64_t width,
                                                     std::uint64_t height, float min_score) {
  const auto weights = embedded_weights();
  if (weights.empty()) return std::unexpected(DetectError::NotAvailable);
  auto faces = detect_with(weights, pixels, width, height, min_score);
  if (!faces) return std::unexpected(DetectError::Failed);
  return std::move(*faces);
}

}  // namespace ostrel::algo::faces
