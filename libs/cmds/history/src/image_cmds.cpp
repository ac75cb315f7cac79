/*
 * Gives the layers of a copied document new ids in two passes: the first renumbers the tree and
 * records old to new, the second rewrites the references in the layer comps through that map.
 */
#include "image_cmds.hpp"

#include <unordered_map>
#include <vector>

#include "ostrel/doc/document.hpp"

namespace ostrel::cmds::image_cmds {
namespace {

using IdMap = std::unordered_map<doc::LayerId, doc::LayerId>;

// Pre-order, like the tree walk. Only the id changes: Photoshop ids, names and link groups stay.
void renumber(std::vector<doc::Layer>& layers, IdMap& moved) {
  for (doc::Layer& layer : layers) {
    const doc::LayerId fresh = doc::LayerId::draw();
    // Keeps the first entry should an old id occur twice.
    moved.try_emplace(layer.id, fresh);
    layer.id = fresh;
    if (doc::GroupContent* group = layer.content.group()) renumber(group->children, moved);
  }
}

void follow(doc::LayerComp& comp, const IdMap& moved) {
  for (doc::CompLayerState& s : comp.states) {
    // References to a layer that is not in the document stay as they are.
    if (const auto it = moved.find(s.layer); it != moved.end()) s.layer = it->second;
  }
}

}  // namespace

void reidentify_copied_layers(doc::Document& document) {
  IdMap moved;
  renumber(document.layers, moved);
  for (doc::LayerComp& comp : document.layer_comps) follow(comp, moved);
  if (document.last_document_state) follow(*document.last_document_state, moved);
}

}  // namespace ostrel::cmds::image_cmds
