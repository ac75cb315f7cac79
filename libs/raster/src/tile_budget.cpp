/*
 * Puts the byte size of planned tiles before an installed measure, which may refuse them before
 * they are made. With no measure installed, or for zero bytes, admission succeeds at once. While a
 * Together lives, admissions on its thread add up, and the measure is asked about the running
 * total.
 */
#include "ostrel/raster/tile_budget.hpp"

#include <atomic>

#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/tile.hpp"

namespace ostrel::raster::tile_budget {
namespace {

std::atomic<Measure> installed{nullptr};

struct Sum {
  bool active = false;
  std::uint64_t bytes = 0;
};
thread_local Sum together;

}  // namespace

void install(Measure measure) noexcept { installed.store(measure, std::memory_order_release); }

std::uint64_t tile_bytes(std::uint64_t positions, const color::PixelFormat& format) noexcept {
  return base::sat_mul(positions, std::uint64_t{TILE_PIXELS} * format.bytes_per_pixel());
}

std::expected<void, AllocationError> admit(std::uint64_t bytes) {
  const Measure measure = installed.load(std::memory_order_acquire);
  if (!measure || bytes == 0) return {};
  // Inside a Together, admitting 100 and then 50 asks about 150; if that is refused, the sum stays
  // at 100.
  const std::uint64_t total = together.active ? base::sat_add(together.bytes, bytes) : bytes;
  if (!measure(total)) return std::unexpected(AllocationError::OutOfMemory{total});
  if (together.active) together.bytes = total;
  return {};
}

std::expected<void, AllocationError> admit_tiles(std::uint64_t positions, const color::PixelFormat& format) {
  return admit(tile_bytes(positions, format));
}

// A nested scope joins the sum already running, and only the outermost one clears it.
Together::Together() noexcept : outermost_(!together.active) {
  if (outermost_) together = {true, 0};
}

Together::~Together() {
  if (outermost_) together = {};
}

}  // namespace ostrel::raster::tile_budget
