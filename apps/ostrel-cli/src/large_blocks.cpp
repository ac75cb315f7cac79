// The program's malloc: a large block, whichever library or thread asks for it (our tiles, an AV1
// decoder's frames), comes from the block heap once main has set it up; every other block, and
// every block before then, from glibc's allocator, as glibc's manual allows a program to do. Only
// the program has these functions; the libraries and their tests keep glibc's.
//
// Under AddressSanitizer the other blocks come from the sanitizer's allocator instead, and so do
// those of operator new, which the sanitizer takes for its own: the sanitized program runs with the
// heap it runs with otherwise, its free blocks poisoned.
#include <dlfcn.h>
#include <errno.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "ostrel/base/block_heap.hpp"

extern "C" {
#if defined(__SANITIZE_ADDRESS__)
void* __interceptor_malloc(std::size_t) noexcept;
void __interceptor_free(void*) noexcept;
void* __interceptor_calloc(std::size_t, std::size_t) noexcept;
void* __interceptor_realloc(void*, std::size_t) noexcept;
void* __interceptor_memalign(std::size_t, std::size_t) noexcept;
std::size_t __interceptor_malloc_usable_size(void*) noexcept;
#define OSTREL_SMALL(name) __interceptor_##name
#else
void* __libc_malloc(std::size_t) noexcept;
void __libc_free(void*) noexcept;
void* __libc_calloc(std::size_t, std::size_t) noexcept;
void* __libc_realloc(void*, std::size_t) noexcept;
void* __libc_memalign(std::size_t, std::size_t) noexcept;
#define OSTREL_SMALL(name) __libc_##name
#endif
}

namespace {

namespace heap = ostrel::base::block_heap;

constexpr std::size_t PAGE = 4096;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
// The sanitizer calls these while it sets itself up, before the memory that its checks read is
// there: they are left unchecked, and reach the heap only once main has set it up.
#define OSTREL_UNCHECKED [[gnu::no_sanitize_address]]
#else
constexpr bool SANITIZED = false;
#define OSTREL_UNCHECKED
#endif

// The start of the heap's range (zero until main has set it up), read by the compiler's own load:
// a function the sanitizer checks may not be called here before it is set up.
static_assert(sizeof heap::detail::start == sizeof(std::uintptr_t));
OSTREL_UNCHECKED std::uintptr_t heap_start() noexcept {
  return __atomic_load_n(reinterpret_cast<const std::uintptr_t*>(&heap::detail::start), __ATOMIC_RELAXED);
}

OSTREL_UNCHECKED bool heap_ready() noexcept { return heap_start() != 0; }

// heap::owns, read as heap_start is.
OSTREL_UNCHECKED bool in_heap(const void* block) noexcept {
  const std::uintptr_t at = heap_start();
  return at != 0 && reinterpret_cast<std::uintptr_t>(block) - at < heap::detail::RESERVED;
}

OSTREL_UNCHECKED bool large(std::size_t bytes) noexcept {
  return bytes >= heap::SMALLEST && bytes <= heap::LARGEST && heap_ready();
}

// An aligned block: the heap's are aligned to its unit.
OSTREL_UNCHECKED void* aligned(std::size_t alignment, std::size_t bytes) noexcept {
  if (alignment <= heap::SMALLEST && large(bytes))
    if (void* block = heap::allocate(bytes)) return block;
  return OSTREL_SMALL(memalign)(alignment, bytes);
}

[[gnu::noinline]] OSTREL_UNCHECKED void* large_block(std::size_t bytes) noexcept {
  if (void* block = heap::allocate(bytes)) return block;
  return OSTREL_SMALL(malloc)(bytes);
}

}  // namespace

extern "C" {

OSTREL_UNCHECKED void* malloc(std::size_t bytes) noexcept {
  // A small block goes straight on to glibc's, with nothing to save or restore on the way.
  if (large(bytes)) [[unlikely]]
    return large_block(bytes);
  return OSTREL_SMALL(malloc)(bytes);
}

OSTREL_UNCHECKED void free(void* block) noexcept {
  if (in_heap(block)) {
    heap::give_back(block);
  } else {
    OSTREL_SMALL(free)(block);
  }
}

OSTREL_UNCHECKED void* calloc(std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (!__builtin_mul_overflow(count, size, &bytes) && large(bytes)) {
    if (void* block = heap::allocate(bytes)) {
      std::memset(block, 0, bytes);
      return block;
    }
  }
  return OSTREL_SMALL(calloc)(count, size);
}

OSTREL_UNCHECKED void* realloc(void* block, std::size_t bytes) noexcept {
  if (!block) return malloc(bytes);
  if (!in_heap(block)) return OSTREL_SMALL(realloc)(block, bytes);
  if (bytes == 0) {  // as glibc's: the block is freed
    heap::give_back(block);
    return nullptr;
  }
  const std::size_t held = heap::size_of(block);
  // Kept where it is when it still fits well; under the sanitizer a block's end is poisoned where
  // it was asked to end, so there it always moves.
  if (!SANITIZED && bytes <= held && bytes >= held / 2) return block;
  void* moved = malloc(bytes);
  if (!moved) return nullptr;
  std::memcpy(moved, block, bytes < held ? bytes : held);
  heap::give_back(block);
  return moved;
}

OSTREL_UNCHECKED void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, bytes);
}

OSTREL_UNCHECKED void* memalign(std::size_t alignment, std::size_t bytes) noexcept { return aligned(alignment, bytes); }

OSTREL_UNCHECKED void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept { return aligned(alignment, bytes); }

OSTREL_UNCHECKED int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = aligned(alignment, bytes);
  if (!block) return ENOMEM;
  *out = block;
  return 0;
}

OSTREL_UNCHECKED void* valloc(std::size_t bytes) noexcept { return aligned(PAGE, bytes); }

OSTREL_UNCHECKED void* pvalloc(std::size_t bytes) noexcept { return aligned(PAGE, (bytes + PAGE - 1) / PAGE * PAGE); }

OSTREL_UNCHECKED std::size_t malloc_usable_size(void* block) noexcept {
  if (in_heap(block)) return heap::size_of(block);
#if defined(__SANITIZE_ADDRESS__)
  return __interceptor_malloc_usable_size(block);
#else
  using Usable = std::size_t (*)(void*);
  static const auto glibc = reinterpret_cast<Usable>(::dlsym(RTLD_NEXT, "malloc_usable_size"));
  return glibc ? glibc(block) : 0;
#endif
}

}  // extern "C"

#if defined(__SANITIZE_ADDRESS__)
// The standard library's operator new takes its blocks from malloc; the sanitizer's does not, so
// under it these stand in for the standard library's.
namespace {

void* new_block(std::size_t bytes) {
  if (void* block = malloc(bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}

void* new_aligned(std::size_t bytes, std::align_val_t alignment) {
  if (void* block = aligned(static_cast<std::size_t>(alignment), bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t bytes) { return new_block(bytes); }
void* operator new[](std::size_t bytes) { return new_block(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return malloc(bytes == 0 ? 1 : bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return malloc(bytes == 0 ? 1 : bytes); }
void* operator new(std::size_t bytes, std::align_val_t a) { return new_aligned(bytes, a); }
void* operator new[](std::size_t bytes, std::align_val_t a) { return new_aligned(bytes, a); }
void* operator new(std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return aligned(static_cast<std::size_t>(a), bytes == 0 ? 1 : bytes);
}
void* operator new[](std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return aligned(static_cast<std::size_t>(a), bytes == 0 ? 1 : bytes);
}
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete(void* block, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { free(block); }
#endif
