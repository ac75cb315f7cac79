#pragma once
// The Background layer: the bottom layer of a document's root list when it is a pixel layer locked
// for transparency and position and not clipped. A document has at most one; layer commands keep it
// at the bottom and never insert below it.

#include "ostrel/doc/ids.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::engine::background {

// The layer has what makes a bottom layer the Background, wherever it stands.
bool qualifies(const doc::Layer& layer);
// The layer with this id is the document's Background.
bool is_background(const doc::Document& document, doc::LayerId id);
// This very layer object is the bottom of the document's root list and the Background.
bool is_background(const doc::Document& document, const doc::Layer& layer);

}  // namespace ostrel::engine::background
