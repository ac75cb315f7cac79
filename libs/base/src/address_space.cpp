/*
 * Takes the pages already mapped from the soft address-space limit, and answers UINT64_MAX when
 * there is no limit or it cannot be read.
 */
#include "ostrel/base/address_space.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace ostrel::base {

std::uint64_t address_space_room() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  unsigned long long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const std::uint64_t mapped = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // A limit lowered below what is already mapped would make the unsigned subtraction wrap.
  return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

}  // namespace ostrel::base
