/*
 * Turns a NaN or infinity into a path or a FormatError naming the place where it sits.
 */
#include "ostrel/format/finite/check.hpp"

#include <cmath>

#include "ostrel/format/manifest/json.hpp"

namespace ostrel::format::finite {

std::optional<std::string> check_float(std::string_view path, double value) {
  if (std::isfinite(value)) return std::nullopt;
  // Leading dots go, so ".a.b" is reported as "a.b"; a path of nothing but dots becomes an empty
  // string.
  const std::size_t start = path.find_first_not_of('.');
  return std::string(start == std::string_view::npos ? std::string_view() : path.substr(start));
}

std::expected<void, FormatError> check_manifest(const manifest::Manifest& m) {
  if (auto path = first_non_finite(m)) return std::unexpected(FormatError::non_finite(std::move(*path)));
  return {};
}

}  // namespace ostrel::format::finite
