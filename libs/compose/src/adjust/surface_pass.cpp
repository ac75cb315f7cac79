#include "ostrel/compose/adjust/surface_pass.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <span>

#include "adjust/round_trip.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/adjust/brightness_contrast.hpp"
#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/compose/adjust/identity.hpp"
#include "ostrel/compose/adjust/lab_stored_op.hpp"
#include "ostrel/compose/adjust/lut.hpp"
#include "ostrel/compose/adjust/stored_channels.hpp"
#include "ostrel/compose/adjust/tone_luts.hpp"
#include "ostrel/compose/render_error.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/raster/encode.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::compose::adjust {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using doc::adjust::Adjustment;
using doc::adjust::Kind;
using geom::Rect;
using geom::TileCoord;
using raster::AllocationError;
using raster::Rgba;
using raster::Surface;
using raster::Tile;
using raster::TileEntry;

// Which evaluation a rectangle gets. All but the general one work on the stored channel values,
// so they need the surface to be in the document's own mode: a CMYK layer is adjusted as the ink
// stack composites its adjustment layers, on its plates, and a Lab layer by the stored Lab
// operation, so that a lightness change leaves a and b alone.
enum class Path : std::uint8_t { Stored, CmykMix, CmykTone, CmykRoundTrip, LabStored, LabRoundTrip, General };

// The space of a Levels or Curves; none for other kinds.
std::optional<doc::adjust::ToneSpace> tone_space(const Adjustment& adjustment) {
  if (const auto* l = adjustment.get_if<doc::adjust::Levels>()) return l->space;
  if (const auto* c = adjustment.get_if<doc::adjust::Curves>()) return c->space;
  return std::nullopt;
}

Path path_for(const PixelFormat& format, const Adjustment& adjustment, ColorMode document_mode) {
  if (format.mode != document_mode) return Path::General;
  const Kind kind = adjustment.kind();
  if (kind == Kind::Unsupported) return Path::General;
  const bool stored_kind = kind == Kind::Invert || kind == Kind::Posterize || kind == Kind::Threshold;
  if ((document_mode == ColorMode::Cmyk || document_mode == ColorMode::Lab) && stored_kind)
    return Path::Stored;
  if (document_mode == ColorMode::Lab) {
    const bool lab_form =
        kind == Kind::BrightnessContrast || tone_space(adjustment) == doc::adjust::ToneSpace::Lab;
    return lab_form ? Path::LabStored : Path::LabRoundTrip;
  }
  if (document_mode != ColorMode::Cmyk) return Path::General;
  if (kind == Kind::ColorBalance) return Path::CmykMix;
  if (const auto* hs = adjustment.get_if<doc::adjust::HueSaturation>(); hs && !hs->colorize)
    return Path::CmykMix;
  if (kind == Kind::BrightnessContrast || tone_space(adjustment) == doc::adjust::ToneSpace::Cmyk)
    return Path::CmykTone;
  return Path::CmykRoundTrip;
}

float clamp01(float v) {
  return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// The table the ink tone path reads: the legacy mapping around a pivot one single-precision step
// below 127/255, or the modern curve.
std::vector<float> ink_tone_table(const doc::adjust::BrightnessContrast& bc) {
  if (!bc.legacy) return compose::adjust::modern_lut(bc.brightness, bc.contrast);
  constexpr float h = 0.498039186f;
  const float b = bc.brightness / 255.0f;
  const float c = bc.contrast < -100.0f ? -100.0f : (bc.contrast > 99.0f ? 99.0f : bc.contrast);
  std::vector<float> table(compose::adjust::LUT_SIZE);
  const float stretch = 1.0f / (1.0f - c / 100.0f);
  const float squeeze = 1.0f + c / 100.0f;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const float x = static_cast<float>(i) / 4095.0f;
    table[i] = clamp01(c >= 0.0f ? (x + b - h) * stretch + h : b + (x - h) * squeeze + h);
  }
  return table;
}

// Everything that stays the same for every rectangle of one call, the adjustment's tables among
// them: made once on the calling thread, before the bands of every tile share them.
struct Plan {
  const Adjustment* adjustment = nullptr;
  const Surface* selection = nullptr;
  ColorMode document_mode = ColorMode::Rgb;
  PixelFormat format;
  Path path = Path::General;
  compose::adjust::ToneLuts plates;                         // CmykTone: C, M, Y, K
  std::array<bool, 4> identity{};                           // CmykTone: plates the tables leave alone
  std::shared_ptr<const compose::adjust::LabStoredOp> lab;  // LabStored
  std::optional<float> tone_gamma;
  compose::adjust::Depth depth;
  std::optional<compose::adjust::PreparedAdjustment> prepared;  // General, CmykMix and the round trips

  Plan(const Adjustment& a, const Surface* sel, ColorMode mode, const PixelFormat& f)
      : adjustment(&a), selection(sel), document_mode(mode), format(f), path(path_for(f, a, mode)) {
    const bool grey_like =
        mode == ColorMode::Bitmap || mode == ColorMode::Grayscale || mode == ColorMode::Duotone;
    if (f.sample == SampleType::F32) {
      tone_gamma = 1.0f;
    } else if (grey_like) {
      tone_gamma = 1.732f;
    }
    // An adjustment layer rounds as it goes, being evaluated on the composite; stored samples are
    // rounded once, when they are written back. Posterize and Threshold keep their 8-bit rules
    // without a depth.
    depth = compose::adjust::stored_rgb_depth(a, f.sample);
    if (path == Path::General || path == Path::CmykRoundTrip || path == Path::LabRoundTrip) {
      prepared = compose::adjust::PreparedAdjustment::shared(a, tone_gamma, depth, mode);
    } else if (path == Path::CmykTone) {
      if (const auto* bc = a.get_if<doc::adjust::BrightnessContrast>()) {
        plates[0] = ink_tone_table(*bc);
        plates[1] = plates[2] = plates[3] = plates[0];
      } else {
        plates = compose::adjust::tone_luts_depth(a, depth);
      }
      for (std::size_t c = 0; c < 4; ++c) identity[c] = compose::adjust::is_identity_lut(plates[c]);
    } else if (path == Path::LabStored) {
      lab = compose::adjust::lab_stored_op(a, depth);
    } else if (path == Path::CmykMix) {
      prepared = compose::adjust::PreparedAdjustment::shared(a, std::nullopt, std::nullopt, ColorMode::Rgb);
    }
  }
};

// Working memory of one worker, reused from rectangle to rectangle.
struct Buffers {
  std::vector<float> weights;
  std::vector<Rgba> before;
  std::vector<Rgba> after;
  std::vector<std::array<float, 4>> packed;
  std::vector<std::array<float, 3>> packed_lab;
  std::vector<float> converted;
  std::vector<float> alpha;
  compose::adjust::RoundTripScratch round_trip;
};

// A worker's buffers and samples, kept from band to band and from call to call: made afresh for
// every band they would be zero-filled every time. A band that starts on a thread while another is
// under way there (a thread waiting on the pool runs other work) gets buffers of its own.
class WorkerScratch {
 public:
  struct Held {
    Buffers buffers;
    std::vector<float> samples;
    bool busy = false;
  };
  WorkerScratch() : held_(kept().busy ? own_ : kept()) { held_.busy = true; }
  ~WorkerScratch() { held_.busy = false; }
  WorkerScratch(const WorkerScratch&) = delete;
  WorkerScratch& operator=(const WorkerScratch&) = delete;
  Held* operator->() const noexcept { return &held_; }

 private:
  static Held& kept() {
    thread_local Held held;
    return held;
  }
  Held own_;
  Held& held_;
};

// Fills `weights` for row y of the rectangle: the selection's first channel, or 1.
void row_weights(const Plan& plan, const Rect& r, std::int32_t y, std::vector<float>& weights) {
  if (plan.selection) {
    plan.selection->sample_row_strided(y, r.x0, 1, 0, weights);
  } else {
    std::fill(weights.begin(), weights.end(), 1.0f);
  }
}

bool same(const float* a, const Rgba& b) {
  return std::memcmp(a, b.data(), sizeof(Rgba)) == 0;
}

// Replaces `samples` (the stored samples of r) by the adjusted ones; true when any pixel changed.
// Only pixels that the selection weights above zero, that are not transparent and that the
// adjustment changes are rewritten, each mixed with its stored value by its weight.
bool adjust_rect(const Surface& src, const Rect& r, const Plan& plan, Buffers& buf,
                 std::vector<float>& samples) {
  const PixelFormat& f = plan.format;
  const std::size_t n = f.channels();
  const std::size_t nc = color::channels(f.mode);
  const std::size_t w = r.width();
  const std::size_t h = r.height();
  src.read_region_into(r, samples);
  if (w == 0 || h == 0) return false;
  buf.weights.resize(w);
  // A pixel an adjustment never touches: unweighted, or fully transparent.
  auto skipped = [&](const float* px, float weight) {
    return !(weight > 0.0f) || (f.alpha && !(px[nc] > 0.0f));
  };
  bool changed = false;
  auto mix = [&](float* px, const float* target, std::size_t count, float weight) {
    for (std::size_t k = 0; k < count; ++k) {
      const float v = px[k] + weight * (target[k] - px[k]);
      if (std::memcmp(&v, &px[k], sizeof v) != 0) changed = true;
      px[k] = v;
    }
  };

  // Calls each(px, i, weight) for every pixel i of the rectangle that the adjustment may touch.
  auto each_pixel = [&](auto&& each) {
    for (std::size_t y = 0; y < h; ++y) {
      row_weights(plan, r, r.y0 + static_cast<std::int32_t>(y), buf.weights);
      for (std::size_t x = 0; x < w; ++x) {
        float* px = samples.data() + (y * w + x) * n;
        if (!skipped(px, buf.weights[x])) each(px, y * w + x, buf.weights[x]);
      }
    }
  };
  // Evaluates a whole-rectangle operation on the stored values of every pixel (with its alpha in
  // buf.alpha) and mixes the results in.
  auto packed_op = [&](auto& packed, std::size_t count, auto&& op) {
    packed.assign(w * h, {});
    buf.alpha.assign(f.alpha ? w * h : 0, 0.0f);
    for (std::size_t i = 0; i < w * h; ++i) {
      std::copy_n(samples.data() + i * n, count, packed[i].begin());
      if (f.alpha) buf.alpha[i] = samples[i * n + nc];
    }
    op(packed);
    each_pixel([&](float* px, std::size_t i, float weight) {
      mix(px, packed[i].data(), std::min(count, nc), weight);
    });
  };

  switch (plan.path) {
    case Path::Stored:
      each_pixel([&](float* px, std::size_t, float weight) {
        std::array<float, 4> values{};
        std::copy_n(px, nc, values.begin());
        compose::adjust::stored_channels(*plan.adjustment, plan.document_mode, f.sample,
                                         std::span<float>(values.data(), nc));
        mix(px, values.data(), nc, weight);
      });
      return changed;
    case Path::CmykMix:
      packed_op(buf.packed, std::min<std::size_t>(n, 4),
                [&](auto& v) { compose::adjust::apply_cmy(*plan.prepared, v); });
      return changed;
    case Path::CmykTone:
      each_pixel([&](float* px, std::size_t, float weight) {
        std::array<float, 4> inks{};
        for (std::size_t k = 0; k < nc; ++k)
          inks[k] =
              plan.identity[k] ? px[k] : 1.0f - compose::adjust::lut_lookup(plan.plates[k], 1.0f - px[k]);
        mix(px, inks.data(), nc, weight);
      });
      return changed;
    case Path::CmykRoundTrip:
      packed_op(buf.packed, nc, [&](auto& v) {
        compose::adjust::ink_round_trip(*plan.prepared, r, v, buf.alpha, buf.round_trip);
      });
      return changed;
    case Path::LabRoundTrip:
      packed_op(buf.packed_lab, nc, [&](auto& v) {
        compose::adjust::lab_round_trip(*plan.prepared, r, v, buf.alpha, buf.round_trip);
      });
      return changed;
    case Path::LabStored:
      each_pixel([&](float* px, std::size_t, float weight) {
        std::array<float, 3> lab{px[0], px[1], px[2]};
        (*plan.lab)(lab);
        mix(px, lab.data(), nc, weight);
      });
      return changed;
    case Path::General:
      break;
  }

  // The colours before, as RGBA: an RGBA layer's samples are those colours already, so they are
  // only copied into the buffer the adjustment works in.
  const bool rgba = f.mode == ColorMode::Rgb && f.alpha && n == 4;
  const float* before = samples.data();
  buf.after.resize(w * h);
  if (rgba) {
    std::memcpy(buf.after.data(), samples.data(), w * h * sizeof(Rgba));
  } else {
    buf.before.resize(w * h);
    raster::to_rgba_row(f, samples, buf.before);
    before = buf.before.front().data();
    buf.after = buf.before;
  }
  plan.prepared->apply(std::span<Rgba>(buf.after), r);
  // Nothing to convert back when the adjustment left every weighted pixel alone.
  bool any = false;
  for (std::size_t y = 0; y < h && !any; ++y) {
    row_weights(plan, r, r.y0 + static_cast<std::int32_t>(y), buf.weights);
    for (std::size_t x = 0; x < w; ++x) {
      if (buf.weights[x] > 0.0f && !same(before + (y * w + x) * 4, buf.after[y * w + x])) {
        any = true;
        break;
      }
    }
  }
  if (!any) return false;
  // The adjusted colours in the surface's format as it would store them, so that a partly selected
  // pixel moves towards a value the surface can hold. The format is looked at once, not per pixel.
  buf.converted.resize(w * h * n);
  raster::from_rgba_row(f, buf.after, buf.converted);
  raster::quantise_samples(f.sample, buf.converted);
  for (std::size_t y = 0; y < h; ++y) {
    row_weights(plan, r, r.y0 + static_cast<std::int32_t>(y), buf.weights);
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (!(buf.weights[x] > 0.0f) || same(before + i * 4, buf.after[i])) continue;
      mix(samples.data() + i * n, buf.converted.data() + i * n, nc, buf.weights[x]);
    }
  }
  return changed;
}

namespace td = raster::tile_driver;

// Rows of a tile adjusted together: the working copies of a whole tile, several float copies of
// it on every worker at once, would outweigh the picture itself on small documents.
constexpr std::int32_t BAND_ROWS = 32;
// The pixels of a tile's bands worth a task of the pool: a small tile is adjusted on the thread
// that reached it, which spares a short run the pool's start for a few thousand pixels.
constexpr std::int64_t BAND_TASK_PIXELS = 8192;

// Stores the samples of a band (rows of one tile) into the tile's bytes, as writing them into a
// surface holding the tile would.
void store_rows(Tile& tile, const PixelFormat& format, const Rect& band, std::span<const float> samples) {
  const std::size_t n = format.channels(), bpp = format.bytes_per_pixel(), w = band.width();
  for (std::int32_t y = band.y0; y < band.y1; ++y) {
    const std::size_t at = ((static_cast<std::size_t>(y & 255) << 8) | static_cast<std::size_t>(band.x0 & 255)) * bpp;
    raster::encode_samples(format.sample, samples.subspan(static_cast<std::size_t>(y - band.y0) * w * n, w * n),
                           std::span(tile.data).subspan(at, w * bpp));
  }
}

// One tile position to adjust: its stored tile (null where the surface stores none and the default
// pixel shows) and the part of it to work on.
struct Item {
  TileCoord coord;
  std::shared_ptr<Tile> tile;
  Rect rect;
};

// The weight of every pixel the selection does not store.
float default_weight(const Surface* selection) {
  if (!selection) return 1.0f;
  const std::vector<float> d = selection->default_pixel();
  return d.empty() ? 0.0f : d[0];
}

bool default_shows(const Surface& surface) {
  if (!surface.format().alpha) return true;
  const std::vector<float> d = surface.default_pixel();
  return d.back() > 0.0f;
}

bool holds_only(const Tile& tile, std::span<const std::uint8_t> pixel) {
  return !Tile::content_bounds(tile, pixel);
}

// The adjusting engine shared by layers and masks.
//
// A transparent default pixel stays as it is and only the stored content is visited. A default
// pixel that shows is part of the picture: where every unstored pixel carries the same weight (no
// selection, or a selection whose own default weight is above zero) the default itself is
// adjusted and every stored tile is redone in full; otherwise the default stays and the positions
// the selection reaches are made real tiles where the adjustment changes them.
}  // namespace

std::expected<void, AllocationError> adjust_surface(Surface& surface, const Adjustment& adjustment,
                                                   const Surface* selection, ColorMode document_mode,
                                                   const CmykSpaceRef& cmyk, bool prune_after) {
  // An identity is passed over: its tables, even unquantised, would round a float sample.
  if (is_identity(adjustment)) return {};
  try {
    const PixelFormat format = surface.format();
    const Plan plan(adjustment, selection, document_mode, format);
    std::vector<Item> items;
    std::optional<Surface> fresh;  // the result when the default pixel changes

    const bool shows = default_shows(surface);
    const float wd = default_weight(selection);

    auto add_selection_positions = [&](const Rect& limit) {
      for (const auto& [coord, tile] : selection->tiles()) {
        if (surface.tiles().contains(coord)) continue;
        const Rect r = limit.is_empty() ? coord.rect() : coord.rect().intersect(limit);
        if (!r.is_empty()) items.push_back({coord, nullptr, r});
      }
    };

    if (!shows) {
      Rect b = surface.content_bounds();
      // Nothing outside the selection's reach can change when its unstored pixels weigh nothing.
      if (selection && !(wd > 0.0f)) b = b.intersect(selection->content_bounds());
      if (b.is_empty()) return {};
      for (const auto& [coord, tile] : surface.tiles()) {
        const Rect r = coord.rect().intersect(b);
        if (!r.is_empty()) items.push_back({coord, tile, r});
      }
    } else if (wd > 0.0f) {
      // The new default: the old one adjusted as one pixel, mixed by the weight it carries.
      Surface one = Surface::with_default(format, surface.default_pixel());
      Buffers buf;
      std::vector<float> d;
      const Surface uniform = Surface::with_default(PixelFormat{ColorMode::Grayscale, SampleType::F32, false},
                                                    std::array<float, 1>{wd});
      Plan one_plan = plan;
      one_plan.selection = selection ? &uniform : nullptr;
      color::convert::with_cmyk_space(cmyk, [&] { adjust_rect(one, Rect{0, 0, 1, 1}, one_plan, buf, d); });
      fresh = Surface::with_default(format, d);
      items.reserve(surface.tiles().size() + (selection ? selection->tiles().size() : 0));
      for (const auto& [coord, tile] : surface.tiles()) items.push_back({coord, tile, coord.rect()});
      if (selection) add_selection_positions(Rect{});
    } else {
      const Rect b = selection->content_bounds();
      if (b.is_empty()) return {};
      for (const auto& [coord, tile] : surface.tiles()) {
        const Rect r = coord.rect().intersect(b);
        if (!r.is_empty()) items.push_back({coord, tile, r});
      }
      add_selection_positions(b);
    }
    if (items.empty() && !fresh) return {};

    // Unstored positions start from the old default pixel; every worker shares that one tile and
    // copies it when it writes.
    const td::Source source(surface);
    std::vector<td::Position> positions;
    positions.reserve(items.size());
    for (const Item& item : items) positions.push_back({item.coord, item.rect});
    // The adjusted tile of a position; null when the adjustment changed nothing there. The bands
    // of a tile go to the pool too, so that a document of a tile or two still spreads; each band
    // writes its own rows of the one copy of the tile, made when the first band changes a pixel.
    auto adjusted_tile = [&](const td::Position& p) {
      const std::shared_ptr<Tile>& stored = source.at(p.coord);
      Surface view(format);
      view.put_tiles(TileEntry{p.coord, stored});
      std::shared_ptr<Tile> out;
      std::once_flag copied;
      std::atomic<bool> changed{false};
      const auto bands = static_cast<std::size_t>((p.rect.height() + BAND_ROWS - 1) / BAND_ROWS);
      const std::int64_t band_pixels = std::max<std::int64_t>(1, std::int64_t{p.rect.width()} * BAND_ROWS);
      const auto grain = static_cast<std::size_t>(std::max<std::int64_t>(1, BAND_TASK_PIXELS / band_pixels));
      base::parallel_for_ranges(bands, grain, [&](std::size_t b0, std::size_t b1) {
        color::convert::with_cmyk_space(cmyk, [&] {
          const WorkerScratch scratch;
          for (std::size_t b = b0; b < b1; ++b) {
            const std::int32_t y = p.rect.y0 + static_cast<std::int32_t>(b) * BAND_ROWS;
            const Rect band{p.rect.x0, y, p.rect.x1, std::min(p.rect.y1, y + BAND_ROWS)};
            std::vector<float>& samples = scratch->samples;
            if (!adjust_rect(view, band, plan, scratch->buffers, samples)) continue;
            std::call_once(copied, [&] { out = std::make_shared<Tile>(*stored); });
            store_rows(*out, format, band, samples);
            changed.store(true, std::memory_order_relaxed);
          }
        });
      });
      return changed.load(std::memory_order_relaxed) ? out : nullptr;
    };
    std::expected<void, td::Stop> ran;
    if (fresh) {
      // Every position lands in the new surface unless it holds only the new default pixel.
      const std::span<const std::uint8_t> d = fresh->default_bytes();
      ran = td::run(*fresh, positions, [&](const td::Position& p) {
        std::shared_ptr<Tile> tile = adjusted_tile(p);
        if (!tile) tile = source.at(p.coord);
        return holds_only(*tile, d) ? td::Result::keep() : td::Result::put_encoded(std::move(tile));
      }, {.weigh = true});
      if (ran) surface = std::move(*fresh);
    } else {
      ran = td::run(surface, positions, [&](const td::Position& p) {
        std::shared_ptr<Tile> tile = adjusted_tile(p);
        return tile ? td::Result::put_encoded(std::move(tile)) : td::Result::keep();
      }, {.prune = prune_after, .weigh = true});
    }
    if (!ran) {
      if (const auto* refused = std::get_if<AllocationError>(&ran.error())) return std::unexpected(*refused);
      return std::unexpected(AllocationError::OutOfMemory{raster::TILE_PIXELS * format.bytes_per_pixel()});
    }
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(AllocationError::OutOfMemory{raster::TILE_PIXELS * surface.format().bytes_per_pixel()});
  }
}

std::expected<std::vector<float>, AllocationError> adjusted(const Surface& surface, const Rect& rect,
                                                            const Adjustment& adjustment,
                                                            const Surface* selection, ColorMode document_mode) {
  if (rect.is_empty()) return std::vector<float>{};
  if (rect.area() > MAX_RENDER_PIXELS) return std::unexpected(AllocationError::TooLarge{});
  try {
    std::vector<float> samples;
    if (is_identity(adjustment)) {
      surface.read_region_into(rect, samples);
      return samples;
    }
    const Plan plan(adjustment, selection, document_mode, surface.format());
    Buffers buf;
    adjust_rect(surface, rect, plan, buf, samples);
    return samples;
  } catch (const std::bad_alloc&) {
    return std::unexpected(AllocationError::OutOfMemory{rect.area() * sizeof(Rgba) * 2});
  }
}

}  // namespace ostrel::compose::adjust
