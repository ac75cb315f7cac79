#include "ostrel/compose/buffer.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ostrel::compose {

namespace detail {

namespace {

// Only tile-sized blocks are kept: smaller ones are cheap anyway, larger ones are whole renders.
constexpr std::size_t kMinKept = std::size_t{64} << 10;
constexpr std::size_t kMaxKept = std::size_t{4} << 20;
constexpr std::size_t kKept = 8;

// Set when the thread's blocks are gone. Buffers in other thread-local objects may end after them
// (destruction runs in reverse order of construction, and such a buffer can be made before the
// thread's first block); they then go straight back to the system. A plain flag has no destructor,
// so it can still be read then.
thread_local bool t_blocks_gone = false;

struct Blocks {
  std::array<std::pair<void*, std::size_t>, kKept> free{};
  std::size_t count = 0;
  ~Blocks() {
    for (std::size_t i = 0; i < count; ++i) ::operator delete(free[i].first);
    count = 0;
    t_blocks_gone = true;
  }
};

thread_local Blocks t_blocks;

}  // namespace

void* take_block(std::size_t bytes) {
  if (t_blocks_gone) return ::operator new(bytes);
  Blocks& b = t_blocks;
  for (std::size_t i = b.count; i-- > 0;) {
    if (b.free[i].second == bytes) {
      void* p = b.free[i].first;
      b.free[i] = b.free[--b.count];
      return p;
    }
  }
  return ::operator new(bytes);
}

void give_block(void* block, std::size_t bytes) noexcept {
  if (t_blocks_gone) {
    ::operator delete(block);
    return;
  }
  Blocks& b = t_blocks;
  if (bytes >= kMinKept && bytes <= kMaxKept) {
    if (b.count == kKept) {
      ::operator delete(b.free[0].first);
      b.free[0] = b.free[--b.count];
    }
    b.free[b.count++] = {block, bytes};
    return;
  }
  ::operator delete(block);
}

}  // namespace detail

Buffer Buffer::transparent(const geom::Rect& rect) {
  Buffer b;
  b.rect = rect;
  b.pixels.assign(static_cast<std::size_t>(rect.area()), Rgba{0.0f, 0.0f, 0.0f, 0.0f});
  return b;
}

Buffer Buffer::uninitialized(const geom::Rect& rect) {
  Buffer b;
  b.rect = rect;
  b.pixels.resize(static_cast<std::size_t>(rect.area()));
  return b;
}

}  // namespace ostrel::compose
