// PSD and PSB files described without their layers' pixels, as info reads them: the content bounds
// found from the stored rows a row at a time never crash, and the description says what the whole
// read says, to the word, with the bounds of the surfaces it makes of the same records. Only the
// count of float samples that are not finite, which the whole read makes as it replaces them, is
// its alone: a description replaces none.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "ostrel/doc/tree.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/raster/surface.hpp"
#include "small_psd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (!ostrel::fuzz::small_psd(bytes)) return 0;
  ostrel::io::ExportCallbacks structure;
  structure.layer_pixels = false;
  structure.layer_content_bounds = true;
  const auto described =
      ostrel::io::import_with_svg_group_depth_and_interrupt("x.psd", bytes, 100, structure);
  if (!described) return 0;
  const auto whole = ostrel::io::import_with_svg_group_depth_and_interrupt("x.psd", bytes, 100, {});
  if (!whole) return 0;
  const auto counted = [](const std::string& w) {
    return w.find(" read as 0") != std::string::npos || w.find("infinite ") != std::string::npos;
  };
  std::vector<std::string> read;
  for (const std::string& w : whole->warnings)
    if (!counted(w)) read.push_back(w);
  if (described->warnings != read) std::abort();
  // Each read numbers its layers afresh: the same record sits at the same place in both trees.
  for (const auto& [id, bounds] : described->content_bounds) {
    const auto path = described->document.path_of(id);
    if (!path) std::abort();
    const ostrel::doc::Layer* layer = ostrel::doc::layer_at(whole->document.layers, *path);
    if (!layer) std::abort();
    // Fill and other layers that keep stored pixels only as a cache show no bounds of them.
    const ostrel::raster::Surface* pixels = layer->content.raster();
    if (pixels && pixels->content_bounds() != bounds) std::abort();
  }
  return 0;
}
