#include "effects/planes.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "ostrel/base/memory_account.hpp"

namespace ostrel::compose::effects::planes {

namespace {

// Planes below this are left to the allocator, whose small blocks are reused anyway.
constexpr std::size_t kMinKeptBytes = std::size_t{1} << 20;
// What the free planes may hold at most.
constexpr std::uint64_t kKeptLimit = std::uint64_t{512} << 20;

template <class T>
std::size_t bytes_of(const std::vector<T>& v) noexcept {
  return v.capacity() * sizeof(T);
}

template <class T>
struct Shelf {
  std::deque<std::vector<T>> free;  // oldest first
};

struct Pool {
  std::mutex lock;
  Shelf<float> floats;
  Shelf<std::uint32_t> indices;
  std::uint64_t kept = 0;
};

std::uint64_t give_planes(std::uint64_t wanted, bool wait);

Pool& pool() {
  static Pool* p = [] {
    base::memory_account::enlist({&kept_bytes, &give_planes});
    return new Pool;  // never destroyed: planes are given back from threads that outlive main
  }();
  return *p;
}

// The oldest planes first, floats before indices.
std::uint64_t give_planes(std::uint64_t wanted, bool wait) {
  Pool& p = pool();
  std::deque<std::vector<float>> floats;
  std::deque<std::vector<std::uint32_t>> indices;
  std::uint64_t given = 0;
  {
    const auto guard = base::memory_account::lock_to_give(p.lock, wait);
    if (!guard) return 0;
    const auto drop = [&](auto& from, auto& to) {
      while (given < wanted && !from.empty()) {
        const std::uint64_t bytes = from.front().capacity() * sizeof(from.front()[0]);
        given += bytes;
        p.kept -= bytes;
        to.push_back(std::move(from.front()));
        from.pop_front();
      }
    };
    drop(p.floats.free, floats);
    drop(p.indices.free, indices);
  }
  return given;
}

template <class T>
Shelf<T>& shelf(Pool& p) {
  if constexpr (std::is_same_v<T, float>) {
    return p.floats;
  } else {
    return p.indices;
  }
}

// The smallest kept plane that holds n values without wasting most of itself. When none does, the
// kept planes too small for it are let go first: the builds that follow are of the same regions
// (the next band's are as tall as this one's, the first band's cut short by the canvas top), so
// such a plane would sit kept beside the new one and never serve again, where freed its pages serve
// the new plane.
template <class T>
std::vector<T> take_kept(std::size_t n) {
  if (n * sizeof(T) < kMinKeptBytes) return {};
  Pool& p = pool();
  std::deque<std::vector<T>> smaller;
  std::lock_guard guard(p.lock);
  auto& free = shelf<T>(p).free;
  const std::size_t most = std::max(n * 2, n + (kMinKeptBytes * 4) / sizeof(T));
  auto best = free.end();
  for (auto it = free.begin(); it != free.end(); ++it) {
    const std::size_t c = it->capacity();
    if (c < n || c > most) continue;
    if (best == free.end() || c < best->capacity()) best = it;
  }
  if (best == free.end()) {
    for (auto it = free.begin(); it != free.end();) {
      if (it->capacity() >= n) {
        ++it;
        continue;
      }
      p.kept -= bytes_of(*it);
      smaller.push_back(std::move(*it));
      it = free.erase(it);
    }
    return {};
  }
  std::vector<T> v = std::move(*best);
  free.erase(best);
  p.kept -= bytes_of(v);
  return v;
}

template <class T>
void give_kept(std::vector<T>&& v) noexcept {
  const std::size_t bytes = bytes_of(v);
  if (bytes < kMinKeptBytes || bytes > kKeptLimit) {
    std::vector<T>().swap(v);
    return;
  }
  Pool& p = pool();
  {
    std::lock_guard guard(p.lock);
    auto& mine = shelf<T>(p).free;
    auto& other = shelf<std::conditional_t<std::is_same_v<T, float>, std::uint32_t, float>>(p).free;
    // A plane is kept only where the memory account has room beside the ceiling to spare.
    const std::uint64_t limit = base::memory_account::keep_within(kKeptLimit, p.kept + bytes);
    if (bytes > limit) {
      std::vector<T>().swap(v);
      return;
    }
    while (p.kept + bytes > limit) {
      // The oldest plane of either kind goes first; floats are by far the more common.
      if (!mine.empty()) {
        p.kept -= bytes_of(mine.front());
        mine.pop_front();
      } else if (!other.empty()) {
        p.kept -= bytes_of(other.front());
        other.pop_front();
      } else {
        break;
      }
    }
    try {
      mine.push_back(std::move(v));
      p.kept += bytes;
    } catch (...) {
      // No room for the record: the plane is simply freed below.
    }
  }
  std::vector<T>().swap(v);
}

template <class T>
std::vector<T> take_any(std::size_t n) {
  std::vector<T> v = take_kept<T>(n);
  if (v.capacity() >= n && v.capacity() > 0) {
    v.resize(n);
    return v;
  }
  return std::vector<T>(n);
}

}  // namespace

std::vector<float> take(std::size_t n) { return take_any<float>(n); }

std::vector<float> take_filled(std::size_t n, float fill) {
  std::vector<float> v = take(n);
  std::fill(v.begin(), v.end(), fill);
  return v;
}

void give(std::vector<float>&& plane) noexcept { give_kept(std::move(plane)); }

std::vector<std::uint32_t> take_indices(std::size_t n) { return take_any<std::uint32_t>(n); }

void give(std::vector<std::uint32_t>&& plane) noexcept { give_kept(std::move(plane)); }

std::uint64_t release() noexcept {
  Pool& p = pool();
  std::deque<std::vector<float>> floats;
  std::deque<std::vector<std::uint32_t>> indices;
  std::uint64_t freed;
  {
    std::lock_guard guard(p.lock);
    floats.swap(p.floats.free);
    indices.swap(p.indices.free);
    freed = p.kept;
    p.kept = 0;
  }
  return freed;
}

std::uint64_t kept_bytes() noexcept {
  Pool& p = pool();
  std::lock_guard guard(p.lock);
  return p.kept;
}

}  // namespace ostrel::compose::effects::planes
