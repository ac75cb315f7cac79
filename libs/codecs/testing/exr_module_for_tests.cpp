// Linked into the test programs alone (ostrel_test_program in cmake/ostrel.cmake). They live outside
// the build's program folder, so they cannot find the OpenEXR module beside themselves; the build
// hands them its path in OSTREL_EXR_FULL_MODULE instead. The program has no such definition: a path
// from its environment would load whatever code it names.

#include <cstdlib>

extern "C" const char* ostrel_exr_full_module_for_tests() {
  // secure_getenv: a test program run with raised privileges takes no path from its caller either.
  const char* given = ::secure_getenv("OSTREL_EXR_FULL_MODULE");
  return given && given[0] == '/' ? given : nullptr;
}
