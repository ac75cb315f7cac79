#pragma once
// What a parameter notation says a command takes: its top-level keys, in the notation's order, and
// the JSON types each key's value may have where the notation says so plainly.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine::notation {

// JSON types as bits of a set.
enum Type : std::uint8_t {
  Null = 1u << 0,
  Boolean = 1u << 1,
  Number = 1u << 2,
  String = 1u << 3,
  Array = 1u << 4,
  Object = 1u << 5,
};

struct Signature;

// A family's own reader of its records, as far as it reads them without a document: the refusal it
// words for a value, or none.
using RecordReader = std::optional<std::string> (*)(const base::json::Value& value);

// What a value must be beyond its type, where a notation read as `Reading::Bounds` says so: the
// members of an object, the elements of a list and the range of a number. Each holds only for a
// value of its own type.
struct Bounds {
  // The members an object value may have, checked as the command's own keys are.
  std::shared_ptr<const Signature> members;
  // Members that a family of keys installed by name gives (@<family>), read when the check is built.
  std::string members_family;
  // Members the caller names (a map: shortcuts by command id, features by tag), or members the
  // handler judges in words of its own: the check leaves them to it.
  bool open_members = false;
  // The family's reader: it judges the value first, so that what it refuses is refused in its words,
  // and the check refuses only what it passes over.
  RecordReader reader = nullptr;
  std::uint8_t element_types = 0;  // the Type bits every element of a list must have; 0: any
  // The members a list's elements may have, where they are records, and the family of keys that
  // gives them (@<family> as the elements), read when the check is built.
  std::shared_ptr<const Signature> element_members;
  std::string element_family;
  // A list of records whose members the caller names, or the handler judges ([{…}]).
  bool open_elements = false;
  std::size_t min_elements = 0;
  std::size_t max_elements = std::numeric_limits<std::size_t>::max();
  std::optional<double> low;  // a number's range, both ends included
  std::optional<double> high;
  bool whole = false;  // a number must be a whole one
  // A text must be a colour in hex ("#rrggbb", "#rrggbbaa"): the value takes no other text.
  bool hex_colour = false;

  // Whether each form is bounded, and whether any is.
  bool has_members() const { return members || !members_family.empty() || open_members; }
  bool has_list() const {
    return element_types != 0 || element_members || !element_family.empty() || open_elements ||
           min_elements != 0 || max_elements != std::numeric_limits<std::size_t>::max();
  }
  bool has_range() const { return low || high; }
  bool any() const { return has_members() || has_list() || has_range() || hex_colour; }
};

struct Key {
  std::string name;
  std::uint8_t types = 0;  // the Type bits its value may have; 0 when the notation does not say plainly
  Bounds bounds;
  // The places of the value's list form where the notation names each one ([x,y,w,h]: 4; of several
  // such forms, the longest); 0 where it names none, names one alone, or leaves the list open
  // ([x,y,…]). A colour's channels ([r,g,b], [r,g,b,a]) name none: its readers take an alpha after
  // them.
  std::size_t places = 0;
};

struct Signature {
  bool open_ended = false;  // "{…}", "{"a":x, …more}": keys beyond those named, which are still typed
  std::vector<Key> keys;

  // The key of that name, or the key with a placeholder ("part/<name>") that stands for it.
  const Key* find(std::string_view name) const;
};

// The keys are the quoted names right inside the object's braces (of each group a " + " joins): a
// name followed by ":", every name of a run joined by "," or "|" and ended by ":", and every name
// of a run of two or more joined by "," ("x","y","width","height"). Remarks in parentheses inside
// the braces may name keys too; a key's type is read only outside them. Keys of nested objects,
// remarks after the braces and the result after "→" name nothing the command takes. A notation that
// quotes no key at all names its keys bare ({path, delimiter?}, {defs:[…]}); those are read without
// a type. A text that is
// no object notation (none at all, for a command bound without a row) names no keys to hold to, and
// counts as open-ended.
//
// Read as `Reading::Bounds` (the keys the check adds to a notation, and the families of keys), a
// key's value says more, each form holding only where it is written:
//   {"a":int,"b":str}          an object whose members are these (a closed notation of quoted keys)
//   @<family>                  an object whose members are a family's keys
//   {…}                        an object whose members are the caller's to name, or the handler's
//                              to judge
//   [str]                      a list whose elements are all of that type ([[number]]: lists)
//   [{"a":int}|[number]]       a list whose elements are records of these members (or lists)
//   [@<family>]                a list whose elements are records of a family's keys
//   [{…}]                      a list of records whose members the caller names, or the handler judges
//   [number,number?]           a list of these types, the ones marked "?" may be left off at the end;
//                              "any" is a place of any value ([any,any]: two values of any type)
//   int 1..16, num 0..1        a number within the range (both ends included), whole for "int"
//   color                      a hex text, or a list of at least 3 numbers (red, green, blue, …)
//   "#rrggbb|#rrggbbaa"        a text that is a colour in hex, where the value takes no other text
// A list that names its elements ([x,y]) and a bare range (0..1) only say the type, as in any notation;
// the names of a list's places give the key its `places`, read either way.
enum class Reading { Types, Bounds };
Signature signature(std::string_view notation, Reading reading = Reading::Types);

// The Type bit of a JSON value.
std::uint8_t type_of(const base::json::Value& value);

// "a number", "a string or an array", "a boolean, a number or a string".
std::string types_text(std::uint8_t types);

}  // namespace ostrel::engine::notation
