/*
 * Formats the long version text, leaving out whichever of commit and date is empty; the build
 * stamp supplies the real values.
 */
#include "ostrel/engine/build_info.hpp"

#include <fmt/format.h>

#include "build_stamp.hpp"
#include "long_version.hpp"

namespace ostrel::engine::build_info {

std::string format_long_version(std::string_view version, std::string_view commit, std::string_view date) {
  // substr clamps the count, so a hash shorter than nine characters is kept whole and an empty one
  // stays empty.
  std::string_view short_commit = commit.substr(0, 9);
  if (!short_commit.empty() && !date.empty()) return fmt::format("{} ({}, {})", version, short_commit, date);
  if (!short_commit.empty()) return fmt::format("{} ({})", version, short_commit);
  if (!date.empty()) return fmt::format("{} ({})", version, date);
  return fmt::format("{} (dev build)", version);
}

std::string long_version() {
  return format_long_version(build_stamp::version(), build_stamp::commit(), build_stamp::date());
}

}  // namespace ostrel::engine::build_info
