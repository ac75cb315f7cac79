#include "ostrel/engine/notation.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>

#include "ostrel/base/json.hpp"

namespace ostrel::engine::notation {
namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
constexpr std::string_view ARROW = "\xE2\x86\x92";

bool name_chars(std::string_view s) {
  return !s.empty() && std::ranges::all_of(
                           s, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A key's name: letters, digits and "_", or a fixed start followed by a placeholder ("part/<name>").
bool key_chars(std::string_view s) {
  if (name_chars(s)) return true;
  const std::size_t open = s.find('<');
  if (open == 0 || open == std::string_view::npos || !s.ends_with('>')) return false;
  const std::string_view fixed = s.substr(0, open);
  const bool fixed_ok = std::ranges::all_of(fixed, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/' || c == '.' || c == '-';
  });
  return fixed_ok && name_chars(s.substr(open + 1, s.size() - open - 2));
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// One quoted span: its quotes' positions, the bracket depth around it and, when a remark in
// parentheses holds it, the depth at which the outermost remark began (else -1).
struct Quoted {
  std::size_t open;
  std::size_t close;
  int depth;
  int remark_depth;
};

// The text after a key's ":" up to what ends its value: a "," or a closing bracket of its own level,
// the next key, or the end.
std::string_view value_text(std::string_view text, std::size_t from) {
  int depth = 0;
  int parens = 0;
  std::size_t k = from;
  while (k < text.size()) {
    const char c = text[k];
    if (c == '"') {
      std::size_t close = text.find('"', k + 1);
      if (close == std::string_view::npos) close = text.size();
      if (depth == 0 && parens == 0 && close + 1 < text.size() && text[close + 1] == ':') break;
      k = close + 1;
      continue;
    }
    if (c == '(') {
      ++parens;
    } else if (c == ')') {
      if (parens > 0) --parens;
    } else if (parens == 0 && (c == '[' || c == '{')) {
      ++depth;
    } else if (parens == 0 && (c == ']' || c == '}')) {
      if (depth == 0) break;
      --depth;
    } else if (parens == 0 && depth == 0 && c == ',') {
      break;
    }
    ++k;
  }
  return text.substr(from, k - from);
}

// The text without its remarks in parentheses.
std::string without_remarks(std::string_view text) {
  std::string out;
  int parens = 0;
  bool in_string = false;
  for (const char c : text) {
    if (c == '"' && parens == 0) in_string = !in_string;
    if (!in_string && c == '(') {
      ++parens;
      continue;
    }
    if (!in_string && c == ')' && parens > 0) {
      --parens;
      continue;
    }
    if (parens == 0) out.push_back(c);
  }
  return out;
}

// The parts of a value text between the separators, outside strings and brackets. A default
// ("=…") ends the type; "..=" is part of a range.
std::vector<std::string_view> alternatives(std::string_view text) {
  std::vector<std::string_view> out;
  int depth = 0;
  bool in_string = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') in_string = !in_string;
    if (in_string) continue;
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    if (depth != 0) continue;
    if (c == '=' && !(i > 0 && text[i - 1] == '.')) {
      out.push_back(text.substr(start, i - start));
      return out;
    }
    std::size_t width = 0;
    if (c == '|' || c == '+') width = 1;
    if (text.substr(i).starts_with(" or ")) width = 4;
    if (width == 0) continue;
    out.push_back(text.substr(start, i - start));
    start = i + width;
    i += width - 1;
  }
  out.push_back(text.substr(start));
  return out;
}

bool number_text(std::string_view s) {
  for (std::string_view unit : {"px", "pt", "deg", "%", "ppi", "mm", "\xC2\xB0"}) {
    if (s.ends_with(unit)) {
      s = trim(s.substr(0, s.size() - unit.size()));
      break;
    }
  }
  return !s.empty() && std::ranges::any_of(s, [](char c) { return c >= '0' && c <= '9'; }) &&
         std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '='; });
}

struct Word {
  std::string_view word;
  std::uint8_t types;
};

constexpr std::array<Word, 38> WORDS{{
    {"bool", Boolean},       {"true", Boolean},        {"false", Boolean},      {"null", Null},
    {"str", String},         {"string", String},       {"text", String},        {"name", String},
    {"char", Number},        {"folder", String},       {"base64", String},      {"path", String},
    {"file", String},        {"i32", Number},          {"u32", Number},         {"u64", Number},
    {"i64", Number},         {"f32", Number},          {"f64", Number},         {"u8", Number},
    {"u16", Number},         {"int", Number},          {"float", Number},       {"number", Number},
    {"integer", Number},     {"px", Number},           {"pt", Number},          {"deg", Number},
    {"%", Number},           {"ppi", Number},          {"mm", Number},          {"degrees", Number},
    {"factor", Number},      {"index", Number},        {"n", Number},           {"id", Number | String},
    // A colour is a hex text or a list of channels, whichever the notation shows.
    {"color", String | Array}, {"json", 0},
}};

// The type a plain type word gives ("str", "number", "bool"), else 0.
std::uint8_t word_types(std::string_view word) {
  for (const Word& w : WORDS)
    if (w.word == word) return w.types;
  return 0;
}

// A range of numbers: "int 0..100", "num -1..1".
bool is_range(std::string_view a) {
  return (a.starts_with("int ") || a.starts_with("num ")) && number_text(trim(a.substr(4)));
}

// The JSON types one alternative admits; 0 when it does not say plainly.
std::uint8_t alternative_types(std::string_view a) {
  if (a.starts_with('"')) {
    // Keyword values, or a hex colour, which the colour readers also take as a channel list.
    std::string_view inner = a.substr(1, a.size() >= 2 && a.ends_with('"') ? a.size() - 2 : a.size() - 1);
    std::uint8_t types = 0;
    while (true) {
      const std::size_t bar = inner.find('|');
      const std::string_view word = trim(inner.substr(0, bar));
      if (word.starts_with('['))
        types |= Array;
      else if (word.starts_with('{'))
        types |= Object;
      else if (word.starts_with('#'))
        types |= String | Array;
      else
        types |= String;
      if (bar == std::string_view::npos) break;
      inner.remove_prefix(bar + 1);
    }
    return types;
  }
  if (a.starts_with('[')) return Array;
  if (a.starts_with('{')) return Object;
  // A record of a family's members.
  if (a.starts_with('@') && name_chars(a.substr(1))) return Object;
  if (number_text(a)) return Number;
  if (is_range(a)) return Number;
  if (const std::uint8_t t = word_types(a)) return t;
  // A typed list: int[25].
  if (const std::size_t open = a.find('['); open != std::string_view::npos && open > 0 && a.ends_with(']') &&
                                             name_chars(a.substr(0, open)))
    return Array;
  return 0;
}

std::uint8_t value_types(std::string_view text) {
  const std::string plain = without_remarks(text);
  std::uint8_t types = 0;
  bool any = false;
  for (std::string_view a : alternatives(plain)) {
    a = trim(a);
    while (a.ends_with('?')) a = trim(a.substr(0, a.size() - 1));
    if (a.empty()) continue;
    const std::uint8_t t = alternative_types(a);
    if (t == 0) return 0;
    types |= t;
    any = true;
  }
  return any ? types : 0;
}

// The parts of a list notation's inside between its commas, outside strings and brackets.
std::vector<std::string_view> elements(std::string_view inner) {
  std::vector<std::string_view> out;
  int depth = 0;
  bool in_string = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= inner.size(); ++i) {
    const char c = i < inner.size() ? inner[i] : ',';
    if (c == '"') in_string = !in_string;
    if (in_string) continue;
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    if (depth == 0 && c == ',') {
      out.push_back(trim(inner.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

// A list of any length whose elements are records ([{"a":int}], [[number]|{"a":int}]): the members
// of the records, and the types of the elements where each alternative says its own.
bool read_record_list(const std::vector<std::string_view>& parts, Bounds& into) {
  if (parts.size() != 1) return false;
  if (const std::string_view a = trim(parts.front());
      a.starts_with('@') && a.size() > 1 && name_chars(a.substr(1))) {
    into.element_family = std::string(a.substr(1));
    into.element_types = Object;
    return true;
  }
  std::uint8_t types = 0;
  bool plain = true;
  std::shared_ptr<const Signature> members;
  for (std::string_view a : alternatives(parts.front())) {
    a = trim(a);
    if (a.starts_with('{') && a.ends_with('}')) {
      Signature record = signature(a, Reading::Bounds);
      if (record.open_ended && record.keys.empty()) into.open_elements = true;
      if (record.open_ended || record.keys.empty()) return false;
      members = std::make_shared<const Signature>(std::move(record));
    }
    const std::uint8_t t = alternative_types(a);
    plain = plain && t != 0;
    types |= t;
  }
  if (!members) return false;
  into.element_members = std::move(members);
  into.element_types = plain ? types : 0;
  return true;
}

// The types one place of a list admits, by its alternatives: type words, and lists or records,
// which say only that they are lists or records ([[number,number]], [[json]|{…}]); 0 when one
// alternative says nothing plain.
std::uint8_t element_types(std::string_view part) {
  std::uint8_t types = 0;
  for (std::string_view a : alternatives(part)) {
    a = trim(a);
    std::uint8_t t = 0;
    if (a.starts_with('[') && a.ends_with(']')) {
      t = Array;
    } else if (a.starts_with('{') && a.ends_with('}')) {
      t = Object;
    } else if (a == "any") {
      // A place that takes any value: the list's length is what it says.
      t = Null | Boolean | Number | String | Array | Object;
    } else {
      t = word_types(a);
    }
    if (t == 0) return 0;
    types |= t;
  }
  return types;
}

// A list written with type words only: its elements' types and how many there may be.
void read_list(std::string_view text, Bounds& into) {
  const std::vector<std::string_view> parts = elements(text.substr(1, text.size() - 2));
  if (read_record_list(parts, into)) return;
  std::uint8_t types = 0;
  std::size_t required = 0;
  bool optional_seen = false;
  for (std::string_view part : parts) {
    const bool optional = part.ends_with('?');
    if (optional) part = trim(part.substr(0, part.size() - 1));
    const std::uint8_t t = element_types(part);
    if (t == 0 || (optional_seen && !optional)) return;
    optional_seen = optional_seen || optional;
    if (!optional) ++required;
    types |= t;
  }
  // Places of any value leave the elements' types open.
  into.element_types = types == (Null | Boolean | Number | String | Array | Object) ? std::uint8_t{0} : types;
  // One word alone is a list of any length; several are the list's places.
  if (parts.size() > 1 || optional_seen) {
    into.min_elements = required;
    into.max_elements = parts.size();
  }
}

// How many places a value's list forms name ([x,y,w,h], [dx,dy], [w,h] pt): the longest of them;
// 0 for none.
std::size_t named_places(std::string_view text) {
  const std::string plain = without_remarks(text);
  std::size_t most = 0;
  for (std::string_view a : alternatives(plain)) {
    a = trim(a);
    while (a.ends_with('?')) a = trim(a.substr(0, a.size() - 1));
    if (!a.starts_with('[')) continue;
    // Places are plain words, so the list ends at the first "]"; a unit may follow it ("[w,h] pt").
    const std::size_t close = a.find(']');
    if (close == std::string_view::npos) continue;
    if (const std::string_view unit = trim(a.substr(close + 1)); !unit.empty() && !name_chars(unit)) continue;
    const std::string_view inner = a.substr(1, close - 1);
    if (inner.find(ELLIPSIS) != std::string_view::npos || inner.find("...") != std::string_view::npos) continue;
    std::vector<std::string_view> parts = elements(inner);
    bool names = parts.size() >= 2;
    for (std::string_view& part : parts) {
      while (part.ends_with('?')) part = trim(part.substr(0, part.size() - 1));
      if (part.ends_with('%')) part = part.substr(0, part.size() - 1);
      names = names && name_chars(part);
    }
    if (!names) continue;
    const bool colour = (parts.size() == 3 || parts.size() == 4) && parts[0] == "r" && parts[1] == "g" &&
                        parts[2] == "b" && (parts.size() == 3 || parts[3] == "a");
    if (!colour) most = std::max(most, parts.size());
  }
  return most;
}

// "int 1..16" or "num 0..1".
void read_range(std::string_view text, Bounds& into) {
  const bool whole = text.starts_with("int ");
  const std::string_view range = trim(text.substr(4));
  const std::size_t dots = range.find("..");
  if (dots == std::string_view::npos) return;
  const std::string low(trim(range.substr(0, dots)));
  const std::string high(trim(range.substr(dots + 2)));
  if (low.empty() || high.empty()) return;
  into.low = std::strtod(low.c_str(), nullptr);
  into.high = std::strtod(high.c_str(), nullptr);
  into.whole = whole;
}

// A text of hex colours alone ("#rrggbb|#rrggbbaa"), no keyword among them.
bool hex_colour_text(std::string_view a) {
  if (a.size() < 2 || !a.starts_with('"') || !a.ends_with('"')) return false;
  std::string_view inner = a.substr(1, a.size() - 2);
  while (true) {
    const std::size_t bar = inner.find('|');
    if (!trim(inner.substr(0, bar)).starts_with('#')) return false;
    if (bar == std::string_view::npos) return true;
    inner.remove_prefix(bar + 1);
  }
}

void read_bounds(std::string_view text, Bounds& into) {
  const std::string plain = without_remarks(text);
  bool hex_text = false, other_text = false;
  for (std::string_view a : alternatives(plain)) {
    a = trim(a);
    while (a.ends_with('?')) a = trim(a.substr(0, a.size() - 1));
    if (hex_colour_text(a))
      hex_text = true;
    else if ((alternative_types(a) & String) != 0 || a == "json")
      other_text = true;
    if (a.starts_with('{') && a.ends_with('}')) {
      Signature members = signature(a, Reading::Bounds);
      if (!members.open_ended && !members.keys.empty())
        into.members = std::make_shared<const Signature>(std::move(members));
      else if (members.open_ended && members.keys.empty())
        into.open_members = true;
    } else if (a.starts_with('@') && a.size() > 1) {
      into.members_family = std::string(a.substr(1));
    } else if (a.starts_with('[') && a.ends_with(']')) {
      read_list(a, into);
    } else if (is_range(a)) {
      read_range(a, into);
    } else if (a == "color") {
      // A colour as its channels: red, green, blue, and an alpha and further numbers its readers
      // pass over.
      into.element_types = Number;
      into.min_elements = 3;
    }
  }
  into.hex_colour = hex_text && !other_text;
}

// Names written without quotes ({path, delimiter?}, {defs:[…]}), in a notation that quotes none:
// a name right inside the braces where a key starts, followed by what follows a key.
std::vector<std::string_view> bare_names(std::string_view text, std::size_t end) {
  std::vector<std::string_view> out;
  int depth = 0;
  int parens = 0;
  char before = '\0';  // the last character outside blanks
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t close = text.find('"', i + 1);
      i = close == std::string_view::npos ? end : close;
      before = '"';
      continue;
    }
    if (c == '(') ++parens;
    if (c == ')' && parens > 0) --parens;
    if (parens == 0 && (c == '[' || c == '{')) ++depth;
    if (parens == 0 && (c == ']' || c == '}') && depth > 0) --depth;
    const bool starts = std::isalpha(static_cast<unsigned char>(c)) || c == '_';
    if (starts && depth == 1 && parens == 0 && (before == '{' || before == ',' || before == '|')) {
      std::size_t j = i;
      while (j < end && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      const char next = j < end ? text[j] : '\0';
      if (next == ':' || next == '?' || next == ',' || next == '}' || next == '|' || next == '[')
        out.push_back(text.substr(i, j - i));
      i = j - 1;
      before = 'a';
      continue;
    }
    if (!blank(c)) before = c;
  }
  return out;
}

}  // namespace

const Key* Signature::find(std::string_view name) const {
  for (const Key& k : keys)
    if (k.name == name) return &k;
  // A name ending in a placeholder ("part/<name>") stands for every key that begins as it does and
  // goes on past it.
  for (const Key& k : keys) {
    const std::size_t open = k.name.find('<');
    if (open == 0 || open == std::string::npos || !k.name.ends_with('>')) continue;
    const std::string_view fixed = std::string_view(k.name).substr(0, open);
    if (name.size() > fixed.size() && name.starts_with(fixed)) return &k;
  }
  return nullptr;
}

Signature signature(std::string_view text, Reading reading) {
  Signature out;
  if (!trim(text).starts_with('{')) {
    out.open_ended = true;
    return out;
  }
  std::vector<Quoted> quoted;
  std::vector<int> depth_at_remark;  // a remark's own brackets end with it
  int depth = 0;
  std::size_t end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool remark = !depth_at_remark.empty();
    if (c == '"') {
      std::size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) close = text.size();
      quoted.push_back({i, close, depth, remark ? depth_at_remark.front() : -1});
      i = close;
      continue;
    }
    if (depth == 0 && !remark && text.substr(i).starts_with(ARROW)) {
      end = i;
      break;
    }
    if (depth == 1 && !remark &&
        (text.substr(i).starts_with(ELLIPSIS) || text.substr(i).starts_with("..."))) {
      // "…" where a key would start; "…" in place of a value ("background":…) is a value.
      const std::size_t before = i == 0 ? std::string_view::npos : text.find_last_not_of(" \t", i - 1);
      if (before != std::string_view::npos && (text[before] == '{' || text[before] == ',')) out.open_ended = true;
    }
    if (c == '(') {
      depth_at_remark.push_back(depth);
    } else if (c == ')' && remark) {
      depth = depth_at_remark.back();
      depth_at_remark.pop_back();
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  while (!quoted.empty() && quoted.back().close >= end) quoted.pop_back();

  // The runs of key names: positions in `quoted`, and whether a ":" and a value follow them.
  struct Run {
    std::size_t first;
    std::size_t last;
    bool typed;
  };
  const auto after = [&](std::size_t k) { return quoted[k].close + 1 < end ? text[quoted[k].close + 1] : '\0'; };
  // Right inside the object's braces, or in a remark there.
  const auto inside = [&](std::size_t k) {
    return quoted[k].depth == 1 && (quoted[k].remark_depth == -1 || quoted[k].remark_depth == 1);
  };
  std::vector<Run> runs;
  for (std::size_t k = 0; k < quoted.size(); ++k) {
    if (!inside(k)) continue;
    if (after(k) == ':') {
      runs.push_back({k, k, true});
      continue;
    }
    // A value (after ":", "=" or "|") starts no run of names.
    const char before = quoted[k].open > 0 ? text[quoted[k].open - 1] : '\0';
    if (before == ':' || before == '=' || before == '|') continue;
    std::size_t last = k;
    bool commas_only = true;
    while (last + 1 < quoted.size() && (after(last) == ',' || after(last) == '|') &&
           quoted[last + 1].open == quoted[last].close + 2 && inside(last + 1)) {
      commas_only = commas_only && after(last) == ',';
      ++last;
    }
    const bool typed = after(last) == ':';
    if (typed || (last > k && commas_only)) runs.push_back({k, last, typed});
    k = last;
  }

  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    std::uint8_t types = 0;
    Bounds bounds;
    std::size_t places = 0;
    if (run.typed && quoted[run.last].remark_depth == -1) {
      // The value ends where its own text does, and at the latest where the next key begins.
      const std::size_t bound = r + 1 < runs.size() ? quoted[runs[r + 1].first].open : end;
      const std::string_view value = value_text(text.substr(0, bound), quoted[run.last].close + 2);
      types = value_types(value);
      places = named_places(value);
      if (reading == Reading::Bounds) read_bounds(value, bounds);
    }
    // Only the name before the ":" is sure to take its value's type ("font","size":pt).
    for (std::size_t k = run.first; k <= run.last; ++k) {
      const std::string_view name = text.substr(quoted[k].open + 1, quoted[k].close - quoted[k].open - 1);
      if (!key_chars(name)) continue;
      const std::uint8_t own = k == run.last ? types : 0;
      const auto known = std::ranges::find(out.keys, name, &Key::name);
      if (known == out.keys.end()) {
        out.keys.push_back(Key{std::string(name), own, k == run.last ? bounds : Bounds{}, k == run.last ? places : 0});
      } else if (known->types == 0) {
        known->types = own;
        if (k == run.last) {
          known->bounds = bounds;
          known->places = places;
        }
      }
    }
  }
  if (out.keys.empty() && runs.empty()) {
    for (const std::string_view name : bare_names(text, end))
      if (std::ranges::find(out.keys, name, &Key::name) == out.keys.end()) out.keys.push_back(Key{std::string(name), 0});
  }
  return out;
}

std::uint8_t type_of(const base::json::Value& v) {
  if (v.is_null()) return Null;
  if (v.is_boolean()) return Boolean;
  if (v.is_number()) return Number;
  if (v.is_string()) return String;
  if (v.is_array()) return Array;
  return Object;
}

std::string types_text(std::uint8_t types) {
  static constexpr std::array<std::pair<Type, std::string_view>, 6> NAMES{{
      {Boolean, "a boolean"},
      {Number, "a number"},
      {String, "a string"},
      {Array, "an array"},
      {Object, "an object"},
      {Null, "null"},
  }};
  std::vector<std::string_view> names;
  for (const auto& [bit, name] : NAMES)
    if (types & bit) names.push_back(name);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace ostrel::engine::notation
