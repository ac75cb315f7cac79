#pragma once
// Resizing a layer's style with its pixels: Image Size scales every layer's effects by the mean of
// its two factors, Scale Effects one layer's by the factor asked for. Only the settings measured in
// pixels (and the pattern scales, which are sizes too) follow; nothing is rounded or clamped.

namespace ostrel::doc {
struct Effects;
namespace effects {
class Effect;
}

namespace effects {
// Multiplies the effect's pixel-measured settings by `factor`.
void scale(Effect& effect, float factor);
}  // namespace effects

// Scales every item; a factor other than exactly 1 also drops the stored Photoshop block, which
// would no longer describe the items.
void scale_effects(Effects& style, float factor);

}  // namespace ostrel::doc
