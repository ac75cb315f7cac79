// A document's samples carried to another depth. Crossing into 32 bits, the colour samples of an RGB
// or grey document enter linear light, through the profile the document is tagged with, else the
// sRGB tone curve an untagged file means (grey too), and the document takes the linear profile of
// its space; crossing out, they go back the same way and the document is tagged as it was, untagged
// when it had no profile. Masks, alpha channels and the Quick Mask take no curve. The carry is the
// one every road that brings pixels of another depth into a document goes through (engine/carry.hpp).

#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/profile_conversion.hpp"

namespace ostrel::canvas_change {

engine::EngineResult<void> change_depth(doc::Document& d, color::SampleType target) {
  if (d.depth == target) return {};
  // Within the mode and its profiles the carry never links two profiles: the options play no part.
  return engine::carry_document(d, engine::depth_space(d, target));
}

}  // namespace ostrel::canvas_change
