#include "ostrel/base/big_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>

#include "ostrel/base/heap_pages.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::base {
namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

// Below this the faults cost little and the calls would cost more.
constexpr std::size_t BIG = std::size_t{2} << 20;

// From this size the pages are mapped by the pool's threads a share each: the kernel zeroes every
// page it maps, and one thread zeroing a frame of hundreds of megabytes holds up all the others.
constexpr std::size_t SPREAD = std::size_t{32} << 20;
constexpr std::size_t SHARE = std::size_t{8} << 20;
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

// Only advice: a kernel that refuses it leaves the pages to fault in as usual. From `spread` bytes
// the pool's threads map a `share` each (a multiple of the huge page), cut at huge-page boundaries so
// that no two threads fault the same huge page.
void map_pages(std::uint8_t* begin, std::size_t n, bool huge, bool populate = true, std::size_t spread = SPREAD,
               std::size_t share = SHARE) {
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + 4095) & ~std::uintptr_t{4095};
  const auto last = (reinterpret_cast<std::uintptr_t>(begin) + n) & ~std::uintptr_t{4095};
  if (last <= first) return;
  void* p = reinterpret_cast<void*>(first);
  const std::size_t bytes = last - first;
  if (huge) advise_huge_pages(p, bytes);
  if (!populate) return;
  if (bytes < spread) {
    ::madvise(p, bytes, MADV_POPULATE_WRITE);
    return;
  }
  const std::uintptr_t start = first & ~(HUGE_PAGE - 1);
  parallel_for((last - start + share - 1) / share, [&](std::size_t i) {
    const std::uintptr_t from = std::max(first, start + i * share), to = std::min(last, start + (i + 1) * share);
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
}

}  // namespace

void map_for_writing(void* begin, std::size_t bytes) {
  advise_heap_growth();
  if (bytes >= BIG) map_pages(static_cast<std::uint8_t*>(begin), bytes, true);
}

void map_for_writing_on_pool(void* begin, std::size_t bytes) {
  advise_heap_growth();
  if (bytes >= BIG) map_pages(static_cast<std::uint8_t*>(begin), bytes, true, true, BIG, HUGE_PAGE);
}

void reserve_mapped(std::vector<std::uint8_t>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  advise_heap_growth();
  if (n - v.size() >= BIG) map_pages(v.data() + v.size(), n - v.size(), true);
}

void reserve_growing(std::vector<std::uint8_t>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  advise_heap_growth();
  if (n - v.size() >= BIG) map_pages(v.data() + v.size(), n - v.size(), true, false);
}

std::vector<std::uint8_t> zeroed_bytes(std::size_t n) {
  std::vector<std::uint8_t> v;
  reserve_mapped(v, n);
  v.resize(n);
  return v;
}

std::vector<std::uint8_t> mapped_bytes(std::size_t n) {
  std::vector<std::uint8_t> v;
  v.reserve(n);
  advise_heap_growth();
  map_pages(v.data(), n, n >= BIG);
  v.resize(n);
  return v;
}

}  // namespace ostrel::base
