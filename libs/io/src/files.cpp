#include "ostrel/io/files.hpp"

#include <system_error>

#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/read.hpp"

namespace ostrel::io {

std::expected<ImportResult, FileError> import_path(const std::filesystem::path& path,
                                                   const ExportCallbacks& callbacks) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    auto document = format::load_path_with(path, format::LoadOptions{});
    if (!document) return std::unexpected(FileError::document(IoError::native(document.error())));
    return ImportResult{std::move(*document), {}, false, false};
  }
  auto bytes = format::read::read_file_with(path, format::read::PIECE_BYTES);
  if (!bytes) return std::unexpected(FileError(FileError::Kind::Read, path.string() + ": " + bytes.error().message()));
  auto result = import_with_svg_group_depth_and_interrupt(path.filename().string(), *bytes, SVG_GROUP_DEPTH, callbacks);
  if (!result) return std::unexpected(FileError::document(result.error()));
  return std::move(*result);
}

std::expected<std::vector<std::string>, FileError> export_to_path(const doc::Document& document,
                                                                  const std::filesystem::path& path,
                                                                  const ExportOptions& options,
                                                                  const ExportCallbacks& callbacks) {
  auto result = export_with(document, path.string(), options, callbacks);
  if (!result) return std::unexpected(FileError::document(result.error()));
  format::atomic::RealFs fs;
  if (auto written = format::atomic::atomic_write_with(fs, 0, 0, path, result->bytes); !written)
    return std::unexpected(FileError(FileError::Kind::Write, written.error().message()));
  return std::move(result->warnings);
}

}  // namespace ostrel::io
