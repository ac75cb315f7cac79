/*
 * Formats the system clock's time as UTC text in whole seconds, taking a time before the epoch as
 * the epoch itself.
 */
#include "ostrel/base/utc_time.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace ostrel::base {

std::string now_iso() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (t < 0) t = 0;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace ostrel::base
