/*
 * Looks up a knockout value by name regardless of ASCII case, by lowering the name into a small
 * stack buffer first.
 */
#include "ostrel/doc/advanced_blending.hpp"

#include <string>

namespace ostrel::doc {

std::optional<Knockout> knockout_from_name(std::string_view name) noexcept {
  constexpr std::size_t longest = 7;  // "shallow"
  // A longer name would overrun buf, so eight characters or more end here with nullopt.
  if (name.size() > longest) return std::nullopt;
  char buf[longest];
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    buf[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return base::enum_from_name<Knockout>(std::string_view(buf, name.size()));
}

}  // namespace ostrel::doc
