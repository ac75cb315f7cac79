#include "allocation.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "ostrel/base/address_space.hpp"
#include "ostrel/base/panic.hpp"

namespace ostrel::raster {

namespace detail {

std::uint64_t machine_memory() noexcept {
  static const std::uint64_t limit = [] {
    std::uint64_t address_space = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return address_space;
    std::uint64_t physical = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page_size),
                               &physical)) {
      return address_space;
    }
    return physical < address_space ? physical : address_space;
  }();
  return limit;
}

// A request larger than the machine's memory would be granted under overcommit and the process
// killed when it is filled; one larger than an address-space limit leaves room for would fail
// part-way through the work.
std::uint64_t allocation_limit() noexcept {
  return std::min(machine_memory(), base::address_space_room());
}

std::size_t product_or_panic(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  auto p = checked_product(a, b, c);
  if (!p || *p > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
    base::panic("capacity overflow");
  return static_cast<std::size_t>(*p);
}

}  // namespace detail
}  // namespace ostrel::raster
