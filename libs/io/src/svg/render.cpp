#include "render.hpp"

namespace ostrel::io::svg::render {

void node(const tree::Node&, const tree::Affine&, const Target&) {}

void drawing(const tree::Tree& tree, const tree::Affine& transform, const Target& target) {
  const tree::Affine t = transform.mul(tree.root.transform);
  for (const tree::Node& child : tree.root.children) node(child, t, target);
}

}  // namespace ostrel::io::svg::render
