// The composite as an 8-bit RGBA PNG file. At full size it is rendered, converted and written a
// band at a time; a reduced picture is small and goes whole. Either way the file is the one the
// PNG writer makes of compose::thumbnail's result.

#include <algorithm>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/convert.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/compose/thumbnail.hpp"
#include "ostrel/io/files.hpp"
#include "stream/bands.hpp"
#include "stream/file_sink.hpp"

namespace ostrel::io {
namespace {

FileError failed(std::string message) { return FileError(FileError::Kind::Document, std::move(message)); }

// The file of the reduced picture, whole.
std::expected<void, FileError> whole(const doc::Document& document, std::uint32_t largest_side,
                                     codecs::ByteSink& sink, const base::WorkWatch& watch) {
  auto pixels = compose::thumbnail(document, largest_side, watch);
  if (!pixels) return std::unexpected(failed(pixels.error().message()));
  auto image = codecs::Image::from_raw(pixels->width, pixels->height, codecs::ChannelLayout::Rgba,
                                       codecs::SampleType::U8, std::move(pixels->bytes));
  if (!image) return std::unexpected(failed(image.error().message()));
  auto png = codecs::encode(*image, codecs::Format::Png, codecs::EncodeOptions{});
  if (!png) return std::unexpected(failed(png.error().message()));
  sink.write(*png);
  return {};
}

}  // namespace

std::expected<std::uint64_t, FileError> render_png_to_path(const doc::Document& document,
                                                           std::uint32_t largest_side,
                                                           const std::filesystem::path& path,
                                                           const base::WorkWatch& watch) {
  stream::FileSink sink(path, format::atomic::Order::Serial);
  const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
  const std::uint32_t longest = std::max({canvas.width(), canvas.height(), 1u});
  // What thumbnail renders at full size: the whole canvas, in tiles of 256.
  const bool full = largest_side >= longest && !canvas.is_empty() && canvas.area() <= compose::MAX_RENDER_PIXELS;
  if (!full) {
    if (auto done = whole(document, largest_side, sink, watch); !done) return std::unexpected(done.error());
  } else {
    codecs::ImageHeader header;
    header.width = canvas.width();
    header.height = canvas.height();
    header.layout = codecs::ChannelLayout::Rgba;
    header.sample = codecs::SampleType::U8;
    auto encoder = codecs::begin_encode(header, codecs::Format::Png, codecs::EncodeOptions{}, sink);
    if (!encoder) return std::unexpected(failed(encoder.error().message()));
    const compose::pattern::PreparedPatterns patterns(document);
    compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
    // Each band is rendered once, top to bottom: maps cut to a part of it go with it.
    ctx.regions_once = true;
    const auto rows = static_cast<std::uint32_t>(compose::band_rows(canvas.width(), stream::band_pixels()));
    compose::Buffer band;
    const compose::ScreenView shown(document);
    for (std::uint32_t y = 0; y < header.height; y += rows) {
      const geom::Rect r{0, static_cast<std::int32_t>(y), canvas.x1,
                         static_cast<std::int32_t>(std::min<std::uint64_t>(header.height, std::uint64_t{y} + rows))};
      if (auto done = compose::render_parts_into(document, r, stream::COMPOSITE_TILE, ctx, band); !done)
        return std::unexpected(failed(done.error().message()));
      compose::show_inks(document, band);
      shown.apply(band);
      const compose::Rgba8Image bytes = compose::to_rgba8(band);
      if (auto done = (*encoder)->write_rows(bytes.bytes); !done) return std::unexpected(failed(done.error().message()));
      watch.reached(static_cast<float>(r.y1) / static_cast<float>(header.height));
      if (watch.stopped()) return std::unexpected(failed("cancelled"));
    }
    if (auto done = (*encoder)->finish(); !done) return std::unexpected(failed(done.error().message()));
  }
  const std::uint64_t size = sink.size();
  if (auto committed = sink.commit(); !committed) return std::unexpected(committed.error());
  return size;
}

}  // namespace ostrel::io
