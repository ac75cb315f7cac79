#pragma once
// The two entries on paths: a file (or a bundle folder) opened as a document, and a document saved
// to a path in the format its extension names. Saves are atomic: the bytes go to a temporary file
// beside the target, are flushed and renamed over it, so a failed save leaves the target as it was.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/io/io.hpp"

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
// The warnings: what the format could not keep. Nothing is written when the export fails.
std::expected<std::vector<std::string>, FileError> export_to_path(const doc::Document& document,
                                                                  const std::filesystem::path& path,
                                                                  const ExportOptions& options,
                                                                  const ExportCallbacks& callbacks = {});

}  // namespace ostrel::io
