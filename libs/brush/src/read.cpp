// The brush records' primitive readers and messages.

#include "read.hpp"

#include <cmath>
#include <limits>

namespace ostrel::brush::detail {

// Null gets its own wording here, so type and value errors describe it the same way.
std::string found(const Value& v) { return v.is_null() ? std::string("unit value") : base::json::describe(v); }

Error type_error(const Value& v, std::string_view expected) {
  return base::json::invalid_type_text(found(v), expected);
}

Error value_error(const Value& v, std::string_view expected) {
  return Error("invalid value: " + found(v) + ", expected " + std::string(expected));
}

Error length_error(std::size_t n, std::string_view expected) { return base::json::invalid_length(n, expected); }

Error surplus_error(std::size_t n) { return length_error(n, "fewer elements in array"); }

// Accepts whole numbers as well as fractions, though large ones lose precision in a float. Values
// that are not numbers give a type error, and numbers too large give a value error.
Result<float> read_f32(const Value& v) {
  double d = 0;
  if (v.is_number_float()) {
    d = v.get<double>();
  } else if (v.is_number_unsigned()) {
    d = static_cast<double>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    d = static_cast<double>(v.get<std::int64_t>());
  } else {
    return std::unexpected(type_error(v, "f32"));
  }
  // Halfway between the largest float and the next power of two rounds up to infinity: from there
  // on the nearest float is not finite, and a record holding it could not be read back.
  constexpr double overflow = 0x1.ffffffp127;
  // Written as a negated "less than" so that NaN, which fails every comparison, is rejected too.
  // 1e39 fails here, and so does -1e39 through fabs.
  if (!(std::fabs(d) < overflow)) return std::unexpected(value_error(v, "f32"));
  return static_cast<float>(d);
}

Result<bool> read_bool(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(type_error(v, "a boolean"));
}

namespace {
// A whole number out of range is a value error, so -1 is reported as a bad value. Anything else,
// even 3.0 stored as a float, is a type error.
Result<std::uint64_t> read_unsigned_up_to(const Value& v, std::uint64_t hi, std::string_view name) {
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > hi) return std::unexpected(value_error(v, name));
    return u;
  }
  if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into a huge number.
    if (i < 0 || static_cast<std::uint64_t>(i) > hi) return std::unexpected(value_error(v, name));
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(type_error(v, name));
}
}  // namespace

Result<std::uint32_t> read_u32(const Value& v) {
  auto r = read_unsigned_up_to(v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::uint32_t>(*r);
}

Result<std::uint64_t> read_u64(const Value& v) {
  return read_unsigned_up_to(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::string> read_string(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(type_error(v, "a string"));
}

// Exact and case-sensitive. The index is the position in names, so reordering that list changes
// what the same text reads as.
std::optional<std::size_t> variant_index(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// Takes either the bare name or an object with that name as its only key and null as its value:
// "Paper" and {"Paper": null} read alike.
Result<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> names) {
  const std::string* name = nullptr;
  const Value* payload = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    // Must come before begin() is used, since an empty object has no first entry.
    if (v.size() != 1) return std::unexpected(value_error(v, "map with a single key"));
    name = &v.begin().key();
    payload = &v.begin().value();
  } else {
    return std::unexpected(type_error(v, "string or map"));
  }
  const auto i = variant_index(names, *name);
  // The name is judged before the payload, so an unknown name with a wrong payload is reported as
  // an unknown variant.
  if (!i) return std::unexpected(base::json::unknown_variant(*name, names));
  if (payload && !payload->is_null()) return std::unexpected(type_error(*payload, "unit"));
  return *i;
}

}  // namespace ostrel::brush::detail
