#pragma once
// The CSS the drawings use: declaration blocks (the style attribute) and style sheets with type,
// class, id and universal selectors, attribute presence and equality, descendant and child
// combinators and :first-child, cascaded onto the element model.

#include <string_view>
#include <vector>

#include "dom.hpp"

namespace ostrel::io::svg::css {

std::vector<dom::Declaration> declarations(std::string_view block);

// Applies presentation attributes, every sheet's rules and the style attributes to the whole tree.
void cascade(dom::Document& doc, const std::vector<std::string>& sheets);

// The properties that are also presentation attributes.
bool is_property(std::string_view name);

}  // namespace ostrel::io::svg::css
