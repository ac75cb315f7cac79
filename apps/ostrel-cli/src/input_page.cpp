/*
 * Splits a trailing `[N]` off an input name, but only when the disk shows that the shorter name is
 * the file meant.
 */
#include "input_page.hpp"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace ostrel::cli {

InputPage input_page(const std::string& name) {
  InputPage out{name, {}};
  if (!name.ends_with(']')) return out;
  const std::size_t open = name.rfind('[');
  // For `a[]`, 1 + 2 reaches the size 3, so empty brackets name no page.
  if (open == std::string::npos || open == 0 || open + 2 >= name.size()) return out;
  std::uint32_t page = 0;
  const char* first = name.data() + open + 1;
  const char* last = name.data() + name.size() - 1;
  const auto [end, error] = std::from_chars(first, last, page);
  // `[2x]` parses 2 but stops short of `last`, so the name stays whole.
  if (error != std::errc() || end != last) return out;
  std::error_code ec;
  if (std::filesystem::exists(name, ec)) return out;
  const std::string file = name.substr(0, open);
  if (!std::filesystem::exists(file, ec)) return out;
  out.path = file;
  out.pages.page = page;
  return out;
}

}  // namespace ostrel::cli
