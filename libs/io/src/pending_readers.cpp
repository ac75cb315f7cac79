// Branches whose readers and writers are not in this build. Each answers with the honest refusal
// and is deleted, whole, when its module brings the real entry point.

#include <fmt/format.h>

#include "readers.hpp"

namespace ostrel::io::branches {
namespace {

IoError no_import(std::string_view kind) {
  return IoError::unsupported(fmt::format("{} import is not available in this build", kind));
}

}  // namespace

std::expected<ImportResult, IoError> import_raw(raw::RawKind kind, std::string_view, std::span<const std::uint8_t>) {
  return std::unexpected(no_import(raw::label(kind)));
}

}  // namespace ostrel::io::branches
