#pragma once
// The two entries on paths: a file (or a bundle folder) opened as a document, and a document saved
// to a path in the format its extension names. Saves are atomic: the bytes go to a temporary file
// beside the target, are flushed and renamed over it, so a failed save leaves the target as it was.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/format/atomic/stream_target.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::algo::blur {
struct OpaqueRows;
}

namespace ostrel::codecs {
class BandEncoder;
}

namespace ostrel::io {

class FileError {
 public:
  enum class Kind : std::uint8_t {
    Read,      // the file could not be read: "{path}: {system message}"
    Document,  // the import or export refused: the IoError's text
    Write,     // the atomic write failed: its worded text ("cannot save …")
  };

  FileError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  static FileError document(const IoError& error) { return FileError(Kind::Document, error.message()); }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  bool operator==(const FileError&) const = default;

 private:
  Kind kind_;
  std::string message_;
};

// The document is named after the file.
std::expected<ImportResult, FileError> import_path(const std::filesystem::path& path,
                                                   const ExportCallbacks& callbacks = {});
// The warnings: what the format could not keep. Nothing is written when the export fails. The
// file is written into the temporary as it is made, band by band; before anything is made the save
// is weighed against callbacks.memory_budget (admit_save), then the least bytes of the file against
// the disk's free room.
std::expected<std::vector<std::string>, FileError> export_to_path(const doc::Document& document,
                                                                  const std::filesystem::path& path,
                                                                  const ExportOptions& options,
                                                                  const ExportCallbacks& callbacks = {});
// The same in the format `export_name` names (export_with's path argument), whatever the path's own
// extension; `wait` says what a pipe with no reader yet gets.
std::expected<std::vector<std::string>, FileError> export_to_path(
    const doc::Document& document, const std::filesystem::path& path, std::string_view export_name,
    const ExportOptions& options, const ExportCallbacks& callbacks = {},
    format::atomic::ReaderWait wait = format::atomic::ReaderWait::Wait);
// What a save to a path wrote: what the format could not keep, and how many bytes the file took
// (a pipe's reader has no file to measure afterwards).
struct SavedFile {
  std::vector<std::string> warnings;
  std::uint64_t bytes = 0;
};
// export_to_path with the size of what it wrote.
std::expected<SavedFile, FileError> save_to_path(
    const doc::Document& document, const std::filesystem::path& path, std::string_view export_name,
    const ExportOptions& options, const ExportCallbacks& callbacks = {},
    format::atomic::ReaderWait wait = format::atomic::ReaderWait::Wait);
// The refusal, before anything is created, of a file of at least `bytes` (known_file_bytes) on a
// file system with `free` bytes left: "cannot save {shown}: the file needs at least {} MB and the
// disk has {} MB free; the original file was not changed".
std::expected<void, FileError> admit_disk(std::string_view shown, std::uint64_t bytes,
                                          std::optional<std::uint64_t> free);
// The least bytes the file of the document in the format `export_name` names takes, where that is
// known before a pixel is made: the samples of formats that store them as they are (uncompressed
// TIFF, BMP, Netpbm, DPX, FITS) and the merged image of a PSD at its smallest; 0 for the others.
std::uint64_t known_file_bytes(const doc::Document& document, std::string_view export_name,
                               const ExportOptions& options);

// The composite reduced to fit `largest_side` (never enlarged) as an 8-bit RGBA PNG file, the one
// the PNG writer makes of compose::thumbnail; at full size it is written band by band. The file's
// size. A Document error carries the renderer's or the encoder's own text. `watch` is told the share
// of the bands rendered and asked between them whether to stop ("cancelled"; nothing is written).
std::expected<std::uint64_t, FileError> render_png_to_path(const doc::Document& document,
                                                           std::uint32_t largest_side,
                                                           const std::filesystem::path& path,
                                                           const base::WorkWatch& watch = {});

// A flat image file saved as a flat image file without a document between them, band by band where
// the formats allow it: the same file, and the same warnings, as importing the bytes and exporting
// the document they make to `path` in the format `export_name` names (export_with's path argument).
struct FlatConversion {
  std::vector<std::string> import_warnings;
  // The changed road: the id the import gives the one layer, drawn as the import draws it.
  std::optional<doc::LayerId> layer;
  // The export's warnings, or why the file could not be saved.
  std::expected<std::vector<std::string>, FileError> saved;
};
// `name` names the source for the import's tests; `source_intact` is asked once the bytes are read,
// before anything is put in place: an error it gives is the import's. `band_read` is told after
// each band taken from the source about how far into the bytes the reader has come (the rows taken
// as a share of the bytes; all of them once the source was decoded whole), so that a mapped source
// may let go of the pages behind and bring in those ahead; a second pass starts again at the top.
// None when the conversion needs the document (a layered file, a palette, a colour conversion of
// the whole picture…): then nothing was written and the caller imports and exports as usual. The
// error: the import's. `memory_budget` bounds a writer that gathers the whole picture, as
// ExportCallbacks::memory_budget does.
std::optional<std::expected<FlatConversion, FileError>> convert_flat_file(
    std::string_view name, std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
    std::string_view export_name, const ExportOptions& options,
    const std::function<std::optional<FileError>()>& source_intact = {},
    const std::function<void(std::uint64_t)>& band_read = {}, std::optional<std::uint64_t> memory_budget = {});

// What a change that gives the picture another size makes of it.
struct BandResize {
  std::uint32_t width = 0, height = 0;  // the picture after the change
  std::optional<float> resolution;      // the document's resolution after it, where the change sets one
  // The source rows [first, last) that the output rows [y0, y1) read, within the source's height.
  // Neither end may move up from one band to the next: the source is read from the top once.
  std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t y0, std::uint32_t y1)> source_rows;
};

// A change of the one raster layer a flat file opens as, which can be made a band of rows at a time:
// what it makes of the layer's rows [y0, y1) depends on the rows [y0 - reach, y1 + reach) alone.
// Offered for the Background only (a file without alpha), whose pixels cover the canvas and whose
// transparency is locked.
struct LayerBandChange {
  std::uint32_t reach = 0;
  // A change that gives the picture another size, asked once with the source's size and resolution
  // (pixels per inch, as the import gives the document) before the first band; none gives up the
  // road. Then `reach` is unused, and `rows` and `change` below read the source rows
  // resize->source_rows(y0, y1) (`rows`: from `in.first` on, `in.width` and `in.height` the source's;
  // `change`: whole tile rows of them, at their places, and the source canvas) and make the output
  // rows [y0, y1), `band` = {0, y0, width, y1} in output coordinates. Either form may be left unset.
  std::function<std::optional<BandResize>(std::uint32_t width, std::uint32_t height, float resolution)>
      resize;
  // `rows` holds the layer's pixels of the band and of the rows within reach, as the import makes
  // them, and nothing elsewhere. The result's pixels of the band are the layer's once changed; an
  // error gives up the road.
  std::function<std::expected<raster::Surface, std::string>(const raster::Surface& rows, const geom::Rect& band,
                                                            const geom::Rect& canvas)>
      change;
  // The same change made straight on the file's rows where the change has such a road (none: the
  // layer road above): the layer's stored samples without alpha in, the band's rows [y0, y1) out in
  // the same form; false gives up the road.
  std::function<bool(const algo::blur::OpaqueRows& rows, std::uint32_t y0, std::uint32_t y1,
                     std::span<std::uint8_t> out)>
      rows;
};
// For a sized change `band_read` is told instead how far into the bytes the road is done with: the
// pages before are not read again (the rows read in place from a window's top on are).
// convert_flat_file with the layer changed on the way, band by band: the same file and warnings as
// importing the bytes, making the change on the whole layer and exporting the document (whose size
// and resolution a sized change sets). None where convert_flat_file gives none, for a file with
// alpha, where the change reaches further than a tile (256 rows), or where a sized change answers
// none. An error: the import's, or the band road given up (the whole road then says why).
std::optional<std::expected<FlatConversion, FileError>> convert_flat_file_changed(
    std::string_view name, std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
    std::string_view export_name, const ExportOptions& options, const LayerBandChange& change,
    const std::function<std::optional<FileError>()>& source_intact = {},
    const std::function<void(std::uint64_t)>& band_read = {}, std::optional<std::uint64_t> memory_budget = {});

// A flat file that opens as one opaque 8-bit RGB Background, read a band of rows at a time for a
// command that writes a file of the document it opens as: the document without its layer's pixels,
// and the rows handed to that command's encoder as they are read.
class FlatRows {
 public:
  // None where opening the file would not give such a document from rows read a band at a time: a
  // file of another kind, a picture with a palette, alpha, another depth or colour mode. The bytes
  // must outlive it.
  static std::optional<FlatRows> open(std::string_view name, std::span<const std::uint8_t> bytes);
  FlatRows(FlatRows&&) noexcept;
  FlatRows& operator=(FlatRows&&) noexcept;
  ~FlatRows();

  // The document opening the file gives, but for its layer's pixels (its surface holds none).
  const doc::Document& document() const noexcept;
  // Every row, 8-bit RGB from the top, into the encoder, the next band read while the encoder takes
  // this one. `band_read` hears after each band how far into the bytes the reading is done with. An
  // error: the decoder's, the encoder's, or rows that found what the header did not tell (text
  // hidden among the image data); what was made of the rows is then to be dropped, and the file
  // opened whole says what it is.
  std::expected<void, IoError> write_to(codecs::BandEncoder& encoder,
                                        const std::function<void(std::uint64_t)>& band_read = {});
  // What opening the file says: its header's warnings, then what the rows met.
  std::vector<std::string> warnings() const;

 private:
  struct State;
  explicit FlatRows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::io
