/*
 * Turns SVG text into the drawing tree: drawing() parses the XML into elements, gathers the style
 * sheets for the cascade and has a Builder walk the result. run() sizes the picture and sends the
 * root's children through element(), which computes a style, makes a shape, image, text or group
 * and wraps it with its effects. References to clips, patterns, masks and markers are expanded as
 * they are met, with active_ holding the open ones. Going over the node or glyph limit fails the
 * drawing. Boxes are computed bottom up, because effects may be measured against them.
 */
#include "build.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "css.hpp"
#include "dom.hpp"
#include "layout.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/codecs/decode.hpp"
#include "values.hpp"
#include "ostrel/io/xml.hpp"

namespace ostrel::io::svg::build {
namespace {

using dom::El;
using tree::Affine;
using tree::Box;
using values::Axis;
using values::Length;

// is_inherited() searches this table by halves, so it has to stay in byte order: a name added out
// of place could make itself or its neighbours look uninherited. The table also decides where
// Style::get() looks: names in it come from the copied inherited pairs, others from the element's
// own declarations.
constexpr std::string_view INHERITED[] = {"clip-rule",
                                          "color",
                                          "color-interpolation-filters",
                                          "direction",
                                          "dominant-baseline",
                                          "fill",
                                          "fill-opacity",
                                          "fill-rule",
                                          "font-family",
                                          "font-kerning",
                                          "font-size",
                                          "font-stretch",
                                          "font-style",
                                          "font-variant",
                                          "font-weight",
                                          "glyph-orientation-vertical",
                                          "image-rendering",
                                          "letter-spacing",
                                          "marker-end",
                                          "marker-mid",
                                          "marker-start",
                                          "paint-order",
                                          "shape-rendering",
                                          "stroke",
                                          "stroke-dasharray",
                                          "stroke-dashoffset",
                                          "stroke-linecap",
                                          "stroke-linejoin",
                                          "stroke-miterlimit",
                                          "stroke-opacity",
                                          "stroke-width",
                                          "text-anchor",
                                          "text-orientation",
                                          "text-rendering",
                                          "visibility",
                                          "word-spacing",
                                          "writing-mode"};

bool is_inherited(std::string_view name) {
  return std::binary_search(std::begin(INHERITED), std::end(INHERITED), name);
}

// ---- The XML into the element model ----

// Elements in document order, parents before children.
template <class F>
void pre_order(El* root, F&& f) {
  // An explicit stack in place of recursion, so a deep document costs heap and not call stack.
  std::vector<El*> todo{root};
  while (!todo.empty()) {
    El* e = todo.back();
    todo.pop_back();
    f(*e);
    // Children are pushed last to first so that the first is popped next: for a holding b and c
    // the order is a, b with its descendants, then c. Text nodes, whose tag is empty, are not
    // visited.
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
      if (!(*it)->tag.empty()) todo.push_back(*it);
  }
}

// Parses the text and copies it into El nodes: make() creates and links one node, and the loop
// expands elements from a stack. The document's store owns the nodes; parent, children and ids are
// plain pointers to them. An error of the single byte 1 means too many elements, which drawing()
// turns into a message of its own.
std::expected<dom::Document, std::string> read_xml(std::string_view text) {
  pugi::xml_document xml;
  if (auto ok = xml::parse(xml, text, xml::Doctype::Allowed, xml::WhiteSpace::Kept); !ok)
    return std::unexpected(ok.error());
  pugi::xml_node root;
  // Comments, processing instructions and the doctype may stand before the root, so the first node
  // that is an element is looked for.
  for (pugi::xml_node n : xml.children())
    if (n.type() == pugi::node_element) {
      root = n;
      break;
    }
  if (!root || xml::local_name(root) != "svg")
    return std::unexpected(std::string("XML does not have <svg> root"));
  dom::Document doc;
  std::size_t elements = 0;
  // An element keeps its name without the namespace prefix; a text node keeps an empty tag and its
  // text, which is how the rest of the code tells the two apart. The raw pointer stays good when
  // the unique_ptr moves into the store.
  const auto make = [&](pugi::xml_node node, El* parent) {
    auto el = std::make_unique<El>();
    El* raw = el.get();
    el->parent = parent;
    if (node.type() == pugi::node_element) {
      el->tag = std::string(xml::local_name(node));
      for (const pugi::xml_attribute a : node.attributes()) el->attributes.emplace_back(a.name(), a.value());
    } else {
      el->text = node.value();
    }
    doc.store.push_back(std::move(el));
    if (parent) {
      // The index counts element siblings alone: in text, a, text, b the two elements get 0 and 1.
      if (!raw->tag.empty()) raw->index = parent->element_count++;
      parent->children.push_back(raw);
    }
    return raw;
  };
  // Iterative: the XML's depth is bounded before, but the walk needs no stack either way.
  std::vector<std::pair<pugi::xml_node, El*>> todo{{root, make(root, nullptr)}};
  // The root was made while the stack was being filled, so it is picked up here before the first
  // pop.
  doc.root = todo.back().second;
  while (!todo.empty()) {
    const auto [node, self] = todo.back();
    todo.pop_back();
    for (pugi::xml_node c : node.children()) {
      const auto type = c.type();
      if (type == pugi::node_element) {
        // The root is not counted, so the limit is on its descendants. Counting before make()
        // refuses a huge file before the next node is allocated.
        if (++elements > MAX_ELEMENTS) return std::unexpected(std::string("\x01"));
        // Children are linked in file order at this point. The stack's reversed order affects when
        // their own children are read, not where they end up.
        todo.emplace_back(c, make(c, self));
      } else if (type == pugi::node_pcdata || type == pugi::node_cdata) {
        make(c, self);
      }
    }
  }
  // The store is not in document order, because of the stack, so ids are taken in a pass of their
  // own. try_emplace keeps the first element of a repeated id, and empty ids are left out.
  pre_order(doc.root, [&](El& e) {
    if (const std::string* id = e.attr("id"); id && !id->empty()) doc.ids.try_emplace(*id, &e);
  });
  return doc;
}

// ---- Computed style ----

struct Style {
  // The element this style was computed for. Properties that do not inherit are read from its
  // declarations; with null there are none.
  const El* el = nullptr;
  // Not owned: the Style it points at has to outlive this one. get() follows it for an explicit
  // inherit.
  const Style* parent = nullptr;
  // The names and values in force here, the parent's copied first. They are views into the
  // document's declarations, so the document must stay unchanged while styles are in use.
  std::vector<std::pair<std::string_view, std::string_view>> inherited;
  // Kept as a number in user units, since a relative size has to be resolved once against the
  // parent. With a parent of 20, 150% gives 30 and a child of 0.5em then gives 15; passing the
  // text 150% down would scale it again at the child.
  double font_size = 12;

  // An inherited property was already settled by style_of(); another one is taken from this
  // element, going up to the parent just for inherit. An unset property gives nothing, and the
  // caller supplies the default. font-size is not found here: its resolved value is in font_size.
  std::optional<std::string_view> get(std::string_view name) const {
    if (is_inherited(name)) {
      for (const auto& [k, v] : inherited)
        if (k == name) return v;
      return std::nullopt;
    }
    if (!el) return std::nullopt;
    if (const std::string* v = el->prop(name)) {
      if (*v == "inherit") return parent ? parent->get(name) : std::nullopt;
      if (*v == "initial" || *v == "unset") return std::nullopt;
      return std::string_view(*v);
    }
    return std::nullopt;
  }
  std::string_view get_or(std::string_view name, std::string_view fallback) const {
    auto v = get(name);
    return v ? *v : fallback;
  }
};

// Percent, em and ex are taken against the parent here, ex as half an em: with a parent of 20, 2ex
// gives 20. Text that is no length, and a length in another unit that comes out negative or not
// finite, keep the parent's size.
double font_size_of(std::string_view v, double parent) {
  constexpr std::pair<std::string_view, double> keywords[] = {
      {"xx-small", 9}, {"x-small", 10}, {"small", 13},   {"medium", 16},
      {"large", 18},   {"x-large", 24}, {"xx-large", 32}};
  for (const auto& [k, px] : keywords)
    if (v == k) return px;
  if (v == "larger") return parent * 1.2;
  if (v == "smaller") return parent / 1.2;
  auto l = values::length(v);
  if (!l) return parent;
  if (l->unit == values::Unit::Percent) return parent * l->value / 100;
  if (l->unit == values::Unit::Em) return parent * l->value;
  if (l->unit == values::Unit::Ex) return parent * l->value / 2;
  const double px = values::to_user(*l, Axis::Other, {});
  return px >= 0 && std::isfinite(px) ? px : parent;
}

// Starts from a copy of the parent's inherited values and size and lays the element's declarations
// over it in order, so a later declaration replaces an earlier one of the same name. Properties
// that do not inherit are passed over, as get() reads those from the element.
Style style_of(const El& e, const Style* parent) {
  Style s;
  s.el = &e;
  s.parent = parent;
  if (parent) {
    s.inherited = parent->inherited;
    s.font_size = parent->font_size;
  }
  // Replaces in place when the name is there, so a name appears once in the list and get() can
  // stop at its first match.
  const auto set = [&](std::string_view k, std::string_view v) {
    for (auto& [name, value] : s.inherited)
      if (name == k) {
        value = v;
        return;
      }
    s.inherited.emplace_back(k, v);
  };
  for (const dom::Declaration& d : e.style) {
    // The shorthand is not in the table of inherited names, so it has to be expanded before the
    // test below would drop it.
    if (d.name == "marker") {
      for (std::string_view k : {"marker-start", "marker-mid", "marker-end"}) set(k, d.value);
      continue;
    }
    // An explicit inherit needs no work for these properties, since the parent's value was copied
    // in at the start.
    if (!is_inherited(d.name) || d.value == "inherit") continue;
    if (d.value == "initial" || d.value == "unset") {
      std::erase_if(s.inherited, [&](const auto& p) { return p.first == d.name; });
      continue;
    }
    if (d.name == "font-size") {
      s.font_size = font_size_of(d.value, s.font_size);
      continue;
    }
    set(d.name, d.value);
  }
  return s;
}

// ---- The builder ----

struct Viewport {
  // What percentages are taken of: the view box's sides where there is one, else the viewport's
  // own.
  double w = 100, h = 100;
};

// Walks the element model and builds the tree. A Builder makes one drawing: its counters and
// too_many_ are not reset between runs.
class Builder {
 public:
  Builder(const dom::Document& doc, text::FontDb* fonts) : doc_(doc), fonts_(fonts) {}

  std::expected<tree::Tree, std::string> run();

 private:
  struct Ctx {
    Viewport view;
    Affine abs;  // the current user space to the tree's root space
    // Nesting so far, counted through references as well as through children. element() stops at
    // MAX_DEPTH, which bounds the recursion.
    std::size_t depth = 0;
    // How many use elements enclose this point. It has a limit apart from depth, as a chain of
    // uses can multiply the drawing at each step.
    std::size_t uses = 0;
    bool clip = false;  // inside a clip path, where clip-rule stands for fill-rule
  };

  values::Resolve res(const Style& s, const Ctx& c) const { return {s.font_size, c.view.w, c.view.h}; }
  // A length from an attribute, in user units. A missing attribute, one that does not parse and
  // one that is not finite after conversion give the fallback, which also serves as a mark:
  // textLength is asked for with -1 to learn that it is absent.
  double len(const El& e, std::string_view name, Axis axis, const Style& s, const Ctx& c,
             double fallback) const {
    const std::string* v = e.attr(name);
    if (!v) return fallback;
    auto l = values::length(*v);
    if (!l) return fallback;
    const double out = values::to_user(*l, axis, res(s, c));
    return std::isfinite(out) ? out : fallback;
  }
  // The counterpart of len() for style properties. Axis::Other is used for percentages, as a
  // stroke width or a dash offset belongs to neither the width nor the height.
  double prop_len(const Style& s, std::string_view name, const Ctx& c, double fallback) const {
    auto v = s.get(name);
    if (!v) return fallback;
    auto l = values::length(*v);
    if (!l) return fallback;
    const double out = values::to_user(*l, Axis::Other, res(s, c));
    return std::isfinite(out) ? out : fallback;
  }

  // Counts one element against MAX_NODES. Once over, too_many_ stays set and element() returns at
  // once, so the walk unwinds quickly and run() reports the failure.
  bool budget() {
    if (++nodes_ > MAX_NODES) too_many_ = true;
    return !too_many_;
  }

  void children(const El& e, const Style& s, Ctx& c, tree::Group& out);
  void element(const El& e, const Style& parent, Ctx& c, tree::Group& out);
  void finish_group(tree::Group& g);
  std::optional<tree::Node> leaf(const El& e, const Style& s, const Ctx& c);
  std::optional<tree::Path> shape(const El& e, const Style& s, const Ctx& c);
  void paint_path(tree::Path& p, const Style& s, const Ctx& c, const Box& bbox);
  void markers(const El& e, const tree::Path& path, const Style& s, Ctx& c, tree::Group& out);
  std::optional<tree::Node> image(const El& e, const Style& s, const Ctx& c);
  std::optional<tree::Node> text(const El& e, const Style& s, const Ctx& c);

  // opacity goes in and out: it comes in as the fill or stroke opacity and is multiplied by the
  // alpha of a colour or of a single stop, since the returned paint carries a colour without its
  // alpha.
  std::optional<tree::Paint> paint(std::string_view value, const Style& s, const Ctx& c,
                                   const std::optional<Box>& bbox, float& opacity);
  std::optional<tree::Paint> gradient(const El& e, const Style& s, const Ctx& c,
                                      const std::optional<Box>& bbox, float& opacity);
  std::optional<tree::Paint> pattern(const El& e, const Ctx& c, const std::optional<Box>& bbox);
  // Wraps the element's content with its transform, opacity, blending, clip, mask and filters.
  // False: the element is not drawn at all (a reference that cannot be honoured).
  bool effects(const El& e, const Style& s, const Ctx& c, tree::Group& g);
  // ok is set to false when the element must not be drawn and is left alone otherwise. A null
  // result with ok still true means no clipping.
  std::shared_ptr<const tree::ClipPath> clip_path(const El& e, const Ctx& c, const std::optional<Box>& bbox,
                                                  bool& ok);
  std::shared_ptr<const tree::Mask> mask(const El& e, const Ctx& c, const std::optional<Box>& bbox, bool& ok);
  // Null means the filter cannot be honoured, and effects() then leaves the element out.
  std::shared_ptr<const tree::Filter> filter(const El& e, const Ctx& c, const std::optional<Box>& bbox);

  // The element an attribute or property's url(#id) or #id names.
  const El* link(std::string_view value) const;
  const El* href(const El& e) const;
  // Attributes of paint servers, looked up along their href chain.
  const std::string* inherited_attr(const El& e, std::string_view name,
                                    std::initializer_list<std::string_view> kinds) const;
  const El* stops_owner(const El& e, std::initializer_list<std::string_view> kinds) const;
  // The style of an element of the definitions, cascaded from its own ancestors.
  Style def_style(const El& e);

  // Held by reference, so the document has to outlive the Builder and the styles it makes.
  const dom::Document& doc_;
  // May be null: text then advances by a fixed share of its size and has no outlines.
  text::FontDb* fonts_;
  std::size_t nodes_ = 0;
  // Characters kept by text(), added up over the drawing and checked there against MAX_GLYPHS.
  std::size_t glyphs_ = 0;
  std::uint64_t image_pixels_ = 0;
  int in_clip_ = 0;  // inside a clip path: shapes are coverage, painted black by their clip rule
  bool too_many_ = false;
  std::vector<const El*> active_;  // references being expanded: a link back to one is a cycle
  // Every Style sits in its own allocation, because def_style_of_ and the parent pointers hold its
  // address while this vector grows.
  std::vector<std::unique_ptr<Style>> def_styles_;
  std::map<const El*, const Style*> def_style_of_;
};

// Quotes inside the url are optional: url('#a') and #a both look up the id a. Text after the
// closing bracket is ignored, so paint() can pass a value that has a fallback colour behind it. A
// reference that does not begin with # gives null, so other files are not reached through here.
const El* Builder::link(std::string_view v) const {
  v = values::trim(v);
  if (v.starts_with("url(")) {
    const std::size_t close = v.find(')');
    if (close == std::string_view::npos) return nullptr;
    v = values::trim(v.substr(4, close - 4));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
  }
  if (!v.starts_with('#')) return nullptr;
  return doc_.by_id(v.substr(1));
}

const El* Builder::href(const El& e) const {
  const std::string* h = e.attr("href");
  return h ? link(*h) : nullptr;
}

// Takes the attribute from the first element of the href chain that has it, e itself included, so
// a gradient can leave out what another one supplies. An element whose tag is not in kinds ends
// the search with nothing.
const std::string* Builder::inherited_attr(const El& e, std::string_view name,
                                           std::initializer_list<std::string_view> kinds) const {
  const El* at = &e;
  // The hop limit ends chains of hrefs that run in a circle.
  for (int i = 0; at && i < 32; ++i) {
    if (std::find(kinds.begin(), kinds.end(), at->tag) == kinds.end()) return nullptr;
    if (const std::string* v = at->attr(name)) return v;
    at = href(*at);
  }
  return nullptr;
}

// Walks the same chain as inherited_attr() but looks for children: a gradient's stops are taken
// from one element as a whole and are not merged along the chain.
const El* Builder::stops_owner(const El& e, std::initializer_list<std::string_view> kinds) const {
  const El* at = &e;
  for (int i = 0; at && i < 32; ++i) {
    if (std::find(kinds.begin(), kinds.end(), at->tag) == kinds.end()) return nullptr;
    for (const El* c : at->children)
      if (!c->tag.empty() && (c->tag == "stop" || kinds.size() == 1)) return at;
    at = href(*at);
  }
  return nullptr;
}

// Definitions are styled from where they are written, not from the element that refers to them.
// The copy handed back keeps a parent pointer into def_styles_, so it stays usable for as long as
// the Builder lives.
Style Builder::def_style(const El& e) {
  // Cascaded from the root down the element's own ancestors, once per element.
  std::vector<const El*> chain;
  // Collected from e upwards and then walked backwards, as a style can be computed only after its
  // parent's.
  for (const El* p = &e; p; p = p->parent) chain.push_back(p);
  const Style* parent = nullptr;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (auto found = def_style_of_.find(*it); found != def_style_of_.end()) {
      parent = found->second;
      continue;
    }
    def_styles_.push_back(std::make_unique<Style>(style_of(**it, parent)));
    parent = def_styles_.back().get();
    def_style_of_[*it] = parent;
  }
  Style out = *parent;
  out.parent = parent->parent;
  return out;
}

// element() draws these, the shapes, text and image. Other tags, such as defs, symbol or clipPath,
// draw nothing where they stand and take effect through a reference.
bool is_container(std::string_view t) {
  return t == "g" || t == "a" || t == "svg" || t == "switch" || t == "use";
}
bool is_shape(std::string_view t) {
  return t == "path" || t == "rect" || t == "circle" || t == "ellipse" || t == "line" || t == "polyline" ||
         t == "polygon";
}

// Tests the conditional attributes. requiredExtensions fails by being present, requiredFeatures
// fails when blank, and systemLanguage needs an item that is en or begins with en-: the list fr,
// en-GB passes, while fr alone or an empty list fails.
bool passes_conditions(const El& e) {
  if (e.attr("requiredExtensions")) return false;
  if (const std::string* f = e.attr("requiredFeatures"); f && values::trim(*f).empty()) return false;
  if (const std::string* lang = e.attr("systemLanguage")) {
    std::string_view s = *lang;
    bool any = false;
    while (!s.empty()) {
      const std::size_t comma = s.find(',');
      const std::string_view item = values::trim(s.substr(0, comma));
      if (item == "en" || item.starts_with("en-")) any = true;
      if (comma == std::string_view::npos) break;
      s.remove_prefix(comma + 1);
    }
    if (!any) return false;
  }
  return true;
}

void Builder::children(const El& e, const Style& s, Ctx& c, tree::Group& out) {
  if (e.tag == "switch") {
    // The first child whose conditions hold is the one taken, and the search ends there even if
    // that child turns out to draw nothing.
    for (const El* k : e.children) {
      if (k->tag.empty() || !passes_conditions(*k)) continue;
      element(*k, s, c, out);
      return;
    }
    return;
  }
  for (const El* k : e.children)
    if (!k->tag.empty()) element(*k, s, c, out);
}

// The result holds a value in every case, identity when the attribute is absent or unreadable,
// which is why callers dereference it without a test.
std::optional<Affine> own_transform(const El& e, std::string_view name = "transform") {
  const std::string* t = e.attr(name);
  if (!t) return Affine{};
  auto a = values::transform_list(*t);
  return a ? a : Affine{};
}

// A determinant near zero flattens the content to a line or a point. scale(0) gives 0 and is
// refused; a mirror image with determinant -1 passes, because the size is tested without its sign.
bool invertible(const Affine& a) {
  const double det = a.m[0] * a.m[3] - a.m[1] * a.m[2];
  return std::isfinite(det) && std::abs(det) > 1e-12 &&
         std::all_of(a.m.begin(), a.m.end(), [](double v) { return std::isfinite(v); });
}

// The box of a node in its parent's space. With layer false it is the geometry box that bounding
// box units use; with layer true it is the area that drawing may touch, strokes and filter regions
// included. A group without a box and an empty path give nothing, so they do not pull a union
// towards the origin.
std::optional<Box> node_box(const tree::Node& n, bool layer) {
  if (const auto* g = std::get_if<tree::Group>(&n.value)) {
    const auto& b = layer ? g->layer_bbox : g->bbox;
    if (!b) return std::nullopt;
    return values::map_box(*b, g->transform);
  }
  if (const auto* p = std::get_if<tree::Path>(&n.value)) {
    // A path without a stroke has no stroke box, and its geometry box then answers both questions.
    if (layer && p->stroke_bbox) return *p->stroke_bbox;
    if (p->data.segments.empty()) return std::nullopt;
    return p->bbox;
  }
  // A sliced picture reaches beyond its area, so where there is a clip, that is the box.
  if (const auto* i = std::get_if<tree::Image>(&n.value)) return i->clip ? *i->clip : i->view;
  if (const auto* t = std::get_if<tree::Text>(&n.value)) {
    if (layer && t->outlines && t->outlines->layer_bbox)
      return values::map_box(*t->outlines->layer_bbox, t->outlines->transform);
    return t->bbox;
  }
  return std::nullopt;
}

// Sets both boxes of a group from its children, in the group's own space before g.transform. It
// has to run after the last child is added and before the parent group is finished, because the
// parent reads these boxes through node_box().
void Builder::finish_group(tree::Group& g) {
  std::optional<Box> box, layer;
  for (const tree::Node& n : g.children) {
    if (auto b = node_box(n, false)) box = box ? values::unite(*box, *b) : *b;
    if (auto b = node_box(n, true)) layer = layer ? values::unite(*layer, *b) : *b;
  }
  g.bbox = box;
  g.layer_bbox = layer;
}

// The transform an element's view box and aspect rule give a viewport of w × h; `view` becomes
// the view box's size, what percentages inside refer to. Identity without a usable view box.
Affine view_box_of(const El& e, double w, double h, Viewport& view) {
  const std::string* vbs = e.attr("viewBox");
  auto vb = vbs ? values::view_box(*vbs) : std::nullopt;
  // view is left as the caller set it here, so percentages go on referring to the viewport's own
  // size.
  if (!vb) return {};
  const std::string* par = e.attr("preserveAspectRatio");
  view = {vb->w, vb->h};
  return values::view_box_transform(*vb, values::aspect_ratio(par ? *par : ""), 0, 0, w, h);
}

// The clip of a viewport (0, 0, w, h) that hides its overflow.
std::shared_ptr<const tree::ClipPath> viewport_clip(double w, double h) {
  // A viewport's clip is made as an ordinary clip path with one black rectangle, so whoever draws
  // the tree needs no special case for it.
  auto clip = std::make_shared<tree::ClipPath>();
  auto root = std::make_shared<tree::Group>();
  tree::Path r;
  r.fill = tree::Fill{tree::Color{0, 0, 0}, 1, tree::FillRule::NonZero};
  r.data.segments = {tree::Segment::Move, tree::Segment::Line, tree::Segment::Line, tree::Segment::Line,
                     tree::Segment::Close};
  const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
  // Four pairs, for one Move and three Lines; Close takes no point. With 30 by 20 the corners are
  // 0,0 30,0 30,20 and 0,20.
  r.data.points = {0, 0, fw, 0, fw, fh, 0, fh};
  r.bbox = {0, 0, fw, fh};
  root->bbox = root->layer_bbox = r.bbox;
  root->children.push_back({std::move(r)});
  clip->root = root;
  return clip;
}

bool bake(tree::Path& p, const Affine& t);

// Draws one element into out: tests, style, content into g, boxes, effects, and then g itself or,
// for a lone leaf, just its node. parent is the style to inherit from; for the target of a use
// that is the use's style. out is touched at the very end, so an early return leaves nothing
// behind.
void Builder::element(const El& e, const Style& parent, Ctx& c, tree::Group& out) {
  // Reaching the depth limit drops just this element, while too_many_ makes the whole drawing an
  // error in run().
  if (too_many_ || c.depth >= MAX_DEPTH) return;
  const std::string_view t = e.tag;
  if (!is_container(t) && !is_shape(t) && t != "text" && t != "image") return;
  if (!passes_conditions(e) && t != "svg") return;
  const Style s = style_of(e, &parent);
  if (s.get_or("display", "inline") == "none") return;
  // Counted after the tests above, so definitions and elements that are not displayed cost
  // nothing.
  if (!budget()) return;

  // A copy, so changes made for the content do not reach the siblings that share c.
  Ctx inner = c;
  inner.depth = c.depth + 1;
  tree::Group g;
  std::optional<Affine> t_own = own_transform(e);
  Affine transform = *t_own;
  const bool container = is_container(t);

  if (t == "use") {
    const El* target = href(e);
    if (!target || c.uses >= MAX_USE_DEPTH) return;
    // A use that refers to one of its own ancestors would contain itself. An ancestor drawn in the
    // ordinary way is not in active_, so the test after this one would miss it.
    for (const El* p = &e; p; p = p->parent)
      if (p == target) return;  // a use inside what it uses
    // Catches loops through several uses: when group a uses b and b uses a, the second visit to b
    // ends here because b is still open.
    if (std::find(active_.begin(), active_.end(), target) != active_.end()) return;
    const double x = len(e, "x", Axis::X, s, c, 0), y = len(e, "y", Axis::Y, s, c, 0);
    // x and y act inside the space that the element's transform sets up: with scale(2) and x = 10
    // the content moves by 20 as seen from outside.
    transform = transform.mul(Affine::translate(x, y));
    inner.abs = c.abs.mul(transform);
    inner.uses = c.uses + 1;
    // Pairs with the pop at the end of this branch. The return for display: none in between has to
    // pop as well, or the target would be refused for the rest of the drawing.
    active_.push_back(target);
    if (target->tag == "symbol" || target->tag == "svg") {
      // A viewport of the use's size (100% by default) with the symbol's view box.
      const Style ts = style_of(*target, &s);
      if (ts.get_or("display", "inline") == "none") {
        active_.pop_back();
        return;
      }
      // The size comes from the use, then from the target, then from the current viewport.
      const double w = len(e, "width", Axis::X, s, c, len(*target, "width", Axis::X, s, c, c.view.w));
      const double h = len(e, "height", Axis::Y, s, c, len(*target, "height", Axis::Y, s, c, c.view.h));
      tree::Group vp;
      Affine vb_t;
      Viewport view{w, h};
      vb_t = view_box_of(*target, w, h, view);
      // With a side of zero or less vp stays without children, and nothing is added to g.
      if (w > 0 && h > 0) {
        const std::string_view overflow = ts.get_or("overflow", "hidden");
        // The clip sits on vp, in the viewport's units. The view box transform is on the content
        // group inside it, so the clip is not scaled along with the content.
        if (overflow == "hidden" || overflow == "scroll") {
          vp.clip = viewport_clip(w, h);
        }
        // inner ends at the use's x and y; sym adds the view box transform and the sizes that
        // percentages inside refer to.
        Ctx sym = inner;
        sym.view = view;
        sym.abs = inner.abs.mul(vb_t);
        sym.depth = inner.depth + 1;
        tree::Group content;
        content.transform = vb_t;
        children(*target, ts, sym, content);
        finish_group(content);
        if (!content.children.empty()) vp.children.push_back({std::move(content)});
      }
      finish_group(vp);
      if (!vp.children.empty()) g.children.push_back({std::move(vp)});
    } else {
      // Passing s makes the target inherit from the use, so a fill set on the use reaches a target
      // that sets none.
      element(*target, s, inner, g);
    }
    active_.pop_back();
  } else if (t == "svg") {
    // A nested viewport.
    const double x = len(e, "x", Axis::X, s, c, 0), y = len(e, "y", Axis::Y, s, c, 0);
    const double w = len(e, "width", Axis::X, s, c, c.view.w), h = len(e, "height", Axis::Y, s, c, c.view.h);
    if (!(w > 0 && h > 0)) return;
    transform = Affine::translate(x, y);
    Affine vb_t;
    Viewport view{w, h};
    vb_t = view_box_of(e, w, h, view);
    const std::string_view overflow = s.get_or("overflow", "hidden");
    if (overflow == "hidden" || overflow == "scroll") {
      g.clip = viewport_clip(w, h);
    }
    inner.abs = c.abs.mul(transform);
    Ctx content_ctx = inner;
    content_ctx.view = view;
    content_ctx.abs = inner.abs.mul(vb_t);
    content_ctx.depth = inner.depth + 1;
    tree::Group content;
    content.transform = vb_t;
    children(e, s, content_ctx, content);
    finish_group(content);
    if (!content.children.empty()) g.children.push_back({std::move(content)});
  } else if (container) {
    inner.abs = c.abs.mul(transform);
    children(e, s, inner, g);
  } else {
    inner.abs = c.abs.mul(transform);
    // The leaf is built in the element's own units. Its transform is put on g further down, or
    // baked into the path.
    if (auto node = leaf(e, s, inner)) {
      const bool has_markers = is_shape(t) && t != "rect" && t != "circle" && t != "ellipse";
      g.children.push_back(std::move(*node));
      if (has_markers) {
        if (const auto* p = std::get_if<tree::Path>(&g.children.back().value)) {
          // A copy, because markers() appends to g.children and the vector may move its nodes
          // while the path is still being read.
          const tree::Path copy = *p;
          markers(e, copy, s, inner, g);
        }
      }
    }
  }
  if (g.children.empty()) return;
  if (!invertible(transform)) return;
  g.transform = transform;
  if (container) {
    if (const std::string* id = e.attr("id")) g.id = *id;
  }
  // effects() reads g.bbox for bounding box units and then narrows or replaces the layer box for
  // masks and filters, so both boxes have to be set before it runs.
  finish_group(g);
  if (!effects(e, s, c, g)) return;
  // A leaf with nothing of a group's own stands by itself; one wrapped for its transform or
  // effects gives its id to the group, which is what draws the element as written.
  const bool plain = g.transform == Affine{} && g.opacity >= 1 && g.blend == tree::BlendMode::Normal &&
                     !g.isolate && !g.clip && !g.mask && g.filters.empty();
  if (!container) {
    // A path with markers gives g more than one child, so it stays a group even when nothing else
    // asks for one.
    if (plain && g.children.size() == 1) {
      out.children.push_back(std::move(g.children.front()));
      return;
    }
    // A shape under nothing but a transform that keeps its stroke's shape takes the transform into
    // its geometry: one node, as written, rather than a group around it.
    const bool only_transform = g.opacity >= 1 && g.blend == tree::BlendMode::Normal && !g.isolate &&
                                !g.clip && !g.mask && g.filters.empty();
    if (only_transform && g.children.size() == 1) {
      // bake() leaves the path as it was when it refuses, so falling through to the group still
      // draws it correctly.
      if (auto* p = std::get_if<tree::Path>(&g.children.front().value); p && bake(*p, g.transform)) {
        out.children.push_back(std::move(g.children.front()));
        return;
      }
    }
    // The first child is the leaf itself, as markers are appended after it. Clearing its id once
    // the group has it keeps the name on a single node.
    std::visit(
        [&](auto& leaf) {
          if constexpr (requires { leaf.id; }) {
            g.id = std::move(leaf.id);
            leaf.id.clear();
          }
        },
        g.children.front().value);
  }
  out.children.push_back({std::move(g)});
}

// The paint as seen from the space `t` maps its user space into.
tree::Paint mapped_paint(const tree::Paint& p, const Affine& t) {
  // Gradients and patterns are shared and const, so another user of the same one must not see the
  // change: a copy is made and t is put in front of its transform. A plain colour has no position
  // and is returned as it is.
  if (const auto* lg = std::get_if<std::shared_ptr<const tree::LinearGradient>>(&p)) {
    auto copy = std::make_shared<tree::LinearGradient>(**lg);
    copy->transform = t.mul(copy->transform);
    return std::shared_ptr<const tree::LinearGradient>(std::move(copy));
  }
  if (const auto* rg = std::get_if<std::shared_ptr<const tree::RadialGradient>>(&p)) {
    auto copy = std::make_shared<tree::RadialGradient>(**rg);
    copy->transform = t.mul(copy->transform);
    return std::shared_ptr<const tree::RadialGradient>(std::move(copy));
  }
  if (const auto* pt = std::get_if<std::shared_ptr<const tree::Pattern>>(&p)) {
    auto copy = std::make_shared<tree::Pattern>(**pt);
    copy->transform = t.mul(copy->transform);
    return std::shared_ptr<const tree::Pattern>(std::move(copy));
  }
  return p;
}

// Maps a path into its parent's space when nothing is lost by it: a stroke only under a rotation,
// a reflection and one scale, whose widths and dashes scale with it.
bool bake(tree::Path& into, const Affine& t) {
  // Works on a copy and writes it back at the end, so into is unchanged whenever false is
  // returned.
  tree::Path p = into;
  const double a = t.m[0], b = t.m[1], c = t.m[2], d = t.m[3];
  // The scale of the transform, as the square root of the area it gives a unit square: scale(2)
  // gives 2, and so does scale(1, 4), which the stroke test below then refuses.
  const double k = std::sqrt(std::abs(a * d - b * c));
  if (!(k > 0) || !std::isfinite(k)) return false;
  if (p.stroke) {
    // A stroke keeps its shape when both axes map to equal lengths at right angles. A quarter turn
    // with scale 2 has the parts 0, 2, -2, 0: both squared lengths are 4 and the product of the
    // axes is 0, so it passes. scale(1, 4) gives 1 and 16 and fails. The tolerance grows with the
    // numbers, so large scales are not refused for rounding.
    const double n1 = a * a + b * b, n2 = c * c + d * d;
    if (std::abs(a * c + b * d) > 1e-9 * (n1 + n2) || std::abs(n1 - n2) > 1e-9 * (n1 + n2)) return false;
  }
  // How far the stroke reaches beyond the geometry, before the change of space.
  const double reach = p.stroke_bbox ? (p.stroke_bbox->width - p.bbox.width) / 2 : 0;
  auto data = values::transformed(p.data, t);
  if (!data) return false;
  p.data = std::move(*data);
  // Measured again from the mapped data, because the box of a turned shape is not the turned box
  // of the shape.
  const auto box = values::bounds(p.data);
  if (!box) return false;
  p.bbox = *box;
  // Paints were laid out in the old space, so gradients and patterns have to follow the points, or
  // they would shift against the shape.
  if (p.fill) p.fill->paint = mapped_paint(p.fill->paint, t);
  if (p.stroke) {
    tree::Stroke& st = *p.stroke;
    st.paint = mapped_paint(st.paint, t);
    // Width, dashes and their offset are lengths of the line, so they share the one factor: a
    // width of 3 under scale(2) becomes 6.
    st.width = static_cast<float>(st.width * k);
    for (float& v : st.dasharray) v = static_cast<float>(v * k);
    st.dashoffset = static_cast<float>(st.dashoffset * k);
    const auto r = static_cast<float>(reach * k);
    p.stroke_bbox = Box{box->x - r, box->y - r, box->width + 2 * r, box->height + 2 * r};
  }
  into = std::move(p);
  return true;
}

// Serves mix-blend-mode and the mode of feBlend alike. normal is not listed and gives Normal like
// an unknown name.
tree::BlendMode blend_of(std::string_view v) {
  constexpr std::pair<std::string_view, tree::BlendMode> modes[] = {
      {"multiply", tree::BlendMode::Multiply},     {"screen", tree::BlendMode::Screen},
      {"overlay", tree::BlendMode::Overlay},       {"darken", tree::BlendMode::Darken},
      {"lighten", tree::BlendMode::Lighten},       {"color-dodge", tree::BlendMode::ColorDodge},
      {"color-burn", tree::BlendMode::ColorBurn},  {"hard-light", tree::BlendMode::HardLight},
      {"soft-light", tree::BlendMode::SoftLight},  {"difference", tree::BlendMode::Difference},
      {"exclusion", tree::BlendMode::Exclusion},   {"hue", tree::BlendMode::Hue},
      {"saturation", tree::BlendMode::Saturation}, {"color", tree::BlendMode::Color},
      {"luminosity", tree::BlendMode::Luminosity}};
  for (const auto& [k, m] : modes)
    if (v == k) return m;
  return tree::BlendMode::Normal;
}

// Reads a number or a percentage into the range 0 to 1: 50% gives 0.5, 2 gives 1 and -1 gives 0.
// Absent or unreadable text gives 1, which leaves things opaque.
float opacity_of(std::optional<std::string_view> v) {
  if (!v) return 1;
  std::string_view s = *v;
  auto n = values::take_number(s);
  if (!n) return 1;
  double o = *n;
  // take_number() has moved s past the number, so what is left is the unit.
  if (values::trim(s) == "%") o /= 100;
  return static_cast<float>(std::clamp(std::isfinite(o) ? o : 1.0, 0.0, 1.0));
}

// Needs g with its children and boxes ready. A link that finds no element is ignored for clip-path
// and mask, but for filter it drops the element.
bool Builder::effects(const El& e, const Style& s, const Ctx& c, tree::Group& g) {
  g.opacity = opacity_of(s.get("opacity"));
  g.blend = blend_of(s.get_or("mix-blend-mode", "normal"));
  g.isolate = s.get_or("isolation", "auto") == "isolate";
  // Bounding box units of the element's references are of its own user space: the group's
  // children without the group's transform.
  const std::optional<Box> bbox = g.bbox;
  if (auto v = s.get("clip-path"); v && *v != "none") {
    if (const El* cp = link(*v)) {
      bool ok = true;
      g.clip = clip_path(*cp, c, bbox, ok);
      if (!ok) return false;
    }
  }
  if (auto v = s.get("mask"); v && *v != "none") {
    if (const El* m = link(*v)) {
      bool ok = true;
      g.mask = mask(*m, c, bbox, ok);
      if (!ok) return false;
    }
  }
  if (auto v = s.get("filter"); v && *v != "none") {
    // The property may list several references. Every pass takes one url() off the front, so
    // url(#a) url(#b) gives two filters in that order.
    std::string_view list = *v;
    while (!list.empty()) {
      list = values::trim(list);
      if (!list.starts_with("url(")) {
        // Filter functions (blur(), drop-shadow() …) are not ours: the element draws unfiltered.
        g.filters.clear();
        break;
      }
      const std::size_t close = list.find(')');
      if (close == std::string_view::npos) return false;
      const El* f = link(list.substr(0, close + 1));
      list.remove_prefix(close + 1);
      if (!f || f->tag != "filter") return false;
      auto made = filter(*f, c, bbox);
      if (!made) return false;
      g.filters.push_back(std::move(made));
    }
    if (!g.filters.empty()) {
      // With filters the area drawn is the union of their regions rather than the box of the
      // content, since a filter can paint outside its input and is cut off at its region.
      std::optional<Box> region;
      for (const auto& f : g.filters) region = region ? values::unite(*region, f->rect) : f->rect;
      g.layer_bbox = region;
    }
  }
  // A mask hides what lies outside its rectangle, so the layer box shrinks to the overlap. Content
  // from 0 to 100 under a mask from 80 to 150 leaves 80 to 100; without an overlap the size is
  // held at 0 rather than going negative.
  if (g.mask && g.layer_bbox) {
    const Box m = g.mask->rect, l = *g.layer_bbox;
    const float x0 = std::max(m.x, l.x), y0 = std::max(m.y, l.y);
    const float x1 = std::min(m.x + m.width, l.x + l.width), y1 = std::min(m.y + m.height, l.y + l.height);
    g.layer_bbox = Box{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
  }
  return true;
}

// ---- Shapes ----

struct PathBuilder {
  // Segments and points run side by side: Move and Line take one point, Cubic three and Close
  // none. Readers step through the flat x, y list by these counts, so the two must be filled
  // together, as add() does.
  tree::PathData d;
  void move(double x, double y) { add(tree::Segment::Move, {x, y}); }
  void line(double x, double y) { add(tree::Segment::Line, {x, y}); }
  void cubic(double a, double b, double c, double e, double x, double y) {
    add(tree::Segment::Cubic, {a, b, c, e, x, y});
  }
  void close() { d.segments.push_back(tree::Segment::Close); }
  void add(tree::Segment s, std::initializer_list<double> p) {
    d.segments.push_back(s);
    for (double v : p) d.points.push_back(static_cast<float>(v));
  }
  // A quarter of an ellipse from the current point around the centre.
  void ellipse(double cx, double cy, double rx, double ry) {
    // Puts the control points of a quarter turn at about 0.552 of the radius along the tangents,
    // where a cubic comes very close to a circle. With rx = ry = 10 about the origin, the first
    // curve leaves 10,0 with its control point at 10,5.52.
    constexpr double k = 0.5522847498307936;
    move(cx + rx, cy);
    cubic(cx + rx, cy + ry * k, cx + rx * k, cy + ry, cx, cy + ry);
    cubic(cx - rx * k, cy + ry, cx - rx, cy + ry * k, cx - rx, cy);
    cubic(cx - rx, cy - ry * k, cx - rx * k, cy - ry, cx, cy - ry);
    cubic(cx + rx * k, cy - ry, cx + rx, cy - ry * k, cx + rx, cy);
    close();
  }
};

// The outline of a shape in its own units, or nothing when a needed size or list is missing. L
// resolves the lengths, so shape() and the textPath code, which bring different styles, share this
// function.
std::optional<tree::PathData> shape_data(const El& e,
                                         const std::function<double(std::string_view, Axis, double)>& L) {
  PathBuilder b;
  const std::string_view t = e.tag;
  if (t == "path") {
    const std::string* d = e.attr("d");
    if (!d) return std::nullopt;
    return values::path_data(*d);
  }
  if (t == "rect") {
    const double x = L("x", Axis::X, 0), y = L("y", Axis::Y, 0), w = L("width", Axis::X, 0),
                 h = L("height", Axis::Y, 0);
    if (!(w > 0 && h > 0)) return std::nullopt;
    // -1 marks a radius that was not given, since 0 is a value of its own and means square
    // corners.
    double rx = L("rx", Axis::X, -1), ry = L("ry", Axis::Y, -1);
    // One radius stands in for the other: rx = 5 alone gives 5 and 5. With neither, the corners
    // are square.
    if (rx < 0 && ry < 0)
      rx = ry = 0;
    else if (rx < 0)
      rx = ry;
    else if (ry < 0)
      ry = rx;
    // Limited to half a side after the copying above, so that two corners cannot overlap: 20 by 8
    // with rx = 6 gives rx 6 and ry 4.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (rx <= 0 || ry <= 0) {
      b.move(x, y);
      b.line(x + w, y);
      b.line(x + w, y + h);
      b.line(x, y + h);
      b.close();
      return b.d;
    }
    constexpr double k = 0.5522847498307936;
    const double kx = rx * k, ky = ry * k;
    // Starts just past the top left corner and goes clockwise, a line along a side and then a
    // curve round the corner, so the last curve ends where the outline began.
    b.move(x + rx, y);
    b.line(x + w - rx, y);
    b.cubic(x + w - rx + kx, y, x + w, y + ry - ky, x + w, y + ry);
    b.line(x + w, y + h - ry);
    b.cubic(x + w, y + h - ry + ky, x + w - rx + kx, y + h, x + w - rx, y + h);
    b.line(x + rx, y + h);
    b.cubic(x + rx - kx, y + h, x, y + h - ry + ky, x, y + h - ry);
    b.line(x, y + ry);
    b.cubic(x, y + ry - ky, x + rx - kx, y, x + rx, y);
    b.close();
    return b.d;
  }
  if (t == "circle" || t == "ellipse") {
    const double cx = L("cx", Axis::X, 0), cy = L("cy", Axis::Y, 0);
    double rx, ry;
    if (t == "circle") {
      rx = ry = L("r", Axis::Other, 0);
    } else {
      // As for a rect, a missing radius copies the other. With neither given both stay at -1 and
      // the test below refuses the shape.
      rx = L("rx", Axis::X, -1);
      ry = L("ry", Axis::Y, -1);
      if (rx < 0) rx = ry;
      if (ry < 0) ry = rx;
    }
    if (!(rx > 0 && ry > 0)) return std::nullopt;
    b.ellipse(cx, cy, rx, ry);
    return b.d;
  }
  if (t == "line") {
    b.move(L("x1", Axis::X, 0), L("y1", Axis::Y, 0));
    b.line(L("x2", Axis::X, 0), L("y2", Axis::Y, 0));
    return b.d;
  }
  if (t == "polyline" || t == "polygon") {
    const std::string* pts = e.attr("points");
    if (!pts) return std::nullopt;
    std::string_view s = *pts;
    std::vector<double> n;
    // Reads until a number fails to parse, so a list with an error in it keeps the part before the
    // error.
    while (true) {
      auto v = values::take_number(s);
      if (!v) break;
      n.push_back(*v);
      values::skip_separator(s);
    }
    // Two points are the least that make a line, hence four numbers. An odd number left at the end
    // is passed over: 0,0 10,0 10 gives two points.
    if (n.size() < 4) return std::nullopt;
    b.move(n[0], n[1]);
    for (std::size_t i = 2; i + 1 < n.size(); i += 2) b.line(n[i], n[i + 1]);
    if (t == "polygon") b.close();
    return b.d;
  }
  return std::nullopt;
}

tree::Color color_or(std::optional<values::Rgba> c) {
  return c ? c->color : tree::Color{};
}

// Gives a gradient paint, or a plain colour when there is one stop or no radius. Nothing is
// returned when there are no stops or when the gradient cannot be laid out; paint() tells those
// two cases apart with stops_owner().
std::optional<tree::Paint> Builder::gradient(const El& e, const Style& s, const Ctx& c,
                                             const std::optional<Box>& bbox, float& opacity) {
  const bool linear = e.tag == "linearGradient";
  const auto kinds = {std::string_view("linearGradient"), std::string_view("radialGradient")};
  const auto attr = [&](std::string_view name) { return inherited_attr(e, name, kinds); };
  const std::string* units = attr("gradientUnits");
  const bool bbox_units = !units || *units != "userSpaceOnUse";
  // Stops, from the first gradient of the chain that has any.
  const El* owner = stops_owner(e, kinds);
  std::vector<tree::Stop> stops;
  if (owner) {
    for (const El* st : owner->children) {
      if (st->tag != "stop") continue;
      // A stop inherits from the gradient it is written in, so currentColor means the colour there
      // and not that of the painted shape.
      const Style ss = def_style(*st);
      float off = 0;
      if (const std::string* o = st->attr("offset")) {
        std::string_view ov = *o;
        if (auto n = values::take_number(ov)) {
          double v = *n;
          if (values::trim(ov) == "%") v /= 100;
          off = static_cast<float>(std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0));
        }
      }
      // Offsets may not go back: 0.2, 0.6, 0.4 becomes 0.2, 0.6, 0.6, which keeps the list in
      // order for the lookup.
      if (!stops.empty()) off = std::max(off, stops.back().offset);
      tree::Color col{};
      float alpha = 1;
      const std::string_view cs = ss.get_or("stop-color", "black");
      if (cs == "currentColor") {
        auto cc = values::color(ss.get_or("color", "black"));
        col = color_or(cc);
        alpha = cc ? cc->alpha : 1;
      } else if (auto cc = values::color(cs)) {
        col = cc->color;
        alpha = cc->alpha;
      }
      // The colour's own alpha and stop-opacity multiply: 0.5 and 50% give 0.25.
      stops.push_back({off, col, alpha * opacity_of(ss.get("stop-opacity"))});
    }
  }
  (void)s;
  if (stops.empty()) return std::nullopt;
  // A single stop paints evenly, so no gradient object is made and the stop's opacity goes into
  // that of the shape.
  if (stops.size() == 1) {
    opacity *= stops[0].opacity;
    return tree::Paint{stops[0].color};
  }
  Affine base;
  values::Resolve r{12, c.view.w, c.view.h};
  if (bbox_units) {
    // A horizontal or vertical line has a box with a zero side, onto which the unit square cannot
    // be mapped.
    if (!bbox || !(bbox->width > 0) || !(bbox->height > 0)) return std::nullopt;
    // Maps the unit square onto the box: for a box at x = 10 that is 100 wide, 0.5 lands on 60.
    base = Affine{{bbox->width, 0, 0, bbox->height, bbox->x, bbox->y}};
    r = {12, 1, 1};
  }
  // A coordinate in the gradient's units, looked up along the href chain. Missing, unreadable and
  // non-finite values give the fallback.
  const auto coord = [&](std::string_view name, Axis axis, double fallback) {
    const std::string* v = attr(name);
    if (!v) return fallback;
    auto l = values::length(*v);
    if (!l) return fallback;
    if (bbox_units && l->unit == values::Unit::Percent) return l->value / 100;
    const double out = values::to_user(*l, axis, r);
    return std::isfinite(out) ? out : fallback;
  };
  Affine gt;
  if (const std::string* t = attr("gradientTransform"))
    if (auto a = values::transform_list(*t)) gt = *a;
  // The gradient's own transform works inside the unit square and the box mapping is applied to
  // its result, which is why base stands on the left.
  const Affine transform = base.mul(gt);
  if (!invertible(transform)) return std::nullopt;
  tree::Spread spread = tree::Spread::Pad;
  if (const std::string* sm = attr("spreadMethod")) {
    if (*sm == "reflect") spread = tree::Spread::Reflect;
    if (*sm == "repeat") spread = tree::Spread::Repeat;
  }
  const std::string id = e.attr("id") ? *e.attr("id") : std::string();
  if (linear) {
    auto g = std::make_shared<tree::LinearGradient>();
    g->id = id;
    g->x1 = static_cast<float>(coord("x1", Axis::X, 0));
    g->y1 = static_cast<float>(coord("y1", Axis::Y, 0));
    // The default end is the full width: 1 on the unit square, else the width of the viewport.
    g->x2 = static_cast<float>(coord("x2", Axis::X, bbox_units ? 1 : c.view.w));
    g->y2 = static_cast<float>(coord("y2", Axis::Y, 0));
    g->transform = transform;
    g->spread = spread;
    g->stops = std::move(stops);
    return tree::Paint{std::shared_ptr<const tree::LinearGradient>(std::move(g))};
  }
  auto g = std::make_shared<tree::RadialGradient>();
  g->id = id;
  const double half_w = bbox_units ? 0.5 : c.view.w / 2, half_h = bbox_units ? 0.5 : c.view.h / 2;
  g->cx = static_cast<float>(coord("cx", Axis::X, half_w));
  g->cy = static_cast<float>(coord("cy", Axis::Y, half_h));
  g->r = static_cast<float>(coord(
      "r", Axis::Other, bbox_units ? 0.5 : values::to_user({50, values::Unit::Percent}, Axis::Other, r)));
  // The focus defaults to the centre, so cx and cy have to be set first.
  g->fx = static_cast<float>(coord("fx", Axis::X, g->cx));
  g->fy = static_cast<float>(coord("fy", Axis::Y, g->cy));
  g->fr = static_cast<float>(coord("fr", Axis::Other, 0));
  // Without a radius the whole area lies beyond the last stop and takes its colour. The stops have
  // not been moved into g yet, so they can still be read here.
  if (!(g->r > 0)) {
    opacity *= g->stops.empty() ? stops.back().opacity : 1;
    return tree::Paint{stops.back().color};
  }
  g->transform = transform;
  g->spread = spread;
  g->stops = std::move(stops);
  return tree::Paint{std::shared_ptr<const tree::RadialGradient>(std::move(g))};
}

// Builds a tile: its rectangle, its transform and a group with the content. Nothing is returned
// when the tile has no size or its units need a box that is missing, and paint() then takes the
// fallback colour.
std::optional<tree::Paint> Builder::pattern(const El& e, const Ctx& c, const std::optional<Box>& bbox) {
  const auto kinds = {std::string_view("pattern")};
  const auto attr = [&](std::string_view name) { return inherited_attr(e, name, kinds); };
  const std::string* units = attr("patternUnits");
  const std::string* cunits = attr("patternContentUnits");
  const bool bbox_units = !units || *units != "userSpaceOnUse";
  const bool content_bbox = cunits && *cunits == "objectBoundingBox";
  if ((bbox_units || content_bbox) && (!bbox || !(bbox->width > 0) || !(bbox->height > 0)))
    return std::nullopt;
  const auto coord = [&](std::string_view name, Axis axis) {
    const std::string* v = attr(name);
    if (!v) return 0.0;
    auto l = values::length(*v);
    if (!l) return 0.0;
    if (bbox_units) {
      const double f = l->unit == values::Unit::Percent ? l->value / 100 : l->value;
      return axis == Axis::X ? bbox->x + f * bbox->width * (name == "width" ? 1 : 1)
                             : bbox->y + f * bbox->height;
    }
    return values::to_user(*l, axis, {12, c.view.w, c.view.h});
  };
  double x = coord("x", Axis::X), y = coord("y", Axis::Y);
  double w = coord("width", Axis::X), h = coord("height", Axis::Y);
  if (bbox_units) {
    w -= bbox->x;
    h -= bbox->y;
  }
  if (!(w > 0 && h > 0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  Affine pt;
  if (const std::string* t = attr("patternTransform"))
    if (auto a = values::transform_list(*t)) pt = *a;
  if (!invertible(pt)) return std::nullopt;
  Affine content;
  Viewport view{c.view.w, c.view.h};
  const std::string* vbs = attr("viewBox");
  std::optional<values::ViewBox> vb = vbs ? values::view_box(*vbs) : std::nullopt;
  // A view box takes precedence over patternContentUnits and also sets what percentages inside
  // refer to. The bounding box case scales without moving: 0.5 in a box 40 wide becomes 20.
  if (vb) {
    const std::string* par = attr("preserveAspectRatio");
    content = values::view_box_transform(*vb, values::aspect_ratio(par ? *par : ""), 0, 0, w, h);
    view = {vb->w, vb->h};
  } else if (content_bbox) {
    content = Affine{{bbox->width, 0, 0, bbox->height, 0, 0}};
  }
  // The content: the children of the first pattern of the chain that has any.
  const El* owner = &e;
  for (const El* at = &e; at;) {
    bool any = false;
    for (const El* k : at->children) any = any || !k->tag.empty();
    if (any) {
      owner = at;
      break;
    }
    const El* next = href(*at);
    if (!next || next->tag != "pattern" || next == &e) break;
    at = next;
  }
  // A pattern whose content is painted with the same pattern would expand without end.
  if (std::find(active_.begin(), active_.end(), owner) != active_.end()) return std::nullopt;
  active_.push_back(owner);
  auto root = std::make_shared<tree::Group>();
  root->transform = content;
  // The content inherits from the pattern it is written in, which need not be e.
  const Style ps = def_style(*owner);
  // A fresh context instead of a copy: a tile has a space of its own, so abs starts from the
  // content transform. Depth and uses carry on from c, so the limits hold across patterns too.
  Ctx inner;
  inner.view = view;
  inner.depth = c.depth + 1;
  inner.uses = c.uses;
  inner.abs = content;
  children(*owner, ps, inner, *root);
  active_.pop_back();
  finish_group(*root);
  auto p = std::make_shared<tree::Pattern>();
  p->id = e.attr("id") ? *e.attr("id") : std::string();
  p->rect = Box{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
  p->transform = pt;
  p->root = root;
  return tree::Paint{std::shared_ptr<const tree::Pattern>(std::move(p))};
}

// Resolves a fill or stroke value: a reference with an optional fallback behind it, currentColor
// or a colour. Nothing means that this part is not painted, which is also the answer for text that
// is no colour.
std::optional<tree::Paint> Builder::paint(std::string_view value, const Style& s, const Ctx& c,
                                          const std::optional<Box>& bbox, float& opacity) {
  value = values::trim(value);
  if (value.empty() || value == "none") return std::nullopt;
  if (value.starts_with("url(")) {
    const std::size_t close = value.find(')');
    const El* server = link(value);
    // In url(#g) red the fallback is red.
    const std::string_view fallback =
        close == std::string_view::npos ? "" : values::trim(value.substr(close + 1));
    if (server && (server->tag == "linearGradient" || server->tag == "radialGradient")) {
      if (auto p = gradient(*server, s, c, bbox, opacity)) return p;
      // A gradient without stops paints nothing; one that cannot lay out uses the fallback.
      if (!stops_owner(*server, {"linearGradient", "radialGradient"})) return std::nullopt;
    } else if (server && server->tag == "pattern") {
      if (auto p = pattern(*server, c, bbox)) return p;
    }
    // A fallback that is another url() is refused, so the call below goes one level deep at most.
    if (fallback.empty() || fallback.starts_with("url(")) return std::nullopt;
    return paint(fallback, s, c, bbox, opacity);
  }
  if (value == "currentColor") value = s.get_or("color", "black");
  if (value == "transparent") return std::nullopt;
  auto col = values::color(value);
  if (!col) return std::nullopt;
  // The colour's alpha joins the opacity passed in: a fill-opacity of 0.5 with a half transparent
  // colour gives 0.25.
  opacity *= col->alpha;
  return tree::Paint{col->color};
}

// The box is measured before paint_path() runs, as gradients and patterns may be laid out on it.
// Data without bounds gives no shape.
std::optional<tree::Path> Builder::shape(const El& e, const Style& s, const Ctx& c) {
  const auto L = [&](std::string_view name, Axis axis, double fallback) {
    return len(e, name, axis, s, c, fallback);
  };
  auto data = shape_data(e, L);
  if (!data || data->segments.empty()) return std::nullopt;
  tree::Path p;
  if (const std::string* id = e.attr("id")) p.id = *id;
  p.data = std::move(*data);
  const auto box = values::bounds(p.data);
  if (!box) return std::nullopt;
  p.bbox = *box;
  const std::string_view vis = s.get_or("visibility", "visible");
  // A hidden shape stays in the tree with visible off, so it still counts in the boxes of its
  // group. display: none, in contrast, was stopped in element().
  p.visible = vis != "hidden" && vis != "collapse";
  p.anti_alias = s.get_or("shape-rendering", "auto") != "crispEdges";
  paint_path(p, s, c, *box);
  return p;
}

// Gives a path its fill, stroke, stroke box and paint order. bbox is what bounding box units refer
// to; for text it is the box of the whole text and not that of p.
void Builder::paint_path(tree::Path& p, const Style& s, const Ctx& c, const Box& bbox) {
  const std::optional<Box> box = bbox;
  // Returning from here leaves p without a stroke, so strokes add nothing to a clip.
  if (in_clip_ > 0) {
    p.fill = tree::Fill{
        tree::Color{0, 0, 0}, 1,
        s.get_or("clip-rule", "nonzero") == "evenodd" ? tree::FillRule::EvenOdd : tree::FillRule::NonZero};
    return;
  }
  {
    float op = opacity_of(s.get("fill-opacity"));
    if (auto paint_v = paint(s.get_or("fill", "black"), s, c, box, op)) {
      tree::Fill f;
      f.paint = std::move(*paint_v);
      f.opacity = op;
      f.rule = s.get_or(c.clip ? "clip-rule" : "fill-rule", "nonzero") == "evenodd" ? tree::FillRule::EvenOdd
                                                                                    : tree::FillRule::NonZero;
      p.fill = std::move(f);
    }
  }
  const double width = prop_len(s, "stroke-width", c, 1);
  // A width of zero or less means no stroke and no stroke box, and node_box() then falls back to
  // the geometry.
  if (width > 0) {
    float op = opacity_of(s.get("stroke-opacity"));
    if (auto paint_v = paint(s.get_or("stroke", "none"), s, c, box, op)) {
      tree::Stroke st;
      st.paint = std::move(*paint_v);
      st.opacity = op;
      st.width = static_cast<float>(width);
      const std::string_view cap = s.get_or("stroke-linecap", "butt");
      st.cap = cap == "round"    ? tree::LineCap::Round
               : cap == "square" ? tree::LineCap::Square
                                 : tree::LineCap::Butt;
      const std::string_view join = s.get_or("stroke-linejoin", "miter");
      st.join = join == "round"        ? tree::LineJoin::Round
                : join == "bevel"      ? tree::LineJoin::Bevel
                : join == "miter-clip" ? tree::LineJoin::MiterClip
                                       : tree::LineJoin::Miter;
      // A limit that is unreadable or below 1 is ignored, and the one the tree starts with stays.
      if (auto ml = s.get("stroke-miterlimit"))
        if (auto n = values::number(*ml); n && *n >= 1) st.miterlimit = static_cast<float>(*n);
      if (auto da = s.get("stroke-dasharray"); da && *da != "none") {
        if (auto list = values::length_list(*da)) {
          std::vector<float> dashes;
          bool bad = false;
          double sum = 0;
          for (const Length& l : *list) {
            const double v = values::to_user(l, Axis::Other, res(s, c));
            if (!(v >= 0) || !std::isfinite(v)) bad = true;
            dashes.push_back(static_cast<float>(v));
            sum += v;
          }
          // One negative or non-finite dash spoils the whole list, and a sum of 0 would repeat
          // without moving on. In both cases the line is drawn solid.
          if (!bad && sum > 0) {
            // An odd list is doubled so that dashes and gaps alternate: 5, 3, 2 becomes 5, 3, 2,
            // 5, 3, 2. n is fixed first because the loop makes the vector longer.
            if (dashes.size() % 2 == 1) {
              const std::size_t n = dashes.size();
              for (std::size_t i = 0; i < n; ++i) dashes.push_back(dashes[i]);
            }
            st.dasharray = std::move(dashes);
            st.dashoffset = static_cast<float>(prop_len(s, "stroke-dashoffset", c, 0));
          }
        }
      }
      // Everything the stroke can reach: half its width out, more at square caps and miter joins.
      double reach = width / 2;
      // For a width of 10 the corner of a square cap is about 7.07 away, and a miter join with
      // limit 4 can reach 20. The largest value applies whether or not the path has such ends or
      // corners, so the box may be larger than the ink.
      if (st.cap == tree::LineCap::Square) reach = std::max(reach, width / 2 * std::numbers::sqrt2);
      if (st.join == tree::LineJoin::Miter || st.join == tree::LineJoin::MiterClip)
        reach = std::max(reach, width / 2 * st.miterlimit);
      const float rf = static_cast<float>(reach);
      p.stroke_bbox = Box{box->x - rf, box->y - rf, box->width + 2 * rf, box->height + 2 * rf};
      p.stroke = std::move(st);
    }
  }
  // paint-order: the stroke is first when it comes before the fill in the list.
  if (auto po = s.get("paint-order"); po && *po != "normal") {
    // Compares positions in the text: stroke alone or stroke fill puts the stroke first, markers
    // fill stroke does not.
    const std::size_t f = po->find("fill"), st = po->find("stroke");
    p.stroke_first = st != std::string_view::npos && (f == std::string_view::npos || st < f);
  }
}

// Containers do not come here. An empty result leaves g without a child, and element() then drops
// the element.
std::optional<tree::Node> Builder::leaf(const El& e, const Style& s, const Ctx& c) {
  if (is_shape(e.tag)) {
    auto p = shape(e, s, c);
    if (!p) return std::nullopt;
    return tree::Node{std::move(*p)};
  }
  if (e.tag == "image") return image(e, s, c);
  if (e.tag == "text") return text(e, s, c);
  return std::nullopt;
}

// ---- Markers ----

void Builder::markers(const El& e, const tree::Path& path, const Style& s, Ctx& c, tree::Group& out) {
  // Works in two passes: the first lists the vertices with the directions into and out of them,
  // the second picks a marker for each vertex and adds a placed group to out, after the path
  // itself.
  const std::optional<std::string_view> which[3] = {s.get("marker-start"), s.get("marker-mid"),
                                                    s.get("marker-end")};
  if (!which[0] && !which[1] && !which[2]) return;
  (void)e;
  // The vertices with their incoming and outgoing directions.
  struct Vertex {
    // Angles are in radians and count where the matching flag is set: the first vertex has no way
    // in, and the last vertex of an open path has no way out.
    double x, y, in_angle, out_angle;
    bool has_in = false, has_out = false;
  };
  std::vector<Vertex> vs;
  std::size_t at = 0;
  double px = 0, py = 0, sx = 0, sy = 0;
  std::size_t start_index = 0;
  const auto dir = [](double x0, double y0, double x1, double y1) { return std::atan2(y1 - y0, x1 - x0); };
  for (tree::Segment seg : path.data.segments) {
    const float* p = path.data.points.data() + at;
    switch (seg) {
      case tree::Segment::Move:
        vs.push_back({p[0], p[1], 0, 0});
        px = sx = p[0];
        py = sy = p[1];
        start_index = vs.size() - 1;
        at += 2;
        break;
      case tree::Segment::Line:
      case tree::Segment::Quad:
      case tree::Segment::Cubic: {
        // Leaves towards its first control point, arrives from its last one.
        const std::size_t n = seg == tree::Segment::Line ? 2 : seg == tree::Segment::Quad ? 4 : 6;
        const float ex = p[n - 2], ey = p[n - 1];
        const double fx = n == 2 ? px : p[n - 4], fy = n == 2 ? py : p[n - 3];
        if (!vs.empty()) {
          // The direction out belongs to the vertex pushed before this one, so it is filled in
          // when the next segment is read.
          vs.back().out_angle = dir(px, py, p[0], p[1]);
          vs.back().has_out = true;
        }
        vs.push_back({ex, ey, dir(fx, fy, ex, ey), 0, true});
        px = ex;
        py = ey;
        at += n;
        break;
      }
      case tree::Segment::Close:
        if (!vs.empty()) {
          vs.back().out_angle = dir(px, py, sx, sy);
          vs.back().has_out = true;
          // Closing adds a vertex on the start point. Its way in is the closing line and its way
          // out is the first segment of the subpath, so the turn there is averaged like that of a
          // middle vertex.
          vs.push_back(
              {sx, sy, dir(px, py, sx, sy), vs[start_index].has_out ? vs[start_index].out_angle : 0, true});
          vs.back().has_out = vs[start_index].has_out;
        }
        // A segment that follows a close without a move starts from the subpath's start.
        px = sx;
        py = sy;
        break;
    }
  }
  if (vs.empty()) return;
  const double stroke_width = prop_len(s, "stroke-width", c, 1);
  for (std::size_t i = 0; i < vs.size(); ++i) {
    // Start and end markers go to the first and last vertex of the whole path, so where subpaths
    // meet in the middle of the list the middle marker is used.
    const int kind = i == 0 ? 0 : i + 1 == vs.size() ? 2 : 1;
    if (!which[kind] || *which[kind] == "none") continue;
    const El* m = link(*which[kind]);
    if (!m || m->tag != "marker") continue;
    // Skips a marker whose content is drawn with the same marker.
    if (std::find(active_.begin(), active_.end(), m) != active_.end()) continue;
    const Vertex& v = vs[i];
    double angle = 0;
    const std::string* orient = m->attr("orient");
    if (orient && (*orient == "auto" || *orient == "auto-start-reverse")) {
      if (v.has_in && v.has_out) {
        double a = v.in_angle, b = v.out_angle;
        // Takes the middle of the two directions by the shorter turn. In at 170 and out at -170
        // degrees differ by -340; adding 360 gives 20, and the marker points at 180 rather than at
        // 0.
        double d = b - a;
        while (d > std::numbers::pi) d -= 2 * std::numbers::pi;
        while (d < -std::numbers::pi) d += 2 * std::numbers::pi;
        angle = a + d / 2;
      } else {
        // At an open end the one known direction is used; a vertex with neither gets 0.
        angle = v.has_in ? v.in_angle : v.out_angle;
      }
      // The start marker is turned round, so that one arrowhead can point outwards at both ends.
      if (*orient == "auto-start-reverse" && kind == 0) angle += std::numbers::pi;
    } else if (orient) {
      std::string_view o = *orient;
      // The number is in degrees and text after it is not looked at. Text without a number leaves
      // the angle at 0.
      if (auto n = values::take_number(o)) angle = *n * std::numbers::pi / 180;
    }
    const Style ms = def_style(*m);
    const auto mlen = [&](std::string_view name, Axis axis, double fallback) {
      return len(*m, name, axis, ms, c, fallback);
    };
    const double mw = mlen("markerWidth", Axis::X, 3), mh = mlen("markerHeight", Axis::Y, 3);
    if (!(mw > 0 && mh > 0)) continue;
    const std::string* mu = m->attr("markerUnits");
    // By default a marker grows with the line: 3 units at a stroke width of 2 cover 6.
    const double scale = mu && *mu == "userSpaceOnUse" ? 1 : stroke_width;
    Affine vb_t;
    Viewport view{mw, mh};
    vb_t = view_box_of(*m, mw, mh, view);
    const double rx = mlen("refX", Axis::X, 0), ry = mlen("refY", Axis::Y, 0);
    // refX and refY are in view box units, so the point goes through the view box transform before
    // it can be used in the marker's viewport.
    const geom::Point ref = vb_t.apply({rx, ry});
    const double ca = std::cos(angle), sa = std::sin(angle);
    // Read from the right: the reference point goes to the origin, then the marker is scaled,
    // turned and moved onto the vertex.
    const Affine place = Affine::translate(v.x, v.y)
                             .mul(Affine{{ca, sa, -sa, ca, 0, 0}})
                             .mul(Affine::scale(scale, scale))
                             .mul(Affine::translate(-ref.x, -ref.y));
    tree::Group g;
    g.transform = place;
    const std::string_view overflow = ms.get_or("overflow", "hidden");
    if (overflow == "hidden" || overflow == "scroll") {
      g.clip = viewport_clip(mw, mh);
    }
    tree::Group content;
    content.transform = vb_t;
    Ctx inner = c;
    inner.view = view;
    // Two levels, for the placing group and the content group inside it.
    inner.depth = c.depth + 2;
    inner.abs = c.abs.mul(place).mul(vb_t);
    active_.push_back(m);
    children(*m, ms, inner, content);
    active_.pop_back();
    finish_group(content);
    if (content.children.empty()) continue;
    g.children.push_back({std::move(content)});
    finish_group(g);
    out.children.push_back({std::move(g)});
  }
}

// ---- Images ----

std::optional<std::vector<std::uint8_t>> base64(std::string_view s) {
  // Takes both the standard and the URL alphabet and skips white space. Decoding stops at the
  // first =, and another character outside the alphabets makes the whole text invalid.
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : s) {
    int v;
    if (ch >= 'A' && ch <= 'Z')
      v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z')
      v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9')
      v = ch - '0' + 52;
    else if (ch == '+' || ch == '-')
      v = 62;
    else if (ch == '/' || ch == '_')
      v = 63;
    else if (ch == '=')
      break;
    else if (values::is_space(ch))
      continue;
    else
      return std::nullopt;
    // Six bits are added at a time, and a byte is taken off once eight are there. For TWFu the
    // letters T and W give 12 bits, 1238; shifted right by 4 that is 77, the letter M, with 4 bits
    // left for the next byte. Used bits stay in the upper part of acc and are cut off by the cast.
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the percent sign, otherwise the sign is kept as
    // written: %41 becomes A, and 100% stays 100%.
    if (s[i] == '%' && i + 2 < s.size()) {
      const auto hex = [](char c) {
        // Setting the bit 32 turns A to F into a to f, so both cases are read.
        return c >= '0' && c <= '9' ? c - '0' : (c | 32) >= 'a' && (c | 32) <= 'f' ? (c | 32) - 'a' + 10 : -1;
      };
      const int a = hex(s[i + 1]), b = hex(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<tree::Node> Builder::image(const El& e, const Style& s, const Ctx& c) {
  const std::string* h = e.attr("href");
  if (!h) return std::nullopt;
  std::string_view url = values::trim(*h);
  // Only data URLs: an image named by path or URL is never read.
  if (!url.starts_with("data:")) return std::nullopt;
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // What stands between the prefix data:, 5 characters long, and the comma.
  const std::string_view meta = url.substr(5, comma - 5);
  std::vector<std::uint8_t> bytes;
  if (meta.ends_with(";base64")) {
    auto b = base64(url.substr(comma + 1));
    if (!b) return std::nullopt;
    bytes = std::move(*b);
  } else {
    const std::string d = percent_decoded(url.substr(comma + 1));
    bytes.assign(d.begin(), d.end());
  }
  // Pictures bigger than a rendered layer may be are refused before their pixels are taken.
  codecs::DecodeOptions options;
  options.limits.max_pixels = 24'000'000;
  options.limits.max_alloc = std::uint64_t{24'000'000} * 16;
  auto decoded = codecs::decode_with(bytes, options);
  if (!decoded || decoded->width == 0 || decoded->height == 0) return std::nullopt;
  // Every drawn copy holds its own pixels: a picture drawn by many uses counts each time.
  image_pixels_ += std::uint64_t{decoded->width} * decoded->height;
  // The total is not lowered again, so once it is passed later pictures are left out too, while
  // the rest of the drawing goes on.
  if (image_pixels_ > MAX_IMAGE_PIXELS) return std::nullopt;
  // Brought to 8-bit RGBA, so the tree holds one layout whatever the file had.
  const codecs::Image rgba = decoded->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  tree::Image img;
  if (const std::string* id = e.attr("id")) img.id = *id;
  img.width = rgba.width;
  img.height = rgba.height;
  img.rgba = rgba.pixels;
  const std::string_view vis = s.get_or("visibility", "visible");
  img.visible = vis != "hidden" && vis != "collapse";
  const std::string_view ir = s.get_or("image-rendering", "auto");
  img.smooth = ir != "pixelated" && ir != "optimizeSpeed" && ir != "crisp-edges";
  const double x = len(e, "x", Axis::X, s, c, 0), y = len(e, "y", Axis::Y, s, c, 0);
  // Without a size the picture's pixels count as user units: 64 by 32 pixels cover 64 by 32.
  const double w = len(e, "width", Axis::X, s, c, img.width),
               h2 = len(e, "height", Axis::Y, s, c, img.height);
  if (!(w > 0 && h2 > 0)) return std::nullopt;
  const std::string* par = e.attr("preserveAspectRatio");
  const values::AspectRatio ar = values::aspect_ratio(par ? *par : "");
  // The picture is treated as content with a view box of its pixel size, so preserveAspectRatio
  // works as it does elsewhere. With xMidYMid meet, a picture of 100 by 50 in an area of 100 by
  // 100 stays 100 by 50 and sits 25 from the top.
  const values::ViewBox vb{0, 0, static_cast<double>(img.width), static_cast<double>(img.height)};
  const Affine t = values::view_box_transform(vb, ar, x, y, w, h2);
  img.view = values::map_box({0, 0, static_cast<float>(img.width), static_cast<float>(img.height)}, t);
  // Slice enlarges the picture until it covers the area, so what sticks out has to be cut. With
  // align none it is stretched to fit and needs no clip.
  if (ar.slice && ar.x != values::AspectRatio::Align::None)
    img.clip =
        Box{static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h2)};
  return tree::Node{std::move(img)};
}

// ---- Clip paths, masks, filters ----

std::shared_ptr<const tree::ClipPath> Builder::clip_path(const El& e, const Ctx& c,
                                                         const std::optional<Box>& bbox, bool& ok) {
  if (e.tag != "clipPath") return nullptr;  // a link to something else clips nothing
  // A clip path that leads back to one still being built cannot be resolved, and ok = false keeps
  // the element from being drawn.
  if (std::find(active_.begin(), active_.end(), &e) != active_.end()) {
    ok = false;
    return nullptr;
  }
  const std::string* units = e.attr("clipPathUnits");
  Affine t = *own_transform(e);
  if (units && *units == "objectBoundingBox") {
    if (!bbox || !(bbox->width > 0) || !(bbox->height > 0)) {
      ok = false;
      return nullptr;
    }
    // Children in fractions of the box go through the box mapping first and then through the clip
    // path's own transform. Without an area there is nothing to map onto, hence the test before.
    t = t.mul(Affine{{bbox->width, 0, 0, bbox->height, bbox->x, bbox->y}});
  }
  auto clip = std::make_shared<tree::ClipPath>();
  if (const std::string* id = e.attr("id")) clip->id = *id;
  clip->transform = t;
  active_.push_back(&e);
  const Style cs = def_style(e);
  // A clip path can itself be clipped, and a failure there is passed on. The early return pops
  // active_ first, as the entry would otherwise block this clip path for the rest of the drawing.
  if (auto v = cs.get("clip-path"); v && *v != "none") {
    if (const El* inner = link(*v)) {
      bool inner_ok = true;
      clip->clip = clip_path(*inner, c, bbox, inner_ok);
      if (!inner_ok) {
        active_.pop_back();
        ok = false;
        return nullptr;
      }
    }
  }
  auto root = std::make_shared<tree::Group>();
  Ctx inner = c;
  inner.depth = c.depth + 1;
  inner.abs = c.abs.mul(t);
  inner.clip = true;
  // Only shapes, text and uses of them clip.
  for (const El* k : e.children) {
    if (k->tag.empty()) continue;
    // The target is tested one step deep: a use of a group or of another use adds nothing to the
    // clip.
    if (k->tag == "use") {
      const El* target = href(*k);
      if (!target || !(is_shape(target->tag) || target->tag == "text")) continue;
    } else if (!is_shape(k->tag) && k->tag != "text") {
      continue;
    }
    // A counter and not a flag, because a child may have a clip path of its own whose shapes are
    // built while this one is still open.
    ++in_clip_;
    element(*k, cs, inner, *root);
    --in_clip_;
  }
  active_.pop_back();
  finish_group(*root);
  clip->root = root;
  return clip;
}

std::shared_ptr<const tree::Mask> Builder::mask(const El& e, const Ctx& c, const std::optional<Box>& bbox,
                                                bool& ok) {
  // A link to an element that is not a mask leaves the drawing unmasked, with ok still true.
  if (e.tag != "mask") return nullptr;
  if (std::find(active_.begin(), active_.end(), &e) != active_.end()) {
    ok = false;
    return nullptr;
  }
  const std::string* units = e.attr("maskUnits");
  const std::string* cunits = e.attr("maskContentUnits");
  // The two units have different defaults: the rectangle is in fractions of the box, the content
  // in user units.
  const bool bbox_units = !units || *units != "userSpaceOnUse";
  const bool content_bbox = cunits && *cunits == "objectBoundingBox";
  if ((bbox_units || content_bbox) && (!bbox || !(bbox->width > 0) || !(bbox->height > 0))) {
    ok = false;
    return nullptr;
  }
  const Style ms = def_style(e);
  Box rect;
  // In box units this returns a bare fraction, which is turned into user units below; otherwise it
  // returns a length. For user units the same default is written as a percentage of the viewport,
  // so -0.1 becomes -10%.
  const auto coord = [&](std::string_view name, Axis axis, double fallback_fraction) {
    const std::string* v = e.attr(name);
    std::optional<Length> l = v ? values::length(*v) : std::nullopt;
    if (bbox_units) {
      const double f = l ? (l->unit == values::Unit::Percent ? l->value / 100 : l->value) : fallback_fraction;
      return f;
    }
    if (!l) l = Length{fallback_fraction * 100, values::Unit::Percent};
    return values::to_user(*l, axis, {ms.font_size, c.view.w, c.view.h});
  };
  double x = coord("x", Axis::X, -0.1), y = coord("y", Axis::Y, -0.1), w = coord("width", Axis::X, 1.2),
         h = coord("height", Axis::Y, 1.2);
  // For a box at x = 100 that is 50 wide, the defaults -0.1 and 1.2 give x = 95 and a width of 60,
  // a tenth more on either side.
  if (bbox_units) {
    x = bbox->x + x * bbox->width;
    y = bbox->y + y * bbox->height;
    w *= bbox->width;
    h *= bbox->height;
  }
  // A mask without an area lets nothing through, so the element is not drawn.
  if (!(w > 0 && h > 0)) {
    ok = false;
    return nullptr;
  }
  rect = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
  auto m = std::make_shared<tree::Mask>();
  if (const std::string* id = e.attr("id")) m->id = *id;
  m->rect = rect;
  m->kind =
      ms.get_or("mask-type", "luminance") == "alpha" ? tree::MaskKind::Alpha : tree::MaskKind::Luminance;
  active_.push_back(&e);
  // A mask may be masked in turn. active_ already holds e, so a chain that returns to it fails
  // instead of running on.
  if (auto v = ms.get("mask"); v && *v != "none") {
    if (const El* inner = link(*v)) {
      bool inner_ok = true;
      m->mask = mask(*inner, c, bbox, inner_ok);
      if (!inner_ok) {
        active_.pop_back();
        ok = false;
        return nullptr;
      }
    }
  }
  auto root = std::make_shared<tree::Group>();
  // The box mapping goes on the group of the content and not on rect, which is already in user
  // units.
  if (content_bbox) root->transform = Affine{{bbox->width, 0, 0, bbox->height, bbox->x, bbox->y}};
  Ctx inner = c;
  inner.depth = c.depth + 1;
  inner.abs = c.abs.mul(root->transform);
  children(e, ms, inner, *root);
  active_.pop_back();
  finish_group(*root);
  m->root = root;
  return m;
}

std::shared_ptr<const tree::Filter> Builder::filter(const El& e, const Ctx& c,
                                                    const std::optional<Box>& bbox) {
  // Builds the region first, then the primitives in order. A primitive that is kept gets a result
  // name, so that a later one can refer to it. One that is not understood is left out without a
  // name, and the next takes its input from the last that was kept.
  const std::string* units = e.attr("filterUnits");
  const std::string* punits = e.attr("primitiveUnits");
  const bool bbox_units = !units || *units != "userSpaceOnUse";
  const bool prim_bbox = punits && *punits == "objectBoundingBox";
  const bool has_box = bbox && bbox->width > 0 && bbox->height > 0;
  if ((bbox_units || prim_bbox) && !has_box) return nullptr;
  const Style fs = def_style(e);
  const values::Resolve r{fs.font_size, c.view.w, c.view.h};
  // A rectangle from x, y, width and height. Without a fallback, as for the filter itself, missing
  // sides take the -10% and 120% defaults; with one, as for primitives, they keep the fallback's
  // value. A rectangle without a size gives nothing.
  const auto region = [&](const El& el, bool in_bbox,
                          const std::optional<Box>& fallback) -> std::optional<Box> {
    const auto one = [&](std::string_view name, Axis axis, double fraction) -> std::optional<double> {
      const std::string* v = el.attr(name);
      std::optional<Length> l = v ? values::length(*v) : std::nullopt;
      if (!l) {
        if (fallback) return std::nullopt;
        l = Length{fraction, values::Unit::None};
        if (!in_bbox) l = Length{fraction * 100, values::Unit::Percent};
      }
      if (in_bbox) {
        const double f = l->unit == values::Unit::Percent ? l->value / 100 : l->value;
        // Positions start from the corner of the box, sizes do not: in a box at 100 that is 50
        // wide, x = 0.5 gives 125 and width = 0.5 gives 25.
        const bool pos = name == "x" || name == "y";
        const double origin = axis == Axis::X ? bbox->x : bbox->y,
                     size = axis == Axis::X ? bbox->width : bbox->height;
        return pos ? origin + f * size : f * size;
      }
      return values::to_user(*l, axis, r);
    };
    Box out = fallback ? *fallback : Box{};
    if (auto v = one("x", Axis::X, -0.1)) out.x = static_cast<float>(*v);
    if (auto v = one("y", Axis::Y, -0.1)) out.y = static_cast<float>(*v);
    if (auto v = one("width", Axis::X, 1.2)) out.width = static_cast<float>(*v);
    if (auto v = one("height", Axis::Y, 1.2)) out.height = static_cast<float>(*v);
    if (!(out.width > 0 && out.height > 0) || !std::isfinite(out.x) || !std::isfinite(out.y))
      return std::nullopt;
    return out;
  };
  auto rect = region(e, bbox_units, std::nullopt);
  if (!rect) return nullptr;
  auto f = std::make_shared<tree::Filter>();
  if (const std::string* id = e.attr("id")) f->id = *id;
  f->rect = *rect;
  // Lengths of primitives: user units, or fractions of the bounding box.
  const auto scale_x = [&](double v) { return prim_bbox ? v * bbox->width : v; };
  const auto scale_y = [&](double v) { return prim_bbox ? v * bbox->height : v; };
  const auto num = [](const El& el, std::string_view name, double fallback) {
    const std::string* v = el.attr(name);
    if (!v) return fallback;
    auto n = values::number(*v);
    return n && std::isfinite(*n) ? *n : fallback;
  };
  // One number serves for both directions: 3 gives 3 and 3, while 3 5 gives 3 and 5. An empty,
  // unreadable or longer list gives the fallback twice.
  const auto pair = [](const El& el, std::string_view name, double fallback) {
    const std::string* v = el.attr(name);
    std::pair<double, double> out{fallback, fallback};
    if (!v) return out;
    auto n = values::number_list(*v);
    if (!n || n->empty() || n->size() > 2) return out;
    out = {(*n)[0], n->size() == 2 ? (*n)[1] : (*n)[0]};
    return out;
  };
  // The names given so far. A primitive's name is added after its inputs were read, so it can
  // refer neither to itself nor to a later one.
  std::vector<std::string> results;
  std::size_t generated = 0;
  // A missing or unknown name means the result before this one, or the source picture when there
  // is none yet.
  const auto input = [&](const El& el, std::string_view name) -> tree::filter::Input {
    const std::string* v = el.attr(name);
    if (v) {
      const std::string_view s = values::trim(*v);
      if (s == "SourceGraphic") return tree::filter::SourceGraphic{};
      if (s == "SourceAlpha") return tree::filter::SourceAlpha{};
      if (std::find(results.begin(), results.end(), s) != results.end())
        return tree::filter::Reference{std::string(s)};
    }
    if (results.empty()) return tree::filter::SourceGraphic{};
    return tree::filter::Reference{results.back()};
  };
  const auto color_prop = [&](const Style& ps, std::string_view name, std::string_view fallback) {
    std::string_view v = ps.get_or(name, fallback);
    if (v == "currentColor") v = ps.get_or("color", "black");
    auto col = values::color(v);
    return col ? *col : values::Rgba{{0, 0, 0}, 1};
  };
  // The first light among the children counts. Without one the lighting primitive is left out.
  const auto light_of = [&](const El& el) -> std::optional<tree::filter::Light> {
    for (const El* k : el.children) {
      if (k->tag == "feDistantLight")
        return tree::filter::DistantLight{static_cast<float>(num(*k, "azimuth", 0)),
                                          static_cast<float>(num(*k, "elevation", 0))};
      if (k->tag == "fePointLight")
        return tree::filter::PointLight{static_cast<float>(num(*k, "x", 0)),
                                        static_cast<float>(num(*k, "y", 0)),
                                        static_cast<float>(num(*k, "z", 0))};
      if (k->tag == "feSpotLight") {
        tree::filter::SpotLight s;
        s.x = static_cast<float>(num(*k, "x", 0));
        s.y = static_cast<float>(num(*k, "y", 0));
        s.z = static_cast<float>(num(*k, "z", 0));
        s.at_x = static_cast<float>(num(*k, "pointsAtX", 0));
        s.at_y = static_cast<float>(num(*k, "pointsAtY", 0));
        s.at_z = static_cast<float>(num(*k, "pointsAtZ", 0));
        s.exponent = static_cast<float>(num(*k, "specularExponent", 1));
        // Without the attribute the cone keeps the value the tree starts with, instead of becoming
        // a cone of 0 degrees.
        if (k->attr("limitingConeAngle")) s.cone = static_cast<float>(num(*k, "limitingConeAngle", 0));
        return s;
      }
    }
    return std::nullopt;
  };
  for (const El* p : e.children) {
    if (p->tag.empty() || !p->tag.starts_with("fe")) continue;
    const Style ps = style_of(*p, &fs);
    tree::filter::Primitive prim;
    // Sides a primitive leaves out come from the filter's region, and the whole region is used
    // when the result has no size.
    auto sub = region(*p, prim_bbox, f->rect);
    prim.rect = sub ? *sub : f->rect;
    prim.color_space = ps.get_or("color-interpolation-filters", "linearRGB") == "sRGB"
                           ? tree::filter::ColorSpace::SRGB
                           : tree::filter::ColorSpace::LinearRGB;
    const std::string_view t = p->tag;
    using namespace tree::filter;
    if (t == "feGaussianBlur") {
      const auto [sx, sy] = pair(*p, "stdDeviation", 0);
      prim.kind = GaussianBlur{input(*p, "in"), static_cast<float>(std::max(0.0, scale_x(sx))),
                               static_cast<float>(std::max(0.0, scale_y(sy)))};
    } else if (t == "feOffset") {
      prim.kind = Offset{input(*p, "in"), static_cast<float>(scale_x(num(*p, "dx", 0))),
                         static_cast<float>(scale_y(num(*p, "dy", 0)))};
    } else if (t == "feFlood") {
      const values::Rgba col = color_prop(ps, "flood-color", "black");
      prim.kind = Flood{col.color, col.alpha * opacity_of(ps.get("flood-opacity"))};
    } else if (t == "feMerge") {
      Merge m;
      for (const El* k : p->children)
        if (k->tag == "feMergeNode") m.inputs.push_back(input(*k, "in"));
      prim.kind = std::move(m);
    } else if (t == "feColorMatrix") {
      ColorMatrix m;
      m.input = input(*p, "in");
      const std::string* type = p->attr("type");
      const std::string_view ty = type ? values::trim(*type) : "matrix";
      if (ty == "saturate") {
        m.kind = ColorMatrix::Kind::Saturate;
        m.value = static_cast<float>(std::clamp(num(*p, "values", 1), 0.0, 1.0));
      } else if (ty == "hueRotate") {
        m.kind = ColorMatrix::Kind::HueRotate;
        m.value = static_cast<float>(num(*p, "values", 0));
      } else if (ty == "luminanceToAlpha") {
        m.kind = ColorMatrix::Kind::LuminanceToAlpha;
      } else if (const std::string* v = p->attr("values")) {
        // A colour matrix is four rows of five numbers. With another count the matrix that the
        // tree starts with stays.
        if (auto n = values::number_list(*v); n && n->size() == 20)
          for (std::size_t i = 0; i < 20; ++i) m.matrix[i] = static_cast<float>((*n)[i]);
      }
      prim.kind = m;
    } else if (t == "feComposite") {
      Composite m;
      m.in1 = input(*p, "in");
      m.in2 = input(*p, "in2");
      const std::string* op = p->attr("operator");
      const std::string_view o = op ? std::string_view(*op) : std::string_view("over");
      m.op = o == "in"           ? Composite::Op::In
             : o == "out"        ? Composite::Op::Out
             : o == "atop"       ? Composite::Op::Atop
             : o == "xor"        ? Composite::Op::Xor
             : o == "arithmetic" ? Composite::Op::Arithmetic
                                 : Composite::Op::Over;
      m.k1 = static_cast<float>(num(*p, "k1", 0));
      m.k2 = static_cast<float>(num(*p, "k2", 0));
      m.k3 = static_cast<float>(num(*p, "k3", 0));
      m.k4 = static_cast<float>(num(*p, "k4", 0));
      prim.kind = m;
    } else if (t == "feBlend") {
      const std::string* mode = p->attr("mode");
      prim.kind = Blend{input(*p, "in"), input(*p, "in2"), blend_of(mode ? *mode : "normal")};
    } else if (t == "feComponentTransfer") {
      ComponentTransfer m;
      m.input = input(*p, "in");
      for (const El* k : p->children) {
        TransferFunction* fn = k->tag == "feFuncR"   ? &m.r
                               : k->tag == "feFuncG" ? &m.g
                               : k->tag == "feFuncB" ? &m.b
                               : k->tag == "feFuncA" ? &m.a
                                                     : nullptr;
        if (!fn) continue;
        const std::string* type = k->attr("type");
        const std::string_view ty = type ? std::string_view(*type) : std::string_view("identity");
        if (ty == "table" || ty == "discrete") {
          const std::string* tv = k->attr("tableValues");
          auto list = tv ? values::number_list(*tv) : std::nullopt;
          // A table without values leaves the kind as it was, so there is no empty table to look
          // up.
          if (list && !list->empty()) {
            fn->kind = ty == "table" ? TransferFunction::Kind::Table : TransferFunction::Kind::Discrete;
            for (double v : *list) fn->table.push_back(static_cast<float>(v));
          }
        } else if (ty == "linear") {
          fn->kind = TransferFunction::Kind::Linear;
        } else if (ty == "gamma") {
          fn->kind = TransferFunction::Kind::Gamma;
        }
        fn->slope = static_cast<float>(num(*k, "slope", 1));
        fn->intercept = static_cast<float>(num(*k, "intercept", 0));
        fn->amplitude = static_cast<float>(num(*k, "amplitude", 1));
        fn->exponent = static_cast<float>(num(*k, "exponent", 1));
        fn->offset = static_cast<float>(num(*k, "offset", 0));
      }
      prim.kind = std::move(m);
    } else if (t == "feMorphology") {
      const std::string* op = p->attr("operator");
      const auto [rx, ry] = pair(*p, "radius", 0);
      prim.kind =
          Morphology{op && *op == "dilate", input(*p, "in"), static_cast<float>(std::max(0.0, scale_x(rx))),
                     static_cast<float>(std::max(0.0, scale_y(ry)))};
    } else if (t == "feTile") {
      prim.kind = Tile{input(*p, "in")};
    } else if (t == "feImage") {
      auto root = std::make_shared<tree::Group>();
      // There are two kinds of source: a link to an element, which is drawn into a group, and a
      // data URL, which is drawn as a picture. With another kind the group stays empty, but the
      // primitive is still kept and can be referred to.
      if (const El* target = href(*p)) {
        // An element that is already being expanded, or this filter itself, would lead back here
        // and is left out.
        if (std::find(active_.begin(), active_.end(), target) == active_.end() && target != &e) {
          active_.push_back(target);
          Ctx inner = c;
          inner.depth = c.depth + 1;
          // element() computes the target's own style, so it is given the style of the target's
          // parent to inherit from.
          element(*target, def_style(target->parent ? *target->parent : *target), inner, *root);
          active_.pop_back();
        }
      } else if (const std::string* h = p->attr("href"); h && values::trim(*h).starts_with("data:")) {
        // An image element made up on the spot to fill the primitive's rectangle, so that image()
        // does the decoding, the limits and the aspect rule. It is not part of the document and
        // ends with this block; the node that comes back does not point to it.
        El img;
        img.tag = "image";
        img.attributes = {{"href", *h},
                          {"x", fmt::format("{}", prim.rect.x)},
                          {"y", fmt::format("{}", prim.rect.y)},
                          {"width", fmt::format("{}", prim.rect.width)},
                          {"height", fmt::format("{}", prim.rect.height)}};
        if (const std::string* par = p->attr("preserveAspectRatio"))
          img.attributes.emplace_back("preserveAspectRatio", *par);
        if (auto node = image(img, ps, c)) root->children.push_back(std::move(*node));
      }
      finish_group(*root);
      prim.kind = ImageContent{root};
    } else if (t == "feDisplacementMap") {
      const auto channel = [&](std::string_view name) {
        const std::string* v = p->attr(name);
        const std::string_view s = v ? std::string_view(*v) : std::string_view("A");
        return s == "R"   ? DisplacementMap::Channel::R
               : s == "G" ? DisplacementMap::Channel::G
               : s == "B" ? DisplacementMap::Channel::B
                          : DisplacementMap::Channel::A;
      };
      prim.kind =
          DisplacementMap{input(*p, "in"), input(*p, "in2"), static_cast<float>(scale_x(num(*p, "scale", 0))),
                          channel("xChannelSelector"), channel("yChannelSelector")};
    } else if (t == "feTurbulence") {
      Turbulence m;
      const auto [bx, by] = pair(*p, "baseFrequency", 0);
      m.base_x = static_cast<float>(std::max(0.0, bx));
      m.base_y = static_cast<float>(std::max(0.0, by));
      // Held to 24 at most, so a number in the file cannot make the noise arbitrarily costly.
      m.octaves = static_cast<std::uint32_t>(std::clamp(num(*p, "numOctaves", 1), 0.0, 24.0));
      m.seed = static_cast<float>(num(*p, "seed", 0));
      const std::string* st = p->attr("stitchTiles");
      m.stitch = st && *st == "stitch";
      const std::string* ty = p->attr("type");
      m.fractal_noise = ty && *ty == "fractalNoise";
      prim.kind = m;
    } else if (t == "feConvolveMatrix") {
      ConvolveMatrix m;
      m.input = input(*p, "in");
      const auto [ox, oy] = pair(*p, "order", 3);
      // The sides have to be whole numbers from 1 to 64, so the casts below are exact and their
      // product stays small.
      if (!(ox >= 1 && oy >= 1 && ox <= 64 && oy <= 64) || ox != std::floor(ox) || oy != std::floor(oy))
        continue;
      m.columns = static_cast<std::uint32_t>(ox);
      m.rows = static_cast<std::uint32_t>(oy);
      const std::string* km = p->attr("kernelMatrix");
      auto kernel = km ? values::number_list(*km) : std::nullopt;
      // The count has to match the order: 3 needs 9 numbers, 3 2 needs 6.
      if (!kernel || kernel->size() != std::size_t{m.columns} * m.rows) continue;
      double sum = 0;
      for (double v : *kernel) {
        m.kernel.push_back(static_cast<float>(v));
        sum += v;
      }
      // The default divisor is the sum of the kernel, so even areas keep their brightness. A
      // kernel that sums to 0, as edge detectors do, uses 1, and so does a written 0.
      m.divisor = static_cast<float>(num(*p, "divisor", sum == 0 ? 1 : sum));
      if (m.divisor == 0) m.divisor = 1;
      m.bias = static_cast<float>(num(*p, "bias", 0));
      // The target defaults to the middle cell: 1 for 3 columns, 2 for 4.
      const double tx = num(*p, "targetX", std::floor(m.columns / 2.0)),
                   ty = num(*p, "targetY", std::floor(m.rows / 2.0));
      // Compared before the casts, so a negative or too large position is refused instead of
      // wrapping round.
      if (!(tx >= 0 && tx < m.columns && ty >= 0 && ty < m.rows)) continue;
      m.target_x = static_cast<std::uint32_t>(tx);
      m.target_y = static_cast<std::uint32_t>(ty);
      const std::string* edge = p->attr("edgeMode");
      m.edge = !edge             ? ConvolveMatrix::Edge::Duplicate
               : *edge == "wrap" ? ConvolveMatrix::Edge::Wrap
               : *edge == "none" ? ConvolveMatrix::Edge::None
                                 : ConvolveMatrix::Edge::Duplicate;
      const std::string* pa = p->attr("preserveAlpha");
      m.preserve_alpha = pa && *pa == "true";
      prim.kind = std::move(m);
    } else if (t == "feDiffuseLighting" || t == "feSpecularLighting") {
      auto light = light_of(*p);
      if (!light) continue;
      const values::Rgba col = color_prop(ps, "lighting-color", "white");
      if (t == "feDiffuseLighting") {
        DiffuseLighting m;
        m.input = input(*p, "in");
        m.surface_scale = static_cast<float>(num(*p, "surfaceScale", 1));
        m.diffuse = static_cast<float>(num(*p, "diffuseConstant", 1));
        m.color = col.color;
        m.light = *light;
        prim.kind = m;
      } else {
        SpecularLighting m;
        m.input = input(*p, "in");
        m.surface_scale = static_cast<float>(num(*p, "surfaceScale", 1));
        m.specular = static_cast<float>(num(*p, "specularConstant", 1));
        m.exponent = static_cast<float>(std::clamp(num(*p, "specularExponent", 1), 1.0, 128.0));
        m.color = col.color;
        m.light = *light;
        prim.kind = m;
      }
    } else if (t == "feDropShadow") {
      DropShadow m;
      m.input = input(*p, "in");
      // Offsets and deviation default to 2 here, while feOffset and feGaussianBlur use 0.
      m.dx = static_cast<float>(scale_x(num(*p, "dx", 2)));
      m.dy = static_cast<float>(scale_y(num(*p, "dy", 2)));
      const auto [sx, sy] = pair(*p, "stdDeviation", 2);
      m.std_x = static_cast<float>(std::max(0.0, scale_x(sx)));
      m.std_y = static_cast<float>(std::max(0.0, scale_y(sy)));
      const values::Rgba col = color_prop(ps, "flood-color", "black");
      m.color = col.color;
      m.opacity = col.alpha * opacity_of(ps.get("flood-opacity"));
      prim.kind = m;
    } else {
      continue;
    }
    // A primitive without a name gets one that begins with a control character, which XML 1.0 does
    // not allow in a document, so it stays apart from the written names.
    const std::string* res = p->attr("result");
    prim.result = res && !values::trim(*res).empty() ? std::string(values::trim(*res))
                                                     : fmt::format("\x01{}", generated++);
    results.push_back(prim.result);
    f->primitives.push_back(std::move(prim));
  }
  return f;
}

// ---- Text ----

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, i, base::Utf8Invalid::Replace);
    out += c.value;
    i += c.length;
  }
  return out;
}

std::vector<std::string> families_of(std::string_view v) {
  std::vector<std::string> out;
  // Splits at commas and takes off a matching pair of quotes: 'A B', serif gives A B and serif.
  // Empty items are dropped.
  while (!v.empty()) {
    const std::size_t comma = v.find(',');
    std::string_view f = values::trim(v.substr(0, comma));
    if (f.size() >= 2 && (f.front() == '"' || f.front() == '\'') && f.back() == f.front())
      f = f.substr(1, f.size() - 2);
    if (!f.empty()) out.emplace_back(f);
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return out;
}

// Relative words move by 300 and stay between 100 and 900: bolder makes 700 of 400, lighter makes
// 400 of 700. A number outside 1 to 1000 or an unknown word keeps the parent's weight.
float weight_of(std::string_view v, float parent) {
  if (v == "normal") return 400;
  if (v == "bold") return 700;
  if (v == "bolder") return std::min(900.0f, parent + 300);
  if (v == "lighter") return std::max(100.0f, parent - 300);
  if (auto n = values::number(v); n && *n >= 1 && *n <= 1000) return static_cast<float>(*n);
  return parent;
}

// Glyph outlines drawn about the origin, placed by `t` at the end of `into`; outlines that a
// non-finite turn or position would spoil are left out.
void append_mapped(tree::PathData& into, const tree::PathData& glyphs, const Affine& t) {
  auto mapped = values::transformed(glyphs, t);
  if (!mapped) return;
  into.segments.insert(into.segments.end(), mapped->segments.begin(), mapped->segments.end());
  into.points.insert(into.points.end(), mapped->points.begin(), mapped->points.end());
}

// How far below the given y a cluster's alphabetic baseline sits when the text aligns on another
// baseline of its face (y down).
double baseline_drop(std::string_view baseline, const layout::Cluster& cl) {
  // With an ascent of 8 and a descent of 2 this gives 3: the baseline goes 3 below y, which puts
  // the middle of the face on y. For the bottom edge the result is -2, a baseline 2 above y.
  if (baseline == "central" || baseline == "center") return (cl.ascent - cl.descent) / 2;
  if (baseline == "middle") return cl.x_height / 2;
  if (baseline == "hanging") return cl.ascent * 0.8;
  if (baseline == "mathematical") return cl.ascent / 2;
  if (baseline == "text-before-edge" || baseline == "text-top" || baseline == "before-edge" ||
      baseline == "top")
    return cl.ascent;
  if (baseline == "text-after-edge" || baseline == "text-bottom" || baseline == "after-edge" ||
      baseline == "bottom" || baseline == "ideographic")
    return -cl.descent;
  return 0;  // alphabetic, auto and the values that keep the parent's baseline
}

// The baseline an element's own characters sit on: the one alignment-baseline names, else the
// dominant one; vertical text centres on its line unless told otherwise.
std::string_view baseline_of(const Style& st, bool vertical) {
  std::string_view b = st.get_or("alignment-baseline", "auto");
  // alignment-baseline is not inherited and dominant-baseline is, so a tspan without an alignment
  // of its own follows the text around it.
  if (b == "auto" || b == "baseline") b = st.get_or("dominant-baseline", "auto");
  if (vertical && (b == "auto" || b == "use-script" || b == "no-change" || b == "reset-size"))
    return "central";
  return b;
}

bool vertical_mode(std::string_view mode) {
  return mode == "tb" || mode == "tb-rl" || mode == "vertical-rl" || mode == "vertical-lr";
}

// text-orientation, or the older glyph-orientation-vertical where it names an angle (0 upright,
// 90 sideways; the half and three-quarter turns of old drawings turn the glyph further).
std::pair<layout::Orientation, double> orientation_of(const Style& st) {
  // The older property wins where it names one of four angles: 90deg gives sideways with no
  // further turn, 270 sideways with a half turn more. Other angles fall through to
  // text-orientation.
  if (auto g = st.get("glyph-orientation-vertical"); g && values::trim(*g) != "auto") {
    std::string_view v = values::trim(*g);
    if (v.ends_with("deg")) v.remove_suffix(3);
    if (auto n = values::number(v)) {
      if (*n == 0) return {layout::Orientation::upright, 0};
      if (*n == 90) return {layout::Orientation::sideways, 0};
      if (*n == 180) return {layout::Orientation::upright, 180};
      if (*n == 270) return {layout::Orientation::sideways, 180};
    }
  }
  const std::string_view t = st.get_or("text-orientation", "mixed");
  if (t == "upright") return {layout::Orientation::upright, 0};
  if (t == "sideways" || t == "sideways-right") return {layout::Orientation::sideways, 0};
  return {layout::Orientation::mixed, 0};
}

// font-variant: capitals, and the OpenType settings its other keywords stand for.
void variant_of(std::string_view v, layout::Font& font) {
  static constexpr std::pair<std::string_view, layout::Caps> caps[] = {
      {"small-caps", layout::Caps::small},   {"all-small-caps", layout::Caps::all_small},
      {"petite-caps", layout::Caps::petite}, {"all-petite-caps", layout::Caps::all_petite},
      {"unicase", layout::Caps::unicase},    {"titling-caps", layout::Caps::titling}};
  // A keyword with one or two OpenType feature tags and the value they get; a null second tag is
  // skipped.
  struct Setting {
    std::string_view keyword;
    const char* tags[2];
    float value;
  };
  static constexpr Setting settings[] = {
      {"none", {"liga", "clig"}, 0},
      {"common-ligatures", {"liga", "clig"}, 1},
      {"no-common-ligatures", {"liga", "clig"}, 0},
      {"discretionary-ligatures", {"dlig", nullptr}, 1},
      {"no-discretionary-ligatures", {"dlig", nullptr}, 0},
      {"historical-ligatures", {"hlig", nullptr}, 1},
      {"no-historical-ligatures", {"hlig", nullptr}, 0},
      {"contextual", {"calt", nullptr}, 1},
      {"no-contextual", {"calt", nullptr}, 0},
      {"lining-nums", {"lnum", nullptr}, 1},
      {"oldstyle-nums", {"onum", nullptr}, 1},
      {"proportional-nums", {"pnum", nullptr}, 1},
      {"tabular-nums", {"tnum", nullptr}, 1},
      {"diagonal-fractions", {"frac", nullptr}, 1},
      {"stacked-fractions", {"afrc", nullptr}, 1},
      {"ordinal", {"ordn", nullptr}, 1},
      {"slashed-zero", {"zero", nullptr}, 1},
      {"historical-forms", {"hist", nullptr}, 1},
      {"jis78", {"jp78", nullptr}, 1},
      {"jis83", {"jp83", nullptr}, 1},
      {"jis90", {"jp90", nullptr}, 1},
      {"jis04", {"jp04", nullptr}, 1},
      {"simplified", {"smpl", nullptr}, 1},
      {"traditional", {"trad", nullptr}, 1},
      {"full-width", {"fwid", nullptr}, 1},
      {"proportional-width", {"pwid", nullptr}, 1},
      {"ruby", {"ruby", nullptr}, 1},
      {"sub", {"subs", nullptr}, 1},
      {"super", {"sups", nullptr}, 1},
  };
  // Gathered aside and stored at the end, so an unknown word leaves font as it was before the
  // call.
  std::vector<text::FontSetting> out;
  layout::Caps got = layout::Caps::normal;
  while (!v.empty()) {
    const std::size_t start = v.find_first_not_of(" \t\n\r");
    if (start == std::string_view::npos) break;
    v.remove_prefix(start);
    const std::size_t end = v.find_first_of(" \t\n\r");
    const std::string_view word = v.substr(0, end);
    v.remove_prefix(end == std::string_view::npos ? v.size() : end);
    // normal is known but adds nothing, so on its own it sets plain capitals and no features.
    bool known = word == "normal";
    for (const auto& [k, c] : caps)
      if (word == k) {
        got = c;
        known = true;
      }
    for (const Setting& st : settings)
      if (word == st.keyword) {
        for (const char* t : st.tags)
          if (t) out.push_back({t, st.value});
        known = true;
      }
    if (!known) return;  // a value this renderer does not know is invalid as a whole
  }
  font.caps = got;
  font.features = std::move(out);
}

// Lays a text out in steps: gather characters with the element that holds them, collapse white
// space, attach positions and shifts, turn textPath targets into polylines, cut the characters
// into chunks and spans, shape and place the chunks, and paint the spans. After the collapsing,
// indices count places in kept.
std::optional<tree::Node> Builder::text(const El& e, const Style& s, const Ctx& c) {
  // Stands for the text element itself or for a tspan, a or textPath inside it. Its range takes in
  // the characters of the frames nested in it.
  struct Frame {
    Style style;
    const El* el;
    std::size_t begin = 0, end = 0;      // its characters, before and then after white space is collapsed
    std::optional<std::size_t> on_path;  // the textPath frame its characters follow
  };
  // Held by pointer, because a nested frame's style keeps the address of the style in its parent's
  // frame, which must not move as the vector grows.
  std::vector<std::unique_ptr<Frame>> frames;
  struct Char {
    char32_t ch;
    std::size_t frame;
    bool keep = true;
  };
  std::vector<Char> chars;
  // Characters in document order with the innermost element that holds each.
  const std::function<void(const El&, const Style&, std::size_t, std::optional<std::size_t>)> collect =
      [&](const El& el, const Style& st, std::size_t depth, std::optional<std::size_t> on_path) {
        const std::size_t me = frames.size();
        // Set before the frame is made, so the frame itself and those inside it share the index. A
        // nested textPath puts its own in its place.
        if (el.tag == "textPath") on_path = me;
        frames.push_back(std::make_unique<Frame>(Frame{st, &el, chars.size(), 0, on_path}));
        for (const El* k : el.children) {
          if (k->tag.empty()) {
            for (char32_t ch : decode_utf8(k->text)) chars.push_back({ch, me});
          } else if ((k->tag == "tspan" || k->tag == "a" || k->tag == "textPath") && depth < 64) {
            // The parent handed on is the copy stored in the frame and not st, which can be a
            // local of the calling level and gone by the time the text is painted.
            Style ks = style_of(*k, &frames[me]->style);
            if (ks.get_or("display", "inline") == "none") continue;
            collect(*k, ks, depth + 1, on_path);
          }
        }
        frames[me]->end = chars.size();
      };
  collect(e, s, 0, std::nullopt);
  // White space as xml:space="default" has it: newlines gone, tabs as spaces, runs of spaces as
  // one, none at either end.
  for (Char& ch : chars) {
    if (ch.ch == '\n' || ch.ch == '\r') ch.keep = false;
    if (ch.ch == '\t') ch.ch = ' ';
  }
  const std::string* space = e.attr("space");
  const bool preserve = space && *space == "preserve";
  if (!preserve) {
    // Starting as if after a space drops spaces at the front. The flag runs on across elements, so
    // of a space before a tspan and one at its start a single space is left.
    bool prev_space = true;
    for (Char& ch : chars) {
      if (!ch.keep) continue;
      if (ch.ch == ' ' && prev_space) ch.keep = false;
      prev_space = ch.ch == ' ';
    }
    // By now at most one space can be left at the end, so the first kept character from the back
    // decides.
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
      if (!it->keep) continue;
      if (it->ch == ' ') it->keep = false;
      break;
    }
  }
  // Maps old positions to places in kept. For a, space, space, b with the second space dropped the
  // map is 0, 1, 2, 2, 3, so a frame from 2 to 4 becomes 2 to 3. The extra entry serves ranges
  // that end with the text.
  std::vector<std::size_t> new_index(chars.size() + 1);
  std::vector<Char> kept;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    new_index[i] = kept.size();
    if (chars[i].keep) kept.push_back(chars[i]);
  }
  new_index[chars.size()] = kept.size();
  for (auto& f : frames) {
    f->begin = new_index[f->begin];
    f->end = new_index[f->end];
  }
  // Positions: each element's lists apply to its own characters; inner elements come later and win.
  const std::size_t n = kept.size();
  // Optional, because an absolute position also starts a new chunk, and 0 is a position like
  // another.
  std::vector<std::optional<double>> xs(n), ys(n);
  std::vector<double> dxs(n, 0), dys(n, 0), turns(n, 0), lifts(n, 0);
  std::vector<unsigned> subs(n, 0), supers(n, 0);
  for (const auto& f : frames) {
    // Gives the values of a list to the frame's characters one by one and ignores those beyond its
    // last character. x = 10 20 on abc places a and b and lets c follow.
    const auto apply = [&](std::string_view name, Axis axis, auto&& set) {
      const std::string* v = f->el->attr(name);
      if (!v) return;
      auto list = values::length_list(*v);
      if (!list) return;
      for (std::size_t i = 0; i < list->size() && f->begin + i < f->end; ++i)
        set(f->begin + i, values::to_user((*list)[i], axis, res(f->style, c)));
    };
    apply("x", Axis::X, [&](std::size_t i, double v) { xs[i] = v; });
    apply("y", Axis::Y, [&](std::size_t i, double v) { ys[i] = v; });
    apply("dx", Axis::X, [&](std::size_t i, double v) { dxs[i] = v; });
    apply("dy", Axis::Y, [&](std::size_t i, double v) { dys[i] = v; });
    // baseline-shift moves the element's characters, and those of the elements inside it, off the
    // parent's baseline: a length (or a percentage of the font size) upwards, or onto the face's
    // sub- or superscript position.
    if (auto shift = f->style.get("baseline-shift")) {
      if (*shift == "sub" || *shift == "super") {
        // Shifts add up over nested elements, where positions are replaced: a sub inside a sub
        // counts 2 for its characters.
        auto& count = *shift == "sub" ? subs : supers;
        for (std::size_t i = f->begin; i < f->end; ++i) ++count[i];
      } else if (auto l = values::length(*shift)) {
        const double up = l->unit == values::Unit::Percent ? l->value / 100 * f->style.font_size
                                                           : values::to_user(*l, Axis::Y, res(f->style, c));
        if (std::isfinite(up))
          for (std::size_t i = f->begin; i < f->end; ++i) lifts[i] += up;
      }
    }
    // Turns in degrees; the last one given holds for the rest of the element's characters.
    if (const std::string* v = f->el->attr("rotate"))
      if (auto list = values::number_list(*v); list && !list->empty())
        for (std::size_t i = f->begin; i < f->end; ++i)
          turns[i] = (*list)[std::min(i - f->begin, list->size() - 1)];
  }
  // The paths text follows, as polylines with their lengths so far.
  struct Track {
    // points and at have the same length, and at does not decrease, which along() needs for its
    // search.
    std::vector<geom::Point> points;
    std::vector<double> at;  // distance along the path to each point
    double start = 0;        // startOffset
  };
  // Keyed by the index of the textPath frame, the value that Frame::on_path holds.
  std::map<std::size_t, Track> tracks;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i]->el->tag != "textPath") continue;
    Track track;
    const El* target = href(*frames[i]->el);
    if (target && is_shape(target->tag)) {
      const Style ts = def_style(*target);
      const auto L = [&](std::string_view name, Axis axis, double fallback) {
        return len(*target, name, axis, ts, c, fallback);
      };
      if (auto d = shape_data(*target, L)) {
        const Affine t = *own_transform(*target);
        std::size_t at = 0;
        geom::Point cur{0, 0}, start{0, 0};
        const auto add = [&](geom::Point p) {
          // The path's own transform is applied before measuring, so distances are in the units of
          // the text.
          const geom::Point q = t.apply(p);
          const double before = track.at.empty() ? 0 : track.at.back();
          const double step =
              track.points.empty() ? 0 : std::hypot(q.x - track.points.back().x, q.y - track.points.back().y);
          track.points.push_back(q);
          track.at.push_back(before + step);
        };
        for (tree::Segment seg : d->segments) {
          const float* p = d->points.data() + at;
          switch (seg) {
            case tree::Segment::Move:  // later subpaths continue the track, as one line of text would
              cur = start = {p[0], p[1]};
              if (track.points.empty()) add(cur);
              at += 2;
              break;
            case tree::Segment::Line:
              cur = {p[0], p[1]};
              add(cur);
              at += 2;
              break;
            case tree::Segment::Quad:
            case tree::Segment::Cubic: {
              const bool cubic = seg == tree::Segment::Cubic;
              const geom::Point c1{p[0], p[1]}, c2 = cubic ? geom::Point{p[2], p[3]} : c1;
              const geom::Point end = cubic ? geom::Point{p[4], p[5]} : geom::Point{p[2], p[3]};
              // A curve becomes 16 straight pieces, from which lengths and directions are taken. u
              // runs from 1/16 to 1, so the start of the curve is not added a second time.
              for (int k = 1; k <= 16; ++k) {
                const double u = k / 16.0, v = 1 - u;
                if (cubic)
                  add({v * v * v * cur.x + 3 * v * v * u * c1.x + 3 * v * u * u * c2.x + u * u * u * end.x,
                       v * v * v * cur.y + 3 * v * v * u * c1.y + 3 * v * u * u * c2.y + u * u * u * end.y});
                else
                  add({v * v * cur.x + 2 * v * u * c1.x + u * u * end.x,
                       v * v * cur.y + 2 * v * u * c1.y + u * u * end.y});
              }
              cur = end;
              at += cubic ? 6 : 4;
              break;
            }
            case tree::Segment::Close:
              cur = start;
              add(cur);
              break;
          }
        }
      }
    }
    if (const std::string* so = frames[i]->el->attr("startOffset")) {
      if (auto l = values::length(*so)) {
        // A percentage is of the whole track and can be worked out only now that its length is
        // known: 50% of 200 starts at 100.
        const double total = track.at.empty() ? 0 : track.at.back();
        track.start = l->unit == values::Unit::Percent
                          ? l->value / 100 * total
                          : values::to_user(*l, Axis::Other, res(frames[i]->style, c));
      }
    }
    // A textPath without a usable target gets an empty track. along() then finds no place on it,
    // and its characters are not drawn.
    tracks.emplace(i, std::move(track));
  }
  // A point and direction at a distance along a track; nothing past either end.
  const auto along = [](const Track& t, double d) -> std::optional<std::pair<geom::Point, double>> {
    if (t.points.size() < 2 || d < 0 || d > t.at.back()) return std::nullopt;
    const auto it = std::lower_bound(t.at.begin(), t.at.end(), d);
    // k is the end of the piece that holds d and is at least 1, so k - 1 exists. With distances 0,
    // 10, 30 and d = 15, k is 2 and u is (15 - 10) / 20, a quarter along the second piece. The
    // loop after this line passes pieces without length, which have no direction.
    std::size_t k = static_cast<std::size_t>(std::max<std::ptrdiff_t>(1, it - t.at.begin()));
    while (k + 1 < t.points.size() && t.at[k] == t.at[k - 1]) ++k;
    const geom::Point a = t.points[k - 1], b = t.points[k];
    const double seg = t.at[k] - t.at[k - 1];
    const double u = seg > 0 ? (d - t.at[k - 1]) / seg : 0;
    return std::pair{geom::Point{a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u},
                     std::atan2(b.y - a.y, b.x - a.x)};
  };
  constexpr std::size_t NO_TRACK = ~std::size_t{0};
  std::size_t current_track = NO_TRACK;
  double track_pos = 0;

  tree::Text out;
  if (const std::string* id = e.attr("id")) out.id = *id;
  // c is the context inside the element, so this map to the root's space includes the element's
  // transform. The outlines stay in the element's own units.
  out.transform = c.abs;
  auto outlines = std::make_shared<tree::Group>();
  // A run of characters of one element within one chunk, with their outlines. Splitting by element
  // lets a run be painted in its own style, and splitting by chunk lets text-anchor move a chunk
  // alone.
  struct Span {
    std::size_t frame;
    std::size_t chunk;
    tree::PathData data;
  };
  std::vector<Span> spans;
  // Each element's font, its characters shaped with it. The writing mode is the text element's.
  const bool vertical = vertical_mode(s.get_or("writing-mode", "lr-tb"));
  std::vector<layout::Font> fonts(frames.size());
  std::vector<double> flips(frames.size(), 0);  // a further turn of each glyph, degrees
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Style& st = frames[k]->style;
    layout::Font& font = fonts[k];
    font.families = families_of(st.get_or("font-family", "Times New Roman"));
    font.size = st.font_size;
    // Weights are relative along the chain of elements.
    std::vector<const Style*> chain;
    // Walked from the outermost element inwards, as bolder and lighter depend on the weight so
    // far: bold with lighter inside it gives 700 and then 400. The inherited text alone would not
    // say what it is relative to.
    for (const Style* up = &st; up; up = up->parent) chain.push_back(up);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      if ((*it)->el)
        if (const std::string* w = (*it)->el->prop("font-weight")) font.weight = weight_of(*w, font.weight);
    const std::string_view fs = st.get_or("font-style", "normal");
    font.italic = fs == "italic" || fs == "oblique";
    font.kerning = st.get_or("font-kerning", "auto") != "none";
    font.letter_spacing = prop_len(st, "letter-spacing", c, 0);
    font.word_spacing = prop_len(st, "word-spacing", c, 0);
    variant_of(st.get_or("font-variant", "normal"), font);
    font.vertical = vertical;
    std::tie(font.orientation, flips[k]) = orientation_of(st);
  }
  // Chunks (a character with an absolute position starts one) and the spans of one element within
  // a chunk, in document order.
  std::vector<std::size_t> chunk_begin, span_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The first character opens a chunk even without a position, so there is a chunk for the next
    // line to append to.
    if (i == 0 || xs[i] || ys[i]) {
      chunk_begin.push_back(i);
      out.chunks.emplace_back();
    }
    base::append_utf8(out.chunks.back(), kept[i].ch);
    if (spans.empty() || spans.back().frame != kept[i].frame || spans.back().chunk != out.chunks.size())
      spans.push_back({kept[i].frame, out.chunks.size(), {}});
    span_of[i] = spans.size() - 1;
  }
  // An end mark, so that chunk ci runs from its own entry to the next one. Without characters this
  // is the one entry, and the loop below does not run.
  chunk_begin.push_back(n);
  // Counts against the limit of the whole drawing. Over it, nothing is shaped and run() reports
  // the error.
  glyphs_ += n;
  if (glyphs_ > MAX_GLYPHS) too_many_ = true;
  double pen_x = 0, pen_y = 0;
  std::optional<layout::Shaper> shaper;
  if (fonts_ && !too_many_) shaper.emplace(*fonts_);
  for (std::size_t ci = 0; ci + 1 < chunk_begin.size(); ++ci) {
    const std::size_t first = chunk_begin[ci], last = chunk_begin[ci + 1];
    // x and y are independent: a chunk that sets just one of them goes on from the pen in the
    // other.
    if (xs[first]) pen_x = *xs[first];
    if (ys[first]) pen_y = *ys[first];
    // Taken after the pen was placed; the difference to the pen at the end is the length that
    // text-anchor works with.
    const double chunk_start = vertical ? pen_y : pen_x;
    std::vector<layout::Cluster> clusters;
    if (shaper) {
      std::u32string chunk;
      std::vector<std::size_t> font_of;
      for (std::size_t i = first; i < last; ++i) {
        chunk += kept[i].ch;
        font_of.push_back(kept[i].frame);
      }
      // Chunks are shaped one by one, so a ligature cannot join characters across an absolute
      // position. A cluster's first and last count from the start of the chunk, hence the first +
      // cl.first below.
      clusters = shaper->shape(chunk, font_of, fonts);
    } else {
      // Without faces every character takes half its size.
      for (std::size_t i = first; i < last; ++i) {
        const layout::Font& font = fonts[kept[i].frame];
        const double spacing = font.letter_spacing + (kept[i].ch == ' ' ? font.word_spacing : 0);
        // Follows the rule for shaped clusters: the advance includes the spacing, so advance less
        // spacing is the glyph's own width.
        clusters.push_back({i - first, i - first + 1, font.size / 2 + spacing, spacing});
      }
    }
    // textLength: an element whose characters all lie in this chunk is spread (or squeezed) to
    // that length, inner elements first, between its clusters or, with spacingAndGlyphs, by
    // stretching its glyphs too.
    std::vector<double>& along_shifts = vertical ? dys : dxs;
    // Nested elements have higher indices than those around them, so counting down handles them
    // first, and the outer element measures widths that are already adjusted.
    for (std::size_t k = frames.size(); k-- > 0;) {
      const Frame& f = *frames[k];
      if (f.begin < first || f.end > last || f.begin == f.end) continue;
      const double wanted = len(*f.el, "textLength", vertical ? Axis::Y : Axis::X, f.style, c, -1);
      if (wanted < 0) continue;
      std::vector<layout::Cluster*> own;
      double width = 0;
      for (layout::Cluster& cl : clusters) {
        if (first + cl.first < f.begin || first + cl.first >= f.end) continue;
        own.push_back(&cl);
        width += cl.advance;
      }
      // Relative shifts along the line are part of the length too.
      for (std::size_t i = f.begin; i < f.end; ++i) width += along_shifts[i];
      if (own.empty()) continue;
      const std::string* adjust = f.el->attr("lengthAdjust");
      if (adjust && *adjust == "spacingAndGlyphs") {
        if (width <= 0) continue;
        // Text 80 long with a textLength of 100 gets a factor of 1.25. In the loop, upright
        // clusters are moved apart without stretching their glyphs.
        const double stretch = wanted / width;
        for (layout::Cluster* cl : own) {
          cl->advance *= stretch;
          cl->spacing *= stretch;
          for (layout::Glyph& g : cl->glyphs) {
            (vertical ? g.y : g.x) *= stretch;
            if (!cl->upright) g.stretch *= stretch;
          }
        }
        for (std::size_t i = f.begin; i < f.end; ++i) along_shifts[i] *= stretch;
      } else if (own.size() > 1) {
        // The gaps lie between clusters, one fewer than there are: 5 clusters 80 long that are to
        // fill 100 get 20 / 4 = 5 each. The last cluster is left alone, so the text ends on its
        // glyph.
        const double gap = (wanted - width) / static_cast<double>(own.size() - 1);
        for (std::size_t i = 0; i + 1 < own.size(); ++i) {
          // Advance and spacing grow together, which keeps the glyph's own width as it was for the
          // placement on paths and in vertical cells below.
          own[i]->advance += gap;
          own[i]->spacing += gap;
        }
      }
    }
    for (const layout::Cluster& cl : clusters) {
      const std::size_t at = first + cl.first;
      double dx = 0, dy = 0;
      // A cluster can stand for several characters, as a ligature does. Their relative shifts are
      // added up, while the turn and the baseline are taken from the first of them.
      for (std::size_t i = first + cl.first; i < first + cl.last; ++i) {
        dx += dxs[i];
        dy += dys[i];
      }
      // The cluster's own drop onto the baseline its element aligns with; the pen stays. Across a
      // vertical line the same shifts move it sideways: up is to the right.
      const double drop = baseline_drop(baseline_of(frames[kept[at].frame]->style, vertical), cl) -
                          lifts[at] + subs[at] * cl.subscript - supers[at] * cl.superscript -
                          (vertical ? baseline_drop("central", cl) : 0);
      // In vertical text: from where the pen meets the line to the glyphs' origin, a glyph its
      // orientation turns half round staying in its cell, turned on the cell's centre.
      const double cell = (cl.advance - cl.spacing) / 2;
      // Read from the right: up by half a cell and sideways by the drop, then the turn, then back
      // down by half a cell, which leaves the centre of the cell in place.
      const Affine across = Affine::translate(0, cell)
                                .mul(values::rotation(flips[kept[at].frame]))
                                .mul(Affine::translate(-drop, -cell));
      tree::PathData& into = spans[span_of[at]].data;
      const std::optional<std::size_t> path = frames[kept[at].frame]->on_path;
      if (path && tracks.contains(*path)) {
        // Along a path: each cluster sits with its middle on the path, turned with it.
        const Track& track = tracks.at(*path);
        // A textPath begins at its startOffset, and its further characters go on from track_pos.
        if (current_track != *path) {
          current_track = *path;
          track_pos = track.start;
        }
        track_pos += vertical ? dy : dx;
        // Spacing is left out, so that the glyph itself and not the glyph with its gap is centred
        // on the path.
        const double width = cl.advance - cl.spacing;
        // When the middle falls off either end of the path the cluster is not drawn, but track_pos
        // still advances below, so later clusters keep their distances.
        if (auto place = along(track, track_pos + width / 2)) {
          tree::PathData glyphs;
          if (shaper)
            for (const layout::Glyph& g : cl.glyphs) shaper->draw(g, 0, 0, glyphs);
          const double ca = std::cos(place->second), sa = std::sin(place->second);
          // A vertical line follows the path with its downward direction.
          const Affine t = vertical ? Affine::translate(place->first.x, place->first.y)
                                          .mul(Affine{{ca, sa, -sa, ca, 0, 0}})
                                          .mul(values::rotation(-90))
                                          .mul(Affine::translate(dx, -width / 2))
                                          .mul(values::rotation(turns[at]))
                                          .mul(across)
                                    : Affine::translate(place->first.x, place->first.y)
                                          .mul(Affine{{ca, sa, -sa, ca, 0, 0}})
                                          .mul(Affine::translate(-width / 2, dy + drop))
                                          .mul(values::rotation(turns[at]));
          append_mapped(into, glyphs, t);
          // Text after the path goes on from where its last glyph ends.
          pen_x = place->first.x + ca * width / 2;
          pen_y = place->first.y + sa * width / 2;
        }
        track_pos += cl.advance;
        continue;
      }
      current_track = NO_TRACK;
      pen_x += dx;
      pen_y += dy;
      if (shaper && (turns[at] != 0 || flips[kept[at].frame] != 0)) {
        // A turned glyph pivots on its own origin, in vertical text on the point where the pen meets
        // the line; the pen still advances along the line.
        tree::PathData glyphs;
        for (const layout::Glyph& g : cl.glyphs) shaper->draw(g, 0, 0, glyphs);
        append_mapped(into, glyphs,
                      vertical ? Affine::translate(pen_x, pen_y).mul(values::rotation(turns[at])).mul(across)
                               : Affine::translate(pen_x, pen_y + drop).mul(values::rotation(turns[at])));
      } else if (shaper) {
        for (const layout::Glyph& g : cl.glyphs)
          shaper->draw(g, vertical ? pen_x - drop : pen_x, vertical ? pen_y : pen_y + drop, into);
      }
      (vertical ? pen_y : pen_x) += cl.advance;
    }
    // The chunk moved as its first element's text-anchor says, by its advance (down a vertical line).
    const std::string_view anchor = frames[kept[first].frame]->style.get_or("text-anchor", "start");
    // With a length of 60, middle moves the chunk by -30 and end by -60.
    const double width = (vertical ? pen_y : pen_x) - chunk_start;
    const double shift = anchor == "middle" ? -width / 2 : anchor == "end" ? -width : 0;
    // The outlines are already drawn, so their points are shifted in place. The list alternates x
    // and y, and starting at 1 moves the y values of vertical text. No span crosses a chunk, so
    // the neighbours stay where they are.
    if (shift != 0)
      for (std::size_t k = span_of[first]; k <= span_of[last - 1]; ++k)
        for (std::size_t i = vertical ? 1 : 0; i < spans[k].data.points.size(); i += 2)
          spans[k].data.points[i] += static_cast<float>(shift);
  }
  shaper.reset();
  // The outlines' box, then each span painted as its element says (bounding box units of the
  // whole text).
  std::optional<Box> all;
  // Computed before a span is painted, as a gradient on a tspan is laid out on the whole text.
  // Once one span has bounds all is set, which the dereference in the next loop relies on.
  for (const Span& sp : spans)
    if (auto b = values::bounds(sp.data)) all = all ? values::unite(*all, *b) : *b;
  for (Span& sp : spans) {
    auto b = values::bounds(sp.data);
    // A span of spaces, or text without faces, has no outline and gives no path.
    if (!b) continue;
    tree::Path p;
    p.data = std::move(sp.data);
    p.bbox = *b;
    const Style& st = frames[sp.frame]->style;
    const std::string_view vis = st.get_or("visibility", "visible");
    p.visible = vis != "hidden" && vis != "collapse";
    paint_path(p, st, c, *all);
    if (p.stroke_bbox) {
      // Expanded from the glyph's box; the text's box stays the one of the outlines.
    }
    outlines->children.push_back({std::move(p)});
  }
  finish_group(*outlines);
  out.bbox = outlines->bbox;
  out.outlines = outlines;
  return tree::Node{std::move(out)};
}

// ---- The root ----

std::expected<tree::Tree, std::string> Builder::run() {
  // The root is not sent through element(): its children go straight into t.root, and its display
  // and opacity are applied here.
  const El& root = *doc_.root;
  const Style s = style_of(root, nullptr);
  tree::Tree t;
  std::optional<values::ViewBox> vb;
  if (const std::string* v = root.attr("viewBox")) vb = values::view_box(*v);
  // One side of the picture in user units. Without the attribute, or with auto or unreadable text,
  // it is the view box's side, or 100 without a view box. A percentage is of that same base: 50%
  // with a view box 200 wide gives 100. Another length that comes out at 0 or less is an error.
  const auto side = [&](std::string_view name, double vb_side) -> std::optional<double> {
    const std::string* v = root.attr(name);
    const double base = vb ? vb_side : 100;
    if (!v || values::trim(*v) == "auto") return base;
    auto l = values::length(*v);
    if (!l) return base;
    if (l->unit == values::Unit::Percent) return l->value / 100 * base;
    const double px = values::to_user(*l, Axis::Other, {s.font_size, base, base});
    if (!(px > 0) || !std::isfinite(px)) return std::nullopt;
    return px;
  };
  auto w = side("width", vb ? vb->w : 0);
  auto h = side("height", vb ? vb->h : 0);
  // Percentages come back from side() unchecked, so their sign is tested here.
  if (!w || !h || !(*w > 0) || !(*h > 0)) return std::unexpected(std::string("SVG has an invalid size"));
  t.width = static_cast<float>(*w);
  t.height = static_cast<float>(*h);
  // Tested again as float, in which a very large double can become infinite and a very small one
  // 0.
  if (!std::isfinite(t.width) || !std::isfinite(t.height) || !(t.width > 0) || !(t.height > 0))
    return std::unexpected(std::string("SVG has an invalid size"));
  Ctx c;
  c.view = {*w, *h};
  if (vb) {
    const std::string* par = root.attr("preserveAspectRatio");
    // The transform fits the view box into the picture, while percentages inside refer to the view
    // box's own size.
    t.root.transform = values::view_box_transform(*vb, values::aspect_ratio(par ? *par : ""), 0, 0, *w, *h);
    c.view = {vb->w, vb->h};
  }
  c.abs = t.root.transform;
  if (s.get_or("display", "inline") != "none") children(root, s, c, t.root);
  // A walk that was cut short leaves an incomplete tree, which must not be returned.
  if (too_many_) return std::unexpected(std::string("the maximum number of SVG elements has been reached"));
  t.root.opacity = opacity_of(s.get("opacity"));
  finish_group(t.root);
  return t;
}

}  // namespace

// The way in from outside. fonts may be null, and text then has no outlines. The marker error of
// read_xml() becomes the same message that run() gives for its own limit.
std::expected<tree::Tree, std::string> drawing(std::string_view xml, text::FontDb* fonts) {
  auto doc = read_xml(xml);
  if (!doc) {
    if (doc.error() == "\x01")
      return std::unexpected(std::string("the maximum number of SVG elements has been reached"));
    return std::unexpected("SVG data parsing failed cause " + doc.error());
  }
  std::vector<std::string> sheets;
  // Sheets are collected in document order, because in CSS a later rule wins over an earlier one
  // of equal weight. Sheets of a type other than text/css are left out.
  pre_order(doc->root, [&](El& el) {
    if (el.tag != "style") return;
    const std::string* type = el.attr("type");
    if (type && !type->empty() && values::trim(*type) != "text/css") return;
    std::string sheet;
    // The text of a sheet may be split over several nodes, for example around a CDATA section.
    for (const El* k : el.children)
      if (k->tag.empty()) sheet += k->text;
    sheets.push_back(std::move(sheet));
  });
  // read_xml() sets attributes but no declarations, so the cascade has to run before the Builder
  // reads styles from them.
  css::cascade(*doc, sheets);
  Builder b(*doc, fonts);
  return b.run();
}

}  // namespace ostrel::io::svg::build
