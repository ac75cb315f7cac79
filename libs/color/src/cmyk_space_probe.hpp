#pragma once
// What the tests observe of the CMYK space cache: how often a profile was parsed and how many
// entries the cache holds.

#include <cstddef>

namespace ostrel::color::convert::detail {

std::size_t cmyk_profile_parses() noexcept;
std::size_t cmyk_cache_entries();
// Whether the process-wide default transforms exist (built on first call).
bool has_default_cmyk_transforms();

}  // namespace ostrel::color::convert::detail
