#pragma once
// Programming errors. A broken caller contract throws Panic; command dispatch turns it into the
// internal-fault error and main into exit code 1, so a server survives a bug in one command.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace ostrel::base {

class Panic : public std::logic_error {
 public:
  explicit Panic(const std::string& message) : std::logic_error(message) {}
};

[[noreturn]] void panic(const std::string& message);

// "index out of bounds: the len is {len} but the index is {index}"
[[noreturn]] void panic_index(std::size_t index, std::size_t len);

// An equality assertion that failed: the message and both sides.
[[noreturn]] void panic_assert_eq(std::size_t left, std::size_t right, const std::string& message);

// Checks that [index, index + count) lies inside a buffer of len elements; reports the first element
// that lies outside, as an element-by-element access would.
inline void check_range(std::size_t index, std::size_t count, std::size_t len) {
  if (count != 0 && (index >= len || count > len - index)) panic_index(index > len ? index : len, len);
}

}  // namespace ostrel::base
