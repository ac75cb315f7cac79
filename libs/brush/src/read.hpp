#pragma once
// Reading the brush records: the reader's standard messages as brush records phrase them (null is
// a "unit value"), the primitive readers, and one reader for every record that is an object of
// keys or an array of its values in declared order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/base/json_codec.hpp"

namespace ostrel::brush::detail {

using base::json::Error;
using base::json::Value;
template <class T>
using Result = base::json::Result<T>;

// The found value of a message: "unit value" for null, else the reader's standard phrase.
std::string found(const Value& v);
Error type_error(const Value& v, std::string_view expected);
Error value_error(const Value& v, std::string_view expected);
Error length_error(std::size_t n, std::string_view expected);
Error surplus_error(std::size_t n);

// Any number, as its nearest 32-bit float; one whose nearest float is not finite is refused, so
// that whatever is read writes back as a number.
Result<float> read_f32(const Value& v);
Result<bool> read_bool(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<std::string> read_string(const Value& v);
// The place of a variant's exact name among `names`.
std::optional<std::size_t> variant_index(std::span<const std::string_view> names, std::string_view name);
// A plain enumeration: its exact text, or a one-key object of that text and null.
Result<std::size_t> read_unit_variant(const Value& v, std::span<const std::string_view> names);

template <class T>
struct FieldReader {
  std::string_view key;
  std::size_t slot;  // the member's place in declared order; a second key may name the same member
  std::optional<Error> (*read)(T&, const Value&);
};

// Stores what reader R reads into member P.
template <class T, auto P, auto R>
std::optional<Error> set(T& record, const Value& v) {
  auto r = R(v);
  if (!r) return std::move(r.error());
  record.*P = std::move(*r);
  return std::nullopt;
}

// An object: keys matched exactly, unknown keys skipped, a member named twice (by a key and its
// second key) refused by its first key; an array: the members in declared order, missing trailing
// ones at their defaults, surplus ones refused. `slots` counts the members.
template <class T, std::size_t N>
Result<T> read_struct(const Value& v, std::string_view name, const std::array<FieldReader<T>, N>& fields,
                      std::size_t slots, T out = T{}) {
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      for (const FieldReader<T>& f : fields) {
        if (f.key != key) continue;
        if (seen[f.slot]) {
          for (const FieldReader<T>& first : fields) {
            if (first.slot == f.slot) return std::unexpected(base::json::duplicate_field(first.key));
          }
        }
        seen[f.slot] = true;
        if (auto e = f.read(out, it.value())) return std::unexpected(std::move(*e));
        break;
      }
    }
    return out;
  }
  if (v.is_array()) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n && i < slots; ++i) {
      for (const FieldReader<T>& f : fields) {
        if (f.slot != i) continue;
        if (auto e = f.read(out, v[i])) return std::unexpected(std::move(*e));
        break;
      }
    }
    if (n > slots) return std::unexpected(surplus_error(n));
    return out;
  }
  return std::unexpected(type_error(v, std::string("struct ") + std::string(name)));
}

}  // namespace ostrel::brush::detail
