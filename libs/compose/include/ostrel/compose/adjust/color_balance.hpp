#pragma once
// Color Balance: per channel, shadow and highlight shifts move the black and white points and the
// midtone shift bends the curve between them.

#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::compose::adjust {

// The new value of channel 0, 1 or 2 (R, G, B) of a pixel whose value in that channel is x.
float color_balance_channel(const doc::adjust::ColorBalance& balance, bool preserve_luminosity, int channel,
                            float x);

}  // namespace ostrel::compose::adjust
