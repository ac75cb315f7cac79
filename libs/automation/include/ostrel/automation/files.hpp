#pragma once
// Document files without a session: open a path or bytes as a document, save a document to a path
// or to bytes (the native bundle with its thumbnail and preview, any other format through the
// document writers), and render a document as a PNG. Shared by `convert` and the Headless session.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/mapped_file.hpp"
#include "ostrel/automation/error.hpp"
#include "ostrel/automation/export_options.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::codecs {
class BandEncoder;
class ByteSink;
}
namespace ostrel::format::store {
class QelpakWriter;
}
namespace ostrel::io {
struct LayerBandChange;
}

namespace ostrel::automation::files {

struct Opened {
  doc::Document document;
  std::vector<std::string> warnings;  // what the reader lost or approximated
  bool keep_no_path = false;          // the document must not remember its source as its save path
  // Opened without the layers' pixels: the layers that store pixels, and the bounds of those pixels
  // that are more than transparent black, as decoding them would give.
  std::vector<std::pair<doc::LayerId, geom::Rect>> content_bounds;
  // And of the selection's pixels, where those are not read either.
  std::optional<geom::Rect> selection_bounds;
};

// What a refusal by an open's budget says of the room beside it, given the bytes it refuses.
using BudgetWords = std::function<std::optional<std::string>(std::uint64_t needed)>;

struct Saved {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> warnings;  // what the format could not keep
};

// A folder bundle, or the whole file by its kind. `decode_budget` bounds what the import decodes:
// a layered file's layers, weighed before they are decoded, and what it keeps beside them (none:
// each format's own limit). Without `layer_pixels` a layered file's structure is read and its layers'
// pixels are not decoded (io::ExportCallbacks::layer_pixels), for a description of the file.
// `pages` chooses the pages of a TIFF file (io::Pages); any other file is then refused. A refusal by
// the budget adds what `budget_words` says of it (io::ExportCallbacks::budget_words).
AutomationResult<Opened> open(const std::string& path, std::optional<std::uint64_t> decode_budget = {},
                              bool layer_pixels = true, const io::Pages& pages = {},
                              const BudgetWords& budget_words = {});
// The same for a file already mapped (found beneath a root), named `name`: its pages go as the
// reader is done with them.
AutomationResult<Opened> open_mapped(std::string_view name, const base::MappedFile& mapped,
                                     std::optional<std::uint64_t> decode_budget = {},
                                     bool layer_pixels = true, const io::Pages& pages = {},
                                     const BudgetWords& budget_words = {});
// The refusal of a mapped file that was cut short under its reader, `shown` naming it.
AutomationError changed_while_read(std::string_view shown);
// `name` supplies the extension; content decides for everything but the native extensions.
AutomationResult<Opened> open_bytes(std::string_view name, std::span<const std::uint8_t> bytes,
                                    std::optional<std::uint64_t> decode_budget = {}, bool layer_pixels = true,
                                    const io::Pages& pages = {}, const BudgetWords& budget_words = {});
// The format: `format` with leading dots removed and lower-cased (refused, unless native, for a
// target ending in a separator); else a target ending in a separator is a folder bundle; else the
// target's extension. Native bundles go through `writer` (a fresh one when null), which writes a
// folder for such a target; others are replaced atomically.
AutomationResult<std::vector<std::string>> save(const doc::Document& document, const std::string& target,
                                                std::optional<std::string_view> format, const ExportOptions& options,
                                                format::store::QelpakWriter* writer);
// Whether the target ends in a separator ("/" or "\\"), which names a folder.
bool names_a_folder(std::string_view target);
// Whether saving to the target writes a folder bundle: it names a folder and `format` is absent or
// native. Another format for such a target is refused.
AutomationResult<bool> saves_a_folder(std::string_view target, std::optional<std::string_view> format);
// Opens (making it as needed) the folder a folder bundle goes to, as a directory handle.
using FolderOpener = std::function<AutomationResult<std::shared_ptr<const int>>()>;
// The native bundle of `save` into the folder `target` names, which `open_folder` opens once the
// content is ready; every file is written relative to that handle, and a later save with the same
// writer writes only what changed.
AutomationResult<void> save_folder(const doc::Document& document, std::string_view target,
                                   format::store::QelpakWriter& writer, const FolderOpener& open_folder);
// The same, with the export's callbacks (interrupts, progress, band hooks).
AutomationResult<std::vector<std::string>> save(const doc::Document& document, const std::string& target,
                                                std::optional<std::string_view> format, const ExportOptions& options,
                                                format::store::QelpakWriter* writer,
                                                const io::ExportCallbacks& callbacks);

struct Converted {
  std::vector<std::string> open_warnings;  // what the reader lost or approximated
  std::vector<std::string> missing_fonts;  // of the document's text layers
  AutomationResult<std::vector<std::string>> saved;  // what the format could not keep, or why it was not saved
};
// `open` then `save` for one source and one target. A flat image saved as a flat image goes band by
// band from the reader to the writer where nothing in between needs the whole picture, with the
// same file and the same warnings; a Photoshop file's layers are decoded a band at a time as the
// export reads them, where each layer renders from its band's pixels alone and the target is a
// file put in place whole (io::PsdBands). The document and a writer that holds the whole picture share
// `memory_budget` bytes, as a session's open documents share theirs
// (engine::allocation::documents_budget). The error: the source could not be opened. A chosen page
// (`pages`) is opened whole, not streamed.
AutomationResult<Converted> convert(const std::string& source, const std::string& target,
                                    std::optional<std::string_view> format, const ExportOptions& options,
                                    std::uint64_t memory_budget, const io::Pages& pages = {});
// convert's band road alone: nothing when it cannot be taken (nothing was then written), and the
// caller opens and saves as usual.
std::optional<AutomationResult<Converted>> convert_flat(const std::string& source, const std::string& target,
                                                       std::optional<std::string_view> format,
                                                       const ExportOptions& options, std::uint64_t memory_budget);
// `convert` with the one layer of a flat file without alpha changed on the way, a band of rows at a
// time (io::convert_flat_file_changed). Nothing when that road cannot be taken or gives up: then
// nothing was written, and the caller opens, changes and saves as usual, which says why.
struct ConvertedChanged {
  std::vector<std::string> open_warnings;  // what the reader lost or approximated
  doc::LayerId layer;                      // the id opening the file gives the layer
  std::vector<std::string> saved;          // what the format could not keep
};
// Nothing where the band road does not take the file (the session road then does); an error where
// its write failed, since the target may have been given bytes that cannot be taken back (a pipe's
// reader has them), which a second road would only follow with another file.
std::optional<AutomationResult<ConvertedChanged>> convert_changed(const std::string& source, const std::string& target,
                                                                  std::optional<std::string_view> format,
                                                                  const ExportOptions& options,
                                                                  const io::LayerBandChange& change,
                                                                  std::uint64_t memory_budget);
// A flat file read a band of rows at a time for a command that only writes a file of the document
// it opens as (io::FlatRows). `use` is given that document, its layer's pixels not held, and a feed
// that hands every row to an encoder; it answers whether it took the document. Nothing when the
// file does not open so, when `use` did not take it, or when the rows found that the file is to be
// opened whole (damaged, changed while it was read, or hiding text among its image data): the feed
// then failed, whatever `use` made of it is to be dropped, and the caller opens the file as usual,
// which says why where it cannot. Else what opening the file says.
using FlatRowsFeed = std::function<std::expected<void, std::string>(codecs::BandEncoder& encoder)>;
std::optional<std::vector<std::string>> with_flat_rows(
    const std::string& source, const std::function<bool(const doc::Document&, const FlatRowsFeed&)>& use);
// A native bundle (an archive by its extension, or a folder) saved in any other format without
// holding its whole document: its tiles are read as the export reads the rows they cover and let
// go after, and a damaged bundle is refused with the message opening it whole gives. `opened` sees
// the document before the export starts; a writer that holds the whole picture takes at most
// `memory_budget` bytes. Nothing when `input` names no native bundle, cannot be mapped, or the
// target is a native bundle itself: `open` and `save` then do the work.
std::optional<AutomationResult<std::vector<std::string>>> save_bundle_as(
    const std::string& input, const std::string& target, std::optional<std::string_view> format,
    const ExportOptions& options, std::uint64_t memory_budget,
    const std::function<void(const doc::Document&)>& opened);
// Whether `save` can be made, judged before anything is made or created: what it holds against
// what callbacks.memory_budget leaves ("not enough memory to save {target}: it needs {} MB and the
// memory budget leaves {} MB; nothing was written"), then the least bytes of its file against
// `disk_free`, the room of the file system it goes to (none: not judged).
AutomationResult<void> admit_save(const doc::Document& document, std::string_view target,
                                  std::optional<std::string_view> format, const ExportOptions& options,
                                  const io::ExportCallbacks& callbacks,
                                  std::optional<std::uint64_t> disk_free);
// As `save`, into `sink` as the file is made, for one file (a folder target is refused): the native
// bundle through `writer` (a fresh one when null). A failure leaves part of a file in the sink; a
// failure of the sink's own is its owner's to tell.
AutomationResult<std::vector<std::string>> save_into(const doc::Document& document, std::string_view target,
                                                     std::optional<std::string_view> format,
                                                     const ExportOptions& options,
                                                     format::store::QelpakWriter* writer,
                                                     const io::ExportCallbacks& callbacks,
                                                     codecs::ByteSink& sink);
// As `save`, into bytes for one file: a folder target is refused.
AutomationResult<Saved> save_bytes(const doc::Document& document, std::string_view target,
                                   std::optional<std::string_view> format, const ExportOptions& options,
                                   const io::ExportCallbacks& callbacks = {});
// The composite reduced to fit `largest_side` (0: the document's own size), as PNG bytes.
// `watch` is told the share rendered and asked whether to stop (the render then fails, "cancelled").
AutomationResult<std::vector<std::uint8_t>> render_png(const doc::Document& document,
                                                       std::uint32_t largest_side,
                                                       const base::WorkWatch& watch = {});
// The same PNG written to `path` (replaced atomically) while it is made; its size in bytes.
AutomationResult<std::uint64_t> render_png_to(const doc::Document& document, std::uint32_t largest_side,
                                              const std::string& path, const base::WorkWatch& watch = {});
// The fonts of the document's text layers that cannot be resolved, by name.
std::vector<std::string> missing_fonts(const doc::Document& document);
// A copy named after the output's file name.
doc::Document named_for_output(const doc::Document& document, std::string_view output);

}  // namespace ostrel::automation::files
