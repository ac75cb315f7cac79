#include "slice_bounds.hpp"

#include <limits>

#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::engine {

geom::Rect slice_bounds(const doc::Layer& layer) {
  // A slice follows the layer wherever it lies, on the canvas or off it.
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  const geom::Rect everywhere{lo, lo, hi, hi};
  geom::Rect r = compose::layer_bounds(layer, everywhere);
  if (r.is_empty() || !compose::has_enabled_effects(layer)) return r;
  return r.inflate(compose::effects_renderer().margin(layer));
}

}  // namespace ostrel::engine
