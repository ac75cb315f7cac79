#include "ostrel/compose/caches.hpp"

#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/compose/masks_cache.hpp"
#include "ostrel/compose/shape_split.hpp"

namespace ostrel::compose::caches {

std::uint64_t release_unheld() {
  // The entries made from a layer go first: they hold its tiles, which the memo then sees unheld.
  std::uint64_t freed = release_stale_effect_maps();
  freed = base::sat_add(freed, masks::release_unheld());
  freed = base::sat_add(freed, shape_split::release_unheld());
  return base::sat_add(freed, bounds::release_unheld());
}

std::uint64_t held_bytes() {
  (void)release_unheld();
  // The memo holds no tile of its own once released: every tile it still has, a surface holds too.
  std::uint64_t held = effect_cache_bytes();
  held = base::sat_add(held, masks::cache_bytes());
  return base::sat_add(held, shape_split::cache_bytes());
}

}  // namespace ostrel::compose::caches
