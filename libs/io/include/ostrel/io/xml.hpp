#pragma once
// The XML the program reads (OpenRaster's stack.xml, Krita's maindoc.xml, keyboard-shortcut sets) as
// a tree of elements with attributes. The text comes from the file, so the reader never expands an entity
// beyond the five predefined ones and character references, never looks at an external DTD, and
// refuses entity declarations outright: a file built to expand into gigabytes is refused at once.

#include <expected>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace ostrel::io::xml {

enum class Doctype : bool { Refused, Allowed };

// The parsed tree; the error text says what is wrong and where (a byte offset). Character data
// that is only white space is dropped unless it is kept (text layout needs the spaces between
// elements).
enum class WhiteSpace : bool { Dropped, Kept };
std::expected<void, std::string> parse(pugi::xml_document& into, std::string_view text, Doctype doctype,
                                       WhiteSpace white_space = WhiteSpace::Dropped);

// A name without its namespace prefix; an element's so.
std::string_view local_name(std::string_view name);
std::string_view local_name(const pugi::xml_node& node);

// The value of the attribute of exactly that name, or nothing.
const char* attribute(const pugi::xml_node& node, std::string_view name);

// The first child element of that local name, or an empty node.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name);

// ASCII white space (tab, line feed, form feed, carriage return, blank) cut from both ends.
std::string_view trim(std::string_view text);

}  // namespace ostrel::io::xml
