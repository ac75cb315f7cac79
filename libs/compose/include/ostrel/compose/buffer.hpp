#pragma once
// The result of every float render and the working surface of the stack compositor: straight-alpha
// float RGBA pixels over an integer rectangle of document pixels.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::compose {

using raster::Rgba;

namespace detail {
// Blocks of tile-sized buffers come and go for every layer of every tile; each thread keeps a few
// freed ones for the next request of the same size instead of handing them back to the system.
void* take_block(std::size_t bytes);
void give_block(void* block, std::size_t bytes) noexcept;
}  // namespace detail

// Draws from the per-thread blocks and leaves elements default-initialised on resize: a buffer that
// is written in full right away is not zeroed first.
template <class T>
struct BufferAllocator {
  using value_type = T;
  BufferAllocator() noexcept = default;
  template <class U>
  BufferAllocator(const BufferAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly
  T* allocate(std::size_t n) { return static_cast<T*>(detail::take_block(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { detail::give_block(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  friend bool operator==(const BufferAllocator&, const BufferAllocator<U>&) noexcept {
    return true;
  }
};

using Pixels = std::vector<Rgba, BufferAllocator<Rgba>>;

struct Buffer {
  Pixels pixels;  // row-major over rect, first pixel at (x0, y0)
  geom::Rect rect;

  // Every pixel (0, 0, 0, 0); no pixels for an empty rectangle.
  static Buffer transparent(const geom::Rect& rect);
  // The right number of pixels with unspecified values, for callers that write every one.
  static Buffer uninitialized(const geom::Rect& rect);

  std::size_t width() const noexcept { return rect.width(); }
  std::size_t height() const noexcept { return rect.height(); }
  // Same rectangle and pixel count: the two can be mixed pixel by pixel.
  bool same_shape(const Buffer& o) const noexcept { return rect == o.rect && pixels.size() == o.pixels.size(); }
};

}  // namespace ostrel::compose
