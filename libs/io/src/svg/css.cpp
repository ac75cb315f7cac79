/*
 * Parses CSS text into rules and declarations and settles which value of a property wins on an
 * element. The cascade function drives it: rules_of cuts the sheets into selectors with their
 * declarations, matches tests these against an element and its ancestors, and El::set_prop keeps
 * the strongest value given so far. Presentation attributes, sheet rules and the style attribute
 * all go through set_prop, told apart only by a strength number, so El::prop gives final values
 * only once the cascade has run.
 */
#include "css.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "values.hpp"

namespace ostrel::io::svg::dom {

// An exact name wins over a prefixed one whatever their order, which is why the list is walked
// twice. Asking for href thus finds xlink:href when there is no plain href. Namespace declarations
// are left out, or xmlns:mask would answer for mask.
const std::string* El::attr(std::string_view name) const {
  for (const auto& [k, v] : attributes) {
    if (k == name) return &v;
  }
  for (const auto& [k, v] : attributes) {
    const std::size_t colon = k.find(':');
    if (colon != std::string::npos && std::string_view(k).substr(colon + 1) == name &&
        !std::string_view(k).starts_with("xmlns"))
      return &v;
  }
  return nullptr;
}

// The first match is enough, as set_prop holds one entry for each name. The pointer leads into
// style and may dangle once set_prop appends an entry.
const std::string* El::prop(std::string_view name) const {
  for (const Declaration& d : style)
    if (d.name == name) return &d.value;
  return nullptr;
}

void El::set_prop(std::string_view name, std::string_view value, bool important, int strength) {
  // Lifts an important declaration above all that are not, since the strengths passed by cascade
  // stay below 1 << 29: an important sheet rule beats a plain style attribute, which has 1 << 28.
  if (important) strength += 1 << 29;
  for (std::size_t i = 0; i < style.size(); ++i) {
    if (style[i].name != name) continue;
    // On a tie the later call wins, so callers must apply equal strengths in source order.
    if (strength >= strengths[i]) {
      style[i].value = std::string(value);
      style[i].important = important;
      strengths[i] = strength;
    }
    return;
  }
  // The vectors style and strengths run in parallel; an entry added to one alone would break the
  // pairing by index above.
  style.push_back({std::string(name), std::string(value), important});
  strengths.push_back(strength);
}

const El* Document::by_id(std::string_view id) const {
  const auto it = ids.find(std::string(id));
  return it == ids.end() ? nullptr : it->second;
}

}  // namespace ostrel::io::svg::dom

namespace ostrel::io::svg::css {
namespace {

using dom::El;

// Searched by bisection in is_property, so it must stay in ascending byte order; a name out of
// place may not be found.
constexpr std::string_view PROPERTIES[] = {"alignment-baseline",
                                           "baseline-shift",
                                           "clip-path",
                                           "clip-rule",
                                           "color",
                                           "color-interpolation-filters",
                                           "direction",
                                           "display",
                                           "dominant-baseline",
                                           "fill",
                                           "fill-opacity",
                                           "fill-rule",
                                           "filter",
                                           "flood-color",
                                           "flood-opacity",
                                           "font",
                                           "font-family",
                                           "font-kerning",
                                           "font-size",
                                           "font-stretch",
                                           "font-style",
                                           "font-variant",
                                           "font-weight",
                                           "glyph-orientation-vertical",
                                           "image-rendering",
                                           "isolation",
                                           "letter-spacing",
                                           "lighting-color",
                                           "marker",
                                           "marker-end",
                                           "marker-mid",
                                           "marker-start",
                                           "mask",
                                           "mask-type",
                                           "mix-blend-mode",
                                           "opacity",
                                           "overflow",
                                           "paint-order",
                                           "shape-rendering",
                                           "stop-color",
                                           "stop-opacity",
                                           "stroke",
                                           "stroke-dasharray",
                                           "stroke-dashoffset",
                                           "stroke-linecap",
                                           "stroke-linejoin",
                                           "stroke-miterlimit",
                                           "stroke-opacity",
                                           "stroke-width",
                                           "text-anchor",
                                           "text-decoration",
                                           "text-orientation",
                                           "text-rendering",
                                           "visibility",
                                           "word-spacing",
                                           "writing-mode"};

std::string strip_comments(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, 2) == "/*") {
      // The search starts past the opening mark, so that its star cannot also serve as the closing
      // one. A comment left open drops the rest of the text.
      const std::size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      continue;
    }
    out += s[i++];
  }
  return out;
}

struct Compound {
  std::string tag;  // empty or "*": any
  std::string id;
  std::vector<std::string> classes;
  std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
  bool first_child = false;
};

struct Selector {
  std::vector<Compound> parts;    // left to right
  // Entry i joins parts i and i + 1, so there is one fewer than there are parts.
  std::vector<char> combinators;  // between parts: ' ' or '>'
  int specificity = 0;
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string take_name(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && is_name_char(s[n])) ++n;
  std::string out(s.substr(0, n));
  s.remove_prefix(n);
  return out;
}

// Reads one compound a turn and returns nothing for syntax it does not know, so that such a
// selector is dropped rather than matched too widely.
std::optional<Selector> selector(std::string_view s) {
  Selector out;
  s = values::trim(s);
  char pending = 0;
  int ids = 0, classes = 0, types = 0;
  while (!s.empty()) {
    if (values::is_space(s.front()) || s.front() == '>') {
      bool child = false;
      while (!s.empty() && (values::is_space(s.front()) || s.front() == '>')) {
        child = child || s.front() == '>';
        s.remove_prefix(1);
      }
      // A run of spaces and > signs counts as one combinator, in which > wins over the spaces: "a
      // > b" and "a>b" read alike.
      pending = child ? '>' : ' ';
      continue;
    }
    Compound c;
    bool any = false;
    if (s.front() == '*') {
      s.remove_prefix(1);
      any = true;
    } else if (is_name_char(s.front())) {
      c.tag = take_name(s);
      ++types;
      any = true;
    }
    while (!s.empty() && !values::is_space(s.front()) && s.front() != '>') {
      const char k = s.front();
      s.remove_prefix(1);
      if (k == '#') {
        c.id = take_name(s);
        ++ids;
      } else if (k == '.') {
        c.classes.push_back(take_name(s));
        ++classes;
      } else if (k == '[') {
        const std::size_t close = s.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view inner = values::trim(s.substr(0, close));
        s.remove_prefix(close + 1);
        const std::size_t eq = inner.find('=');
        if (eq == std::string_view::npos) {
          c.attributes.push_back({std::string(values::trim(inner)), std::nullopt});
        } else {
          // A character before the = marks one of the operators ~=, |=, ^=, $= and *=, which are
          // not supported. The test eq > 0 keeps the look back inside the text.
          if (eq > 0 && std::string_view("~|^$*").find(inner[eq - 1]) != std::string_view::npos)
            return std::nullopt;
          std::string_view v = values::trim(inner.substr(eq + 1));
          if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
          c.attributes.push_back({std::string(values::trim(inner.substr(0, eq))), std::string(v)});
        }
        ++classes;
      } else if (k == ':') {
        if (take_name(s) != "first-child") return std::nullopt;
        c.first_child = true;
        ++classes;
      } else {
        return std::nullopt;  // sibling combinators and the rest are not ours
      }
      any = true;
    }
    if (!any) return std::nullopt;
    if (!out.parts.empty()) out.combinators.push_back(pending ? pending : ' ');
    pending = 0;
    out.parts.push_back(std::move(c));
  }
  if (out.parts.empty()) return std::nullopt;
  // Each count gets two decimal digits, capped at 99 so that none spills into the next: g.a#b
  // gives 10000 + 100 + 1 = 10101. The largest result, 999999, stays below 1 << 20, which cascade
  // relies on.
  out.specificity = std::min(ids, 99) * 10000 + std::min(classes, 99) * 100 + std::min(types, 99);
  return out;
}

bool has_class(const El& e, std::string_view name) {
  const std::string* list = e.attr("class");
  if (!list) return false;
  std::string_view s = *list;
  while (!s.empty()) {
    while (!s.empty() && values::is_space(s.front())) s.remove_prefix(1);
    std::size_t n = 0;
    while (n < s.size() && !values::is_space(s[n])) ++n;
    if (s.substr(0, n) == name) return true;
    s.remove_prefix(n);
  }
  return false;
}

bool matches(const Compound& c, const El& e) {
  if (!c.tag.empty() && c.tag != e.tag) return false;
  if (!c.id.empty()) {
    const std::string* id = e.attr("id");
    if (!id || *id != c.id) return false;
  }
  for (const std::string& k : c.classes)
    if (!has_class(e, k)) return false;
  for (const auto& [name, value] : c.attributes) {
    const std::string* v = e.attr(name);
    if (!v || (value && *v != *value)) return false;
  }
  if (c.first_child && e.index != 0) return false;
  return true;
}

// Works from right to left: the element must match the given part, then an ancestor the parts
// before it. A descendant combinator tries each ancestor in turn, so a near one that fails further
// up does not end the search; > tries the parent alone. With "g > a b", when the nearest a is not
// directly in a g, an a further out still gets its chance.
bool matches(const Selector& s, const El& e, std::size_t part) {
  if (!matches(s.parts[part], e)) return false;
  if (part == 0) return true;
  const char comb = s.combinators[part - 1];
  for (const El* p = e.parent; p; p = p->parent) {
    if (matches(s, *p, part - 1)) return true;
    if (comb == '>') return false;
  }
  return false;
}

struct Rule {
  Selector selector;
  std::vector<dom::Declaration> declarations;
};

// Appends in sheet order, one rule for each selector of a comma list, with its own copy of the
// declarations. A selector that cannot be parsed drops out alone.
void rules_of(std::string_view sheet, std::vector<Rule>& out) {
  const std::string text = strip_comments(sheet);
  std::string_view s = text;
  while (!s.empty()) {
    s = values::trim(s);
    if (s.empty()) break;
    if (s.front() == '@') {
      // At-rules (@import never loads anything, @media, @font-face) are skipped whole.
      const std::size_t semi = s.find(';'), brace = s.find('{');
      // A semicolon before any brace ends an at-rule without a block, such as @import. With
      // neither in sight, the rest of the sheet is dropped.
      if (brace == std::string_view::npos || (semi != std::string_view::npos && semi < brace)) {
        if (semi == std::string_view::npos) break;
        s.remove_prefix(semi + 1);
        continue;
      }
      // Braces are counted because a block such as @media holds rules with braces of their own: in
      // "@media print { a { } }" the depth goes 1, 2, 1, 0, and only the last brace ends the skip.
      int depth = 0;
      std::size_t i = brace;
      for (; i < s.size(); ++i) {
        if (s[i] == '{') ++depth;
        if (s[i] == '}' && --depth == 0) break;
      }
      // In a block never closed, i stops at the size and i + 1 would lie past the text.
      s.remove_prefix(std::min(s.size(), i + 1));
      continue;
    }
    const std::size_t open = s.find('{');
    if (open == std::string_view::npos) break;
    const std::size_t close = s.find('}', open);
    const std::string_view head = s.substr(0, open);
    const std::string_view body =
        s.substr(open + 1, (close == std::string_view::npos ? s.size() : close) - open - 1);
    s.remove_prefix(close == std::string_view::npos ? s.size() : close + 1);
    const auto decls = declarations(body);
    std::string_view h = head;
    while (true) {
      const std::size_t comma = h.find(',');
      if (auto sel = selector(h.substr(0, comma))) out.push_back({std::move(*sel), decls});
      if (comma == std::string_view::npos) break;
      h.remove_prefix(comma + 1);
    }
  }
}

}  // namespace

bool is_property(std::string_view name) {
  return std::binary_search(std::begin(PROPERTIES), std::end(PROPERTIES), name);
}

std::vector<dom::Declaration> declarations(std::string_view block) {
  std::vector<dom::Declaration> out;
  const std::string text = strip_comments(block);
  std::string_view s = text;
  while (!s.empty()) {
    // A semicolon inside parentheses or quotes (a data URL) does not end the declaration.
    std::size_t end = 0;
    int paren = 0;
    char quote = 0;
    for (; end < s.size(); ++end) {
      const char c = s[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(') {
        ++paren;
      } else if (c == ')') {
        // A stray closing parenthesis must not take the count below zero, or the semicolons after
        // it would no longer end a declaration.
        paren = std::max(0, paren - 1);
      } else if (c == ';' && paren == 0) {
        break;
      }
    }
    const std::string_view decl = s.substr(0, end);
    // The last declaration may lack its semicolon; end is then the size, and end + 1 would lie
    // past the text.
    s.remove_prefix(std::min(s.size(), end + 1));
    const std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(values::trim(decl.substr(0, colon)));
    std::string_view value = values::trim(decl.substr(colon + 1));
    bool important = false;
    if (const std::size_t bang = value.rfind('!');
        bang != std::string_view::npos && values::trim(value.substr(bang + 1)) == "important") {
      important = true;
      value = values::trim(value.substr(0, bang));
    }
    if (name.empty()) continue;
    // Lowered because set_prop compares names byte by byte: FILL in a style attribute thus
    // replaces the value of a fill attribute.
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    out.push_back({std::move(name), std::string(value), important});
  }
  return out;
}

void cascade(dom::Document& doc, const std::vector<std::string>& sheets) {
  std::vector<Rule> rules;
  for (const std::string& sheet : sheets) rules_of(sheet, rules);
  // Stable, so that rules of equal specificity stay in sheet order and the later one wins the tie
  // in set_prop.
  std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
    return a.selector.specificity < b.selector.specificity;
  });
  // The levels lie too far apart for a specificity to cross them: a rule for .a has 1048576 + 100
  // = 1048676, above the 0 of presentation attributes and far below the 268435456 of the style
  // attribute.
  constexpr int SHEET = 1 << 20, INLINE = 1 << 28;
  for (const auto& owned : doc.store) {
    El& e = *owned;
    if (e.tag.empty()) continue;
    for (const auto& [k, v] : e.attributes)
      if (is_property(k)) e.set_prop(k, values::trim(v), false, 0);
    for (const Rule& r : rules) {
      // Starts at the rightmost part. The subtraction cannot wrap, as a selector without parts
      // never becomes a rule.
      if (!matches(r.selector, e, r.selector.parts.size() - 1)) continue;
      for (const dom::Declaration& d : r.declarations)
        e.set_prop(d.name, d.value, d.important, SHEET + r.selector.specificity);
    }
    if (const std::string* style = e.attr("style"))
      for (const dom::Declaration& d : declarations(*style)) e.set_prop(d.name, d.value, d.important, INLINE);
  }
}

}  // namespace ostrel::io::svg::css
