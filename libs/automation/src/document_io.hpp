#pragma once
// The layered import and export entries this library calls. Stand-in until the import and export
// library lands: every kind of file answers that its import or export is not available, so the
// native bundle (read and written by this library itself) is all that works meanwhile.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/automation/export_options.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::automation::document_io {

struct Imported {
  doc::Document document;
  std::vector<std::string> warnings;
  bool import_only = false;   // keep no save path: the format is read, not written
  bool preview_only = false;  // only an embedded preview picture could be read
};

struct Exported {
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> warnings;
};

// The error is the document layer's display text.
std::expected<Imported, std::string> import_bytes(std::string_view name, std::span<const std::uint8_t> bytes);
std::expected<Exported, std::string> export_document(const doc::Document& document, std::string_view target,
                                                     const ExportOptions& options);

}  // namespace ostrel::automation::document_io
