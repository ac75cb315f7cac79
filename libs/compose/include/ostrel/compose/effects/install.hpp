#pragma once
// Start-up: makes the layer-effects renderer the compositor's, so that every later render draws
// shadows, glows, strokes, overlays, satin and bevels. Until it is called a layer's effects draw
// nothing. Calling it again changes nothing.

namespace ostrel::compose::effects {

void install();

}  // namespace ostrel::compose::effects
