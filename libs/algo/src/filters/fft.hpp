#pragma once
// Complex double-precision FFTs of one length through FFTW: unnormalised, in place. Planning is not
// thread-safe in FFTW, so plans are made and destroyed under one lock; running a plan on other
// arrays is safe from any thread.

#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace ostrel::algo::fft {

using Complex = std::complex<double>;

// Storage whose start FFTW's vector code can rely on.
template <class T>
struct Aligned {
  using value_type = T;
  static constexpr std::align_val_t align{64};
  Aligned() = default;
  template <class U>
  Aligned(const Aligned<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), align)); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, align); }
  template <class U>
  bool operator==(const Aligned<U>&) const noexcept {
    return true;
  }
};
using AlignedBuffer = std::vector<Complex, Aligned<Complex>>;

class Transform {
 public:
  // None when FFTW cannot plan the length. An aligned transform runs only on arrays that start on
  // a 64-byte boundary (AlignedBuffer) and may use the vector units; the others take any array.
  // Plans are kept for the process, one per length, direction and alignment.
  static std::optional<Transform> make(std::size_t n, bool inverse, bool aligned = false);
  void run(Complex* data) const;
  std::size_t size() const noexcept { return n_; }
  // FFTW keeps its own workspace: callers need no scratch.
  static constexpr std::size_t scratch_len() noexcept { return 0; }

 private:
  std::shared_ptr<void> plan_;
  std::size_t n_ = 0;
};

}  // namespace ostrel::algo::fft
