#include "ostrel/io/psd_bands.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "import_layers.hpp"
#include "layer_tiles.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/render.hpp"

namespace ostrel::io {

struct PsdBands::State {
  // One layer whose tiles are decoded band by band: its surface in the document, its rectangle,
  // the planes its rows interleave from, and the run of tile rows it holds.
  struct Source {
    raster::Surface* surface = nullptr;
    raster::Surface empty;  // the surface without tiles: its format and default pixel
    geom::Rect rect;
    psd_import::RecordPlanes planes;
    std::vector<std::optional<psd::PlaneRows>> rows;
    std::int32_t held0 = 0, held1 = 0;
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
  geom::Rect canvas;
  // Buffers of tiles let go, for the next band's tiles: its memory is then already the process's.
  std::vector<std::vector<std::uint8_t>> spare;
  bool failed = false;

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
        jobs.push_back(psd_import::RowJob{grids.back().get(), s.rect, p.rows.y0, p.rows.y1, s.rows, s.planes.fills,
                                          s.planes.inverted(), s.empty.format(), s.planes.lab16});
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

  // Whether the rows the bands never decode do: those above the canvas and below its last tile row.
  // A whole read decodes every row of a layer and drops a channel one of whose rows does not decode,
  // wherever the row lies; they are decoded once here and kept nowhere, so that a file with such a
  // row is read whole and gives that picture, and says what it lost. Their compressed rows are let
  // go after.
  bool rows_outside_decode() {
    const std::int32_t below = static_cast<std::int32_t>(std::min<std::int64_t>(
        INT32_MAX, (std::int64_t{canvas.y1} + 255) / 256 * 256));
    std::vector<psd_import::RowJob> jobs;
    for (const Source& s : sources) {
      const auto job = [&](std::int32_t y0, std::int32_t y1) {
        if (y0 < y1)
          jobs.push_back(psd_import::RowJob{nullptr, s.rect, y0, y1, s.rows, s.planes.fills, s.planes.inverted(),
                                            s.empty.format(), s.planes.lab16});
      };
      job(s.rect.y0, std::min(s.rect.y1, canvas.y0));
      job(std::max(s.rect.y0, below), s.rect.y1);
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
    s.rect = rect;
    s.planes = psd_import::record_planes(*state->read.records[i], surface->format());
    auto rows = psd_import::open_rows(s.planes.stored, rect, surface->format(), header.depth, header.psb);
    if (!rows) return nullptr;
    s.rows = std::move(*rows);
    state->sources.push_back(std::move(s));
  }
  if (state->sources.empty()) return nullptr;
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

const std::vector<std::string>& PsdBands::warnings() const noexcept {
  return state_->read.result->warnings;
}

bool PsdBands::failed() const noexcept {
  return state_->failed;
}

BandHooks PsdBands::hooks(std::uint64_t memory_budget) {
  BandHooks hooks;
  State* state = state_.get();
  hooks.before = [state, memory_budget](const geom::Rect& band) { return state->supply(band, memory_budget); };
  hooks.after = [state](const geom::Rect& band) { state->release(band); };
  return hooks;
}

}  // namespace ostrel::io
