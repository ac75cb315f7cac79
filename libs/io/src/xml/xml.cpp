/*
 * Loads XML text into a pugixml document under the caller's rule for document type declarations,
 * and finds elements and attributes in the result. A caller runs parse first and walks the tree
 * only if it succeeds. The lookups compare names exactly, child by the part after the prefix and
 * attribute by the name as written; the text they return belongs to the document and must not
 * outlive it.
 */
#include "ostrel/io/xml.hpp"

#include <fmt/format.h>

namespace ostrel::io::xml {
namespace {

bool is_white(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

std::expected<void, std::string> parse(pugi::xml_document& into, std::string_view text, Doctype doctype,
                                       WhiteSpace white_space) {
  // parse_doctype keeps the declaration as a node so that it can be judged; pugixml itself expands
  // only the predefined entities and reads nothing outside the buffer.
  const unsigned options = pugi::parse_default | pugi::parse_doctype |
                           (white_space == WhiteSpace::Kept ? pugi::parse_ws_pcdata : 0u);
  const pugi::xml_parse_result result =
      into.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) return std::unexpected(fmt::format("{} at byte {}", result.description(), result.offset));
  // A declaration stands beside the root element, not inside it, so looking at the top-level nodes
  // is enough.
  for (const pugi::xml_node node : into.children()) {
    if (node.type() != pugi::node_doctype) continue;
    if (doctype == Doctype::Refused)
      return std::unexpected(std::string("document type declarations are not allowed"));
    if (std::string_view(node.value()).find("<!ENTITY") != std::string_view::npos)
      return std::unexpected(std::string("entity declarations are not supported"));
  }
  return {};
}

// Gives "rect" for "svg:rect", as a view into the argument.
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view local_name(const pugi::xml_node& node) { return local_name(std::string_view(node.name())); }

// Null means the attribute is absent; one that is present but empty gives an empty string.
const char* attribute(const pugi::xml_node& node, std::string_view name) {
  for (const pugi::xml_attribute a : node.attributes())
    if (std::string_view(a.name()) == name) return a.value();
  return nullptr;
}

// Takes the first match in document order; without one it gives pugixml's null node, on which
// further lookups find nothing.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (const pugi::xml_node c : node.children())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace ostrel::io::xml
