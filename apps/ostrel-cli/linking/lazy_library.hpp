#pragma once
// A shared library the program calls through stand-ins (cmake/lazy_stubs.py writes one file of them
// for each library cmake/lazy_libraries.cmake names) instead of linking it: a run maps it only when
// it first calls one of its functions. It is opened by its soname, so the file that loads is the one
// the dynamic linker would have loaded, and never closed.

#include <atomic>
#include <cstdint>

namespace ostrel::base {
class SharedLibrary;
}

namespace ostrel::lazy {

struct LazyLibrary {
  const char* what;               // "TIFF library", for the messages
  const char* soname;
  const char* names;              // the functions' names, each ended by a NUL
  const std::uint32_t* offsets;   // where each name starts in `names`
  void** slots;                   // each function's address once looked up, else null
  std::uint32_t count;
  std::atomic<const base::SharedLibrary*> opened{nullptr};
};

}  // namespace ostrel::lazy

// Called by a library's entry for the function `index` whose slot is empty: opens the library once
// (callers on other threads wait for that), fills the slot and gives the function's address. When
// the library cannot be opened or lacks the function, the address given is that of a function that
// throws ostrel::base::Panic ("the TIFF library libtiff.so.6 cannot be loaded: …"), which the caller
// meets as if the library's function had thrown it: command dispatch turns it into the
// internal-fault error and `main` into exit code 1. The slot stays empty, so the next call tries again.
extern "C" void* ostrel_lazy_bind(ostrel::lazy::LazyLibrary* library, std::uint32_t index) noexcept;
