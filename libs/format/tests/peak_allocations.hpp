#pragma once
// What a call allocates at its peak: this test program counts every byte that passes through the
// global operator new, so a test can show that a hostile input is refused near its bound instead of
// after the memory it claims.

#include <cstdint>
#include <functional>

namespace bundle_test {

// The most bytes held at once through operator new while `fn` ran, beyond those held when it began.
std::uint64_t peak_allocated_during(const std::function<void()>& fn);

}  // namespace bundle_test
