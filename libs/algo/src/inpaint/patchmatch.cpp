// One PatchMatch pass over a level's work rectangle: propagation from the neighbours visited
// before, then random search in halving windows. Bands of 16 rows each own a generator, so a band
// draws the same numbers however the bands are spread over threads; the wavefront schedule skips
// each cell's generator ahead to the state the band would have reached there, so both schedules
// give the same field.

#include <algorithm>
#include <bit>

#include "inpaint_impl.hpp"

namespace ostrel::algo::inpaint {

namespace {

// Improves a field of matches in place: each target pixel tries the shifted matches of its two
// already visited neighbours, then random offsets around its best. patchmatch picks one of two
// schedules, and both end in Step::row, which walks part of a row and calls pm_step per target.
// field and costs change together, so a cost always belongs to the match beside it. The schedules
// agree only because a target uses a fixed number of random draws and a band never reads a row of
// another band.
struct Band {
  std::size_t y0 = 0, y1 = 0;
  std::uint64_t index = 0;  // first absolute row / 16
};

// Cuts at absolute multiples of 16, not relative to the work rectangle, so a row keeps its band
// index when the rectangle moves. Rows 10 to 40 (exclusive) give [10, 16), [16, 32) and [32, 40)
// with indices 0, 1 and 2.
std::vector<Band> bands_of(const Bounds& work) {
  std::vector<Band> out;
  for (std::size_t y = work.y0; y < work.y1;) {
    const std::size_t end = std::min(work.y1, (y / 16 + 1) * 16);
    out.push_back(Band{y, end, y / 16});
    y = end;
  }
  return out;
}

// Start state of a band's generator. The pass number is mixed in so that passes sharing a seed
// draw different numbers; the shift keeps its low 24 bits.
std::uint64_t band_state(std::uint64_t seed, std::uint64_t band, std::uint64_t k) {
  return (seed ^ (band * 0x2545F4914F6CDD1DULL) ^ (k << 40)) ^ GAMMA;
}

// Must match the search loop of pm_step, which draws twice per halving. Radius 10 visits 10, 5, 2
// and 1, and bit_width(10) is 4, so a target takes 8 draws.
std::uint64_t draws_per_target(std::int32_t radius) {
  return radius <= 0 ? 0 : 2 * static_cast<std::uint64_t>(std::bit_width(static_cast<std::uint32_t>(radius)));
}

}  // namespace

// Updates best and cost for one target. Only a strictly smaller distance replaces the match, so
// ties keep the current one. The current cost goes to dist as its bound, which lets it give up
// early on a losing candidate.
void Solver::pm_step(std::size_t tx, std::size_t ty, std::size_t ti, Match& best, float& cost,
                     const Match* horizontal, const Match* vertical, int d, SplitMix64& rng,
                     std::int32_t radius) const {
  // dist reads the whole source patch without bounds checks, so every candidate must pass this
  // test first.
  const auto usable = [&](std::int64_t x, std::int64_t y) {
    return x >= 0 && y >= 0 && x < static_cast<std::int64_t>(w) && y < static_cast<std::int64_t>(h) &&
           valid[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
  };
  const auto propagate = [&](std::int64_t x, std::int64_t y) {
    if (!usable(x, y) || (x == best.x && y == best.y)) return;
    const float e = dist(tx, ty, ti, static_cast<std::size_t>(x), static_cast<std::size_t>(y), cost);
    if (e < cost) {
      best = Match{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
      cost = e;
    }
  };
  // The neighbour lies at x - d, so its match is moved by d to keep the two patches aligned. With
  // d = 1 and a left neighbour matched to (40, 10), the candidate is (41, 10).
  if (horizontal) propagate(static_cast<std::int64_t>(horizontal->x) + d, horizontal->y);
  if (vertical) propagate(vertical->x, static_cast<std::int64_t>(vertical->y) + d);
  for (std::int64_t r = radius; r >= 1; r /= 2) {
    // Both numbers are drawn before any continue. Skipping a draw for a rejected candidate would
    // break the count on which the wavefront's jump ahead relies.
    const std::uint64_t u1 = rng.next(), u2 = rng.next();
    const auto span = static_cast<std::uint64_t>(2 * r + 1);
    // Maps a draw to [-r, r]: for r = 4 the span is 9, and a remainder of 7 gives 3. The window is
    // centred on the best match so far, which may have moved since the last radius.
    const std::int64_t dx = static_cast<std::int64_t>(u1 % span) - r;
    const std::int64_t dy = static_cast<std::int64_t>(u2 % span) - r;
    if (dx == 0 && dy == 0) continue;
    const std::int64_t x = best.x + dx, y = best.y + dy;
    if (!usable(x, y)) continue;
    const float e = dist(tx, ty, ti, static_cast<std::size_t>(x), static_cast<std::size_t>(y), cost);
    if (e < cost) {
      best = Match{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
      cost = e;
    }
  }
}

// The pixels of one row from scan position `from` to `to` (exclusive), in scan order.
struct Solver::Step {
  const Solver& s;
  std::span<Match> field;
  std::span<float> costs;
  int d;
  std::int32_t radius;

  void row(std::size_t y, bool vertical, std::size_t from, std::size_t to, SplitMix64& rng) const {
    const Bounds& work = s.work;
    const std::size_t ww = work.width();
    const std::size_t r = y - work.y0;
    // pos counts in scan order, so position 0 is the right edge when d is -1. Non-targets are
    // skipped without drawing.
    for (std::size_t pos = from; pos < to; ++pos) {
      const std::size_t x = d > 0 ? work.x0 + pos : work.x1 - 1 - pos;
      const std::size_t ti = r * ww + (x - work.x0);
      if (!s.target[ti]) continue;
      Match h{}, v{};
      const Match* hp = nullptr;
      const Match* vp = nullptr;
      // The first position has no predecessor in its row. The neighbour need not be a target
      // itself, since pm_step rejects an unusable match.
      if (pos > 0) {
        h = field[ti - static_cast<std::ptrdiff_t>(d)];
        hp = &h;
      }
      if (vertical) {
        v = field[d > 0 ? ti - ww : ti + ww];
        vp = &v;
      }
      Match best = field[ti];
      float cost = costs[ti];
      s.pm_step(x, y, ti, best, cost, hp, vp, d, rng, radius);
      field[ti] = best;
      costs[ti] = cost;
    }
  }
};

void Solver::patchmatch(std::span<Match> field, std::span<float> costs, std::uint64_t k, std::uint64_t seed,
                        std::int32_t radius) const {
  const std::size_t nb = bands_of(work).size();
  // Bands alone cannot occupy all workers when there are fewer bands than workers. A 64 × 64
  // rectangle from row 0 has 4 bands: 8 workers take the wavefront, 4 workers take the bands.
  if (work.area() >= 2048 && nb >= 1 && nb < base::worker_count()) {
    patchmatch_wavefront(field, costs, k, seed, radius);
  } else {
    patchmatch_bands(field, costs, k, seed, radius);
  }
}

void Solver::patchmatch_bands(std::span<Match> field, std::span<float> costs, std::uint64_t k,
                              std::uint64_t seed, std::int32_t radius) const {
  const std::vector<Band> bands = bands_of(work);
  // Even passes scan down and to the right, odd ones up and to the left, so good matches spread
  // both ways.
  const int d = k % 2 == 0 ? 1 : -1;
  const Step step{*this, field, costs, d, radius};
  const std::size_t ww = work.width();
  for_rows(bands.size(), work.area() >= 256 && bands.size() >= 2, [&](std::size_t b) {
    if (cancel()) return;
    const Band& band = bands[b];
    SplitMix64 rng{band_state(seed, band.index, k)};
    const std::size_t rows = band.y1 - band.y0;
    for (std::size_t i = 0; i < rows; ++i) {
      if (cancel()) return;
      const std::size_t y = d > 0 ? band.y0 + i : band.y1 - 1 - i;
      // The first scanned row of a band gets no vertical neighbour, since that row belongs to
      // another band that may be running at the same time.
      step.row(y, i > 0, 0, ww, rng);
    }
  });
}

// Splits rows into segments and runs them along diagonals. It works on copies, so a cancelled pass
// leaves the caller's field and costs untouched, whereas patchmatch_bands keeps the rows it
// finished.
void Solver::patchmatch_wavefront(std::span<Match> field, std::span<float> costs, std::uint64_t k,
                                  std::uint64_t seed, std::int32_t radius) const {
  const std::vector<Band> bands = bands_of(work);
  const int d = k % 2 == 0 ? 1 : -1;
  const std::size_t ww = work.width(), wh = work.height();
  if (ww == 0 || wh == 0) return;
  // Segment width is an eighth of the row, held between 4 and 32. For ww = 100 it is 12, giving 9
  // segments, the last one 4 pixels wide.
  const std::size_t g = std::min<std::size_t>(32, std::max<std::size_t>(4, ww / 8));
  const std::size_t segments = (ww + g - 1) / g;
  std::size_t rmax = 0;
  for (const Band& b : bands) rmax = std::max(rmax, b.y1 - b.y0);
  std::vector<Match> f(field.begin(), field.end());
  std::vector<float> cs(costs.begin(), costs.end());
  // Targets before each segment start of a row, in scan order; targets of a band before each row.
  std::vector<std::uint64_t> before_segment(wh * segments, 0);
  std::vector<std::uint64_t> row_targets(wh, 0);
  for_rows(wh, ww * wh >= 4096, [&](std::size_t r) {
    std::uint64_t count = 0;
    for (std::size_t pos = 0; pos < ww; ++pos) {
      if (pos % g == 0) before_segment[r * segments + pos / g] = count;
      const std::size_t x = d > 0 ? pos : ww - 1 - pos;
      count += target[r * ww + x] != 0;
    }
    row_targets[r] = count;
  });
  // Together with before_segment this tells how many targets the band's sequential scan meets
  // before any cell.
  std::vector<std::vector<std::uint64_t>> before_row(bands.size());
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const Band& band = bands[b];
    const std::size_t rows = band.y1 - band.y0;
    before_row[b].resize(rows);
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      before_row[b][i] = count;
      const std::size_t y = d > 0 ? band.y0 + i : band.y1 - 1 - i;
      count += row_targets[y - work.y0];
    }
  }
  const std::uint64_t draws = draws_per_target(radius);
  const Step step{*this, f, cs, d, radius};
  struct Cell {
    std::size_t band, row, segment;
  };
  std::vector<Cell> cells;
  // A cell needs the segment before it and the same segment of the previous row, both on diagonal
  // q - 1, so cells of one diagonal are independent. With 9 segments and 16 rows q runs from 0 to
  // 23.
  for (std::size_t q = 0; q + 1 < segments + rmax; ++q) {
    if (cancel()) return;
    cells.clear();
    for (std::size_t b = 0; b < bands.size(); ++b) {
      const std::size_t rows = bands[b].y1 - bands[b].y0;
      for (std::size_t i = 0; i < rows && i <= q; ++i) {
        if (q - i < segments) cells.push_back(Cell{b, i, q - i});
      }
    }
    base::parallel_for(cells.size(), [&](std::size_t n) {
      const Cell& cell = cells[n];
      const Band& band = bands[cell.band];
      const std::size_t y = d > 0 ? band.y0 + cell.row : band.y1 - 1 - cell.row;
      const std::size_t from = cell.segment * g, to = std::min(ww, from + g);
      const std::uint64_t visited =
          before_row[cell.band][cell.row] + before_segment[(y - work.y0) * segments + cell.segment];
      // Each draw adds GAMMA to the state, so skipping n draws is adding n * GAMMA, modulo 2^64.
      // After 5 targets at 8 draws each the jump is 40 * GAMMA.
      SplitMix64 rng{band_state(seed, band.index, k) + visited * draws * GAMMA};
      step.row(y, cell.row > 0, from, to, rng);
    });
  }
  std::copy(f.begin(), f.end(), field.begin());
  std::copy(cs.begin(), cs.end(), costs.begin());
}

}  // namespace ostrel::algo::inpaint
