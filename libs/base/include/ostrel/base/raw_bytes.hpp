#pragma once
// Buffers that are written whole before they are read: growing one leaves the new elements as they
// come (no zero fill), so a band buffer costs one pass over its memory rather than two.

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/base/big_buffer.hpp"

namespace ostrel::base {

// An allocator whose value-initialisation of an element is default-initialisation; anything built
// from arguments is built as usual.
template <class T>
struct DefaultInit : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInit<U>;
  };
  DefaultInit() noexcept = default;
  template <class U>
  DefaultInit(const DefaultInit<U>&) noexcept {}

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};

template <class T, class U>
constexpr bool operator==(const DefaultInit<T>&, const DefaultInit<U>&) noexcept {
  return true;
}

// Bytes whose new room is left unfilled by resize.
using RawBytes = std::vector<std::uint8_t, DefaultInit<std::uint8_t>>;
// Floats likewise.
using RawFloats = std::vector<float, DefaultInit<float>>;

// `v` sized to n bytes (those it held kept) for the caller to write; room it did not have yet is mapped for
// writing in one call rather than a fault per page. Room it has stays, so a buffer sized band after band is
// allocated and touched once.
inline void size_for_writing(RawBytes& v, std::size_t n) {
  if (n > v.capacity()) {
    const std::size_t had = v.size();
    v.reserve(n);
    map_for_writing(v.data() + had, n - had);
  }
  v.resize(n);
}

}  // namespace ostrel::base
