#pragma once
// A document written as a Photoshop file, as values: the export driver turns a document into a
// `PsdFile` and the warnings of what the file cannot hold; the caller serialises it. Three callers
// share it: the save of a .psd/.psb, a smart object's native source embedded as a nested PSB, and
// the layered TIFF, which stores the same structures inside a TIFF.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/psd/compression.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::io::psd_export {

struct PsdExportOptions {
  // Relative paths of linked smart-object files resolve against it; nested exports inherit it.
  std::optional<std::string> base_folder;
  psd::Compression compression = psd::Compression::Rle;  // of the merged image
  bool force_psb = false;
  bool matte_merged = true;  // merged colour over white where the composite is transparent
  bool composite = true;     // false: a white placeholder stands for the merged image of a layered file
  // The encoded merged image left in `PsdExport::merged_tail` instead of the file, for a writer
  // that appends it to the serialised file without a copy of its own.
  bool merged_apart = false;
  // Layer pixels the document holds in the file's own format are left unencoded in the records
  // (`PsdExport::deferred` says where) for a writer that encodes each layer as it writes it, so
  // that the channels of every layer are never held encoded at once.
  bool defer_layer_pixels = false;
};

// The caller's stop button and progress bar. Either may be empty: never cancelled, progress dropped.
struct ExportHooks {
  std::function<bool()> cancelled;
  std::function<void(float)> progress;  // 0..1

  bool is_cancelled() const { return cancelled && cancelled(); }
  void report(float fraction) const {
    if (progress) progress(fraction);
  }
};

// Hooks for a sub-task whose 0..1 maps onto start..end of the outer task's progress.
ExportHooks span_hooks(const ExportHooks& outer, float start, float end);

template <class Task>
decltype(auto) with_span(const ExportHooks& outer, float start, float end, Task&& task) {
  const ExportHooks inner = span_hooks(outer, start, end);
  return std::forward<Task>(task)(inner);
}

// A layer's pixels left for the writer: the document's surface, whose content bounds are the
// record's rectangle, and the channels -1, 0 … colour channels − 1 that the record lists without
// data.
struct DeferredPixels {
  const raster::Surface* pixels = nullptr;
  unsigned color_channels = 3;
  bool cmyk = false;
  bool psb = false;
};

struct PsdExport {
  psd::PsdFile file;
  std::vector<std::string> warnings;  // in the order they arose
  // With `merged_apart`: the merged data in order, to follow `file.to_bytes()`.
  std::vector<std::vector<std::uint8_t>> merged_tail;
  // With `defer_layer_pixels`: the records whose pixel channels are still to be encoded, by record
  // index, in record order.
  std::vector<std::pair<std::size_t, DeferredPixels>> deferred;
  // With `defer_layer_pixels`: the multiple the layer information is padded to once its channels
  // are written (PsdFile::write_into), 0 for the tail it has.
  std::uint64_t pad_to = 0;
};

// Encodes the deferred pixels into the channels of `record` that have no data yet: the bytes the
// export would have put there at once. `rows_done` hears, from the pool's workers, the share of the
// layer's rows encoded so far.
void fill_deferred(const DeferredPixels& deferred, psd::LayerRecord& record,
                   const std::function<void(float)>& rows_done = {});

// Never fails: what the format cannot hold becomes a warning or a simpler form of the data.
// `depth` is the smart-object nesting level, 0 at the top.
PsdExport document_to_psd_nested(const doc::Document& document, const PsdExportOptions& options,
                                 std::uint32_t depth, const ExportHooks& hooks);

// An upper bound of the encoded size past 2 GiB, from content bounds alone (no pixel is read).
bool psd_size_exceeds_limit(const doc::Document& document);

}  // namespace ostrel::io::psd_export
