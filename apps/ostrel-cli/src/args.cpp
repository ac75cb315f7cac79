#include "args.hpp"

#include <algorithm>
#include <ranges>

namespace ostrel::cli {

std::optional<std::string> Args::get(std::string_view flag) const {
  for (const Flag& f : flags | std::views::reverse) {
    if (f.name == flag) return f.value;
  }
  return std::nullopt;
}

bool Args::has(std::string_view flag) const {
  return std::ranges::any_of(flags, [&](const Flag& f) { return f.name == flag; });
}

}  // namespace ostrel::cli
