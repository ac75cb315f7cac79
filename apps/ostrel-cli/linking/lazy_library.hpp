#pragma once
// A shared library the program calls through stand-ins (cmake/lazy_stubs.py writes one file of them
// for each library cmake/lazy_libraries.cmake names) instead of linking it: a run maps it only when
// it first calls one of its functions. It is opened by its soname, so the file that loads is the one
// the dynamic linker would have loaded, and never closed.

#include <atomic>
#include <cstdint>
#include <string>

namespace ostrel::base {
class SharedLibrary;
}

namespace ostrel::lazy {

// Why a library that was opened cannot be used, with the library itself, which stays loaded.
struct Refusal;

struct LazyLibrary {
  const char* what;               // "TIFF library", for the messages
  const char* soname;
  const char* names;              // the functions' names, each ended by a NUL
  const std::uint32_t* offsets;   // where each name starts in `names`
  const std::uint8_t* cleanup;    // 1 for a function that only undoes what the library made
  void** slots;                   // each function's address once the library is bound, else null
  std::uint32_t count;
  std::atomic<const base::SharedLibrary*> opened{nullptr};
  // Why a library that was opened cannot be used (it lacks a function), which no later call mends.
  std::atomic<const Refusal*> refused{nullptr};
};

}  // namespace ostrel::lazy

// Called by a library's entry for the function `index` whose slot is empty: opens the library once
// (callers on other threads wait for that) and binds every function it has a stand-in for, so that a
// library lacking one fails at its first call, before any of its objects exists, and never midway
// through a use of it (inside one of its callbacks, in a destructor); gives the function's address.
// When the library cannot be opened or lacks a function, the address given is that of a function
// that throws ostrel::base::LibraryUnavailable ("the TIFF library libtiff.so.6 cannot be loaded:
// …"), which the caller meets as if the library's function had thrown it: command dispatch turns it
// into a failure naming the library, a server into a refusal and `main` into exit code 1. But a
// clean-up function, or any function called while an exception unwinds, does nothing and returns 0
// then: the library made no object to undo, and a second exception thrown through a destructor
// would end the process. A library that cannot be opened is tried again at the next call; one that
// lacks a function is not.
extern "C" void* ostrel_lazy_bind(ostrel::lazy::LazyLibrary* library, std::uint32_t index) noexcept;
