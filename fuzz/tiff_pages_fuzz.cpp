// A TIFF's pages on arbitrary bytes: the chain walked once, each listed page read at its directory
// as it is read by its number (the same image with the same warnings but the note that the file
// holds more, or the same error), a page chosen from the first and back from the last, and every
// page as a layer, under a small budget.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "ostrel/base/panic.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/io.hpp"

using namespace ostrel;

namespace {

void same(bool equal, const char* what) {
  if (!equal)
    throw base::Panic(std::string("a page read at its directory differs from the page by number: ") + what);
}

void by_directory(std::span<const std::uint8_t> bytes, const io::flat::TiffPageSize& page) {
  codecs::DecodeOptions options;
  options.limits.max_alloc = 64 << 20;
  options.limits.max_pixels = 1 << 22;
  auto numbered = codecs::tiff::decode_page(bytes, page.directory, options);
  auto placed = codecs::tiff::decode_page(bytes, codecs::tiff::PageAt::at_directory(page.offset), options);
  same(numbered.has_value() == placed.has_value(), "one read fails");
  if (!numbered) {
    same(numbered.error() == placed.error(), "the error");
    return;
  }
  std::erase_if(numbered->warnings, [](const codecs::DecodeWarning& w) {
    return w.message().find(" pages was imported") != std::string::npos ||
           w == codecs::DecodeWarning(codecs::DecodeWarning::Pages{});
  });
  same(numbered->width == placed->width && numbered->height == placed->height &&
           numbered->layout == placed->layout && numbered->sample == placed->sample,
       "the header");
  same(numbered->pixels == placed->pixels, "the pixels");
  same(numbered->metadata == placed->metadata && numbered->icc_profile == placed->icc_profile,
       "the metadata");
  same(numbered->warnings == placed->warnings, "the warnings");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto list = io::flat::tiff_page_list(bytes);
  if (!list) return 0;
  for (std::size_t k = 0; k < std::min<std::size_t>(list->pages.size(), 3); ++k)
    by_directory(bytes, list->pages[k]);
  for (const io::Pages pages :
       {io::Pages{.page = 1}, io::Pages{.page = 0, .from_last = true}, io::Pages{.as_layers = true}}) {
    io::ExportCallbacks callbacks;
    callbacks.layers_budget = std::uint64_t{64} << 20;
    callbacks.decode_budget = std::uint64_t{64} << 20;
    callbacks.pages = pages;
    (void)io::import_with_svg_group_depth_and_interrupt("pages.tif", bytes, 100, callbacks);
  }
  return 0;
}
