/*
 * Hands out ids from one process-wide atomic counter that starts at 1, and formats layer ids as
 * text.
 */
#include "ostrel/doc/ids.hpp"

#include "ostrel/base/saturating.hpp"

namespace ostrel::doc {

std::atomic<std::uint64_t> NEXT_ID{1};

std::uint64_t draw_id() noexcept {
  return NEXT_ID.fetch_add(1, std::memory_order_relaxed);
}

void raise_next_id(std::uint64_t floor) noexcept {
  std::uint64_t current = NEXT_ID.load(std::memory_order_relaxed);
  // A failed exchange reloads current, so the loop also ends when another thread has already
  // passed the floor.
  while (current < floor && !NEXT_ID.compare_exchange_weak(current, floor, std::memory_order_relaxed,
                                                           std::memory_order_relaxed)) {
  }
}

// Drawing c uses up an id even on failure. With c = 5 and a largest stored id of 9, the counter
// rises to at least 10.
bool keep_stored_ids(std::uint64_t largest_stored) noexcept {
  const std::uint64_t c = draw_id();
  if (largest_stored < c) return true;
  if (largest_stored - c > MAX_STORED_ID_LEAD) return false;
  raise_next_id(base::sat_add(largest_stored, std::uint64_t{1}));
  return true;
}

std::string LayerId::debug_string() const {
  return "LayerId(" + std::to_string(value) + ")";
}

std::string LayerId::pretty_debug_string() const {
  return "LayerId(\n    " + std::to_string(value) + ",\n)";
}

}  // namespace ostrel::doc
