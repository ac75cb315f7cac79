#pragma once
// The two doors between files and layered documents. The import takes a file's name and its bytes,
// recognises the kind of file by a fixed order of content and name tests and returns the document
// with what was approximated; the export takes a document and a target name and returns the bytes
// of the format that name asks for, with what that format loses. Neither reads nor writes a file:
// files.hpp does that for callers that work on paths.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/memory_refusal.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/encode_watch.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/io/band_hooks.hpp"
#include "ostrel/io/io_error.hpp"

namespace ostrel::format::store {
class QelpakWriter;
}

namespace ostrel::io {

struct ImportResult {
  doc::Document document;
  std::vector<std::string> warnings;  // in the order they arose
  // The format is read but not written (Affinity, Krita, Paint.NET): keep no save path for it.
  bool import_only = false;
  // Only the file's embedded preview picture could be read.
  bool preview_only = false;
  // Read without the layers' pixels (ExportCallbacks::layer_pixels): each layer that stores pixels,
  // by id, with the rectangle they are stored for.
  std::vector<std::pair<doc::LayerId, geom::Rect>> stored_bounds;
  // With ExportCallbacks::layer_content_bounds: each of those layers, by id, with the content bounds
  // its pixels would have decoded (Surface::content_bounds), {0, 0, 0, 0} for none.
  std::vector<std::pair<doc::LayerId, geom::Rect>> content_bounds;
};

struct ExportResult {
  std::vector<std::uint8_t> bytes;    // the whole file
  std::vector<std::string> warnings;  // what the format could not keep
};

// Which pages of a TIFF file an import opens: one page, counted from 0 along the file's pages
// (flat::tiff_pages) or back from the last, or every page as a layer; neither opens the file's
// default page. A file of any other kind has its one picture for page 0, first or last.
struct Pages {
  std::optional<std::uint32_t> page;
  bool as_layers = false;
  // `page` counts back from the last page: 0 is the last, 1 the one before it.
  bool from_last = false;

  bool any() const noexcept { return page || as_layers; }
  // The page that is a file's only picture when it holds one: page 0, first or last.
  bool first_or_last() const noexcept { return page == 0u && !as_layers; }
};

// A file named with a page as ImageMagick names one: `scan.tif[2]` is page 2 of scan.tif, counted
// from 0, and `scan.tif[-1]` its last page (`[-2]` the one before it). A file whose name really
// ends so is that file, read by its name; so is a name whose file before the brackets is not there
// either, whose reader then says it is missing. With `dash`, `-` (standard input) counts as a file
// that is there.
struct NamedPage {
  std::string path;  // the file to read
  Pages pages;       // the page the name chose; none when it chose none
};
NamedPage named_page(std::string_view name, bool dash = false);
// A refusal met reading the page named_page chose, said as one of that page, so that someone who
// meant a file of that very name sees why: "`scan.tif[7]` was read as page 7 of `scan.tif`: …".
std::string read_as_page(std::string_view name, const NamedPage& named, std::string_view refusal);

// What a save's weighing at its door (admit_save) counted of the picture's content, kept for the
// road that writes the picture, which would otherwise read every row once more to weigh itself:
// taken once, by a road of the same document, size and format. Thread-safe.
class CountedContent {
 public:
  void keep(const doc::Document& document, codecs::Format format, const codecs::ContentFacts& facts);
  // The count kept for this document and format, let go of; none where there is none.
  std::optional<codecs::ContentFacts> take(const doc::Document& document, codecs::Format format);
  void forget();

 private:
  std::mutex mutex_;
  const doc::Document* document_ = nullptr;
  std::uint32_t width_ = 0, height_ = 0;
  codecs::Format format_{};
  std::optional<codecs::ContentFacts> facts_;
};

// What a save's door admitted it at, held beside what the other saves under way hold until the save
// ends (the last copy of its callbacks goes): saves that run side by side, as a server's jobs do,
// are each admitted only while the others leave them room. Thread-safe.
class SaveHold {
 public:
  SaveHold() = default;
  // `beside`: the save runs beside the session's own commands (a job), whose doors weigh beside it.
  explicit SaveHold(bool beside) : beside_(beside) {}
  SaveHold(const SaveHold&) = delete;
  SaveHold& operator=(const SaveHold&) = delete;
  ~SaveHold();
  // The bytes held now.
  std::uint64_t bytes() const;

 private:
  friend class SaveQueue;
  std::uint64_t bytes_ = 0;  // under the queue's lock
  std::uint64_t bound_ = 0;  // what the save will hold at most, while it holds less for a step before
  bool beside_ = false;
};

// Asked between the steps of an import or export. Any may be empty: never interrupted, progress
// ignored, the document read as it is (band_hooks.hpp).
struct ExportCallbacks {
  std::function<bool()> interrupted;
  std::function<void(float)> progress;  // share of the work done, 0 to 1
  BandHooks bands;                      // exports only
  // Imports: called once the reader holds its own copy of everything it still needs from the
  // input bytes, so that a caller reading from a mapping may let its pages go.
  std::function<void()> input_read;
  // Imports: called with input bytes the reader has finished with while it goes on reading others,
  // so that such a caller may let their pages go as well.
  std::function<void(std::span<const std::uint8_t>)> input_done;
  // Imports: how many bytes a reader may decode for what a document keeps beside its layers (the
  // patterns of a PSD file); none leaves each format's own limit.
  std::optional<std::uint64_t> decode_budget;
  // Imports: how many bytes a file's pixels may hold once decoded, weighed before the first is
  // decoded: a PSD file's layers counted together, and a flat picture (or a PSD file's merged image
  // where it has no layers) from what its header says; none: what the machine allows.
  std::optional<std::uint64_t> layers_budget;
  // Imports: what a refusal by layers_budget says of the room beside it, given the bytes it refuses
  // (what the open documents hold of the memory preference), or nothing.
  std::function<std::optional<std::string>(std::uint64_t needed)> budget_words;
  // Imports: false reads a layered file's structure without decoding its layers' pixels, for a
  // description of the file: the layers that store pixels are left empty and their rectangles
  // are handed back (ImportResult::stored_bounds). PSD and PSB files and the layers of a layered
  // TIFF are read so, and the flat files that are read by bands, whose one layer is left empty too.
  bool layer_pixels = true;
  // Imports read so: also find where each of those layers' pixels are more than transparent black
  // (ImportResult::content_bounds), from the stored rows a row at a time, without making a layer.
  bool layer_content_bounds = false;
  // Imports: the pages of a TIFF file to open; a choice made for any other kind of file is refused.
  Pages pages;
  // Exports: how many bytes a writer that makes its file from the whole picture may hold; none
  // leaves what the machine allows.
  std::optional<std::uint64_t> memory_budget;
  // Exports: what the session's door measured of the memory beside the save, for the words of its
  // refusals (base/memory_refusal.hpp): what the open documents hold and the preference that would
  // admit it. None: a refusal names only what it needs and the budget.
  std::optional<base::memory_refusal::Facts> memory_facts;
  // Saves: the content admit_save counted, for the road to take (shared by copies of these callbacks).
  std::shared_ptr<CountedContent> counted = std::make_shared<CountedContent>();
  // Saves weighed against memory_budget: what the door admitted, held beside the other saves under
  // way (shared by copies of these callbacks). A save the others leave too little room waits at its
  // door until they do, or until it is asked to stop; `queued` hears true as it begins to wait and
  // false as it is admitted.
  std::shared_ptr<SaveHold> held = std::make_shared<SaveHold>();
  std::function<void(bool)> queued;

  // The caller's interrupt, or the thread's progress watch asking the work to stop.
  bool stop() const { return (interrupted && interrupted()) || base::stop_requested(); }
  // A report no listener takes reaches the thread's progress watch, for a front end that shows it.
  void report(float done) const {
    if (progress) {
      progress(done);
    } else {
      base::report_progress(done);
    }
  }
  // A phase of the work begins, which covers `from` to `to` of its share done: named to the
  // thread's progress watch, as a listener of the share done alone has no use for the name.
  void phase(std::string_view name, float from, float to) const {
    if (!progress) base::report_phase(name, from, to);
  }
  // Where report() goes, fixed on the calling thread: for reports made on the pool's workers, which
  // have no watch of their own. It is thread-safe when the listener is.
  std::function<void(float)> reporter() const {
    if (progress) return progress;
    base::ProgressWatcher* watcher = base::progress_watcher();
    if (!watcher) return [](float) {};
    return [watcher](float done) { watcher->reached(done); };
  }
  // Where stop() asks, fixed on the calling thread likewise: for the threads of a library that asks
  // whether to stop while it codes; empty when nothing can ask it. It is thread-safe when the
  // interrupt is.
  std::function<bool()> stopper() const {
    const base::ProgressWatcher* watcher = base::progress_watcher();
    if (!watcher || !watcher->may_stop()) return interrupted;
    return [interrupted = interrupted, watcher] {
      return (interrupted && interrupted()) || watcher->stop_asked();
    };
  }
  // The watch of an encoder that codes the whole picture in one call, for the thread that finishes
  // the file: its share done told as `from` to `to` of the work's.
  codecs::EncodeWatch coding_watch(float from, float to) const {
    std::function<void(float)> told = reporter();
    return codecs::EncodeWatch{
        stopper(), [told = std::move(told), from, to](float done) { told(from + done * (to - from)); }};
  }
};

struct ExportOptions {
  // The folder of the document, for writers that resolve linked files.
  std::optional<std::filesystem::path> document_folder;
  codecs::EncodeOptions encode;
  bool psb = false;          // PSB even for the extension psd
  bool tiff_layers = false;  // a TIFF target keeps the layers
  bool image_previews = true;
  bool maximize_psd_compatibility = true;
  bool strip_xmp_and_text = false;
  std::optional<std::uint8_t> tga_bits;  // 24 or 32; none decides by the alpha
  // The native bundle's writer, which keeps what its next save of the document can reuse; none
  // saves with a fresh one.
  format::store::QelpakWriter* bundle_writer = nullptr;
};

// What the File commands, the automation open and smart-object sources pass.
inline constexpr std::uint32_t SVG_GROUP_DEPTH = 100;

// `path` is used for its name and extension only; the bytes are only read.
std::expected<ImportResult, IoError> import_with_svg_group_depth_and_interrupt(std::string_view path,
                                                                               std::span<const std::uint8_t> bytes,
                                                                               std::uint32_t svg_group_depth,
                                                                               const ExportCallbacks& callbacks);

// The format is chosen from the target path's last piece alone; the document is only read.
std::expected<ExportResult, IoError> export_with(const doc::Document& document, std::string_view path,
                                                 const ExportOptions& options, const ExportCallbacks& callbacks);
// The same bytes written into `sink`, the flat formats band by band as they are made; the warnings.
// A failure leaves part of a file in the sink.
std::expected<std::vector<std::string>, IoError> export_into(const doc::Document& document, std::string_view path,
                                                             const ExportOptions& options,
                                                             const ExportCallbacks& callbacks, codecs::ByteSink& sink);

// What saving the document in the format `export_name` names (export_with's path argument) holds
// at its peak beside the document itself: the bands of a road that goes band by band, the whole
// picture of a writer that needs it, the merged image of a PSD; 0 for a target that is refused
// before anything is made. A writer whose working set follows the picture (lossless WebP, AVIF) is
// weighed by the composite's content, rendered a band at a time through `hooks`.
std::uint64_t save_held_bytes(const doc::Document& document, std::string_view export_name,
                              const ExportOptions& options, const BandHooks& hooks = {});
// A save weighed before it starts against what callbacks.memory_budget leaves (none: not weighed):
// "not enough memory to save {shown}: it needs {n} MB and the memory budget leaves {m} MB; nothing
// was written", `shown` being the target as the user named it.
std::expected<void, IoError> admit_save(const doc::Document& document, std::string_view shown,
                                        std::string_view export_name, const ExportOptions& options,
                                        const ExportCallbacks& callbacks);

// ---- Name tests and shared texts ----

// The text after the last "/" or "\" (the whole path without either).
std::string_view file_name(std::string_view path) noexcept;
// The text after the file name's last ".", unless that dot is its first character.
std::optional<std::string_view> extension(std::string_view path) noexcept;
// The extension is exactly `ext`, ASCII case ignored.
bool has_extension(std::string_view path, std::string_view ext) noexcept;
// SVG by content, an .svg name over bytes no flat format claims, or a gzip .svgz.
bool is_svg_input(std::string_view path, std::span<const std::uint8_t> bytes);
// The format the import reads these bytes as, by the extension that writes it ("psd", "png",
// "ostrel"), when the program writes that format too; nothing for a kind it only reads (Krita,
// camera raw, SVG …) or does not know. What a target with no extension of its own is written in.
std::optional<std::string> format_read_as(std::string_view path, std::span<const std::uint8_t> bytes);
// How many of a file's first bytes starts_like_import needs at most.
inline constexpr std::size_t IMPORT_HEAD_BYTES = 4096;
// Whether some kind of file the import reads (as a file without an extension is told) may begin
// with `head`, a file's first IMPORT_HEAD_BYTES bytes or all of a shorter one: false rules every
// reader out before the rest is read. A ZIP archive may be any of the kinds kept in one.
bool starts_like_import(std::span<const std::uint8_t> head);
// The warning of readers that find two different resolutions and keep the horizontal one.
std::optional<std::string> unequal_resolution_warning(double horizontal, double vertical);
// The resolution a document keeps of a file's: the same within doc::MIN_RESOLUTION to
// doc::MAX_RESOLUTION, else the nearer of the two (the default for one that is not a number), with
// a warning naming both. Every import takes its document's resolution through it.
float kept_resolution(float ppi, std::vector<std::string>& warnings);
// A copy named after the target's file name (extension included), or none when the document
// already carries that name or the path names no file.
std::optional<doc::Document> named_for_file(const doc::Document& document, std::string_view path);

}  // namespace ostrel::io
