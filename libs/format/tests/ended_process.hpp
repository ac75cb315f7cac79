#pragma once
// The id of a process that has ended: what a save killed outright leaves in its temporaries' names.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrel::format::test_support {

inline pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace ostrel::format::test_support
