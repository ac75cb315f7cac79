#include "psd/tiff_layers.hpp"


#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "flat/pixels.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/codecs/image.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/psd/tiff.hpp"
#include "psd/export_context.hpp"
#include "readers.hpp"

namespace ostrel::io::tiff_layers {
namespace {

using color::ColorMode;

// The mode a flat TIFF of the document is written in, as warnings name it.
std::string_view flat_mode_name(ColorMode mode) {
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return "Grayscale";
    case ColorMode::Indexed:
    case ColorMode::Rgb:
    case ColorMode::Multichannel:
      return "Rgb";
    case ColorMode::Cmyk:
      return "Cmyk";
    case ColorMode::Lab:
      return "Lab";
  }
  return "Rgb";
}

codecs::ChannelLayout layout_for(ColorMode mode, bool alpha) {
  switch (color::channels(mode)) {
    case 1:
      return alpha ? codecs::ChannelLayout::GrayA : codecs::ChannelLayout::Gray;
    case 4:
      return alpha ? codecs::ChannelLayout::CmykA : codecs::ChannelLayout::Cmyk;
    default:
      return alpha ? codecs::ChannelLayout::Rgba : codecs::ChannelLayout::Rgb;
  }
}

// Raw big-endian planes to interleaved samples in memory order, the CMYK inks turned from
// Photoshop's 255-is-no-ink to TIFF's 0-is-no-ink on the way.
void interleave_rows(const std::vector<std::uint8_t>& planes, std::vector<std::uint8_t>& out, std::size_t width,
                     std::size_t height, std::size_t channels, std::size_t t, std::size_t inverted) {
  const std::size_t plane_bytes = width * height * t;
  base::parallel_for_ranges(height, 16, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t y = y0; y < y1; ++y) {
      for (std::size_t c = 0; c < channels; ++c) {
        const bool invert = c < inverted;
        const std::uint8_t* src = planes.data() + c * plane_bytes + y * width * t;
        std::uint8_t* dst = out.data() + (y * width * channels + c) * t;
        const std::size_t step = channels * t;
        for (std::size_t x = 0; x < width; ++x, src += t, dst += step) {
          switch (t) {
            case 1:
              dst[0] = invert ? static_cast<std::uint8_t>(255 - src[0]) : src[0];
              break;
            case 2: {
              std::uint16_t v = static_cast<std::uint16_t>((src[0] << 8) | src[1]);
              if (invert) v = static_cast<std::uint16_t>(65535 - v);
              std::memcpy(dst, &v, 2);
              break;
            }
            default: {
              const std::uint32_t u = (std::uint32_t{src[0]} << 24) | (std::uint32_t{src[1]} << 16) |
                                      (std::uint32_t{src[2]} << 8) | std::uint32_t{src[3]};
              float f;
              std::memcpy(&f, &u, 4);
              if (invert) f = 1.0f - f;
              std::memcpy(dst, &f, 4);
              break;
            }
          }
        }
      }
    }
  });
}

std::string code_text(const psd::Code& key) {
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

bool foreign(const psd::TaggedBlock& b) { return b.signature == psd::code("MIB8") || b.signature == psd::code("46B8"); }

void strip_from(std::vector<psd::TaggedBlock>& blocks, std::string_view context, std::vector<std::string>& warnings) {
  std::erase_if(blocks, [&](const psd::TaggedBlock& b) {
    if (!foreign(b)) return false;
    warnings.push_back(fmt::format(
        "{}: {} block ({} bytes) kept from a little-endian TIFF cannot be written to PSD and was dropped", context,
        code_text(b.key), b.data.size()));
    return true;
  });
}

}  // namespace

void set_resource(std::vector<psd::ImageResource>& resources, std::uint16_t id,
                  std::optional<std::vector<std::uint8_t>> data) {
  std::erase_if(resources, [&](const psd::ImageResource& r) { return r.id == id; });
  if (!data) return;
  psd::ImageResource r;
  r.id = id;
  r.data = std::move(*data);
  resources.push_back(std::move(r));
}

std::vector<std::string> strip_foreign_order_blocks(psd::PsdFile& file) {
  std::vector<std::string> warnings;
  if (file.layer_info)
    for (auto& record : file.layer_info->records)
      strip_from(record.blocks, fmt::format("layer \"{}\"", base::utf8_lossy(std::string_view(
                                                                 reinterpret_cast<const char*>(record.name.data()),
                                                                 record.name.size()))),
                 warnings);
  strip_from(file.global_blocks, "document", warnings);
  return warnings;
}

std::expected<ExportResult, IoError> export_layered(const doc::Document& document, const ExportOptions& options,
                                                    const ExportCallbacks& callbacks) {
  if (document.layers.empty() || document.mode == ColorMode::Lab || document.mode == ColorMode::Multichannel) {
    auto flat = flat::export_flat_with(document, codecs::Format::Tiff, options, callbacks);
    if (!flat || document.layers.empty()) return flat;
    flat->warnings.push_back(fmt::format("{} documents are saved as a flat TIFF: their layers are not kept",
                                         flat_mode_name(document.mode)));
    return flat;
  }

  const std::uint32_t width = document.size.width;
  const std::uint32_t height = document.size.height;
  psd_export::PsdExportOptions settings;
  if (options.document_folder) settings.base_folder = options.document_folder->string();
  settings.compression = psd::Compression::Raw;
  settings.force_psb = width > 30000 || height > 30000 || options.psb;
  settings.matte_merged = false;
  settings.composite = true;
  psd_export::ExportHooks outer;
  outer.cancelled = callbacks.interrupted;
  outer.progress = callbacks.reporter();
  callbacks.phase("composing", 0.0f, 0.72f);
  auto exported = psd_export::with_span(outer, 0.0f, 0.4f, [&](const psd_export::ExportHooks& hooks) {
    return psd_export::document_to_psd_nested(document, settings, 0, hooks);
  });
  const psd::PsdFile& file = exported.file;
  std::vector<std::string>& warnings = exported.warnings;
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());

  auto layer_data = psd::tiff::ImageSourceData::from_psd(file).to_bytes(true);
  if (!layer_data) return std::unexpected(IoError::psd(layer_data.error().message()));
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  callbacks.report(0.68f);
  for (const std::string& w : layer_data->warnings) warnings.push_back(fmt::format("layer data: {}", w));

  std::vector<std::uint8_t> resources;
  for (const psd::ImageResource& r : file.resources) {
    if (r.id == 1039 || r.id == 1060) continue;
    if (auto written = r.write(resources); !written) return std::unexpected(IoError::psd(written.error().message()));
  }

  const bool alpha = file.layer_info && file.layer_info->merged_alpha;
  const std::size_t colours = color::channels(document.mode);
  const std::size_t channels = colours + (alpha ? 1 : 0);
  if (file.header.channels > channels)
    warnings.push_back(fmt::format("{} alpha channel(s) are not written to TIFF (one transparency channel only)",
                                   file.header.channels - channels));

  const std::size_t t = color::bytes(document.depth);
  const std::uint64_t plane = std::uint64_t{width} * height * t;
  if (file.merged_compression != psd::Compression::Raw || file.merged_data.size() / channels < plane)
    return std::unexpected(IoError::unsupported("the merged image is shorter than its header says"));
  auto total = flat::detail::image_bytes(width, height, channels * t);
  if (!total) return std::unexpected(total.error());
  auto pixels = flat::detail::reserve(*total);
  if (!pixels) return std::unexpected(pixels.error());
  interleave_rows(file.merged_data, *pixels, width, height, channels, t,
                  document.mode == ColorMode::Cmyk ? colours : 0);
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  callbacks.report(0.72f);
  callbacks.phase("writing TIFF", 0.72f, 1.0f);

  auto image = codecs::Image::from_raw(width, height, layout_for(document.mode, alpha),
                                       flat::detail::sample_of(document.depth), std::move(*pixels));
  if (!image) return std::unexpected(IoError::codec(image.error()));
  if (document.icc_profile) image->icc_profile = *document.icc_profile;
  if (!options.strip_xmp_and_text) {
    image->metadata.xmp = document.metadata.xmp;
    image->metadata.text = document.metadata.text;
  }
  if (const doc::SharedBytes iptc = doc::iptc_records(document.metadata)) image->metadata.iptc = *iptc;
  // A zero-length tag is refused by some readers; no resources means no tag.
  if (!resources.empty()) image->metadata.image_resources = std::move(resources);
  image->metadata.image_source_data = std::move(layer_data->value);
  image->metadata.resolution = std::pair{document.resolution_dpi, document.resolution_dpi};
  return flat::encode_image(*image, codecs::Format::Tiff, options, std::move(warnings));
}

}  // namespace ostrel::io::tiff_layers

namespace ostrel::io::branches {

std::expected<ExportResult, IoError> export_layered_tiff(const doc::Document& document, const ExportOptions& options,
                                                         const ExportCallbacks& callbacks) {
  return tiff_layers::export_layered(document, options, callbacks);
}

}  // namespace ostrel::io::branches
