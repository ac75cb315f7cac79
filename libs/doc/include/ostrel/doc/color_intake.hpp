#pragma once
// How the colours given to a document, or stored in its records, become its colour samples.

#include "ostrel/color/linear_light.hpp"

namespace ostrel::doc {

struct Document;

// The intake of the document's mode, depth and profile (color::light::ColorIntake).
color::light::ColorIntake color_intake(const Document& document);

}  // namespace ostrel::doc
