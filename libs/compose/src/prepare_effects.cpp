// Effect maps of a region built before its tiles: each tile of the render then finds them ready
// instead of building the same maps side by side.

#include "ostrel/base/parallel.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

void prepare_effects(std::span<const doc::Layer> layers, const geom::Rect& region, const Ctx& ctx) {
  const EffectsRenderer& fx = effects_renderer();
  const auto listed = fx.effect_layers(layers, region);
  if (listed.empty()) return;
  // The worker state of a tile render of this document, installed on every worker that prepares.
  const auto space = ctx.doc && ctx.mode == color::ColorMode::Cmyk
                         ? color::convert::CmykSpace::for_profile(ctx.doc->icc_profile)
                         : nullptr;
  const bool hdr = ctx.depth == color::SampleType::F32;
  const bool lab_mix = ctx.mode == color::ColorMode::Lab;
  const auto prepare = [&](std::size_t i) {
    if (!listed[i]) return;
    color::convert::Restore cmyk(space);
    psblend::FlagScope flags(hdr, lab_mix);
    // The maps now sit in the context; this call needs no hold on them.
    (void)fx.effect_maps(*listed[i], region, ctx);
  };
  if (listed.size() == 1) {
    prepare(0);
  } else {
    base::parallel_for(listed.size(), prepare);
  }
}

}  // namespace ostrel::compose
