#pragma once
// A limit on the process's address space (`ulimit -v`, `prlimit --as`), which counts what is
// reserved as well as what is written: thread stacks, mapped files and heap room included.

#include <cstdint>

namespace ostrel::base {

// The room the limit leaves beside what the process maps now; UINT64_MAX without a limit.
std::uint64_t address_space_room() noexcept;

}  // namespace ostrel::base
