#pragma once
// Names compared as the preset libraries compare them: A–Z equal to a–z, every other byte as it is.

#include <algorithm>
#include <string_view>

namespace ostrel::base {

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

}  // namespace ostrel::base
