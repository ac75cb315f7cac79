// Linked into the test programs alone (ostrel_test_program in cmake/ostrel.cmake). They live outside
// the build's program folder, so they cannot find the coder beside themselves; the build hands them
// its path in OSTREL_CODER instead. The program has no such definition: a path from its environment
// would run whatever program it names.

#include <cstdlib>

extern "C" const char* ostrel_coder_for_tests() {
  // secure_getenv: a test program run with raised privileges takes no path from its caller either.
  const char* given = ::secure_getenv("OSTREL_CODER");
  return given && given[0] == '/' ? given : nullptr;
}
