// SVG data from arbitrary bytes through our own parser and the layered import: the render tree
// must hold together (whole points for every segment, boxes never negative) and the import must
// give a document on the canvas it fitted, or an error. Nothing may crash or hang.

#include <cmath>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/io/svg.hpp"
#include "svg/render_tree.hpp"

using namespace ostrel;
namespace tree = io::svg::tree;

namespace {

void check_box(const tree::Box& b) {
  if (b.width < 0 || b.height < 0) throw base::Panic("a box of negative size");
}

void check_path(const tree::PathData& d) {
  std::size_t need = 0;
  for (tree::Segment s : d.segments)
    need += s == tree::Segment::Move || s == tree::Segment::Line ? 2
            : s == tree::Segment::Quad                           ? 4
            : s == tree::Segment::Cubic                          ? 6
                                                                 : 0;
  if (need != d.points.size()) throw base::Panic("path points and segments differ");
}

void check_group(const tree::Group& g, int depth) {
  if (depth > 4096) throw base::Panic("a tree deeper than the parser allows");
  if (g.bbox) check_box(*g.bbox);
  if (g.layer_bbox) check_box(*g.layer_bbox);
  if (g.clip && !g.clip->root) throw base::Panic("a clip path without content");
  if (g.mask && !g.mask->root) throw base::Panic("a mask without content");
  for (const tree::Node& n : g.children) {
    if (const auto* sub = std::get_if<tree::Group>(&n.value)) {
      check_group(*sub, depth + 1);
    } else if (const auto* p = std::get_if<tree::Path>(&n.value)) {
      check_path(p->data);
      check_box(p->bbox);
      if (p->stroke && !(p->stroke->width > 0)) throw base::Panic("a stroke without width");
    } else if (const auto* t = std::get_if<tree::Text>(&n.value)) {
      if (!t->outlines) throw base::Panic("text without outlines");
      check_group(*t->outlines, depth + 1);
    } else if (const auto* i = std::get_if<tree::Image>(&n.value)) {
      if (i->rgba.size() != std::size_t{i->width} * i->height * 4)
        throw base::Panic("image pixels and size differ");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the group depth; the rest is the drawing.
  const std::uint32_t depth = data[0] % 8;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  auto drawing = io::svg::parse(bytes);
  if (drawing) check_group(drawing->tree().root, 0);
  auto imported = io::svg::import_svg_with_group_depth("fuzz.svg", bytes, depth);
  if (!drawing && imported) throw base::Panic("import opened what parse refused");
  if (imported) {
    std::vector<std::string> ignored;
    const io::svg::Canvas fit = io::svg::canvas(drawing->width(), drawing->height(), ignored);
    if (imported->document.size.width != fit.width || imported->document.size.height != fit.height)
      throw base::Panic("document and canvas differ");
  }
  return 0;
}
