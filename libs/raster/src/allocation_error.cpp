/*
 * Words an allocation failure as text and forwards the public memory limits to their detail
 * versions.
 */
#include "ostrel/raster/allocation_error.hpp"

#include "allocation.hpp"
#include "ostrel/base/number_format.hpp"

namespace ostrel::raster {

std::string AllocationError::message() const {
  if (const auto* oom = std::get_if<OutOfMemory>(&value)) {
    return "not enough memory to allocate " + base::format_number(oom->bytes) + " bytes";
  }
  // Reached for whatever error is not OutOfMemory; no byte count is given.
  return "requested surface allocation is too large";
}

std::uint64_t allocation_limit() noexcept { return detail::allocation_limit(); }
std::uint64_t machine_memory() noexcept {
  return detail::machine_memory();
}

}  // namespace ostrel::raster
