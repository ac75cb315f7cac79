#pragma once
// Every surface of a document in one fixed order, for whoever counts or visits tiles (the undo
// history's memory accounting, the memory account of the open documents):
//   1. each layer in tree order: its content pixels (raster pixels, or the rendered cache of a
//      text, shape or smart layer), its mask, its fill cache, a smart object's filter mask, and a
//      video layer's frames followed by its original frames;
//   2. the alpha channels in panel order, then the Quick Mask channel while Quick Mask is on;
//   3. the patterns;
//   4. the selection.

#include "ostrel/base/function_ref.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

void for_each_surface(const Document& document, base::FunctionRef<void(const raster::Surface&)> visit);

// Every buffer of file bytes the document keeps beside its pixels, as often as it is kept: the
// sources of its embedded smart objects, then its document-level Photoshop blocks (which carry the
// files of the smart objects of a document read from a Photoshop file).
void for_each_kept_file(const Document& document, base::FunctionRef<void(const SharedBytes&)> visit);

}  // namespace ostrel::doc
