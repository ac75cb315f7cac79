// Flat files as layered documents: the one-layer document of a decoded image, and what only the
// file itself can tell (its palette, its encoding quality, a Targa's alpha channel, the linear
// working space of HDR data).

#include <cmath>
#include <cstring>

#include "flat/pixels.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/png.hpp"
#include "ostrel/codecs/source_settings.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/io/flat.hpp"
#include "weigh/decoded.hpp"

namespace ostrel::io::flat {
namespace {

using codecs::ChannelLayout;
using codecs::Format;
using codecs::SampleType;

void mark_background(doc::Layer& layer) {
  layer.name = "Background";
  layer.locks.transparency = true;
  layer.locks.position = true;
}

std::optional<std::vector<std::array<std::uint8_t, 3>>> bmp_colours(std::span<const std::uint8_t> bytes) {
  auto p = codecs::bmp_palette(bytes);
  if (!p || !*p) return std::nullopt;
  return std::move(**p);
}

void remember_source_settings(Format format, std::span<const std::uint8_t> bytes, doc::FileEncoding& out) {
  namespace ss = codecs::source_settings;
  if (format == Format::Jpeg) {
    out.jpeg_quality = ss::jpeg_quality(bytes);
    return;
  }
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
    return;
  const ss::WebpSource found = ss::find_image_chunk(bytes.subspan(12));
  if (std::holds_alternative<ss::Lossless>(found)) {
    out.webp_lossless = true;
  } else if (const auto* q = std::get_if<ss::LossyWithQuality>(&found)) {
    out.webp_lossless = false;
    out.webp_quality = q->quality;
  } else if (std::holds_alternative<ss::LossyUnknown>(found)) {
    out.webp_lossless = false;
    out.webp_quality = 75;
  }
}

// f(rect) for the canvas in bands of whole rows whose float samples, `channels` a pixel, stay
// within one conversion chunk.
template <class F>
void for_row_bands(const doc::Document& document, std::size_t channels, F&& f) {
  const std::uint32_t w = document.size.width, h = document.size.height;
  const std::uint32_t rows = detail::chunk_rows(std::uint64_t{w} * channels * 4);
  for (std::uint32_t y = 0; y < h; y += rows)
    f(geom::Rect{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(w),
                 static_cast<std::int32_t>(std::min<std::uint64_t>(h, std::uint64_t{y} + rows))});
}

// A Targa's alpha is an alpha channel of the document, not the layer's transparency: the layer
// becomes an opaque Background and the alpha a channel named "Alpha 1".
void move_tga_alpha(doc::Document& document) {
  if (document.layers.empty()) return;
  doc::Layer& layer = document.layers.front();
  raster::Surface* pixels = layer.content.raster();
  if (!pixels || !pixels->format().alpha) return;
  const std::size_t ch = pixels->format().channels();
  raster::Surface alpha(color::PixelFormat{color::ColorMode::Grayscale, document.depth, false});
  std::vector<float> band, values;
  for_row_bands(document, ch, [&](const geom::Rect& r) {
    pixels->read_region_into(r, band);
    values.resize(r.area());
    for (std::size_t p = 0; p < values.size(); ++p) {
      values[p] = band[p * ch + ch - 1];
      band[p * ch + ch - 1] = 1.0f;
    }
    pixels->write_region(r, band);
    alpha.write_region(r, values);
  });
  pixels->prune();
  alpha.prune();
  mark_background(layer);
  doc::AlphaChannel channel;
  channel.name = "Alpha 1";
  channel.surface = std::move(alpha);
  channel.file_alpha = true;
  document.channels.push_back(std::move(channel));
}

}  // namespace

namespace {

// OpenEXR, Radiance HDR and float Netpbm files hold linear radiance: without a profile of their
// own they are Linear sRGB (linear gray), as the export writes them.
void assume_linear_radiance(Format format, doc::Document& document) {
  if (!detail::holds_linear_radiance(format, document.depth == color::SampleType::F32) || document.icc_profile)
    return;
  if (document.mode == color::ColorMode::Rgb) {
    document.icc_profile = cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes();
  } else if (document.mode == color::ColorMode::Grayscale) {
    document.icc_profile = cms::builtin::linear_gray()->to_bytes();
  }
}

// The one-layer document of a picture whose pixels are already the layer's surface.
ImportResult layer_document(std::string_view name, std::uint32_t width, std::uint32_t height,
                            ChannelLayout layout, SampleType sample,
                            std::span<const codecs::DecodeWarning> decode_warnings,
                            const std::optional<std::vector<std::uint8_t>>& icc_profile,
                            const codecs::Metadata& metadata, raster::Surface surface) {
  std::vector<std::string> warnings;
  for (const codecs::DecodeWarning& w : decode_warnings) warnings.push_back(w.message());
  if (sample == SampleType::F16) warnings.emplace_back("16-bit float samples are stored as 32-bit float");
  doc::Document document(std::string(name), width, height, detail::mode_of(layout), detail::depth_of(sample));
  surface.prune();
  const bool alpha = codecs::has_alpha(layout);
  doc::Layer layer(alpha ? "Layer 0" : "Background", doc::LayerContent(std::move(surface)));
  if (!alpha) mark_background(layer);
  document.layers.push_back(std::move(layer));
  if (icc_profile) document.icc_profile = doc::share_bytes(*icc_profile);
  if (metadata.exif) document.metadata.exif = doc::share_bytes(*metadata.exif);
  if (metadata.iptc) doc::set_iptc_records(document.metadata, doc::share_bytes(*metadata.iptc));
  document.metadata.xmp = metadata.xmp;
  document.metadata.text = metadata.text;
  if (const auto& res = metadata.resolution) {
    document.resolution_dpi = res->first;
    document.resolution_given = true;
    if (auto w = unequal_resolution_warning(res->first, res->second)) warnings.push_back(std::move(*w));
  }
  return ImportResult{std::move(document), std::move(warnings), false, false};
}

// A PNG, a JPEG, a Netpbm file and a flat TIFF page are read a band of rows at a time straight into
// their tiles at any size: the whole picture is never held beside its tiles, and the rows are
// decoded on this thread while the pool builds the tiles of the band before. A GIF's band reader
// holds its whole decoded picture anyway, so up to this many decoded bytes it goes by bands (a short
// run touches less fresh memory), and a larger one is decoded whole and its tiles built on the pool
// at once, unless it decodes to far more than its file holds: a few bytes declaring a huge picture
// of nothing then cost the tiles that hold something, not a second buffer of every pixel.
constexpr std::uint64_t BANDED_IMPORT_MAX = std::uint64_t{4} << 20;
constexpr std::uint64_t BANDED_EXPANSION = 64;

bool read_by_bands(Format format) {
  return format == Format::Png || format == Format::Jpeg || format == Format::Pnm || format == Format::Gif ||
         format == Format::Tiff;
}

std::optional<std::expected<ImportResult, IoError>> import_bands(Format format, std::string_view name,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 const ExportCallbacks& callbacks) {
  // A description reads a page the file's end cuts short by bands too, as it reads no tile.
  codecs::DecodeOptions options;
  options.bands_of_cut_files = !callbacks.layer_pixels;
  auto bands = codecs::open_bands(format, bytes, options);
  if (!bands) return std::nullopt;
  const codecs::ImageHeader& h = bands->header();
  const std::uint64_t decoded = h.row_bytes() * h.height;
  if (format == Format::Gif && decoded > BANDED_IMPORT_MAX && decoded / BANDED_EXPANSION <= bytes.size())
    return std::nullopt;
  // A page that carries Photoshop layers opens them.
  if (const auto& layers = h.metadata.image_source_data; layers && !layers->empty()) return std::nullopt;
  // A description of the file reads the rows for what they warn of and where they hold something,
  // into no tile.
  if (!callbacks.layer_pixels) {
    auto bounds = band_bounds(*bands, bytes, callbacks.input_done);
    if (!bands->header_complete()) return std::nullopt;
    if (!bounds) return std::unexpected(bounds.error());
    ImportResult described = banded_document(name, h, bands->warnings(), layer_surface(h));
    if (callbacks.layer_content_bounds)
      described.content_bounds.emplace_back(described.document.layers.front().id, *bounds);
    return described;
  }
  auto surface = band_surface(*bands, bytes, callbacks.input_done);
  if (!bands->header_complete()) return std::nullopt;
  if (!surface) return std::unexpected(surface.error());
  return banded_document(name, h, bands->warnings(), std::move(*surface));
}

// What only the file tells beside its pixels: a palette makes an RGB document Indexed, and a
// JPEG's or WebP's encoding quality is kept for its next save.
void take_file_settings(Format format, std::span<const std::uint8_t> bytes, doc::Document& document) {
  std::optional<std::vector<std::array<std::uint8_t, 3>>> colours;
  std::optional<std::uint8_t> transparent;
  if (format == Format::Bmp) {
    colours = bmp_colours(bytes);
  } else if (format == Format::Png && detail::png_colour_type(bytes) == 3) {
    if (auto p = codecs::png::palette(bytes); p && *p) {
      colours = std::move((*p)->colours);
      transparent = (*p)->transparent;
    }
  }
  if (colours && !colours->empty() && document.mode == color::ColorMode::Rgb) {
    document.mode = color::ColorMode::Indexed;
    document.color_table = doc::ColorTable{std::move(*colours), transparent};
  }
  remember_source_settings(format, bytes, document.file_encoding);
}

}  // namespace

namespace detail {

int png_colour_type(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 26 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return -1;
  return bytes[25];
}

}  // namespace detail

void settle_banded_document(Format format, std::span<const std::uint8_t> bytes, doc::Document& document) {
  take_file_settings(format, bytes, document);
  assume_linear_radiance(format, document);
}

ImportResult banded_document(std::string_view name, const codecs::ImageHeader& header,
                             std::span<const codecs::DecodeWarning> decode_warnings,
                             raster::Surface surface) {
  return layer_document(name, header.width, header.height, header.layout, header.sample, decode_warnings,
                        header.icc_profile, header.metadata, std::move(surface));
}

std::expected<ImportResult, IoError> image_to_document(std::string_view name, const codecs::Image& image) {
  auto surface = image_surface(image, codecs::with_alpha(image.layout),
                               image.sample == SampleType::F16 ? SampleType::F32 : image.sample);
  if (!surface) return std::unexpected(surface.error());
  return layer_document(name, image.width, image.height, image.layout, image.sample, image.warnings,
                        image.icc_profile, image.metadata, std::move(*surface));
}

std::expected<ImportResult, IoError> import_flat(
    std::string_view path, std::span<const std::uint8_t> bytes,
    const std::function<void(std::span<const std::uint8_t>)>& input_done) {
  ExportCallbacks callbacks;
  callbacks.input_done = input_done;
  return import_flat(path, bytes, callbacks);
}

std::expected<ImportResult, IoError> import_flat(std::string_view path, std::span<const std::uint8_t> bytes,
                                                 const ExportCallbacks& callbacks) {
  const auto format = codecs::format::detect(bytes);
  if (!format) return std::unexpected(IoError::codec(codecs::CodecError::unrecognized()));
  // A TIFF page that carries Photoshop layers is read as a PSD file's layers are, under the
  // callbacks: its document is its layers.
  if (*format == Format::Tiff && codecs::tiff::photoshop_tags(bytes).layer_data)
    return import_tiff_page(path, bytes, std::nullopt, callbacks);
  // What the header says the document will hold is weighed before a row is read; a road that
  // decodes the picture whole weighs that picture beside it before it decodes.
  // A picture past the decoder's limits is left to the decoder, which refuses it in its words.
  std::optional<codecs::DeclaredImage> declared = codecs::declared_image(*format, bytes);
  if (declared && !codecs::Limits{}.check(declared->width, declared->height, declared->layout, declared->sample))
    declared.reset();
  const std::uint64_t held = declared ? weigh::flat_document_bytes(*declared, *format) : 0;
  if (callbacks.layer_pixels)
    if (auto refused = weigh::refusal("the image", false, held, callbacks)) return std::unexpected(std::move(*refused));
  if (read_by_bands(*format))
    if (auto banded = import_bands(*format, path, bytes, callbacks))
      // A damaged Netpbm file fails as the whole decode says.
      if (*banded || *format != Format::Pnm) {
        if (*banded) settle_banded_document(*format, bytes, (*banded)->document);
        return std::move(*banded);
      }
  if (declared)
    if (auto refused = weigh::refusal("the image", false,
                                      base::sat_add(held, weigh::decoded_picture_bytes(*declared)), callbacks))
      return std::unexpected(std::move(*refused));
  if (*format == Format::Tiff) return import_tiff_page(path, bytes, std::nullopt, callbacks);
  auto image = codecs::decode_as_with(*format, bytes, codecs::DecodeOptions{});
  if (!image) return std::unexpected(IoError::codec(image.error()));
  auto result = image_to_document(path, *image);
  if (!result) return result;
  doc::Document& document = result->document;
  take_file_settings(*format, bytes, document);
  if (*format == Format::Tga && image->layout == ChannelLayout::Rgba) move_tga_alpha(document);
  assume_linear_radiance(*format, document);
  return result;
}

std::expected<std::size_t, IoError> import_gif_frames(std::string_view name, std::span<const std::uint8_t> bytes,
                                                      const FrameSink& sink) {
  auto frames = codecs::decode_gif_frames(bytes, codecs::Limits{});
  if (!frames) return std::unexpected(IoError::codec(frames.error()));
  for (const codecs::AnimationFrame& frame : *frames) {
    auto result = image_to_document(name, frame.image);
    if (!result) return std::unexpected(result.error());
    if (auto taken = sink(std::move(result->document), frame.delay_ms); !taken) return std::unexpected(taken.error());
  }
  return frames->size();
}

void tga_alpha_channel_to_transparency(doc::Document& document) {
  if (document.layers.size() != 1 || document.channels.size() != 1) return;
  doc::Layer& layer = document.layers.front();
  doc::AlphaChannel& channel = document.channels.front();
  raster::Surface* pixels = layer.content.raster();
  if (!pixels || !pixels->format().alpha || pixels->format().channels() < 2 || channel.spot) return;
  const std::size_t ch = pixels->format().channels();
  const std::size_t vch = channel.surface.format().channels();
  std::vector<float> band, values;
  for_row_bands(document, ch, [&](const geom::Rect& r) {
    pixels->read_region_into(r, band);
    channel.surface.read_region_into(r, values);
    for (std::size_t p = 0; p < r.area(); ++p) band[p * ch + ch - 1] = values[p * vch];
    pixels->write_region(r, band);
  });
  pixels->prune();
  layer.name = "Layer 0";
  layer.locks.transparency = false;
  layer.locks.position = false;
  document.channels.clear();
}

}  // namespace ostrel::io::flat
