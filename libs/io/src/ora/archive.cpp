/*
 * Turns an archive error into a plain sentence, taking the text inside a corrupt, unsupported or
 * limit error and the general message for the rest. The mimetype check passes its read errors
 * through that same function, and answers with the caller's refusal when the trimmed text differs.
 */
#include "ora/archive.hpp"

#include "ostrel/io/xml.hpp"

namespace ostrel::io::ora {

std::string archive_text(const format::FormatError& error) {
  if (const auto* e = error.get_if<format::FormatError::Corrupt>()) return e->text;
  if (const auto* e = error.get_if<format::FormatError::Unsupported>()) return e->text;
  if (const auto* e = error.get_if<format::FormatError::Limit>()) return e->text;
  return error.message();
}

std::expected<void, std::string> check_mimetype(const format::zip::ZipReader& zip, std::string_view expected,
                                                std::string_view refusal) {
  auto bytes = zip.read_by_name("mimetype", 256);
  if (!bytes) return std::unexpected(archive_text(bytes.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (xml::trim(text) != expected) return std::unexpected(std::string(refusal));
  return {};
}

}  // namespace ostrel::io::ora
