/*
 * Connects paths on disk with the in-memory import and export code. Import loads a directory as a
 * document in its own right and reads anything else whole into bytes before decoding. The export
 * overloads all end in save_to_path, which admits the save, streams the encoded document into a
 * file sink and commits it last. Failures return as FileError, while warnings travel with a
 * successful result.
 */
#include "ostrel/io/files.hpp"

#include <system_error>

#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/read.hpp"
#include "stream/disk_room.hpp"
#include "stream/file_sink.hpp"

namespace ostrel::io {

std::expected<ImportResult, FileError> import_path(const std::filesystem::path& path,
                                                   const ExportCallbacks& callbacks) {
  std::error_code ec;
  // With the error code a path that cannot be examined counts as no directory and does not throw;
  // the read below then reports the failure.
  if (std::filesystem::is_directory(path, ec)) {
    auto document = format::load_path_with(path, format::LoadOptions{});
    if (!document) return std::unexpected(FileError::document(IoError::native(document.error())));
    std::vector<std::string> warnings;
    document->resolution_dpi = kept_resolution(document->resolution_dpi, warnings);
    return ImportResult{std::move(*document), std::move(warnings), false, false};
  }
  auto bytes = format::read::read_file_with(path, format::read::PIECE_BYTES);
  if (!bytes) return std::unexpected(FileError(FileError::Kind::Read, path.string() + ": " + bytes.error().message()));
  // Only the last path component is passed on as the name, so parent folders play no part in the
  // import.
  auto result = import_with_svg_group_depth_and_interrupt(path.filename().string(), *bytes, SVG_GROUP_DEPTH, callbacks);
  if (!result) return std::unexpected(FileError::document(result.error()));
  return std::move(*result);
}

std::expected<std::vector<std::string>, FileError> export_to_path(const doc::Document& document,
                                                                  const std::filesystem::path& path,
                                                                  const ExportOptions& options,
                                                                  const ExportCallbacks& callbacks) {
  // The path's own text serves as the export name, so the name and the target agree here.
  return export_to_path(document, path, path.string(), options, callbacks);
}

std::expected<std::vector<std::string>, FileError> export_to_path(
    const doc::Document& document, const std::filesystem::path& path, std::string_view export_name,
    const ExportOptions& options, const ExportCallbacks& callbacks, format::atomic::ReaderWait wait) {
  auto saved = save_to_path(document, path, export_name, options, callbacks, wait);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return std::move(saved->warnings);
}

std::expected<SavedFile, FileError> save_to_path(const doc::Document& document,
                                                 const std::filesystem::path& path,
                                                 std::string_view export_name, const ExportOptions& options,
                                                 const ExportCallbacks& callbacks,
                                                 format::atomic::ReaderWait wait) {
  // Nothing is made, and nothing is created beside the target, for a save the memory budget cannot
  // hold or a file the disk cannot: memory first, as what a save holds is the program's own limit.
  if (auto weighed = admit_save(document, path.native(), export_name, options, callbacks); !weighed)
    return std::unexpected(FileError::document(weighed.error()));
  // The order follows the export name, not the path: writing to a path ending in .tmp under the
  // name picture.tif uses the order for picture.tif. The room check and the sink must be given the
  // same order.
  const format::atomic::Order order = writer_order(export_name);
  if (auto room = stream::admit_file(path, known_file_bytes(document, export_name, options), order); !room)
    return std::unexpected(std::move(room.error()));
  stream::FileSink sink(path, order, wait);
  auto warnings = export_into(document, export_name, options, callbacks, sink);
  // A failed export returns before commit is reached.
  if (!warnings) return std::unexpected(FileError::document(warnings.error()));
  // The size is taken once all output is in the sink, and is reported only if the commit succeeds.
  const std::uint64_t bytes = sink.size();
  if (auto done = sink.commit(); !done) return std::unexpected(done.error());
  return SavedFile{std::move(*warnings), bytes};
}

}  // namespace ostrel::io
