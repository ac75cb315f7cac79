// An adjustment layer evaluated on the pixels composited below it, in the document's terms.

#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/stack_hooks.hpp"

namespace ostrel::compose {

void apply_adjustment_layer(const doc::adjust::Adjustment& adjustment, Buffer& pixels, const Ctx& ctx) {
  adjust::apply_in(adjustment, pixels, ctx.tone_gamma, ctx.depth, ctx.mode);
}

}  // namespace ostrel::compose
