#pragma once
// The error of the fallible surface operations (the `try_` forms).

#include <cstdint>
#include <string>
#include <variant>

namespace ostrel::raster {

struct AllocationError {
  // A size that cannot be represented or exceeds the largest allowed allocation, or region data
  // of the wrong length.
  struct TooLarge {
    friend bool operator==(const TooLarge&, const TooLarge&) = default;
  };
  // The system refused an allocation of this many bytes.
  struct OutOfMemory {
    std::uint64_t bytes = 0;
    friend bool operator==(const OutOfMemory&, const OutOfMemory&) = default;
  };

  AllocationError(TooLarge v) noexcept : value(v) {}     // NOLINT: implicit by design
  AllocationError(OutOfMemory v) noexcept : value(v) {}  // NOLINT: implicit by design

  std::variant<TooLarge, OutOfMemory> value;

  // "requested surface allocation is too large" / "not enough memory to allocate {} bytes"
  std::string message() const;
  friend bool operator==(const AllocationError&, const AllocationError&) = default;
};

// The largest single allocation a fallible operation asks for (the machine's physical memory, at
// most the address space or what an address-space limit on the process leaves of it); a larger
// request counts as refused.
std::uint64_t allocation_limit() noexcept;
// The machine's physical memory (at most the address space), whatever limit the process runs under.
std::uint64_t machine_memory() noexcept;

}  // namespace ostrel::raster
