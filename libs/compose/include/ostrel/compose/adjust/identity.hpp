#pragma once
// Settings under which an adjustment gives every colour back as it was.

#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::compose::adjust {

// True when the adjustment, at any depth and in any mode, maps every colour to itself: neutral
// sliders (Brightness/Contrast, Exposure, Vibrance, Hue/Saturation without Colorize, Color
// Balance, Selective Color), Levels and Curves whose channels of their space are all the identity,
// a Photo Filter without density, an identity Channel Mixer, a colour lookup table that holds its
// own grid (or none that can be used), and a foreign adjustment, which is never evaluated.
//
// Such an adjustment is passed over rather than evaluated: its tables, rounded to the steps of a
// depth, and its formulas, of rounded constants, would otherwise move a stored value by a level or
// a few parts in a million. Checking costs a few comparisons (a whole table only for a lookup that
// is the identity up to its last entry), so it can be asked once per tile.
bool is_identity(const doc::adjust::Adjustment& adjustment);

}  // namespace ostrel::compose::adjust
