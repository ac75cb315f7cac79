#include "pixel_ops.hpp"

#include "ostrel/algo/filters/apply.hpp"

#include <mutex>

namespace ostrel::algo::detail {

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
Pool& pool() {
  static Pool p;
  return p;
}
// A batch of tiles holds at most 256 MiB of results; the pool keeps up to twice that.
constexpr std::size_t kPoolBytes = std::size_t{512} << 20;
// Buffers above this size go back to the system rather than sit in the pool.
constexpr std::size_t kPoolLimit = std::size_t{16} << 20;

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
  out.resize(n);
  return out;
}

void give_buffer(std::vector<float>&& buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > kPoolLimit) return;
  Pool& p = pool();
  std::lock_guard guard(p.lock);
  const std::size_t bytes = buffer.capacity() * sizeof(float);
  if (p.bytes + bytes > kPoolBytes) return;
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
    idle.swap(p.free);
    p.bytes = 0;
  }
}

}  // namespace ostrel::algo
