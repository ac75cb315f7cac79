// Stand-in for the geometry carriers of the image geometry commands, which replace this file. It
// carries what the document model can carry by itself (paths, vector masks, effect reference
// points, artboard rectangles, guides); text, shape and smart-object placements and gradient
// angles wait for the commands that own them.

#include <algorithm>
#include <cmath>

#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document.hpp"
#include "image_cmds.hpp"

namespace ostrel::cmds::image_cmds {
namespace {

constexpr double ZERO = 1e-9;
constexpr double LIMIT = 1073741824.0;  // 2^30

std::int32_t edge(double v) {
  return static_cast<std::int32_t>(std::clamp(std::round(v), -LIMIT, LIMIT - 1));
}

geom::Rect map_rect(const geom::Affine& a, const geom::Rect& r) {
  if (r.is_empty()) return r;
  const geom::Point corners[4] = {
      a.apply({double(r.x0), double(r.y0)}), a.apply({double(r.x1), double(r.y0)}),
      a.apply({double(r.x1), double(r.y1)}), a.apply({double(r.x0), double(r.y1)})};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const geom::Point& p : corners) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  return {edge(x0), edge(y0), edge(x1), edge(y1)};
}

}  // namespace

void transform_layer_geometry(doc::Layer& layer, const geom::Affine& affine, bool moves_content,
                              double resolution) {
  if (layer.vector_mask && (moves_content || !layer.vector_mask->linked)) {
    layer.vector_mask->path = layer.vector_mask->path.transform(affine);
  }
  if (layer.effects.reference) layer.effects.reference = affine.apply(*layer.effects.reference);
  if (auto* group = layer.content.group()) {
    if (group->artboard) group->artboard->rect = map_rect(affine, group->artboard->rect);
    for (doc::Layer& child : group->children)
      transform_layer_geometry(child, affine, moves_content, resolution);
  }
}

void transform_doc_marks(doc::Document& document, const geom::Affine& affine) {
  for (doc::vector::NamedPath& saved : document.paths) saved.path = saved.path.transform(affine);
  if (document.work_path) document.work_path = document.work_path->transform(affine);

  const auto& [a, b, c, d, e, f] = affine.m;
  doc::Guides& guides = document.guides;
  if (std::abs(b) < ZERO && std::abs(c) < ZERO) {
    for (double& y : guides.horizontal) y = d * y + f;
    for (double& x : guides.vertical) x = a * x + e;
  } else if (std::abs(a) < ZERO && std::abs(d) < ZERO) {
    std::vector<double> vertical = std::move(guides.horizontal);
    std::vector<double> horizontal = std::move(guides.vertical);
    for (double& y : vertical) y = c * y + e;
    for (double& x : horizontal) x = b * x + f;
    guides.vertical = std::move(vertical);
    guides.horizontal = std::move(horizontal);
  } else {
    guides.horizontal.clear();
    guides.vertical.clear();
  }
}

}  // namespace ostrel::cmds::image_cmds
