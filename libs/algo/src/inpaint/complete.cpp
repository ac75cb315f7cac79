// The multi-scale driver: a pyramid by halving, a first guess on the coarsest level, then from
// coarse to fine EM iterations of PatchMatch passes and votes, each level seeded by the coarser
// one's pixels and matches.

#include <algorithm>
#include <cmath>
#include <limits>

#include "inpaint_impl.hpp"
#include "ostrel/algo/selection/distance.hpp"
#include "ostrel/base/panic.hpp"

namespace ostrel::algo::inpaint {

namespace {

// Starting cost of the match costs: any real cost is below it.
constexpr float INF = std::numeric_limits<float>::infinity();
// Marks an entry in a carried match field that holds no match. Both coordinates are set to it, but
// only x is tested when the next level reads the field.
constexpr std::int32_t NO_MATCH = std::numeric_limits<std::int32_t>::min();

// One pyramid level. Level 0 borrows the caller's buffers through the spans. Coarser levels own
// their vectors and the spans view those. A Level may be moved, since a moved vector keeps its
// buffer and the spans stay valid; a copy's spans would still view the source's vectors.
struct Level {
  std::vector<float> owned;  // empty for a borrowed level 0
  std::span<const float> pixels;
  std::vector<std::uint8_t> owned_codes;
  std::span<const std::uint8_t> codes;
  std::size_t w = 0, h = 0;
};

// What a finished level hands to the next finer one. The field covers only the work box, row by
// row with work.width() entries each, so a lookup must first subtract work.x0 and work.y0. The
// field is empty if the level had no source to match against.
struct Coarser {
  std::vector<float> pixels;
  std::vector<Match> field;
  std::size_t w = 0, h = 0;
  Bounds work;
};

// Half-open box around the HOLE pixels, or nullopt if there are none. Rows may run in parallel
// because each writes only its own entries of first and last; the merge afterwards is serial. Hole
// pixels at x 3 to 5 in row 2 alone give x0 = 3, x1 = 6, y0 = 2, y1 = 3.
std::optional<Bounds> hole_bounds(std::size_t w, std::size_t h, std::span<const std::uint8_t> codes) {
  constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> first(h, NONE), last(h, 0);
  for_rows(h, w * h >= 4096, [&](std::size_t y) {
    const std::uint8_t* row = codes.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      if (row[x] != HOLE) continue;
      if (first[y] == NONE) first[y] = x;
      last[y] = x;
    }
  });
  Bounds b{NONE, NONE, 0, 0};
  bool any = false;
  for (std::size_t y = 0; y < h; ++y) {
    if (first[y] == NONE) continue;
    if (!any) b.y0 = y;
    any = true;
    b.x0 = std::min(b.x0, first[y]);
    b.x1 = std::max(b.x1, last[y] + 1);
    b.y1 = y + 1;
  }
  if (!any) return std::nullopt;
  return b;
}

// Twice the largest distance from a hole pixel to the nearest pixel outside the hole, rounded up.
std::uint64_t hole_thickness(std::size_t w, std::span<const std::uint8_t> codes, const Bounds& hb) {
  // The box is the hole's bounds plus a border one pixel wide that counts as outside. So there is
  // a pixel to measure to even where the hole touches the image edge or fills the whole image. A
  // single hole pixel lies 1 from the border and gives a thickness of 2.
  const std::size_t bw = hb.width() + 2, bh = hb.height() + 2;
  std::vector<std::uint8_t> box(bw * bh, 1);
  for_rows(bh, bw * bh >= 4096, [&](std::size_t row) {
    // Border rows keep their initial 1 and may lie outside the image, so they must not be read
    // from codes. For the inner rows and columns the - 1 is made up for by an index of at least 1,
    // even when the bounds start at 0.
    if (row == 0 || row + 1 == bh) return;
    const std::size_t y = hb.y0 - 1 + row;
    for (std::size_t col = 1; col + 1 < bw; ++col)
      box[row * bw + col] = codes[y * w + hb.x0 - 1 + col] != HOLE;
  });
  const std::vector<float> d = selection::distance::edt(box, bw, bh);
  float m = 0.0f;
  for (const float v : d) {
    if (!std::isnan(v)) m = std::max(m, v);
  }
  return static_cast<std::uint64_t>(std::ceil(2.0f * m));
}

// Halves a level, rounding up, so a width of 5 gives 3 and the last column averages a single fine
// column. Only KNOWN and SOURCE pixels enter the mean. One HOLE pixel makes the block HOLE, and a
// block is SOURCE only if all its pixels are: SOURCE, SOURCE, KNOWN and HOLE give HOLE, with the
// mean of the first three as its value.
Level downsample(const Level& fine, std::size_t c) {
  Level out;
  out.w = fine.w - fine.w / 2;
  out.h = fine.h - fine.h / 2;
  out.owned.assign(out.w * out.h * c, 0.0f);
  out.owned_codes.assign(out.w * out.h, NO_DATA);
  for_rows(out.h, out.w * out.h >= 4096, [&](std::size_t j) {
    for (std::size_t i = 0; i < out.w; ++i) {
      bool hole = false, any_known = false, all_source = true;
      float* value = out.owned.data() + (j * out.w + i) * c;
      std::size_t count = 0;
      for (std::size_t y = 2 * j; y < std::min(2 * j + 2, fine.h); ++y) {
        for (std::size_t x = 2 * i; x < std::min(2 * i + 2, fine.w); ++x) {
          const std::uint8_t code = fine.codes[y * fine.w + x];
          hole = hole || code == HOLE;
          all_source = all_source && code == SOURCE;
          if (code != KNOWN && code != SOURCE) continue;
          any_known = true;
          ++count;
          const float* px = fine.pixels.data() + (y * fine.w + x) * c;
          for (std::size_t k = 0; k < c; ++k) value[k] += px[k];
        }
      }
      if (count > 0) {
        for (std::size_t k = 0; k < c; ++k) value[k] /= static_cast<float>(count);
      }
      out.owned_codes[j * out.w + i] = hole ? HOLE : !any_known ? NO_DATA : all_source ? SOURCE : KNOWN;
    }
  });
  // The spans are set once the vectors have their final size, as a later reallocation would leave
  // them dangling.
  out.pixels = out.owned;
  out.codes = out.owned_codes;
  return out;
}

// Copies in parallel chunks; the last one may be shorter. 150,000 floats make three chunks, the
// last of 18,928.
std::vector<float> copy_pixels(std::span<const float> from) {
  std::vector<float> out(from.size());
  constexpr std::size_t CHUNK = 65536;
  base::parallel_for((from.size() + CHUNK - 1) / CHUNK, [&](std::size_t i) {
    const std::size_t at = i * CHUNK;
    std::copy_n(from.data() + at, std::min(CHUNK, from.size() - at), out.data() + at);
  });
  return out;
}

// Turns either form of input into an owned vector: an owned one is moved without a copy, a
// borrowed one is copied.
std::vector<float> take(PixelsIn&& pixels) {
  if (auto* owned = std::get_if<std::vector<float>>(&pixels)) return std::move(*owned);
  return copy_pixels(std::get<std::span<const float>>(pixels));
}

}  // namespace

// Gives Filled with the finished pixels, NoSource with the input handed back untouched, or
// Cancelled. Input may view the vector inside pixels, so pixels may be moved out only on a path
// that returns at once.
std::expected<Completion, Cancelled> complete_cow(std::size_t width, std::size_t height, std::size_t channels,
                                                  PixelsIn pixels, std::span<const std::uint8_t> codes,
                                                  const InpaintOptions& options, Callbacks callbacks) {
  const std::span<const float> input =
      std::visit([](const auto& p) { return std::span<const float>(p.data(), p.size()); }, pixels);
  if (input.size() != width * height * channels)
    base::panic_assert_eq(input.size(), width * height * channels, "inpainting pixels do not match the size");
  if (codes.size() != width * height)
    base::panic_assert_eq(codes.size(), width * height, "inpainting code map does not match the size");
  const Cancel cancel = callbacks.cancel;
  const std::optional<Bounds> hb0 = hole_bounds(width, height, codes);
  // With no hole the input is the answer, and progress is not called.
  if (!hb0) return Filled{take(std::move(pixels))};
  if (channels == 0) return Filled{};
  const std::size_t p = std::max<std::uint64_t>(options.patch_radius, 1);
  const std::size_t side = 2 * p + 1;
  const std::uint64_t thickness = hole_thickness(width, codes, *hb0);
  const std::uint64_t max_side = std::max(hb0->width(), hb0->height());
  std::uint64_t quad = 0;
  // A hole is compact when four times its thickness exceeds its longer side; an overflowing
  // product counts as larger. A strip 9 wide and 400 long has thickness 10, and 40 is not above
  // 400, so it is thin. Compact holes are sized by their longer side, thin ones by their
  // thickness.
  const bool compact = __builtin_mul_overflow(thickness, std::uint64_t{4}, &quad) || quad > max_side;
  // The hole size at which halving ends. With a patch radius of 3 the side is 7, so this is 28 for
  // a compact hole and 14 for a thin one.
  const std::uint64_t stop = (compact ? 4 : 2) * side;

  // levels, bounds and sizes grow together, so one index serves all three, with 0 the full size.
  std::vector<Level> levels;
  std::vector<Bounds> bounds{*hb0};
  std::vector<std::uint64_t> sizes{compact ? max_side : thickness};
  levels.push_back(Level{{}, input, {}, codes, width, height});
  while (true) {
    if (cancel()) return std::unexpected(Cancelled{});
    if (sizes.back() <= stop) break;
    const Level& last = levels.back();
    // Stops before a level would be narrower or lower than three patches. With a side of 7, an
    // image under 42 pixels in either direction is not halved.
    if (last.w / 2 < 3 * side || last.h / 2 < 3 * side) break;
    Level next = downsample(last, channels);
    const Bounds& b = bounds.back();
    // The start rounds down and the end rounds up, so the coarse box covers each block the fine
    // box touches: 5 to 9 becomes 2 to 5. The reference b must not be used after this push, which
    // may reallocate.
    bounds.push_back(Bounds{b.x0 / 2, b.y0 / 2, (b.x1 + 1) / 2, (b.y1 + 1) / 2});
    sizes.push_back((sizes.back() + 1) / 2);
    levels.push_back(std::move(next));
  }
  // Progress is weighted by pixels per level. With levels of 256 x 256 and 128 x 128, finishing
  // the coarse one reports 0.2.
  double total = 0.0;
  for (const Level& l : levels) total += static_cast<double>(l.w * l.h);
  total = std::max(total, 1.0);
  const auto all = static_cast<float>(total);
  float done = 0.0f;

  const std::size_t coarsest = levels.size() - 1;
  std::optional<Coarser> coarser;
  std::vector<float> result;
  for (std::size_t li = levels.size(); li-- > 0;) {
    if (cancel()) return std::unexpected(Cancelled{});
    Level level = std::move(levels[li]);
    const std::size_t w = level.w, h = level.h;
    const Bounds hole = bounds[li];
    auto valid = valid_sources(w, h, level.codes, p, cancel);
    if (!valid) return std::unexpected(Cancelled{});
    const Sources sources(*valid, w, h);
    // Lack of sources is final only at full size. A coarser level may have none merely because
    // mixed blocks lose their SOURCE code, and it is passed over further down.
    if (li == 0 && sources.total() == 0) return NoSource{std::move(pixels)};
    // Level 0 is copied, so the caller's pixels stay as they were; a coarser level gives up its
    // own buffer.
    std::vector<float> own = level.owned.empty() ? copy_pixels(level.pixels) : std::move(level.owned);
    // The hole widened by the patch radius and clipped to the level. A patch centred outside this
    // box cannot reach the hole.
    const Bounds work{hole.x0 > p ? hole.x0 - p : 0, hole.y0 > p ? hole.y0 - p : 0, std::min(hole.x1 + p, w),
                      std::min(hole.y1 + p, h)};
    const std::size_t ww = work.width(), wh = work.height();
    // Targets: work pixels whose patch window meets the hole, from a summed-area table of it.
    std::vector<std::uint8_t> target(ww * wh, 0);
    std::uint64_t targets = 0;
    {
      const std::size_t bw = hole.width(), bh = hole.height();
      // Counts of hole pixels above and to the left, with an extra row and column of zeros so that
      // the lookups need no special case at the edges.
      std::vector<std::uint32_t> sat((bw + 1) * (bh + 1), 0);
      for (std::size_t y = 0; y < bh; ++y) {
        std::uint32_t run = 0;
        for (std::size_t x = 0; x < bw; ++x) {
          run += level.codes[(hole.y0 + y) * w + hole.x0 + x] == HOLE;
          sat[(y + 1) * (bw + 1) + x + 1] = sat[y * (bw + 1) + x + 1] + run;
        }
      }
      for (std::size_t r = 0; r < wh; ++r) {
        const std::size_t y = work.y0 + r;
        // The window is clipped to the hole's bounds, which are all the table covers. With a
        // radius of 1 and a hole of one pixel, the work box is 3 x 3 and all nine pixels become
        // targets.
        const std::size_t ya = std::max(y > p ? y - p : 0, hole.y0), yb = std::min(y + p + 1, hole.y1);
        for (std::size_t i = 0; i < ww; ++i) {
          const std::size_t x = work.x0 + i;
          const std::size_t xa = std::max(x > p ? x - p : 0, hole.x0), xb = std::min(x + p + 1, hole.x1);
          if (ya >= yb || xa >= xb) continue;
          const std::size_t a = (ya - hole.y0) * (bw + 1), b = (yb - hole.y0) * (bw + 1);
          const std::uint32_t n = sat[b + (xb - hole.x0)] - sat[a + (xb - hole.x0)] -
                                  sat[b + (xa - hole.x0)] + sat[a + (xa - hole.x0)];
          if (n > 0) {
            target[r * ww + i] = 1;
            ++targets;
          }
        }
      }
    }
    if (cancel()) return std::unexpected(Cancelled{});
    if (li == coarsest) {
      // The coarsest level has nothing to inherit, so its hole gets a first guess. This reads
      // *valid and must come before that map is moved into the solver.
      if (!initial_fill(w, h, channels, own, level.codes, hole, p, *valid, sources.total(), compact, cancel))
        return std::unexpected(Cancelled{});
    } else {
      // Each hole pixel takes the colour of the coarse pixel covering it, so x = 7 reads column 3.
      // Pixels outside the hole keep this level's own values.
      for (std::size_t y = hole.y0; y < hole.y1; ++y) {
        for (std::size_t x = hole.x0; x < hole.x1; ++x) {
          if (level.codes[y * w + x] != HOLE) continue;
          const std::size_t cx = std::min(x / 2, coarser->w - 1), cy = std::min(y / 2, coarser->h - 1);
          std::copy_n(coarser->pixels.data() + (cy * coarser->w + cx) * channels, channels,
                      own.data() + (y * w + x) * channels);
        }
      }
    }
    if (sources.total() == 0) {
      // Passes the guess on with an empty field, which makes the next level start from random
      // matches.
      coarser = Coarser{std::move(own), {}, w, h, work};
      continue;
    }
    // A large hole gets one iteration of one pass at a small radius, relying on what the coarser
    // level found. The coarsest level is exempt, as it has no such start.
    const bool large = li != coarsest && sizes[li] > options.large_hole;
    Solver solver;
    // From here on the two maps are read through the solver, since the locals have been moved
    // from.
    solver.valid = std::move(*valid);
    solver.target = std::move(target);
    solver.pixels = own;
    solver.codes = level.codes;
    solver.cancel = cancel;
    solver.w = w;
    solver.h = h;
    solver.c = channels;
    solver.hole = hole;
    solver.work = work;
    solver.p = static_cast<std::int32_t>(p);
    solver.limits = options.color;
    solver.prepare(large, targets, sources.total());
    if (cancel()) return std::unexpected(Cancelled{});

    std::vector<Match> field(ww * wh);
    std::vector<float> costs(ww * wh, INF);
    bool inherited = false;
    {
      // The level number is mixed into the seed, so levels draw different sequences. Pixels are
      // visited serially in a fixed order, which keeps the draws repeatable for a given seed.
      SplitMix64 rng{options.seed ^ GAMMA ^ (static_cast<std::uint64_t>(li) << 20)};
      const bool from_coarser = coarser && !coarser->field.empty();
      for (std::size_t r = 0; r < wh; ++r) {
        const std::size_t y = work.y0 + r;
        if (y % 32 == 0 && cancel()) return std::unexpected(Cancelled{});
        for (std::size_t i = 0; i < ww; ++i) {
          const std::size_t ti = r * ww + i;
          if (!solver.target[ti]) continue;
          const std::size_t x = work.x0 + i;
          if (from_coarser) {
            const std::size_t cx = std::min(x / 2, coarser->w - 1), cy = std::min(y / 2, coarser->h - 1);
            const Bounds& cw = coarser->work;
            if (cx >= cw.x0 && cx < cw.x1 && cy >= cw.y0 && cy < cw.y1) {
              const Match e = coarser->field[(cy - cw.y0) * cw.width() + (cx - cw.x0)];
              if (e.x != NO_MATCH) {
                // Doubles the coarse match and adds the pixel's place within its 2 x 2 block. For
                // x = 9 the coarse column is 4, and a match at 20 becomes 40 + 9 - 8 = 41. The
                // 64-bit sum keeps the doubling from overflowing before the range test.
                const std::int64_t nx = 2 * static_cast<std::int64_t>(e.x) + static_cast<std::int64_t>(x) -
                                        2 * static_cast<std::int64_t>(cx);
                const std::int64_t ny = 2 * static_cast<std::int64_t>(e.y) + static_cast<std::int64_t>(y) -
                                        2 * static_cast<std::int64_t>(cy);
                // A doubled match may fall outside this level or on a place that is not a valid
                // source here; the pixel then gets a random source instead.
                if (nx >= 0 && ny >= 0 && nx < static_cast<std::int64_t>(w) &&
                    ny < static_cast<std::int64_t>(h) &&
                    solver.valid[static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx)]) {
                  field[ti] = Match{static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny)};
                  inherited = true;
                  continue;
                }
              }
            }
          }
          field[ti] = sources.sample(rng.next());
        }
      }
    }
    // Frees the coarser level before the iterations; nothing below reads it until it is set again.
    coarser.reset();
    // Inherited matches are voted once, so the first iteration starts from this level's detail
    // rather than enlarged coarse pixels. If all matches are random the vote is skipped and the
    // guess stands.
    if (inherited) {
      if (solver.costs(field, costs)) return std::unexpected(Cancelled{});
      solver.vote(field, costs);
    }

    const std::size_t depth = coarsest - li;
    std::uint64_t iterations = options.coarse_iterations;
    if (li != coarsest) {
      // Iterations halve with each finer level, down to the minimum. With 12 at the coarsest and a
      // minimum of 2 the levels run 12, 6, 3, 2. Shifting by 64 or more is undefined, hence the
      // test on depth.
      iterations = large ? 1
                         : std::max(options.min_iterations,
                                    depth >= 64 ? std::uint64_t{0} : options.coarse_iterations >> depth);
    }
    const std::uint64_t passes = large ? 1 : options.passes;
    const auto longest = static_cast<std::int32_t>(std::min<std::size_t>(std::max(w, h), 2147483647));
    const std::uint64_t level_seed = options.seed + 1000 * static_cast<std::uint64_t>(li);
    for (std::uint64_t it = 0; it < iterations; ++it) {
      std::int32_t radius = 2;
      if (!large) {
        // The search spans the whole level on the first iteration and throughout the coarsest
        // level; later ones stay within four patch sides, 28 pixels for a side of 7.
        radius = it == 0 || li == coarsest ? longest : std::min(longest, static_cast<std::int32_t>(4 * side));
      }
      // The last vote changed the pixels, so the costs must be computed anew before matches are
      // compared.
      if (solver.costs(field, costs)) return std::unexpected(Cancelled{});
      for (std::uint64_t pass = 0; pass < passes; ++pass) {
        if (cancel()) return std::unexpected(Cancelled{});
        // Passes are numbered on across iterations: with 4 passes, pass 1 of iteration 2 is number
        // 9.
        solver.patchmatch(field, costs, it * passes + pass, level_seed + it, radius);
      }
      if (cancel()) return std::unexpected(Cancelled{});
      solver.vote(field, costs);
      if (cancel()) return std::unexpected(Cancelled{});
    }
    if (cancel()) return std::unexpected(Cancelled{});
    std::vector<Match> carried;
    if (li > 0) {
      carried.resize(ww * wh);
      // Entries that are not targets were never matched, so they are marked; otherwise the finer
      // level would take their default value for a real match.
      for (std::size_t i = 0; i < ww * wh; ++i)
        carried[i] = solver.target[i] ? field[i] : Match{NO_MATCH, NO_MATCH};
    }
    done += static_cast<float>(w * h);
    const float f = done / all;
    // The float sum may round to slightly above 1, hence the cap.
    if (std::isfinite(f)) callbacks.progress(std::min(f, 1.0f));
    if (li == 0) {
      result = std::move(own);
    } else {
      coarser = Coarser{std::move(own), std::move(carried), w, h, work};
    }
  }
  if (result.empty() && coarser) result = std::move(coarser->pixels);
  return Filled{std::move(result)};
}

// Works on borrowed pixels; an empty optional means there was no source to fill from, and the
// caller still has its input.
std::expected<std::optional<std::vector<float>>, Cancelled> complete_masked(
    std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
    std::span<const std::uint8_t> codes, const InpaintOptions& options, Callbacks callbacks) {
  auto done = complete_cow(width, height, channels, pixels, codes, options, callbacks);
  if (!done) return std::unexpected(done.error());
  if (auto* filled = std::get_if<Filled>(&*done)) return std::move(filled->pixels);
  return std::optional<std::vector<float>>{};
}

// The flag is true when no source was found, and the vector then holds the input unchanged. An
// owned input is moved through without a copy.
std::expected<std::pair<std::vector<float>, bool>, Cancelled> complete_masked_owned(
    std::size_t width, std::size_t height, std::size_t channels, PixelsIn pixels,
    std::span<const std::uint8_t> codes, const InpaintOptions& options, Callbacks callbacks) {
  auto done = complete_cow(width, height, channels, std::move(pixels), codes, options, callbacks);
  if (!done) return std::unexpected(done.error());
  if (auto* filled = std::get_if<Filled>(&*done)) return std::pair{std::move(filled->pixels), false};
  return std::pair{take(std::move(std::get<NoSource>(*done).pixels)), true};
}

// Takes a plain mask: a nonzero byte is a hole and everything else may serve as a source, so KNOWN
// and NO_DATA do not arise at full size.
std::expected<std::optional<std::vector<float>>, Cancelled> complete_with(
    std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
    std::span<const std::uint8_t> hole, const InpaintOptions& options, Callbacks callbacks) {
  if (hole.size() != width * height)
    base::panic_assert_eq(hole.size(), width * height, "inpainting hole mask does not match the size");
  std::vector<std::uint8_t> codes(hole.size());
  for (std::size_t i = 0; i < hole.size(); ++i) codes[i] = hole[i] ? HOLE : SOURCE;
  return complete_masked(width, height, channels, pixels, codes, options, callbacks);
}

}  // namespace ostrel::algo::inpaint
