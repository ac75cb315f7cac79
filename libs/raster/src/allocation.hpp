#pragma once
// Size arithmetic of the surface operations: the infallible ones stop on a size that cannot be
// represented, the fallible ones turn it into an AllocationError before anything is allocated.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ostrel::raster::detail {

// The largest single allocation a `try_` operation asks for: no more than the address space allows,
// and no more than the machine's physical memory, because with memory overcommit a larger request
// would be granted and the process killed when it touched the pages.
std::uint64_t allocation_limit() noexcept;
// The machine's physical memory, no more than the address space allows.
std::uint64_t machine_memory() noexcept;

// a × b × c, or nothing when the product does not fit 64 bits.
inline std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b,
                                                    std::uint64_t c = 1) noexcept {
  std::uint64_t ab, abc;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return std::nullopt;
  return abc;
}

// The same for an infallible operation: a product that does not fit is a capacity overflow.
std::size_t product_or_panic(std::uint64_t a, std::uint64_t b, std::uint64_t c = 1);

}  // namespace ostrel::raster::detail
