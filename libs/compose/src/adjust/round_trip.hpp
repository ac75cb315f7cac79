#pragma once
// Stored CMYK and Lab pixels adjusted by the kinds that have no form of their own on the stored
// values (Exposure, Vibrance, Photo Filter, Channel Mixer, Color Lookup, Selective Color, Black &
// White, Gradient Map, colorized Hue/Saturation, Levels and Curves in another space), evaluated on
// the pixel's sRGB colour. A plain round trip would convert every pixel back, and a CMYK pixel
// would be separated again, moving ink between the plates (rich black into K, cyan into magenta),
// even where the adjustment changed nothing. Instead the stored values move by the change of the
// converted colour, v' = clamp(v + conv(rgb') − conv(rgb), 0, 1), as CMYK- and Lab-space tone
// tables move an RGB pixel; a pixel whose colour the adjustment leaves alone keeps its values
// exactly, and a Lab colour outside sRGB keeps what the adjustment did not change.
//
// Inks: where a plate cannot follow (empty, or full) the move is corrected towards the colour;
// inks that would still show it worse than its plain separation take that separation.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "ostrel/compose/adjust/depth.hpp"
#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::compose::adjust {

// The depth a stored layer's RGB evaluation runs at in a document of `depth`: colours converted from
// stored samples lie on no 8- or 16-bit grid, so the tone tables do not round them on the way (the
// samples are rounded when stored); Posterize and Threshold keep their 16-bit rules, and float
// documents their float forms.
Depth stored_rgb_depth(const doc::adjust::Adjustment& adjustment, Depth depth);

// Working lists of one caller, reused from call to call.
struct RoundTripScratch {
  std::vector<Rgba> before;
  std::vector<Rgba> after;
};

// Adjusts the stored Lab values (L/100, (a+128)/255, (b+128)/255) of the pixels of `rect` as
// ink_round_trip does the inks.
void lab_round_trip(const PreparedAdjustment& rgb, const geom::Rect& rect,
                    std::span<std::array<float, 3>> values, std::span<const float> alpha,
                    RoundTripScratch& scratch);

// Adjusts the inks (C, M, Y, K) of the pixels of `rect`, row-major, in place. `alpha` holds one value
// per pixel (empty: all opaque); a pixel whose alpha is 0 or less is left alone. The conversions use
// the calling thread's CMYK space. `rgb` is the RGB evaluation of the adjustment for the document.
void ink_round_trip(const PreparedAdjustment& rgb, const geom::Rect& rect,
                    std::span<std::array<float, 4>> inks, std::span<const float> alpha,
                    RoundTripScratch& scratch);

}  // namespace ostrel::compose::adjust
