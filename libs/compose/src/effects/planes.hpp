#pragma once
// Large float planes handed out again after use. Effect maps of a region are tens of megabytes each,
// and writing freshly mapped memory for the first time costs far more than the blurs and distance
// passes that fill it; a plane given back here serves the next build (the next band, the next
// render, the next temporary) with its pages already in place. What is kept is bounded and emptied
// with the effect cache.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::compose::effects::planes {

// A plane of n values; their contents are unspecified (a recycled plane keeps old values).
std::vector<float> take(std::size_t n);
// The same with every value set to `fill`.
std::vector<float> take_filled(std::size_t n, float fill);
// Hands a plane back for reuse; small planes are simply freed.
void give(std::vector<float>&& plane) noexcept;

// Index planes of the distance transforms, kept the same way.
std::vector<std::uint32_t> take_indices(std::size_t n);
void give(std::vector<std::uint32_t>&& plane) noexcept;

// Frees every kept plane; the bytes freed.
std::uint64_t release() noexcept;
// Bytes kept now.
std::uint64_t kept_bytes() noexcept;

// A plane taken for the length of a scope and given back at its end.
template <class T>
class Borrowed {
 public:
  explicit Borrowed(std::vector<T>&& v) : v_(std::move(v)) {}
  ~Borrowed() { give(std::move(v_)); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  std::vector<T>& operator*() noexcept { return v_; }
  std::vector<T>* operator->() noexcept { return &v_; }
  T* data() noexcept { return v_.data(); }
  T& operator[](std::size_t i) noexcept { return v_[i]; }

 private:
  std::vector<T> v_;
};

}  // namespace ostrel::compose::effects::planes
