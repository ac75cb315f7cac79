/*
 * Reports failed checks by throwing Panic, so the stack unwinds and a caller may catch it.
 */
#include "ostrel/base/panic.hpp"

#include <fmt/format.h>

namespace ostrel::base {

void panic(const std::string& message) { throw Panic(message); }

void panic_index(std::size_t index, std::size_t len) {
  throw Panic(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

// Compares nothing itself: the caller has already found the values unequal.
void panic_assert_eq(std::size_t left, std::size_t right, const std::string& message) {
  throw Panic(fmt::format("assertion `left == right` failed: {}\n  left: {}\n right: {}", message, left, right));
}

}  // namespace ostrel::base
