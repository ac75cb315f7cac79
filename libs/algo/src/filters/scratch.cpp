#include "pixel_ops.hpp"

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

}  // namespace ostrel::algo::detail
