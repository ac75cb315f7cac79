#include "ostrel/io/psd_bands.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "import_layers.hpp"
#include "layer_tiles.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/layer_rows.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/raster/row_convert.hpp"

namespace ostrel::io {
namespace {

// About what the rows of one part of every layer take: a part has as many rows as this holds, so
// that a file of many layers is composited in thinner parts rather than in more memory.
constexpr std::uint64_t PART_BYTES = std::uint64_t{4} << 20;

}  // namespace

struct PsdBands::State final : compose::LayerRows {
  // One layer whose pixels are decoded band by band: its surface in the document, its rectangle,
  // the planes its rows interleave from, the run of tile rows it holds (by bands), and the rows it
  // holds outside its surface (by parts) with the first of them whose compressed rows are not yet
  // let go.
  struct Source {
    raster::Surface* surface = nullptr;
    raster::Surface empty;  // the surface without tiles: its format and default pixel
    raster::Rgba fallback{};  // the default pixel as its surface reads it
    geom::Rect rect;
    psd_import::RecordPlanes planes;
    std::vector<std::optional<psd::PlaneRows>> rows;
    std::int32_t held0 = 0, held1 = 0;
    std::vector<std::uint8_t> part;
    std::int32_t part0 = 0, part1 = 0;
    std::int32_t unreported = 0;
    // A byte a row of the rectangle: whether the row's float samples that are not numbers or
    // infinite were counted, as a pass that starts again decodes the row again.
    std::vector<std::uint8_t> counted;
  };

  // The tile rows [ty0, ty1) of a record's rectangle that meet rows [y0, y1).
  static std::pair<std::int32_t, std::int32_t> tile_rows(const geom::Rect& rect, std::int32_t y0, std::int32_t y1) {
    const std::int32_t from = std::max(rect.y0, y0), to = std::min(rect.y1, y1);
    if (from >= to) return {0, 0};
    return {from >> 8, ((to - 1) >> 8) + 1};
  }

  psd_import::DeferredRead read;
  // Hears of the compressed rows of the tiles let go (ExportCallbacks::input_done).
  std::function<void(std::span<const std::uint8_t>)> rows_done;
  std::vector<Source> sources;
  // The source of each layer surface, for the compositor's questions.
  std::unordered_map<const raster::Surface*, std::size_t> by_surface;
  geom::Rect canvas;
  std::int32_t part_rows = 1;
  std::uint64_t part_bytes = 0;  // what the parts' rows hold
  // Buffers of tiles let go, for the next band's tiles: its memory is then already the process's.
  std::vector<std::vector<std::uint8_t>> spare;
  bool failed = false;
  // What the rows replaced of float samples that were not numbers or infinite, each row once.
  codecs::NonFiniteTally non_finite;

  // The job of rows [y0, y1) of a source, into `grid` or `out` or neither.
  psd_import::RowJob job(Source& s, psd_import::TileGrid* grid, std::uint8_t* out, std::int32_t y0,
                         std::int32_t y1) {
    return psd_import::RowJob{grid, out, s.rect, y0, y1, s.rows, s.planes.fills, s.planes.inverted(),
                              s.empty.format(), s.planes.lab16, &non_finite, s.counted.data()};
  }

  // Keeps the source's tiles of rows from tile row `keep` on; the buffers of the others go to the
  // spares when `spare_them`.
  void drop(Source& s, std::int32_t keep, bool spare_them) {
    if (rows_done) {
      // Rows below the tiles kept are read again by a later pass only.
      const std::int64_t from = std::max<std::int64_t>(s.rect.y0, std::int64_t{s.held0} * 256) - s.rect.y0;
      const std::int64_t to = std::min<std::int64_t>(s.rect.y1, std::int64_t{std::min(keep, s.held1)} * 256) - s.rect.y0;
      if (from < to)
        for (const auto& rows : s.rows)
          if (rows) rows_done(rows->stored_rows(static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to)));
    }
    raster::Surface kept = s.empty;
    for (const auto& [coord, tile] : s.surface->tiles()) {
      if (coord.ty >= keep) {
        kept.put_tiles(raster::TileEntry{coord, tile});
      } else if (spare_them && tile.use_count() == 1) {
        spare.push_back(std::move(tile->data));
      }
    }
    *s.surface = std::move(kept);
    s.held0 = std::max(s.held0, keep);
    if (s.held0 >= s.held1) s.held0 = s.held1 = 0;
  }

  std::expected<void, IoError> supply(const geom::Rect& band, std::uint64_t budget) {
    // A road that reads the document whole gains nothing from the bands: the file is read whole
    // instead, which lets the compressed layers go as it decodes them.
    if (band == canvas) {
      failed = true;
      return std::unexpected(IoError::unsupported("the document is read whole"));
    }
    struct Piece {
      std::size_t source;
      geom::Rect rows;
    };
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      Source& s = sources[i];
      const auto [ty0, ty1] = tile_rows(s.rect, band.y0, band.y1);
      if (ty0 >= ty1) continue;
      // Bands come down the canvas: a run held apart from the one wanted is from an earlier pass.
      if (s.held0 < s.held1 && (ty1 < s.held0 || ty0 > s.held1)) drop(s, s.held1, true);
      const auto add = [&](std::int32_t a, std::int32_t b) {
        if (a >= b) return;
        const geom::Rect rows{s.rect.x0, std::max(s.rect.y0, a * 256), s.rect.x1,
                              static_cast<std::int32_t>(std::min<std::int64_t>(s.rect.y1, std::int64_t{b} * 256))};
        pieces.push_back(Piece{i, rows});
      };
      if (s.held0 >= s.held1) {
        add(ty0, ty1);
      } else {
        add(ty0, std::min(ty1, s.held0));
        add(std::max(ty0, s.held1), ty1);
      }
    }
    if (pieces.empty()) return {};
    // A band whose tiles the budget cannot hold sends the file to the whole read, which weighs
    // every layer before it decodes one and refuses what cannot be held.
    std::uint64_t tiles = 0;
    for (const Piece& p : pieces) {
      const geom::TileRange range = p.rows.tiles();
      tiles += static_cast<std::uint64_t>(range.columns()) * static_cast<std::uint64_t>(range.rows());
    }
    if (tiles * sources.front().empty.format().bytes_per_pixel() * raster::TILE_PIXELS > budget) {
      failed = true;
      return std::unexpected(IoError::out_of_memory("not enough memory for a band of the layers"));
    }
    try {
      std::vector<std::unique_ptr<psd_import::TileGrid>> grids;
      std::vector<psd_import::RowJob> jobs;
      std::vector<std::pair<psd_import::TileGrid*, std::size_t>> made;
      for (const Piece& p : pieces) {
        const Source& s = sources[p.source];
        grids.push_back(std::make_unique<psd_import::TileGrid>(*s.surface, p.rows));
        for (std::size_t t = 0; t < grids.back()->size(); ++t) made.emplace_back(grids.back().get(), t);
        jobs.push_back(job(sources[p.source], grids.back().get(), nullptr, p.rows.y0, p.rows.y1));
      }
      // The spares are handed out before the tiles are made on the pool.
      std::vector<std::vector<std::uint8_t>> given(made.size());
      for (std::size_t t = 0; t < made.size() && !spare.empty(); ++t) {
        given[t] = std::move(spare.back());
        spare.pop_back();
      }
      spare.clear();
      base::parallel_for(made.size(), [&](std::size_t t) { made[t].first->make(made[t].second, std::move(given[t])); });
      if (!psd_import::decode_rows(jobs)) {
        failed = true;
        return std::unexpected(IoError::psd("a layer's rows could not be decoded"));
      }
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        Source& s = sources[pieces[k].source];
        *s.surface = grids[k]->finish(std::move(*s.surface));
        const std::int32_t a = pieces[k].rows.y0 >> 8, b = ((pieces[k].rows.y1 - 1) >> 8) + 1;
        if (s.held0 >= s.held1) {
          s.held0 = a;
          s.held1 = b;
        } else {
          s.held0 = std::min(s.held0, a);
          s.held1 = std::max(s.held1, b);
        }
      }
    } catch (const std::bad_alloc&) {
      failed = true;
      return std::unexpected(IoError::out_of_memory("not enough memory to read the layers"));
    }
    return {};
  }

  // The rows of every layer that meet a part, decoded into the layers' own part buffers, which the
  // compositor then reads through LayerRows: what is held is a part's rows, however many layers
  // there are. The compressed rows are let go a tile row at a time.
  std::expected<const compose::LayerRows*, IoError> supply_part(const geom::Rect& part,
                                                                std::uint64_t budget) {
    if (part.height() > static_cast<std::uint32_t>(part_rows))
      throw base::Panic("a part taller than its rows");
    std::vector<psd_import::RowJob> jobs;
    try {
      for (Source& s : sources) {
        const std::int32_t y0 = std::max(part.y0, s.rect.y0), y1 = std::min(part.y1, s.rect.y1);
        s.part0 = s.part1 = 0;
        if (y0 >= y1) continue;
        const std::size_t bytes = s.rect.width() * s.empty.format().bytes_per_pixel() * part.height();
        if (s.part.size() < bytes) {
          part_bytes += bytes - s.part.size();
          if (part_bytes > budget) {
            failed = true;
            return std::unexpected(IoError::out_of_memory("not enough memory for a band of the layers"));
          }
          s.part.resize(bytes);
        }
        // A pass that starts again from the top reads the rows it let go from the page cache.
        if (y0 < s.unreported) s.unreported = y0;
        jobs.push_back(job(s, nullptr, s.part.data(), y0, y1));
        s.part0 = y0;
        s.part1 = y1;
      }
      if (!psd_import::decode_rows(jobs)) {
        failed = true;
        return std::unexpected(IoError::psd("a layer's rows could not be decoded"));
      }
    } catch (const std::bad_alloc&) {
      failed = true;
      return std::unexpected(IoError::out_of_memory("not enough memory to read the layers"));
    }
    if (rows_done) {
      for (Source& s : sources) {
        if (s.part0 >= s.part1 || (s.part1 - s.unreported < 256 && s.part1 < std::min(s.rect.y1, canvas.y1)))
          continue;
        for (const auto& rows : s.rows)
          if (rows)
            rows_done(rows->stored_rows(static_cast<std::uint64_t>(s.unreported - s.rect.y0),
                                        static_cast<std::uint64_t>(s.part1 - s.rect.y0)));
        s.unreported = s.part1;
      }
    }
    return this;
  }

  const Source* held(const doc::Layer& layer) const noexcept {
    const auto it = by_surface.find(layer.content.raster());
    return it == by_surface.end() ? nullptr : &sources[it->second];
  }

  bool holds(const doc::Layer& layer) const noexcept override { return held(layer) != nullptr; }

  bool meets(const doc::Layer& layer, const geom::Rect& rect) const noexcept override {
    const Source* s = held(layer);
    return s && !rect.intersect(s->rect).intersect({s->rect.x0, s->part0, s->rect.x1, s->part1}).is_empty();
  }

  void read_rgba(const doc::Layer& layer, const geom::Rect& rect,
                 std::span<raster::Rgba> out) const override {
    const Source& s = *held(layer);
    const std::size_t width = rect.width();
    if (out.size() < width * static_cast<std::size_t>(rect.height()))
      throw base::Panic("layer rows out of range");
    const geom::Rect inside = rect.intersect(s.rect);
    const std::size_t bpp = s.empty.format().bytes_per_pixel(), stride = s.rect.width() * bpp;
    for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
      raster::Rgba* row = out.data() + static_cast<std::size_t>(y - rect.y0) * width;
      if (inside.is_empty() || y < inside.y0 || y >= inside.y1) {
        std::fill_n(row, width, s.fallback);
        continue;
      }
      if (y < s.part0 || y >= s.part1) throw base::Panic("layer rows not supplied");
      const std::size_t before = static_cast<std::size_t>(inside.x0 - rect.x0), in = inside.width();
      std::fill_n(row, before, s.fallback);
      raster::read_rgba_run(s.empty.format(),
                            s.part.data() + static_cast<std::size_t>(y - s.part0) * stride +
                                static_cast<std::size_t>(inside.x0 - s.rect.x0) * bpp,
                            in, row + before);
      std::fill_n(row + before + in, width - before - in, s.fallback);
    }
  }

  // Whether the rows no band needs decode: those above and below the canvas. A whole read decodes
  // every row of a layer and drops a channel one of whose rows does not decode, wherever the row
  // lies; they are decoded once here and kept nowhere, so that a file with such a row is read whole
  // and gives that picture, and says what it lost. Their compressed rows are let go after.
  bool rows_outside_decode() {
    const std::int32_t below = canvas.y1;
    std::vector<psd_import::RowJob> jobs;
    for (Source& s : sources) {
      const auto outside = [&](std::int32_t y0, std::int32_t y1) {
        if (y0 < y1) jobs.push_back(job(s, nullptr, nullptr, y0, y1));
      };
      outside(s.rect.y0, std::min(s.rect.y1, canvas.y0));
      outside(std::max(s.rect.y0, below), s.rect.y1);
    }
    if (jobs.empty()) return true;
    if (!psd_import::decode_rows(jobs)) return false;
    if (rows_done)
      for (const psd_import::RowJob& job : jobs)
        for (const auto& rows : job.rows)
          if (rows)
            rows_done(rows->stored_rows(static_cast<std::uint64_t>(job.y0 - job.rect.y0),
                                        static_cast<std::uint64_t>(job.y1 - job.rect.y0)));
    return true;
  }

  void release(const geom::Rect& band) {
    // The next band begins at this one's end: the tile rows above the one that row lies in are done,
    // and all of them after the last band.
    const bool last = band.y1 >= canvas.y1;
    const std::int32_t keep = last ? INT32_MAX : band.y1 >> 8;
    for (Source& s : sources)
      if (s.held0 < s.held1 && s.held0 < keep) drop(s, keep, !last);
  }
};

PsdBands::PsdBands(std::unique_ptr<State> state) : state_(std::move(state)) {}
PsdBands::~PsdBands() = default;

std::unique_ptr<PsdBands> PsdBands::open(std::string_view name, std::span<const std::uint8_t> bytes,
                                         const ExportCallbacks& callbacks) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "8BPS", 4) != 0) return nullptr;
  auto read = psd_import::read_deferred(name, bytes, callbacks);
  if (!read || read->unread_masks || read->records.size() != read->result->stored_bounds.size()) return nullptr;
  auto state = std::make_unique<State>();
  state->read = std::move(*read);
  state->rows_done = callbacks.input_done;
  doc::Document& document = state->read.result->document;
  if (!compose::band_local(document)) return nullptr;
  state->canvas = geom::Rect::from_size(document.size.width, document.size.height);
  const psd::Header& header = state->read.file->header;
  for (std::size_t i = 0; i < state->read.records.size(); ++i) {
    const auto& [id, rect] = state->read.result->stored_bounds[i];
    doc::Layer* layer = document.layer_mut(id);
    raster::Surface* surface = layer ? layer->content.raster() : nullptr;
    if (!surface) return nullptr;
    State::Source s;
    s.surface = surface;
    s.empty = *surface;
    s.fallback = raster::to_rgba(surface->format(), surface->default_pixel());
    s.rect = rect;
    s.unreported = std::clamp(state->canvas.y0, rect.y0, rect.y1);
    s.planes = psd_import::record_planes(*state->read.records[i], surface->format());
    auto rows = psd_import::open_rows(s.planes.stored, rect, surface->format(), header.depth, header.psb);
    if (!rows) return nullptr;
    s.rows = std::move(*rows);
    s.counted.assign(rect.height(), 0);
    state->by_surface.emplace(surface, state->sources.size());
    state->sources.push_back(std::move(s));
  }
  if (state->sources.empty()) return nullptr;
  std::uint64_t row_bytes = 0;
  for (const State::Source& s : state->sources)
    row_bytes += s.rect.width() * s.empty.format().bytes_per_pixel();
  state->part_rows = static_cast<std::int32_t>(std::clamp<std::uint64_t>(PART_BYTES / row_bytes, 1, 256));
  try {
    if (!state->rows_outside_decode()) return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return std::unique_ptr<PsdBands>(new PsdBands(std::move(state)));
}

const doc::Document& PsdBands::document() const noexcept {
  return state_->read.result->document;
}

std::vector<std::string> PsdBands::warnings() const {
  std::vector<std::string> out = state_->read.result->warnings;
  // One warning of the samples replaced, counting what the read and the rows decoded so far met.
  codecs::NonFinite replaced = state_->read.non_finite;
  replaced += state_->non_finite.total();
  if (!replaced.any()) return out;
  std::string said = codecs::non_finite_message(replaced, codecs::SampleType::F32);
  if (const auto at = state_->read.non_finite_warning)
    out[*at] = std::move(said);
  else
    out.push_back(std::move(said));
  return out;
}

bool PsdBands::failed() const noexcept {
  return state_->failed;
}

BandHooks PsdBands::hooks(std::uint64_t memory_budget) {
  BandHooks hooks;
  State* state = state_.get();
  hooks.before = [state, memory_budget](const geom::Rect& band) { return state->supply(band, memory_budget); };
  hooks.after = [state](const geom::Rect& band) { state->release(band); };
  hooks.part = [state, memory_budget](const geom::Rect& part) {
    return state->supply_part(part, memory_budget);
  };
  hooks.part_rows = state->part_rows;
  return hooks;
}

}  // namespace ostrel::io
