// A TIFF page chosen by its number along the file's chain of pages, as a user counts them (and as
// ImageMagick's `file.tif[2]` does): the reduced images and masks that hang from a page through its
// SubIFDs are no pages of their own there.

#include <fmt/format.h>

#include <algorithm>

#include "ostrel/base/saturating.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/color/sample_space.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/raster/carry.hpp"
#include "weigh/decoded.hpp"

namespace ostrel::io::flat {

std::expected<std::vector<TiffPageSize>, IoError> tiff_pages(std::span<const std::uint8_t> bytes) {
  auto info = codecs::tiff_info(bytes);
  if (!info) return std::unexpected(IoError::codec(info.error()));
  std::vector<TiffPageSize> pages;
  for (std::size_t k = 0; k < info->pages.size(); ++k) {
    const codecs::TiffPage& p = info->pages[k];
    if (!p.parent) pages.push_back({static_cast<std::uint32_t>(k), p.width, p.height});
  }
  return pages;
}

std::expected<ImportResult, IoError> import_tiff_page_number(std::string_view path,
                                                             std::span<const std::uint8_t> bytes,
                                                             std::uint32_t page,
                                                             const ExportCallbacks& callbacks) {
  auto pages = tiff_pages(bytes);
  if (!pages) return std::unexpected(std::move(pages.error()));
  if (page >= pages->size())
    return std::unexpected(IoError::codec(codecs::CodecError::invalid(
        fmt::format("TIFF page {} does not exist (the file has {} pages, 0 to {})", page, pages->size(),
                    pages->size() - 1))));
  const std::uint32_t directory = (*pages)[page].directory;
  // The chosen page is weighed as the flat import weighs the default one, before it is decoded; a
  // page that carries Photoshop layers is weighed layer by layer as a PSD file's are.
  const auto layers = codecs::tiff::layer_data(bytes, directory);
  if (callbacks.layer_pixels && (!layers || layers->empty())) {
    codecs::DecodeOptions options;
    options.keep_orientation = true;
    if (auto head = codecs::tiff::page_header(bytes, directory, options)) {
      const codecs::DeclaredImage declared{head->header.width, head->header.height, head->header.layout,
                                           head->header.sample};
      if (codecs::Limits{}.check(declared.width, declared.height, declared.layout, declared.sample)) {
        const std::uint64_t held = base::sat_add(weigh::flat_document_bytes(declared, codecs::Format::Tiff),
                                                 weigh::decoded_picture_bytes(declared));
        if (auto refused = weigh::refusal("the image", false, held, callbacks))
          return std::unexpected(std::move(*refused));
      }
    }
  }
  auto result = import_tiff_page(path, bytes, directory, callbacks);
  if (!result) return result;
  // The page was asked for: the note that only the first page was read does not hold.
  std::erase_if(result->warnings, [](const std::string& w) {
    return w.starts_with("only the first of ") && w.ends_with(" pages was imported");
  });
  std::erase(result->warnings, codecs::DecodeWarning(codecs::DecodeWarning::Pages{}).message());
  return result;
}

std::expected<ImportResult, IoError> import_tiff_pages_as_layers(std::string_view path,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 const ExportCallbacks& callbacks) {
  auto pages = tiff_pages(bytes);
  if (!pages) return std::unexpected(std::move(pages.error()));
  std::optional<ImportResult> out;
  color::SampleSpace space;
  color::PixelFormat format;
  std::uint32_t width = 1, height = 1;
  // Each page is weighed against what the pages before it left of the budget.
  ExportCallbacks left = callbacks;
  for (std::uint32_t page = 0; page < pages->size(); ++page) {
    if (callbacks.stop()) return std::unexpected(IoError::cancelled());
    auto one = import_tiff_page_number(path, bytes, page, left);
    if (!one) return std::unexpected(std::move(one.error()));
    const doc::Document& document = one->document;
    if (!out) {
      space = doc::sample_space(document);
      format = doc::layer_format(document);
    }
    auto flat = compose::flatten_to_surface(document, doc::layer_format(document), std::nullopt);
    if (!flat) return std::unexpected(IoError::unsupported(flat.error().message()));
    raster::Surface surface = std::move(*flat);
    // A page of another mode, depth or profile enters in the first page's colours, as a placed
    // picture enters a document.
    if (const color::SampleSpace own = doc::sample_space(document); own.key() != space.key()) {
      auto carry = color::SampleCarry::make(own, space);
      if (!carry) return std::unexpected(IoError::unsupported(carry.error().message()));
      auto carried = raster::carry_surface(surface, *carry, format);
      if (!carried) return std::unexpected(IoError::unsupported(carried.error().message()));
      surface = std::move(*carried);
    }
    if (left.layers_budget) {
      const std::uint64_t kept = weigh::canvas_tiles(document.size.width, document.size.height, format.bytes_per_pixel());
      *left.layers_budget -= std::min(*left.layers_budget, kept);
    }
    doc::Layer layer(fmt::format("Page {}", page + 1), doc::LayerContent(std::move(surface)));
    width = std::max(width, document.size.width);
    height = std::max(height, document.size.height);
    if (!out) {
      out = std::move(*one);
      out->document.layers.clear();
      out->document.channels.clear();
    } else {
      for (std::string& w : one->warnings)
        if (std::find(out->warnings.begin(), out->warnings.end(), w) == out->warnings.end())
          out->warnings.push_back(std::move(w));
    }
    out->document.layers.push_back(std::move(layer));
  }
  out->document.size = geom::Size{width, height};
  return std::move(*out);
}

}  // namespace ostrel::io::flat
