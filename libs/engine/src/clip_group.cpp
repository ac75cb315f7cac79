/*
 * Works out clipping groups in the layer tree and repairs the clipped flags after layers have
 * moved. Lists run from bottom to top, and a group is an unclipped base followed by the unbroken
 * run of clipped layers above it. Before::read has to run while the layers are still in their old
 * places; the caller then changes the tree and passes the record to settle, which compares old
 * groups with new neighbours.
 */
#include "ostrel/engine/clip_group.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/tree.hpp"

namespace ostrel::engine::clip_group {

namespace {

using doc::Layer;
using doc::LayerId;

// The list that holds the layer at `path`, or null for a broken path.
std::vector<Layer>* list_of(std::vector<Layer>& root, const doc::IndexPath& path) {
  if (path.empty()) return nullptr;
  if (path.size() == 1) return &root;
  // Dropping the last step gives the parent: for path {2, 0, 1} this looks up {2, 0}, whose
  // children hold the layer at 1.
  Layer* parent = doc::layer_at_mut(root, std::span(path.data(), path.size() - 1));
  if (!parent || !parent->content.group()) return nullptr;
  return &parent->content.group()->children;
}

const std::vector<Layer>* list_of(const std::vector<Layer>& root, const doc::IndexPath& path) {
  return list_of(const_cast<std::vector<Layer>&>(root), path);
}

bool contains(const std::vector<LayerId>& ids, LayerId id) {
  return std::ranges::find(ids, id) != ids.end();
}

const std::vector<LayerId>* recorded_group(const Before& before, LayerId id) {
  for (const auto& [member, group] : before.groups) {
    if (member == id) return &group;
  }
  return nullptr;
}

// A clipped layer at the bottom of a list has no base. Flags [yes, yes, no, yes] become [no, no,
// no, yes], and nested groups are treated the same way.
void release_bottoms(std::vector<Layer>& list) {
  for (Layer& layer : list) {
    if (!layer.clipped) break;
    layer.clipped = false;
  }
  for (Layer& layer : list) {
    if (auto* g = layer.content.group()) release_bottoms(g->children);
  }
}

}  // namespace

std::vector<LayerId> group_of(const doc::Document& document, LayerId id) {
  const auto path = document.path_of(id);
  if (!path) return {};
  const std::vector<Layer>* list = list_of(document.layers, *path);
  if (!list) return {};
  std::size_t i = path->back();
  if (i >= list->size()) return {};
  std::optional<std::size_t> base;
  // Counts down from i to 0 without an unsigned index passing below zero. For flags [no, yes, yes]
  // and i = 2 it stops at base 0.
  for (std::size_t k = i + 1; k-- > 0;) {
    if (!(*list)[k].clipped) {
      base = k;
      break;
    }
  }
  if (!base || *base + 1 >= list->size() || !(*list)[*base + 1].clipped) return {};
  std::vector<LayerId> out{(*list)[*base].id};
  for (std::size_t k = *base + 1; k < list->size() && (*list)[k].clipped; ++k) out.push_back((*list)[k].id);
  return out;
}

const Layer* neighbour(const doc::Document& document, LayerId id, std::ptrdiff_t delta) {
  const auto path = document.path_of(id);
  if (!path) return nullptr;
  const std::vector<Layer>* list = list_of(document.layers, *path);
  if (!list) return nullptr;
  const std::size_t i = path->back();
  if (delta < 0) {
    // Adding 1 before the negation keeps the smallest ptrdiff_t from overflowing; delta -3 gives 2
    // + 1 = 3.
    const auto down = static_cast<std::size_t>(-(delta + 1)) + 1;
    if (down > i) return nullptr;
    return &(*list)[i - down];
  }
  const auto up = static_cast<std::size_t>(delta);
  if (up > std::numeric_limits<std::size_t>::max() - i || i + up >= list->size()) return nullptr;
  return &(*list)[i + up];
}

Before Before::read(const doc::Document& document, const std::vector<LayerId>& ids) {
  Before b;
  b.ids = ids;
  for (LayerId id : ids) {
    const Layer* layer = document.layer(id);
    if (layer && layer->clipped) b.clipped.push_back(id);
  }
  for (LayerId id : ids) {
    std::vector<LayerId> group = group_of(document, id);
    if (group.empty()) continue;
    // Only a base leaves orphans behind: if A of the group A, B, C is listed alone, B and C are
    // recorded.
    if (group.front() == id) {
      for (std::size_t k = 1; k < group.size(); ++k) {
        if (contains(ids, group[k])) continue;
        if (b.orphans.empty() || b.orphans.back() != group[k]) b.orphans.push_back(group[k]);
      }
    }
    b.groups.emplace_back(id, std::move(group));
  }
  return b;
}

void settle(doc::Document& document, const std::vector<LayerId>& ids, const Before& before, bool clip) {
  std::vector<std::pair<doc::IndexPath, LayerId>> found;
  for (LayerId id : ids) {
    if (auto path = document.path_of(id)) found.emplace_back(std::move(*path), id);
  }
  std::ranges::sort(found, [](const auto& a, const auto& b) { return a.first < b.first; });
  // From the top down, so each layer is decided after the layers above it.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    const LayerId u = it->second;
    const std::vector<LayerId>* group = recorded_group(before, u);
    bool c = clip;
    if (const Layer* above = neighbour(document, u, 1); above && above->clipped) {
      // Resting under a clipped layer joins its chain, unless the two came together from one chain.
      const bool moved_together = contains(before.ids, above->id) && group && contains(*group, above->id);
      if (!moved_together) c = true;
    }
    // A layer that was clipped stays so if it lands on a clipped layer or on a member of its old
    // group. A listed layer below still has its undecided flag here, since the pass runs
    // downwards.
    if (contains(before.clipped, u)) {
      if (const Layer* below = neighbour(document, u, -1)) {
        if (below->clipped || (group && contains(*group, below->id))) c = true;
      }
    }
    if (Layer* layer = document.layer_mut(u)) layer->clipped = c;
  }
  for (LayerId orphan : before.orphans) {
    if (contains(ids, orphan)) continue;
    if (Layer* layer = document.layer_mut(orphan)) layer->clipped = false;
  }
  // Has to come last, because the pass over the listed layers may have set the flag on one that
  // now lies at the bottom of its list.
  release_bottoms(document.layers);
}

}  // namespace ostrel::engine::clip_group
