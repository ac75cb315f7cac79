#pragma once
// The colours a layer record keeps, as against its pixels: what a change of the document's colours
// (a depth change, a profile conversion) carries across with the samples.

#include <array>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/color/color.hpp"

namespace ostrel::doc {

struct Layer;
class Fill;
namespace effects {
class Effect;
}
namespace text_styles {
struct TextStyles;
}
namespace adjust {
class Adjustment;
}

// A fill's solid colour or its gradient stops.
void for_each_fill_color(Fill& fill, base::FunctionRef<void(color::Color&)> visit);
// An effect's colours and gradient stops.
void for_each_effect_color(effects::Effect& effect, base::FunctionRef<void(color::Color&)> visit);

// A fill layer's colour and gradient stops, a shape's fill and stroke paints, a type layer's colour
// and its runs', every effect's colours and gradient stops, an artboard's background, then the same
// for a group's children.
void for_each_stored_color(Layer& layer, base::FunctionRef<void(color::Color&)> visit);

// The colours a document's sheet of text styles gives its text: a character style's, and those of
// the text of a paragraph style and of the basic paragraph style.
void for_each_sheet_color(text_styles::TextStyles& sheet, base::FunctionRef<void(color::Color&)> visit);

// The RGB colours an adjustment layer keeps, its own and those of a group's children: Black &
// White's tint and Gradient Map's stops. Photo Filter's colour is left out: its formula takes it as
// an sRGB colour at every depth.
void for_each_adjustment_color(Layer& layer, base::FunctionRef<void(std::array<float, 3>&)> visit);
void for_each_adjustment_color(adjust::Adjustment& adjustment,
                               base::FunctionRef<void(std::array<float, 3>&)> visit);

}  // namespace ostrel::doc
