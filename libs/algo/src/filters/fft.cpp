#include "fft.hpp"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace ostrel::algo::fft {
namespace {

std::mutex& planner_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

std::optional<Transform> Transform::make(std::size_t n, bool inverse, bool aligned) {
  if (n == 0 || n > (std::size_t{1} << 30)) return std::nullopt;
  // Estimated plans only: a measured one could differ from run to run and so could the last bits of
  // the results.
  // The plans live as long as the process: the cache is never destroyed, so they stay reachable to
  // the end rather than dangling from a map that exit has already taken apart.
  static auto& cache = *new std::map<std::tuple<std::size_t, bool, bool>, std::shared_ptr<void>>;
  std::lock_guard lock(planner_lock());
  auto& slot = cache[{n, inverse, aligned}];
  if (!slot) {
    AlignedBuffer probe(n);
    auto* data = reinterpret_cast<fftw_complex*>(probe.data());
    const unsigned flags = FFTW_ESTIMATE | (aligned ? 0u : FFTW_UNALIGNED);
    fftw_plan p = fftw_plan_dft_1d(static_cast<int>(n), data, data, inverse ? FFTW_BACKWARD : FFTW_FORWARD, flags);
    if (!p) return std::nullopt;
    // Kept until the process ends.
    slot = std::shared_ptr<void>(p, [](void*) {});
  }
  Transform t;
  t.n_ = n;
  t.plan_ = slot;
  return t;
}

void Transform::run(Complex* data) const {
  auto* d = reinterpret_cast<fftw_complex*>(data);
  fftw_execute_dft(static_cast<fftw_plan>(plan_.get()), d, d);
}

}  // namespace ostrel::algo::fft
