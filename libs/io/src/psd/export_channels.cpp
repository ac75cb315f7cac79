/*
 * Turns one sample plane of a surface's rectangle into encoded rows and writes them as a layer
 * channel. write_channel picks an encoder by sample type; the encoder writes the compression code
 * and gives make_rows a callback. make_rows cuts the rectangle with row_bands, lets pool workers
 * build the bands through one shared const RowReader, and calls back in row order on the calling
 * thread, so the output, the row counters and the zlib stream need no locking. A UniformTiles
 * built beforehand lets a band be handed over as one repeated row.
 */
#include "psd/export_channels.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "ostrel/base/bands.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/io/psd_pixels.hpp"
#include "ostrel/psd/compression.hpp"

namespace ostrel::io::psd_export {
namespace {

using color::SampleType;

// What is handed to the file at a time, and about how many bytes of pixels a band holds.
constexpr std::size_t PIECE = std::size_t{1} << 20;

void write_code(psd::Compression compression, const ChannelForm& form, psd::ByteOut& out) {
  std::uint8_t code[2];
  put_number(code, psd::code_of(compression), 2, form.little_endian);
  out.write(code);
}

// Rows of one plane of a surface's rectangle as big-endian samples, from its tiles (the default
// pixel where there is none).
class RowReader {
 public:
  // Keeps a reference to `s`, so the source must outlive the reader. The last tile column comes
  // from x1 - 1 because x1 is exclusive: x from 300 to 512 touches column 1 alone, where 512 >> 8
  // would add column 2.
  explicit RowReader(const PlaneSource& s)
      : s_(s),
        bpp_(s.surface->format().bytes_per_pixel()),
        channels_(s.surface->format().channels()),
        sample_(s.surface->format().sample),
        row_bytes_(std::size_t{s.rect.width()} * pixels::sample_bytes(s.surface->format().sample)),
        tx0_(s.rect.x0 >> 8),
        tx1_((s.rect.x1 - 1) >> 8),
        default_run_(256 * bpp_) {
    // As long as the widest run one tile can give, so row() can read from its start whatever x the
    // run begins at.
    for (std::size_t i = 0; i < 256; ++i)
      std::memcpy(default_run_.data() + i * bpp_, s.surface->default_bytes().data(), bpp_);
    // The default pixels are converted once here, which is why row() converts only pixels that
    // come from a tile; doing it there too would apply the change twice.
    if (s.lab16) pixels::lab16_ab_rescale(default_run_, channels_, pixels::LabDirection::ToPsd);
    // Source and target are the same vector here, which works because through_light copies the
    // pixels out before it touches `into`.
    if (light()) through_light(default_run_.data(), 256, default_run_);
  }

  // Float pixels whose colours go through the light transform.
  bool light() const noexcept { return s_.light && sample_ == SampleType::F32; }
  // `count` pixels at `src` through the light transform, into `into`.
  void through_light(const std::uint8_t* src, std::size_t count, std::vector<std::uint8_t>& into) const {
    // Going through a float vector avoids reading floats from a byte pointer that may not be
    // aligned for them, and leaves the source pixels unchanged.
    std::vector<float> values(count * channels_);
    std::memcpy(values.data(), src, values.size() * sizeof(float));
    s_.light->apply(values, channels_);
    into.resize(values.size() * sizeof(float));
    std::memcpy(into.data(), values.data(), into.size());
  }

  std::size_t row_bytes() const noexcept { return row_bytes_; }
  std::size_t pixel_bytes() const noexcept { return bpp_; }

  // The tiles of the tile row of `y`, left to right, null where the surface has none; false when
  // there is none at all.
  bool tiles_of(std::int32_t y, std::vector<const std::uint8_t*>& tiles) const {
    tiles.clear();
    bool any = false;
    for (std::int32_t tx = tx0_; tx <= tx1_; ++tx) {
      // The shift rounds down for negative rows as well: y = -1 lies in tile row -1, and y & 255
      // in row() then gives 255, that tile's last row.
      const auto it = s_.surface->tiles().find(geom::TileCoord{tx, y >> 8});
      // A missing tile still takes a place in the list, since row() finds its tile by the index tx
      // - tx0_.
      tiles.push_back(it == s_.surface->tiles().end() ? nullptr : it->second->data.data());
      any = any || tiles.back();
    }
    return any;
  }

  // Row `y` into `out` (row_bytes long) from the tiles of its tile row; `lab` is scratch.
  void row(std::int32_t y, const std::vector<const std::uint8_t*>& tiles, std::uint8_t* out,
           std::vector<std::uint8_t>& lab) const {
    const std::size_t sb = pixels::sample_bytes(sample_);
    for (std::int32_t tx = tx0_; tx <= tx1_; ++tx) {
      // Clips the tile column to the rectangle, in 64 bits so that the column's right edge cannot
      // overflow. For x from 200 to 600 the runs are 200 to 256, 256 to 512 and 512 to 600,
      // written at samples 0, 56 and 312 of the output.
      const auto x0 = static_cast<std::int32_t>(std::max<std::int64_t>(s_.rect.x0, std::int64_t{tx} * 256));
      const auto x1 =
          static_cast<std::int32_t>(std::min<std::int64_t>(s_.rect.x1, std::int64_t{tx} * 256 + 256));
      const std::uint8_t* tile = tiles[static_cast<std::size_t>(tx - tx0_)];
      const auto count = static_cast<std::size_t>(x1 - x0);
      const std::uint8_t* src = default_run_.data();
      if (tile) {
        src = tile + (static_cast<std::size_t>(y & 255) * 256 + static_cast<std::size_t>(x0 & 255)) * bpp_;
        if (s_.lab16) {
          lab.resize(256 * bpp_);
          // The rescale works in place, so it gets a copy; the tile belongs to the surface and may
          // stand at several positions.
          std::memcpy(lab.data(), src, count * bpp_);
          pixels::lab16_ab_rescale(std::span(lab.data(), count * bpp_), channels_,
                                   pixels::LabDirection::ToPsd);
          src = lab.data();
        } else if (light()) {
          through_light(src, count, lab);
          src = lab.data();
        }
      }
      pixels::plane_run(src, count, channels_, s_.plane, sample_, s_.invert,
                        out + static_cast<std::size_t>(x0 - s_.rect.x0) * sb);
    }
  }

  // A made row of the rectangle's width, its pixels interleaved at `src`, into `out`; `scratch`
  // as in row().
  void made_row(const std::uint8_t* src, std::uint8_t* out, std::vector<std::uint8_t>& scratch) const {
    const auto count = static_cast<std::size_t>(s_.rect.width());
    if (s_.lab16) {
      scratch.assign(src, src + count * bpp_);
      pixels::lab16_ab_rescale(scratch, channels_, pixels::LabDirection::ToPsd);
      src = scratch.data();
    } else if (light()) {
      through_light(src, count, scratch);
      src = scratch.data();
    }
    pixels::plane_run(src, count, channels_, s_.plane, sample_, s_.invert, out);
  }

  // The row where no tile lies.
  std::vector<std::uint8_t> default_row() const {
    std::vector<std::uint8_t> out(row_bytes_);
    // With a null for each column row() falls back to the default run throughout, and the y passed
    // to it no longer matters.
    const std::vector<const std::uint8_t*> none(static_cast<std::size_t>(tx1_ - tx0_ + 1), nullptr);
    std::vector<std::uint8_t> lab;
    row(s_.rect.y0, none, out.data(), lab);
    return out;
  }

 private:
  const PlaneSource& s_;
  std::size_t bpp_, channels_;
  SampleType sample_;
  std::size_t row_bytes_;
  std::int32_t tx0_, tx1_;
  std::vector<std::uint8_t> default_run_;
};

// One row in the form asked for, appended to `data`; its length.
std::uint32_t finish_row(RowForm form, std::span<std::uint8_t> row, const psd::PlaneLayout& line,
                         std::vector<std::uint8_t>& data) {
  // `data` may already hold the band's earlier rows, so the length is what this call added.
  // Prediction changes `row` itself, so the caller has to fill it again before the next call.
  const std::size_t before = data.size();
  if (form == RowForm::Packed) {
    psd::packbits::encode(row, data);
  } else {
    if (form == RowForm::Predicted) (void)psd::predict(row, line);
    data.insert(data.end(), row.begin(), row.end());
  }
  return static_cast<std::uint32_t>(data.size() - before);
}

psd::Status write_rle(const PlaneSource& source, const ChannelForm& form, psd::ByteOut& out,
                      const std::function<void(float)>& rows_done) {
  const std::size_t rows = source.rect.height();
  const unsigned width = form.psb ? 4 : 2;
  write_code(psd::Compression::Rle, form, out);
  // The row lengths go in as zeros, filled in behind the rows.
  const std::uint64_t counts_at = out.size();
  // Kept in memory until the end, as lengths are known only once rows are packed. A PSB channel of
  // 1000 rows reserves 4000 bytes here, any other form 2000.
  std::vector<std::uint8_t> counts(rows * width, 0);
  for (std::size_t at = 0; at < counts.size(); at += PIECE)
    out.write(std::span(counts).subspan(at, std::min(PIECE, counts.size() - at)));
  std::size_t done = 0;
  std::vector<std::uint8_t> repeated;
  auto take = [&](const RowBand& band) -> psd::Status {
    // Checked before each band so that make_rows stops early instead of packing the rest for a
    // file that no longer accepts it.
    if (out.failed()) return std::unexpected(psd::PsdError::invalid("the file stopped taking bytes"));
    // A repeated band leaves `lengths` empty, so its row count has to come from `repeats`.
    const std::size_t n = band.repeated.empty() ? band.lengths.size() : band.repeats;
    for (std::size_t r = 0; r < n; ++r)
      put_number(counts.data() + (done + r) * width,
                 band.repeated.empty() ? band.lengths[r] : band.repeated.size(), width, form.little_endian);
    if (band.repeated.empty()) {
      out.write(band.data);
    } else {
      // The one row written over and over from a buffer of whole rows.
      const std::size_t per = std::max<std::size_t>(1, PIECE / band.repeated.size());
      // `per` is at least 1 because a row longer than PIECE would otherwise give 0 and the loop
      // below would never finish. A repeated row of 200000 bytes gives 5, so a band of eight goes
      // out as five rows and then three.
      repeated.clear();
      for (std::size_t k = 0; k < std::min(per, n); ++k)
        repeated.insert(repeated.end(), band.repeated.begin(), band.repeated.end());
      for (std::size_t left = n; left > 0;) {
        const std::size_t m = std::min(per, left);
        out.write(std::span(repeated).first(m * band.repeated.size()));
        left -= m;
      }
    }
    // Moves on only after the lengths above are stored, since `done` is the index of the band's
    // first row in `counts`.
    done += n;
    if (rows_done) rows_done(static_cast<float>(static_cast<double>(done) / static_cast<double>(rows)));
    return {};
  };
  if (auto made = make_rows(source, RowForm::Packed, take); !made) return made;
  // Overwrites the zeros with the same number of bytes, so the rows behind them stay where they
  // are. If make_rows fails, the zeros remain.
  out.write_at(counts_at, counts);
  return {};
}

// No row lengths are stored in this form; the band's `lengths` serve only to count rows for the
// progress share.
psd::Status write_zip(const PlaneSource& source, const ChannelForm& form, psd::ByteOut& out,
                      const std::function<void(float)>& rows_done) {
  const std::size_t rows = source.rect.height();
  write_code(psd::Compression::ZipPrediction, form, out);
  psd::ZipStream zip;
  std::vector<std::uint8_t> packed;
  std::size_t done = 0;
  auto take = [&](const RowBand& band) -> psd::Status {
    if (out.failed()) return std::unexpected(psd::PsdError::invalid("the file stopped taking bytes"));
    if (band.repeated.empty()) {
      zip.add(band.data, packed);
    } else {
      // The stream has to receive the full number of rows, so the repeated row is fed in again for
      // each one.
      for (std::size_t r = 0; r < band.repeats; ++r) zip.add(band.repeated, packed);
    }
    // Compressed bytes gather here across bands, so small bands do not each cause a small write.
    if (packed.size() >= PIECE) {
      out.write(packed);
      packed.clear();
    }
    done += band.repeated.empty() ? band.lengths.size() : band.repeats;
    if (rows_done) rows_done(static_cast<float>(static_cast<double>(done) / static_cast<double>(rows)));
    return {};
  };
  if (auto made = make_rows(source, RowForm::Predicted, take); !made) return made;
  // Must come before the last write: it appends the end of the stream to whatever is still waiting
  // in `packed`.
  zip.finish(packed);
  out.write(packed);
  return {};
}

}  // namespace

// Stores a reference to the surface and spans into its tiles' data, so the surface must outlive
// this object and its tiles must stay unchanged.
UniformTiles::UniformTiles(const raster::Surface& surface, const geom::Rect& rect)
    : surface_(surface), rect_(rect) {
  const std::size_t bpp = surface.format().bytes_per_pixel();
  // Each stored tile's part inside the rectangle; a tile shared by many positions, or the same part
  // of it, is looked at once.
  struct Look {
    const raster::Tile* tile;
    geom::Rect cell;  // in the tile's own pixels
    bool operator<(const Look& o) const {
      return std::tie(tile, cell.x0, cell.y0, cell.x1, cell.y1) <
             std::tie(o.tile, o.cell.x0, o.cell.y0, o.cell.x1, o.cell.y1);
    }
  };
  std::map<Look, std::vector<geom::TileCoord>> looks;
  for (const auto& [coord, tile] : surface.tiles()) {
    const geom::Rect cell = coord.rect().intersect(rect);
    // Skipped tiles are absent from `stored_`, which uniform() reads as the default pixel; that
    // does no harm, as it clips its query to the same rectangle.
    if (cell.is_empty()) continue;
    // Shifted to the tile's own origin so that equal parts of a shared tile compare equal. With x
    // from 300 to 600, tile column 1 gives 300 to 512, which becomes 44 to 256.
    const geom::Rect own = cell.translate(-coord.rect().x0, -coord.rect().y0);
    looks[Look{tile.get(), own}].push_back(coord);
  }
  std::vector<const std::pair<const Look, std::vector<geom::TileCoord>>*> list;
  for (const auto& entry : looks) list.push_back(&entry);
  // Chars rather than a vector<bool>, whose packed bits would make workers writing neighbouring
  // results race on one word.
  std::vector<char> same(list.size(), 0);
  base::parallel_for(list.size(), [&](std::size_t i) {
    const Look& look = list[i]->first;
    const std::uint8_t* data = look.tile->data.data();
    const std::uint8_t* first = data + (static_cast<std::size_t>(look.cell.y0) * 256 + look.cell.x0) * bpp;
    for (std::int32_t y = look.cell.y0; y < look.cell.y1; ++y) {
      const std::uint8_t* row = data + (static_cast<std::size_t>(y) * 256 + look.cell.x0) * bpp;
      // The first differing pixel ends the look and leaves its flag at 0.
      for (std::int32_t x = look.cell.x0; x < look.cell.x1; ++x, row += bpp)
        if (std::memcmp(row, first, bpp) != 0) return;
    }
    same[i] = 1;
  });
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Look& look = list[i]->first;
    std::optional<std::span<const std::uint8_t>> pixel;
    if (same[i])
      pixel = std::span<const std::uint8_t>(look.tile->data)
                  .subspan((static_cast<std::size_t>(look.cell.y0) * 256 + look.cell.x0) * bpp, bpp);
    // An empty optional marks a tile that is stored but mixed, as distinct from a position with no
    // entry.
    for (const geom::TileCoord& c : list[i]->second) stored_.emplace(c, pixel);
  }
}

// The verdict covers a tile's whole part of the rectangle, not just `rows`: one odd pixel further
// down the tile makes this false for all its bands, which costs speed but not correctness.
bool UniformTiles::uniform(const geom::Rect& rows, bool same) const {
  const geom::Rect r = rows.intersect(rect_);
  if (r.is_empty()) return true;
  std::optional<std::span<const std::uint8_t>> first;
  for (std::int32_t ty = r.y0 >> 8; ty <= (r.y1 - 1) >> 8; ++ty) {
    for (std::int32_t tx = r.x0 >> 8; tx <= (r.x1 - 1) >> 8; ++tx) {
      const auto it = stored_.find(geom::TileCoord{tx, ty});
      const std::optional<std::span<const std::uint8_t>> p =
          it == stored_.end() ? std::optional(surface_.default_bytes()) : it->second;
      if (!p) return false;
      // Without `same`, neighbouring tiles may differ: within one tile row the rows still repeat,
      // each being the same runs side by side.
      if (!same) continue;
      if (!first)
        first = p;
      else if (!std::ranges::equal(*first, *p))
        return false;
    }
  }
  return true;
}

std::vector<base::Band> row_bands(const geom::Rect& rect, std::size_t pixel_bytes) {
  // Sets the rows per band: 5000 pixels of 4 bytes make 20000 bytes a row and so 52 rows, while
  // 1000 pixels would allow 262 and are held to 256.
  const std::uint64_t row = std::uint64_t{rect.width()} * pixel_bytes;
  const std::int64_t grain =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(PIECE / std::max<std::uint64_t>(1, row)), 8, 256);
  std::vector<base::Band> list;
  for (std::int64_t y = rect.y0; y < rect.y1;) {
    const std::int64_t next = std::min<std::int64_t>({rect.y1, ((y >> 8) + 1) << 8, y + grain});
    // Bands are offsets from the rectangle's top. Rows 100 to 600 with a grain of 256 are cut at
    // 256 and 512, giving 0 to 156, 156 to 412 and 412 to 500.
    list.push_back(
        base::Band{static_cast<std::size_t>(y - rect.y0), static_cast<std::size_t>(next - rect.y0)});
    y = next;
  }
  return list;
}

// Keeps the low `width` bytes, so the value must fit: two bytes hold up to 65535. 300 is stored as
// 01 2C, or as 2C 01 in little-endian order.
void put_number(std::uint8_t* at, std::uint64_t v, unsigned width, bool little_endian) {
  for (unsigned i = 0; i < width; ++i)
    at[i] = static_cast<std::uint8_t>(v >> (8 * (little_endian ? i : width - 1 - i)));
}

psd::Status make_rows(const PlaneSource& source, RowForm form,
                      base::FunctionRef<psd::Status(const RowBand&)> take) {
  const RowReader reader(source);
  const std::size_t row_bytes = reader.row_bytes();
  const psd::PlaneLayout line{1, source.rect.width(), 1, 32, false};
  struct Made {
    bool blank = false;
    std::size_t repeats = 0;  // the one row made, repeated
    std::vector<std::uint32_t> lengths;
    std::vector<std::uint8_t> data;
  };
  // Runs on several workers at once, so its buffers are local and the reader is used through const
  // methods only.
  const auto make = [&](const base::Band& band) {
    Made made;
    std::vector<const std::uint8_t*> tiles;
    const std::int32_t y0 = source.rect.y0 + static_cast<std::int32_t>(band.begin);
    // Tested before any tile lookup, because here the surface supplies just the format and its
    // tiles say nothing about the pixels.
    if (source.rows) {
      // Made a row at a time, so that a band holds its packed rows and one row of pixels.
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(source.rect.width()) * reader.pixel_bytes());
      std::vector<std::uint8_t> row(row_bytes), scratch;
      made.lengths.resize(band.size());
      for (std::size_t r = 0; r < band.size(); ++r) {
        const std::int32_t y = y0 + static_cast<std::int32_t>(r);
        (*source.rows)(geom::Rect{source.rect.x0, y, source.rect.x1, y + 1}, pixels);
        reader.made_row(pixels.data(), row.data(), scratch);
        made.lengths[r] = finish_row(form, row, line, made.data);
      }
      return made;
    }
    // The first row's tiles serve the whole band, which holds only because row_bands never lets a
    // band cross a tile row.
    if (!reader.tiles_of(y0, tiles)) {
      made.blank = true;
      return made;
    }
    std::vector<std::uint8_t> row(row_bytes), lab;
    const geom::Rect rows{source.rect.x0, y0, source.rect.x1, y0 + static_cast<std::int32_t>(band.size())};
    if (source.uniform && source.uniform->uniform(rows, false)) {
      // Every row of the band is its first one.
      reader.row(y0, tiles, row.data(), lab);
      made.lengths.assign(1, finish_row(form, row, line, made.data));
      // A nonzero count is what tells the loop below to pass this band on as a repeated row.
      made.repeats = band.size();
      return made;
    }
    made.lengths.resize(band.size());
    // Reserves the worst case, so that appending rows does not reallocate: PackBits can turn a row
    // of 1000 bytes into 1008.
    made.data.reserve(band.size() * (row_bytes + (form == RowForm::Packed ? (row_bytes + 127) / 128 : 0)));
    for (std::size_t r = 0; r < band.size(); ++r) {
      reader.row(y0 + static_cast<std::int32_t>(r), tiles, row.data(), lab);
      made.lengths[r] = finish_row(form, row, line, made.data);
    }
    return made;
  };
  std::vector<std::uint8_t> blank;  // the default row in the form asked for, made when first met
  const std::vector<base::Band> list = row_bands(source.rect, reader.pixel_bytes());
  // A few bands at a time on the pool, taken in order: at most a window of them is ever held.
  const std::size_t window = std::max<std::size_t>(2, 2 * base::bands(1024).size());
  for (std::size_t at = 0; at < list.size(); at += window) {
    const std::vector<base::Band> part(
        list.begin() + static_cast<std::ptrdiff_t>(at),
        list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), at + window)));
    std::vector<Made> made = base::par_map(part, make);
    for (std::size_t i = 0; i < made.size(); ++i) {
      RowBand band;
      if (made[i].blank) {
        // Made on the calling thread and kept across windows, so blank bands share one encoding.
        // Empty means not made yet, as a rectangle with pixels never encodes to nothing.
        if (blank.empty()) {
          std::vector<std::uint8_t> row = reader.default_row();
          finish_row(form, row, line, blank);
        }
        band.repeated = blank;
        band.repeats = part[i].size();
      } else if (made[i].repeats != 0) {
        band.repeated = made[i].data;
        band.repeats = made[i].repeats;
      } else {
        band.lengths = made[i].lengths;
        band.data = made[i].data;
      }
      // The band's spans point into `made` or `blank`, so `take` has to use or copy them before it
      // returns.
      if (auto taken = take(band); !taken) return taken;
      // Frees the band's bytes as soon as they are taken, rather than when the window ends.
      made[i] = Made{};
    }
  }
  return {};
}

psd::Status write_channel(const PlaneSource& source, const ChannelForm& form, psd::ByteOut& out,
                          const std::function<void(float)>& rows_done) {
  // Only 32-bit float planes take the zlib path; other sample types are written as PackBits rows.
  if (source.surface->format().sample == SampleType::F32) return write_zip(source, form, out, rows_done);
  return write_rle(source, form, out, rows_done);
}

// Works from the size alone. For 1000 by 10 pixels at 8 bits outside PSB, each row needs at most
// 1000 + 8 + 2 bytes, so the bound is 10100 plus 2 for the compression code, 10102.
std::uint64_t channel_bound(const geom::Rect& rect, color::SampleType sample, bool psb) {
  const std::uint64_t row = std::uint64_t{rect.width()} * pixels::sample_bytes(sample);
  const std::uint64_t rows = rect.height();
  // PackBits adds a byte for every 128; a zlib stream five bytes for every stored block of 16 KiB.
  const std::uint64_t packed = sample == SampleType::F32 ? row * rows + (row * rows) / 16384 * 5 + 64
                                                         : rows * (row + (row + 127) / 128 + (psb ? 4 : 2));
  return 2 + packed;
}

}  // namespace ostrel::io::psd_export
