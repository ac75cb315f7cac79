// PSD and PSB files described without their layers' pixels, as info reads them: the content bounds
// found from the stored rows a row at a time never crash, and the description says what the whole
// read says, to the word, with the bounds of the surfaces it makes of the same records. Two kinds
// of warning are the whole read's alone: the count of float samples that are not finite, which it
// makes as it replaces them (a description replaces none), and a channel or merged image whose
// row lengths hold but whose runs fail, which only decoding the rows shows (with the layer it
// leaves without a channel that decodes); where the whole read warns of such a channel, the
// bounds of its layers may differ.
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
  // The count of samples replaced is the file's, never a layer's: a layer's name may hold its words.
  const auto counted = [](const std::string& w) {
    return !w.empty() && w[0] >= '0' && w[0] <= '9' &&
           (w.ends_with(" read as 0") || w.ends_with("keeping its sign") || w.ends_with("keeping their sign"));
  };
  const auto decoded = [](const std::string& w) { return w.find("could not be decoded") != std::string::npos; };
  // A layer none of whose channels decodes is said to be empty after them: where decoding alone
  // found one of them, decoding alone finds the layer empty.
  const auto emptied = [](const std::string& w) { return w.find("no channel data for its") != std::string::npos; };
  // The description's warnings are the whole read's, in its order, but for those decoding alone
  // finds.
  bool runs_only = false;
  std::size_t at = 0;
  for (const std::string& w : whole->warnings) {
    if (counted(w)) continue;
    if (at < described->warnings.size() && described->warnings[at] == w) {
      ++at;
    } else if (decoded(w) || (runs_only && emptied(w))) {
      runs_only = true;
    } else {
      std::abort();
    }
  }
  if (at != described->warnings.size()) std::abort();
  if (runs_only) return 0;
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
