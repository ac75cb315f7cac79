#pragma once
// The processes a test starts while an OnCpus lives run on the first `cpus` processors the test may
// use (all of them when it has fewer), so that their worker pool has that many threads whatever the
// machine has: what they hold follows the pool's width, and the width no longer follows the machine.

#include <sched.h>

namespace ostrel::cli_test {

class OnCpus {
 public:
  explicit OnCpus(int cpus) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c)
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &set);
        ++taken;
      }
    sched_setaffinity(0, sizeof set, &set);
  }
  ~OnCpus() { sched_setaffinity(0, sizeof saved_, &saved_); }
  OnCpus(const OnCpus&) = delete;
  OnCpus& operator=(const OnCpus&) = delete;

 private:
  cpu_set_t saved_{};
};

}  // namespace ostrel::cli_test
