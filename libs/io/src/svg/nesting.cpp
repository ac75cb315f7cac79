/*
 * Finds how many start tags XML bytes hold and how deep they nest, in one pass without recursion
 * or allocation. nesting() jumps from one "<" to the next, tells the kind of markup by the
 * characters after it and moves past its end, so a "<" inside a comment or CDATA section is not
 * taken for a tag. The helpers report "not found" as the size of the data, which ends the main
 * loop.
 */
#include "nesting.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace ostrel::io::svg::detail {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::size_t find_text(Bytes b, std::size_t from, std::string_view what) noexcept {
  if (from >= b.size()) return b.size();
  const std::string_view hay(reinterpret_cast<const char*>(b.data()), b.size());
  const std::size_t at = hay.find(what, from);
  return at == std::string_view::npos ? b.size() : at;
}

struct TagEnd {
  std::size_t at;       // the closing ">", or the end of the data
  bool self_closing;    // the last significant character before it is "/"
};

// The ">" that closes the markup starting at `from`, skipping quoted values.
TagEnd tag_end(Bytes b, std::size_t from) noexcept {
  // White space and quoted text leave this unchanged: for an element ending in b="/" it still
  // holds "=", so the tag counts as open.
  std::uint8_t last = 0;
  for (std::size_t i = from; i < b.size(); ++i) {
    const std::uint8_t c = b[i];
    if (c == '>') return {i, last == '/'};
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(b.data() + i + 1, c, b.size() - i - 1);
      if (!close) return {b.size(), false};
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(close) - b.data());
      continue;  // a quotation mark never counts as the last character
    }
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') last = c;
  }
  return {b.size(), false};
}

bool starts(Bytes b, std::size_t at, std::string_view what) noexcept {
  // Needs at <= b.size(), or the unsigned subtraction would wrap; nesting() passes at most one
  // past a "<" it found.
  return b.size() - at >= what.size() && std::memcmp(b.data() + at, what.data(), what.size()) == 0;
}

}  // namespace

Nesting nesting(Bytes b, std::uint32_t limit) noexcept {
  std::uint32_t depth = 0;
  std::uint32_t deepest = 0;
  std::uint64_t elements = 0;
  std::size_t at = 0;
  while (at < b.size()) {
    const void* open = std::memchr(b.data() + at, '<', b.size() - at);
    if (!open) break;
    const std::size_t lt = static_cast<std::size_t>(static_cast<const std::uint8_t*>(open) - b.data());
    const std::size_t next = lt + 1;
    if (starts(b, next, "!--")) {
      const std::size_t end = find_text(b, next + 3, "-->");
      if (end == b.size()) break;
      at = end + 3;
    } else if (starts(b, next, "![CDATA[")) {
      at = std::min(b.size(), find_text(b, next + 8, "]]>") + 3);
    } else if (starts(b, next, "?")) {
      at = std::min(b.size(), find_text(b, next + 1, "?>") + 2);
    } else if (starts(b, next, "!")) {
      at = tag_end(b, next + 1).at + 1;
    } else if (starts(b, next, "/")) {
      // A surplus end tag leaves the depth at 0, where an unsigned decrement would wrap to a huge
      // depth.
      depth = depth == 0 ? 0 : depth - 1;
      at = tag_end(b, next + 1).at + 1;
    } else {
      const TagEnd end = tag_end(b, next);
      ++elements;
      if (!end.self_closing) {
        ++depth;
        deepest = std::max(deepest, depth);
        // The result is then limit + 1, and elements counts just the tags read so far.
        if (deepest > limit) return {deepest, elements};
      }
      at = end.at + 1;
    }
  }
  return {deepest, elements};
}

}  // namespace ostrel::io::svg::detail
