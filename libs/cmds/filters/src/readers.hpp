#pragma once
// The lenient readers of filter parameters: every key is read with a default and never refused. The
// core builders and the extended builders read seeds and integers by slightly different rules,
// which both have here side by side.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ostrel/algo/filters/params.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::cmds::filters::read {

using Value = base::json::Value;
using algo::filters::Quad;

// The member, or null when the params are no object or lack the key.
const Value* member(const Value& params, std::string_view key);

// A JSON number of any form as a 32-bit float (beyond its range an infinity), else the default.
float f(const Value& params, std::string_view key, float fallback);
// f clamped: raised to lo, then lowered to hi.
float clamped(const Value& params, std::string_view key, float fallback, float lo, float hi);
// A JSON boolean, else the default.
bool boolean(const Value& params, std::string_view key, bool fallback);
// The position of the string among the words (byte for byte), else the fallback.
std::uint8_t keyword(const Value& params, std::string_view key, std::span<const std::string_view> words,
                     std::uint8_t fallback);
// Whether the member is exactly the string.
bool is(const Value& params, std::string_view key, std::string_view word);

// The core builders' integer: fractions rounded half away from zero, clamped to 32 bits.
std::int32_t core_int(const Value& params, std::string_view key, std::int32_t fallback);
// The core builders' seed: an unsigned integer below 2^32 as it is, else core_int's 32 bits.
std::uint32_t core_seed(const Value& params);

// The extended builders' integer: signed 64-bit, fractions rounded half away from zero; nothing
// when the member is no number.
std::optional<std::int64_t> ext_int(const Value& params, std::string_view key);
// The extended builders' seed: the low 32 bits of ext_int of `seed` (0 when missing).
std::uint32_t ext_seed(const Value& params);

// "#" and three hexadecimal pairs (alpha 1), or an array of three or more numbers taken as they
// are; anything else is nothing.
std::optional<Quad> colour_value(const Value* v);
Quad colour(const Value& params, std::string_view key, const Quad& fallback);

// `undefinedAreas` (or the default text when it is no string): "repeat" 1, "transparent" 2, else 0.
algo::filters::UndefinedAreas undefined(const Value& params, std::string_view fallback);

}  // namespace ostrel::cmds::filters::read
