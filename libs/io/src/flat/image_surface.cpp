// Decoded images into raster surfaces. The usual request (the image's own colour family with alpha
// added or kept, the same sample type or half floats widened) is built tile by tile on the worker
// pool straight from the image's rows; anything else goes through the codec hub's conversion a
// chunk of rows at a time.

#include <algorithm>
#include <bit>
#include <cstring>

#include "flat/pixels.hpp"
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io::flat {
namespace {

static_assert(std::endian::native == std::endian::little, "image and tile samples share one byte order");

using codecs::ChannelLayout;
using codecs::SampleType;

// One row of `pixels` pixels from the image's layout into the surface's, with alpha appended
// opaque when the image has none. Src and Dst are the stored sample types (F16 as its bits).
template <class Src, class Dst>
void copy_row(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, std::uint32_t colour, bool src_alpha) {
  const std::uint32_t src_ch = colour + (src_alpha ? 1 : 0), dst_ch = colour + 1;
  if constexpr (std::is_same_v<Src, Dst>) {
    if (src_alpha) {
      std::memcpy(dst, src, pixels * dst_ch * sizeof(Dst));
      return;
    }
  }
  if constexpr (std::is_same_v<Src, std::uint8_t> && std::is_same_v<Dst, std::uint8_t>) {
    if (colour == 3) {
      // RGB to RGBA, the commonest by far: four pixels as three words in and four out (the samples
      // are in memory order, little-endian), the rest a pixel at a time.
      std::size_t p = 0;
      for (; p + 4 <= pixels; p += 4) {
        std::uint32_t w[3];
        std::memcpy(w, src + p * 3, 12);
        const std::uint32_t out[4] = {w[0] | 0xff000000u, (w[0] >> 24) | (w[1] << 8) | 0xff000000u,
                                      (w[1] >> 16) | (w[2] << 16) | 0xff000000u, (w[2] >> 8) | 0xff000000u};
        std::memcpy(dst + p * 4, out, 16);
      }
      for (; p < pixels; ++p) {
        std::memcpy(dst + p * 4, src + p * 3, 3);
        dst[p * 4 + 3] = 0xff;
      }
      return;
    }
  }
  Dst opaque;
  if constexpr (std::is_same_v<Dst, float>) {
    opaque = 1.0f;
  } else {
    opaque = static_cast<Dst>(~Dst{0});
  }
  for (std::size_t p = 0; p < pixels; ++p) {
    for (std::uint32_t c = 0; c < src_ch; ++c) {
      Src s;
      std::memcpy(&s, src + (p * src_ch + c) * sizeof(Src), sizeof(Src));
      Dst d;
      if constexpr (std::is_same_v<Src, Dst>) {
        d = s;
      } else {
        d = codecs::f16_to_f32(s);  // the only widening asked here
      }
      std::memcpy(dst + (p * dst_ch + c) * sizeof(Dst), &d, sizeof(Dst));
    }
    if (!src_alpha) std::memcpy(dst + (p * dst_ch + colour) * sizeof(Dst), &opaque, sizeof(Dst));
  }
}

using RowCopy = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t, std::uint32_t, bool);

RowCopy row_copy_for(SampleType source) {
  switch (source) {
    case SampleType::U8:
      return copy_row<std::uint8_t, std::uint8_t>;
    case SampleType::U16:
      return copy_row<std::uint16_t, std::uint16_t>;
    case SampleType::F16:
      return copy_row<std::uint16_t, float>;
    case SampleType::F32:
      return copy_row<float, float>;
  }
  return nullptr;
}

// How rows of a source's layout and sample type, `width` pixels long, are copied into the tiles
// of `format`.
struct RowsToTiles {
  std::size_t bpp, src_bpp, src_stride, tile_row;
  RowCopy copy;
  std::uint32_t colour;
  bool src_alpha;
};

RowsToTiles rows_to_tiles(const color::PixelFormat& format, ChannelLayout layout, SampleType sample,
                          std::uint32_t width) {
  const std::size_t bpp = format.bytes_per_pixel(), src_bpp = codecs::bytes_per_pixel(layout, sample);
  return {bpp, src_bpp, src_bpp * width, 256 * bpp, row_copy_for(sample), codecs::color_channels(layout),
          codecs::has_alpha(layout)};
}

// The tiles of a surface whose default pixel is all zero, each built from the image on the pool.
// Tiles left wholly zero are not stored, which is what a prune would drop.
raster::Surface tiles_from_rows(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                ChannelLayout layout, SampleType sample, const color::PixelFormat& format,
                                std::uint32_t first_row, std::uint32_t offset) {
  raster::Surface surface(format);
  const auto shift = static_cast<std::int32_t>(offset);
  geom::Rect canvas = geom::Rect::from_size(width, height);
  canvas.y0 = static_cast<std::int32_t>(std::min(first_row, height));
  canvas.y0 += shift;
  canvas.y1 += shift;
  if (canvas.is_empty()) return surface;
  const std::vector<geom::TileCoord> coords(canvas.tiles().begin(), canvas.tiles().end());
  std::vector<std::shared_ptr<raster::Tile>> made(coords.size());
  const auto [bpp, src_bpp, src_stride, tile_row, copy, colour, src_alpha] =
      rows_to_tiles(format, layout, sample, width);
  auto build = [&](std::size_t i) {
    const geom::Rect cell = coords[i].rect().intersect(canvas);
    auto tile = std::make_shared<raster::Tile>();
    // Rows are converted in a cache-sized buffer and appended to reserved room, so the tile's
    // memory is written once; only what lies outside the image is filled with zeros.
    auto& data = tile->data;
    base::reserve_mapped(data, raster::TILE_PIXELS * bpp);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(cell.width()) * bpp);
    const std::size_t before = static_cast<std::size_t>(cell.x0 & 255) * bpp;
    const std::size_t after = tile_row - before - row.size();
    data.resize(static_cast<std::size_t>(cell.y0 & 255) * tile_row);
    for (std::int32_t y = cell.y0; y < cell.y1; ++y) {
      const std::uint8_t* src = pixels + static_cast<std::size_t>(y - shift) * src_stride +
                                static_cast<std::size_t>(cell.x0) * src_bpp;
      copy(src, row.data(), cell.width(), colour, src_alpha);
      data.resize(data.size() + before);
      data.insert(data.end(), row.begin(), row.end());
      data.resize(data.size() + after);
    }
    data.resize(raster::TILE_PIXELS * bpp);
    // Opaque alpha added to any pixel of the image keeps the tile; otherwise only the rows copied
    // can hold something other than zero.
    const auto copied = data.begin() + static_cast<std::ptrdiff_t>((cell.y0 & 255) * tile_row);
    const auto end = copied + static_cast<std::ptrdiff_t>(cell.height() * tile_row);
    if (!src_alpha || std::any_of(copied, end, [](std::uint8_t b) { return b != 0; })) made[i] = std::move(tile);
  };
  // Pieces of at least 4 MiB: a small image is copied on this thread in less time than waking the
  // pool's threads would take, which in a short run means starting them.
  const std::size_t grain = std::max<std::size_t>(1, (std::size_t{4} << 20) / (raster::TILE_PIXELS * bpp));
  base::parallel_for_ranges(coords.size(), grain, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) build(i);
  });
  for (std::size_t i = 0; i < coords.size(); ++i)
    if (made[i]) surface.put_tiles(raster::TileEntry{coords[i], std::move(made[i])});
  return surface;
}

// The tiles of band_surface, each row of them kept, or (with `bounds`) only looked at for where they
// hold something, which grows *bounds, and let go. Where the picture has no alpha every pixel holds
// something: the rows are only read, and *bounds is the canvas.
std::expected<raster::Surface, IoError> band_tiles(codecs::BandDecoder& bands, std::span<const std::uint8_t> input,
                                                   const std::function<void(std::span<const std::uint8_t>)>& input_done,
                                                   geom::Rect* bounds) {
  const codecs::ImageHeader& header = bands.header();
  raster::Surface surface = layer_surface(header);
  const color::PixelFormat format = surface.format();
  const auto [bpp, src_bpp, src_stride, tile_row, copy, colour, src_alpha] =
      rows_to_tiles(format, header.layout, header.sample, header.width);
  // Rows the file stores exactly as read_rows would give them (an uncompressed TIFF, an 8-bit
  // Netpbm file) are read where they lie, every tile at once on the pool: copying them out a band
  // at a time only adds a copy and makes the pool wait on this thread at every row of tiles.
  {
    const std::span<const std::uint8_t> in_place = bands.rows_in_place();
    if (!in_place.empty() && in_place.size() == src_stride * header.height) {
      // Rows read where they lie can warn of nothing: where every pixel is opaque, there is nothing
      // in them to look at for where it holds something.
      if (bounds && !src_alpha) {
        *bounds = geom::Rect::from_size(header.width, header.height);
        base::report_progress(1.0f);
        return surface;
      }
      if (!bounds) {
        surface = tiles_from_rows(in_place.data(), header.width, header.height, header.layout, header.sample,
                                  format, 0, 0);
        base::report_progress(1.0f);
        return surface;
      }
    }
  }
  const std::uint32_t columns = (header.width + 255) / 256;
  const std::uint32_t tile_rows = (header.height + 255) / 256;
  // Tiles of a piece handed to one worker: about 4 MiB, so that a small picture is copied on this
  // thread in less time than waking the pool's threads would take.
  const std::size_t grain = std::max<std::size_t>(1, (std::size_t{4} << 20) / (raster::TILE_PIXELS * bpp));
  // A row of tiles at a time: its rows read, then its tiles built on the pool, so that neither the
  // decoded picture nor more than two rows of its tiles' rows are held beside the tiles. Where the
  // picture has several rows of tiles and more than one piece of them, the next rows are decoded
  // into the second band while the pool builds the tiles of the first: the decode runs on this
  // thread alone and would otherwise wait for every copy.
  const bool overlap = tile_rows > 1 && std::uint64_t{columns} * tile_rows > grain && base::worker_count() > 1;
  const std::size_t band_bytes = src_stride * std::min<std::uint32_t>(header.height, 256);
  // Written by the decoder before they are read: the decoder has begun on its own thread, and a
  // fill of them first would only hold its rows up.
  base::RawBytes band[2];
  base::size_for_writing(band[0], band_bytes);
  if (overlap) base::size_for_writing(band[1], band_bytes);
  std::vector<std::shared_ptr<raster::Tile>> row_of_tiles[2];
  row_of_tiles[0].resize(columns);
  if (overlap) row_of_tiles[1].resize(columns);

  auto read = [&](std::uint32_t tile_y, int which) -> std::expected<void, IoError> {
    const std::uint32_t top = tile_y * 256, n = std::min(header.height, top + 256) - top;
    if (auto ok = bands.read_rows(std::span(band[which]).first(src_stride * n)); !ok)
      return std::unexpected(IoError::codec(std::move(ok.error())));
    // The flat import takes no listener: its rows read reach the thread's progress watch.
    base::report_progress(static_cast<float>(top + n) / static_cast<float>(header.height));
    // A mapped file's pages already decoded need not stay resident beside the tiles made of them.
    // A decoder that cannot say how far it has come (a TIFF's strips lie anywhere) has what it
    // needs of the header already: a description, which keeps no tile, lets every page go.
    if (input_done) {
      if (const auto done = bands.bytes_done(); done && *done <= input.size()) {
        input_done(input.first(*done));
      } else if (const auto from = bands.bytes_done_from(); from && *from <= input.size()) {
        input_done(input.subspan(*from));
      } else if (!done && bounds) {
        input_done(input);
      }
    }
    return {};
  };
  const bool opaque_rows_only = bounds && !src_alpha;
  if (opaque_rows_only) *bounds = geom::Rect::from_size(header.width, header.height);
  auto build = [&](std::uint32_t tile_y, int which, std::size_t first, std::size_t last) {
    if (opaque_rows_only) return;
    const std::uint32_t top = tile_y * 256, n = std::min(header.height, top + 256) - top;
    for (std::size_t tx = first; tx < last; ++tx) {
      auto tile = std::make_shared<raster::Tile>();
      base::reserve_mapped(tile->data, raster::TILE_PIXELS * bpp);
      auto& data = tile->data;
      const std::uint32_t x0 = static_cast<std::uint32_t>(tx) * 256;
      const std::uint32_t width = std::min<std::uint32_t>(256, header.width - x0);
      data.resize(std::size_t{n} * tile_row);
      for (std::uint32_t r = 0; r < n; ++r)
        copy(band[which].data() + r * src_stride + std::size_t{x0} * src_bpp, data.data() + r * tile_row, width,
             colour, src_alpha);
      const std::size_t copied = data.size();
      data.resize(raster::TILE_PIXELS * bpp);
      // As for a whole picture: opaque alpha added keeps the tile, else only the rows copied can
      // hold something other than zero.
      const bool keep = !src_alpha || std::any_of(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(copied),
                                                  [](std::uint8_t b) { return b != 0; });
      row_of_tiles[which][tx] = keep ? std::move(tile) : nullptr;
    }
  };
  auto put = [&](std::uint32_t tile_y, int which) {
    for (std::uint32_t tx = 0; tx < columns; ++tx) {
      if (row_of_tiles[which][tx])
        surface.put_tiles(raster::TileEntry{
            geom::TileCoord{static_cast<std::int32_t>(tx), static_cast<std::int32_t>(tile_y)},
            std::move(row_of_tiles[which][tx])});
    }
    if (bounds && !opaque_rows_only) {
      *bounds = bounds->union_with(surface.content_bounds());
      surface = layer_surface(header);
    }
  };

  if (!overlap) {
    for (std::uint32_t ty = 0; ty < tile_rows; ++ty) {
      if (auto ok = read(ty, 0); !ok) return std::unexpected(std::move(ok.error()));
      base::parallel_for_ranges(columns, grain, [&](std::size_t first, std::size_t last) { build(ty, 0, first, last); });
      put(ty, 0);
    }
    return surface;
  }
  // Pieces small enough that a row of tiles keeps several workers busy while this thread decodes.
  const std::size_t piece = std::max<std::size_t>(1, std::min<std::size_t>(grain, (columns + 3) / 4));
  if (auto ok = read(0, 0); !ok) return std::unexpected(std::move(ok.error()));
  base::TaskGroup tasks;  // after the bands and tiles it works on, so that it ends before them
  for (std::uint32_t ty = 0; ty < tile_rows; ++ty) {
    const int which = static_cast<int>(ty & 1);
    for (std::size_t first = 0; first < columns; first += piece)
      tasks.run([&build, ty, which, first, last = std::min<std::size_t>(columns, first + piece)] {
        build(ty, which, first, last);
      });
    auto next = ty + 1 < tile_rows ? read(ty + 1, which ^ 1) : std::expected<void, IoError>{};
    tasks.wait();
    if (!next) return std::unexpected(std::move(next.error()));
    put(ty, which);
  }
  return surface;
}

}  // namespace

raster::Surface layer_surface(const codecs::ImageHeader& header) {
  const SampleType sample = header.sample == SampleType::F16 ? SampleType::F32 : header.sample;
  return raster::Surface(
      color::PixelFormat{detail::mode_of(codecs::with_alpha(header.layout)), detail::depth_of(sample), true});
}

raster::Surface layer_rows(const codecs::ImageHeader& header, std::span<const std::uint8_t> rows,
                           std::uint32_t count, std::uint32_t top) {
  const raster::Surface empty = layer_surface(header);
  return tiles_from_rows(rows.data(), header.width, count, header.layout, header.sample, empty.format(), 0, top);
}

std::expected<raster::Surface, IoError> band_surface(
    codecs::BandDecoder& bands, std::span<const std::uint8_t> input,
    const std::function<void(std::span<const std::uint8_t>)>& input_done) {
  return band_tiles(bands, input, input_done, nullptr);
}

std::expected<geom::Rect, IoError> band_bounds(codecs::BandDecoder& bands, std::span<const std::uint8_t> input,
                                               const std::function<void(std::span<const std::uint8_t>)>& input_done) {
  geom::Rect bounds{};
  if (auto read = band_tiles(bands, input, input_done, &bounds); !read) return std::unexpected(read.error());
  return bounds;
}

std::expected<raster::Surface, IoError> image_surface(const codecs::Image& image, ChannelLayout layout,
                                                      SampleType sample, std::uint32_t first_row,
                                                      std::uint32_t offset) {
  const ChannelLayout target = codecs::with_alpha(layout);
  const SampleType target_sample = sample == SampleType::F16 ? SampleType::F32 : sample;
  const color::PixelFormat format{detail::mode_of(target), detail::depth_of(target_sample), true};
  const auto need = detail::image_bytes(image.width, image.height,
                                        codecs::bytes_per_pixel(image.layout, image.sample));
  if (!need) return std::unexpected(need.error());
  if (image.pixels.size() != *need)
    return std::unexpected(IoError::codec(codecs::CodecError::invalid("image data does not match its size")));

  const bool same_family = codecs::same_family(image.layout, target);
  const bool plain_samples = image.sample == target_sample ||
                             (image.sample == SampleType::F16 && target_sample == SampleType::F32);
  if (offset > 255)
    return std::unexpected(IoError::codec(codecs::CodecError::invalid("rows placed past a tile")));
  if (same_family && plain_samples)
    return tiles_from_rows(image.pixels.data(), image.width, image.height, image.layout, image.sample, format,
                           first_row, offset);

  raster::Surface surface(format);
  const std::uint64_t row_bytes = std::uint64_t{image.width} * codecs::bytes_per_pixel(image.layout, image.sample);
  const std::uint32_t rows = detail::chunk_rows(row_bytes);
  for (std::uint32_t y = std::min(first_row, image.height); y < image.height; y += rows) {
    const std::uint32_t n = std::min(rows, image.height - y);
    const auto begin = image.pixels.begin() + static_cast<std::ptrdiff_t>(row_bytes * y);
    auto chunk = codecs::Image::from_raw(image.width, n, image.layout, image.sample,
                                         std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(row_bytes * n)));
    if (!chunk) return std::unexpected(IoError::codec(chunk.error()));
    const codecs::Image converted = chunk->convert(target, target_sample);
    const auto top = static_cast<std::int32_t>(y + offset);
    surface.write_interleaved(
        geom::Rect{0, top, static_cast<std::int32_t>(image.width), top + static_cast<std::int32_t>(n)},
        converted.pixels);
  }
  surface.prune();
  return surface;
}

std::expected<raster::Surface, IoError> rows_surface(std::span<const std::uint8_t> rows, std::uint32_t width,
                                                     std::uint32_t count, ChannelLayout layout,
                                                     SampleType sample, std::uint32_t top) {
  const color::PixelFormat format{detail::mode_of(codecs::with_alpha(layout)), detail::depth_of(sample),
                                  true};
  if ((sample != SampleType::U8 && sample != SampleType::U16) ||
      rows.size() != std::size_t{width} * count * codecs::bytes_per_pixel(layout, sample))
    return std::unexpected(IoError::codec(codecs::CodecError::invalid("image data does not match its size")));
  return tiles_from_rows(rows.data(), width, count, layout, sample, format, 0, top);
}

}  // namespace ostrel::io::flat
