// One Photoshop layer record as a document layer: its kind from the tagged blocks it carries, the
// properties every layer shares, its pixel mask and its pixels.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "import_layers.hpp"
#include "layer_content.hpp"
#include "layer_tiles.hpp"
#include "psd/resource_maps.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/io/psd_import.hpp"
#include "ostrel/io/psd_pixels.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/tile.hpp"
#include "ostrel/vector/render.hpp"
#include "psd/adjust_map.hpp"
#include "psd/effects_map.hpp"
#include "psd/fill_blocks.hpp"
#include "psd/vector_map.hpp"

namespace ostrel::io::psd_import {
namespace {

using psd::Code;
using psd::LayerRecord;
using psd::TaggedBlock;

// Longest side accepted for a layer or mask rectangle. Larger ones are imported as empty with a
// warning, which also keeps width times height far from overflowing 64 bits.
constexpr std::int64_t MAX_SIDE = 300000;

// For keys held as pointers in the tables below. The pointer must address at least four
// characters, which nothing here checks; the overload for literals below has its length checked by
// the compiler.
Code code4(const char* key) {
  return {std::uint8_t(key[0]), std::uint8_t(key[1]), std::uint8_t(key[2]), std::uint8_t(key[3])};
}

Code code(const char (&key)[5]) {
  return {std::uint8_t(key[0]), std::uint8_t(key[1]), std::uint8_t(key[2]), std::uint8_t(key[3])};
}

bool has(const LayerRecord& r, const char (&key)[5]) {
  return find_block(r, key) != nullptr;
}

// The order of the key table decides, not the order of the blocks in the record: with both vector
// mask blocks present, "vsms" is returned even if "vmsk" comes first. The result points into the
// table, so it outlives the record.
template <std::size_t N>
const char* first_key(const LayerRecord& r, const char* const (&keys)[N]) {
  for (const char* k : keys) {
    const Code c{std::uint8_t(k[0]), std::uint8_t(k[1]), std::uint8_t(k[2]), std::uint8_t(k[3])};
    for (const auto& b : r.blocks)
      if (b.key == c) return k;
  }
  return nullptr;
}

constexpr const char* FILL_KEYS[] = {"SoCo", "GdFl", "PtFl"};
constexpr const char* VECTOR_MASK_KEYS[] = {"vsms", "vmsk"};
constexpr const char* ADJUSTMENT_KEYS[] = {"levl", "curv", "hue2", "brit", "nvrt", "thrs", "post", "expA",
                                           "vibA", "blnc", "mixr", "grdm", "phfl", "selc", "blwh", "clrL"};
constexpr const char* SMART_KEYS[] = {"SoLd", "SoLE", "PlLd"};

// Wording for warnings. A key outside the table gives the neutral word, so the message stays
// readable.
std::string adjustment_name(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> names[] = {{"brit", "Brightness/Contrast"},
                                                                            {"levl", "Levels"},
                                                                            {"curv", "Curves"},
                                                                            {"expA", "Exposure"},
                                                                            {"vibA", "Vibrance"},
                                                                            {"hue2", "Hue/Saturation"},
                                                                            {"blnc", "Color Balance"},
                                                                            {"selc", "Selective Color"},
                                                                            {"blwh", "Black & White"},
                                                                            {"phfl", "Photo Filter"},
                                                                            {"mixr", "Channel Mixer"},
                                                                            {"clrL", "Color Lookup"},
                                                                            {"nvrt", "Invert"},
                                                                            {"post", "Posterize"},
                                                                            {"thrs", "Threshold"},
                                                                            {"grdm", "Gradient Map"}};
  for (const auto& [k, n] : names)
    if (k == key) return std::string(n);
  return "adjustment";
}

std::string key_text(const Code& c) {
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(c.data()), 4));
}

// Blending ranges: eight bytes a channel (this layer's black and white pairs, then the underlying
// ones), the composite grey first.
doc::BlendIf blend_if_from_ranges(const psd::Bytes& ranges) {
  doc::BlendIf out;
  // Trailing bytes that do not fill a group of eight are ignored: 20 bytes set entries 0 and 1 and
  // drop the last four.
  for (std::size_t i = 0; i + 8 <= ranges.size(); i += 8) {
    const auto* p = ranges.data() + i;
    doc::BlendRangePair pair{doc::BlendRange{{p[0], p[1]}, {p[2], p[3]}},
                             doc::BlendRange{{p[4], p[5]}, {p[6], p[7]}}};
    out.set(i / 8, pair);
  }
  return out;
}

// A missing block, a failed parse, a parse without a value and a value of another type all end as
// none, so callers need just one test and fall back to their defaults.
template <class T>
std::optional<T> parsed_as(const TaggedBlock* b) {
  if (!b) return std::nullopt;
  auto p = b->parsed();
  if (!p || !*p) return std::nullopt;
  if (const T* v = std::get_if<T>(&**p)) return *v;
  return std::nullopt;
}

// An empty block counts the same as a missing one.
std::optional<std::uint8_t> first_byte(const TaggedBlock* b) {
  if (!b || b->data.empty()) return std::nullopt;
  return b->data[0];
}

// Inverted rectangles count as empty too, so the sizes computed after this test are positive.
bool rect_empty(const psd::Rect& r) {
  return r.left >= r.right || r.top >= r.bottom;
}
// Widens before subtracting, since edges from a file can be too far apart for 32 bits. An inverted
// rectangle is not reported here, so callers test rect_empty as well.
bool rect_too_large(const psd::Rect& r) {
  return std::int64_t{r.right} - r.left > MAX_SIDE || std::int64_t{r.bottom} - r.top > MAX_SIDE;
}
geom::Rect geom_rect(const psd::Rect& r) {
  return geom::Rect{r.left, r.top, r.right, r.bottom};
}

// True if the record lists the channel, whether or not its data decodes.
bool has_channel(const LayerRecord& r, std::int16_t id) {
  return std::any_of(r.channels.begin(), r.channels.end(), [&](const auto& c) { return c.first == id; });
}

// A mask Photoshop rendered from other data (the shape or the placement) is not the user's.
void drop_rendered_mask(doc::Layer& layer, const LayerRecord& r) {
  const auto* m = std::get_if<psd::LayerMask>(&r.mask);
  // Bit 0x08 marks a mask rendered from other data. The mask is kept if the record has channel -3
  // with its own rectangle, because apply_common then took the layer's mask from that channel. The
  // call must come after apply_common, which sets the mask.
  if (m && (m->flags & 0x08) && !(has_channel(r, -3) && m->real)) layer.mask.reset();
}

// Pixels [x0, x1) of row y of the record's rectangle, from one row per channel, into the tiles.
void place_row(TileGrid& grid, const geom::Rect& rect, std::int32_t y, std::int32_t x0, std::int32_t x1,
               std::span<const std::optional<pixels::ByteView>> planes, std::size_t first,
               std::span<const pixels::Bytes> fills, std::span<const bool> invert, const color::PixelFormat& format,
               bool lab16, codecs::NonFinite* seen) {
  const std::size_t bpp = format.bytes_per_pixel();
  // Splits the run at tile edges: x from 250 to 600 is written as 250 to 256, 256 to 512 and 512
  // to 600. The shift and the mask also work for negative positions, where x = -1 is column 255 of
  // tile -1.
  for (std::int32_t x = x0; x < x1;) {
    const std::int32_t tx = x >> 8;
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(x1, (std::int64_t{tx} + 1) * 256));
    raster::Tile& tile = grid.at(tx, y >> 8);
    std::uint8_t* out = tile.data.data() + (static_cast<std::size_t>(y & 255) * 256 + static_cast<std::size_t>(x & 255)) * bpp;
    const auto count = static_cast<std::size_t>(end - x);
    // The planes are indexed from the left edge of the record's rectangle, while the output
    // address is relative to the tile.
    pixels::interleave_run(planes, fills, first + static_cast<std::size_t>(x - rect.x0), count, format.sample, invert,
                           out, seen);
    // Rescales just the run written above, so that no sample is converted twice when a row crosses
    // several tiles.
    if (lab16) pixels::lab16_ab_rescale(std::span(out, count * bpp), format.channels(), pixels::LabDirection::ToDocument);
    x = end;
  }
}

// The planes of a record's rectangle as a surface: each tile is interleaved straight from the
// planes on the pool, without a whole-layer buffer of interleaved pixels, and tiles holding only
// the default pixel are never stored.
raster::Surface surface_from_planes(raster::Surface surface, const geom::Rect& rect,
                                    std::span<const std::optional<pixels::ByteView>> planes,
                                    std::span<const pixels::Bytes> fills, std::span<const bool> invert,
                                    bool lab16, codecs::NonFiniteTally& tally) {
  TileGrid grid(surface, rect);
  const color::PixelFormat format = surface.format();
  // Each task writes to one tile, so the tiles need no lock. Non-finite samples are counted in a
  // local value and added to the shared tally once per tile.
  base::parallel_for(grid.size(), [&](std::size_t i) {
    const geom::Rect c = rect.intersect(grid.coord(i).rect());
    if (c.is_empty()) return;
    grid.make(i);
    codecs::NonFinite seen;
    for (std::int32_t y = c.y0; y < c.y1; ++y)
      place_row(grid, rect, y, c.x0, c.x1, planes, static_cast<std::size_t>(y - rect.y0) * rect.width(), fills,
                invert, format, lab16, &seen);
    tally.add(seen);
  });
  return grid.finish(std::move(surface));
}

// The same decoded row by row straight into the tiles (decode_rows). Nothing when a channel is a
// zlib stream or does not decode; the caller then takes the road of whole planes, which also says
// why. `rows_done`, if any, hears from the pool's workers the share of the rows decoded so far.
std::optional<raster::Surface> surface_from_rows(raster::Surface surface, const geom::Rect& rect,
                                                 std::span<const psd::ChannelData* const> channels,
                                                 std::span<const pixels::Bytes> fills, std::span<const bool> invert,
                                                 bool lab16, std::uint16_t depth, bool psb,
                                                 codecs::NonFiniteTally& tally,
                                                 const std::function<void(float)>& rows_done = {}) {
  const color::PixelFormat format = surface.format();
  // A null result here costs nothing: no tile has been made yet and the caller still holds its own
  // copy of the inputs.
  const auto rows = open_rows(channels, rect, format, depth, psb);
  if (!rows) return std::nullopt;
  TileGrid grid(surface, rect);
  // Every overlapping tile is made before decoding starts, because several tasks of decode_rows
  // can write different rows of the same tile and none of them may be the one to create it.
  base::parallel_for(grid.size(), [&](std::size_t i) {
    if (!rect.intersect(grid.coord(i).rect()).is_empty()) grid.make(i);
  });
  const RowJob job{&grid, nullptr, rect, rect.y0, rect.y1, *rows, fills, invert, format, lab16, &tally};
  std::atomic<std::uint64_t> decoded{0};
  const auto done = [&](std::size_t, std::uint64_t count) {
    // fetch_add returns the earlier value, so the count is added again to get the total after this
    // chunk. Workers can report out of order, and a later call may carry a smaller share.
    const std::uint64_t rows_now = decoded.fetch_add(count) + count;
    rows_done(static_cast<float>(static_cast<double>(rows_now) / static_cast<double>(rect.height())));
  };
  // After a failure the grid holds partly written tiles; it is dropped here and the incoming
  // surface is not returned.
  if (!decode_rows(std::span(&job, 1), rows_done ? std::function<void(std::size_t, std::uint64_t)>(done) : nullptr))
    return std::nullopt;
  return grid.finish(std::move(surface));
}

// Gives the first channel with this id, or null. The pointer goes into the record and holds as
// long as its channel list is not changed.
const psd::ChannelData* first_channel(const LayerRecord& r, std::int16_t id) {
  for (const auto& [cid, data] : r.channels)
    if (cid == id) return &data;
  return nullptr;
}

}  // namespace

// Notes whether the default pixel is all zero bytes, which lets make take zeroed memory or clear a
// buffer in one call instead of copying the pixel 65536 times per tile.
TileGrid::TileGrid(const raster::Surface& surface, const geom::Rect& rect)
    : format_(surface.format()),
      rect_(rect),
      background_(surface.default_bytes().begin(), surface.default_bytes().end()),
      zero_background_(std::all_of(background_.begin(), background_.end(), [](std::uint8_t b) { return b == 0; })) {
  // Tiles are listed in the order the range yields them, and made_ runs parallel to that list. An
  // entry stays null until make is called for it.
  for (const geom::TileCoord t : rect.tiles()) coords_.push_back(t);
  made_.resize(coords_.size());
  const geom::TileRange range = rect.tiles();
  tx0_ = range.tx0();
  ty0_ = range.ty0();
  columns_ = static_cast<std::size_t>(range.columns());
}

// A buffer passed for reuse is taken only if its size is exactly one tile; any other size,
// including the empty default, leads to a fresh tile. The returned reference refers to a tile the
// grid owns, so it is for use before finish.
raster::Tile& TileGrid::make(std::size_t i, std::vector<std::uint8_t> reuse) {
  auto tile = std::make_shared<raster::Tile>();
  const std::size_t bpp = format_.bytes_per_pixel();
  if (reuse.size() == bpp * raster::TILE_PIXELS) {
    tile->data = std::move(reuse);
    // Every pixel of a tile the rectangle covers is written; the others start blank.
    const geom::Rect cell = coords_[i].rect();
    // A reused buffer still holds old pixels. A tile wholly inside the rectangle gets them all
    // overwritten, but one that sticks out must be blanked first or the old pixels would show
    // outside the layer.
    if (rect_.intersect(cell) != cell) {
      if (zero_background_) {
        std::memset(tile->data.data(), 0, tile->data.size());
      } else {
        for (std::size_t p = 0; p < raster::TILE_PIXELS; ++p)
          std::memcpy(tile->data.data() + p * bpp, background_.data(), bpp);
      }
    }
  } else if (zero_background_) {
    // Pages mapped in one call: a fault per page of every tile costs more than filling it.
    tile->data = base::mapped_bytes(bpp * raster::TILE_PIXELS);
  } else {
    *tile = raster::Tile::filled(format_, background_);
  }
  made_[i] = std::move(tile);
  return *made_[i];
}

raster::Surface TileGrid::finish(raster::Surface surface) {
  // Tiles that match the default pixel throughout are dropped in parallel, each task touching its
  // own entry. The rest are moved into the one surface serially, which leaves the grid empty:
  // finish is for one call.
  base::parallel_for(made_.size(), [&](std::size_t i) {
    if (made_[i] && !raster::Tile::content_bounds(*made_[i], background_)) made_[i].reset();
  });
  for (std::size_t i = 0; i < coords_.size(); ++i)
    if (made_[i]) surface.put_tiles(raster::TileEntry{coords_[i], std::move(made_[i])});
  return surface;
}

// Lists the planes in the order interleaving expects: colour ids from 0, then alpha, whose id is
// -1. An RGB layer gives 0, 1, 2, -1. The last channel of the format is taken to be alpha.
RecordPlanes record_planes(const LayerRecord& r, const color::PixelFormat& layer_format) {
  RecordPlanes out;
  const bool cmyk = layer_format.mode == color::ColorMode::Cmyk;
  const std::size_t colours = layer_format.channels() - 1;
  for (std::size_t i = 0; i <= colours; ++i) {
    const bool alpha = i == colours;
    const auto id = alpha ? std::int16_t{-1} : static_cast<std::int16_t>(i);
    // These values stand in for channels the record lacks: zero for colour and full coverage for
    // alpha, so a layer stored without transparency comes out opaque.
    out.fills.push_back(alpha ? pixels::max_sample(layer_format.sample) : pixels::zero_sample(layer_format.sample));
    if (i < 8) out.invert[i] = cmyk && !alpha;
    // Null for a channel the record does not have. The pointers refer to the record, which must
    // outlive the result.
    out.stored.push_back(first_channel(r, id));
  }
  out.lab16 = layer_format.mode == color::ColorMode::Lab && layer_format.sample == color::SampleType::U16;
  return out;
}

// Opens every stored channel for reading row by row, or none at all: one channel that cannot be
// read this way sends the whole record to the slower path. Missing channels stay empty in the
// result and are later replaced by their fill.
std::optional<std::vector<std::optional<psd::PlaneRows>>> open_rows(std::span<const psd::ChannelData* const> channels,
                                                                  const geom::Rect& rect,
                                                                  const color::PixelFormat& format,
                                                                  std::uint16_t depth, bool psb) {
  // The rows are handed on as samples of the document's type, so the stored depth must match it: a
  // depth of 16 needs two-byte samples, and a depth of 1 is turned away.
  if (depth != 8 * pixels::sample_bytes(format.sample)) return std::nullopt;
  std::vector<std::optional<psd::PlaneRows>> rows(channels.size());
  bool any = false;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    if (!channels[i]) continue;
    if (!channels[i]->compression) return std::nullopt;
    auto opened = psd::PlaneRows::open(*channels[i]->compression, channels[i]->bytes(),
                                       channels[i]->layout(rect.width(), rect.height(), depth, psb));
    if (!opened) return std::nullopt;
    rows[i] = std::move(*opened);
    any = true;
  }
  // With no stored channel at all there is nothing to read by rows. The path of whole planes then
  // finds the same and gives the warning.
  if (!any) return std::nullopt;
  return rows;
}

// Cuts the rows of all jobs into chunks and decodes them on the pool. It returns false as soon as
// any row fails; the destinations are then partly written and must not be used. The callback runs
// on the workers, so it has to tolerate concurrent calls.
bool decode_rows(std::span<const RowJob> jobs, const std::function<void(std::size_t, std::uint64_t)>& rows_done) {
  struct Chunk {
    std::size_t job;
    std::int32_t y0, y1;
  };
  std::vector<Chunk> chunks;
  // A few rows of a few layers are spread over every worker too.
  std::size_t rows = 0;
  for (const RowJob& job : jobs) rows += static_cast<std::size_t>(std::max(job.y1 - job.y0, 0));
  // Aims at about four chunks per worker: 320 rows on 8 workers allow at most 10 rows a chunk. The
  // lower bound of 1 keeps the loop below advancing when there are fewer rows than that.
  const std::size_t few = std::max<std::size_t>(1, rows / (4 * base::worker_count()));
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const RowJob& job = jobs[j];
    // Bytes of one channel's row. They set the size of a chunk at 256 KiB per channel: a 4000-byte
    // row allows 65 rows, before the limits of 256 rows and of the count above apply.
    const std::size_t row_bytes = job.rect.width() * pixels::sample_bytes(job.format.sample);
    // Enough rows to a task that handing them out costs little, never straddling two tile rows.
    const std::size_t grain = std::min(
        few, std::clamp<std::size_t>((std::size_t{256} << 10) / std::max<std::size_t>(row_bytes, 1), 1, 256));
    // Each chunk ends at the job's end, the next multiple of 256 or after grain rows, whichever
    // comes first. With grain 100, rows 250 to 600 become 250-256, 256-356, 356-456, 456-512 and
    // 512-600.
    for (std::int32_t y = job.y0; y < job.y1;) {
      const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(
          {job.y1, (std::int64_t{y >> 8} + 1) * 256, std::int64_t{y} + static_cast<std::int64_t>(grain)}));
      chunks.push_back(Chunk{j, y, end});
      y = end;
    }
  }
  // Tells the other tasks to give up. Relaxed order is enough because the flag guards no other
  // data, and the final read happens after the pool has finished.
  std::atomic<bool> failed{false};
  base::parallel_for(chunks.size(), [&](std::size_t k) {
    const RowJob& job = jobs[chunks[k].job];
    codecs::NonFinite seen;
    std::vector<std::uint8_t> looked_at;  // a row decoded only to be read, for its count
    const std::size_t row_bytes = job.rect.width() * pixels::sample_bytes(job.format.sample);
    // One row per channel, reused for every row of the chunk. The views are set up once and keep
    // pointing at the same bytes while the decoder overwrites them; an absent channel has no view
    // and takes its fill.
    std::vector<std::uint8_t> scratch(row_bytes * job.rows.size());
    std::vector<std::optional<pixels::ByteView>> planes(job.rows.size());
    for (std::size_t c = 0; c < job.rows.size(); ++c)
      if (job.rows[c]) planes[c] = pixels::ByteView(scratch.data() + c * row_bytes, row_bytes);
    for (std::int32_t y = chunks[k].y0; y < chunks[k].y1; ++y) {
      if (failed.load(std::memory_order_relaxed)) return;
      // Rows of a channel are numbered from the top of the layer's rectangle, not from where the
      // job starts: with the top at 100, y = 130 is row 30 even if the job begins at 120.
      const auto r = static_cast<std::uint64_t>(y - job.rect.y0);
      for (std::size_t c = 0; c < job.rows.size(); ++c) {
        if (!job.rows[c]) continue;
        if (!job.rows[c]->row(r, std::span(scratch.data() + c * row_bytes, row_bytes))) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
      // Rows of one job are each a single task's: the row's count byte is this task's to set.
      codecs::NonFinite* count = job.tally ? &seen : nullptr;
      // exchange marks the row and returns the old mark, so a row that an earlier read already
      // counted is passed on without a counter and its non-finite samples are not reported twice.
      if (count && job.counted) count = std::exchange(job.counted[r], std::uint8_t{1}) ? nullptr : count;
      if (job.grid) {
        place_row(*job.grid, job.rect, y, job.rect.x0, job.rect.x1, planes, 0, job.fills, job.invert,
                  job.format, job.lab16, count);
      } else if (job.out) {
        const std::size_t bytes = job.rect.width() * job.format.bytes_per_pixel();
        // The output buffer starts at the job's first row, unlike the channel rows, which start at
        // the rectangle's top.
        std::uint8_t* row = job.out + static_cast<std::size_t>(y - job.y0) * bytes;
        pixels::interleave_run(planes, job.fills, 0, job.rect.width(), job.format.sample, job.invert, row, count);
        if (job.lab16)
          pixels::lab16_ab_rescale(std::span(row, bytes), job.format.channels(),
                                   pixels::LabDirection::ToDocument);
      } else if (count && job.format.sample == color::SampleType::F32) {
        // A row no picture holds is counted as a whole read, which keeps it in the layer, counts it.
        looked_at.resize(job.rect.width() * job.format.bytes_per_pixel());
        pixels::interleave_run(planes, job.fills, 0, job.rect.width(), job.format.sample, job.invert,
                               looked_at.data(), count);
      }
    }
    // Added once per finished chunk, which keeps the workers off the shared tally. A chunk that
    // failed has returned earlier and adds nothing.
    if (job.tally) job.tally->add(seen);
    if (rows_done) rows_done(chunks[k].job, static_cast<std::uint64_t>(chunks[k].y1 - chunks[k].y0));
  });
  return !failed.load();
}

// Recognised by the start of its text, as the kind alone also covers other limits. If that wording
// changes, a lack of memory would be reported as a channel that cannot be decoded.
bool out_of_memory(const psd::PsdError& error) {
  return error.kind() == psd::PsdError::Kind::Limit && error.text().starts_with("not enough memory");
}

// Where a record's bounds are looked for: the record_surface of a layer read without its pixels.
bool bounds_wanted(const LayerRecord& r, const color::PixelFormat& format) {
  // The conditions are the same ones under which record_surface returns early, so no bounds are
  // searched for a layer that will be imported as empty anyway.
  if (rect_empty(r.rect) || rect_too_large(r.rect)) return false;
  const auto count = static_cast<std::uint64_t>(std::int64_t{r.rect.right} - r.rect.left) *
                     static_cast<std::uint64_t>(std::int64_t{r.rect.bottom} - r.rect.top);
  return count * format.bytes_per_pixel() <= psd::MAX_DECODED_BYTES;
}

// Finds the content rectangle of a layer whose pixels stay unread, together with the channels that
// fail to decode. It is const and runs on several workers at once for different records. An
// allocation failure comes back as refused and does not escape into the pool.
Ctx::FoundBounds Ctx::content_bounds_of(const LayerRecord& record, bool decode_whole) const {
  FoundBounds found;
  try {
    ContentScan scan = record_content_bounds(record, layer_format, psd.header.depth, psd.header.psb, decode_whole);
    // Every plane is checked as well, as cheaply as its code lets: PackBits rows by their lengths
    // (their runs only where the lengths do not hold, for the whole read's words; a fault in the
    // runs of rows whose lengths hold is the read's to find, as it decodes them), a zlib stream
    // inflated and let go. One the budget would not let the bounds decode whole stays unchecked,
    // as its bounds stay unfound.
    const RecordPlanes planes = record_planes(record, layer_format);
    const std::size_t colours = planes.stored.size() - 1;
    // One mark per plane, in the order of record_planes. It is handed to the second scan so that
    // the marked planes are left out.
    std::vector<char> dropped(planes.stored.size(), 0);
    bool dropped_since = false;  // a plane the bounds rested on that the whole read drops
    bool any = false;
    for (std::size_t i = 0; i < planes.stored.size(); ++i) {
      const psd::ChannelData* data = planes.stored[i];
      if (!data) continue;
      const auto id = i == colours ? std::int16_t{-1} : static_cast<std::int16_t>(i);
      Decodes decodes = scan.planes[i];
      // A count of non-finite samples for a plane is taken as proof that the plane was read, so it
      // is not decoded a second time.
      if (decodes == Decodes::Unknown && scan.non_finite[i]) decodes = Decodes::Yes;
      if (decodes == Decodes::Unknown && (decode_whole || !heavy(*data, psd.header.depth, layer_format))) {
        const auto checked =
            channel_decodes(record, id, *data, record.rect, psd.header.depth, psd.header.psb, hooks.input_done);
        // Running out of memory says nothing about the data. The whole result is refused, so the
        // plane is not listed as damaged.
        if (!checked && out_of_memory(checked.error())) {
          found.refused = true;
          return found;
        }
        decodes = checked ? Decodes::Yes : Decodes::No;
        // Noted only if the scan itself had not already found the plane undecodable; in that case
        // the bounds do not rest on it and no second scan is needed.
        dropped_since = dropped_since || (decodes == Decodes::No && scan.planes[i] != Decodes::No);
      } else if (hooks.input_done) {
        // What the bounds read of it is read: the mapping's copy of those pages may go.
        hooks.input_done(data->bytes());
      }
      if (decodes == Decodes::No) {
        found.undecodable.push_back(id);
        dropped[i] = 1;
      } else {
        // A plane left unchecked counts as present. none_decodes is therefore set only when no
        // channel is stored or each stored one is known to fail.
        any = true;
      }
    }
    found.none_decodes = !any;
    // The first bounds may come from a plane that has since proved unreadable. The scan is
    // repeated without such planes, so that the bounds match what a full read would produce.
    if (dropped_since)
      scan = record_content_bounds(record, layer_format, psd.header.depth, psd.header.psb, decode_whole,
                                   dropped);
    found.rect = scan.bounds;
  } catch (const std::bad_alloc&) {
    found.refused = true;
  }
  return found;
}

// Used when mask pixels are not read: it decodes the channel just to give the same warnings a full
// read would. A missing channel passes silently, as does a heavy one when float streams are kept
// stored.
void Ctx::check_mask(const LayerRecord& r, std::int16_t id, const psd::Rect& rect, const std::string& name) {
  const psd::ChannelData* data = first_channel(r, id);
  if (!data || (float_streams_stored() && heavy(*data, psd.header.depth, mask_format))) return;
  // Decoded whole, a mask's message names how it fails: the same check gives the same words.
  const auto checked = channel_decodes(r, id, *data, rect, psd.header.depth, psd.header.psb, hooks.input_done);
  if (checked) return;
  if (out_of_memory(checked.error())) {
    refuse_pixels(fmt::format("the mask of layer \"{}\"", name), std::int64_t{rect.right} - rect.left,
                  std::int64_t{rect.bottom} - rect.top, mask_format.bytes_per_pixel());
    return;
  }
  // The whole read's words are those of its decode of the plane, which the runs checked piece by
  // piece need not share: the plane is checked again as that decode reads it.
  const auto worded = r.check_channel(id, psd.header.depth, psd.header.psb);
  warn(fmt::format("layer \"{}\": channel {} could not be decoded ({}); treated as empty", name, id,
                   (worded ? checked : worded).error().message()));
}

// The whole read is admitted by the decoded size of all its layers at once; finding the bounds
// decodes whole only the channels it cannot read by rows, and is weighed by those alone.
void Ctx::find_content_bounds() {
  // A document without layer information has nothing to search.
  if (!psd.layer_info) return;
  std::vector<const LayerRecord*> wanted;
  for (const LayerRecord& r : psd.layer_info->records)
    if (bounds_wanted(r, layer_format)) wanted.push_back(&r);
  // The sum saturates instead of wrapping, so an enormous total cannot turn into a small one that
  // fits the budget. It must be complete before the workers start, since the decision below rests
  // on the total.
  for (const LayerRecord* r : wanted) whole_bytes = base::sat_add(whole_bytes, heavy_bytes(*r, layer_format, psd.header.depth));
  bounds_budget = hooks.layers_budget.value_or(raster::allocation_limit());
  // Decided once for the whole document: heavy channels are decoded whole for all the wanted
  // layers or for none of them.
  const bool decode_whole = !float_streams_stored() && whole_bytes <= bounds_budget;
  std::vector<FoundBounds> found(wanted.size());
  // Marks the records that were processed; this local name hides the member that counts finished
  // layers. Elements are chars because neighbouring bits of a vector<bool> must not be written
  // from different threads.
  std::vector<char> done(wanted.size(), 0);
  base::parallel_for(wanted.size(), [&](std::size_t i) {
    if (interrupted()) return;
    found[i] = content_bounds_of(*wanted[i], decode_whole);
    done[i] = 1;
  });
  // The map is filled after the pool has finished, on one thread. Records skipped by an
  // interruption stay out of it, and record_surface computes their bounds itself when it finds no
  // entry.
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (done[i]) found_bounds.emplace(wanted[i], found[i]);
}

// The size is rounded up to whole megabytes: 1000x1000 pixels of 4 bytes are 4000000 bytes and are
// given as 4 MB. The sides must be positive, as the casts would turn a negative one into a huge
// number.
void Ctx::refuse_pixels(std::string_view what, std::int64_t width, std::int64_t height,
                        std::size_t bytes_per_pixel) {
  const auto bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * bytes_per_pixel;
  refuse(fmt::format("not enough memory to read {}: its {}x{} pixels take {} MB", what, width, height,
                     (bytes + 1'048'575) / 1'048'576));
}

// Returns the first block with the key, or null. The pointer refers to the record's own list, so
// it must not be kept past the record.
const TaggedBlock* find_block(const LayerRecord& record, const char (&key)[5]) {
  const Code c = code(key);
  for (const auto& b : record.blocks)
    if (b.key == c) return &b;
  return nullptr;
}

// Copies the blocks in file order, leaving out those in the dropped list. Blocks that import also
// reads but that are not listed, such as "lmfx" or "knko", are kept as well.
std::vector<doc::PsdBlock> preserved_blocks(std::span<const TaggedBlock> blocks) {
  static const Code dropped[] = {code("luni"), code("lsct"), code("lsdk"), code("lclr"), code("lfx2"),
                                 code("lfxs"), code("iOpa"), code("lyid"), code("lspf")};
  std::vector<doc::PsdBlock> out;
  for (const auto& b : blocks) {
    if (std::find(std::begin(dropped), std::end(dropped), b.key) != std::end(dropped)) continue;
    out.push_back(doc::PsdBlock{b.key, doc::share_bytes(b.data)});
  }
  return out;
}

// Turns one level of the layer tree into layers, keeping the order of the nodes, and calls itself
// for groups. It needs psd.layer_info to be present, and each node's index must lie within its
// records.
std::vector<doc::Layer> Ctx::build(const std::vector<psd::LayerNode>& nodes, std::size_t depth) {
  std::vector<doc::Layer> out;
  const auto& records = psd.layer_info->records;
  for (const auto& node : nodes) {
    // An interruption or a refusal ends the loop with the layers built so far, so the caller has
    // to look at those states before it trusts the list to be complete.
    if (interrupted() || refusal) break;
    const LayerRecord& r = records[node.index];
    if (!node.group) {
      out.push_back(layer_from_record(r));
      continue;
    }
    const std::string name = r.display_name();
    doc::GroupContent group;
    // The limit bounds the recursion. A group at the limit is still created with its name and
    // properties, but without children.
    if (depth < MAX_GROUP_DEPTH) {
      group.children = build(node.children, depth + 1);
    } else {
      warn(fmt::format("group `{}` nests deeper than {} groups; its contents were not imported", name,
                       MAX_GROUP_DEPTH));
    }
    const auto divider = r.section_divider();
    // Only a divider that says closed folds the group; a missing or different divider leaves it
    // expanded.
    group.expanded = !(divider && divider->kind == psd::SectionKind::ClosedFolder);
    // The first block in file order that carries one of the three keys is parsed and the rest are
    // ignored, even when parsing gives nothing.
    for (const auto& b : r.blocks) {
      if (b.key != psd::code("artb") && b.key != psd::code("artd") && b.key != psd::code("abdd")) continue;
      group.artboard = comps_map::parse_artboard(b.data);
      break;
    }
    doc::Layer layer(name, doc::LayerContent(std::move(group)));
    layer.psd_blocks = preserved_blocks(r.blocks);
    std::optional<psd::BlendKey> blend_override;
    // A blend mode stored in the group's divider takes precedence over the one in its layer
    // record.
    if (divider && divider->blend) blend_override = divider->blend;
    // The vector mask comes second because it can discard the pixel mask set here. Groups do not
    // go through finish_leaf, so they add nothing to its count and their channels are not released
    // by it.
    apply_common(layer, r, blend_override);
    apply_vector_mask(layer, r);
    out.push_back(std::move(layer));
  }
  return out;
}

// Picks the layer kind by precedence: adjustment, smart object, type, shape, fill, then plain
// pixels. A record can carry blocks of several kinds, so changing the order of the tests changes
// how such records are imported.
doc::Layer Ctx::layer_from_record(const LayerRecord& r) {
  const std::string name = r.display_name();
  const char* adjustment = first_key(r, ADJUSTMENT_KEYS);
  const char* smart = first_key(r, SMART_KEYS);
  const char* fill = first_key(r, FILL_KEYS);
  const bool vector_mask = first_key(r, VECTOR_MASK_KEYS) != nullptr;

  // Shape content is not mapped: such a layer keeps its record's pixels and every block raw, so that
  // a PSD save writes it back as Photoshop made it.
  std::optional<doc::Layer> fill_layer;
  if (adjustment) {
    doc::Layer layer(name, doc::LayerContent(adjustment_content(r, adjustment, name)));
    layer.psd_blocks = preserved_blocks(r.blocks);
    return finish_leaf(std::move(layer), r);
  }
  // A record that also has a type block is left to the type branch below.
  if (smart && !has(r, "TySh")) {
    doc::Layer layer(name, doc::LayerContent(smart_content(r, smart, name)));
    layer.psd_blocks = preserved_blocks(r.blocks);
    // The smart object's record and the layer's kept block are one shared buffer.
    const Code key{std::uint8_t(smart[0]), std::uint8_t(smart[1]), std::uint8_t(smart[2]),
                   std::uint8_t(smart[3])};
    // Shares the data of the block that smart_content was chosen by, so the raw bytes are held
    // once.
    for (const doc::PsdBlock& b : layer.psd_blocks)
      if (b.key == key) {
        layer.content.smart()->psd_raw = b.data;
        break;
      }
    layer = finish_leaf(std::move(layer), r);
    // Has to follow finish_leaf, which sets the mask that may be dropped here.
    drop_rendered_mask(layer, r);
    return layer;
  }
  // Every record with a type block is a type layer, however little of it reads.
  if (std::optional<doc::TextLayer> text = type_layer(r, name)) {
    doc::Layer layer(name, doc::LayerContent(std::move(*text)));
    layer.psd_blocks = preserved_blocks(r.blocks);
    layer = finish_leaf(std::move(layer), r);
    drop_rendered_mask(layer, r);
    return layer;
  }
  bool shape = false;
  // A record is a shape if it has "vscg", or "vstk" together with a vector mask. Otherwise a fill
  // block with a vector mask decides: it is a shape when read_fill declines it. An unreadable fill
  // without a vector mask falls through to pixels.
  if (has(r, "vscg") || (vector_mask && has(r, "vstk"))) {
    shape = true;
  } else if (fill) {
    fill_layer = read_fill(r, fill, name, vector_mask);
    shape = !fill_layer && vector_mask;
  }
  if (shape) return shape_layer(r, name);
  doc::Layer layer =
      fill_layer ? std::move(*fill_layer) : doc::Layer(name, doc::LayerContent(record_surface(r, name)));
  layer.psd_blocks = preserved_blocks(r.blocks);
  return finish_leaf(std::move(layer), r);
}

// A shape layer: the outline of its vector-mask block filled and stroked as its blocks say, with
// Photoshop's rendering as its pixels until it changes.
doc::Layer Ctx::shape_layer(const LayerRecord& r, const std::string& name) {
  doc::vector::ShapeLayer shape;
  // The first key of the table that is present is used. A fill that cannot be parsed leaves the
  // shape without one at this point, and shape_from_blocks runs on the shape afterwards.
  if (const char* f = first_key(r, FILL_KEYS))
    for (const auto& b : r.blocks)
      if (std::memcmp(b.key.data(), f, 4) == 0) {
        shape.fill = blocks::parse_fill(f, b.data);
        break;
      }
  // Called even if the result may be replaced below, because it also gives the warnings and notes
  // the rectangles that finish_leaf collects.
  raster::Surface pixels = record_surface(r, name);
  // The key must not be longer than four characters, as the comparison runs over the key's length
  // against a four-byte code.
  const auto lookup = [&](std::string_view key) -> std::optional<psd::Bytes> {
    for (const auto& b : r.blocks)
      if (std::equal(key.begin(), key.end(), b.key.begin())) return b.data;
    return std::nullopt;
  };
  vector_map::shape_from_blocks(shape, lookup, psd.header.width, psd.header.height, resolution);
  // The stored rendering is used whenever the record has a usable rectangle. Without one, the
  // outline is rendered over the whole canvas; an inverted path counts even with no subpaths,
  // since it covers everything. With no outline either, the blank surface is kept.
  if (!rect_empty(r.rect) && !rect_too_large(r.rect)) {
    shape.cache = std::move(pixels);
  } else if (!shape.path.subpaths.empty() || shape.path.inverted) {
    shape.cache =
        vector::render_shape(shape, layer_format, geom::Rect::from_size(psd.header.width, psd.header.height));
  } else {
    shape.cache = std::move(pixels);
  }
  doc::Layer layer(name, doc::LayerContent(std::move(shape)));
  layer.psd_blocks = preserved_blocks(r.blocks);
  // Tries the keys in the order in which apply_vector_mask looks for them, so the raw bytes kept
  // belong to the block that order prefers.
  for (const char* key : VECTOR_MASK_KEYS) {
    const auto it = std::find_if(layer.psd_blocks.begin(), layer.psd_blocks.end(),
                                 [&](const doc::PsdBlock& b) { return b.key == code4(key); });
    if (it == layer.psd_blocks.end()) continue;
    layer.content.shape()->psd_raw = it->data;
    break;
  }
  // The outline is the shape's, not a vector mask over it.
  layer = finish_leaf(std::move(layer), r, false);
  drop_rendered_mask(layer, r);
  return layer;
}

// The key must come from first_key on the same record: the block is dereferenced without a test
// for having been found.
doc::adjust::Adjustment Ctx::adjustment_content(const LayerRecord& r, const char* key,
                                                const std::string& name) {
  const Code wanted{std::uint8_t(key[0]), std::uint8_t(key[1]), std::uint8_t(key[2]), std::uint8_t(key[3])};
  const auto found =
      std::find_if(r.blocks.begin(), r.blocks.end(), [&](const TaggedBlock& b) { return b.key == wanted; });
  const TaggedBlock* block = &*found;
  const TaggedBlock* cged = find_block(r, "CgEd");
  std::optional<std::span<const std::uint8_t>> extra;
  if (cged) extra = std::span<const std::uint8_t>(cged->data);
  doc::adjust::Adjustment adjustment =
      adjust_map::parse(block->key, block->data, extra, adjust_map::mode_code(layer_format.mode));
  // An adjustment that cannot be read still becomes a layer, and its block is kept among the
  // preserved ones. For a colour lookup the block is read a second time, just to obtain the reason
  // for the message.
  if (adjustment.get_if<doc::adjust::Unsupported>()) {
    std::string detail;
    if (block->key == code("clrL"))
      if (auto lookup = adjust_map::read_lookup(block->data); !lookup)
        detail = fmt::format(" ({})", lookup.error());
    warn(fmt::format(
        "layer \"{}\": its {} settings could not be read{}; the layer is kept as saved but has no effect",
        name, adjustment_name(key), detail));
  }
  return adjustment;
}

// The common end of every non-group layer: it takes over the rectangles noted while the content
// was read, applies the shared properties, releases the channel data and reports progress. Shapes
// pass false for vector_mask because their outline is already the content.
doc::Layer Ctx::finish_leaf(doc::Layer layer, const LayerRecord& r, bool vector_mask) {
  // record_surface leaves the rectangle in stored_rect. exchange empties it at once, otherwise the
  // next layer without pixels would inherit this one's bounds. stored_bounds and stored_records
  // are extended together so that their entries match by index.
  if (stored_rect) {
    stored_bounds.emplace_back(layer.id, *std::exchange(stored_rect, std::nullopt));
    stored_records.push_back(&r);
  }
  if (content_rect) content_bounds.emplace_back(layer.id, *std::exchange(content_rect, std::nullopt));
  apply_common(layer, r, std::nullopt);
  if (vector_mask) apply_vector_mask(layer, r);
  // Must come after apply_common, which still decodes the mask from these channels.
  release_channels(r);
  ++done;
  // Layers fill the span from 0.1 to 0.95 of the progress: 5 of 10 layers give 0.525. The count is
  // raised to at least 1 to avoid dividing by zero.
  const double p =
      static_cast<double>(done) * 0.85 / static_cast<double>(std::max<std::size_t>(record_count, 1)) + 0.1;
  if (std::isfinite(p)) hooks.report(static_cast<float>(std::min(p, 1.0)));
  return layer;
}

// With a vector mask only a pattern fill makes a fill layer; a solid or gradient one is a shape.
std::optional<doc::Layer> Ctx::read_fill(const LayerRecord& r, const char* key, const std::string& name,
                                         bool vector_mask) {
  const TaggedBlock* block = nullptr;
  for (const auto& b : r.blocks)
    if (std::memcmp(b.key.data(), key, 4) == 0) {
      block = &b;
      break;
    }
  auto fill = block ? blocks::parse_fill(key, block->data) : std::nullopt;
  // Without a vector mask the record is imported as pixels, which deserves a warning. With one,
  // the caller makes a shape layer instead, so nothing is said here.
  if (!fill) {
    if (!vector_mask) warn(fmt::format("layer \"{}\": unreadable {} fill; imported as pixels", name, key));
    return std::nullopt;
  }
  // A softened vector mask is no shape outline: the layer stays a fill, drawn anew.
  const auto* m = std::get_if<psd::LayerMask>(&r.mask);
  // Either a density other than 255 or a feather above zero makes the vector mask soft. Absent
  // parameters count as a hard mask.
  const bool soft = m && m->params &&
                    ((m->params->vector_density && *m->params->vector_density != 255) ||
                     (m->params->vector_feather && *m->params->vector_feather > 0));
  // None without a warning tells layer_from_record to build a shape. A pattern fill or a soft mask
  // stays a fill layer.
  if (vector_mask && !soft && !fill->pattern()) return std::nullopt;
  doc::Layer layer(name, doc::LayerContent(*fill));
  // The stored pixels are kept beside a copy of the fill they were made for. They are not kept for
  // a soft vector mask, nor for a record with an empty rectangle.
  if (r.rect.right > r.rect.left && r.rect.bottom > r.rect.top && !(vector_mask && soft))
    layer.fill_cache = doc::FillCache{*fill, record_surface(r, name)};
  return layer;
}

// Fills in the properties shared by groups and other layers, and the pixel mask last. The mask
// part returns early when there is no mask, so anything that applies to every layer has to stand
// before it.
void Ctx::apply_common(doc::Layer& layer, const LayerRecord& r, std::optional<psd::BlendKey> blend_override) {
  const std::string name = layer.name.str();
  layer.visible = (r.flags & 0x02) == 0;
  // Stored as one byte: 255 is 1.0 and 128 is about 0.502.
  layer.opacity = static_cast<float>(r.opacity) / 255.0f;
  const auto fill_opacity = parsed_as<psd::block_data::FillOpacity>(find_block(r, "iOpa"));
  layer.fill_opacity = fill_opacity ? static_cast<float>(fill_opacity->value) / 255.0f : 1.0f;
  layer.clipped = r.clipping != 0;

  const psd::BlendKey key = blend_override.value_or(r.blend);
  if (key.kind == psd::BlendKind::Other) {
    const Code c = key.code();
    warn(fmt::format("layer \"{}\": unknown blend mode {}; using Normal", name,
                     base::debug_quoted(key_text(c))));
    layer.blend = color::blend::BlendMode::Normal;
  } else {
    // The number of the blend kind is cast directly, so both enumerations have to give the same
    // mode the same value.
    layer.blend = static_cast<color::blend::BlendMode>(static_cast<std::uint8_t>(key.kind));
  }

  if (const auto p = parsed_as<psd::block_data::Protection>(find_block(r, "lspf"))) {
    layer.locks.transparency = p->flags & 1u;
    layer.locks.pixels = p->flags & 2u;
    layer.locks.position = p->flags & 4u;
    layer.locks.artboard = (p->flags & 8u) || (p->flags & 16u);
    layer.locks.all = p->flags & 0x80000000u;
  }
  // This record flag can set the transparency lock but not clear it, so it adds to what the
  // protection block said.
  if (r.flags & 0x01) layer.locks.transparency = true;
  if (const auto s = parsed_as<psd::block_data::SheetColor>(find_block(r, "lclr")))
    layer.label =
        s->index >= 1 && s->index <= 11 ? static_cast<doc::LabelColor>(s->index) : doc::LabelColor::None;

  // Three blocks can hold the effects, and the first one found in this order is parsed. If it is
  // present but unreadable, the layer keeps just its enabled state with an empty list; the next
  // block is not tried.
  const TaggedBlock* fx = find_block(r, "lmfx");
  if (!fx) fx = find_block(r, "lfx2");
  if (!fx) fx = find_block(r, "lfxs");
  if (fx) {
    if (auto parsed = effects_map::parse_lfx2(fx->data)) {
      layer.effects.enabled = parsed->first;
      layer.effects.items = std::move(parsed->second);
    } else {
      layer.effects.enabled = effects_map::effects_enabled(fx->data);
      layer.effects.items.clear();
    }
    layer.effects.reference.reset();
    // The raw bytes come from "lfx2" or "lfxs", even if "lmfx" was parsed. Those two are the ones
    // preserved_blocks leaves out, while "lmfx" stays among the kept blocks. With "lmfx" alone
    // there are no raw bytes here.
    const TaggedBlock* raw = find_block(r, "lfx2");
    if (!raw) raw = find_block(r, "lfxs");
    layer.effects.psd_raw = raw ? doc::share_bytes(raw->data) : nullptr;
  } else if (const TaggedBlock* legacy = find_block(r, "lrFX");
             legacy && r.section_type() != 1 && r.section_type() != 2) {
    // The older effects block is consulted only if none of the newer three exists, and not for
    // records of section type 1 or 2. When it does not parse, the effects stay untouched.
    if (auto parsed = effects_map::parse_lrfx(legacy->data)) {
      layer.effects.enabled = parsed->first;
      layer.effects.items = std::move(parsed->second);
      layer.effects.psd_raw = nullptr;
      layer.effects.reference.reset();
    }
  }
  // Two 64-bit floats take 16 bytes. The size test is what makes it valid to read both without
  // checking the results.
  if (const TaggedBlock* b = find_block(r, "fxrp"); b && b->data.size() >= 16) {
    psd::Reader rd(b->data);
    const double x = *rd.f64(), y = *rd.f64();
    layer.effects.reference = geom::Point{x, y};
  }
  if (const TaggedBlock* b = find_block(r, "brst")) {
    std::uint32_t bits = 0;
    // A list of big-endian 32-bit channel numbers becomes a bit set: 0 and 2 give binary 101,
    // which is 5. Numbers outside 0 to 31 are skipped, since shifting by them would be undefined,
    // and the signed type turns the largest values negative.
    for (std::size_t i = 0; i + 4 <= b->data.size(); i += 4) {
      const auto v =
          static_cast<std::int32_t>(std::uint32_t{b->data[i]} << 24 | std::uint32_t{b->data[i + 1]} << 16 |
                                    std::uint32_t{b->data[i + 2]} << 8 | b->data[i + 3]);
      if (v >= 0 && v <= 31) bits |= 1u << v;
    }
    layer.excluded_channels = bits;
  }
  // A missing or empty block and the value 0 mean no knockout, 1 is shallow, and any other value
  // is deep.
  const auto knockout = first_byte(find_block(r, "knko"));
  layer.advanced.knockout = !knockout || *knockout == 0 ? doc::Knockout::None
                            : *knockout == 1            ? doc::Knockout::Shallow
                                                        : doc::Knockout::Deep;
  // The second argument is the answer for a missing or empty block, and it differs between the
  // settings below: two of them are on unless the file says otherwise.
  auto flag = [&](const char(&k)[5], bool missing) {
    const auto v = first_byte(find_block(r, k));
    return v ? *v != 0 : missing;
  };
  layer.advanced.blend_interior = flag("infx", false);
  layer.advanced.blend_clipped = flag("clbl", true);
  layer.advanced.transparency_shapes = flag("tsly", true);
  layer.advanced.layer_mask_hides_effects = flag("lmgm", false);
  layer.advanced.vector_mask_hides_effects = flag("vmgm", false);
  layer.blend_if = blend_if_from_ranges(r.blending_ranges);
  if (const auto id = parsed_as<psd::block_data::PsdLayerId>(find_block(r, "lyid"))) layer.psd_id = id->id;

  // Pixel mask.
  layer.mask.reset();
  const auto* m = std::get_if<psd::LayerMask>(&r.mask);
  if (!m || r.channels.empty()) return;
  std::int16_t id = 0;
  psd::Rect rect;
  std::uint8_t fill_value = 0, flags = 0;
  // When channel -3 exists and has its own rectangle, it is used with its own background and
  // flags, and channel -2 is not read. The -3 test here must agree with the one in
  // drop_rendered_mask and apply_vector_mask.
  if (has_channel(r, -3) && m->real) {
    id = -3;
    rect = m->real->rect;
    fill_value = m->real->background;
    flags = m->real->flags;
  } else if (has_channel(r, -2)) {
    id = -2;
    rect = m->rect;
    fill_value = m->default_color;
    flags = m->flags;
  } else {
    return;
  }
  const float fill = static_cast<float>(fill_value) / 255.0f;
  // The background byte becomes the surface's default, so it applies outside the stored rectangle:
  // 255 shows the layer there and 0 hides it.
  raster::Surface surface = raster::Surface::with_default(mask_format, std::span<const float>(&fill, 1));
  if (!rect_empty(rect) && rect_too_large(rect)) {
    warn(fmt::format("layer \"{}\": its mask ({}x{}) is larger than {} pixels a side; imported as empty",
                     name, std::int64_t{rect.right} - rect.left, std::int64_t{rect.bottom} - rect.top,
                     MAX_SIDE));
  } else if (!rect_empty(rect) && hooks.layer_pixels) {
    const std::int64_t width = std::int64_t{rect.right} - rect.left,
                       height = std::int64_t{rect.bottom} - rect.top;
    const auto no_memory = [&] {
      refuse_pixels(fmt::format("the mask of layer \"{}\"", name), width, height,
                    mask_format.bytes_per_pixel());
    };
    try {
      const psd::ChannelData* stored[] = {first_channel(r, id)};
      const pixels::Bytes zero[] = {pixels::zero_sample(mask_format.sample)};
      const bool no_invert[] = {false};
      // The surface is passed as a copy, so if reading by rows fails the fallback below still has
      // the blank one with its default value. Whole-plane decoding then either succeeds or
      // supplies the reason for the warning.
      if (auto direct = surface_from_rows(surface, geom_rect(rect), stored, zero, no_invert, false, psd.header.depth,
                                          psd.header.psb, non_finite)) {
        surface = std::move(*direct);
      } else if (auto plane = r.decode_channel(id, psd.header.depth, psd.header.psb); !plane) {
        if (out_of_memory(plane.error())) {
          no_memory();
        } else {
          warn(fmt::format("layer \"{}\": channel {} could not be decoded ({}); treated as empty", name, id,
                           plane.error().message()));
        }
      } else if (!plane->empty()) {
        const std::optional<pixels::ByteView> planes[] = {pixels::ByteView(*plane)};
        surface =
            surface_from_planes(std::move(surface), geom_rect(rect), planes, zero, no_invert, false, non_finite);
      }
    } catch (const std::bad_alloc&) {
      no_memory();
    }
  } else if (!rect_empty(rect)) {
    // The pixels are not read in this mode, so the mask created below holds just its background.
    // The flag records that masks were left unread, and the channel is checked for warnings if
    // bounds were asked for.
    unread_masks = true;
    if (hooks.layer_content_bounds) {
      check_mask(r, id, rect, name);
    }
  }
  // The mask is attached even if its pixels could not be read or its rectangle is empty; its
  // background, density and flags still affect the layer.
  doc::LayerMask mask{std::move(surface)};
  mask.density =
      m->params && m->params->user_density ? static_cast<float>(*m->params->user_density) / 255.0f : 1.0f;
  mask.feather = m->params && m->params->user_feather ? static_cast<float>(*m->params->user_feather) : 0.0f;
  // Bits set in the file turn things off: 0x02 disables the mask and 0x01 unlinks it from the
  // layer.
  mask.enabled = (flags & 0x02) == 0;
  mask.linked = (flags & 0x01) == 0;
  layer.mask = std::move(mask);
}

// Reads the record's pixels, or notes their bounds when pixels are not wanted. Problems do not
// stop the import here: the result is an empty surface together with a warning or a refusal.
// Reading by rows is tried first and whole planes second.
raster::Surface Ctx::record_surface(const LayerRecord& r, const std::string& name) {
  raster::Surface empty(layer_format);
  if (rect_empty(r.rect)) return empty;
  const std::int64_t width = std::int64_t{r.rect.right} - r.rect.left;
  const std::int64_t height = std::int64_t{r.rect.bottom} - r.rect.top;
  if (rect_too_large(r.rect)) {
    // Not silently: the layer survives, empty, and the user learns which one lost its pixels.
    warn(fmt::format("layer \"{}\": its bounds ({}x{}) are larger than {} pixels a side; imported as empty",
                     name, width, height, MAX_SIDE));
    return empty;
  }
  // Cannot overflow 64 bits, because oversized rectangles have already returned: at most 300000
  // times 300000.
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (count * layer_format.bytes_per_pixel() > psd::MAX_DECODED_BYTES) {
    warn(fmt::format("layer \"{}\": its {}x{} pixels exceed the decoding limit; imported as empty", name,
                     width, height));
    return empty;
  }
  // The rectangles noted in this branch are picked up by finish_leaf, which runs next for the same
  // layer. An empty surface is returned to stand for the unread pixels.
  if (!hooks.layer_pixels) {
    stored_rect = geom_rect(r.rect);
    if (hooks.layer_content_bounds) {
      const auto it = found_bounds.find(&r);
      // Bounds found in advance are used if there are any. Otherwise they are computed now under
      // the same budget rule, except that a budget of 0 does not stand in the way of decoding
      // whole.
      const FoundBounds found =
          it != found_bounds.end()
              ? it->second
              : content_bounds_of(r, !float_streams_stored() && (whole_bytes <= bounds_budget || bounds_budget == 0));
      if (found.refused) {
        refuse_pixels(fmt::format("layer \"{}\"", name), width, height, layer_format.bytes_per_pixel());
        return empty;
      }
      for (const std::int16_t id : found.undecodable)
        warn(fmt::format("layer \"{}\": channel {} could not be decoded; treated as empty", name, id));
      if (found.none_decodes)
        warn(fmt::format("layer \"{}\": no channel data for its {}x{} bounds; treated as empty", name, width, height));
      if (found.rect) {
        // Without found bounds the rectangle of the stored pixels serves in their place. It may be
        // larger than the content, and a warning says so, except when float streams are being kept
        // stored.
        content_rect = found.rect;
      } else if (float_streams_stored()) {
        content_rect = stored_rect;
      } else {
        content_rect = stored_rect;
        warn(fmt::format("layer \"{}\": its bounds are the rectangle its pixels are stored for: finding its content "
                         "would decode {} MB of its channels whole ({} MB for all the layers), past the {} MB the "
                         "memory budget leaves",
                         name, base::whole_mb(heavy_bytes(r, layer_format, psd.header.depth)), base::whole_mb(whole_bytes),
                         bounds_budget / 1'048'576));
      }
    }
    return empty;
  }
  const std::string layer_named = fmt::format("layer \"{}\"", name);
  const auto no_memory = [&] {
    refuse_pixels(layer_named, width, height, layer_format.bytes_per_pixel());
    return empty;
  };
  // These ids have to follow the order of record_planes, as the decoded planes are later matched
  // with its fills and invert flags by position.
  std::vector<std::int16_t> ids;
  for (std::size_t c = 0; c < color_channels; ++c) ids.push_back(static_cast<std::int16_t>(c));
  ids.push_back(-1);
  const RecordPlanes record = record_planes(r, layer_format);
  const std::vector<pixels::Bytes>& fills = record.fills;
  const std::vector<const psd::ChannelData*>& stored = record.stored;
  const std::span<const bool> invert = record.inverted();
  const bool lab16 = record.lab16;
  // The layer's rows decoded count as its share of the layers read, which finish_leaf completes.
  const std::function<void(float)> report = hooks.reporter();
  const double layers_before = static_cast<double>(done);
  const double layers = static_cast<double>(std::max<std::size_t>(record_count, 1));
  // With 2 of 4 layers finished and half of this one decoded, the progress is 0.1 + 0.85 * 2.5 /
  // 4, or about 0.631.
  const auto rows_done = [&](float share) {
    report(static_cast<float>(std::min(1.0, 0.1 + 0.85 * (layers_before + share) / layers)));
  };
  try {
    if (auto direct = surface_from_rows(raster::Surface(layer_format), geom_rect(r.rect), stored, fills, invert, lab16,
                                        psd.header.depth, psd.header.psb, non_finite, rows_done))
      return std::move(*direct);
  } catch (const std::bad_alloc&) {
    return no_memory();
  }
  // The slower path: whole planes are decoded in parallel, each task writing to its own index. It
  // also finds out which channels fail, which reading by rows does not tell.
  std::vector<std::optional<psd::Bytes>> planes(ids.size());
  // One element for each task to write: a vector<bool> packs its elements into shared words.
  std::vector<char> failed(ids.size(), 0), refused(ids.size(), 0);
  try {
    base::parallel_for(ids.size(), [&](std::size_t i) {
      // A channel the record lacks is not a failure; it stays empty and is replaced by its fill
      // without a warning.
      if (!has_channel(r, ids[i])) return;
      auto plane = r.decode_channel(ids[i], psd.header.depth, psd.header.psb);
      if (!plane) {
        failed[i] = 1;
        refused[i] = out_of_memory(plane.error());
      } else if (!plane->empty()) {
        planes[i] = std::move(*plane);
      } else {
        // A listed channel that decodes to no bytes is reported like one that does not decode.
        failed[i] = 1;
      }
    });
  } catch (const std::bad_alloc&) {
    return no_memory();
  }
  // Tested before the warnings, so that a lack of memory is not also described as damaged
  // channels.
  if (std::ranges::any_of(refused, [](char c) { return c != 0; })) return no_memory();
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (failed[i] && has_channel(r, ids[i]))
      warn(fmt::format("layer \"{}\": channel {} could not be decoded; treated as empty", name, ids[i]));
  // With no plane at all the fills would give a solid opaque rectangle, so an empty surface is
  // returned instead.
  if (std::none_of(planes.begin(), planes.end(), [](const auto& p) { return p.has_value(); })) {
    warn(fmt::format("layer \"{}\": no channel data for its {}x{} bounds; treated as empty", name, width,
                     height));
    return empty;
  }
  // The views point into planes, which has to stay alive and unchanged until the surface is
  // finished.
  std::vector<std::optional<pixels::ByteView>> views;
  for (std::size_t i = 0; i < ids.size(); ++i)
    views.push_back(planes[i] ? std::optional<pixels::ByteView>(*planes[i]) : std::nullopt);
  try {
    return surface_from_planes(raster::Surface(layer_format), geom_rect(r.rect), views, fills, invert, lab16,
                               non_finite);
  } catch (const std::bad_alloc&) {
    return no_memory();
  }
}

// Frees the channel data of a record once its layer is finished. Nothing that needs the pixels or
// the mask of this record may run afterwards.
void Ctx::release_channels(const LayerRecord& r) {
  if (!release || release->records.empty()) return;
  // The index is computed from the record's address, so r must be an element of psd.layer_info's
  // own list; a copy would give a meaningless number. The records in release are expected in the
  // same order.
  const auto index = static_cast<std::size_t>(&r - psd.layer_info->records.data());
  if (index >= release->records.size()) return;
  for (auto& [id, channel] : release->records[index].channels) {
    // Swapping with an empty buffer gives the memory back, whereas clear would keep the capacity.
    psd::Bytes().swap(channel.data);
    // Channels read in place: the caller may let the pages of their bytes go, else the compressed
    // file stays resident beside the decoded layers.
    if (!channel.borrowed.empty() && hooks.input_done) hooks.input_done(channel.borrowed);
    channel.borrowed = {};
  }
}

// Reads the outline from "vsms", or from "vmsk" if that is absent. It must run after apply_common,
// because the last step may discard the pixel mask which that function set.
void Ctx::apply_vector_mask(doc::Layer& layer, const LayerRecord& r) {
  const TaggedBlock* block = find_block(r, "vsms");
  if (!block) block = find_block(r, "vmsk");
  if (!block) return;
  auto mask = vector_map::vector_mask_from_block(block->data, psd.header.width, psd.header.height);
  // An outline that does not parse leaves the layer as it is, including a pixel mask that
  // Photoshop rendered from it.
  if (!mask) return;
  const auto* m = std::get_if<psd::LayerMask>(&r.mask);
  // Density and feather are kept with the pixel mask's data in the record, not in the outline
  // block. A parameter that is absent leaves the parsed mask's value alone.
  if (m && m->params) {
    if (m->params->vector_density) mask->density = static_cast<float>(*m->params->vector_density) / 255.0f;
    if (m->params->vector_feather) mask->feather = static_cast<float>(*m->params->vector_feather);
  }
  // Photoshop also stores the mask it rendered from the outline as the user mask; the outline is
  // the mask now, so that copy would mask twice.
  if (m && (m->flags & 0x08) && !(has_channel(r, -3) && m->real)) layer.mask.reset();
  layer.vector_mask = std::move(*mask);
}

}  // namespace ostrel::io::psd_import
