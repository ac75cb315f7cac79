// Flat files to flat files without a document: the rows go from the decoder (a band at a time where
// the reader allows it, else from the decoded image) to the band encoder. The road is taken only
// when the import would make a plain one-layer document and the export would copy that layer
// straight out, so every sample, every piece of metadata and every warning is the one the import
// and the export give.

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>

#include "flat/pixels.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/content.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/png.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/flat.hpp"
#include "raw/raw_import.hpp"
#include "readers.hpp"
#include "stream/bands.hpp"
#include "stream/disk_room.hpp"
#include "stream/file_sink.hpp"

namespace ostrel::io {
namespace {

using codecs::ChannelLayout;
using codecs::Format;
using codecs::SampleType;
using Bytes = std::span<const std::uint8_t>;

bool writes_family(const codecs::FormatCaps& caps, ChannelLayout family) {
  return std::any_of(caps.layouts.begin(), caps.layouts.end(),
                     [&](ChannelLayout l) { return codecs::same_family(l, family); });
}

// Rows without their last sample.
void drop_alpha(std::span<const std::uint8_t> in, std::uint8_t* out, std::size_t channels, std::size_t bps) {
  const std::size_t with = channels * bps, without = with - bps;
  const std::size_t pixels = in.size() / with;
  for (std::size_t p = 0; p < pixels; ++p) std::memcpy(out + p * without, in.data() + p * with, without);
}

// Rows of a band for a target whose encoder takes them on one thread as they come: a megabyte of
// them, in whole 16-row strips where the rows are that narrow.
constexpr std::uint64_t SERIAL_BAND_BYTES = 1 << 20;

// Whether the target's encoder writes the rows on one thread as they arrive, so that a band of
// rows need not be large enough to give every worker a piece of it.
bool serial_target(Format target, const ExportOptions& options) {
  return target == Format::Jpeg || target == Format::Pnm ||
         (target == Format::Tiff && options.encode.tiff_compression == 0);
}

// Bands of about eight bytes a pixel: the decoded rows of a photo in a few megabytes, enough for the
// encoders' own bands to fill the workers. A band's buffers are memory the process touches for the
// first time, which costs more than the rows written into it, so a serial target gets far smaller
// ones.
std::uint32_t rows_per_band(const codecs::ImageHeader& header, bool serial) {
  const std::uint64_t row = std::max<std::uint64_t>(1, header.row_bytes());
  std::uint64_t rows = stream::band_pixels() * 8 / row;
  if (serial) {
    const std::uint64_t small = SERIAL_BAND_BYTES / row;
    rows = std::min(rows, small >= 16 ? small / 16 * 16 : small);
  }
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rows, 1, header.height));
}

// `v` sized to n bytes for rows that the pool's threads write a piece each: room it lacks is first
// touched by those threads as they write, side by side, rather than mapped on this one while the
// pool waits for it (a band of a few megabytes takes longer to map than its work takes on a share).
void size_for_pool(base::RawBytes& v, std::size_t n) {
  if (n > v.capacity()) v.reserve(n);
  v.resize(n);
}

// One tile row of pixels without their alpha sample; whether any alpha sample is below full. Sample
// is the stored sample type, Colour the samples before alpha.
template <class Sample, std::size_t Colour>
bool copy_without_alpha(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  constexpr std::size_t with = (Colour + 1) * sizeof(Sample), without = Colour * sizeof(Sample);
  bool below = false;
  std::size_t p = 0;
  if constexpr (std::is_same_v<Sample, std::uint8_t> && Colour == 3) {
    // Four pixels as four words in and three out.
    static_assert(std::endian::native == std::endian::little, "the words hold the samples in memory order");
    std::uint32_t alpha = 0xffffffffu;
    for (; p + 4 <= pixels; p += 4) {
      std::uint32_t w[4];
      std::memcpy(w, src + p * 4, 16);
      alpha &= w[0] & w[1] & w[2] & w[3];
      const std::uint32_t out[3] = {(w[0] & 0xffffffu) | (w[1] << 24), ((w[1] >> 8) & 0xffffu) | (w[2] << 16),
                                    ((w[2] >> 16) & 0xffu) | (w[3] << 8)};
      std::memcpy(dst + p * 3, out, 12);
    }
    below = (alpha >> 24) != 0xffu;
  }
  for (; p < pixels; ++p) {
    std::memcpy(dst + p * without, src + p * with, without);
    Sample a;
    std::memcpy(&a, src + p * with + without, sizeof(Sample));
    below |= a != static_cast<Sample>(~Sample{0});
  }
  return below;
}

using RowsWithoutAlpha = bool (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

template <class Sample>
RowsWithoutAlpha without_alpha_for(std::size_t colour) {
  switch (colour) {
    case 1:
      return copy_without_alpha<Sample, 1>;
    case 3:
      return copy_without_alpha<Sample, 3>;
    case 4:
      return copy_without_alpha<Sample, 4>;
    default:
      return nullptr;
  }
}

// The band of a surface with alpha as the export writes the layer without it: its rows interleaved
// straight from the tiles into `out` (whose memory is reused from band to band), the alpha tested on
// the way. One pass, where interleaving the band whole, testing it and dropping its alpha would each
// go through fresh memory. Nothing for a layout it does not know.
std::optional<bool> band_without_alpha(const raster::Surface& surface, const geom::Rect& band,
                                       SampleType sample, base::RawBytes& out) {
  const std::size_t channels = surface.format().channels();
  const RowsWithoutAlpha copy = sample == SampleType::U8    ? without_alpha_for<std::uint8_t>(channels - 1)
                                : sample == SampleType::U16 ? without_alpha_for<std::uint16_t>(channels - 1)
                                                            : nullptr;
  const std::size_t with = surface.format().bytes_per_pixel();
  if (!copy || with % channels != 0) return std::nullopt;
  const std::size_t without = with - with / channels, width = static_cast<std::size_t>(band.width());
  base::size_for_writing(out, width * static_cast<std::size_t>(band.height()) * without);
  // Pixels no tile holds are the default pixel's, a row of it long enough for a tile's width.
  std::vector<std::uint8_t> fallback(256 * with);
  for (std::size_t p = 0; p < 256; ++p)
    std::memcpy(fallback.data() + p * with, surface.default_bytes().data(), with);
  // Tile by tile on the pool: each writes its own part of the rows.
  const std::vector<geom::TileCoord> tiles(band.tiles().begin(), band.tiles().end());
  std::vector<char> below(tiles.size(), 0);
  base::parallel_for(tiles.size(), [&](std::size_t k) {
    const geom::Rect c = band.intersect(tiles[k].rect());
    if (c.is_empty()) return;
    const auto it = surface.tiles().find(tiles[k]);
    const std::uint8_t* tile = it == surface.tiles().end() ? nullptr : it->second->data.data();
    bool any = false;
    for (std::int32_t y = c.y0; y < c.y1; ++y) {
      const std::uint8_t* src =
          tile ? tile +
                     ((static_cast<std::size_t>(y & 255) << 8) | static_cast<std::size_t>(c.x0 & 255)) * with
               : fallback.data();
      std::uint8_t* dst = out.data() + (static_cast<std::size_t>(y - band.y0) * width +
                                        static_cast<std::size_t>(c.x0 - band.x0)) *
                                           without;
      any |= copy(src, dst, static_cast<std::size_t>(c.width()));
    }
    below[k] = any;
  });
  return std::ranges::any_of(below, [](char b) { return b != 0; });
}

// The rows of a decoded image, handed out in place.
class ImageSource final : public stream::BandSource {
 public:
  // `full`: the least alpha the file written holds as full.
  ImageSource(codecs::Image image, bool serial, float full)
      : image_(std::move(image)), serial_(serial), full_(full) {}

  std::uint32_t band_rows() const override { return rows_per_band(codecs::ImageHeader::of(image_), serial_); }
  std::expected<void, IoError> rewind() override {
    y_ = 0;
    return {};
  }
  std::expected<stream::Rows, IoError> next(std::uint32_t count, bool alpha,
                                            base::RawBytes& scratch) override {
    const std::size_t row = std::size_t{image_.width} * codecs::bytes_per_pixel(image_.layout, image_.sample);
    const std::span<const std::uint8_t> rows(image_.pixels.data() + y_ * row, count * row);
    y_ += count;
    if (alpha || !codecs::has_alpha(image_.layout)) return stream::Rows{rows, false};
    const std::size_t bps = codecs::bytes_per_sample(image_.sample);
    base::size_for_writing(
        scratch, rows.size() / codecs::channels(image_.layout) * (codecs::channels(image_.layout) - 1));
    drop_alpha(rows, scratch.data(), codecs::channels(image_.layout), bps);
    return stream::Rows{scratch, stream::alpha_below_full(rows, image_.layout, image_.sample, full_)};
  }
  // Every row as decoded.
  const codecs::Image& image() const { return image_; }
  float full_alpha() const { return full_; }

 private:
  codecs::Image image_;
  bool serial_;
  float full_;
  std::size_t y_ = 0;
};

// The rows as the band reader decodes them; a second pass reads the file again.
class DecoderSource final : public stream::BandSource {
 public:
  DecoderSource(std::unique_ptr<codecs::BandDecoder> decoder, Format format, Bytes bytes, bool serial, float full)
      : decoder_(std::move(decoder)), format_(format), bytes_(bytes), serial_(serial), full_(full) {}

  std::uint32_t band_rows() const override { return rows_per_band(decoder_->header(), serial_); }
  std::expected<void, IoError> rewind() override {
    auto fresh = codecs::open_bands(format_, bytes_, codecs::DecodeOptions{});
    if (!fresh) return std::unexpected(IoError::codec(codecs::CodecError::invalid("the file cannot be read again")));
    decoder_ = std::move(fresh);
    return {};
  }
  std::expected<stream::Rows, IoError> next(std::uint32_t count, bool alpha,
                                            base::RawBytes& scratch) override {
    const codecs::ImageHeader& h = decoder_->header();
    const bool source_alpha = codecs::has_alpha(h.layout);
    base::RawBytes& into = source_alpha && !alpha ? decoded_ : scratch;
    base::size_for_writing(into, count * h.row_bytes());
    if (auto read = decoder_->read_rows(into); !read) return std::unexpected(IoError::codec(read.error()));
    if (!source_alpha) return stream::Rows{into, false};
    const bool transparent = stream::alpha_below_full(into, h.layout, h.sample, full_);
    if (alpha) return stream::Rows{into, transparent};
    base::size_for_writing(scratch,
                           into.size() / codecs::channels(h.layout) * (codecs::channels(h.layout) - 1));
    drop_alpha(into, scratch.data(), codecs::channels(h.layout), codecs::bytes_per_sample(h.sample));
    return stream::Rows{scratch, transparent};
  }
  // The next rows as decoded, as many as fill `out`, straight into it.
  std::expected<void, IoError> read_into(std::span<std::uint8_t> out) {
    if (auto read = decoder_->read_rows(out); !read) return std::unexpected(IoError::codec(read.error()));
    return {};
  }
  // Every row as decoded, where the file holds them so; empty otherwise.
  std::span<const std::uint8_t> rows_in_place() const { return decoder_->rows_in_place(); }
  // How far into the bytes the decoder's reads have come, where it knows.
  std::optional<std::uint64_t> bytes_done() const { return decoder_->bytes_done(); }
  // The decoder's warnings so far: those of its header, then what it met in the rows read.
  const std::vector<codecs::DecodeWarning>& warnings() const { return decoder_->warnings(); }
  // False when the rows found that the file is to be decoded whole.
  bool header_complete() const { return decoder_->header_complete(); }

 private:
  std::unique_ptr<codecs::BandDecoder> decoder_;
  Format format_;
  Bytes bytes_;
  bool serial_;
  float full_;
  base::RawBytes decoded_;
};

// The one layer changed a band at a time: the source's rows of the band and of those within the
// change's reach become the layer's pixels as the import makes them (tile rows placed where the
// whole layer has them), the change is made, and the band's rows are read back as the export
// copies the layer. Bands are whole tile rows, and the rows still in reach are kept for the next.
class ChangedSource final : public stream::BandSource {
 public:
  ChangedSource(std::unique_ptr<stream::BandSource> inner, const codecs::ImageHeader& header,
                const LayerBandChange& change, bool serial)
      : inner_(std::move(inner)), change_(change), serial_(serial) {
    decoder_ = dynamic_cast<DecoderSource*>(inner_.get());
    whole_ = dynamic_cast<ImageSource*>(inner_.get());
    window_.width = header.width;
    window_.layout = header.layout;
    window_.sample = header.sample;
    window_.height = 0;
    canvas_ = geom::Rect::from_size(header.width, header.height);
    height_ = header.height;
    // The pool's threads are started on the read-ahead thread while this one sets up the encoder
    // and the first band's memory, rather than by the first band's change, which would wait for them.
    if (base::worker_count() > 1)
      ahead_.start([] { base::parallel_for(base::worker_count(), [](std::size_t) {}); });
  }

  // Through the layer, about two source bands of pixels in whole tile rows: a band's tiles keep
  // every worker busy, and the window, its tiles and the changed band stay a few megabytes each.
  std::uint32_t band_rows() const override {
    const std::uint64_t width = std::max<std::uint64_t>(1, window_.width);
    if (change_.rows) {
      // Straight on the rows, bands need not be whole tile rows: two source bands of rows, which
      // keeps every buffer of the road a few megabytes of memory used again and again, while the
      // rows a band reads beyond its own for the reach and the pool's start per band stay a small
      // share of its work.
      std::uint64_t rows = 2 * stream::band_pixels() / width;
      // A change of each pixel alone written to a target that takes the rows on one thread as they
      // come: the encoder waits for the first band and the band's two buffers are fresh memory, so
      // the bands are as small as the plain road's for such a target.
      if (serial_ && change_.reach == 0)
        rows = std::min<std::uint64_t>(rows, SERIAL_BAND_BYTES / std::max<std::size_t>(1, row_bytes()));
      // A change that reads rows around each pixel, written to such a target: the same holds for
      // the window's and the decoder's buffers as well, whose first touch on the opening thread
      // holds up the first band, while the pool is soon ahead of the encoder anyway. Half a source
      // band of rows, or eight times the rows read again above and below it where the reach is long.
      else if (serial_)
        rows = std::min<std::uint64_t>(
            rows, std::max<std::uint64_t>(stream::band_pixels() / 2 / width, std::uint64_t{16} * change_.reach));
      return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rows / 16 * 16, 64, 1u << 20));
    }
    const std::uint64_t rows = 2 * stream::band_pixels() / width;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rows / 256 * 256, 256, 1u << 20));
  }
  std::expected<void, IoError> rewind() override {
    ahead_.wait();
    ahead_rows_.reset();
    ahead_read_.reset();
    held_ = 0;
    if (auto back = inner_->rewind(); !back) return back;
    window_.pixels.clear();
    window_.height = 0;
    top_ = 0;
    y_ = 0;
    return {};
  }
  std::expected<stream::Rows, IoError> next(std::uint32_t count, bool, base::RawBytes& scratch) override {
    const std::size_t row = codecs::bytes_per_pixel(window_.layout, window_.sample) * std::size_t{window_.width};
    const std::uint32_t y0 = y_, y1 = y0 + count;
    y_ = y1;
    if ((!change_.rows && y0 % 256 != 0) || y1 > height_) return std::unexpected(give_up());
    if (change_.rows) return changed_rows(y0, y1, scratch);
    // The rows above the band that are no longer in reach go.
    const std::uint32_t keep = y0 - std::min(y0, change_.reach);
    if (keep > top_) {
      const std::size_t drop = std::min<std::size_t>(keep - top_, window_.height);
      window_.pixels.erase(window_.pixels.begin(), window_.pixels.begin() + static_cast<std::ptrdiff_t>(drop * row));
      window_.height -= static_cast<std::uint32_t>(drop);
      top_ = keep;
    }
    const std::uint32_t bottom = std::min<std::uint32_t>(height_, y1 + change_.reach);
    // The window holds a band and the rows in reach of it: room for them once, rather than fresh
    // memory each time it grows.
    window_.pixels.reserve((std::size_t{count} + 2 * std::size_t{change_.reach}) * row);
    if (ahead_rows_) {
      ahead_.wait();
      auto rows = std::move(*ahead_rows_);
      ahead_rows_.reset();
      if (!rows) return std::unexpected(rows.error());
      window_.pixels.insert(window_.pixels.end(), rows->bytes.begin(), rows->bytes.end());
      window_.height += ahead_count_;
    }
    if (top_ + window_.height < bottom) {
      const std::uint32_t n = bottom - (top_ + window_.height);
      auto rows = inner_->next(n, true, read_);
      if (!rows) return std::unexpected(rows.error());
      window_.pixels.insert(window_.pixels.end(), rows->bytes.begin(), rows->bytes.end());
      window_.height += n;
    }
    read_ahead(std::min(height_, std::min(height_, y1 + count) + change_.reach));
    // Only the rows within reach of the band are read by the change: those of the window above them
    // stay out of the tiles rather than being converted again for every band.
    const std::uint32_t first = std::max(top_, y0 - std::min(y0, change_.reach)) - top_;
    // The window's rows lie on the tile grid as in the picture: its top row at its place in a tile.
    auto made =
        flat::image_surface(window_, codecs::with_alpha(window_.layout), window_.sample, first, top_ % 256);
    if (!made) return std::unexpected(made.error());
    raster::Surface placed(made->format());
    const std::int32_t shift = static_cast<std::int32_t>(top_ / 256);
    for (const auto& [c, tile] : made->tiles()) placed.put_tiles(raster::TileEntry{{c.tx, c.ty + shift}, tile});
    *made = raster::Surface();
    const geom::Rect band{0, static_cast<std::int32_t>(y0), static_cast<std::int32_t>(window_.width),
                          static_cast<std::int32_t>(y1)};
    auto changed = change_.change(placed, band, canvas_);
    if (!changed) return std::unexpected(give_up());
    const std::optional<bool> transparent = band_without_alpha(*changed, band, window_.sample, scratch);
    // The Background keeps no alpha in the file: one that the change left transparent is for the
    // whole road.
    if (!transparent || *transparent) return std::unexpected(give_up());
    return stream::Rows{scratch, false};
  }

 private:
  static IoError give_up() {
    return IoError::codec(codecs::CodecError::invalid("the change cannot be made band by band"));
  }

  std::size_t row_bytes() const {
    return codecs::bytes_per_pixel(window_.layout, window_.sample) * std::size_t{window_.width};
  }

  // The change on the rows as they are, the band's written where the encoder takes them.
  std::expected<stream::Rows, IoError> changed_rows(std::uint32_t y0, std::uint32_t y1,
                                                    base::RawBytes& scratch) {
    const std::size_t row = row_bytes();
    if (codecs::has_alpha(window_.layout) ||
        (window_.sample != SampleType::U8 && window_.sample != SampleType::U16))
      return std::unexpected(give_up());
    algo::blur::OpaqueRows in;
    in.width = window_.width;
    in.height = height_;
    in.colours = static_cast<std::uint32_t>(codecs::channels(window_.layout));
    in.wide = window_.sample == SampleType::U16;
    // The whole picture in memory already: decoded, or the file's own rows.
    // A decoded picture counts only in the layout the road reads: the same size can be another one.
    const codecs::Image* image = whole_ ? &whole_->image() : nullptr;
    const std::span<const std::uint8_t> all =
        image ? (image->layout == window_.layout && image->sample == window_.sample
                     ? std::span<const std::uint8_t>(image->pixels)
                     : std::span<const std::uint8_t>{})
        : decoder_ ? decoder_->rows_in_place()
                   : std::span<const std::uint8_t>{};
    if (all.size() == std::size_t{height_} * row) {
      in.bytes = all;
    } else if (!decoder_) {
      return std::unexpected(give_up());
    } else {
      auto rows = window_rows(y0, y1, row);
      if (!rows) return std::unexpected(rows.error());
      in.bytes = *rows;
      in.first = top_;
    }
    base::size_for_writing(scratch, std::size_t{y1 - y0} * row);
    if (!change_.rows(in, y0, y1, scratch)) return std::unexpected(give_up());
    return stream::Rows{scratch, false};
  }

  // The source rows [top_, top_ + held_) in one of two buffers, from the reach above the band to the
  // reach below it. The next band's new rows are decoded into the other buffer, behind the rows the
  // two bands share, while this band is changed: the shared rows are all that is copied.
  std::expected<std::span<const std::uint8_t>, IoError> window_rows(std::uint32_t y0, std::uint32_t y1,
                                                                    std::size_t row) {
    const std::uint32_t keep = y0 - std::min(y0, change_.reach);
    const std::uint32_t bottom = std::min<std::uint32_t>(height_, y1 + change_.reach);
    if (ahead_read_) {
      ahead_.wait();
      const std::expected<void, IoError> read = std::move(*ahead_read_);
      ahead_read_.reset();
      if (!read) return std::unexpected(read.error());
      const std::uint32_t shared = top_ + held_ - ahead_top_;
      base::RawBytes& next = buffers_[1 - current_];
      std::memcpy(next.data(), buffers_[current_].data() + std::size_t{ahead_top_ - top_} * row,
                  shared * row);
      current_ = 1 - current_;
      top_ = ahead_top_;
      held_ = shared + ahead_count_;
    }
    base::RawBytes& buffer = buffers_[current_];
    if (keep > top_) {
      const std::uint32_t drop = std::min(keep - top_, held_);
      std::memmove(buffer.data(), buffer.data() + std::size_t{drop} * row, std::size_t{held_ - drop} * row);
      held_ -= drop;
      top_ = keep;
    }
    if (top_ + held_ < bottom) {
      const std::uint32_t n = bottom - (top_ + held_);
      if (buffer.size() < std::size_t{held_ + n} * row)
        base::size_for_writing(buffer, std::size_t{held_ + n} * row);
      if (auto read =
              decoder_->read_into(std::span(buffer).subspan(std::size_t{held_} * row, std::size_t{n} * row));
          !read)
        return std::unexpected(read.error());
      held_ += n;
    }
    const std::span<const std::uint8_t> rows(buffer.data(), std::size_t{held_} * row);
    rows_ahead(y1, std::min(height_, std::min(height_, y1 + (y1 - y0)) + change_.reach), row);
    return rows;
  }

  // The rows of the band from `y0` on down to `bottom`, read into the other buffer on the read-ahead
  // thread, behind the rows that band shares with this one.
  void rows_ahead(std::uint32_t y0, std::uint32_t bottom, std::size_t row) {
    const std::uint32_t have = top_ + held_;
    if (bottom <= have || base::worker_count() < 2) return;
    ahead_top_ = y0 - std::min(y0, change_.reach);
    if (ahead_top_ < top_) return;
    ahead_count_ = bottom - have;
    const std::size_t at = std::size_t{have - ahead_top_} * row, size = std::size_t{ahead_count_} * row;
    base::RawBytes& next = buffers_[1 - current_];
    if (next.size() < at + size) base::size_for_writing(next, at + size);
    // Without the thread, the next band reads its rows itself.
    ahead_read_.emplace();
    if (!ahead_.start(
            [this, out = std::span(next).subspan(at, size)] { *ahead_read_ = decoder_->read_into(out); }))
      ahead_read_.reset();
  }

  // The source rows the next band needs down to `bottom`, decoded on the read-ahead thread while
  // this band is changed on the pool, so that the decoder's serial time hides behind the change.
  void read_ahead(std::uint32_t bottom) {
    const std::uint32_t have = top_ + window_.height;
    if (bottom <= have || base::worker_count() < 2) return;
    ahead_count_ = bottom - have;
    // Without the thread, the next band reads its rows itself.
    ahead_rows_.emplace(std::unexpected(give_up()));
    if (!ahead_.start([this] { *ahead_rows_ = inner_->next(ahead_count_, true, ahead_bytes_); }))
      ahead_rows_.reset();
  }

  std::unique_ptr<stream::BandSource> inner_;
  const LayerBandChange& change_;
  bool serial_;
  codecs::Image window_;  // the source rows from top_ on
  geom::Rect canvas_;
  std::uint32_t height_ = 0;
  std::uint32_t top_ = 0;
  std::uint32_t y_ = 0;
  base::RawBytes read_;
  base::RawBytes ahead_bytes_;
  std::uint32_t ahead_count_ = 0;
  DecoderSource* decoder_ = nullptr;
  ImageSource* whole_ = nullptr;
  base::RawBytes buffers_[2];
  std::size_t current_ = 0;
  std::uint32_t held_ = 0;
  std::uint32_t ahead_top_ = 0;
  // What the read handed to the thread gives once it has run: rows for the tile road, or whether
  // the rows road's read into its buffer went well.
  std::optional<std::expected<stream::Rows, IoError>> ahead_rows_;
  std::optional<std::expected<void, IoError>> ahead_read_;
  // Last: a read still under way ends before anything it uses goes.
  stream::JobThread ahead_;
};

// The one layer given another size a band of output rows at a time. The source rows the bands read
// are a window that moves down the picture: rows come in at its foot as a band needs them (the next
// band's read on the read-ahead thread while this one is made) and leave its top once no band reads
// them, so that each source row is decoded once and copied about once whatever the bands' size. On
// the file's rows the window is one buffer whose live rows are moved to its front only once its
// room runs out; through the layer it is whole tile rows kept in a surface, each made once.
class ResizedSource final : public stream::BandSource {
 public:
  // `told` hears after each band how far the source's bytes are done with.
  ResizedSource(std::unique_ptr<stream::BandSource> inner, const codecs::ImageHeader& header,
                const LayerBandChange& change, BandResize size, bool serial, Bytes bytes,
                const std::function<void(std::uint64_t)>& told)
      : inner_(std::move(inner)),
        change_(change),
        size_(std::move(size)),
        serial_(serial),
        bytes_(bytes),
        told_(told) {
    decoder_ = dynamic_cast<DecoderSource*>(inner_.get());
    whole_ = dynamic_cast<ImageSource*>(inner_.get());
    layout_ = header.layout;
    sample_ = header.sample;
    width_ = header.width;
    height_ = header.height;
    row_ = header.row_bytes();
    canvas_ = geom::Rect::from_size(header.width, header.height);
    // The rows road takes opaque 8- and 16-bit samples; anything else goes through the layer.
    by_rows_ = change_.rows && !codecs::has_alpha(layout_) &&
               (sample_ == SampleType::U8 || sample_ == SampleType::U16);
    window_ = raster::Surface(color::PixelFormat{flat::detail::mode_of(codecs::with_alpha(layout_)),
                                                 flat::detail::depth_of(sample_), true});
    if (base::worker_count() > 1)
      ahead_.start([] { base::parallel_for(base::worker_count(), [](std::size_t) {}); });
  }

  // Bands of output rows as the encoder would take them from a picture of the output's size, but
  // never under half a source band of pixels: a serial target's small bands would have the workers
  // and the encoder wait on each other at every band, for the few megabytes they save here. Where
  // every source row is in memory already, never under two: no window is held, a band costs only
  // its output rows, and the pool's start and the wait for a band's last piece stay small beside its
  // work. Through the layer whole tile rows, so that the changed band's tiles are all filled.
  std::uint32_t band_rows() const override {
    codecs::ImageHeader out;
    out.width = size_.width;
    out.height = size_.height;
    out.layout = layout_;
    out.sample = sample_;
    const bool in_memory = by_rows_ && !all_rows().empty();
    const std::uint64_t pixels = in_memory ? 2 * stream::band_pixels() : stream::band_pixels() / 2;
    const std::uint64_t least = pixels / std::max<std::uint32_t>(1, size_.width) / 16 * 16;
    const auto rows = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(rows_per_band(out, serial_), least), 1u << 20));
    if (by_rows_) return std::max<std::uint32_t>(rows, std::min<std::uint32_t>(16, size_.height));
    return std::max<std::uint32_t>(rows / 256 * 256, 256);
  }

  std::expected<void, IoError> rewind() override {
    ahead_.wait();
    ahead_read_.reset();
    ahead_tiles_.reset();
    made_ok_.reset();
    window_ = raster::Surface(window_.format());
    tile_top_ = tile_end_ = 0;
    off_ = top_ = held_ = 0;
    read_ = 0;
    y_ = 0;
    first_ = last_ = 0;
    return inner_->rewind();
  }

  std::expected<stream::Rows, IoError> next(std::uint32_t count, bool, base::RawBytes& scratch) override {
    const std::uint32_t y0 = y_, y1 = y0 + count;
    y_ = y1;
    if (count == 0 || y1 > size_.height) return std::unexpected(give_up());
    if (y0 == 0) band_ = count;
    const auto [first, last] = size_.source_rows(y0, y1);
    // The source is read once from the top: a band may not go back above the one before.
    if (first > last || last > height_ || first < first_ || last < last_) return std::unexpected(give_up());
    first_ = first;
    last_ = last;
    // How far down the next band reads, for its rows to be read while this one is made.
    std::uint32_t ahead = last;
    if (y1 < size_.height && base::worker_count() > 1) {
      const auto [f, l] = size_.source_rows(y1, std::min(size_.height, y1 + count));
      if (f <= l && l <= height_) ahead = std::max(ahead, l);
    }
    auto rows = by_rows_ ? changed_rows(y0, y1, ahead, scratch) : changed_tiles(y0, y1, ahead, scratch);
    if (rows && told_) told_(done_with());
    return rows;
  }

 private:
  static IoError give_up() {
    return IoError::codec(codecs::CodecError::invalid("the change cannot be made band by band"));
  }

  std::size_t out_row() const { return std::size_t{size_.width} * codecs::bytes_per_pixel(layout_, sample_); }

  // The whole picture where it is in memory already: decoded, or the file's own rows.
  std::span<const std::uint8_t> all_rows() const {
    const std::span<const std::uint8_t> all =
        whole_     ? (whole_->image().layout == layout_ && whole_->image().sample == sample_
                          ? std::span<const std::uint8_t>(whole_->image().pixels)
                          : std::span<const std::uint8_t>{})
        : decoder_ ? decoder_->rows_in_place()
                   : std::span<const std::uint8_t>{};
    return all.size() == std::size_t{height_} * row_ ? all : std::span<const std::uint8_t>{};
  }

  // How far into the source's bytes nothing is read again. Rows read in place are read again by
  // every band whose window holds them: those from the window's top on are kept. Anything else is
  // read once, as the decoder passes it.
  std::uint64_t done_with() const {
    const std::span<const std::uint8_t> all =
        by_rows_ && decoder_ ? all_rows() : std::span<const std::uint8_t>{};
    if (all.empty() || all.data() < bytes_.data() || all.data() + all.size() > bytes_.data() + bytes_.size())
      return bytes_.size();
    return static_cast<std::uint64_t>(all.data() - bytes_.data()) + std::uint64_t{first_} * row_;
  }

  // The change on the rows as they are: the source rows [first_, last_) (at least) in the window
  // buffer, the band's output rows into the scratch the encoder takes them from.
  std::expected<stream::Rows, IoError> changed_rows(std::uint32_t y0, std::uint32_t y1, std::uint32_t ahead,
                                                    base::RawBytes& scratch) {
    if (codecs::has_alpha(layout_) || (sample_ != SampleType::U8 && sample_ != SampleType::U16))
      return std::unexpected(give_up());
    algo::blur::OpaqueRows in;
    in.width = width_;
    in.height = height_;
    in.colours = static_cast<std::uint32_t>(codecs::channels(layout_));
    in.wide = sample_ == SampleType::U16;
    if (const std::span<const std::uint8_t> all = all_rows(); !all.empty()) {
      in.bytes = all;
      return made_ahead(in, y0, y1, scratch);
    } else if (!decoder_) {
      return std::unexpected(give_up());
    } else {
      auto window = window_rows(ahead);
      if (!window) return std::unexpected(window.error());
      in.bytes = *window;
      in.first = top_;
    }
    size_for_pool(scratch, std::size_t{y1 - y0} * out_row());
    if (!change_.rows(in, y0, y1, scratch)) return std::unexpected(give_up());
    return stream::Rows{scratch, false};
  }

  // The change on rows that are all in memory: the band after this one is made on the read-ahead
  // thread as soon as this one is handed over, rather than once the encoder has taken the band
  // before and the caller asks again, so that the pool does not stand idle while the caller waits
  // on the encoder. A band is made the same wherever it is made; one band at a time is made.
  std::expected<stream::Rows, IoError> made_ahead(const algo::blur::OpaqueRows& in, std::uint32_t y0,
                                                  std::uint32_t y1, base::RawBytes& scratch) {
    bool made = false;
    if (made_ok_) {
      ahead_.wait();
      const bool ok = *made_ok_;
      made_ok_.reset();
      if (made_y0_ == y0 && made_y1_ == y1) {
        if (!ok) return std::unexpected(give_up());
        // The encoder is done with the scratch it hands over: its room makes the band after next.
        std::swap(scratch, made_);
        made = true;
      }
    }
    if (!made) {
      size_for_pool(scratch, std::size_t{y1 - y0} * out_row());
      if (!change_.rows(in, y0, y1, scratch)) return std::unexpected(give_up());
    }
    if (y1 < size_.height && band_ > 0 && base::worker_count() > 1) {
      made_in_ = in;
      made_y0_ = y1;
      made_y1_ = std::min(size_.height, y1 + band_);
      size_for_pool(made_, std::size_t{made_y1_ - made_y0_} * out_row());
      made_ok_.emplace(false);
      // Without the thread, the next band is made when it is asked for.
      if (!ahead_.start([this] { *made_ok_ = change_.rows(made_in_, made_y0_, made_y1_, made_); }))
        made_ok_.reset();
    }
    return stream::Rows{scratch, false};
  }

  // The source rows [top_, top_ + held_) of the window buffer, from the band's first row to at least
  // its last, with the rows down to `ahead` being read behind them on the read-ahead thread.
  std::expected<std::span<const std::uint8_t>, IoError> window_rows(std::uint32_t ahead) {
    if (ahead_read_) {
      ahead_.wait();
      const std::expected<void, IoError> read = std::move(*ahead_read_);
      ahead_read_.reset();
      if (!read) return std::unexpected(read.error());
      held_ += ahead_count_;
    }
    const std::uint32_t drop = std::min(first_ - top_, held_);
    off_ += drop;
    held_ -= drop;
    top_ += drop;
    if (held_ == 0) off_ = 0;
    // Rows above the band that no band reads are read past.
    while (top_ < first_) {
      const std::uint32_t n = std::min<std::uint32_t>(first_ - top_, 256);
      if (buffer_.size() < std::size_t{n} * row_) base::size_for_writing(buffer_, std::size_t{n} * row_);
      if (auto read = decoder_->read_into(std::span(buffer_).first(std::size_t{n} * row_)); !read)
        return std::unexpected(read.error());
      top_ += n;
    }
    const std::uint32_t have = top_ + held_;
    const std::uint32_t need = last_ > have ? last_ - have : 0;
    const std::uint32_t later = ahead > have + need ? ahead - (have + need) : 0;
    const std::size_t want = std::size_t{held_} + need + later;
    if ((off_ + want) * row_ > buffer_.size()) {
      if (want * row_ > buffer_.size()) {
        // Room for half as many rows again as the deepest window holds: its front moves back only
        // after that many rows have passed. Made once, before the first band, unless a band reads
        // deeper than the bands foretold.
        // Room for the whole picture never needs its front moved back.
        const std::size_t deepest = std::max<std::size_t>(want, deepest_window(band_));
        const std::size_t room = std::max(want, std::min<std::size_t>(deepest + deepest / 2 + 16, height_));
        base::RawBytes grown;
        try {
          base::size_for_writing(grown, room * row_);
        } catch (const std::bad_alloc&) {
          // The session road says what the picture needs that the machine cannot hold.
          return std::unexpected(give_up());
        }
        if (held_ > 0) std::memcpy(grown.data(), buffer_.data() + off_ * row_, std::size_t{held_} * row_);
        buffer_ = std::move(grown);
      } else if (held_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + off_ * row_, std::size_t{held_} * row_);
      }
      off_ = 0;
    }
    if (need > 0) {
      if (auto read = decoder_->read_into(
              std::span(buffer_).subspan((off_ + held_) * row_, std::size_t{need} * row_));
          !read)
        return std::unexpected(read.error());
      held_ += need;
    }
    if (later > 0) {
      ahead_count_ = later;
      ahead_out_ = std::span(buffer_).subspan((off_ + held_) * row_, std::size_t{later} * row_);
      ahead_read_.emplace();
      // Without the thread, the next band reads its rows itself. The job holds only `this`, which
      // the job's function keeps without taking memory for it band after band.
      if (!ahead_.start([this] { *ahead_read_ = decoder_->read_into(ahead_out_); })) ahead_read_.reset();
    }
    return std::span<const std::uint8_t>(buffer_.data() + off_ * row_, std::size_t{held_} * row_);
  }

  // The most rows the window holds at once for bands of `band` rows: from a band's first source
  // row to the last that it or the band after it reads.
  std::size_t deepest_window(std::uint32_t band) const {
    if (band == 0) return 0;
    const bool ahead = base::worker_count() > 1;
    std::size_t deepest = 0;
    std::pair<std::uint32_t, std::uint32_t> now = size_.source_rows(0, std::min(band, size_.height));
    for (std::uint64_t y = 0; y < size_.height; y += band) {
      const std::uint64_t next = y + band;
      std::uint32_t reach = now.second;
      std::pair<std::uint32_t, std::uint32_t> after{};
      if (next < size_.height) {
        after =
            size_.source_rows(static_cast<std::uint32_t>(next),
                              static_cast<std::uint32_t>(std::min<std::uint64_t>(size_.height, next + band)));
        if (ahead) reach = std::max(reach, after.second);
      }
      if (reach > now.first) deepest = std::max<std::size_t>(deepest, reach - now.first);
      now = after;
    }
    return std::min<std::size_t>(deepest, height_);
  }

  // The change through the layer: the window surface holds the tile rows of the band's source rows,
  // the band's output pixels come back as tiles and are read out as the export copies the layer.
  std::expected<stream::Rows, IoError> changed_tiles(std::uint32_t y0, std::uint32_t y1, std::uint32_t ahead,
                                                     base::RawBytes& scratch) {
    if (!change_.change) return std::unexpected(give_up());
    if (ahead_tiles_) {
      ahead_.wait();
      auto tiles = std::move(*ahead_tiles_);
      ahead_tiles_.reset();
      if (!tiles) return std::unexpected(tiles.error());
      for (const auto& [c, tile] : tiles->tiles()) window_.put_tiles(raster::TileEntry{c, tile});
      tile_end_ = ahead_end_;
    }
    const std::uint32_t t0 = first_ / 256, t1 = (last_ + 255) / 256;
    if (t0 > tile_top_) {
      const std::uint32_t gone = std::min(t0, tile_end_);
      if (gone > tile_top_)
        (void)window_.take_tiles(geom::Rect{0, static_cast<std::int32_t>(tile_top_ * 256),
                                            static_cast<std::int32_t>(width_),
                                            static_cast<std::int32_t>(gone * 256)});
      tile_top_ = t0;
    }
    // Tile rows above the band that no band reads are read past.
    while (tile_end_ < t0) {
      if (auto rows = inner_->next(std::min(height_, (tile_end_ + 1) * 256) - read_, true, staged_); !rows)
        return std::unexpected(rows.error());
      read_ = std::min(height_, (tile_end_ + 1) * 256);
      ++tile_end_;
    }
    if (tile_end_ < t1) {
      auto tiles = tile_rows(t1, staged_);
      if (!tiles) return std::unexpected(tiles.error());
      for (const auto& [c, tile] : tiles->tiles()) window_.put_tiles(raster::TileEntry{c, tile});
      tile_end_ = t1;
    }
    if (const std::uint32_t ta = (ahead + 255) / 256; ta > tile_end_) {
      ahead_end_ = ta;
      ahead_tiles_.emplace(std::unexpected(give_up()));
      // Without the thread, the next band reads its rows itself.
      if (!ahead_.start([this] { *ahead_tiles_ = tile_rows(ahead_end_, ahead_bytes_); }))
        ahead_tiles_.reset();
    }
    const geom::Rect band{0, static_cast<std::int32_t>(y0), static_cast<std::int32_t>(size_.width),
                          static_cast<std::int32_t>(y1)};
    auto changed = change_.change(window_, band, canvas_);
    if (!changed) return std::unexpected(give_up());
    const std::optional<bool> transparent = band_without_alpha(*changed, band, sample_, scratch);
    // The Background keeps no alpha in the file: one that the change left transparent is for the
    // whole road.
    if (!transparent || *transparent) return std::unexpected(give_up());
    return stream::Rows{scratch, false};
  }

  // The tiles of the source's next rows down to the end of tile row `end` (from read_ on, which is
  // where a tile row starts), read into `into`.
  std::expected<raster::Surface, IoError> tile_rows(std::uint32_t end, base::RawBytes& into) {
    const std::uint32_t top = read_, bottom = std::min(height_, end * 256);
    auto rows = inner_->next(bottom - top, true, into);
    if (!rows) return std::unexpected(rows.error());
    read_ = bottom;
    return flat::rows_surface(rows->bytes, width_, bottom - top, layout_, sample_, top);
  }

  std::unique_ptr<stream::BandSource> inner_;
  const LayerBandChange& change_;
  BandResize size_;
  bool serial_;
  Bytes bytes_;
  const std::function<void(std::uint64_t)>& told_;
  bool by_rows_ = false;
  DecoderSource* decoder_ = nullptr;
  ImageSource* whole_ = nullptr;
  ChannelLayout layout_ = ChannelLayout::Rgb;
  SampleType sample_ = SampleType::U8;
  std::uint32_t width_ = 0, height_ = 0;
  std::size_t row_ = 0;
  geom::Rect canvas_;
  std::uint32_t y_ = 0;
  std::uint32_t band_ = 0;  // the rows of every band but the last
  // The source rows the band before read.
  std::uint32_t first_ = 0, last_ = 0;
  // On the rows: the source rows [top_, top_ + held_) at row off_ of the buffer.
  base::RawBytes buffer_;
  std::size_t off_ = 0;
  std::uint32_t top_ = 0, held_ = 0;
  std::uint32_t ahead_count_ = 0;
  std::span<std::uint8_t> ahead_out_;
  std::optional<std::expected<void, IoError>> ahead_read_;
  // Through the layer: the source's tile rows [tile_top_, tile_end_), its rows read down to read_.
  raster::Surface window_;
  std::uint32_t tile_top_ = 0, tile_end_ = 0;
  std::uint32_t read_ = 0;
  base::RawBytes staged_, ahead_bytes_;
  std::uint32_t ahead_end_ = 0;
  std::optional<std::expected<raster::Surface, IoError>> ahead_tiles_;
  // On rows all in memory: the output rows [made_y0_, made_y1_) being made into made_ on the
  // read-ahead thread, and whether the change could make them once it has run.
  algo::blur::OpaqueRows made_in_;
  std::uint32_t made_y0_ = 0, made_y1_ = 0;
  base::RawBytes made_;
  std::optional<bool> made_ok_;
  // Last: a read still under way ends before anything it uses goes.
  stream::JobThread ahead_;
};

// How far into the file's `bytes` a reader that has handed out `rows` of its `height` is done with:
// the rows' share of the file, never past `read`, where the decoder says it has come. The rows of a
// photo take about the same room each in the file, but not all alike: where one part packs tighter
// than the rest, the share of the rows runs ahead of the reader, and pages let go of before it reads
// them would be read back and kept.
std::uint64_t read_behind(std::uint64_t bytes, std::uint64_t rows, std::uint32_t height,
                        std::optional<std::uint64_t> read) {
  if (rows >= height) return bytes;
  const auto share = static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes) * rows / height);
  return read ? std::min(share, *read) : share;
}

// Tells the caller after every band that the bytes read for it are done with.
class TellingSource final : public stream::BandSource {
 public:
  // `whole`: the source was decoded before the first band, so every byte is read. `reader`: the
  // decoder the rows come from on this thread, which may know how far it has read.
  TellingSource(std::unique_ptr<stream::BandSource> inner, const std::function<void(std::uint64_t)>& told,
                std::uint64_t bytes, std::uint32_t height, bool whole, const DecoderSource* reader = nullptr)
      : inner_(std::move(inner)), told_(told), bytes_(bytes), height_(std::max<std::uint32_t>(height, 1)),
        whole_(whole), reader_(reader) {}
  std::uint32_t band_rows() const override { return inner_->band_rows(); }
  std::expected<void, IoError> rewind() override {
    rows_ = 0;
    return inner_->rewind();
  }
  std::expected<stream::Rows, IoError> next(std::uint32_t count, bool alpha,
                                            base::RawBytes& scratch) override {
    auto rows = inner_->next(count, alpha, scratch);
    rows_ = std::min<std::uint64_t>(rows_ + count, height_);
    told_(whole_ ? bytes_ : read_behind(bytes_, rows_, height_, reader_ ? reader_->bytes_done() : std::nullopt));
    return rows;
  }

 private:
  std::unique_ptr<stream::BandSource> inner_;
  const std::function<void(std::uint64_t)>& told_;
  std::uint64_t bytes_;
  std::uint32_t height_;
  bool whole_;
  const DecoderSource* reader_;
  std::uint64_t rows_ = 0;
};

// What import_flat does beyond a one-layer document of the decoded image (a palette, a Targa's
// alpha channel, the linear profile of HDR data), which the road leaves to the document. A palette
// makes the document Indexed, which commands keep to its colours and which only a PNG is written
// from as a palette: unchanged, every other format writes the RGB pixels it holds.
bool plain_import(Format format, Bytes bytes, ChannelLayout layout, Format target, bool changed) {
  if (format == Format::OpenExr || format == Format::Hdr) return false;
  if (format == Format::Tga && layout == ChannelLayout::Rgba) return false;
  if (codecs::without_alpha(layout) == ChannelLayout::Rgb && (changed || target == Format::Png)) {
    if (format == Format::Png) {
      auto p = codecs::png::palette(bytes);
      if (!p || (*p && !(*p)->colours.empty())) return false;
    } else if (format == Format::Bmp) {
      auto p = codecs::bmp_palette(bytes);
      if (!p || (*p && !(*p)->empty())) return false;
    }
  }
  return true;
}

// Whether the export would take the one layer's pixels as they are: a depth and colour family the
// document keeps as they are, and a target whose colour step leaves them.
bool plain_export(const codecs::ImageHeader& header, Format target) {
  if (header.sample != SampleType::U8 && header.sample != SampleType::U16) return false;
  const ChannelLayout family = codecs::without_alpha(header.layout);
  if (family == ChannelLayout::Lab) return false;
  const codecs::FormatCaps& caps = codecs::format::caps(target);
  if (!caps.encodable || target == Format::Tga || target == Format::OpenExr || target == Format::Hdr) return false;
  // A target that cannot embed a profile has the colours converted from the file's own; without one
  // they are sRGB (sGray) already, and a Netpbm file takes the samples as they are.
  if (!caps.icc && (target != Format::Pnm || header.icc_profile)) return false;
  if (family == ChannelLayout::Cmyk && !writes_family(caps, ChannelLayout::Cmyk)) return false;
  if (family == ChannelLayout::Gray && !writes_family(caps, ChannelLayout::Gray)) return false;
  return true;
}

// The import's warnings and the image the export makes of the document, as image_to_document and
// document_to_image_for give them.
stream::Plan plan_for(const codecs::ImageHeader& decoded,
                      const std::vector<codecs::DecodeWarning>& decode_warnings, Format target,
                      std::vector<std::string>& import_warnings) {
  for (const codecs::DecodeWarning& w : decode_warnings) import_warnings.push_back(w.message());
  stream::Plan plan;
  codecs::ImageHeader& h = plan.header;
  h.width = decoded.width;
  h.height = decoded.height;
  h.layout = decoded.layout;
  h.sample = decoded.sample;
  float dpi = doc::Document("", 1, 1, color::ColorMode::Rgb, color::SampleType::U8).resolution_dpi;
  if (const auto& res = decoded.metadata.resolution) {
    if (auto w = unequal_resolution_warning(res->first, res->second)) import_warnings.push_back(std::move(*w));
    dpi = kept_resolution(res->first, import_warnings);
  }
  h.metadata.exif = decoded.metadata.exif;
  h.metadata.iptc = decoded.metadata.iptc;
  h.metadata.xmp = decoded.metadata.xmp;
  h.metadata.text = decoded.metadata.text;
  h.metadata.resolution = std::pair{dpi, dpi};
  flat::detail::drop_default_resolution(h.metadata, decoded.metadata.resolution.has_value(), target);
  h.icc_profile = decoded.icc_profile;
  return plan;
}

}  // namespace

namespace {
// The band road gave up: the whole road takes over, unless the road's first bytes already went into
// a pipe, which a second file would follow.
std::optional<std::expected<FlatConversion, FileError>> whole_road_or_sent(const stream::FileSink& sink,
                                                                          const std::filesystem::path& path) {
  if (!sink.sent()) return std::nullopt;
  return std::unexpected(FileError(
      FileError::Kind::Write,
      fmt::format("cannot save {}: the writer gave up after its first bytes were sent, and they cannot be taken "
                  "back; what was sent is incomplete",
                  base::utf8_lossy(path.native()))));
}

// A writer whose working set follows the picture is weighed by what the rows hold, where a save is
// weighed at all and the costliest content's weight would not be admitted: a first pass over them
// (the source back at its top after it). Where that weight is admitted, or the rows cannot be
// read, the weight is the costliest content's.
void weigh_content(stream::BandSource& source, codecs::ImageHeader& header, Format target,
                   const ExportOptions& options, std::optional<std::uint64_t> memory_budget) {
  if (!memory_budget || !codecs::weighs_content(target, options.encode)) return;
  ExportCallbacks budget;
  budget.memory_budget = memory_budget;
  if (stream::band_road_bytes(header, target, options.encode) <= flat::detail::picture_room(budget)) return;
  if (auto counted = stream::count_content(source, header, nullptr)) header.content = *counted;
}

// The band road's file weighed before anything is made or created: what the road holds against the
// memory budget, then the least bytes of the file against the disk.
std::expected<void, FileError> admit_road(const codecs::ImageHeader& header, Format target,
                                          const std::filesystem::path& path, std::string_view export_name,
                                          const ExportOptions& options, const ExportCallbacks& budget) {
  const std::uint64_t held = stream::band_road_bytes(header, target, options.encode);
  if (auto weighed = flat::detail::admit_save_bytes(held, path.native(), budget); !weighed)
    return std::unexpected(FileError::document(weighed.error()));
  return stream::admit_file(path,
                            flat::detail::known_file_bytes(header.width, header.height, header.layout,
                                                           header.sample, target, options.encode),
                            writer_order(export_name));
}

// A raw file developed a band at a time straight into the target: the rows, warnings and header
// that importing it and exporting the document give, where the import develops it so and the
// export takes its one layer as it is.
std::optional<std::expected<FlatConversion, FileError>> convert_raw(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& path, std::string_view export_name,
    const ExportOptions& options, const std::function<std::optional<FileError>()>& source_intact,
    const std::function<void(std::uint64_t)>& band_read, std::optional<std::uint64_t> memory_budget) {
  const std::string piece = target_piece(export_name);
  if (piece == "ora" || piece == "pdf" || piece == "psd" || piece == "psb" ||
      format::is_native_extension(piece))
    return std::nullopt;
  const auto target = codecs::format::from_extension(piece);
  if (!target || (*target == Format::Tiff && options.tiff_layers)) return std::nullopt;
  auto rows = raw_import::raw_rows(bytes);
  if (!rows) return std::nullopt;
  FlatConversion done;
  stream::Plan plan = plan_for(rows->header, {}, *target, done.import_warnings);
  plan.header.icc_profile = std::move(rows->profile);
  plan.alpha_unknown = false;
  if (!plain_export(plan.header, *target)) return std::nullopt;
  for (std::string& w : rows->warnings) done.import_warnings.push_back(std::move(w));
  std::unique_ptr<stream::BandSource> source = std::move(rows->source);
  weigh_content(*source, plan.header, *target, options, memory_budget);
  // The sensor data is decoded whole before the first band.
  if (band_read)
    source =
        std::make_unique<TellingSource>(std::move(source), band_read, bytes.size(), plan.header.height, true);
  ExportCallbacks budget;
  budget.memory_budget = memory_budget;
  if (auto room = admit_road(plan.header, *target, path, export_name, options, budget); !room) {
    done.saved = std::unexpected(std::move(room.error()));
    return done;
  }
  stream::FileSink sink(path, writer_order(export_name));
  stream::Outcome outcome = stream::write_bands(*source, plan, *target, options, budget, sink);
  if (std::holds_alternative<stream::TakeWholeRoad>(outcome)) return whole_road_or_sent(sink, path);
  if (source_intact)
    if (auto changed = source_intact()) return std::unexpected(std::move(*changed));
  if (auto* failed = std::get_if<stream::Failed>(&outcome))
    return std::unexpected(FileError::document(flat::detail::refused_by_coder(failed->error, path.native())));
  if (auto committed = sink.commit(); !committed) {
    done.saved = std::unexpected(committed.error());
  } else {
    done.saved = std::move(std::get<std::vector<std::string>>(outcome));
  }
  return done;
}

std::optional<std::expected<FlatConversion, FileError>> convert_flat(
    std::string_view name, std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
    std::string_view export_name, const ExportOptions& options,
    const std::function<std::optional<FileError>()>& source_intact, const std::function<void(std::uint64_t)>& band_read,
    const LayerBandChange* change, std::optional<std::uint64_t> memory_budget) {
  if (change && (change->resize ? !change->change && !change->rows : change->reach > 256 || !change->change))
    return std::nullopt;
  if (!change && imports_as_raw(name, bytes))
    return convert_raw(bytes, path, export_name, options, source_intact, band_read, memory_budget);
  if (!imports_as_flat(name, bytes)) return std::nullopt;
  const auto source_format = codecs::format::detect(bytes);
  if (!source_format) return std::nullopt;
  const std::string piece = target_piece(export_name);
  if (piece == "ora" || piece == "pdf" || piece == "psd" || piece == "psb" || format::is_native_extension(piece))
    return std::nullopt;
  const auto target = codecs::format::from_extension(piece);
  if (!target || (*target == Format::Tiff && options.tiff_layers)) return std::nullopt;

  // The import's failure, unless the file changed under the reader: that comes first.
  const auto import_failed = [&](const IoError& error) -> std::expected<FlatConversion, FileError> {
    if (source_intact)
      if (auto changed = source_intact()) return std::unexpected(std::move(*changed));
    return std::unexpected(FileError::document(error));
  };

  std::unique_ptr<stream::BandSource> source;
  // The banded decoder, kept through the wrappers below: it warns of what it meets in the rows.
  const DecoderSource* rows_decoder = nullptr;
  const bool serial = serial_target(*target, options);
  const auto full_of = [&](const codecs::ImageHeader& h) {
    return flat::detail::full_alpha_in(h.sample, h.layout, *target, options.encode.dpx_bits);
  };
  codecs::ImageHeader decoded;
  std::vector<codecs::DecodeWarning> decode_warnings;
  bool banded = false;
  // A TIFF page opens flat when it is upright and carries no layers; it is read a row of strips or
  // tiles at a time where every one lies inside the file, else decoded whole.
  std::unique_ptr<codecs::BandDecoder> tiff_bands;
  if (*source_format == Format::Tiff) {
    if (const auto layers = codecs::tiff::layer_data(bytes, std::nullopt);
        (layers && !layers->empty()) || codecs::tiff::photoshop_missing(bytes, std::nullopt, 37724) > 0)
      return std::nullopt;
    if (codecs::tiff::orientation(bytes, std::nullopt) == 1)
      tiff_bands = codecs::open_bands(Format::Tiff, bytes, codecs::DecodeOptions{});
  }
  if (tiff_bands) {
    decoded = tiff_bands->header();
    decode_warnings = tiff_bands->warnings();
    auto decoder =
        std::make_unique<DecoderSource>(std::move(tiff_bands), Format::Tiff, bytes, serial, full_of(decoded));
    rows_decoder = decoder.get();
    source = std::move(decoder);
    banded = true;
  } else if (*source_format == Format::Tiff) {
    codecs::DecodeOptions keep;
    keep.keep_orientation = true;
    auto image = codecs::decode_as_with(Format::Tiff, bytes, keep);
    if (!image) return import_failed(IoError::codec(image.error()));
    if (codecs::tiff::orientation(bytes, std::nullopt) != 1) return std::nullopt;
    decoded = codecs::ImageHeader::of(*image);
    decode_warnings = image->warnings;
    source = std::make_unique<ImageSource>(std::move(*image), serial, full_of(decoded));
  } else if (auto reader = codecs::open_bands(*source_format, bytes, codecs::DecodeOptions{})) {
    decoded = reader->header();
    decode_warnings = reader->warnings();
    auto decoder =
        std::make_unique<DecoderSource>(std::move(reader), *source_format, bytes, serial, full_of(decoded));
    rows_decoder = decoder.get();
    source = std::move(decoder);
    banded = true;
  } else {
    auto image = codecs::decode_as_with(*source_format, bytes, codecs::DecodeOptions{});
    if (!image) return import_failed(IoError::codec(image.error()));
    decoded = codecs::ImageHeader::of(*image);
    decode_warnings = image->warnings;
    source = std::make_unique<ImageSource>(std::move(*image), serial, full_of(decoded));
  }
  if (!plain_import(*source_format, bytes, decoded.layout, *target, change != nullptr) ||
      !plain_export(decoded, *target))
    return std::nullopt;

  FlatConversion done;
  if (change) {
    if (codecs::has_alpha(decoded.layout)) return std::nullopt;
    // The ids the import draws for the document and its layer, first and in the same order.
    codecs::Image one;
    one.width = one.height = 1;
    one.layout = decoded.layout;
    one.sample = decoded.sample;
    one.pixels.assign(codecs::bytes_per_pixel(decoded.layout, decoded.sample), 0);
    auto made = flat::image_to_document("", one);
    if (!made || made->document.layers.size() != 1) return std::nullopt;
    done.layer = made->document.layers.front().id;
  }
  stream::Plan plan = plan_for(decoded, decode_warnings, *target, done.import_warnings);
  if (change && change->resize) {
    std::optional<BandResize> size =
        change->resize(decoded.width, decoded.height, plan.header.metadata.resolution->first);
    if (!size || !size->source_rows || size->width == 0 || size->height == 0) return std::nullopt;
    plan.header.width = size->width;
    plan.header.height = size->height;
    if (size->resolution) plan.header.metadata.resolution = std::pair{*size->resolution, *size->resolution};
    source = std::make_unique<ResizedSource>(std::move(source), decoded, *change, std::move(*size), serial,
                                             bytes, band_read);
  } else if (change) {
    source = std::make_unique<ChangedSource>(std::move(source), decoded, *change, serial);
  } else if (auto* whole = dynamic_cast<ImageSource*>(source.get())) {
    // The one layer's opacity test, on the decoded samples.
    plan.alpha_unknown = false;
    base::RawBytes unused;
    if (codecs::has_alpha(decoded.layout)) {
      auto all = whole->next(decoded.height, true, unused);
      plan.transparent =
          all && stream::alpha_below_full(all->bytes, decoded.layout, decoded.sample, whole->full_alpha());
      (void)whole->rewind();
    }
  }

  if (!change) weigh_content(*source, plan.header, *target, options, memory_budget);
  // A change may read the decoder on its read-ahead thread: its place is then asked of it nowhere
  // else.
  if (band_read && !(change && change->resize))
    source = std::make_unique<TellingSource>(std::move(source), band_read, bytes.size(), plan.header.height,
                                             !banded, change ? nullptr : rows_decoder);
  ExportCallbacks budget;
  budget.memory_budget = memory_budget;
  if (auto room = admit_road(plan.header, *target, path, export_name, options, budget); !room) {
    done.saved = std::unexpected(std::move(room.error()));
    return done;
  }
  stream::FileSink sink(path, writer_order(export_name));
  stream::Outcome outcome = stream::write_bands(*source, plan, *target, options, budget, sink);
  if (std::holds_alternative<stream::TakeWholeRoad>(outcome) || (rows_decoder && !rows_decoder->header_complete()))
    return whole_road_or_sent(sink, path);
  if (auto* failed = std::get_if<stream::Failed>(&outcome))
    return import_failed(flat::detail::refused_by_coder(failed->error, path.native()));
  if (source_intact)
    if (auto changed = source_intact()) return std::unexpected(std::move(*changed));
  // What the decoder met in the rows follows what its header said, where the import puts it. A
  // pass begun again starts with a fresh decoder, whose header says the same.
  if (rows_decoder && rows_decoder->warnings().size() > decode_warnings.size()) {
    std::vector<std::string> met;
    for (std::size_t i = decode_warnings.size(); i < rows_decoder->warnings().size(); ++i)
      met.push_back(rows_decoder->warnings()[i].message());
    const auto after_header = done.import_warnings.begin() + static_cast<std::ptrdiff_t>(decode_warnings.size());
    done.import_warnings.insert(after_header, met.begin(), met.end());
  }
  if (auto committed = sink.commit(); !committed) {
    done.saved = std::unexpected(committed.error());
  } else {
    done.saved = std::move(std::get<std::vector<std::string>>(outcome));
  }
  return done;
}

}  // namespace

std::optional<std::expected<FlatConversion, FileError>> convert_flat_file(
    std::string_view name, std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
    std::string_view export_name, const ExportOptions& options,
    const std::function<std::optional<FileError>()>& source_intact, const std::function<void(std::uint64_t)>& band_read,
    std::optional<std::uint64_t> memory_budget) {
  return convert_flat(name, bytes, path, export_name, options, source_intact, band_read, nullptr, memory_budget);
}

std::optional<std::expected<FlatConversion, FileError>> convert_flat_file_changed(
    std::string_view name, std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
    std::string_view export_name, const ExportOptions& options, const LayerBandChange& change,
    const std::function<std::optional<FileError>()>& source_intact, const std::function<void(std::uint64_t)>& band_read,
    std::optional<std::uint64_t> memory_budget) {
  return convert_flat(name, bytes, path, export_name, options, source_intact, band_read, &change, memory_budget);
}

struct FlatRows::State {
  Bytes bytes;
  std::unique_ptr<codecs::BandDecoder> decoder;
  ImportResult opened;
};

FlatRows::FlatRows(std::unique_ptr<State> state) : state_(std::move(state)) {}
FlatRows::FlatRows(FlatRows&&) noexcept = default;
FlatRows& FlatRows::operator=(FlatRows&&) noexcept = default;
FlatRows::~FlatRows() = default;

namespace {

// The layer's surface as the import makes it, here without its tiles.
raster::Surface rgb8_layer() {
  return raster::Surface(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
}

}  // namespace

std::optional<FlatRows> FlatRows::open(std::string_view name, Bytes bytes) {
  if (!imports_as_flat(name, bytes)) return std::nullopt;
  // The files the import reads a band at a time into its layer: a PNG without a palette (an indexed
  // one becomes an indexed document) and a Netpbm file.
  const auto format = codecs::format::detect(bytes);
  if (!format || (*format != Format::Png && *format != Format::Pnm)) return std::nullopt;
  if (*format == Format::Png && flat::detail::png_colour_type(bytes) == 3) return std::nullopt;
  auto decoder = codecs::open_bands(*format, bytes, codecs::DecodeOptions{});
  if (!decoder) return std::nullopt;
  const codecs::ImageHeader& h = decoder->header();
  if (h.layout != ChannelLayout::Rgb || h.sample != SampleType::U8 || h.width == 0 || h.height == 0)
    return std::nullopt;
  ImportResult opened = flat::banded_document(name, h, decoder->warnings(), rgb8_layer());
  return FlatRows(std::make_unique<State>(bytes, std::move(decoder), std::move(opened)));
}

const doc::Document& FlatRows::document() const noexcept {
  return state_->opened.document;
}

std::vector<std::string> FlatRows::warnings() const {
  const codecs::BandDecoder& d = *state_->decoder;
  return flat::banded_document("", d.header(), d.warnings(), rgb8_layer()).warnings;
}

std::expected<void, IoError> FlatRows::write_to(codecs::BandEncoder& encoder,
                                                const std::function<void(std::uint64_t)>& band_read) {
  State& s = *state_;
  codecs::BandDecoder& decoder = *s.decoder;
  const codecs::ImageHeader& h = decoder.header();
  const std::uint64_t row = h.row_bytes();
  // The encoders that take such rows copy them out as they come, on one thread: small bands.
  const std::uint32_t band = rows_per_band(h, true);
  // A band is read into one buffer while the encoder takes the band before from the other, on the
  // writer's thread; the encoder has copied a band out once its write returns.
  base::RawBytes buffers[2];
  std::optional<codecs::CodecError> refused;
  {
    stream::JobThread writer;
    for (std::uint32_t y = 0, k = 0; y < h.height; y += band, k ^= 1) {
      const std::uint32_t n = std::min(band, h.height - y);
      base::RawBytes& into = buffers[k];
      base::size_for_writing(into, std::size_t{n} * row);
      if (auto read = decoder.read_rows(into); !read) {
        writer.wait();
        return std::unexpected(IoError::codec(std::move(read.error())));
      }
      if (band_read) band_read(read_behind(s.bytes.size(), y + n, h.height, decoder.bytes_done()));
      writer.wait();
      if (refused) break;
      const std::span<const std::uint8_t> rows(into.data(), std::size_t{n} * row);
      const auto write = [&encoder, &refused, rows] {
        if (auto put = encoder.write_rows(rows); !put) refused = std::move(put.error());
      };
      if (!writer.start(write)) write();
    }
  }
  if (!decoder.header_complete())
    return std::unexpected(IoError::codec(codecs::CodecError::invalid("the file is to be read whole")));
  if (refused) return std::unexpected(IoError::codec(std::move(*refused)));
  return {};
}

}  // namespace ostrel::io
