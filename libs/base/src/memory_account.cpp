#include "ostrel/base/memory_account.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>

#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/saturating.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator interface, whose header GCC does not install.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() noexcept;
#endif

namespace ostrel::base::memory_account {
namespace {

// Read and written from inside malloc: plain atomics of static storage, nothing that allocates.
std::atomic<std::uint64_t> g_held{0};
// The small blocks, which a thread may see freed before the thread that made them hands them on:
// signed, and read as none while below zero.
std::atomic<std::int64_t> g_small{0};
std::atomic<std::int64_t> g_large_of_malloc{0};
thread_local std::int64_t t_small = 0;
constexpr std::int64_t HAND_ON = std::int64_t{1} << 20;
std::atomic<std::uint64_t> g_peak{0};
std::atomic<std::uint64_t> g_ceiling{NO_CEILING};
std::atomic<bool> g_fed{false};
// The blocks refused, and by how much the last one passed the ceiling.
std::atomic<std::uint64_t> g_refusals{0};
std::atomic<std::uint64_t> g_last_short{0};
std::atomic<std::uint64_t> g_last_wanted{0};
std::atomic<RefusalNotice> g_refusal_notice{nullptr};
std::atomic<std::uint64_t> g_works_held{0};
std::atomic<std::int64_t> g_works_documents{0};
std::atomic<std::uint64_t> g_works_wanted{0};

// Filled from the front, a slot at a time; a slot is read once its `ready` flag is set.
constexpr std::size_t MOST_GIVERS = 32;
struct Slot {
  std::atomic<std::uint64_t (*)()> held{nullptr};
  std::atomic<std::uint64_t (*)(std::uint64_t, bool)> give{nullptr};
  std::atomic<bool> last{false};
  std::atomic<bool> ready{false};
};
std::array<Slot, MOST_GIVERS> g_givers{};
std::atomic<std::size_t> g_giver_count{0};

template <class F>
void each_giver(F&& f) {
  const std::size_t n = std::min(g_giver_count.load(std::memory_order_acquire), MOST_GIVERS);
  for (std::size_t i = 0; i < n; ++i)
    if (g_givers[i].ready.load(std::memory_order_acquire)) f(g_givers[i]);
}

// The Unrefused scopes alive on this thread.
thread_local int t_unrefused = 0;

// Set while this thread asks the caches from inside the allocator: what they free on the way
// must not ask them again.
thread_local bool t_giving = false;

std::uint64_t small_now() noexcept {
  const std::int64_t n = g_small.load(std::memory_order_relaxed);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

void raise_peak(std::uint64_t now) noexcept {
  std::uint64_t seen = g_peak.load(std::memory_order_relaxed);
  while (now > seen && !g_peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

std::uint64_t ask(std::uint64_t wanted, bool wait) {
  std::uint64_t given = 0;
  for (const bool last : {false, true}) {
    each_giver([&](Slot& slot) {
      if (given < wanted && slot.last.load(std::memory_order_relaxed) == last)
        given += slot.give.load(std::memory_order_relaxed)(wanted - given, wait);
    });
  }
  return given;
}

// What the account keeps free below its ceiling for the blocks taken side by side.
std::uint64_t margin_below(std::uint64_t ceiling) noexcept { return std::max(std::uint64_t{64} << 20, ceiling / 16); }

bool take_blocks(std::size_t bytes, bool unrefused) noexcept {
  // The pool's workers take blocks side by side, so what the caches give for one block is soon
  // taken by the others: they are asked for a margin beside it, then for everything they hold,
  // before the block is refused.
  for (int round = 0;; ++round) {
    const std::uint64_t before = g_held.fetch_add(bytes, std::memory_order_relaxed);
    const std::uint64_t ceiling = g_ceiling.load(std::memory_order_relaxed);
    // The pages the block heap keeps of freed blocks count with what is held: the process's
    // resident memory is what the ceiling bounds.
    const std::uint64_t now = before + bytes + small_now() + block_heap::slack_bytes();
    if (now <= ceiling && before + bytes >= before) {
      raise_peak(now);
      return true;
    }
    g_held.fetch_sub(bytes, std::memory_order_relaxed);
    if (round == 2 || t_giving) {
      // A block asked for while an exception unwinds is the cleanup's (the JSON library lists what a
      // value frees before freeing it): refused, it would end the process from inside a destructor.
      // One a coder asks for once its work was admitted at its weight is its own too.
      if (std::uncaught_exceptions() == 0 && !unrefused) {
        g_last_short.store(now - std::min(now, ceiling), std::memory_order_relaxed);
        g_last_wanted.store(now, std::memory_order_relaxed);
        g_refusals.fetch_add(1, std::memory_order_release);
        if (const RefusalNotice notice = g_refusal_notice.load(std::memory_order_relaxed)) notice(bytes);
        return false;
      }
      raise_peak(g_held.fetch_add(bytes, std::memory_order_relaxed) + bytes + small_now());
      return true;
    }
    const std::uint64_t short_by = now - std::min(now, ceiling);
    t_giving = true;
    try {
      (void)ask(round == 0 ? short_by + margin_below(ceiling) : UINT64_MAX, false);
    } catch (...) {
      // A cache that could not let go gives nothing; the block is refused as it would be.
    }
    // What the caches gave lies in free blocks whose pages are still in place, where the next block
    // may not fit: given back to the system too.
    block_heap::trim();
    t_giving = false;
  }
}

}  // namespace

bool take(std::size_t bytes) noexcept { return take_blocks(bytes, t_unrefused > 0); }

bool take_within(std::size_t bytes) noexcept { return take_blocks(bytes, false); }

Unrefused::Unrefused() noexcept { ++t_unrefused; }
Unrefused::~Unrefused() { --t_unrefused; }

void give_back(std::size_t bytes) noexcept { g_held.fetch_sub(bytes, std::memory_order_relaxed); }

void take_anyway(std::size_t bytes) noexcept {
  raise_peak(g_held.fetch_add(bytes, std::memory_order_relaxed) + bytes + small_now());
}

void note_small(std::int64_t bytes) noexcept {
  t_small += bytes;
  if (t_small < HAND_ON && t_small > -HAND_ON) return;
  const std::int64_t handed = t_small;
  t_small = 0;
  const std::int64_t small = g_small.fetch_add(handed, std::memory_order_relaxed) + handed;
  if (handed > 0 && small > 0) raise_peak(g_held.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(small));
}

void note_large_of_malloc(std::int64_t bytes) noexcept {
  g_large_of_malloc.fetch_add(bytes, std::memory_order_relaxed);
}

void settle_small(std::uint64_t bytes) noexcept {
  g_small.store(static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX)), std::memory_order_relaxed);
}

std::uint64_t small_in_use() noexcept {
#if defined(__SANITIZE_ADDRESS__)
  // There malloc is the sanitizer's, and glibc's arenas hold next to nothing.
  const std::uint64_t in_use = __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
  const struct mallinfo2 info = ::mallinfo2();
  const std::uint64_t in_use = info.uordblks + info.hblkhd;
#else
  return small_now();
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__GLIBC__)
  const std::int64_t large = g_large_of_malloc.load(std::memory_order_relaxed);
  const std::uint64_t counted = large > 0 ? static_cast<std::uint64_t>(large) : 0;
  return in_use > counted ? in_use - counted : 0;
#endif
}

void feed() noexcept { g_fed.store(true, std::memory_order_relaxed); }

void set_works_held(std::uint64_t bytes) noexcept { g_works_held.store(bytes, std::memory_order_relaxed); }
std::uint64_t works_held() noexcept { return g_works_held.load(std::memory_order_relaxed); }
void add_works_documents(std::int64_t bytes) noexcept { g_works_documents.fetch_add(bytes, std::memory_order_relaxed); }
std::uint64_t works_documents() noexcept {
  const std::int64_t n = g_works_documents.load(std::memory_order_relaxed);
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

Wanting::Wanting(std::uint64_t bytes) noexcept : bytes_(bytes) {
  g_works_wanted.fetch_add(bytes_, std::memory_order_relaxed);
}
Wanting::~Wanting() { g_works_wanted.fetch_sub(bytes_, std::memory_order_relaxed); }
std::uint64_t works_wanted() noexcept { return g_works_wanted.load(std::memory_order_relaxed); }

void set_refusal_notice(RefusalNotice notice) noexcept { g_refusal_notice.store(notice, std::memory_order_relaxed); }

bool fed() noexcept { return g_fed.load(std::memory_order_relaxed); }

std::uint64_t held() noexcept { return g_held.load(std::memory_order_relaxed) + small_now(); }

std::uint64_t peak() noexcept { return g_peak.load(std::memory_order_relaxed); }

void reset_peak() noexcept { g_peak.store(held(), std::memory_order_relaxed); }

std::uint64_t ceiling() noexcept { return g_ceiling.load(std::memory_order_relaxed); }

void set_ceiling(std::uint64_t bytes) noexcept { g_ceiling.store(bytes, std::memory_order_relaxed); }

std::uint64_t refusals() noexcept { return g_refusals.load(std::memory_order_acquire); }

std::uint64_t last_short() noexcept { return g_last_short.load(std::memory_order_relaxed); }

std::uint64_t last_wanted() noexcept { return g_last_wanted.load(std::memory_order_relaxed); }

std::uint64_t room() noexcept {
  const std::uint64_t c = ceiling();
  if (c == NO_CEILING) return NO_CEILING;
  const std::uint64_t h = held();
  return h >= c ? 0 : c - h;
}

void enlist(Giver giver) noexcept {
  const std::size_t slot = g_giver_count.fetch_add(1, std::memory_order_acq_rel);
  // More caches than the table holds is a programming error; the extra ones stay out of the
  // account rather than fail.
  if (slot >= MOST_GIVERS) return;
  g_givers[slot].held.store(giver.held, std::memory_order_relaxed);
  g_givers[slot].give.store(giver.give, std::memory_order_relaxed);
  g_givers[slot].last.store(giver.last, std::memory_order_relaxed);
  g_givers[slot].ready.store(true, std::memory_order_release);
}

std::uint64_t keep_within(std::uint64_t budget, std::uint64_t held) noexcept {
  const std::uint64_t c = ceiling();
  if (c == NO_CEILING) return budget;
  const std::uint64_t margin = margin_below(c);
  const std::uint64_t free = room();
  if (free >= margin) return budget;
  const std::uint64_t lacking = margin - free;
  return std::min(budget, held > lacking ? held - lacking : 0);
}

std::unique_lock<std::mutex> lock_to_give(std::mutex& lock, bool wait) {
  std::unique_lock guard(lock, std::defer_lock);
  if (wait) {
    guard.lock();
  } else {
    (void)guard.try_lock();
  }
  return guard;
}

std::uint64_t caches_held() {
  std::uint64_t held = 0;
  each_giver([&](Slot& slot) { held += slot.held.load(std::memory_order_relaxed)(); });
  return held;
}

std::uint64_t give_way(std::uint64_t wanted) { return wanted == 0 ? 0 : ask(wanted, true); }

void make_room(std::uint64_t bytes, std::uint64_t room) {
  const std::uint64_t free = room - std::min(room, caches_held());
  std::uint64_t wanted = bytes > free ? bytes - free : 0;
  if (const std::uint64_t c = ceiling(); c != NO_CEILING) {
    const std::uint64_t needed = sat_add(bytes, margin_below(c));
    const std::uint64_t has = memory_account::room();
    if (needed > has) wanted = std::max(wanted, needed - has);
  }
  (void)give_way(wanted);
}

}  // namespace ostrel::base::memory_account
