/*
 * Looks flags up by scanning the list in full at each call, with no index to keep in step.
 */
#include "args.hpp"

#include <algorithm>
#include <ranges>

namespace ostrel::cli {

std::optional<std::string> Args::get(std::string_view flag) const {
  // Walked from the end, so `--out a --out b` gives b.
  for (const Flag& f : flags | std::views::reverse) {
    if (f.name == flag) return f.value;
  }
  return std::nullopt;
}

bool Args::has(std::string_view flag) const {
  return std::ranges::any_of(flags, [&](const Flag& f) { return f.name == flag; });
}

std::vector<std::string> Args::all(std::string_view flag) const {
  std::vector<std::string> values;
  for (const Flag& f : flags)
    if (f.name == flag && f.value) values.push_back(*f.value);
  return values;
}

}  // namespace ostrel::cli
