// The program's malloc: a large block, whichever library or thread asks for it (our tiles, an AV1
// decoder's frames), comes from the block heap once main has set it up; every other block, and
// every block before then, from glibc's allocator, as glibc's manual allows a program to do. Only
// the program and its coder have these functions; the libraries and their tests keep glibc's.
//
// Under AddressSanitizer the other blocks come from the sanitizer's allocator instead, and so do
// those of operator new, which the sanitizer takes for its own: the sanitized program runs with the
// heap it runs with otherwise, its free blocks poisoned, and the account is fed as it is otherwise.
// Only the blocks the sanitizer's allocator owns are measured there: while it sets itself up it
// hands out blocks of its own making, which it cannot measure without ending the process.
//
// Every large block, from the heap or from glibc's, from the process's first allocation on, is
// taken into the memory account and given back when freed; a block the account refuses is not
// handed out (ENOMEM), as when the system has none to give. Whether a block counts as large is told
// by the size it holds, the same way when it is made and when it is freed; the small ones are
// counted beside them and never refused.
#include <dlfcn.h>
#include <errno.h>
#if defined(__SANITIZE_ADDRESS__)
#include <elf.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>
#include <sys/auxv.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/memory_account.hpp"

extern "C" {
#if defined(__SANITIZE_ADDRESS__)
void* __interceptor_malloc(std::size_t) noexcept;
void __interceptor_free(void*) noexcept;
void* __interceptor_calloc(std::size_t, std::size_t) noexcept;
void* __interceptor_realloc(void*, std::size_t) noexcept;
void* __interceptor_memalign(std::size_t, std::size_t) noexcept;
std::size_t __interceptor_malloc_usable_size(void*) noexcept;
// The sanitizer's allocator interface, whose header GCC does not install.
int __sanitizer_get_ownership(const volatile void*) noexcept;
std::size_t __sanitizer_get_allocated_size(const volatile void*) noexcept;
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
namespace account = ostrel::base::memory_account;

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

static_assert(account::LARGE_BLOCK == heap::SMALLEST);

// What a block of glibc's (or the sanitizer's) holds in the account's terms: its chunk's size, read
// from the header glibc keeps before every block (the sanitizer's own measure under it).
OSTREL_UNCHECKED std::size_t small_heap_size(const void* block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  // None for a block the sanitizer made for itself while it set itself up.
  return __sanitizer_get_ownership(block) ? __sanitizer_get_allocated_size(block) : 0;
#else
  return static_cast<const std::size_t*>(block)[-1] & ~std::size_t{7};
#endif
}

// The bytes of a block of glibc's that may be read: the chunk less its header, which for a chunk
// glibc mapped on its own (the flag of value 2) is two words.
OSTREL_UNCHECKED std::size_t small_heap_usable(const void* block) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  return small_heap_size(block);
#else
  const std::size_t head = static_cast<const std::size_t*>(block)[-1];
  return (head & ~std::size_t{7}) - ((head & 2) != 0 ? 2 : 1) * sizeof(std::size_t);
#endif
}

// A block of glibc's asked for fewer bytes than this cannot hold a large block's: its chunk adds a
// header and at most the least chunk glibc would not split off.
constexpr std::size_t SURELY_SMALL = account::LARGE_BLOCK - 64;

// The bytes the account holds for a block: none for a small one.
OSTREL_UNCHECKED std::size_t counted(const void* block) noexcept {
  if (in_heap(block)) return heap::size_of(block);
  const std::size_t size = small_heap_size(block);
  return size >= account::LARGE_BLOCK ? size : 0;
}

// A small block of glibc's counted as made.
OSTREL_UNCHECKED void* made_small(void* block) noexcept {
  if (block) account::note_small(static_cast<std::int64_t>(small_heap_size(block)));
  return block;
}

// Takes a fresh block of glibc's into the account, or frees it again when the account refuses it.
OSTREL_UNCHECKED void* taken(void* block) noexcept {
  if (!block) return nullptr;
  const std::size_t size = small_heap_size(block);
  if (size < account::LARGE_BLOCK) {
    account::note_small(static_cast<std::int64_t>(size));
    return block;
  }
  if (account::take(size)) {
    account::note_large_of_malloc(static_cast<std::int64_t>(size));
    return block;
  }
  OSTREL_SMALL(free)(block);
  errno = ENOMEM;
  return nullptr;
}

// The same for a block of the heap's.
OSTREL_UNCHECKED void* taken_from_heap(void* block) noexcept {
  if (account::take(heap::size_of(block))) return block;
  heap::give_back(block);
  errno = ENOMEM;
  return nullptr;
}

OSTREL_UNCHECKED void give_back(void* block) noexcept {
  if (in_heap(block)) {
    account::give_back(heap::size_of(block));
    heap::give_back(block);
    return;
  }
  const std::size_t size = small_heap_size(block);
  if (size >= account::LARGE_BLOCK) {
    account::give_back(size);
    account::note_large_of_malloc(-static_cast<std::int64_t>(size));
  } else {
    account::note_small(-static_cast<std::int64_t>(size));
  }
  OSTREL_SMALL(free)(block);
}

// An aligned block: the heap's are aligned to its unit.
OSTREL_UNCHECKED void* aligned(std::size_t alignment, std::size_t bytes) noexcept {
  if (alignment <= heap::SMALLEST && large(bytes))
    if (void* block = heap::allocate(bytes)) return taken_from_heap(block);
  void* block = OSTREL_SMALL(memalign)(alignment, bytes);
  return bytes < SURELY_SMALL ? made_small(block) : taken(block);
}

[[gnu::noinline]] OSTREL_UNCHECKED void* large_block(std::size_t bytes) noexcept {
  if (large(bytes))
    if (void* block = heap::allocate(bytes)) return taken_from_heap(block);
  return taken(OSTREL_SMALL(malloc)(bytes));
}

#if defined(__SANITIZE_ADDRESS__)
// The leak checker takes the blocks the dynamic loader makes for itself (its scopes, its
// thread-local blocks) for reachable, since the loader keeps them where the checker does not look,
// and knows them by the loader being the caller of the sanitizer's malloc. Here the program's
// malloc is that caller, so it leaves the loader's blocks out of the report itself.
struct Span {
  std::uintptr_t begin = 0, end = 0;
};

// The loader's mapped range, from its program headers.
OSTREL_UNCHECKED Span loader_span() noexcept {
  const auto base = static_cast<std::uintptr_t>(::getauxval(AT_BASE));
  if (base == 0) return {};  // the loader was run as the program: nothing to tell apart
  const auto* head = reinterpret_cast<const ElfW(Ehdr)*>(base);
  const auto* segment = reinterpret_cast<const ElfW(Phdr)*>(base + head->e_phoff);
  Span span{base, base};
  for (unsigned i = 0; i < head->e_phnum; ++i)
    if (segment[i].p_type == PT_LOAD && base + segment[i].p_vaddr + segment[i].p_memsz > span.end)
      span.end = base + segment[i].p_vaddr + segment[i].p_memsz;
  return span;
}

OSTREL_UNCHECKED bool from_loader(const void* caller) noexcept {
  // Read on first use, from inside malloc: plain words, which a race only writes twice alike.
  static std::uintptr_t begin = 0, end = 0;
  if (__atomic_load_n(&end, __ATOMIC_ACQUIRE) == 0) {
    const Span span = loader_span();
    __atomic_store_n(&begin, span.begin, __ATOMIC_RELAXED);
    __atomic_store_n(&end, span.end == 0 ? 1 : span.end, __ATOMIC_RELEASE);
  }
  const auto at = reinterpret_cast<std::uintptr_t>(caller);
  return at >= __atomic_load_n(&begin, __ATOMIC_RELAXED) && at < __atomic_load_n(&end, __ATOMIC_RELAXED);
}

// While one lives, the blocks this thread makes are left out of the leak report.
class LoaderBlocks {
 public:
  OSTREL_UNCHECKED explicit LoaderBlocks(const void* caller) noexcept : loader_(from_loader(caller)) {
    if (loader_) __lsan_disable();
  }
  OSTREL_UNCHECKED ~LoaderBlocks() {
    if (loader_) __lsan_enable();
  }
  LoaderBlocks(const LoaderBlocks&) = delete;
  LoaderBlocks& operator=(const LoaderBlocks&) = delete;

 private:
  bool loader_;
};
// In each function the loader calls.
#define OSTREL_LOADER_BLOCKS const LoaderBlocks loader_blocks(__builtin_return_address(0))
#else
#define OSTREL_LOADER_BLOCKS
#endif

}  // namespace

extern "C" {

OSTREL_UNCHECKED void* malloc(std::size_t bytes) noexcept {
  OSTREL_LOADER_BLOCKS;
  // A small block goes straight on to glibc's, with nothing to save or restore on the way.
  if (bytes >= SURELY_SMALL) [[unlikely]]
    return large_block(bytes);
  return made_small(OSTREL_SMALL(malloc)(bytes));
}

OSTREL_UNCHECKED void free(void* block) noexcept {
  if (block) give_back(block);
}

OSTREL_UNCHECKED void* calloc(std::size_t count, std::size_t size) noexcept {
  OSTREL_LOADER_BLOCKS;
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return OSTREL_SMALL(calloc)(count, size);
  if (large(bytes)) {
    if (void* block = heap::allocate(bytes)) {
      if (!taken_from_heap(block)) return nullptr;
      std::memset(block, 0, bytes);
      return block;
    }
  }
  void* block = OSTREL_SMALL(calloc)(count, size);
  return bytes < SURELY_SMALL ? made_small(block) : taken(block);
}

OSTREL_UNCHECKED void* realloc(void* block, std::size_t bytes) noexcept {
  OSTREL_LOADER_BLOCKS;
  if (!block) return malloc(bytes);
  if (bytes == 0) {  // as glibc's: the block is freed
    give_back(block);
    return nullptr;
  }
  const std::size_t held = counted(block);
  // Between two small blocks glibc's own realloc, which nothing counts; a block that is or becomes
  // large moves through malloc, so that the account sees both ends.
  if (held == 0 && bytes < SURELY_SMALL && !in_heap(block)) {
    const std::size_t was = small_heap_size(block);
    void* moved = OSTREL_SMALL(realloc)(block, bytes);
    if (moved) account::note_small(static_cast<std::int64_t>(small_heap_size(moved)) - static_cast<std::int64_t>(was));
    return moved;
  }
  // A block the sanitizer made for itself while it set itself up is moved among its own, which
  // nothing measures: only the sanitizer knows what it holds.
  if (SANITIZED && held == 0 && !in_heap(block) && small_heap_size(block) == 0)
    return OSTREL_SMALL(realloc)(block, bytes);
  const std::size_t holds = in_heap(block) ? held : small_heap_usable(block);
  // Kept where it is when it still fits well; under the sanitizer a block's end is poisoned where
  // it was asked to end, so there it always moves.
  if (!SANITIZED && in_heap(block) && bytes <= held && bytes >= held / 2) return block;
  void* moved = malloc(bytes);
  if (!moved) return nullptr;
  std::memcpy(moved, block, bytes < holds ? bytes : holds);
  give_back(block);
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
