// Seam carving: energy, the seam search by dynamic programming, removal within a fixed stride,
// widening by duplicated seams, and the banded search of tall images.

#include "ostrel/algo/seam.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::seam {

namespace {

// What a protected pixel adds to its energy: more than any seam through unprotected pixels costs.
constexpr float PROTECTION = 10000.0f;
// Tall images that lose more columns than this search on band-averaged rows.
constexpr std::size_t BANDED_COLUMNS = 63;
// A shrink takes the banded search only from 2048 rows and 64 removed columns upwards; both tests
// are strict.
constexpr std::size_t BANDED_ROWS = 2047;
// Upper bound on the number of bands, not their height: 3000 rows give 500 bands of 6 rows.
constexpr std::size_t SEARCH_ROWS = 512;
// Rows per task of the parallel row loops: enough pixels that a task outweighs its hand-out.
constexpr std::size_t ROW_PIXELS = 16384;

// body(row) for every row, spread over the pool in runs of rows.
template <class F>
void for_rows(std::size_t rows, std::size_t width, F&& body) {
  const std::size_t grain = std::max<std::size_t>(1, ROW_PIXELS / std::max<std::size_t>(width, 1));
  base::parallel_for_ranges(rows, grain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) body(y);
  });
}

float protection(float p) {
  // std::clamp hands NaN back, and one NaN would spread through the summed seam costs, so it
  // counts as unprotected. A value of 0.5 adds 5000.
  return (std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f)) * PROTECTION;
}

// The energy of pixel (x, y) of a width × height image whose rows are `stride` pixels apart.
float pixel_energy(const float* pixels, std::size_t stride, std::size_t width, std::size_t height,
                   std::size_t channels, std::size_t x, std::size_t y) {
  // Neighbours outside the image fall back to the pixel itself, so a border side adds no
  // difference. Width and height must be at least 1, or the subtractions wrap.
  const std::size_t xl = x > 0 ? x - 1 : 0, xr = std::min(x + 1, width - 1);
  const std::size_t yu = y > 0 ? y - 1 : 0, yd = std::min(y + 1, height - 1);
  const float* p = pixels + (y * stride + x) * channels;
  const float* l = pixels + (y * stride + xl) * channels;
  const float* r = pixels + (y * stride + xr) * channels;
  const float* u = pixels + (yu * stride + x) * channels;
  const float* d = pixels + (yd * stride + x) * channels;
  float sum = 0.0f;
  for (std::size_t k = 0; k < channels; ++k) {
    sum +=
        (std::fabs(r[k] - p[k]) + std::fabs(p[k] - l[k])) + (std::fabs(d[k] - p[k]) + std::fabs(p[k] - u[k]));
  }
  return 0.5f * sum;
}

// Floats in their total order: -NaN < -inf < … < -0 < +0 < … < +inf < NaN.
std::int32_t order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  // For a negative float the shifts yield 0x7FFFFFFF, which flips every bit but the sign and
  // reverses the order of magnitudes; otherwise they yield 0. So −0 becomes −1, just below +0 at
  // 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Removes column s from a row, moving the live elements right of it one place left.
template <class T>
void shift_row(T* row, std::size_t s, std::size_t width, std::size_t element) {
  // Source and target overlap, hence memmove. The old last element stays behind as a leftover
  // beyond the live width.
  std::memmove(row + s * element, row + (s + 1) * element, (width - s - 1) * element * sizeof(T));
}

std::vector<float> copy_of(std::span<const float> pixels) {
  return std::vector<float>(pixels.begin(), pixels.end());
}

// The fraction reported to the caller: non-finite values dropped, the rest clamped to 0..1.
void report(const Callbacks& callbacks, float fraction) {
  if (std::isfinite(fraction)) callbacks.progress(std::clamp(fraction, 0.0f, 1.0f));
}

std::expected<std::vector<float>, Cancelled> shrink_direct(std::size_t w, std::size_t h, std::size_t c,
                                                           std::span<const float> pixels,
                                                           std::optional<std::span<const float>> protect,
                                                           std::size_t t, const Callbacks& callbacks) {
  std::optional<std::vector<float>> mask;
  if (protect) mask = copy_of(*protect);
  // The carver owns and shifts its buffers, so it gets copies. It needs no index map, because the
  // pixels are carved directly and the seam columns are not used.
  Carver carver(w, h, c, copy_of(pixels), std::move(mask), false);
  while (carver.width() > t) {
    if (callbacks.cancel()) return std::unexpected(Cancelled{});
    report(callbacks, std::min(static_cast<float>(w - carver.width()) / static_cast<float>(w - t), 1.0f));
    carver.remove_seam();
  }
  return carver.packed();
}

// Band-averaged rows: band k holds rows [k·b, min((k + 1)·b, h)).
std::vector<float> reduce_rows(std::span<const float> pixels, std::size_t w, std::size_t h, std::size_t c,
                               std::size_t b, std::size_t m) {
  std::vector<float> out(w * m * c, 0.0f);
  for_rows(m, w * b, [&](std::size_t k) {
    const std::size_t y0 = k * b, y1 = std::min(y0 + b, h);
    const auto n = static_cast<float>(y1 - y0);
    float* dst = out.data() + k * w * c;
    for (std::size_t y = y0; y < y1; ++y) {
      const float* src = pixels.data() + y * w * c;
      for (std::size_t i = 0; i < w * c; ++i) dst[i] += src[i] / n;
    }
  });
  return out;
}

// Searches seams on a reduced image and applies them to the full one: each band records which
// original columns it loses, and every full row interpolates its cuts between its own band and the
// next. Needs 1 ≤ t < w.
std::expected<std::vector<float>, Cancelled> shrink_banded(std::size_t w, std::size_t h, std::size_t c,
                                                           std::span<const float> pixels,
                                                           std::optional<std::span<const float>> protect,
                                                           std::size_t t, const Callbacks& callbacks) {
  const std::size_t b = (h + SEARCH_ROWS - 1) / SEARCH_ROWS;
  const std::size_t m = (h + b - 1) / b;
  const std::size_t removed = w - t;
  std::optional<std::vector<float>> mask;
  if (protect) mask = reduce_rows(*protect, w, h, 1, b, m);
  // The index map makes remove_seam report columns of the uncarved image, which is what the full
  // rows need.
  Carver carver(w, m, c, reduce_rows(pixels, w, h, c, b, m), std::move(mask), true);
  // columns[k × removed + j]: the j-th removed column of band k, ascending once sorted.
  std::vector<std::size_t> columns(m * removed);
  for (std::size_t j = 0; j < removed; ++j) {
    if (callbacks.cancel()) return std::unexpected(Cancelled{});
    const std::vector<std::size_t> s = carver.remove_seam();
    for (std::size_t k = 0; k < m; ++k) columns[k * removed + j] = s[k];
    report(callbacks, static_cast<float>(j + 1) / static_cast<float>(removed));
  }
  // Seams arrive in removal order. Sorting pairs the j-th cut from the left in one band with the
  // j-th in the next, so interpolation joins cuts of equal rank.
  for (std::size_t k = 0; k < m; ++k) {
    std::sort(columns.begin() + static_cast<std::ptrdiff_t>(k * removed),
              columns.begin() + static_cast<std::ptrdiff_t>((k + 1) * removed));
  }
  std::vector<float> out(t * h * c);
  std::vector<std::size_t> cut(removed);
  for (std::size_t y = 0; y < h; ++y) {
    if (callbacks.cancel()) return std::unexpected(Cancelled{});
    const std::size_t r = std::min(y / b, m - 1), r2 = std::min(r + 1, m - 1);
    const double phi = static_cast<double>(y % b) / static_cast<double>(b);
    const std::size_t* cur = columns.data() + r * removed;
    const std::size_t* next = columns.data() + r2 * removed;
    for (std::size_t j = 0; j < removed; ++j) {
      const double at =
          static_cast<double>(cur[j]) + phi * (static_cast<double>(next[j]) - static_cast<double>(cur[j]));
      // With b = 4, row 6 lies halfway from band 1 to band 2, so cuts 10 and 13 give 11.5, rounded
      // to 12.
      auto col = static_cast<std::size_t>(std::max(std::round(at), 0.0));
      // Keeps the cuts strictly ascending whatever the rounding does, and leaves room for those
      // still to come: with w = 10 and t = 7 the caps are 7, 8 and 9. Exactly t columns then
      // survive, which fills the output row.
      const std::size_t lower = j == 0 ? 0 : cut[j - 1] + 1;
      col = col < lower ? lower : std::min(col, j + t);
      cut[j] = col;
    }
    const float* src = pixels.data() + y * w * c;
    float* dst = out.data() + y * t * c;
    std::size_t from = 0;
    for (const std::size_t col : cut) {
      std::copy(src + from * c, src + col * c, dst);
      dst += (col - from) * c;
      from = col + 1;
    }
    std::copy(src + from * c, src + w * c, dst);
  }
  report(callbacks, 1.0f);
  return out;
}

std::expected<std::vector<float>, Cancelled> widen(std::size_t w0, std::size_t h, std::size_t c,
                                                   std::span<const float> pixels,
                                                   std::optional<std::span<const float>> protect,
                                                   std::size_t t, const Callbacks& callbacks) {
  std::vector<float> image = copy_of(pixels);
  std::optional<std::vector<float>> mask;
  if (protect) mask = copy_of(*protect);
  std::size_t w = w0;
  std::vector<std::uint8_t> doubled;
  while (w < t) {
    // A round inserts at most half the current width, or one column at widths up to 3, then
    // searches afresh on the grown image: 100 to 180 goes by 50 and then 30. A single round could
    // need more seams than there are columns.
    const std::size_t k = std::min(w > 3 ? w / 2 : std::size_t{1}, t - w);
    // Works on copies, because the intact image and mask are read again below when the grown rows
    // are built.
    Carver carver(w, h, c, image, mask, true);
    doubled.assign(w * h, 0);
    for (std::size_t i = 0; i < k; ++i) {
      if (callbacks.cancel()) return std::unexpected(Cancelled{});
      // Columns added in earlier rounds, w − w0, plus seams found in this one, w − carver.width().
      // For w0 = 100, w = 150 and a carver at 140 that is 60.
      const auto done = static_cast<std::int64_t>(2 * w) - static_cast<std::int64_t>(carver.width()) -
                        static_cast<std::int64_t>(w0);
      report(callbacks, static_cast<float>(std::max<std::int64_t>(done, 0)) / static_cast<float>(t - w0));
      const std::vector<std::size_t> s = carver.remove_seam();
      // Reported columns are those of the round's starting image, and a row never reports one
      // twice, so each row gets exactly k marks and grows to nw pixels.
      for (std::size_t y = 0; y < h; ++y) doubled[y * w + s[y]] = 1;
    }
    const std::size_t nw = w + k;
    std::vector<float> grown(nw * h * c);
    std::optional<std::vector<float>> grown_mask;
    if (mask) grown_mask.emplace(nw * h);
    for_rows(h, nw, [&](std::size_t y) {
      const float* src = image.data() + y * w * c;
      float* dst = grown.data() + y * nw * c;
      const float* msrc = mask ? mask->data() + y * w : nullptr;
      float* mdst = grown_mask ? grown_mask->data() + y * nw : nullptr;
      for (std::size_t x = 0; x < w; ++x) {
        std::copy_n(src + x * c, c, dst);
        dst += c;
        if (mdst) *mdst++ = msrc[x];
        if (!doubled[y * w + x]) continue;
        // The inserted pixel is the mean of the pixels on both sides of it; at the last column
        // right is the pixel itself, which is then repeated.
        const float* right = src + std::min(x + 1, w - 1) * c;
        for (std::size_t j = 0; j < c; ++j) dst[j] = (src[x * c + j] + right[j]) * 0.5f;
        dst += c;
        if (mdst) *mdst++ = msrc[x];
      }
    });
    image = std::move(grown);
    mask = std::move(grown_mask);
    w = nw;
  }
  return image;
}

}  // namespace

// Computes all energies once; remove_seam then keeps them current. energy_ is built from pixels_,
// so pixels_ must be declared earlier in the class. stride_ stays at the initial width while
// width_ shrinks, so row starts never move.
Carver::Carver(std::size_t width, std::size_t height, std::size_t channels, std::vector<float> pixels,
               std::optional<std::vector<float>> protect, bool index_map)
    : pixels_(std::move(pixels)),
      energy_(seam::energy(width, height, channels, pixels_)),
      protect_(std::move(protect)),
      stride_(width),
      width_(width),
      height_(height),
      channels_(channels) {
  if (protect_) {
    for (std::size_t i = 0; i < energy_.size(); ++i) energy_[i] += protection((*protect_)[i]);
  }
  if (index_map) {
    // Holds each live pixel's starting column. It is shifted along with the pixels, so it still
    // names that column after many removals.
    index_.emplace(width * height);
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) (*index_)[y * width + x] = static_cast<std::uint32_t>(x);
    }
  }
}

float Carver::energy_at(std::size_t x, std::size_t y) const noexcept {
  const float e = pixel_energy(pixels_.data(), stride_, width_, height_, channels_, x, y);
  return protect_ ? e + protection((*protect_)[y * stride_ + x]) : e;
}

// Finds the cheapest connected top-to-bottom path by dynamic programming, cuts it out of every
// buffer and returns one column per row: starting columns with an index map, current ones without.
// An empty image gives zeros and is left as it is.
std::vector<std::size_t> Carver::remove_seam() {
  const std::size_t n = width_, h = height_, s = stride_;
  std::vector<std::size_t> seam(h, 0);
  if (n == 0 || h == 0) return seam;
  previous_.assign(energy_.begin(), energy_.begin() + static_cast<std::ptrdiff_t>(n));
  current_.resize(n);
  // Packed at the live width n rather than at stride_. Row 0 is neither filled nor read, since the
  // walk back stops there.
  back_.resize(n * h);
  for (std::size_t y = 1; y < h; ++y) {
    // The rows never overlap; saying so lets the compiler vectorise the inner loop, which the byte
    // stores would otherwise keep from it.
    const float* __restrict e = energy_.data() + y * s;
    std::uint8_t* __restrict back = back_.data() + y * n;
    const float* __restrict prev = previous_.data();
    if (n == 1) {
      current_[0] = e[0] + prev[0];
      back[0] = 1;
    } else {
      // Straight above wins every tie, and the upper-left wins a tie against the upper-right.
      if (prev[1] < prev[0]) {
        current_[0] = e[0] + prev[1];
        back[0] = 2;
      } else {
        current_[0] = e[0] + prev[0];
        back[0] = 1;
      }
      float* __restrict cur = current_.data();
      // The first and last columns lack one upper neighbour and are handled apart, so this loop
      // needs no bounds tests.
      const std::size_t last = n - 1;
      for (std::size_t x = 1; x < last; ++x) {
        // Arithmetic rather than branches, so that the loop vectorises: the upper-left wins only
        // below straight above, the upper-right only below both others.
        const float k = prev[x - 1], l = prev[x], m = prev[x + 1];
        const float upper = std::min(l, k);
        const int left = k < l, right = m < upper;
        cur[x] = e[x] + std::min(upper, m);
        // Encodes the parent as 0 upper-left, 1 above, 2 upper-right. For k = 3, l = 4, m = 2 both
        // flags are 1 and 1 − 1 + 1 · 2 = 2; with m = 5 only left is set, giving 0.
        back[x] = static_cast<std::uint8_t>(1 - left + right * (1 + left));
      }
      const std::size_t x = n - 1;
      if (prev[x - 1] < prev[x]) {
        current_[x] = e[x] + prev[x - 1];
        back[x] = 0;
      } else {
        current_[x] = e[x] + prev[x];
        back[x] = 1;
      }
    }
    // After the last swap previous_ holds the bottom row's costs; for a one-row image it still
    // holds the copied energies.
    std::swap(previous_, current_);
  }
  std::size_t end = 0;
  for (std::size_t x = 1; x < n; ++x) {
    // The strict comparison keeps the leftmost of equal ends, and order_key gives NaN a fixed
    // place where a plain < would be false both ways.
    if (order_key(previous_[x]) < order_key(previous_[end])) end = x;
  }
  seam[h - 1] = end;
  for (std::size_t y = h - 1; y > 0; --y) {
    const std::uint8_t b = back_[y * n + seam[y]];
    // Undoes the encoding: 0, 1 and 2 step by −1, 0 and +1. A 0 is stored only for columns from 1
    // up, so the subtraction cannot wrap.
    seam[y - 1] = seam[y] + b - 1;
  }
  // Translated before the shift below, which overwrites index entries on the seam. The shifts
  // themselves need the current columns kept in seam.
  std::vector<std::size_t> reported = seam;
  if (index_) {
    for (std::size_t y = 0; y < h; ++y) reported[y] = (*index_)[y * s + seam[y]];
  }
  for_rows(h, n * (channels_ + 2), [&](std::size_t y) {
    shift_row(pixels_.data() + y * s * channels_, seam[y], n, channels_);
    shift_row(energy_.data() + y * s, seam[y], n, 1);
    if (protect_) shift_row(protect_->data() + y * s, seam[y], n, 1);
    if (index_) shift_row(index_->data() + y * s, seam[y], n, 1);
  });
  // Lowered first because energy_at clamps the right neighbour by width_. Carving the only column
  // leaves nothing to update.
  --width_;
  if (width_ > 0) update_energy(seam);
  return reported;
}

// Recomputes only the cells whose neighbours may have changed; energies elsewhere moved along with
// their pixels.
void Carver::update_energy(std::span<const std::size_t> seam) {
  const std::size_t h = height_;
  for_rows(h, 8, [&](std::size_t y) {
    std::size_t lo = seam[y], hi = seam[y];
    if (y > 0) lo = std::min(lo, seam[y - 1]), hi = std::max(hi, seam[y - 1]);
    if (y + 1 < h) lo = std::min(lo, seam[y + 1]), hi = std::max(hi, seam[y + 1]);
    // Beside the cut a pixel gets a new left or right neighbour, and between this row's cut and an
    // adjacent row's the vertical pairing shifts. Cuts at 5 here, 6 above and 5 below recompute
    // columns 4 to 6.
    const std::size_t from = lo > 0 ? lo - 1 : 0, to = std::min(hi, width_ - 1);
    for (std::size_t x = from; x <= to; ++x) energy_[y * stride_ + x] = energy_at(x, y);
  });
}

std::vector<float> Carver::packed() const {
  std::vector<float> out(width_ * height_ * channels_);
  for (std::size_t y = 0; y < height_; ++y) {
    std::copy_n(pixels_.data() + y * stride_ * channels_, width_ * channels_,
                out.data() + y * width_ * channels_);
  }
  return out;
}

std::vector<float> energy(std::size_t width, std::size_t height, std::size_t channels,
                          std::span<const float> pixels) {
  std::vector<float> out(width * height, 0.0f);
  if (channels == 0) return out;
  for_rows(height, width, [&](std::size_t y) {
    for (std::size_t x = 0; x < width; ++x)
      out[y * width + x] = pixel_energy(pixels.data(), width, width, height, channels, x, y);
  });
  return out;
}

std::vector<float> skin_mask(std::size_t width, std::size_t height, std::size_t channels,
                             std::span<const float> pixels) {
  std::vector<float> out(width * height, 0.0f);
  if (channels < 3) return out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float r = pixels[i * channels] * 255.0f, g = pixels[i * channels + 1] * 255.0f,
                b = pixels[i * channels + 2] * 255.0f;
    const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
    // Since r > g is required, the last test means red leads green by more than 15. (0.8, 0.6,
    // 0.5) scales to 204, 153, 127.5 and passes; a grey pixel fails on its zero spread.
    const bool skin =
        r > 95.0f && g > 40.0f && b > 20.0f && hi - lo > 15.0f && r > b && r > g && std::fabs(r - g) > 15.0f;
    out[i] = skin ? 1.0f : 0.0f;
  }
  return out;
}

std::vector<float> transpose(std::size_t width, std::size_t height, std::size_t channels,
                             std::span<const float> pixels) {
  std::vector<float> out(width * height * channels);
  for_rows(width, height, [&](std::size_t x) {
    for (std::size_t y = 0; y < height; ++y)
      std::copy_n(pixels.data() + (y * width + x) * channels, channels,
                  out.data() + (x * height + y) * channels);
  });
  return out;
}

std::vector<float> resize_bilinear(std::size_t width, std::size_t height, std::size_t channels,
                                   std::span<const float> pixels, std::size_t new_width,
                                   std::size_t new_height) {
  std::vector<float> out(new_width * new_height * channels, 0.0f);
  if (width == 0 || height == 0 || channels == 0 || new_width == 0 || new_height == 0) return out;
  // Maps output pixel centres to input positions and returns two source indices and the weight of
  // the second. Going from 4 to 2, index 0 maps to 0.5 and blends 0 and 1 evenly; the clamp
  // repeats edge pixels instead of reading outside.
  const auto axis = [](std::size_t i, std::size_t from, std::size_t to) {
    const float s =
        std::clamp((static_cast<float>(i) + 0.5f) * static_cast<float>(from) / static_cast<float>(to) - 0.5f,
                   0.0f, static_cast<float>(from - 1));
    const auto lo = static_cast<std::size_t>(std::floor(s));
    return std::tuple{lo, std::min(lo + 1, from - 1), s - static_cast<float>(lo)};
  };
  for_rows(new_height, new_width, [&](std::size_t i) {
    const auto [y0, y1, fy] = axis(i, height, new_height);
    for (std::size_t j = 0; j < new_width; ++j) {
      const auto [x0, x1, fx] = axis(j, width, new_width);
      const float* a = pixels.data() + (y0 * width + x0) * channels;
      const float* b = pixels.data() + (y0 * width + x1) * channels;
      const float* d = pixels.data() + (y1 * width + x0) * channels;
      const float* e = pixels.data() + (y1 * width + x1) * channels;
      float* o = out.data() + (i * new_width + j) * channels;
      for (std::size_t k = 0; k < channels; ++k) {
        const float top = a[k] + (b[k] - a[k]) * fx;
        const float bottom = d[k] + (e[k] - d[k]) * fx;
        o[k] = top + (bottom - top) * fy;
      }
    }
  });
  return out;
}

std::expected<std::vector<float>, Cancelled> carve_width_with(std::size_t width, std::size_t height,
                                                              std::size_t channels,
                                                              std::span<const float> pixels,
                                                              std::optional<std::span<const float>> protect,
                                                              std::size_t new_width, Callbacks callbacks) {
  // A target of 0 counts as 1, so at least one column remains.
  const std::size_t t = std::max<std::size_t>(new_width, 1);
  if (height == 0 || width == 0 || width == t) return copy_of(pixels);
  if (t > width) return widen(width, height, channels, pixels, protect, t, callbacks);
  if (width - t > BANDED_COLUMNS && height > BANDED_ROWS)
    return shrink_banded(width, height, channels, pixels, protect, t, callbacks);
  return shrink_direct(width, height, channels, pixels, protect, t, callbacks);
}

// Carves the width first, then transposes so that the same column search can carve the height, and
// transposes back.
std::expected<std::vector<float>, Cancelled> carve_with(std::size_t width, std::size_t height,
                                                        std::size_t channels, std::span<const float> pixels,
                                                        std::optional<std::span<const float>> protect,
                                                        std::size_t new_width, std::size_t new_height,
                                                        Callbacks callbacks) {
  const std::size_t nw = std::max<std::size_t>(new_width, 1), nh = std::max<std::size_t>(new_height, 1);
  const auto dw = static_cast<float>(width > nw ? width - nw : nw - width);
  const auto dh = static_cast<float>(height > nh ? height - nh : nh - height);
  // Splits progress by the columns and rows to change: 300 × 400 to 200 × 350 gives 100 / 150, so
  // the first pass fills two thirds. With no change f is 1, which avoids 0 / 0.
  const float f = dw + dh == 0.0f ? 1.0f : dw / (dw + dh);
  const auto first = [&](float p) { report(callbacks, p * f); };
  auto across =
      carve_width_with(width, height, channels, pixels, protect, nw, Callbacks{callbacks.cancel, first});
  if (!across) return std::unexpected(Cancelled{});
  if (nh == height) return across;
  std::optional<std::vector<float>> turned_mask;
  // The carve returns pixels only, so the mask is rescaled to the new width rather than carved
  // along, and follows the moved content only approximately.
  if (protect)
    turned_mask = transpose(nw, height, 1, resize_bilinear(width, height, 1, *protect, nw, height));
  const std::vector<float> turned = transpose(nw, height, channels, *across);
  const auto second = [&](float p) { report(callbacks, f + p * (1.0f - f)); };
  std::optional<std::span<const float>> mask;
  if (turned_mask) mask = std::span<const float>(*turned_mask);
  auto down = carve_width_with(height, nw, channels, turned, mask, nh, Callbacks{callbacks.cancel, second});
  if (!down) return std::unexpected(Cancelled{});
  return transpose(nh, nw, channels, *down);
}

}  // namespace ostrel::algo::seam
