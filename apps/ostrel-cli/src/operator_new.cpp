// The program's allocation functions: large blocks come from the block heap (when
// main has set it up), every other block from malloc as before. Only the program has them; the
// libraries and their tests keep the standard ones.
#include <cstdlib>
#include <new>

#include "ostrel/base/block_heap.hpp"

// AddressSanitizer brings allocation functions of its own, which must see every block.
#if !defined(__SANITIZE_ADDRESS__)

namespace {

// Asks the block heap first; a null from it means the request is malloc's to serve. Throws
// std::bad_alloc only when malloc fails and no new-handler is installed.
void* allocate(std::size_t bytes) {
  if (void* block = ostrel::base::block_heap::allocate(bytes)) return block;
  for (;;) {
    // malloc(0) may return null, which would pass for exhaustion here, while operator new must
    // return a non-null pointer even for zero bytes.
    if (void* block = std::malloc(bytes ? bytes : 1)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    // The handler has to free memory, install another handler, throw or end the program: if it
    // merely returns, the loop tries again without limit.
    handler();
  }
}

void* allocate_aligned(std::size_t bytes, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  // The block heap is not told the alignment, so this bound (64 KiB) relies on its blocks starting
  // at multiples of at least that; stricter requests go to aligned_alloc.
  if (align <= (std::size_t{64} << 10))
    if (void* block = ostrel::base::block_heap::allocate(bytes)) return block;
  // Rounds the size up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 become
  // 163 / 64 * 64 = 128. Zero stays zero, and the call below then asks for one whole alignment
  // unit.
  const std::size_t rounded = (bytes + align - 1) / align * align;
  for (;;) {
    if (void* block = std::aligned_alloc(align, rounded ? rounded : align)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

// The block heap tells by its result whether the block was its own; free takes the rest, whether
// from malloc or aligned_alloc.
void release(void* block) noexcept {
  if (!ostrel::base::block_heap::give_back(block)) std::free(block);
}

}  // namespace

void* operator new(std::size_t bytes) { return allocate(bytes); }
void* operator new[](std::size_t bytes) { return allocate(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    // A new-handler may throw too, and an exception leaving this noexcept function would terminate
    // the program.
    return allocate(bytes);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return allocate(bytes);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t bytes, std::align_val_t alignment) { return allocate_aligned(bytes, alignment); }
void* operator new[](std::size_t bytes, std::align_val_t alignment) { return allocate_aligned(bytes, alignment); }
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(bytes, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(bytes, alignment);
  } catch (...) {
    return nullptr;
  }
}

// Size and alignment are ignored in the overloads below, since release needs the pointer alone.
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }

#endif
