#pragma once
// The names of document and export presets: compared ignoring ASCII case, 1 to 255 characters once
// trimmed.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/utf8.hpp"

namespace ostrel::cmds::document_cmds {

inline bool same_preset_name(std::string_view a, std::string_view b) noexcept {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

// The refusal of a trimmed name, counted in characters; none when it may be used.
inline std::optional<std::string> check_preset_name(std::string_view name) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < name.size(); ++chars) at += base::decode_utf8(name, at, base::Utf8Invalid::Replace).length;
  if (chars >= 1 && chars <= 255) return std::nullopt;
  return std::string("Preset names must contain 1–255 characters after trimming");
}

}  // namespace ostrel::cmds::document_cmds
