// PSD and PSB files described without their layers' pixels, as info reads them: the content bounds
// found from the stored rows a row at a time never crash, and are those of the surfaces the whole
// read makes of the same records wherever the description says all the whole read says (a fault in
// the runs of rows whose lengths hold is left to the read, whose bounds then differ).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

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
  const auto described = ostrel::io::import_with_svg_group_depth_and_interrupt("x.psd", bytes, 100, structure);
  if (!described) return 0;
  const auto whole = ostrel::io::import_with_svg_group_depth_and_interrupt("x.psd", bytes, 100, {});
  if (!whole) return 0;
  const auto& said = described->warnings;
  if (!std::ranges::all_of(whole->warnings, [&](const auto& w) { return std::ranges::find(said, w) != said.end(); }))
    return 0;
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
