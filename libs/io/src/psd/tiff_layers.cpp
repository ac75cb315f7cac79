// A TIFF page that carries Photoshop layers: the page's header and the layer data and resources of
// the two Photoshop tags make a PSD file held in memory, its layer channels left in the TIFF's
// bytes, and the PSD mapping makes the layered document as it does of a PSD file. The page's
// pixels become the merged image where the document needs one.

#include <cmath>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "ostrel/io/psd_import.hpp"
#include "ostrel/io/psd_pixels.hpp"
#include "ostrel/psd/tiff.hpp"

namespace ostrel::io::psd_import {
namespace {

using codecs::ChannelLayout;

psd::ColorMode mode_of(ChannelLayout l) {
  switch (l) {
    case ChannelLayout::Gray:
    case ChannelLayout::GrayA: return psd::ColorMode::Grayscale;
    case ChannelLayout::Cmyk:
    case ChannelLayout::CmykA: return psd::ColorMode::Cmyk;
    case ChannelLayout::Lab:
    case ChannelLayout::LabA: return psd::ColorMode::Lab;
    default: return psd::ColorMode::Rgb;
  }
}

// Removes every resource with the id and appends the new data, when there is one.
void set_resource(std::vector<psd::ImageResource>& list, std::uint16_t id, std::optional<psd::Bytes> data) {
  std::erase_if(list, [&](const psd::ImageResource& r) { return r.id == id; });
  if (!data) return;
  psd::ImageResource r;
  r.id = id;
  r.data = std::move(*data);
  list.push_back(std::move(r));
}

std::uint32_t fixed_16_16(float v) {
  const double f = std::round(static_cast<double>(v) * 65536.0);
  if (!(f > 0)) return 0;
  return f >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(f);
}

void put16(psd::Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(psd::Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}

}  // namespace

std::expected<LayeredPage, IoError> layered_tiff_page(std::string_view path, const codecs::ImageHeader& header,
                                                      std::span<const codecs::DecodeWarning> header_warnings,
                                                      std::span<const std::uint8_t> layer_data, PageDecoder decode,
                                                      const ExportCallbacks& callbacks,
                                                      std::uint64_t resources_missing) {
  LayeredPage out;
  auto parsed = psd::tiff::ImageSourceData::from_bytes_in_place(layer_data);
  if (!parsed) {
    out.failure = parsed.error().message();
    return out;
  }
  // What reading the page met (a decoder's warning, a damaged profile) holds for the layered
  // document too, before what its Photoshop data says.
  std::span<const codecs::DecodeWarning> page_warnings = header_warnings;
  std::vector<std::string> warnings;
  for (const auto& n : parsed->warnings) warnings.push_back(fmt::format("layer data: {}", n));
  auto& isd = parsed->value;

  std::vector<psd::ImageResource> resources;
  const auto& meta = header.metadata;
  if (resources_missing > 0) {
    const std::size_t present = meta.image_resources ? meta.image_resources->size() : 0;
    warnings.push_back(fmt::format("the PSD image resources could not be read: {}",
                                   psd::PsdError::unexpected_end(present, resources_missing).message()));
  } else if (meta.image_resources && !meta.image_resources->empty()) {
    auto res = psd::tiff::resources_from_bytes(*meta.image_resources);
    if (!res) {
      warnings.push_back(fmt::format("the PSD image resources could not be read: {}", res.error().message()));
    } else {
      resources = std::move(res->value);
      for (const auto& n : res->warnings) warnings.push_back(fmt::format("image resources: {}", n));
    }
  }
  set_resource(resources, 1039, header.icc_profile);
  if (meta.resolution && meta.resolution->first > 0) {
    psd::Bytes r;
    put32(r, fixed_16_16(meta.resolution->first));
    put16(r, 1);
    put16(r, 1);
    put32(r, fixed_16_16(meta.resolution->second));
    put16(r, 1);
    put16(r, 1);
    set_resource(resources, 1005, std::move(r));
  }
  if (meta.xmp) set_resource(resources, 1060, psd::Bytes(meta.xmp->begin(), meta.xmp->end()));
  if (meta.exif) set_resource(resources, 1058, *meta.exif);
  // Records the page's reader dropped as damaged leave the resources too.
  set_resource(resources, doc::IPTC_RESOURCE, meta.iptc);

  const bool widened = header.sample == codecs::SampleType::F16;
  if (widened) warnings.emplace_back("16-bit float samples are stored as 32-bit float");
  const codecs::SampleType page_sample = widened ? codecs::SampleType::F32 : header.sample;
  const std::size_t channels = codecs::channels(header.layout);
  const auto sample = page_sample == codecs::SampleType::U16   ? color::SampleType::U16
                      : page_sample == codecs::SampleType::F32 ? color::SampleType::F32
                                                               : color::SampleType::U8;
  const std::size_t n = pixels::sample_bytes(sample);
  const psd::ColorMode mode = mode_of(header.layout);

  psd::PsdFile f;
  f.header.color_mode = mode;
  f.header.width = header.width;
  f.header.height = header.height;
  f.header.channels = static_cast<std::uint16_t>(channels);
  f.header.depth = static_cast<std::uint16_t>(n * 8);
  f.header.psb = isd.psb;
  f.resources = std::move(resources);
  f.layer_info = std::move(isd.layer_info);
  f.global_mask = std::move(isd.layer_mask);
  f.global_blocks = std::move(isd.blocks);
  f.merged_compression = psd::Compression::Raw;

  // The page's pixels, only for a document the layers alone do not make, as a PSD file's merged
  // image is read only then. Layer data that holds no layer leaves the page the whole picture: a
  // TIFF has no merged image beside its page to make a Background of.
  MergedState merged;
  std::optional<codecs::Image> decoded;
  const bool no_layers = !f.layer_info || f.layer_info->records.empty();
  if (import_stages(f) || no_layers) {
    auto whole = decode();
    if (!whole) return std::unexpected(std::move(whole.error()));
    decoded = std::move(*whole);
    page_warnings = decoded->warnings;
    std::optional<codecs::Image> converted;
    if (widened) converted = decoded->convert(decoded->layout, codecs::SampleType::F32);
    const codecs::Image& image = converted ? *converted : *decoded;
    const auto total = static_cast<unsigned __int128>(channels) * n * image.width * image.height;
    if (total > std::numeric_limits<std::size_t>::max() / 2)
      return std::unexpected(IoError::unsupported("image too large"));
    bool invert[5] = {};
    if (mode == psd::ColorMode::Cmyk)
      for (int c = 0; c < 4; ++c) invert[c] = true;
    psd::Bytes planes;
    try {
      // Pages hold their samples in the machine's order; the planes want big-endian ones.
      auto each = pixels::deinterleave(image.pixels, channels, sample, std::span<const bool>(invert, channels));
      converted.reset();
      decoded->pixels = {};
      planes.reserve(static_cast<std::size_t>(total));
      for (auto& p : each) {
        planes.insert(planes.end(), p.begin(), p.end());
        psd::Bytes().swap(p);
      }
    } catch (const std::bad_alloc&) {
      return std::unexpected(IoError::unsupported(
          fmt::format("not enough memory for a {} MB image", static_cast<std::uint64_t>(total / 1048576))));
    }
    merged = psd::Result<psd::Bytes>(std::move(planes));
  }
  if (group_nesting(f) > MAX_GROUP_DEPTH)
    return std::unexpected(IoError::unsupported(fmt::format("layer groups nested deeper than {}", MAX_GROUP_DEPTH)));
  if (callbacks.stop()) return std::unexpected(IoError::cancelled());
  // Everything is copied out of the file by now but for the layer channels, which are decoded
  // where they lie and let go layer by layer.
  if (callbacks.input_read) callbacks.input_read();
  callbacks.report(0.05f);
  auto mapped = psd_to_document_consuming(f, callbacks, std::move(merged));
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  auto& document = mapped->document;
  document.name = std::string(path);
  if (!document.icc_profile && header.icc_profile) document.icc_profile = doc::share_bytes(*header.icc_profile);
  document.metadata.text = meta.text;
  std::vector<std::string> all;
  for (const codecs::DecodeWarning& w : page_warnings) all.push_back(w.message());
  all.insert(all.end(), std::make_move_iterator(warnings.begin()), std::make_move_iterator(warnings.end()));
  all.insert(all.end(), std::make_move_iterator(mapped->warnings.begin()),
             std::make_move_iterator(mapped->warnings.end()));
  mapped->warnings = std::move(all);
  out.result = std::move(*mapped);
  return out;
}

}  // namespace ostrel::io::psd_import
