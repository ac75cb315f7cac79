#pragma once
// Large byte buffers that are ready to write. On this platform the first write to each page of a
// fresh allocation is slow (a fault per 4 KiB page); a large buffer asks for huge pages and has the
// kernel map all its pages in one call before it is zeroed, which costs a fraction of the faults.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::base {

// n zero bytes; throws std::bad_alloc (or std::length_error) as a vector of that size would.
std::vector<std::uint8_t> zeroed_bytes(std::size_t n);

// n zero bytes with their pages mapped by one call whatever the size: for buffers made by the
// thousand, such as decoded tiles, where a fault per page costs more than the work that fills them.
std::vector<std::uint8_t> mapped_bytes(std::size_t n);

// Reserves room for n bytes in `v` and maps the pages of the new room up front.
void reserve_mapped(std::vector<std::uint8_t>& v, std::size_t n);
// Reserves room for n bytes in `v` whose pages are mapped in large steps as they are first written,
// not up front: for a buffer filled while what it is made from is let go, so the two are never
// resident whole together.
void reserve_growing(std::vector<std::uint8_t>& v, std::size_t n);

// Has the kernel map the pages of [begin, begin + bytes) for writing in one call; only advice, and
// small ranges are left to fault in as usual.
void map_for_writing(void* begin, std::size_t bytes);

// As map_for_writing, for a buffer the calling thread makes while the pool's workers wait for it: from
// a few megabytes its pages are mapped by those workers a huge page each, as one thread's mapping of
// them would hold all the others up.
void map_for_writing_on_pool(void* begin, std::size_t bytes);

namespace detail {
template <class T>
std::vector<T> vector_mapped_by(std::size_t n, void (*map)(void*, std::size_t)) {
  std::vector<T> v;
  v.reserve(n);
  map(v.data(), n * sizeof(T));
  v.resize(n);
  return v;
}
}  // namespace detail

// n value-initialised elements in pages mapped up front.
template <class T>
std::vector<T> mapped_vector(std::size_t n) {
  return detail::vector_mapped_by<T>(n, map_for_writing);
}

// n value-initialised elements in pages the pool's workers map up front (map_for_writing_on_pool).
template <class T>
std::vector<T> pool_mapped_vector(std::size_t n) {
  return detail::vector_mapped_by<T>(n, map_for_writing_on_pool);
}

}  // namespace ostrel::base
