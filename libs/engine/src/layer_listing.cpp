#include <fmt/format.h>

#include "ostrel/base/utf8.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"

namespace ostrel::engine::commands {
namespace {

constexpr std::size_t LISTED_LAYERS = 20;
constexpr std::size_t NAME_CHARS = 64;

// The name as a quoted literal, cut to 64 characters: quotes and backslashes escaped, control
// characters written so that a name can never break the sentence it stands in.
std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  std::size_t at = 0;
  std::size_t chars = 0;
  while (at < name.size()) {
    if (chars == NAME_CHARS) {
      out += "\u2026";
      break;
    }
    const std::size_t from = at;
    // A byte that starts no valid sequence counts as one character, written as its value.
    const base::Utf8Char decoded = base::decode_utf8(name, at, base::Utf8Invalid::Byte);
    const char32_t c = decoded.value;
    at += decoded.length;
    ++chars;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || !decoded.valid) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(name.substr(from, at - from));
        }
    }
  }
  return out + '"';
}

// Tree order: each list from the bottom up, a group before its children.
void collect(const std::vector<doc::Layer>& list, std::vector<const doc::Layer*>& out) {
  for (const doc::Layer& layer : list) {
    out.push_back(&layer);
    if (const auto* group = layer.content.group()) collect(group->children, out);
  }
}

}  // namespace

std::string layer_listing(const std::vector<doc::Layer>& layers) {
  std::vector<const doc::Layer*> order;
  collect(layers, order);
  if (order.empty()) return "the document has no layers";
  std::vector<std::string> entries;
  const std::size_t shown = std::min(order.size(), LISTED_LAYERS);
  for (std::size_t k = 0; k < shown; ++k) {
    const doc::Layer& layer = *order[order.size() - 1 - k];
    entries.push_back(fmt::format("{} {}", layer.id.value, quoted_name(layer.name)));
  }
  if (order.size() > shown) {
    entries.push_back(fmt::format("\u2026 {} more (see `document.inspect`)", order.size() - shown));
  }
  return fmt::format("the document's layers are {} (a `layer` param takes an id or a name)", fmt::join(entries, ", "));
}

}  // namespace ostrel::engine::commands
