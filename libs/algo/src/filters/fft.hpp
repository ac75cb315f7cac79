#pragma once
// Complex double-precision FFTs of one length through FFTW: unnormalised, in place. Planning is not
// thread-safe in FFTW, so plans are made and destroyed under one lock; running a plan on other
// arrays is safe from any thread.

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>

namespace ostrel::algo::fft {

using Complex = std::complex<double>;

class Transform {
 public:
  // None when FFTW cannot plan the length.
  static std::optional<Transform> make(std::size_t n, bool inverse);
  void run(Complex* data) const;
  std::size_t size() const noexcept { return n_; }
  // FFTW keeps its own workspace: callers need no scratch.
  static constexpr std::size_t scratch_len() noexcept { return 0; }

 private:
  std::shared_ptr<void> plan_;
  std::size_t n_ = 0;
};

}  // namespace ostrel::algo::fft
