#include "ostrel/algo/panorama/features.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <numbers>

#include "edge_index.hpp"
#include "ostrel/base/parallel.hpp"
#include "splitmix.hpp"

namespace ostrel::algo::features {
namespace {

constexpr std::size_t STRIP = 64;

// The box means across N rows of `w` samples that follow one another: each sample the mean of the
// 2r + 1 about it, edges replicated.
template <std::size_t N>
void box_rows(const float* in, float* out, std::size_t w, std::ptrdiff_t rr, float divisor) {
  float sum[N] = {};
  for (std::ptrdiff_t k = -rr; k <= rr; ++k) {
    const std::size_t at = edge_index(k, w);
    for (std::size_t n = 0; n < N; ++n) sum[n] += in[n * w + at];
  }
  // The sums first, then divided in one flat pass.
  for (std::size_t x = 0; x < w; ++x) {
    const auto xi = static_cast<std::ptrdiff_t>(x);
    const std::size_t gain = edge_index(xi + rr + 1, w), lose = edge_index(xi - rr, w);
    for (std::size_t n = 0; n < N; ++n) {
      out[n * w + x] = sum[n];
      sum[n] += in[n * w + gain];
      sum[n] -= in[n * w + lose];
    }
  }
  for (std::size_t k = 0; k < N * w; ++k) out[k] = out[k] / divisor;
}

// The rows of one image made from the top down, the last few kept: `make(y, row)` writes row y,
// `width` samples, asked for in rising order.
class RowRing {
 public:
  RowRing(std::size_t width, std::size_t kept) : width_(width), kept_(kept), rows_(width * kept) {}
  template <class Make>
  const float* row(std::size_t y, Make&& make) {
    while (made_ <= y) {
      make(made_, rows_.data() + (made_ % kept_) * width_);
      ++made_;
    }
    return rows_.data() + (y % kept_) * width_;
  }

 private:
  std::size_t width_, kept_, made_ = 0;
  std::vector<float> rows_;
};

// A 3 × 3 box mean down the rows a RowRing makes (three planes of w a row, as box_rows takes them),
// row by row: the running sums of each column, as a whole-plane pass down the columns keeps them.
class BoxDown {
 public:
  BoxDown(std::size_t width, std::size_t height) : sums_(width), height_(height) {}
  template <class Rows>
  void next(std::size_t y, Rows&& rows, float* out) {
    const std::size_t n = sums_.size();
    if (y == 0) {
      std::fill(sums_.begin(), sums_.end(), 0.0f);
      for (std::ptrdiff_t k = -1; k <= 1; ++k) {
        const float* r = rows(edge_index(k, height_));
        for (std::size_t i = 0; i < n; ++i) sums_[i] += r[i];
      }
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = sums_[i] / 3.0f;
    const auto yi = static_cast<std::ptrdiff_t>(y);
    const float* gain = rows(edge_index(yi + 2, height_));
    const float* lose = rows(edge_index(yi - 1, height_));
    for (std::size_t i = 0; i < n; ++i) {
      sums_[i] += gain[i];
      sums_[i] -= lose[i];
    }
  }

 private:
  std::vector<float> sums_;
  std::size_t height_;
};

// The Harris response of the gradient planes once each has been smoothed twice by a 3 × 3 box,
// made row by row through the smoothing: every sample as the whole-plane passes give it, without
// the six planes they write and read again.
std::vector<float> response(std::size_t w, std::size_t h, std::span<const float> v) {
  const std::size_t n = 3 * w;  // a row of the planes gx², gy² and gx·gy
  std::vector<float> r(w * h);
  const auto gradients = [&](std::size_t y, float* row) {
    std::fill(row, row + n, 0.0f);
    if (y < 1 || y + 1 >= h) return;
    const float* up = v.data() + (y - 1) * w;
    const float* mid = v.data() + y * w;
    const float* down = v.data() + (y + 1) * w;
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const float gx = (up[x + 1] + 2.0f * mid[x + 1] + down[x + 1]) - (up[x - 1] + 2.0f * mid[x - 1] + down[x - 1]);
      const float gy = (down[x - 1] + 2.0f * down[x] + down[x + 1]) - (up[x - 1] + 2.0f * up[x] + up[x + 1]);
      row[x] = gx * gx;
      row[w + x] = gy * gy;
      row[2 * w + x] = gx * gy;
    }
  };
  std::vector<float> plain(n);
  RowRing across_once(n, 4), down_once(n, 1), across_twice(n, 4);
  BoxDown first(n, h), second(n, h);
  const auto across1 = [&](std::size_t y) {
    return across_once.row(y, [&](std::size_t j, float* out) {
      gradients(j, plain.data());
      box_rows<3>(plain.data(), out, w, 1, 3.0f);
    });
  };
  const auto across2 = [&](std::size_t y) {
    return across_twice.row(y, [&](std::size_t j, float* out) {
      const float* down = down_once.row(j, [&](std::size_t k, float* d) { first.next(k, across1, d); });
      box_rows<3>(down, out, w, 1, 3.0f);
    });
  };
  std::vector<float> smooth(n);
  for (std::size_t y = 0; y < h; ++y) {
    second.next(y, across2, smooth.data());
    const float* a = smooth.data();
    const float* b = a + w;
    const float* c = b + w;
    float* out = r.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      const float sum = a[x] + b[x];
      out[x] = (a[x] * b[x] - c[x] * c[x]) + sum * sum * -0.04f;
    }
  }
  return r;
}

// The corner floor of each cell of a grid of square cells, `cells` of them along the longest side:
// a share of the strongest response in the cell. One cell is the whole image.
struct CellFloors {
  std::size_t side = 1, columns = 1;
  std::vector<float> floor;
  std::vector<std::uint32_t> column_cell;  // x / side of every column, looked up rather than divided
  // The floors of the cells of row y, by column_cell.
  const float* row(std::size_t y) const { return floor.data() + (y / side) * columns; }
};

CellFloors cell_floors(std::size_t w, std::size_t h, std::span<const float> r, std::size_t cells,
                       float quality) {
  CellFloors out;
  out.side = (std::max(w, h) + cells - 1) / cells;
  out.columns = (w + out.side - 1) / out.side;
  const std::size_t rows = (h + out.side - 1) / out.side;
  out.floor.assign(out.columns * rows, 0.0f);
  out.column_cell.resize(w);
  for (std::size_t x = 0; x < w; ++x) out.column_cell[x] = static_cast<std::uint32_t>(x / out.side);
  base::parallel_for(rows, [&](std::size_t row) {
    float* peaks = out.floor.data() + row * out.columns;
    for (std::size_t y = row * out.side; y < std::min(h, (row + 1) * out.side); ++y) {
      const float* line = r.data() + y * w;
      for (std::size_t x = 0; x < w; ++x) {
        float& peak = peaks[out.column_cell[x]];
        if (line[x] > peak) peak = line[x];
      }
    }
    for (std::size_t c = 0; c < out.columns; ++c) peaks[c] *= quality;
  });
  return out;
}

bool mask_holds(std::span<const std::uint8_t> mask, std::size_t w, std::size_t x, std::size_t y) {
  for (int dy = -15; dy <= 15; dy += 5) {
    for (int dx = -15; dx <= 15; dx += 5) {
      const std::size_t at = (y + static_cast<std::size_t>(dy)) * w + x + static_cast<std::size_t>(dx);
      if (!mask[at]) return false;
    }
  }
  return true;
}

bool corner_before(const Corner& p, const Corner& q) {
  if (auto o = std::strong_order(q.score, p.score); o != 0) return o < 0;
  if (auto o = std::strong_order(p.y, q.y); o != 0) return o < 0;
  return std::strong_order(p.x, q.x) < 0;
}

std::array<SamplePair, 256> make_pairs() {
  panorama::SplitMix rng{0x0B21EF00ULL};
  std::array<SamplePair, 256> table{};
  for (SamplePair& row : table) {
    for (float& value : row) {
      const double u1 = rng.uniform();
      const double u2 = rng.uniform();
      const double z = std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(2.0 * std::numbers::pi * u2);
      value = static_cast<float>(std::clamp(z * 31.0 / 5.0, -13.0, 13.0));
    }
  }
  return table;
}

// The bits set in a word, as one count per byte: the baseline instruction set has no population
// count, and the library call it falls back on costs more than the descriptors' whole comparison.
constexpr std::uint64_t byte_counts(std::uint64_t v) noexcept {
  v -= (v >> 1) & 0x5555555555555555ULL;
  v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
  return (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
}

std::uint32_t distance(const Descriptor& a, const Descriptor& b) {
  // Four words' byte counts add up to at most 32 a byte, pairs of bytes to at most 64 in each
  // 16-bit lane, and the lanes to at most 256 in the lowest.
  std::uint64_t d = byte_counts(a[0] ^ b[0]) + byte_counts(a[1] ^ b[1]) + byte_counts(a[2] ^ b[2]) +
                    byte_counts(a[3] ^ b[3]);
  d = (d & 0x00FF00FF00FF00FFULL) + ((d >> 8) & 0x00FF00FF00FF00FFULL);
  d += d >> 16;
  d += d >> 32;
  return static_cast<std::uint32_t>(d & 0xFFFF);
}

// The nearest and second-nearest distance from `q` to the descriptors of `set`, and the index of
// the first at the nearest; the same with the processor's population count where it has one.
// (Each version starts its answer by aggregate initialisation: clang leaves a defaulted
// constructor called from a multiversioned function undefined at the link.)
struct Nearest {
  std::uint32_t best;
  std::uint32_t second;
  std::size_t index;
};
constexpr Nearest NONE_NEAR{std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint32_t>::max(), 0};

[[gnu::target("default")]] Nearest nearest_of(const Descriptor& q, std::span<const Descriptor> set) {
  Nearest n = NONE_NEAR;
  for (std::size_t j = 0; j < set.size(); ++j) {
    const std::uint32_t d = distance(q, set[j]);
    if (d < n.best) {
      n.second = n.best, n.best = d, n.index = j;
    } else if (d < n.second) {
      n.second = d;
    }
  }
  return n;
}

[[gnu::target("popcnt")]] Nearest nearest_of(const Descriptor& q, std::span<const Descriptor> set) {
  Nearest n = NONE_NEAR;
  for (std::size_t j = 0; j < set.size(); ++j) {
    const Descriptor& c = set[j];
    const auto d =
        static_cast<std::uint32_t>(__builtin_popcountll(q[0] ^ c[0]) + __builtin_popcountll(q[1] ^ c[1]) +
                                   __builtin_popcountll(q[2] ^ c[2]) + __builtin_popcountll(q[3] ^ c[3]));
    if (d < n.best) {
      n.second = n.best, n.best = d, n.index = j;
    } else if (d < n.second) {
      n.second = d;
    }
  }
  return n;
}

constexpr std::size_t ROWS = 8;

}  // namespace

std::vector<float> blur(std::size_t w, std::size_t h, std::span<const float> v, std::size_t r) {
  if (w == 0 || h == 0) return {};
  const float divisor = static_cast<float>(2 * r + 1);
  const auto rr = static_cast<std::ptrdiff_t>(r);
  std::vector<float> across(w * h);
  // Each row's running sum waits on its last step; ROWS rows side by side keep as many sums going.
  base::parallel_for((h + ROWS - 1) / ROWS, [&](std::size_t group) {
    const std::size_t y0 = group * ROWS;
    if (y0 + ROWS <= h) return box_rows<ROWS>(v.data() + y0 * w, across.data() + y0 * w, w, rr, divisor);
    for (std::size_t y = y0; y < h; ++y) box_rows<1>(v.data() + y * w, across.data() + y * w, w, rr, divisor);
  });
  std::vector<float> out(w * h);
  base::parallel_for((w + STRIP - 1) / STRIP, [&](std::size_t strip) {
    const std::size_t x0 = strip * STRIP;
    const std::size_t width = std::min(STRIP, w - x0);
    std::array<float, STRIP> sums{};
    for (std::ptrdiff_t k = -rr; k <= rr; ++k) {
      const float* row = across.data() + edge_index(k, h) * w + x0;
      for (std::size_t i = 0; i < width; ++i) sums[i] += row[i];
    }
    for (std::size_t y = 0; y < h; ++y) {
      float* o = out.data() + y * w + x0;
      for (std::size_t i = 0; i < width; ++i) o[i] = sums[i] / divisor;
      const auto yi = static_cast<std::ptrdiff_t>(y);
      const float* gain = across.data() + edge_index(yi + rr + 1, h) * w + x0;
      const float* lose = across.data() + edge_index(yi - rr, h) * w + x0;
      for (std::size_t i = 0; i < width; ++i) {
        sums[i] += gain[i];
        sums[i] -= lose[i];
      }
    }
  });
  return out;
}

std::vector<Corner> harris(std::size_t w, std::size_t h, std::span<const float> values,
                           std::size_t max_corners, std::span<const std::uint8_t> mask, float min_distance,
                           float quality, std::size_t cells) {
  if (w <= 32 || h <= 32 || max_corners == 0) return {};
  const std::vector<float> r = response(w, h, values);
  float peak = 0;
  for (float v : r) {
    if (v > peak) peak = v;
  }
  if (!(peak > 0)) return {};
  const CellFloors floors = cell_floors(w, h, r, cells == 0 ? 1 : cells, quality);
  const bool masked = !mask.empty();
  const std::size_t rows = h - 32;
  std::vector<std::vector<Corner>> found(rows);
  base::parallel_for(rows, [&](std::size_t i) {
    const std::size_t y = i + 16;
    const float* floor = floors.row(y);
    for (std::size_t x = 16; x + 17 <= w; ++x) {
      const float c = r[y * w + x];
      if (!(c >= floor[floors.column_cell[x]] && c > 0)) continue;
      bool peak_here = true;
      for (int dy = -1; dy <= 1 && peak_here; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx || dy) && r[(y + static_cast<std::size_t>(dy)) * w + x + static_cast<std::size_t>(dx)] > c) {
            peak_here = false;
            break;
          }
        }
      }
      if (!peak_here || (masked && !mask_holds(mask, w, x, y))) continue;
      found[i].push_back({static_cast<float>(x), static_cast<float>(y), c});
    }
  });
  std::vector<Corner> candidates;
  for (auto& row : found) candidates.insert(candidates.end(), row.begin(), row.end());
  std::sort(candidates.begin(), candidates.end(), corner_before);

  const float cell = std::max(min_distance, 1.0f);
  const auto cols = static_cast<std::size_t>(std::ceil(static_cast<float>(w) / cell)) + 1;
  const auto grid_rows = static_cast<std::size_t>(std::ceil(static_cast<float>(h) / cell)) + 1;
  std::vector<std::vector<std::pair<float, float>>> grid(cols * grid_rows);
  std::vector<Corner> kept;
  for (const Corner& c : candidates) {
    const auto cx = static_cast<std::size_t>(std::floor(c.x / cell));
    const auto cy = static_cast<std::size_t>(std::floor(c.y / cell));
    bool crowded = false;
    for (std::size_t gy = cy == 0 ? 0 : cy - 1; gy <= std::min(cy + 1, grid_rows - 1) && !crowded; ++gy) {
      for (std::size_t gx = cx == 0 ? 0 : cx - 1; gx <= std::min(cx + 1, cols - 1) && !crowded; ++gx) {
        for (const auto& [px, py] : grid[gy * cols + gx]) {
          if (std::hypot(px - c.x, py - c.y) < min_distance) {
            crowded = true;
            break;
          }
        }
      }
    }
    if (crowded) continue;
    grid[std::min(cy, grid_rows - 1) * cols + std::min(cx, cols - 1)].emplace_back(c.x, c.y);
    kept.push_back(c);
    if (kept.size() == max_corners) break;
  }
  return kept;
}

std::vector<Descriptor> describe(std::size_t w, std::size_t h, std::span<const float> values,
                                 std::span<const Corner> corners, bool upright) {
  std::vector<Descriptor> out(corners.size());
  if (corners.empty() || w == 0 || h == 0) return out;
  const std::vector<float> s = blur(w, h, values, 2);
  const auto at = [&](float x, float y) {
    const auto xi = static_cast<std::ptrdiff_t>(std::round(x));
    const auto yi = static_cast<std::ptrdiff_t>(std::round(y));
    return s[edge_index(yi, h) * w + edge_index(xi, w)];
  };
  const std::span<const SamplePair, 256> table = pairs();
  base::parallel_for(corners.size(), [&](std::size_t i) {
    const float x = corners[i].x, y = corners[i].y;
    float sin_t = 0, cos_t = 1;
    if (!upright) {
      float m10 = 0, m01 = 0;
      for (int dy = -15; dy <= 15; ++dy) {
        for (int dx = -15; dx <= 15; ++dx) {
          if (dx * dx + dy * dy > 225) continue;
          const float v = at(x + static_cast<float>(dx), y + static_cast<float>(dy));
          m10 += v * static_cast<float>(dx);
          m01 += v * static_cast<float>(dy);
        }
      }
      const float theta = std::atan2(m01, m10);
      sin_t = std::sin(theta);
      cos_t = std::cos(theta);
    }
    Descriptor d{};
    for (std::size_t t = 0; t < 256; ++t) {
      const SamplePair& p = table[t];
      const float a = at(x + cos_t * p[0] - sin_t * p[1], y + sin_t * p[0] + cos_t * p[1]);
      const float b = at(x + cos_t * p[2] - sin_t * p[3], y + sin_t * p[2] + cos_t * p[3]);
      if (a < b) d[t / 64] |= std::uint64_t{1} << (t % 64);
    }
    out[i] = d;
  });
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> match_descriptors(std::span<const Descriptor> a,
                                                                   std::span<const Descriptor> b, float ratio) {
  constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
  constexpr std::size_t NO_MATCH = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> best_of(a.size(), NO_MATCH);
  if (b.empty()) return {};
  // The nearest of a to each b, looked for once however many of a take that b as theirs; a race
  // only looks for the same answer twice.
  std::vector<std::atomic<std::size_t>> nearest(b.size());
  for (auto& n : nearest) n.store(NO_MATCH, std::memory_order_relaxed);
  base::parallel_for(a.size(), [&](std::size_t i) {
    const auto [best, second, index] = nearest_of(a[i], b);
    if (best > 80) return;
    if (second != NONE && !(ratio * static_cast<float>(second) >= static_cast<float>(best))) return;
    std::size_t back_index = nearest[index].load(std::memory_order_relaxed);
    if (back_index == NO_MATCH) {
      back_index = nearest_of(b[index], a).index;
      nearest[index].store(back_index, std::memory_order_relaxed);
    }
    if (back_index == i) best_of[i] = index;
  });
  std::vector<std::pair<std::size_t, std::size_t>> matches;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (best_of[i] != NO_MATCH) matches.emplace_back(i, best_of[i]);
  }
  return matches;
}

std::span<const SamplePair, 256> pairs() {
  static const std::array<SamplePair, 256> table = make_pairs();
  return table;
}

}  // namespace ostrel::algo::features
