// Replaces the global allocation functions of this test program with counting ones; see
// peak_allocations.hpp.

#include "peak_allocations.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Room before each block for its size, keeping the alignment operator new promises.
constexpr std::size_t HEADER = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// Requested bytes of blocks not yet freed, without their headers. Signed, so a difference can be
// taken before its sign is checked.
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void* counted_new(std::size_t n) {
  void* raw = std::malloc(n + HEADER);
  if (!raw) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = n;
  const std::int64_t now = live.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
  std::int64_t seen = peak.load();
  // A failed exchange reloads seen, so the loop ends once this thread has stored its value or
  // finds one at least as high.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(raw) + HEADER;
}

void counted_delete(void* p) noexcept {
  if (!p) return;
  // Steps back to the size stored by counted_new; the sized forms of delete drop their argument
  // and rely on it too.
  void* raw = static_cast<char*>(p) - HEADER;
  live.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(raw)));
  std::free(raw);
}

}  // namespace

void* operator new(std::size_t n) {
  return counted_new(n);
}
void* operator new[](std::size_t n) {
  return counted_new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void operator delete(void* p) noexcept {
  counted_delete(p);
}
void operator delete[](void* p) noexcept {
  counted_delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}

namespace bundle_test {

std::uint64_t peak_allocated_during(const std::function<void()>& fn) {
  const std::int64_t before = live.load();
  // Restarts the record at what is held now: with 1000 bytes live, an fn that takes 300, frees
  // them and takes 200 peaks at 1300 and yields 300. The record is shared, so nested or
  // overlapping calls would spoil each other's result.
  peak.store(before);
  fn();
  const std::int64_t most = peak.load() - before;
  return most > 0 ? static_cast<std::uint64_t>(most) : 0;
}

}  // namespace bundle_test
