/*
 * Answers both calls with a fixed error text and looks at none of the arguments, so callers get
 * neither a document nor bytes from here.
 */
#include "document_io.hpp"

namespace ostrel::automation::document_io {

std::expected<Imported, std::string> import_bytes(std::string_view, std::span<const std::uint8_t>) {
  return std::unexpected(std::string("document import is not available in this build"));
}

std::expected<Exported, std::string> export_document(const doc::Document&, std::string_view, const ExportOptions&) {
  return std::unexpected(std::string("document export is not available in this build"));
}

}  // namespace ostrel::automation::document_io
