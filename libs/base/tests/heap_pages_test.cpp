#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/heap_pages.hpp"

namespace ostrel::base {
namespace {

// The "VmFlags" line of the mapping that holds `p`, from /proc/self/smaps; empty when none holds it.
std::string mapping_flags(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(' ') > line.find('-')) {
      inside = at >= from && at < to;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return {};
}

// The first address of the mapping that holds `p`, from /proc/self/maps; 0 when none holds it.
std::uintptr_t mapping_start(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && at >= from && at < to) return from;
  }
  return 0;
}

bool has_flag(const std::string& flags, const char* flag) {
  std::istringstream words(flags);
  for (std::string w; words >> w;)
    if (w == flag) return true;
  return false;
}

// These settings shape glibc's heap; AddressSanitizer replaces that allocator with its own, which
// takes nothing from the program break and ignores the tunables.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool GLIBC_HEAP = false;
#else
constexpr bool GLIBC_HEAP = true;
#endif

TEST(HeapPages, HeapGrowthIsAskedForHugePages) {
  if (!GLIBC_HEAP) GTEST_SKIP() << "the heap is not glibc's";
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  prefer_huge_pages();
  prefer_huge_pages();  // a second call changes nothing

  // Blocks up to a few hundred megabytes come from the heap, below the program break, and the room
  // the first growth step made is advised already.
  std::vector<std::uint8_t> first;
  first.reserve(std::size_t{100} << 20);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(first.data()), reinterpret_cast<std::uintptr_t>(::sbrk(0)));
  EXPECT_TRUE(has_flag(mapping_flags(first.data() + (std::size_t{50} << 20)), "hg"))
      << mapping_flags(first.data() + (std::size_t{50} << 20));
  // The advised room begins on a huge-page boundary, so no part of it is left to small pages.
  EXPECT_EQ(mapping_start(first.data() + (std::size_t{50} << 20)) % (std::uintptr_t{2} << 20), 0u);

  // More than the room left: the heap grows, by a plain allocation, and the next helper that
  // allocates advises the growth before the grown memory is written. The last page of `second` lies
  // beyond the room the first step made.
  std::vector<std::uint8_t> second;
  second.reserve(std::size_t{200} << 20);
  const auto tile = mapped_bytes(std::size_t{256} << 10);
  for (const std::uint8_t* p : std::initializer_list<const std::uint8_t*>{second.data() + (std::size_t{200} << 20) - 4096, tile.data()})
    EXPECT_TRUE(has_flag(mapping_flags(p), "hg")) << mapping_flags(p);
}

// How many of the pages of [p, p + n) are resident.
std::size_t resident_pages(const void* p, std::size_t n) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(p) / page * page;
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
  std::vector<unsigned char> in((to - from) / page);
  if (::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return 0;
  std::size_t count = 0;
  for (const unsigned char c : in) count += c & 1;
  return count;
}

TEST(HeapPages, PreparedRoomIsMappedBeforeItIsHandedOut) {
  if (!GLIBC_HEAP) GTEST_SKIP() << "the heap is not glibc's";
  prefer_huge_pages();
  constexpr std::size_t n = std::size_t{48} << 20;
  // Blocks made after the heap was prepared lie in pages mapped already, none of them written yet.
  prepare_heap(2 * n);
  std::vector<std::uint8_t> a, b;
  a.reserve(n);
  b.reserve(n);
  const std::size_t pages = n / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) - 1;
  EXPECT_GE(resident_pages(a.data(), n), pages);
  EXPECT_GE(resident_pages(b.data(), n), pages);
  // Too little to be worth the calls: nothing is mapped.
  prepare_heap(4096);
}

}  // namespace
}  // namespace ostrel::base
