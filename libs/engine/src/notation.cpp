#include "notation.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace ostrel::engine::notation {
namespace {

bool key_chars(std::string_view s) {
  return !s.empty() && std::ranges::all_of(
                           s, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace

Keys keys(std::string_view text) {
  Keys out;
  const std::string_view trimmed = text.substr(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
  const bool object_notation = trimmed.starts_with('{');

  // Quoted spans as [open, close) positions of their contents.
  std::vector<std::pair<std::size_t, std::size_t>> strings;
  int depth = 0;
  bool in_string = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') {
        strings.emplace_back(start, i);
        in_string = false;
      }
      continue;
    }
    if (depth == 1 && object_notation) {
      const std::string_view rest = text.substr(i);
      if (rest.starts_with("\xE2\x80\xA6") || rest.starts_with("...")) out.open_ended = true;
    }
    if (c == '"') {
      in_string = true;
      start = i + 1;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  if (out.open_ended) return out;

  auto after = [&](std::size_t k) {
    return strings[k].second + 1 < text.size() ? text[strings[k].second + 1] : '\0';
  };
  for (std::size_t k = 0; k < strings.size(); ++k) {
    // Follow the run of names joined by commas to what ends it.
    std::size_t j = k;
    while (after(j) == ',' && j + 1 < strings.size() && strings[j + 1].first == strings[j].second + 3) ++j;
    if (after(j) != ':') continue;
    const std::string_view name = text.substr(strings[k].first, strings[k].second - strings[k].first);
    if (key_chars(name) && std::ranges::find(out.keys, name) == out.keys.end()) out.keys.emplace_back(name);
  }
  return out;
}

}  // namespace ostrel::engine::notation
