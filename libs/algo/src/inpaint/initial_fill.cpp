// The first guess of the coarsest level: the onion peel follows texture and structure into the
// hole ring by ring; the membrane is the cheap smooth fallback.

#include <algorithm>
#include <cmath>
#include <limits>

#include "inpaint_impl.hpp"
#include "ostrel/algo/selection/distance.hpp"

namespace ostrel::algo::inpaint {

namespace {

// Gives hole pixels their starting values, either copied one by one from source centres or taken
// from the membrane; initial_fill chooses between the two, mainly by the cost of copying.
// onion_peel owns the working arrays and repeats one cycle: collect the unfilled hole pixels that
// touch known ones, search a source for each against frozen data, then write the whole ring back.
// Peel only holds views of those arrays, so a search sees the rings finished before it and nothing
// of its own. cancel is polled between these stages, and a false result can leave the hole partly
// filled.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr std::uint32_t NONE = 4294967295u;
constexpr std::uint64_t PEEL_WORK_LIMIT = 268435456;  // pixel-source pairs of an elongated hole

// The smallest sum s >= 0 whose mean s / k reaches mean (strict: exceeds it). A candidate whose
// partial sum reaches it can no longer win, whatever its remaining terms add.
float sum_bound(float mean, float k, bool strict) {
  const auto ok = [&](float s) { return strict ? s / k > mean : s / k >= mean; };
  // The product is rounded and may land slightly off, so the loops step up until the test holds,
  // then down to the smallest float that still passes. With mean 0.5 and k 4 the result is 2 when
  // not strict, and the next float above 2 when strict.
  float s = std::max(mean * k, 0.0f);
  while (!ok(s)) s = std::nextafter(s, INF);
  while (s > 0.0f) {
    const float lower = std::nextafter(s, -INF);
    if (lower < 0.0f || !ok(lower)) break;
    s = lower;
  }
  return s;
}

struct Centre {
  std::int32_t x, y;
};

// Read-only view shared by all searches of a ring, possibly on several threads. It keeps
// references and a span, so the arrays must outlive it and may change only between rings.
struct Peel {
  std::size_t w, h, c;
  std::span<const float> pixels;
  const std::vector<Centre>& sources;
  const std::vector<std::int32_t>& source_at;
  const std::vector<std::uint32_t>& assigned;
  const std::vector<std::uint8_t>& known;
  std::size_t p;
  Cancel cancel;

  // Both fields keep their defaults when no candidate gave a finite mean. Otherwise value points
  // into pixels at the source centre.
  struct Found {
    std::uint32_t source = NONE;
    const float* value = nullptr;
  };

  // Finds the source whose patch has the smallest mean squared difference to the known pixels
  // around (tx, ty); among equal means the lowest index wins. The order of probing therefore
  // affects only speed, unless cancel cuts the scan short. offsets and context are scratch buffers
  // that the caller can reuse.
  Found search(std::size_t tx, std::size_t ty, std::vector<std::ptrdiff_t>& offsets,
               std::vector<float>& context) const {
    offsets.clear();
    context.clear();
    const auto sp = static_cast<std::ptrdiff_t>(p);
    for (std::ptrdiff_t dy = -sp; dy <= sp; ++dy) {
      const std::ptrdiff_t y = static_cast<std::ptrdiff_t>(ty) + dy;
      if (y < 0 || y >= static_cast<std::ptrdiff_t>(h)) continue;
      for (std::ptrdiff_t dx = -sp; dx <= sp; ++dx) {
        const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(tx) + dx;
        if (x < 0 || x >= static_cast<std::ptrdiff_t>(w)) continue;
        const std::size_t at = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
        if (!known[at]) continue;
        // Stored relative to the centre, so the same offset applies to any source. The target's
        // patch is clipped to the image here, but a source's is not checked later: a valid centre
        // must have its whole patch inside.
        offsets.push_back(dy * static_cast<std::ptrdiff_t>(w) + dx);
        context.insert(context.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at * c),
                       pixels.begin() + static_cast<std::ptrdiff_t>(at * c + c));
      }
    }
    // With no known pixel in the patch k is 0, each mean becomes 0 / 0, and the finite test below
    // rejects every candidate.
    const float k = static_cast<float>(offsets.size());
    std::uint32_t best = NONE;
    float mean = INF, bound_above = INF, bound_below = INF;
    const auto consider = [&](std::uint32_t j) {
      if (j == best) return;
      // A later index must beat the mean, so reaching it is already a loss; an earlier index also
      // wins a tie, so it is dropped only once it must exceed the mean. Stopping early is sound
      // because the added squares are never negative.
      const float bound = best == NONE ? INF : (j > best ? bound_above : bound_below);
      const Centre centre = sources[j];
      const std::ptrdiff_t base =
          static_cast<std::ptrdiff_t>(centre.y) * static_cast<std::ptrdiff_t>(w) + centre.x;
      float e = 0.0f;
      const float* ctx = context.data();
      for (const std::ptrdiff_t off : offsets) {
        const float* s = pixels.data() + static_cast<std::size_t>(base + off) * c;
        for (std::size_t ch = 0; ch < c; ++ch) {
          const float diff = ctx[ch] - s[ch];
          e += diff * diff;
        }
        ctx += c;
        if (e >= bound) return;
      }
      const float m = e / k;
      if (!std::isfinite(m)) return;
      if (best == NONE || m < mean || (m == mean && j < best)) {
        best = j;
        mean = m;
        bound_above = sum_bound(mean, k, false);
        bound_below = sum_bound(mean, k, true);
      }
    };
    // Continuing a filled neighbour's mapping first makes the bounds tight early.
    static constexpr int NEIGHBOURS[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                             {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    for (const auto& n : NEIGHBOURS) {
      const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(tx) + n[0],
                           ny = static_cast<std::ptrdiff_t>(ty) + n[1];
      if (nx < 0 || ny < 0 || nx >= static_cast<std::ptrdiff_t>(w) || ny >= static_cast<std::ptrdiff_t>(h))
        continue;
      const std::uint32_t a = assigned[static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx)];
      if (a == NONE) continue;
      // Shifts the neighbour's source by the step back to the target. If the left neighbour, n =
      // (-1, 0), was copied from (40, 10), the candidate here is (41, 10). It may fall outside the
      // image or on an invalid centre, hence the two checks.
      const std::ptrdiff_t cx = sources[a].x - n[0], cy = sources[a].y - n[1];
      if (cx < 0 || cy < 0 || cx >= static_cast<std::ptrdiff_t>(w) || cy >= static_cast<std::ptrdiff_t>(h))
        continue;
      const std::int32_t j = source_at[static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx)];
      if (j >= 0) consider(static_cast<std::uint32_t>(j));
    }
    const auto count = static_cast<std::uint32_t>(sources.size());
    if (best == NONE) {
      // Without a usable neighbour, every 16th source is tried first to get a fairly tight bound
      // before the full scan.
      for (std::uint32_t j = 0; j < count; j += 16) consider(j);
    }
    for (std::uint32_t j = 0; j < count; ++j) {
      // Stopping here leaves only the best so far; onion_peel polls cancel again before it writes
      // the ring.
      if (j != 0 && j % 4096 == 0 && cancel()) break;
      consider(j);
    }
    Found found;
    if (best != NONE) {
      const Centre centre = sources[best];
      found.source = best;
      found.value =
          pixels.data() + (static_cast<std::size_t>(centre.y) * w + static_cast<std::size_t>(centre.x)) * c;
    }
    return found;
  }
};

}  // namespace

// Fills the hole from its rim inwards, one pixel-thick ring per turn. A 5 × 5 hole with known
// pixels all round takes rings of 16, 8 and 1 pixels, and the fourth turn finds an empty front.
// False means cancelled; rings already written stay in pixels.
bool onion_peel(std::size_t w, std::size_t h, std::size_t c, std::span<float> pixels,
                std::span<const std::uint8_t> codes, const Bounds& hole, std::size_t p,
                std::span<const std::uint8_t> valid, Cancel cancel) {
  std::vector<Centre> sources;
  // Maps a pixel to its index in sources, -1 where no patch may be centred. The row-major scan
  // fixes the index order, and with it which source wins a tie.
  std::vector<std::int32_t> source_at(w * h, -1);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      if (!valid[y * w + x]) continue;
      source_at[y * w + x] = static_cast<std::int32_t>(sources.size());
      sources.push_back(Centre{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    }
  }
  std::vector<std::uint8_t> known(w * h, 0);
  for (std::size_t i = 0; i < w * h; ++i) known[i] = codes[i] == KNOWN || codes[i] == SOURCE;
  std::vector<std::uint32_t> assigned(w * h, NONE);
  // The span and references alias the live arrays, so updates made after each ring reach the next
  // searches without rebuilding peel.
  const Peel peel{w, h, c, pixels, sources, source_at, assigned, known, p, cancel};
  std::vector<std::size_t> front;
  std::vector<float> values;
  std::vector<std::uint32_t> chosen;
  while (true) {
    if (cancel()) return false;
    front.clear();
    for (std::size_t y = hole.y0; y < hole.y1; ++y) {
      for (std::size_t x = hole.x0; x < hole.x1; ++x) {
        const std::size_t at = y * w + x;
        if (codes[at] != HOLE || known[at]) continue;
        // Looks at all eight neighbours. known does not change during this scan, so a pixel found
        // now cannot pull the next one into the same ring.
        bool touches = false;
        for (std::size_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, h - 1) && !touches; ++yy) {
          for (std::size_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, w - 1); ++xx) {
            if ((xx != x || yy != y) && known[yy * w + xx]) {
              touches = true;
              break;
            }
          }
        }
        if (touches) front.push_back(at);
      }
    }
    // Each ring marks at least one pixel known, so the loop ends. Hole pixels that no known pixel
    // can reach, such as those enclosed by no-data, keep their old values.
    if (front.empty()) return true;
    // Results wait here because other searches of the ring may still be reading pixels.
    values.assign(front.size() * c, 0.0f);
    chosen.assign(front.size(), NONE);
    const auto one = [&](std::size_t i, std::vector<std::ptrdiff_t>& offsets, std::vector<float>& context) {
      const std::size_t at = front[i];
      const Peel::Found f = peel.search(at % w, at / w, offsets, context);
      float* out = values.data() + i * c;
      if (f.value) {
        std::copy_n(f.value, c, out);
        chosen[i] = f.source;
      } else {
        // No candidate gave a finite distance: the pixel takes its first known neighbour's value.
        std::copy_n(context.data(), std::min(c, context.size()), out);
      }
    };
    std::uint64_t pairs = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(front.size()),
                               static_cast<std::uint64_t>(sources.size()), &pairs))
      pairs = std::numeric_limits<std::uint64_t>::max();
    // Small rings stay on this thread. An overflowing product was raised to the maximum above, so
    // it counts as large.
    if (pairs >= 4096) {
      base::parallel_for(front.size(), [&](std::size_t i) {
        thread_local std::vector<std::ptrdiff_t> offsets;
        thread_local std::vector<float> context;
        one(i, offsets, context);
      });
    } else {
      std::vector<std::ptrdiff_t> offsets;
      std::vector<float> context;
      for (std::size_t i = 0; i < front.size(); ++i) one(i, offsets, context);
    }
    if (cancel()) return false;
    for (std::size_t i = 0; i < front.size(); ++i) {
      const std::size_t at = front[i];
      std::copy_n(values.data() + i * c, c, pixels.data() + at * c);
      known[at] = 1;
      // Stays NONE after the fallback, so later rings do not continue a mapping that does not
      // exist.
      assigned[at] = chosen[i];
    }
  }
}

// A compact hole with any source is always peeled. Other holes are peeled only while hole pixels
// times sources stay within the limit: 2000 × 100000 = 200000000 passes, 4000 × 100000 does not
// and goes to the membrane.
bool initial_fill(std::size_t w, std::size_t h, std::size_t c, std::span<float> pixels,
                  std::span<const std::uint8_t> codes, const Bounds& hole, std::size_t p,
                  std::span<const std::uint8_t> valid, std::uint64_t valid_count, bool compact,
                  Cancel cancel) {
  bool peel = valid_count > 0 && compact;
  if (valid_count > 0 && !compact) {
    std::uint64_t holes = 0;
    for (std::size_t y = hole.y0; y < hole.y1; ++y) {
      for (std::size_t x = hole.x0; x < hole.x1; ++x) holes += codes[y * w + x] == HOLE;
    }
    std::uint64_t pairs = 0;
    peel = !__builtin_mul_overflow(holes, valid_count, &pairs) && pairs <= PEEL_WORK_LIMIT;
  }
  if (peel) return onion_peel(w, h, c, pixels, codes, hole, p, valid, cancel);
  std::vector<std::uint8_t> mask(w * h, 0);
  // The membrane must not take boundary values from no-data pixels, so they are masked like the
  // hole although their results are dropped below.
  for (std::size_t i = 0; i < w * h; ++i) mask[i] = codes[i] == NO_DATA || codes[i] == HOLE;
  if (!compact) {
    // A long thin hole takes its boundary values from beyond the patch radius, so the pixels that
    // hug the hole's sides do not streak across it.
    std::vector<std::uint8_t> holes(w * h, 0);
    for (std::size_t i = 0; i < w * h; ++i) holes[i] = codes[i] == HOLE;
    const std::vector<float> d = selection::distance::edt(holes, w, h);
    const auto reach = static_cast<float>(p);
    for (std::size_t i = 0; i < d.size(); ++i) {
      // The limit is inclusive: with p = 3 a pixel at distance 3 is masked too, and one slightly
      // beyond it still supplies values.
      if (d[i] <= reach) mask[i] = 1;
    }
  }
  auto filled = membrane(w, h, c, pixels, mask, cancel);
  if (!filled) return false;
  for (std::size_t i = 0; i < w * h; ++i) {
    // Only hole pixels are written back; those masked merely to widen the gap keep their real
    // values.
    if (codes[i] == HOLE) std::copy_n(filled->data() + i * c, c, pixels.data() + i * c);
  }
  return true;
}

}  // namespace ostrel::algo::inpaint
