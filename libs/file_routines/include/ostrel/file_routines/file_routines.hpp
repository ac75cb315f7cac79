#pragma once
// The file routines every command family that reads or writes a file shares: whole-file reading and
// atomic writing with their errors worded for clients, opening any supported file as a document,
// encoding and saving a document in the format a path names, the export parameters several commands
// read the same way, and the helpers that build output names. Every error is an EngineError: Failed,
// or InvalidParams for the running command.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::io {
struct SavedFile;  // ostrel/io/files.hpp
}

namespace ostrel::file_routines {

// The export parameters of a command.
struct SaveOpts {
  std::optional<double> quality;  // 0..12, JPEG scale
  bool tiff_layers = false;
  bool write_previews = true;
  bool maximize_compatibility = true;
  std::optional<std::uint8_t> tga_bits;
  std::optional<std::uint8_t> dpx_bits;
  // What a writer that holds the whole picture may take; none leaves what the machine allows.
  std::optional<std::uint64_t> memory_budget;

  // "quality" when a finite number, "tiffLayers" when true, the TGA and then the DPX bits, and the
  // preview and compatibility preferences of the session.
  static engine::EngineResult<SaveOpts> from_params(const engine::Session& session,
                                                    const base::json::Value& params, std::string_view id);
  // Previews and compatibility on, nothing else: what a bare quality asks.
  static SaveOpts with_quality(std::optional<double> quality);
};

// ---- Files ----
// Atomically, through the calling thread's file-access policy (the target and, behind a symbolic
// link, the file it replaces); the writer's error text as it is.
engine::EngineResult<void> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Hands the next bytes of a file being written to its writer.
using FilePut = base::FunctionRef<engine::EngineResult<void>(std::span<const std::uint8_t>)>;
// Makes a file's bytes, in order, through the put it is given.
using FileFill = base::FunctionRef<engine::EngineResult<void>(FilePut)>;
// `write_file` for bytes made piece by piece: they go to a temporary beside the target, which is put
// in place only when `fill` succeeds; the fill's error as it is.
engine::EngineResult<void> write_file_with(const std::filesystem::path& path, FileFill fill);
// Makes a file's bytes into the sink it is given, as a writer of a format makes them.
using SinkFill = base::FunctionRef<engine::EngineResult<void>(codecs::ByteSink&)>;
// `write_file_with` for a writer that takes a sink: its bytes go to the temporary a buffer at a time,
// and the file is put in place only when `fill` succeeds and every byte went out; the fill's error
// as it is, else the file's.
engine::EngineResult<void> write_file_into(const std::filesystem::path& path, SinkFill fill);
// The whole file; "{path}: {error}".
engine::EngineResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);
// The same with the reader's error as "read `{shown}`: {error}"; a refusal of the file-access
// policy as it is.
engine::EngineResult<std::vector<std::uint8_t>> read_file_as(const std::filesystem::path& path, std::string_view shown);
using io::Pages;
// "page" (a whole number from 0) and "pagesAsLayers" (a boolean) of command `id`'s parameters; both
// at once are refused.
engine::EngineResult<Pages> pages_param(const base::json::Value& params, std::string_view id);
// Any supported file as a document, decoding no more than the session's documents may hold;
// "{path}: {error}", and a refusal of a result that holds only an Affinity file's embedded preview.
engine::EngineResult<io::ImportResult> import(const engine::Session& session, std::string_view path,
                                              std::span<const std::uint8_t> bytes, const Pages& pages = {});
// What the session's preferences let one document import decode beside its layers.
io::ExportCallbacks import_callbacks(const engine::Session& session);
// The message refusing a preview-only import of `path`.
std::string preview_only_message(std::string_view path);
// The bytes of the format the path names, and what that format loses; nothing is written. Weighed
// first against opts.memory_budget as a save is.
engine::EngineResult<io::ExportResult> encode(const doc::Document& document, std::string_view path,
                                              const SaveOpts& opts);
// The document saved to `path` in the format the path names, as `write_file` writes a file: into a
// temporary beside it as the file is made, band by band, weighed first against the memory budget
// and the disk. The loss warnings; a writer's refusal as "{path}: {error}".
engine::EngineResult<std::vector<std::string>> save_doc(const doc::Document& document, std::string_view path,
                                                        const SaveOpts& opts);
// The same, a writer's refusal as "{shown}: {error}".
engine::EngineResult<std::vector<std::string>> save_doc_as(const doc::Document& document,
                                                           std::string_view path, std::string_view shown,
                                                           const SaveOpts& opts);
// The same with the writers' options as they are, weighed against `memory_budget` (none: not weighed);
// the loss warnings and the size of the file written.
engine::EngineResult<io::SavedFile> save_doc_with(const doc::Document& document, std::string_view path,
                                                  std::string_view shown, const io::ExportOptions& options,
                                                  std::optional<std::uint64_t> memory_budget);
// The writers' options as the file commands fill them: defaults, SaveOpts, the document's remembered
// source qualities, then an explicit quality.
io::ExportOptions export_options(const doc::Document& document, const SaveOpts& opts);

// ---- Parameters ----
// A non-empty string, else InvalidParams: missing "key".
engine::EngineResult<std::string> str_param(const base::json::Value& params, std::string_view key,
                                            std::string_view id);
engine::EngineResult<std::optional<std::uint8_t>> tga_bits_param(const base::json::Value& params,
                                                                 std::string_view id);
engine::EngineResult<std::optional<std::uint8_t>> dpx_bits_param(const base::json::Value& params,
                                                                 std::string_view id);
// A DPX bit count (8, 10, 12, 16) as the encoder's code.
std::optional<std::uint8_t> dpx_code(std::optional<std::uint8_t> bits);

// Where a multi-file export writes: "dir", else "output" (a non-empty text; `missing "output"`
// without either), and the file extension "format" names (default "png") without its leading dots,
// ASCII letters lower-cased; one that is no plain extension (a separator, "..") is refused.
struct ExportFolder {
  std::string dir;
  std::string extension;
};
engine::EngineResult<ExportFolder> export_folder(const base::json::Value& params, std::string_view id);
// A multi-file export that failed after it began writing: the error with how many of its files
// were written before it (they stay in place).
engine::EngineError partial_export(const engine::EngineError& error, std::size_t written, std::size_t total);

// ---- Folders ----
// The image files of one folder (by their extension), sorted by their bytes; the file-access
// policy's refusal or "{folder}: {error}".
engine::EngineResult<std::vector<std::string>> list_images(std::string_view folder);
// A path's text, bytes that are not UTF-8 read as the replacement character.
std::string path_text(const std::filesystem::path& path);

// ---- Names ('/' and '\' both separate) ----
std::string join(std::string_view folder, std::string_view name);
// The last component without its extension.
std::string stem(std::string_view path);
// The lower-cased (ASCII) extension of the last component; none for "name." and ".hidden".
std::optional<std::string> extension(std::string_view path);
// A text safe inside a file name: letters and digits of any script, space, "-", "." and "_" kept,
// every other character "_", then white space and dots taken off both ends.
std::string clean_name(std::string_view name);
// clean_name, or "layer" when nothing is left.
std::string sanitize(std::string_view name);
// The file Layers to Files writes for one layer: "{prefix}_{number:04}_{layer name}.{extension}"
// from the sanitised prefix and layer name, the layer name (then the prefix) cut at a character
// boundary so that the whole fits the 255 bytes a file name may have; the number keeps the names
// apart.
std::string layer_file_name(std::string_view prefix, std::size_t number, std::string_view layer_name,
                            std::string_view extension);
// Whether the text names one entry of a folder: not empty, not "." or "..", no separator or NUL.
bool one_component(std::string_view name);
// A data set's name inside an output name: letters and digits of any script and "-" stay, every
// other character becomes "_".
std::string data_set_file_part(std::string_view name);
// "Untitled-{n}" for a document template (".psdt"), n the first number no open document uses.
std::optional<std::string> template_name(const engine::Session& session, std::string_view path);
// Full Unicode lower-casing, as output names are compared.
std::string unicode_lower(std::string_view text);
// The same text, or the same device and file once links are followed.
bool same_file(std::string_view a, std::string_view b);

// ---- Documents ----
// Bitmap and Duotone as Grayscale, Indexed and Multichannel as RGB, the document's depth, with alpha.
color::PixelFormat working_format(const doc::Document& document);
// The whole document composited into a new surface of the format.
engine::EngineResult<raster::Surface> flattened(const doc::Document& document,
                                                const color::PixelFormat& format);
// Whether saving to the (lower-cased) extension keeps the whole document.
bool holds(const doc::Document& document, std::string_view extension);
// What saving to the path's format would drop that the writer does not report itself.
std::vector<std::string> losses_at(const doc::Document& document, std::string_view path);

}  // namespace ostrel::file_routines
