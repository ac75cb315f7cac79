#pragma once
// Number texts. Messages print numbers in their shortest round-trip digits without an exponent and
// without ".0" on integral floats; a 32-bit float is formatted as a 32-bit float ("0.1", not the
// digits of its widened double). JSON writes floats with ".0" and switches to an exponent far from 1.

#include <concepts>
#include <cstdint>
#include <string>

namespace ostrel::base {

// "{}" of a number in a message.
std::string format_number(double v);
std::string format_number(float v);
template <std::integral I>
  requires(!std::same_as<I, bool>)
std::string format_number(I v) {
  return std::to_string(v);
}

// Debug text of a float: integral values keep ".0", exponent below 1e-4 and from 1e16 on.
std::string format_debug(double v);
std::string format_debug(float v);

// The JSON writer's text of a finite float ("1.0", "0.1", "1e30", "1.5e-7").
std::string format_json_number(double v);
std::string format_json_number(float v);

// The double nearest to the shortest decimal text of v: written as a double, it prints as v prints
// as a float.
double shortest_f32_as_f64(float v);

// The whole megabytes (of 1,048,576 bytes) a message names for `bytes` that are needed: rounded up,
// so that a need is never said to be less than it is.
constexpr std::uint64_t whole_mb(std::uint64_t bytes) { return bytes / 1'048'576 + (bytes % 1'048'576 != 0); }

}  // namespace ostrel::base
