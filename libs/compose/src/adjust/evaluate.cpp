/*
 * Turns an adjustment into a prepared row function with its constants, then runs that over pixels
 * on the pool. build does the preparing, Memo keeps recent results for the kinds worth_keeping
 * names, and apply_prepared or apply_cmy cuts the pixels into rows or chunks for run_ranges. A
 * null row pointer means there is nothing to do, and the apply functions test for it before
 * calling. Preparations are const once built and held by shared_ptr, so a render can go on reading
 * one that the memo has dropped.
 */
#include "ostrel/compose/adjust/evaluate.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "adjust/float_ops.hpp"
#include "adjust/prepared.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/adjust/identity.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::compose::adjust {
namespace {

namespace da = doc::adjust;
namespace convert = color::convert;

// Pixels per work item on the pool: small buffers (a tile's worth of a cheap kind) stay on the
// calling thread, large ones spread.
constexpr std::size_t PIXELS_PER_TASK = 8192;
// Inks converted at a time by apply_cmy, on the stack.
constexpr std::size_t CMY_CHUNK = 256;

// Runs body(begin, end) over [0, count) on the pool; with the calling thread's CMYK space on every
// worker when the rows convert through it.
template <class Body>
void run_ranges(const detail::Prepared& p, std::size_t count, std::size_t grain, Body&& body) {
  if (!p.reads_cmyk_space) {
    base::parallel_for_ranges(count, grain, body);
    return;
  }
  // Read here on the calling thread, because the same call inside the lambda would run on
  // whichever worker takes the range.
  const std::shared_ptr<const convert::CmykSpace> space = convert::current_cmyk_space();
  base::parallel_for_ranges(count, grain, [&](std::size_t b, std::size_t e) {
    convert::with_cmyk_space(space, [&] { body(b, e); });
  });
}

std::shared_ptr<const detail::Prepared> build(const da::Adjustment& adjustment,
                                              std::optional<float> tone_gamma, Depth depth,
                                              color::ColorMode mode) {
  auto p = std::make_shared<detail::Prepared>();
  p->adjustment = adjustment;
  p->tone_gamma = tone_gamma;
  p->depth = depth;
  p->mode = mode;
  // No row at all: an identity's tables and constants, rounded, would still move some values.
  if (is_identity(adjustment)) return p;
  // The mode-specific preparation goes first; only when it declines with false are the RGB rows
  // set up.
  if (!detail::prepare_mode(*p)) detail::prepare_rgb(*p);
  return p;
}

// Preparations of the kinds that build tables, newest first. Keyed by value (the adjustment,
// the tone gamma's bits, depth and mode), so a hit is always a preparation of the same thing.
class Memo {
 public:
  static Memo& instance() {
    static Memo* memo = new Memo;  // left alive for workers still rendering at exit
    return *memo;
  }

  // Kinds not listed are built afresh on each request and never enter the memo, so they cannot
  // push out the tables.
  static bool worth_keeping(const da::Adjustment& a) {
    switch (a.kind()) {
      case da::Kind::BrightnessContrast:
      case da::Kind::Levels:
      case da::Kind::Curves:
      case da::Kind::HueSaturation:
        return true;
      default:
        return false;
    }
  }

  std::shared_ptr<const detail::Prepared> get(const da::Adjustment& adjustment,
                                              std::optional<float> tone_gamma, Depth depth,
                                              color::ColorMode mode) {
    // Comparing the bits rather than the float lets a NaN gamma match itself; otherwise it would
    // miss each time and fill the memo with copies.
    const std::optional<std::uint32_t> bits =
        tone_gamma ? std::optional(std::bit_cast<std::uint32_t>(*tone_gamma)) : std::nullopt;
    {
      std::lock_guard guard(lock_);
      if (auto hit = find(adjustment, bits, depth, mode)) return hit;
    }
    // Built without the lock, so that a slow preparation does not hold up other threads' lookups.
    // Two threads may then build the same thing, and the second search makes the later one drop
    // its copy and share the entry already stored.
    auto made = build(adjustment, tone_gamma, depth, mode);
    std::lock_guard guard(lock_);
    if (auto hit = find(adjustment, bits, depth, mode)) return hit;
    // Since hits move to the front, the back entry is the one unused longest, and a 17th entry
    // pushes it out. Renders still holding its shared_ptr keep it alive.
    entries_.insert(entries_.begin(), Entry{adjustment, bits, depth, mode, made});
    if (entries_.size() > CAPACITY) entries_.pop_back();
    return made;
  }

 private:
  static constexpr std::size_t CAPACITY = 16;

  struct Entry {
    da::Adjustment adjustment;
    std::optional<std::uint32_t> tone_gamma_bits;
    Depth depth;
    color::ColorMode mode;
    std::shared_ptr<const detail::Prepared> prepared;
  };

  // Moves a hit to the front.
  std::shared_ptr<const detail::Prepared> find(const da::Adjustment& adjustment,
                                               const std::optional<std::uint32_t>& tone_gamma_bits,
                                               Depth depth, color::ColorMode mode) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.mode == mode && e.depth == depth && e.tone_gamma_bits == tone_gamma_bits &&
          e.adjustment == adjustment) {
        // Only the entries up to the hit shift: a hit at index 2 turns the order 0 1 2 3 into 2 0
        // 1 3. The reference e then names another entry, hence the read through front().
        std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                    entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return entries_.front().prepared;
      }
    }
    return nullptr;
  }

  // Needed for lookups too, because find reorders the entries; find itself takes no lock and
  // expects its caller to hold it.
  std::mutex lock_;
  std::vector<Entry> entries_;  // newest first, at most CAPACITY
};

std::shared_ptr<const detail::Prepared> prepared_for(const da::Adjustment& adjustment,
                                                     std::optional<float> tone_gamma, Depth depth,
                                                     color::ColorMode mode) {
  if (Memo::worth_keeping(adjustment)) return Memo::instance().get(adjustment, tone_gamma, depth, mode);
  return build(adjustment, tone_gamma, depth, mode);
}

void apply_prepared(const detail::Prepared& p, std::span<Rgba> pixels, const geom::Rect& rect) {
  if (!p.row || pixels.empty()) return;
  // A rectangle of zero width counts as one pixel wide, which keeps the divisions below defined.
  // Rows are rounded up, so 2500 pixels at width 1000 make three rows, the last 500 long; the
  // grain is then 8192 / 1000 = 8 rows, and it stays at least one for very wide rows.
  const std::size_t width = std::max<std::size_t>(rect.width(), 1);
  const std::size_t rows = (pixels.size() + width - 1) / width;
  const std::size_t grain = std::max<std::size_t>(PIXELS_PER_TASK / width, 1);
  run_ranges(p, rows, grain, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      const std::size_t start = r * width;
      const std::size_t n = std::min(width, pixels.size() - start);
      p.row(p, pixels.data() + start, n, rect.x0,
            static_cast<std::int64_t>(rect.y0) + static_cast<std::int64_t>(r));
    }
  });
}

}  // namespace

PreparedAdjustment::PreparedAdjustment(const da::Adjustment& adjustment, std::optional<float> tone_gamma,
                                       Depth depth, color::ColorMode mode)
    : p_(build(adjustment, tone_gamma, depth, mode)) {}

PreparedAdjustment PreparedAdjustment::shared(const da::Adjustment& adjustment, std::optional<float> tone_gamma,
                                              Depth depth, color::ColorMode mode) {
  return PreparedAdjustment(prepared_for(adjustment, tone_gamma, depth, mode));
}

void PreparedAdjustment::apply(std::span<Rgba> pixels, const geom::Rect& rect) const {
  apply_prepared(*p_, pixels, rect);
}

bool PreparedAdjustment::changes_nothing() const noexcept {
  return p_->row == nullptr;
}

void apply_in(const da::Adjustment& adjustment, Buffer& buffer, std::optional<float> tone_gamma, Depth depth,
              color::ColorMode mode) {
  apply_in(adjustment, buffer.pixels, buffer.rect, tone_gamma, depth, mode);
}

void apply_in(const da::Adjustment& adjustment, std::span<Rgba> pixels, const geom::Rect& rect,
              std::optional<float> tone_gamma, Depth depth, color::ColorMode mode) {
  // Unsupported kinds leave the pixels as they are, without a preparation being built.
  if (pixels.empty() || adjustment.kind() == da::Kind::Unsupported) return;
  apply_prepared(*prepared_for(adjustment, tone_gamma, depth, mode), pixels, rect);
}

void apply_depth(const da::Adjustment& adjustment, Buffer& buffer, std::optional<float> tone_gamma,
                 Depth depth) {
  apply_in(adjustment, buffer.pixels, buffer.rect, tone_gamma, depth, color::ColorMode::Rgb);
}

void apply_depth(const da::Adjustment& adjustment, std::span<Rgba> pixels, const geom::Rect& rect,
                 std::optional<float> tone_gamma, Depth depth) {
  apply_in(adjustment, pixels, rect, tone_gamma, depth, color::ColorMode::Rgb);
}

void apply_cmy(const da::Adjustment& adjustment, std::span<std::array<float, 4>> cmyk) {
  if (cmyk.empty()) return;
  apply_cmy(PreparedAdjustment::shared(adjustment, std::nullopt, std::nullopt, color::ColorMode::Rgb), cmyk);
}

// Treats the first three inks as inverted red, green and blue, and leaves the fourth value of each
// entry alone. Without a row function the loop still runs and clamps the three inks to 0..1.
void apply_cmy(const PreparedAdjustment& rgb, std::span<std::array<float, 4>> cmyk) {
  if (cmyk.empty()) return;
  const detail::Prepared& p = *rgb.p_;
  // The list is one row as wide as the count allows.
  const std::size_t width = std::min<std::size_t>(cmyk.size(), 2147483647);
  run_ranges(p, cmyk.size(), PIXELS_PER_TASK, [&](std::size_t b, std::size_t e) {
    Rgba rgb[CMY_CHUNK];
    Rgba before[CMY_CHUNK];
    for (std::size_t i = b; i < e;) {
      // A chunk stops at the end of its range and of its row, so its pixels are consecutive in x
      // and share one y. Up to 2147483647 entries there is a single row and y stays 0.
      const std::size_t row_end = (i / width + 1) * width;
      const std::size_t n = std::min({CMY_CHUNK, e - i, row_end - i});
      for (std::size_t k = 0; k < n; ++k) {
        const auto& ink = cmyk[i + k];
        rgb[k] = before[k] = {1.0f - ink[0], 1.0f - ink[1], 1.0f - ink[2], 1.0f};
      }
      if (p.row) p.row(p, rgb, n, static_cast<std::int64_t>(i % width), static_cast<std::int64_t>(i / width));
      // An ink whose inverse the adjustment left alone is only clamped, not rounded through
      // 1 − (1 − ink).
      for (std::size_t k = 0; k < n; ++k) {
        auto& ink = cmyk[i + k];
        for (std::size_t c = 0; c < 3; ++c)
          ink[c] = detail::clamp01(rgb[k][c] != before[k][c] ? 1.0f - rgb[k][c] : ink[c]);
      }
      i += n;
    }
  });
}

}  // namespace ostrel::compose::adjust
