#include "fft.hpp"

#include <fftw3.h>

#include <mutex>
#include <vector>

namespace ostrel::algo::fft {
namespace {

std::mutex& planner_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

std::optional<Transform> Transform::make(std::size_t n, bool inverse) {
  if (n == 0 || n > (std::size_t{1} << 30)) return std::nullopt;
  std::vector<Complex> probe(n);
  auto* data = reinterpret_cast<fftw_complex*>(probe.data());
  fftw_plan p;
  {
    std::lock_guard lock(planner_lock());
    p = fftw_plan_dft_1d(static_cast<int>(n), data, data, inverse ? FFTW_BACKWARD : FFTW_FORWARD,
                         FFTW_ESTIMATE | FFTW_UNALIGNED);
  }
  if (!p) return std::nullopt;
  Transform t;
  t.n_ = n;
  t.plan_ = std::shared_ptr<void>(p, [](void* q) {
    std::lock_guard lock(planner_lock());
    fftw_destroy_plan(static_cast<fftw_plan>(q));
  });
  return t;
}

void Transform::run(Complex* data) const {
  auto* d = reinterpret_cast<fftw_complex*>(data);
  fftw_execute_dft(static_cast<fftw_plan>(plan_.get()), d, d);
}

}  // namespace ostrel::algo::fft
