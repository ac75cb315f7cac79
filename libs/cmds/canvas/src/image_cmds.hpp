#pragma once
// What a turn of the canvas needs of the image geometry commands, which will replace this with their
// own: carrying what lives in canvas coordinates through the turn.

#include "ostrel/geom/point.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
}  // namespace ostrel::doc

namespace ostrel::cmds::image_cmds {

// Carries a layer's vector and placement geometry through the affine, groups with their children.
void transform_layer_geometry(doc::Layer& layer, const geom::Affine& affine, bool moves_content,
                              double resolution);
// Carries the document's paths, slices, guides and point marks through the affine.
void transform_doc_marks(doc::Document& document, const geom::Affine& affine);

}  // namespace ostrel::cmds::image_cmds
