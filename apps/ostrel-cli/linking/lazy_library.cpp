#include "lazy_library.hpp"

#include <exception>
#include <mutex>
#include <string>

#include "ostrel/base/panic.hpp"
#include "ostrel/base/shared_library.hpp"

namespace {

std::mutex opening;
// Why the last look-up on this thread failed, for the function the caller is sent to instead.
thread_local std::string failure;

// Entered by a jump in place of the library's function, with the caller's return address on the
// stack: the exception unwinds straight into the caller.
[[noreturn]] void fail_call() {
  throw ostrel::base::Panic(failure);
}

}  // namespace

extern "C" void* ostrel_lazy_bind(ostrel::lazy::LazyLibrary* library, std::uint32_t index) noexcept {
  try {
    const ostrel::base::SharedLibrary* opened = library->opened.load(std::memory_order_acquire);
    if (!opened) {
      const std::lock_guard lock(opening);
      opened = library->opened.load(std::memory_order_relaxed);
      if (!opened) {
        opened = new ostrel::base::SharedLibrary(library->what, library->soname);
        library->opened.store(opened, std::memory_order_release);
      }
    }
    void* address = opened->symbol(library->names + library->offsets[index]);
    std::atomic_ref<void*>(library->slots[index]).store(address, std::memory_order_release);
    return address;
  } catch (const std::exception& e) {
    try {
      failure = e.what();
    } catch (...) {
      failure.clear();
    }
  }
  return reinterpret_cast<void*>(&fail_call);
}
