#pragma once
// The document timeline. The timeline commands validate rates and lengths; the record holds what it
// is given.

#include <cstdint>

namespace ostrel::doc {

struct Timeline {
  float fps = 0;
  std::uint64_t duration = 0;  // frames
  std::uint64_t current = 0;   // from 0
  std::uint64_t work_start = 0;
  std::uint64_t work_end = 0;
  friend bool operator==(const Timeline&, const Timeline&) = default;
};

}  // namespace ostrel::doc
