#include "ostrel/base/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

namespace ostrel::base {

void parallel_for(std::size_t count, FunctionRef<void(std::size_t)> body) {
  if (count == 0) return;
  if (count == 1) {
    body(0);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
  });
}

void parallel_for_ranges(std::size_t count, std::size_t grain, FunctionRef<void(std::size_t, std::size_t)> body) {
  if (count == 0) return;
  if (grain == 0) grain = 1;
  if (count <= grain) {
    body(0, count);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

std::size_t worker_count() {
  const auto all = static_cast<std::size_t>(tbb::info::default_concurrency());
  const auto allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return allowed < all ? (allowed < 1 ? 1 : allowed) : all;
}

WorkerLimit::WorkerLimit(std::size_t threads)
    : control_(new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads < 1 ? 1 : threads)) {}

WorkerLimit::~WorkerLimit() { delete static_cast<tbb::global_control*>(control_); }

}  // namespace ostrel::base
