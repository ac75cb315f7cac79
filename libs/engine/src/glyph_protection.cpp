/*
 * Holds one process-wide flag, on until switched off; relaxed order suffices because the flag
 * publishes no other data.
 */
#include "glyph_protection.hpp"

#include <atomic>

namespace ostrel::engine {
namespace {

std::atomic<bool> protection{true};

}  // namespace

void set_shared_missing_glyph_protection(bool on) {
  protection.store(on, std::memory_order_relaxed);
}

bool shared_missing_glyph_protection() {
  return protection.load(std::memory_order_relaxed);
}

}  // namespace ostrel::engine
