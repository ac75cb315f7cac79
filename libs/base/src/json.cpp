// The standard error texts, the accessors and the primitive and tagged readers.

#include "ostrel/base/json.hpp"
#include "ostrel/base/json_tagged.hpp"

#include <fmt/format.h>

#include <atomic>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::base::json {
namespace {

}  // namespace

// Names a value by its kind, and for scalars its content, for the "invalid type" and "invalid
// value" texts: true gives "boolean `true`", an array only "sequence".
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_float: {
      double d = v.get<double>();
      // JSON has no notation for infinity or NaN, so these go to the general formatter.
      std::string t = std::isfinite(d) ? format_json_number(d) : format_number(d);
      return fmt::format("floating point `{}`", t);
    }
    // A text from outside is repeated within the bound every refusal keeps to.
    case Value::value_t::string: return "string " + debug_quoted(echoed(v.get_ref<const std::string&>()));
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: return "null";
  }
  return "null";
}

Error invalid_type(const Value& got, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(got), expected));
}
Error invalid_value(const Value& got, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe(got), expected));
}
Error invalid_length(std::size_t len, std::string_view expected) {
  return Error(fmt::format("invalid length {}, expected {}", len, expected));
}
Error missing_field(std::string_view key) { return Error(fmt::format("missing field `{}`", key)); }
Error duplicate_field(std::string_view key) { return Error(fmt::format("duplicate field `{}`", key)); }

// Lists names for an "expected" text: two give "`a` or `b`", three give "one of `a`, `b`, `c`",
// and an empty list gives none_text.
std::string one_of(std::span<const std::string_view> names, std::string_view none_text) {
  switch (names.size()) {
    case 0: return std::string(none_text);
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

// Only the name goes through echoed, since it comes from the input; the variants are the list the
// caller supplies.
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  return Error(fmt::format("unknown variant `{}`, expected {}", echoed(name), one_of(variants, "there are no variants")));
}
Error unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  return Error(fmt::format("unknown field `{}`, expected {}", echoed(name), one_of(fields, "there are no fields")));
}

// For callers that hold a description of what they met rather than a Value to pass to describe.
Error invalid_type_text(std::string_view unexpected, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

namespace {
// One observer serves the whole process, and null means there is none. The relaxed order covers
// the pointer alone: data the observer relies on needs its own synchronisation.
std::atomic<KeyObserver> observer_of_keys{nullptr};
}  // namespace

void observe_keys(KeyObserver observer) { observer_of_keys.store(observer, std::memory_order_relaxed); }
KeyObserver key_observer() { return observer_of_keys.load(std::memory_order_relaxed); }

// Takes a variant as a bare string, "a", or as an object with one key, {"a": 5}. The first yields
// the index with a null content pointer, the second the index with a pointer to the 5. That
// pointer leads into v, so v must outlive the result and stay unchanged.
Result<Tagged> read_externally_tagged(const Value& v, std::span<const std::string_view> names) {
  auto index_of = [&](const std::string& name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::unexpected(unknown_variant(name, names));
  };
  if (v.is_string()) {
    auto i = index_of(v.get_ref<const std::string&>());
    if (!i) return std::unexpected(std::move(i.error()));
    return Tagged{*i, nullptr};
  }
  if (v.is_object()) {
    // An empty object is refused here too, so begin() below does point at a member.
    if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
    auto it = v.begin();
    auto i = index_of(it.key());
    if (!i) return std::unexpected(std::move(i.error()));
    return Tagged{*i, &it.value()};
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

// Finds the variant's index from a tag stored beside the content: under tag_key in an object, or
// as the first element of an array. The tag may be a name or a position in names. Only the index
// is returned; reading the remaining content is left to the caller.
Result<std::size_t> read_internally_tagged(const Value& v, std::string_view tag_key,
                                           std::span<const std::string_view> names, std::string_view enum_name) {
  const Value* tag = nullptr;
  if (v.is_object()) {
    auto it = v.find(std::string(tag_key));
    // The observer is called before the missing key is refused, so it hears of absent keys as
    // well, with a null value.
    if (const KeyObserver observer = key_observer()) observer(v, tag_key, it == v.end() ? nullptr : &*it);
    if (it == v.end()) return std::unexpected(missing_field(tag_key));
    tag = &*it;
  } else if (v.is_array()) {
    if (v.empty()) return std::unexpected(missing_field(tag_key));
    tag = &v[0];
  } else {
    return std::unexpected(invalid_type(v, fmt::format("internally tagged enum {}", enum_name)));
  }
  if (tag->is_string()) {
    const auto& name = tag->get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::unexpected(unknown_variant(name, names));
  }
  // is_number_integer also holds for unsigned numbers, so those are tested first: one above the
  // int64 range would look negative through the signed read. With three names, 2 is accepted, 3 is
  // an invalid value, and -1 falls through to the invalid type below.
  if (tag->is_number_unsigned() || (tag->is_number_integer() && tag->get<std::int64_t>() >= 0)) {
    auto n = tag->get<std::uint64_t>();
    if (n < names.size()) return static_cast<std::size_t>(n);
    return std::unexpected(invalid_value(*tag, fmt::format("variant index 0 <= i < {}", names.size())));
  }
  return std::unexpected(invalid_type(*tag, "variant identifier"));
}

// ---- primitive readers ----

namespace detail {

Result<bool> read_bool(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(invalid_type(v, "a boolean"));
}

// Reads an integer within lo and hi, both inclusive; name is the "expected" part of the error. hi
// must not be negative, because the unsigned branch casts it to an unsigned type, where a negative
// bound would become a huge one.
Result<long long> read_signed(const Value& v, long long lo, long long hi, std::string_view name) {
  // Unsigned storage has to be handled before the signed branch, which would match it too and turn
  // 2^64-1 into -1. No check against lo is made on this path.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<unsigned long long>(hi)) return std::unexpected(invalid_value(v, name));
    return static_cast<long long>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) return std::unexpected(invalid_value(v, name));
    return static_cast<long long>(i);
  }
  return std::unexpected(invalid_type(v, name));
}

Result<unsigned long long> read_unsigned(const Value& v, unsigned long long hi, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > hi) return std::unexpected(invalid_value(v, name));
    return static_cast<unsigned long long>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // The sign is tested before the cast, which would otherwise turn -1 into 2^64-1.
    if (i < 0 || static_cast<unsigned long long>(i) > hi) return std::unexpected(invalid_value(v, name));
    return static_cast<unsigned long long>(i);
  }
  return std::unexpected(invalid_type(v, name));
}

// Integers are accepted as well and converted; beyond 2^53 the result may be rounded to the
// nearest double.
Result<double> read_float(const Value& v, std::string_view name) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return std::unexpected(invalid_type(v, name));
}

Result<std::string> read_string(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(invalid_type(v, "a string"));
}

// Reads a variant that carries no content: "a" and {"a": null} give the same index, while {"a": 1}
// is refused.
Result<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    if (v.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
    auto it = v.begin();
    name = &it.key();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == *name) {
        // The content is checked only once the name is known, so an unknown name is reported as
        // such whatever it holds.
        if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit"));
        return i;
      }
    }
    return std::unexpected(unknown_variant(*name, names));
  } else {
    return std::unexpected(invalid_type(v, "string or map"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return i;
  }
  return std::unexpected(unknown_variant(*name, names));
}

// A std::variant without a value reports variant_npos, the largest size_t, as its index, so this
// one comparison catches it along with any other index out of range.
std::size_t checked_index(std::size_t index, std::size_t alternatives) {
  if (index >= alternatives) panic("JSON writer: a variant without a value");
  return index;
}

Error not_a_sequence(const Value& v) { return invalid_type(v, "a sequence"); }

// Builds the error for a value already found not to fit: a non-array is a wrong type, an array a
// wrong length. Two elements where n is 3 give "invalid length 2, expected an array of length 3".
Error fixed_length_error(const Value& v, std::size_t n) {
  const std::string expected = "an array of length " + std::to_string(n);
  if (!v.is_array()) return invalid_type(v, expected);
  return invalid_length(v.size(), expected);
}

Error surplus_error(std::size_t len) { return invalid_length(len, "fewer elements in array"); }

}  // namespace detail

// ---- looking into a value ----

Kind kind_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean: return Kind::Boolean;
    case Value::value_t::number_unsigned: return Kind::Unsigned;
    case Value::value_t::number_integer: return Kind::Signed;
    case Value::value_t::number_float: return Kind::Float;
    case Value::value_t::string: return Kind::String;
    case Value::value_t::array: return Kind::Array;
    case Value::value_t::object: return Kind::Object;
    // Null, binary and discarded values all end up here.
    default: return Kind::Null;
  }
}

// Counts elements or members; anything else, strings included, has length 0.
std::size_t length(const Value& v) { return v.is_array() || v.is_object() ? v.size() : 0; }

// Both checks come before the lookup because operator[] on a const array does not check its index.
// The reference leads into the array.
const Value& element(const Value& array, std::size_t i) {
  if (!array.is_array()) panic("JSON element of a value that is not an array");
  if (i >= array.size()) panic_index(i, array.size());
  return array[i];
}

// Returns null both for a missing key and for a value that is not an object; a key that holds JSON
// null gives a non-null pointer. The observer is told of found and missing keys, but not when the
// value is no object.
const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  const Value* found = it == object.end() ? nullptr : &*it;
  if (const KeyObserver observer = key_observer()) observer(object, key, found);
  return found;
}

Member first_member(const Value& object) {
  if (!object.is_object() || object.empty()) panic("JSON first member of a value that is no non-empty object");
  auto it = object.begin();
  return {it.key(), &it.value()};
}

// Visits members in the object's own order until f returns false; a value that is not an object
// has nothing to visit.
void for_each_member(const Value& object, FunctionRef<bool(std::string_view, const Value&)> f) {
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!f(it.key(), it.value())) return;
  }
}

bool as_bool(const Value& v) {
  if (!v.is_boolean()) panic("JSON value is not a boolean");
  return v.get<bool>();
}

namespace {
void require_number(const Value& v) {
  if (!v.is_number()) panic("JSON value is not a number");
}
}  // namespace

// Any number passes, and get then converts it without a range check: -1 comes out as 2^64-1.
// Callers can tell the stored kind beforehand with kind_of.
std::uint64_t as_unsigned(const Value& v) {
  require_number(v);
  return v.get<std::uint64_t>();
}

std::int64_t as_signed(const Value& v) {
  require_number(v);
  return v.get<std::int64_t>();
}

double as_double(const Value& v) {
  require_number(v);
  return v.get<double>();
}

// The view refers to the string inside v and is valid only while v lives unchanged.
std::string_view as_string(const Value& v) {
  if (!v.is_string()) panic("JSON value is not a string");
  return v.get_ref<const std::string&>();
}

// Hands f a new array holding copies of the first n elements; n may equal the size. The copy dies
// when this returns, so f must not keep references into it.
void with_prefix(const Value& array, std::size_t n, FunctionRef<void(const Value&)> f) {
  if (!array.is_array()) panic("JSON prefix of a value that is not an array");
  if (n > array.size()) panic_index(n, array.size());
  const Value head(array.begin(), array.begin() + static_cast<std::ptrdiff_t>(n));
  f(head);
}

// ---- float walk ----

void FloatWalk::push_key(std::string_view key) {
  // The path's length before the addition is remembered, so pop can cut the piece off whatever
  // characters the key contains. Key "a" followed by index 2 makes ".a[2]".
  marks_.push_back(path_.size());
  path_ += '.';
  path_ += key;
}

void FloatWalk::push_index(std::size_t index) {
  marks_.push_back(path_.size());
  path_ += '[';
  path_ += std::to_string(index);
  path_ += ']';
}

void FloatWalk::pop() {
  // Every pop needs an earlier push, since back() on an empty marks_ is undefined.
  path_.resize(marks_.back());
  marks_.pop_back();
}

void FloatWalk::fail() {
  failed_ = true;
  // The separator in front of the first key is dropped, so ".a[2]" is reported as "a[2]"; a
  // failure at the root leaves an empty text. A later call replaces the path recorded earlier.
  std::size_t start = path_.find_first_not_of('.');
  failure_ = start == std::string::npos ? std::string() : path_.substr(start);
}

}  // namespace ostrel::base::json
