#pragma once
// For test and benchmark programs only: the processor time the whole process has spent, as a clock.
// A test that holds work to a bound ("refused at once", "fails within a second") measures it here
// rather than on the wall: the wall counts the time other processes of a busy machine held the
// processors, this counts only the work the test asked for, on every thread of the pool.

#include <time.h>

#include <chrono>

namespace ostrel::test_support {

struct ProcessorClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ProcessorClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
  }
};

}  // namespace ostrel::test_support
