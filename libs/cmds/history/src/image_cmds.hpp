#pragma once
// Giving a copied document's layers ids of their own, so that a new document made from a history
// state can be open beside the one it came from. (Image > Duplicate needs the same when it arrives.)

namespace ostrel::doc {
struct Document;
}

namespace ostrel::cmds::image_cmds {

// Every layer of the document, inside groups too, gets a fresh id; the layer comps (and the last
// document state captured on applying one) follow the layers to their new ids. Never fails.
void reidentify_copied_layers(doc::Document& document);

}  // namespace ostrel::cmds::image_cmds
