#include "lazy_library.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ostrel/base/shared_library.hpp"

namespace ostrel::lazy {

struct Refusal {
  std::string why;
  // Held here as a bound library's is held by its record: the file stays loaded either way.
  std::unique_ptr<const base::SharedLibrary> library;
};

}  // namespace ostrel::lazy

namespace {

std::mutex opening;
// Why the last look-up on this thread failed, for the function the caller is sent to instead.
thread_local std::string failure;

// Entered by a jump in place of the library's function, with the caller's return address on the
// stack: the exception unwinds straight into the caller.
[[noreturn]] void fail_call() {
  throw ostrel::base::LibraryUnavailable(failure);
}

// Entered the same way, in place of a function that has nothing to do: it returns to the caller
// with 0 for a value, which is what each of these returns for "nothing was there".
long do_nothing() {
  return 0;
}

// A C++ function's name as its source spells it.
std::string readable(const char* name) {
  int status = 0;
  const std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                     std::free);
  return status == 0 && plain ? plain.get() : name;
}

// Opens the library and fills every slot, or none: the reason when it cannot.
void bind_all(ostrel::lazy::LazyLibrary& library) {
  if (const ostrel::lazy::Refusal* refused = library.refused.load(std::memory_order_acquire))
    throw ostrel::base::LibraryUnavailable(refused->why);
  auto opened = std::make_unique<ostrel::base::SharedLibrary>(library.what, library.soname);
  std::vector<void*> found(library.count);
  for (std::uint32_t i = 0; i < library.count; ++i) {
    const char* name = library.names + library.offsets[i];
    found[i] = opened->find(name);
    if (!found[i]) {
      // The loaded file stays, as every opened library does; it is not tried again.
      const auto* refusal = new ostrel::lazy::Refusal{
          "the " + std::string(library.what) + " " + library.soname + " has no " + readable(name), std::move(opened)};
      library.refused.store(refusal, std::memory_order_release);
      throw ostrel::base::LibraryUnavailable(refusal->why);
    }
  }
  for (std::uint32_t i = 0; i < library.count; ++i)
    std::atomic_ref<void*>(library.slots[i]).store(found[i], std::memory_order_release);
  library.opened.store(opened.release(), std::memory_order_release);
}

}  // namespace

extern "C" void* ostrel_lazy_bind(ostrel::lazy::LazyLibrary* library, std::uint32_t index) noexcept {
  try {
    if (!library->opened.load(std::memory_order_acquire)) {
      const std::lock_guard lock(opening);
      if (!library->opened.load(std::memory_order_relaxed)) bind_all(*library);
    }
    return std::atomic_ref<void*>(library->slots[index]).load(std::memory_order_acquire);
  } catch (const std::exception& e) {
    try {
      failure = e.what();
    } catch (...) {
      failure.clear();
    }
  }
  if (library->cleanup[index] != 0 || std::uncaught_exceptions() > 0)
    return reinterpret_cast<void*>(&do_nothing);
  return reinterpret_cast<void*>(&fail_call);
}
