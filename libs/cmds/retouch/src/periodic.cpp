// The Clone Stamp over a repeating document: a stroke that leaves one edge comes back at the
// opposite one, and the source is read across the edges the same way. The stroke is worked in
// 64-pixel tiles, dab by dab, every dab repeated at the document's period.

#include "periodic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "clone_source.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/dynamics.hpp"
#include "ostrel/paint/render.hpp"
#include "ostrel/raster/surface.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::periodic {

using engine::EngineResult;
using engine::fail;
using geom::Rect;

namespace {

constexpr std::string_view ID = "paint.cloneStamp";
constexpr std::int32_t TILE = 64;
constexpr std::uint64_t PIECE_BUDGET = std::uint64_t{1} << 26;
// Counted in float samples: 2^24 of them at four bytes each are the 64 MiB named in the error
// text.
constexpr std::uint64_t WINDOW_SAMPLES = std::uint64_t{1} << 24;
constexpr std::int64_t MAX_I32 = std::numeric_limits<std::int32_t>::max();

// Division rounding towards minus infinity, where C++ rounds towards zero: -1 by 100 gives -1 and
// not 0, while -100 by 100 has no remainder and stays -1. The copy numbers in fold_dab need this
// for dabs left of or above the document.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The remainder brought into [0, n) for a positive n: wrap(-1, 100) is 99.
std::int64_t wrap(std::int64_t a, std::int64_t n) {
  const std::int64_t r = a % n;
  return r < 0 ? r + n : r;
}

// [a, b) wrapped into [c, e): one or two intervals.
std::vector<std::pair<std::int64_t, std::int64_t>> project_axis(std::int64_t a, std::int64_t b,
                                                                std::int64_t c, std::int64_t e) {
  const std::int64_t n = e - c;
  // A span at least one period long reaches every position, so the whole period comes back as one
  // interval and is not cut at a seam.
  if (b - a >= n) return {{c, e}};
  const std::int64_t g = c + wrap(a - c, n);
  if (g + (b - a) <= e) return {{g, g + (b - a)}};
  // Past the far edge the rest starts again at `c`: [90, 120) in a period of [0, 100) becomes [90,
  // 100) and [0, 20).
  return {{g, e}, {c, c + g + (b - a) - e}};
}

}  // namespace

std::vector<Rect> project(const Rect& rect, const Rect& period) {
  // An empty period would make wrap divide by zero.
  if (rect.is_empty() || period.is_empty()) return {};
  std::vector<Rect> out;
  // The intervals of one axis never overlap, because a split happens only when the span is shorter
  // than the period. The rectangles are therefore disjoint, and periodic_clone works on a document
  // pixel in one tile only.
  for (const auto& [y0, y1] : project_axis(rect.y0, rect.y1, period.y0, period.y1)) {
    for (const auto& [x0, x1] : project_axis(rect.x0, rect.x1, period.x0, period.x1)) {
      out.push_back(Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                         static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)});
    }
  }
  return out;
}

// Members are initialised in the order they are declared, so `coverage` must stay declared before
// `wet` and `colour`, which take their sizes from it.
PatchStroke::PatchStroke(const Rect& r, std::size_t channel_count)
    : coverage(r.is_empty() ? 0 : r.area(), 0.0f),
      wet(coverage.size(), 0.0f),
      colour(coverage.size() * channel_count, 0.0f),
      rect(r),
      channels(channel_count) {}

void PatchStroke::accumulate(const PatchStroke& c, bool alpha, std::size_t alpha_index, float cap) {
  const bool with_alpha = alpha && alpha_index < channels;
  for (std::size_t k = 0; k < coverage.size(); ++k) {
    const float l = c.coverage[k];
    if (!(l > 0.0f)) continue;
    // Taken before the cap is tested, so a pixel whose coverage is already full still picks up a
    // stronger wet edge.
    wet[k] = std::max(wet[k], c.wet[k]);
    const float m = coverage[k];
    // A pixel at or above this dab's cap gains neither coverage nor colour, so a fainter dab later
    // on can't pull the coverage down.
    if (!(m < cap)) continue;
    // Covers the share `l` of what is left up to the cap: with a cap of 0.8 and l = 0.5, two dabs
    // take the coverage from 0 to 0.4 and then 0.6. The gains, 0.4 and 0.2, are the colour
    // weights.
    const float q = m + (cap - m) * l;
    float r = q - m;
    float* s = colour.data() + k * channels;
    const float* v = c.colour.data() + k * channels;
    if (with_alpha) {
      // The gain is multiplied by the source's alpha, so the alpha slot sums the weights that the
      // other channels are multiplied by, and normalize can divide by it.
      r *= v[alpha_index];
      for (std::size_t ch = 0; ch < channels; ++ch) s[ch] += ch == alpha_index ? r : r * v[ch];
    } else {
      for (std::size_t ch = 0; ch < channels; ++ch) s[ch] += r * v[ch];
    }
    coverage[k] = q;
  }
}

// Undoes the weights of accumulate, so it must run once, after the last dab. Gains of 0.4 from an
// opaque source and 0.2 from a transparent one give an alpha of 0.4 / 0.6 and leave the opaque
// source's colour untinted. Where a sum is zero the result is 0.
void PatchStroke::normalize(bool alpha, std::size_t alpha_index) {
  const bool with_alpha = alpha && alpha_index < channels;
  for (std::size_t k = 0; k < coverage.size(); ++k) {
    float* s = colour.data() + k * channels;
    if (with_alpha) {
      const float a = s[alpha_index];
      for (std::size_t ch = 0; ch < channels; ++ch) {
        if (ch != alpha_index) s[ch] = a > 0.0f ? s[ch] / a : 0.0f;
      }
      s[alpha_index] = coverage[k] > 0.0f ? a / coverage[k] : 0.0f;
    } else {
      for (std::size_t ch = 0; ch < channels; ++ch) s[ch] = coverage[k] > 0.0f ? s[ch] / coverage[k] : 0.0f;
    }
  }
}

// Copies of one dab are merged by their maximum here, and different dabs build up in accumulate; a
// dab wide enough to overlap its own repeat is therefore not counted twice. The period has to
// start at (0, 0), because its far corner is used as its size.
EngineResult<PatchStroke> Composite::fold_dab(const paint::Dab& dab, const Rect& dab_rect, const Rect& tile,
                                              bool dual, const Sampler& sampler, std::uint64_t& budget) {
  // Dual-brush dabs supply coverage only, so they get a single colour channel that is never
  // filled.
  PatchStroke out(tile, dual ? 1 : channels);
  const std::int64_t w = period.x1, h = period.y1;
  // The first and last copies that can touch the tile. For a dab over rows 90 to 120, a tile over
  // rows 0 to 64 and a height of 100, both come to 1, and the shift of 100 puts dab rows 100 to
  // 120 on tile rows 0 to 20.
  const std::int64_t j0 = floor_div(std::int64_t{dab_rect.y0} - tile.y1, h) + 1;
  const std::int64_t j1 = floor_div(std::int64_t{dab_rect.y1} - tile.y0 - 1, h);
  const std::int64_t i0 = floor_div(std::int64_t{dab_rect.x0} - tile.x1, w) + 1;
  const std::int64_t i1 = floor_div(std::int64_t{dab_rect.x1} - tile.x0 - 1, w);
  const bool wet_edges = !dual && context->brush().wetEdges;
  const std::size_t tw = tile.width();
  for (std::int64_t j = j0; j <= j1; ++j) {
    for (std::int64_t i = i0; i <= i1; ++i) {
      const std::int64_t ox = i * w, oy = j * h;
      // The tile is shifted onto the dab and not the other way round, so the rasterizer and the
      // source lookup both work in the stroke's own unwrapped coordinates.
      const std::int64_t px0 = std::max<std::int64_t>(dab_rect.x0, tile.x0 + ox);
      const std::int64_t py0 = std::max<std::int64_t>(dab_rect.y0, tile.y0 + oy);
      const std::int64_t px1 = std::min<std::int64_t>(dab_rect.x1, tile.x1 + ox);
      const std::int64_t py1 = std::min<std::int64_t>(dab_rect.y1, tile.y1 + oy);
      if (px0 >= px1 || py0 >= py1) continue;
      const Rect piece{static_cast<std::int32_t>(px0), static_cast<std::int32_t>(py0),
                       static_cast<std::int32_t>(px1), static_cast<std::int32_t>(py1)};
      // The caller passes the same counter for all dabs and tiles of a stroke. Holding it at half
      // the 64-bit range keeps the sum from wrapping, and the test comes before the piece is
      // rasterized.
      budget = std::min<std::uint64_t>(budget + piece.area(), std::numeric_limits<std::uint64_t>::max() / 2);
      if (budget > PIECE_BUDGET) {
        return fail(retouch_cmds::bad(ID, "wrapped stroke exceeds its coverage budget"));
      }
      context->rasterize_into(dab, dual, piece, scratch, wet_edges ? &edges : nullptr);
      std::optional<paint::Region> source;
      const std::size_t pw = piece.width();
      for (std::int32_t y = piece.y0; y < piece.y1; ++y) {
        for (std::int32_t x = piece.x0; x < piece.x1; ++x) {
          const std::size_t q =
              static_cast<std::size_t>(y - piece.y0) * pw + static_cast<std::size_t>(x - piece.x0);
          const float v = scratch[q];
          if (!(v > 0.0f)) continue;
          const std::size_t k =
              static_cast<std::size_t>(y - oy - tile.y0) * tw + static_cast<std::size_t>(x - ox - tile.x0);
          if (wet_edges) out.wet[k] = std::max(out.wet[k], edges[q]);
          if (!(v > out.coverage[k])) continue;
          if (!dual) {
            // The source is read at most once per piece, and only when some pixel of it wins. It
            // spans the whole piece, so `q` indexes it as well as the coverage.
            if (!source) {
              auto read = retouch_cmds::clone_sample(*sampler.canvas, sampler.choice, piece, *sampler.mapping,
                                                     ID, "Clone Stamp", sampler.snapshot);
              if (!read) return fail(read.error());
              source = std::move(*read);
            }
            std::copy_n(source->pixels.data() + q * channels, channels, out.colour.data() + k * channels);
          }
          out.coverage[k] = v;
        }
      }
    }
  }
  return out;
}

}  // namespace ostrel::cmds::periodic

namespace ostrel::cmds::retouch_cmds {

using engine::EngineResult;
using engine::fail;
using geom::Rect;
using periodic::MAX_I32;
using periodic::TILE;
using periodic::WINDOW_SAMPLES;
using periodic::wrap;

// Fills the window piece by piece, each piece ending where the document or the window ends, so
// that a single read never crosses a seam.
EngineResult<paint::Region> wrapped_read(const Canvas& canvas, const raster::Surface& snapshot,
                                         SampleLayers choice, const Rect& window, std::string_view id) {
  const geom::Size size = canvas.before.size;
  // A zero width or height would make wrap divide by zero.
  if (size.width == 0 || size.height == 0) return fail(bad(id, "cannot repeat an empty document"));
  const color::PixelFormat& format = canvas.surface.format();
  paint::Region out;
  out.channels = format.channels();
  if (window.is_empty()) return out;
  const std::uint64_t samples = window.area() * out.channels;
  // The area is tested by itself as well, since for a huge window the product with the channel
  // count could wrap to a small number.
  if (window.area() > WINDOW_SAMPLES || samples > WINDOW_SAMPLES) {
    return fail(bad(id, "periodic source window exceeds its 64 MiB budget"));
  }
  out.rect = window;
  out.pixels.assign(samples, 0.0f);
  const std::int64_t w = std::min<std::int64_t>(size.width, MAX_I32);
  const std::int64_t h = std::min<std::int64_t>(size.height, MAX_I32);
  const std::int64_t width = window.width(), height = window.height();
  for (std::int64_t r = 0; r < height;) {
    const std::int64_t ry = wrap(window.y0 + r, h);
    const std::int64_t rows = std::min(h - ry, height - r);
    for (std::int64_t c = 0; c < width;) {
      const std::int64_t cx = wrap(window.x0 + c, w);
      // At least 1, because cx < w and c < width, so the loop moves on. For a document 100 wide
      // and a window over columns 90 to 210 the pieces are 10, 100 and 10 columns wide.
      const std::int64_t cols = std::min(w - cx, width - c);
      const Rect piece{static_cast<std::int32_t>(cx), static_cast<std::int32_t>(ry),
                       static_cast<std::int32_t>(cx + cols), static_cast<std::int32_t>(ry + rows)};
      paint::Region part;
      // The current layer is read from the snapshot and not from the canvas surface, which
      // periodic_clone changes tile by tile.
      if (choice == SampleLayers::Current) {
        part = paint::Region::read(snapshot, piece);
      } else {
        auto composite = composite_region(canvas.before, canvas.layer, choice, piece, format);
        if (!composite) return fail(composite.error());
        part = std::move(*composite);
      }
      const std::size_t row = static_cast<std::size_t>(cols) * out.channels;
      for (std::int64_t y = 0; y < rows; ++y) {
        std::copy_n(part.pixels.data() + static_cast<std::size_t>(y) * row, row,
                    out.pixels.data() + (static_cast<std::size_t>(r + y) * static_cast<std::size_t>(width) +
                                         static_cast<std::size_t>(c)) *
                                            out.channels);
      }
      c += cols;
    }
    r += rows;
  }
  return out;
}

EngineResult<Rect> periodic_clone(Canvas& canvas, const paint::Stroke& stroke, SampleLayers choice,
                                  const clone_source::CloneMapping& mapping, color::blend::BlendMode mode) {
  // Taken before the first write: it supplies source pixels for the current layer and the starting
  // pixels of each tile.
  const raster::Surface snapshot = canvas.surface;
  // This renderer serves only to refuse a stroke it can't hold and to give the stroke's bounds.
  // The dabs that are painted come from the generator below.
  paint::StrokeRenderer renderer(stroke.brush, std::nullopt, 1.0f);
  renderer.push(stroke.points);
  renderer.raster_pending();
  renderer.finish();
  if (renderer.refused()) return fail(refused("the Clone Stamp stroke", *renderer.refused()));
  const Rect bounds = renderer.coverage().bounds();

  paint::BrushContext context(stroke.brush);
  paint::DabGenerator generator(stroke.brush, 1.0f);
  std::vector<paint::Dab> dabs, dual_dabs;
  generator.push(stroke.points, dabs, dual_dabs);
  // finish is handed both lists too, so the rectangles, which match the dabs by index, are worked
  // out after it.
  generator.finish(dabs, dual_dabs);
  std::vector<Rect> dab_rects, dual_rects;
  for (const paint::Dab& d : dabs) dab_rects.push_back(context.dab_rect(d, false));
  for (const paint::Dab& d : dual_dabs) dual_rects.push_back(context.dab_rect(d, true));

  const color::PixelFormat& format = canvas.surface.format();
  const std::size_t channels = format.channels();
  const std::size_t alpha_index = color::channels(format.mode);
  const Rect period{0, 0,
                    static_cast<std::int32_t>(std::min<std::int64_t>(canvas.before.size.width, MAX_I32)),
                    static_cast<std::int32_t>(std::min<std::int64_t>(canvas.before.size.height, MAX_I32))};
  periodic::Composite composite{period, channels, &context, {}, {}};
  const periodic::Sampler sampler{&canvas, &snapshot, choice, &mapping};
  const bool wet = stroke.brush.wetEdges;
  const bool dual = generator.has_dual();
  std::uint64_t budget = 0;
  Rect damage;
  // Tests the wrapped dab against the tile first, which spares fold_dab its buffers for a dab that
  // doesn't reach it.
  const auto overlaps = [&](const Rect& r, const Rect& tile) {
    return std::ranges::any_of(periodic::project(r, period),
                               [&](const Rect& p) { return !p.intersect(tile).is_empty(); });
  };
  for (const Rect& p : periodic::project(bounds, period)) {
    // Tiles are counted from the corner of the projected rectangle: columns 10 to 100 give tiles
    // 10 to 74 and 74 to 100.
    for (std::int64_t ty = p.y0; ty < p.y1; ty += TILE) {
      for (std::int64_t tx = p.x0; tx < p.x1; tx += TILE) {
        const Rect tile{static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty),
                        static_cast<std::int32_t>(std::min<std::int64_t>(tx + TILE, p.x1)),
                        static_cast<std::int32_t>(std::min<std::int64_t>(ty + TILE, p.y1))};
        periodic::PatchStroke a(tile, channels);
        periodic::PatchStroke d(tile, 1);
        for (std::size_t n = 0; n < dabs.size(); ++n) {
          if (!overlaps(dab_rects[n], tile)) continue;
          auto folded = composite.fold_dab(dabs[n], dab_rects[n], tile, false, sampler, budget);
          if (!folded) return fail(folded.error());
          // The dab's own opacity is the cap that coverage builds towards, while the brush's
          // opacity is applied to the whole tile below. Dual dabs build towards 1.
          a.accumulate(*folded, format.alpha, alpha_index, dabs[n].opacity);
        }
        for (std::size_t n = 0; n < dual_dabs.size(); ++n) {
          if (!overlaps(dual_rects[n], tile)) continue;
          auto folded = composite.fold_dab(dual_dabs[n], dual_rects[n], tile, true, sampler, budget);
          if (!folded) return fail(folded.error());
          d.accumulate(*folded, false, 0, 1.0f);
        }
        a.normalize(format.alpha, alpha_index);
        const std::size_t tw = tile.width();
        for (std::size_t k = 0; k < a.coverage.size(); ++k) {
          const auto x = static_cast<std::int32_t>(tile.x0 + static_cast<std::int64_t>(k % tw));
          const auto y = static_cast<std::int32_t>(tile.y0 + static_cast<std::int64_t>(k / tw));
          a.coverage[k] = context.stroke_mask_wet(wet, dual, x, y, a.coverage[k], a.wet[k], d.coverage[k]);
        }
        // The tile starts from the pixels before the stroke.
        canvas.surface.write_region(tile, snapshot.read_region(tile));
        // The colours are moved out only now, after normalize; `a.coverage` remains in place for
        // the call below.
        paint::Region colours{std::move(a.colour), tile, channels};
        paint::apply_coverage(canvas.surface, tile, a.coverage, canvas.selection,
                              canvas.preserve_transparency, mode, colours, stroke.brush.opacity);
        // One rectangle around everything painted: a stroke over columns 90 to 100 and 0 to 20
        // reports 0 to 100.
        damage = damage.union_with(tile);
      }
    }
  }
  return damage;
}

}  // namespace ostrel::cmds::retouch_cmds
