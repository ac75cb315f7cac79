#pragma once
// What the history commands need of the image geometry commands: giving a copied document's layers
// ids of their own.

namespace ostrel::doc {
struct Document;
}

namespace ostrel::engine::image_cmds {

// Every layer of the document, inside groups too, gets a fresh id; the layer comps (and the last
// document state captured on applying one) follow the layers to their new ids. Never fails.
void reidentify_copied_layers(doc::Document& document);

}  // namespace ostrel::engine::image_cmds
