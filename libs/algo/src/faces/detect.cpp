/*
 * Finds faces in an RGBA image by shrinking it, running a convolutional network over the result
 * and turning the network's cells into scored boxes with five landmarks each. detect and
 * detect_with both end in detect_from, where prepare reads the source in bands of rows and
 * averages it into a small BGR image over white. Boxes are decoded at that reduced scale, thinned
 * by score and overlap, and then multiplied back to source pixels. A nullopt result means failure,
 * while an empty list means no face qualified.
 */
#include "ostrel/algo/faces/detect.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>

#include "ostrel/algo/faces/cnn.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::faces {

extern const unsigned char FACE_WEIGHTS[];
extern const std::size_t FACE_WEIGHTS_SIZE;

namespace {

constexpr std::uint64_t LONGEST_SIDE = 1280;
constexpr float CANDIDATE_SCORE = 0.2f;
constexpr std::size_t MAX_CANDIDATES = 1000;
constexpr float SUPPRESS_IOU = 0.45f;
// Pixels read from the source at a time: a band of whole rows, whatever the reduction.
constexpr std::uint64_t BAND_PIXELS = std::uint64_t{1} << 20;

float sigmoid(float v) {
  // exp(88) still fits in a float but exp(89) would be infinite, so both ends are cut off there.
  // NaN passes through and is refused by the score test in detect_from.
  if (v > 88.0f) return 1.0f;
  return 1.0f / (1.0f + std::exp(-std::max(v, -88.0f)));
}

// Rounds up so that neither reduced side exceeds LONGEST_SIDE: 4000 by 3000 gives (4000 + 1279) /
// 1280 = 4, hence a 1000 by 750 image. Small images get 1.
std::uint64_t reduction(std::uint64_t width, std::uint64_t height) {
  return std::max<std::uint64_t>(1, (std::max(width, height) + LONGEST_SIDE - 1) / LONGEST_SIDE);
}

float overlap(const Face& a, const Face& b) {
  const float iw =
      std::max(0.0f, std::min(a.rect[0] + a.rect[2], b.rect[0] + b.rect[2]) - std::max(a.rect[0], b.rect[0]));
  const float ih =
      std::max(0.0f, std::min(a.rect[1] + a.rect[3], b.rect[1] + b.rect[3]) - std::max(a.rect[1], b.rect[1]));
  const float inter = iw * ih;
  // Boxes that only touch, have no area or hold NaN stop here, which also keeps the division from
  // being 0 / 0. Two 10 by 10 boxes shifted by 5 give 50 / 150 = 0.33, below SUPPRESS_IOU.
  if (!(inter > 0)) return 0.0f;
  return inter / (a.rect[2] * a.rect[3] + b.rect[2] * b.rect[3] - inter);
}

}  // namespace

// Rows arrive band by band, and every block adds its pixels row by row, left to right, whatever
// the band height or thread count.
std::optional<Prepared> prepare(RowSource rows, std::uint64_t width, std::uint64_t height) {
  Prepared p;
  p.f = reduction(width, height);
  const std::uint64_t f = p.f;
  p.ws = (width + f - 1) / f;
  p.hs = (height + f - 1) / f;
  // Sums outlive a band because bands need not end on a block edge: at width 4000 a band has 262
  // rows, so with f = 4 block row 65 gets rows 260 and 261 from the first band and 262 and 263
  // from the second.
  std::vector<std::array<double, 3>> sums(p.ws * p.hs, {0.0, 0.0, 0.0});
  const std::uint64_t step = band_rows(width);
  std::vector<std::array<float, 4>> band(std::min(step, height) * width);
  for (std::uint64_t y0 = 0; y0 < height; y0 += step) {
    const std::uint64_t y1 = std::min(height, y0 + step);
    const std::span<std::array<float, 4>> got(band.data(), (y1 - y0) * width);
    if (!rows(y0, y1, got)) return std::nullopt;
    // Tasks own whole blocks (a row of blocks cut into runs of columns), so no two add into the
    // same sum.
    const std::uint64_t r0 = y0 / f, r1 = (y1 - 1) / f + 1;
    const std::uint64_t run = std::max<std::uint64_t>(1, 2048 / f), runs = (p.ws + run - 1) / run;
    base::parallel_for((r1 - r0) * runs, [&](std::size_t task) {
      const std::uint64_t r = r0 + task / runs, i0 = (task % runs) * run;
      const std::uint64_t x0 = i0 * f, x1 = std::min(width, (i0 + run) * f);
      std::array<double, 3>* sum = sums.data() + r * p.ws;
      for (std::uint64_t y = std::max(y0, r * f); y < std::min(y1, (r + 1) * f); ++y) {
        const std::array<float, 4>* row = got.data() + (y - y0) * width;
        for (std::uint64_t x = x0; x < x1; ++x) {
          const auto& px = row[x];
          const float a = std::clamp(px[3], 0.0f, 1.0f);
          std::array<double, 3>& s = sum[x / f];
          // Composites the pixel over white, so transparent areas count as white rather than as
          // whatever colour they store.
          for (int c = 0; c < 3; ++c) s[c] += std::clamp(px[c], 0.0f, 1.0f) * a + (1.0f - a);
        }
      }
    });
  }
  band = {};
  p.bgr.resize(p.ws * p.hs);
  for (std::uint64_t j = 0; j < p.hs; ++j) {
    // Blocks on the right and bottom edges may be cut short, so each is divided by the pixels it
    // really holds; at width 4001 and f = 4 the last block is one column wide.
    const std::uint64_t rows_in = std::min((j + 1) * f, height) - j * f;
    for (std::uint64_t i = 0; i < p.ws; ++i) {
      const std::uint64_t count =
          std::max<std::uint64_t>(1, rows_in * (std::min((i + 1) * f, width) - i * f));
      const auto& s = sums[j * p.ws + i];
      auto& out = p.bgr[j * p.ws + i];
      for (int c = 0; c < 3; ++c)
        out[2 - c] = static_cast<float>(std::round(s[c] / static_cast<double>(count) * 255.0));
    }
  }
  return p;
}

// Stays between 1 and 1024 rows: width 4000 gives 262, width 100 is capped at 1024, and a row
// wider than BAND_PIXELS is still read whole.
std::uint64_t band_rows(std::uint64_t width) {
  return std::clamp<std::uint64_t>(BAND_PIXELS / std::max<std::uint64_t>(width, 1), 1, 1024);
}

std::uint64_t working_bytes(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return 0;
  const std::uint64_t f = reduction(width, height);
  const std::uint64_t prepared = ((width + f - 1) / f) * ((height + f - 1) / f);
  // The stem at half resolution over the padded input: its 32-channel patches beside the next
  // 16-channel layer, then at most as much again in the smaller levels.
  const std::uint64_t stem = ((width + f - 1) / f + 31) / 32 * 16 * (((height + f - 1) / f + 31) / 32 * 16);
  const std::uint64_t reading = std::min(band_rows(width), height) * width * sizeof(std::array<float, 4>) +
                                prepared * sizeof(std::array<double, 3>);
  const std::uint64_t network = stem * 64 * sizeof(float);
  // The larger of the two is enough because prepare has returned before the network runs. For 4000
  // by 3000 the network's 50,331,648 bytes outweigh the 34,768,000 for reading, and the reduced
  // image adds 9,000,000.
  return prepared * sizeof(std::array<float, 3>) + std::max(reading, network);
}

std::span<const std::uint8_t> embedded_weights() {
  return {reinterpret_cast<const std::uint8_t*>(FACE_WEIGHTS), FACE_WEIGHTS_SIZE};
}

std::optional<std::vector<Face>> detect_from(std::span<const std::uint8_t> weights, RowSource rows,
                                             std::uint64_t width, std::uint64_t height, float min_score) {
  // The division rejects sizes whose pixel count would overflow 64 bits, since later code
  // multiplies them freely.
  if (width == 0 || height == 0 || height > UINT64_MAX / width) return std::nullopt;
  const auto layers = cnn::parse(weights);
  if (!layers) return std::nullopt;
  const auto prepared = prepare(rows, width, height);
  if (!prepared) return std::nullopt;
  const auto heads = cnn::network(*layers, prepared->bgr, prepared->hs, prepared->ws);
  if (!heads) return std::nullopt;
  std::vector<Face> cands;
  const float strides[3] = {8.0f, 16.0f, 32.0f};
  for (std::size_t k = 0; k < 3; ++k) {
    const cnn::LevelHeads& h = (*heads)[k];
    const float s = strides[k];
    for (std::size_t y = 0; y < h.score_a.height; ++y) {
      for (std::size_t x = 0; x < h.score_a.width; ++x) {
        const std::size_t cell = y * h.score_a.width + x;
        // The geometric mean of two probabilities, so one weak score pulls the other down: 0.9 and
        // 0.1 give 0.3. The negated test below also drops NaN.
        const float score = std::sqrt(sigmoid(h.score_a.data[cell]) * sigmoid(h.score_b.data[cell]));
        if (!(score >= CANDIDATE_SCORE)) continue;
        const float* t = h.box.data.data() + cell * 4;
        const float* l = h.landmarks.data.data() + cell * 10;
        // A cell's reference point is its top-left corner.
        const float cx = static_cast<float>(x) * s, cy = static_cast<float>(y) * s;
        Face face;
        // Sizes are stored as logarithms in units of the stride, offsets as plain multiples of it.
        // At stride 16, x = 10 and t = {0.5, 0.5, 0, 0}, the centre is 168, the width 16 and the
        // left edge 160.
        const float bw = s * std::exp(t[2]), bh = s * std::exp(t[3]);
        face.rect = {cx + s * t[0] - bw / 2, cy + s * t[1] - bh / 2, bw, bh};
        for (int i = 0; i < 5; ++i) face.landmarks[i] = {cx + s * l[2 * i], cy + s * l[2 * i + 1]};
        face.score = score;
        cands.push_back(face);
      }
    }
  }
  // Best first, as the cut to MAX_CANDIDATES and the suppression below both rely on it. Equal
  // scores keep their decoding order, finest stride first.
  std::stable_sort(cands.begin(), cands.end(),
                   [](const Face& a, const Face& b) { return std::strong_order(a.score, b.score) > 0; });
  if (cands.size() > MAX_CANDIDATES) cands.resize(MAX_CANDIDATES);
  std::vector<Face> kept;
  for (const Face& c : cands) {
    // Compares with kept boxes only, so a dropped box suppresses nothing: if A overlaps B and B
    // overlaps C but A misses C, both A and C stay.
    const bool drop =
        std::any_of(kept.begin(), kept.end(), [&](const Face& k) { return overlap(k, c) > SUPPRESS_IOU; });
    if (!drop) kept.push_back(c);
  }
  std::vector<Face> out;
  const float ff = static_cast<float>(prepared->f);
  for (Face face : kept) {
    // A min_score below CANDIDATE_SCORE finds nothing more, because weaker cells were never
    // collected.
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

std::optional<std::vector<Face>> detect_with(std::span<const std::uint8_t> weights,
                                             std::span<const std::array<float, 4>> pixels,
                                             std::uint64_t width, std::uint64_t height, float min_score) {
  if (width == 0 || height == 0 || height > UINT64_MAX / width || pixels.size() != width * height)
    return std::nullopt;
  const auto copy = [&](std::uint64_t y0, std::uint64_t y1, std::span<std::array<float, 4>> out) {
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y0 * width), (y1 - y0) * width, out.begin());
    return true;
  };
  return detect_from(weights, copy, width, height, min_score);
}

std::optional<std::vector<Face>> detect(std::span<const std::array<float, 4>> pixels, std::uint64_t width,
                                        std::uint64_t height, float min_score) {
  return detect_with(embedded_weights(), pixels, width, height, min_score);
}

}  // namespace ostrel::algo::faces
