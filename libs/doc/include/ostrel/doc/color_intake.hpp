#pragma once
// How the colours given to a document become those its records and its pixels keep.

#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/sample_space.hpp"

namespace ostrel::doc {

struct Document;
struct Layer;
class Fill;
namespace effects {
class Effect;
}

// The intake of the document's mode, depth and profile (color::light::ColorIntake).
color::light::ColorIntake color_intake(const Document& document);
// What the document's colour samples stand for: its stored mode, depth, profile and the profile a
// document of linear light entered 32 bits with.
color::SampleSpace sample_space(const Document& document);
// The profiles that say what `from`'s samples stand for (its own, and the one it entered linear
// light with) given to `to`, a document made of its pixels, which then leaves 32 bits as `from` does.
void give_profiles(const Document& from, Document& to);

// Every colour of a new record, all of them given as a command's colours are (a preset's, a
// template's, the parameters'), as the document keeps it: through color_intake's stored(). A layer's
// are those of doc::for_each_stored_color and doc::for_each_adjustment_color.
void store_given_colors(const Document& document, Fill& fill);
void store_given_colors(const Document& document, effects::Effect& effect);
void store_given_colors(const Document& document, Layer& layer);

// A record's colours, kept in the units of a document of intake `from`, as one of intake `to` keeps
// them (a style or a shape's paint copied from one document and pasted into another).
void carry_colors(effects::Effect& effect, const color::light::ColorIntake& from,
                  const color::light::ColorIntake& to);
void carry_colors(Fill& fill, const color::light::ColorIntake& from, const color::light::ColorIntake& to);

}  // namespace ostrel::doc
