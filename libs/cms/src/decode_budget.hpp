#pragma once
// How many table values one profile may decode in all. Tags may share or overlap their data, so a
// small file could otherwise name the same large table six times over; the reader installs a
// budget for the length of one parse and the table decoders draw on it before they allocate.

#include <cstddef>

namespace ostrel::cms::detail {

// Twice the largest single table a tag may hold.
inline constexpr std::size_t PROFILE_TABLE_VALUES = std::size_t{1} << 25;

class DecodeBudget {
 public:
  DecodeBudget();
  ~DecodeBudget();
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Takes `values` from the calling thread's budget; false when that would overdraw it. Without a
  // budget installed every request is granted.
  static bool take(std::size_t values);

 private:
  std::size_t left_ = PROFILE_TABLE_VALUES;
  DecodeBudget* previous_;
};

}  // namespace ostrel::cms::detail
