#pragma once
// A document written as a Photoshop file, as values: the export driver turns a document into a
// `PsdFile` and the warnings of what the file cannot hold; the caller serialises it. Three callers
// share it: the save of a .psd/.psb, a smart object's native source embedded as a nested PSB, and
// the layered TIFF, which stores the same structures inside a TIFF. The two saves leave the layer
// pixels and the merged image out of the values and write them into the file band by band, so that
// neither the flattened picture nor the encoded file is ever held whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/compression.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cms {
class Transform;
}

namespace ostrel::io::psd_export {

struct PsdExportOptions {
  // Relative paths of linked smart-object files resolve against it; nested exports inherit it.
  std::optional<std::string> base_folder;
  psd::Compression compression = psd::Compression::Rle;  // of the merged image
  bool force_psb = false;
  bool matte_merged = true;  // merged colour over white where the composite is transparent
  bool composite = true;     // false: a white placeholder stands for the merged image of a layered file
  // The merged image made band by band into `PsdExport::merged` (memory up to a bound, then a
  // temporary file) instead of the file, for a writer that appends it once the layers are written.
  bool merged_apart = false;
  // With it, the save's sink: the merged image past that bound goes to its scratch file, beside the
  // file being saved. None: a nameless file in the system's temporary folder.
  codecs::ByteSink* merged_beside = nullptr;
  // Only the composite's transparency is looked at (`PsdExport::merged_alpha`), for a writer that
  // makes its own flat picture; the file's merged image is left empty.
  bool merged_flags_only = false;
  // Layer pixels the document holds in the file's own format are left unencoded in the records
  // (`PsdExport::deferred` says where) for a writer that encodes each channel as it writes it, so
  // that no layer's channels are ever held encoded.
  bool defer_layer_pixels = false;
  // Whether a document the size estimate puts past a PSD's 2 GB is made a PSB; false for a writer
  // that reckons the file it writes itself, which is then made a PSD unless a side says otherwise.
  bool psb_by_estimate = true;
};

// The most bytes a PSD file holds (2 GiB); a larger file is a PSB.
inline constexpr std::uint64_t PSD_MAX_BYTES = 2147483648ull;
// The warning of a file written as PSB because a PSD would be too large.
inline constexpr const char* PSB_BY_SIZE = "estimated encoded size exceeds 2 GB; written as PSB";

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

// Rows a writer makes as it writes them rather than reads from a surface (a fill layer's, rendered
// for the file): the pixels of `rows` as stored samples of the layer's format, interleaved, row
// after row, into `out`. Called from the pool's workers at once.
using RowMaker = std::function<void(const geom::Rect& rows, std::span<std::uint8_t> out)>;

// A layer's pixels left for the writer: the document's surface, whose content bounds are the
// record's rectangle, for the channels -1, 0 … colour channels − 1 that the record lists without
// data, and the layer mask's surface for its channel -2. Pixels the document does not hold (a fill
// layer's) are a surface of the export's own: one of no tiles whose default pixel is the layer's
// colour throughout, or, with `rows`, an empty one of the layer's format whose rows are made band
// by band as each channel is written, never the whole layer at once.
struct DeferredPixels {
  const raster::Surface* pixels = nullptr;
  const raster::Surface* mask = nullptr;
  geom::Rect mask_rect;
  unsigned color_channels = 3;
  bool cmyk = false;
  bool psb = false;
  // 32-bit light into the linear form of the profile the document entered with; none: as it is.
  std::shared_ptr<const cms::Transform> light;
  // The export's own `pixels`, where the document holds none.
  std::shared_ptr<const raster::Surface> owned;
  std::shared_ptr<const RowMaker> rows;
};

class MergedData;

struct PsdExport {
  psd::PsdFile file;
  std::vector<std::string> warnings;  // in the order they arose
  // With `merged_apart`: the merged image section, to follow the layers.
  std::shared_ptr<const MergedData> merged;
  // With `merged_flags_only`: whether the composite needs a transparency channel.
  bool merged_alpha = false;
  // With `defer_layer_pixels`: the records whose channels are still to be encoded, by record index,
  // in record order.
  std::vector<std::pair<std::size_t, DeferredPixels>> deferred;
  // With `defer_layer_pixels`: the multiple the layer information is padded to once its channels
  // are written (PsdFile::write_into), 0 for the tail it has.
  std::uint64_t pad_to = 0;
};

// Writes channel `channel` of `record` (listed without data) from the deferred pixels into `out`: the
// bytes the export would have put there at once, in PSD's byte order or, with `little_endian`, in
// that of a little-endian TIFF's layer data. `rows_done` hears the share of the channel's rows
// written so far.
psd::Status write_deferred(const DeferredPixels& deferred, const psd::LayerRecord& record,
                           std::size_t channel, bool little_endian, psd::ByteOut& out,
                           const std::function<void(float)>& rows_done = {});

// Never fails: what the format cannot hold becomes a warning or a simpler form of the data.
// `depth` is the smart-object nesting level, 0 at the top.
PsdExport document_to_psd_nested(const doc::Document& document, const PsdExportOptions& options,
                                 std::uint32_t depth, const ExportHooks& hooks);

// An upper bound of the encoded size past 2 GiB, from content bounds alone (no pixel is read).
bool psd_size_exceeds_limit(const doc::Document& document);

// The most memory a save of `document` holds beyond the document itself, from its size and its
// layers' bounds alone (no pixel is read): the figure a road weighs against what the budget leaves
// before the save starts. psd_save_held_bytes is the .psd/.psb save (`options.psb` forces the
// large variant), layered_tiff_save_held_bytes the TIFF that keeps the layers.
std::uint64_t psd_save_held_bytes(const doc::Document& document, const ExportOptions& options);
std::uint64_t layered_tiff_save_held_bytes(const doc::Document& document, const ExportOptions& options);

}  // namespace ostrel::io::psd_export
