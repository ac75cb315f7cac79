#pragma once
// The kinds that have no form of their own on ink amounts (Exposure, Vibrance, Photo Filter, Channel
// Mixer, Color Lookup, Selective Color, Black & White, Gradient Map, colorized Hue/Saturation, Levels
// and Curves outside CMYK space) act on a CMYK pixel through its sRGB colour. A plain round trip
// would separate every pixel again, moving ink between the plates (rich black into K, cyan into
// magenta) even where the adjustment changed nothing; instead the inks move by the change of the
// separated colour, ink' = clamp(ink + sep(rgb') − sep(rgb), 0, 1), as CMYK-space tone tables move
// an RGB pixel. Where a plate cannot follow (empty, or full) the move is corrected towards the
// colour; inks that would still show it worse than its plain separation take that separation. A
// pixel whose colour the adjustment leaves alone keeps its inks exactly.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/compose/adjust/depth.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::compose::adjust {

// The depth a stored layer's RGB evaluation runs at in a document of `depth`: colours converted from
// stored samples lie on no 8- or 16-bit grid, so the tone tables do not round them on the way (the
// samples are rounded when stored); Posterize and Threshold keep their 16-bit rules, and float
// documents their float forms.
Depth stored_rgb_depth(const doc::adjust::Adjustment& adjustment, Depth depth);

// Working lists of one caller, reused from call to call.
struct InkRoundTripScratch {
  std::vector<Rgba> before;
  std::vector<Rgba> after;
};

// Adjusts the inks (C, M, Y, K) of the pixels of `rect`, row-major, in place. `alpha` holds one value
// per pixel (empty: all opaque); a pixel whose alpha is 0 or less is left alone. The conversions use
// the calling thread's CMYK space. `rgb` is the RGB evaluation of the adjustment for the document.
void ink_round_trip(const PreparedAdjustment& rgb, const geom::Rect& rect, std::span<std::array<float, 4>> inks,
                    std::span<const float> alpha, InkRoundTripScratch& scratch);

}  // namespace ostrel::compose::adjust
