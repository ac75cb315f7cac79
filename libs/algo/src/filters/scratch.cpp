/*
 * Keeps float memory alive for reuse, in per-thread scratch vectors and in one locked pool shared
 * by the process. take_buffer draws from the pool and give_buffer refills it, while the memory
 * account and release_pooled_buffers can empty it. Pool::bytes must match the summed capacities of
 * the free list, so both change under the lock.
 */
#include "pixel_ops.hpp"

#include "ostrel/algo/filters/apply.hpp"

#include <mutex>

#include "ostrel/base/memory_account.hpp"

namespace ostrel::algo::detail {

// slot must be 0 to 7. Asking for a slot again on the same thread returns the same vector and may
// move its storage, so buffers in use together need different slots.
std::vector<float>& scratch(int slot, std::size_t n) {
  thread_local std::vector<float> buffers[8];
  auto& b = buffers[slot];
  b.resize(n);
  return b;
}

std::vector<double>& scratch_f64(int slot, std::size_t n) {
  thread_local std::vector<double> buffers[4];
  auto& b = buffers[slot];
  b.resize(n);
  return b;
}

namespace {

struct Pool {
  std::mutex lock;
  std::vector<std::vector<float>> free;
  std::size_t bytes = 0;
};
std::uint64_t pooled_bytes();
std::uint64_t give_pooled(std::uint64_t wanted, bool wait);

Pool& pool() {
  static Pool p;
  static const bool enlisted = (base::memory_account::enlist({&pooled_bytes, &give_pooled}), true);
  (void)enlisted;
  return p;
}
// A batch of tiles holds at most 256 MiB of results; the pool keeps up to twice that while a run
// goes on.
constexpr std::size_t kPoolBytes = std::size_t{512} << 20;
// Buffers above this size go back to the system rather than sit in the pool.
constexpr std::size_t kPoolLimit = std::size_t{16} << 20;

std::uint64_t pooled_bytes() {
  Pool& p = pool();
  std::lock_guard guard(p.lock);
  return p.bytes;
}

std::uint64_t give_pooled(std::uint64_t wanted, bool wait) {
  Pool& p = pool();
  // Declared outside the locked block so the memory is freed after the lock is released.
  std::vector<std::vector<float>> idle;
  std::uint64_t given = 0;
  {
    const auto guard = base::memory_account::lock_to_give(p.lock, wait);
    if (!guard) return 0;
    while (given < wanted && !p.free.empty()) {
      // Read before the move, which empties the source vector.
      const std::size_t bytes = p.free.back().capacity() * sizeof(float);
      given += bytes;
      p.bytes -= bytes;
      idle.push_back(std::move(p.free.back()));
      p.free.pop_back();
    }
  }
  return given;
}

}  // namespace

std::vector<float> take_buffer(std::size_t n) {
  std::vector<float> out;
  {
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    if (!p.free.empty()) {
      out = std::move(p.free.back());
      p.free.pop_back();
      p.bytes -= out.capacity() * sizeof(float);
    }
  }
  // Growing happens outside the lock, since it may allocate.
  out.resize(n);
  return out;
}

// A refused buffer is not moved from and stays with the caller.
void give_buffer(std::vector<float>&& buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > kPoolLimit) return;
  Pool& p = pool();
  std::lock_guard guard(p.lock);
  const std::size_t bytes = buffer.capacity() * sizeof(float);
  if (p.bytes + bytes > base::memory_account::keep_within(kPoolBytes, p.bytes + bytes)) return;
  p.bytes += bytes;
  p.free.push_back(std::move(buffer));
}

}  // namespace ostrel::algo::detail

namespace ostrel::algo {

void release_pooled_buffers() {
  std::vector<std::vector<float>> idle;
  {
    detail::Pool& p = detail::pool();
    std::lock_guard guard(p.lock);
    // Swapped out under the lock, freed after it.
    idle.swap(p.free);
    p.bytes = 0;
  }
}

}  // namespace ostrel::algo
