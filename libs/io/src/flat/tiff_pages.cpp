// A TIFF page chosen by its number along the file's chain of pages, as a user counts them (and as
// ImageMagick's `file.tif[2]` does): the reduced images and masks that hang from a page through its
// SubIFDs are no pages of their own there. The chain is walked once, and each page read from its
// directory's offset: a file of thousands of pages opens as layers at the cost of its pages, not of
// walking the chain again for each.

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "flat/tiff_page_at.hpp"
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
namespace {

using codecs::tiff::PageAt;

// The depth a page's samples open at.
color::SampleType page_depth(const TiffPageSize& page) {
  if (page.float_samples) return color::SampleType::F32;
  return page.bits > 8 ? color::SampleType::U16 : color::SampleType::U8;
}

std::uint8_t depth_rank(color::SampleType depth) {
  return depth == color::SampleType::F32 ? 2 : depth == color::SampleType::U16 ? 1 : 0;
}

// What a page that is not there is refused with: past the file's pages, or past those this program
// reads of a file that holds more.
IoError no_such_page(const TiffPageList& list, const Pages& pages) {
  const std::size_t n = list.pages.size();
  const std::uint32_t page = *pages.page;
  std::string text;
  if (list.capped) {
    text =
        pages.from_last
            ? fmt::format(
                  "this program reads the first {} pages of a TIFF, and the file has more: its last "
                  "pages are past them",
                  n)
            : fmt::format("this program reads the first {} pages of a TIFF; page {} is past them", n, page);
  } else if (pages.from_last) {
    text = fmt::format(
        "TIFF page -{} does not exist (the file has {} pages, -1 to -{} counted back from the last)",
        std::uint64_t{page} + 1, n, n);
  } else {
    text = fmt::format("TIFF page {} does not exist (the file has {} pages, 0 to {})", page, n, n - 1);
  }
  return IoError::codec(codecs::CodecError::invalid(std::move(text)));
}

// The page as import_tiff_page opens it, weighed first as the flat import weighs the default one,
// before it is decoded; a page that carries Photoshop layers is weighed layer by layer as a PSD
// file's are.
std::expected<ImportResult, IoError> weighed_page(std::string_view path, std::span<const std::uint8_t> bytes,
                                                  const PageAt& at, const ExportCallbacks& callbacks) {
  const auto layers = codecs::tiff::layer_data(bytes, at);
  if (callbacks.layer_pixels && (!layers || layers->empty())) {
    codecs::DecodeOptions options;
    options.keep_orientation = true;
    if (auto head = codecs::tiff::page_header(bytes, at, options)) {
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
  return import_tiff_page_at(path, bytes, at, callbacks);
}

// A document of one raster layer that shows its pixels as they are: the layer's surface is the
// page's picture, with no composite to make.
raster::Surface* plain_layer(doc::Document& document) {
  if (document.layers.size() != 1) return nullptr;
  doc::Layer& layer = document.layers.front();
  const bool plain = layer.visible && layer.opacity == 1 && layer.fill_opacity == 1 &&
                     layer.blend == color::blend::BlendMode::Normal && !layer.clipped && !layer.mask &&
                     !layer.vector_mask && (!layer.effects.enabled || layer.effects.items.empty()) &&
                     layer.excluded_channels == 0;
  return plain ? layer.content.raster() : nullptr;
}

// Pages that fit in one tile and show the same pixels share that tile: a file of many small pages
// that are alike (blank pages, pages written over one strip) holds one tile for all of them, where
// each would otherwise hold a whole tile for a few pixels.
class SmallPageTiles {
 public:
  // The bytes the surface's tiles add to what the pages before it hold.
  std::uint64_t share(raster::Surface& surface) {
    const raster::TileMap& tiles = surface.tiles();
    std::uint64_t added = 0;
    for (const auto& [coord, tile] : tiles) added += tile->data.size();
    if (tiles.size() != 1) return added;
    const auto& [coord, tile] = *tiles.begin();
    const std::string_view data(reinterpret_cast<const char*>(tile->data.data()), tile->data.size());
    const std::size_t key = std::hash<std::string_view>{}(data);
    const auto [first, last] = seen_.equal_range(key);
    for (auto it = first; it != last; ++it) {
      if (it->second->data != tile->data) continue;
      surface.put_tiles(raster::TileEntry{coord, it->second});
      return 0;
    }
    seen_.emplace(key, tile);
    return added;
  }

 private:
  std::unordered_multimap<std::size_t, std::shared_ptr<raster::Tile>> seen_;
};

}  // namespace

std::expected<TiffPageList, IoError> tiff_page_list(std::span<const std::uint8_t> bytes) {
  auto info = codecs::tiff_info(bytes);
  if (!info) return std::unexpected(IoError::codec(info.error()));
  TiffPageList list;
  list.capped = info->capped;
  for (std::size_t k = 0; k < info->pages.size(); ++k) {
    const codecs::TiffPage& p = info->pages[k];
    if (p.parent) continue;
    TiffPageSize page;
    page.directory = static_cast<std::uint32_t>(k);
    page.width = p.width;
    page.height = p.height;
    page.offset = p.ifd_offset;
    page.bits = p.bits_per_sample;
    page.float_samples = p.sample_format == 3;
    list.pages.push_back(page);
  }
  return list;
}

std::expected<std::vector<TiffPageSize>, IoError> tiff_pages(std::span<const std::uint8_t> bytes) {
  auto list = tiff_page_list(bytes);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::move(list->pages);
}

std::expected<ImportResult, IoError> import_tiff_page_number(std::string_view path,
                                                             std::span<const std::uint8_t> bytes,
                                                             const Pages& pages,
                                                             const ExportCallbacks& callbacks) {
  auto list = tiff_page_list(bytes);
  if (!list) return std::unexpected(std::move(list.error()));
  const std::size_t n = list->pages.size();
  const std::uint32_t page = pages.page.value_or(0);
  if (page >= n || (pages.from_last && list->capped)) return std::unexpected(no_such_page(*list, pages));
  const TiffPageSize& chosen = list->pages[pages.from_last ? n - 1 - page : page];
  return weighed_page(path, bytes, PageAt::at_directory(chosen.offset), callbacks);
}

std::expected<ImportResult, IoError> import_tiff_pages_as_layers(std::string_view path,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 const ExportCallbacks& callbacks) {
  auto list = tiff_page_list(bytes);
  if (!list) return std::unexpected(std::move(list.error()));
  const std::vector<TiffPageSize>& pages = list->pages;
  // The document holds every page at its own depth: it is as deep as the deepest page.
  color::SampleType deepest = color::SampleType::U8;
  for (const TiffPageSize& page : pages)
    if (depth_rank(page_depth(page)) > depth_rank(deepest)) deepest = page_depth(page);
  std::optional<ImportResult> out;
  color::SampleSpace space;
  color::PixelFormat format;
  std::uint32_t width = 1, height = 1;
  SmallPageTiles small;
  // Each page is weighed against what the pages before it left of the budget.
  ExportCallbacks left = callbacks;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    if (callbacks.stop()) return std::unexpected(IoError::cancelled());
    auto one = weighed_page(path, bytes, PageAt::at_directory(pages[k].offset), left);
    if (!one) return std::unexpected(std::move(one.error()));
    doc::Document& document = one->document;
    const color::SampleSpace own = doc::sample_space(document);
    if (!out) {
      // The first page's mode, profile, resolution and metadata, at the deepest page's depth.
      space = own.at_depth(deepest);
      format = doc::layer_format(space.mode(), deepest);
    }
    raster::Surface surface;
    if (raster::Surface* kept = plain_layer(document)) {
      surface = std::move(*kept);
    } else {
      auto flat = compose::flatten_to_surface(document, doc::layer_format(document), std::nullopt);
      if (!flat) return std::unexpected(IoError::unsupported(flat.error().message()));
      surface = std::move(*flat);
    }
    // A page of another mode, depth or profile enters in the document's colours, as a placed
    // picture enters a document.
    if (own.key() != space.key() || surface.format() != format) {
      auto carry = color::SampleCarry::make(own, space);
      if (!carry) return std::unexpected(IoError::unsupported(carry.error().message()));
      auto carried = raster::carry_surface(surface, *carry, format);
      if (!carried) return std::unexpected(IoError::unsupported(carried.error().message()));
      surface = std::move(*carried);
    }
    const std::uint64_t kept = small.share(surface);
    if (left.layers_budget) *left.layers_budget -= std::min(*left.layers_budget, kept);
    doc::Layer layer(fmt::format("Page {}", k + 1), doc::LayerContent(std::move(surface)));
    width = std::max(width, document.size.width);
    height = std::max(height, document.size.height);
    if (!out) {
      out = std::move(*one);
      doc::Document& first = out->document;
      first.layers.clear();
      first.channels.clear();
      // A mode that holds no deeper samples (Indexed, Bitmap) takes the one its pixels are stored in.
      if (first.depth != deepest) {
        first.mode = space.mode();
        first.color_table.reset();
        first.duotone.reset();
        first.depth = deepest;
        first.icc_profile = space.icc();
        first.profile_before_linear = space.entered();
      }
    } else {
      for (std::string& w : one->warnings)
        if (std::find(out->warnings.begin(), out->warnings.end(), w) == out->warnings.end())
          out->warnings.push_back(std::move(w));
    }
    out->document.layers.push_back(std::move(layer));
    callbacks.report(static_cast<float>(k + 1) / static_cast<float>(pages.size()));
  }
  out->document.size = geom::Size{width, height};
  if (list->capped)
    out->warnings.push_back(fmt::format(
        "this program reads the first {} pages of a TIFF; the file has more, which were not opened",
        pages.size()));
  return std::move(*out);
}

}  // namespace ostrel::io::flat
