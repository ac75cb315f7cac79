/*
 * Produces a layer's mask values for a rectangle, choosing between three routes. If an enabled
 * mask is feathered, values are read from the cached combined mask of the whole canvas; otherwise
 * the vector mask is rendered directly and multiplied by the pixel mask, or the pixel mask is read
 * alone.
 */
#include "ostrel/compose/masks.hpp"

#include <cmath>
#include <mutex>

#include "ostrel/compose/context.hpp"
#include "ostrel/compose/masks_cache.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

namespace masks {

float feather_of(float feather) noexcept {
  // NaN, infinite, zero and negative feathers all mean no feather.
  if (!std::isfinite(feather) || !(feather > 0.0f)) return 0.0f;
  return feather > 1000.0f ? 1000.0f : feather;
}

}  // namespace masks

namespace {

// The render's compiled form of the vector mask, compiled by the first tile that needs it.
const vector::CompiledVectorMask& compiled(const doc::vector::VectorMask& vm, const Ctx& ctx) {
  std::shared_ptr<VectorMaskSlot> slot;
  {
    std::lock_guard guard(ctx.vector_masks.lock);
    for (const auto& [mask, s] : ctx.vector_masks.entries) {
      if (mask == vm) {
        slot = s;
        break;
      }
    }
    if (!slot) {
      slot = std::make_shared<VectorMaskSlot>();
      ctx.vector_masks.entries.emplace_back(vm, slot);
    }
  }
  // Compilation happens outside the list's lock, so it holds up only threads that need this same
  // mask. The slot kept in `entries` is what keeps the returned reference valid.
  std::call_once(slot->once, [&] { slot->mask.emplace(vm); });
  return *slot->mask;
}

}  // namespace

// Returns false only when the layer has neither mask, which leaves `out` untouched.
bool mask_vals_into(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx, std::vector<float>& out) {
  const auto& pm = layer.mask;
  const auto& vm = layer.vector_mask;
  const bool pm_feathered = pm && pm->enabled && masks::feather_of(pm->feather) > 0.0f;
  const bool vm_feathered = vm && vm->enabled && masks::feather_of(vm->feather) > 0.0f;
  if (pm_feathered || vm_feathered) {
    if (auto combined = masks::combined_mask(layer, ctx.canvas)) {
      combined->read_region_into(rect, out);
    } else {
      out.clear();
    }
    return true;
  }
  if (!vm) {
    if (!pm) return false;
    pm->values_into(rect, out);
    return true;
  }
  out = compiled(*vm, ctx).render(rect);
  if (pm) {
    // Kept per thread so that its storage is reused from one call to the next.
    thread_local std::vector<float> p;
    pm->values_into(rect, p);
    for (std::size_t i = 0; i < out.size() && i < p.size(); ++i) out[i] *= p[i];
  }
  return true;
}

std::optional<std::vector<float>> mask_vals(const doc::Layer& layer, const geom::Rect& rect, const Ctx& ctx) {
  std::vector<float> out;
  if (!mask_vals_into(layer, rect, ctx, out)) return std::nullopt;
  return out;
}

}  // namespace ostrel::compose
