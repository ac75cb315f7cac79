/*
 * Keeps a per-thread chain of budgets: the newest one is charged, and destroying budgets newest
 * first, on their own thread, reinstates the one before.
 */
#include "decode_budget.hpp"

namespace ostrel::cms::detail {
namespace {

thread_local DecodeBudget* CURRENT = nullptr;

}  // namespace

DecodeBudget::DecodeBudget() : previous_(CURRENT) { CURRENT = this; }

DecodeBudget::~DecodeBudget() { CURRENT = previous_; }

bool DecodeBudget::take(std::size_t values) {
  DecodeBudget* b = CURRENT;
  if (!b) return true;
  if (values > b->left_) return false;
  b->left_ -= values;
  return true;
}

}  // namespace ostrel::cms::detail
