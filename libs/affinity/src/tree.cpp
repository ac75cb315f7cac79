// The walk over pages, layers and the objects attached to them, with its bounds: 128 levels of
// nesting, 500,000 layer objects, and no layer inside itself.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "geometry.hpp"
#include "kinds.hpp"
#include "ostrel/affinity/model.hpp"
#include "raster.hpp"

namespace ostrel::affinity {
namespace {

using model::Affine;
using model::Blend;
using model::Node;
using stream::Value;

constexpr std::uint64_t MAX_DEPTH = 128;
constexpr std::uint64_t MAX_LAYERS = 500'000;

// What `children` gathers under one parent. Pixel masks do not become nodes, so the mask travels
// beside them and the caller decides where it goes.
struct Children {
  std::vector<Node> nodes;
  std::optional<model::Raster> mask;
};

Blend blend_of(Reader& r, std::uint32_t index, Tag cls) {
  const Value* v = r.stream.field(index, tag("Blnd"));
  if (const auto* p = v ? v->as<stream::Pair>() : nullptr) {
    // Indexed by the first number of the stored pair, so the order is part of the file format: a
    // new entry in the middle would shift the modes after it.
    static constexpr Blend plain[] = {
        Blend::Normal,     Blend::Darken,    Blend::Multiply,   Blend::ColorBurn,  Blend::Lighten,
        Blend::Screen,     Blend::ColorDodge, Blend::LinearDodge, Blend::Overlay,  Blend::SoftLight,
        Blend::HardLight,  Blend::VividLight, Blend::PinLight,  Blend::HardMix,    Blend::Difference,
        Blend::Exclusion,  Blend::Subtract,  Blend::Hue,        Blend::Saturation, Blend::Luminosity,
        Blend::Color,      Blend::Average,   Blend::Negation,   Blend::Reflect,    Blend::Glow,
        Blend::Erase,
    };
    if (p->first == 0) return Blend::Normal;
    // 25 is the last index of the table. The second number picks between two sets: (2, 0) is
    // Multiply, while (2, 1) is DarkerColor below.
    if (p->first <= 25 && p->second == 0) return plain[p->first];
    if (p->second == 1) {
      if (p->first == 2) return Blend::DarkerColor;
      if (p->first == 6) return Blend::LighterColor;
      if (p->first == 15) return Blend::LinearLight;
    }
    r.warn("an unknown blend mode (imported as Normal)");
    return Blend::Normal;
  }
  // Reached when no blend pair is stored. An explicit false turns pass-through off; a missing flag
  // compares unequal to false, so groups then pass through.
  if (r.stream.boolean(index, tag("PasT")) == std::optional<bool>(false)) return Blend::Normal;
  return cls == tag("Scop") || cls == tag("Grup") ? Blend::PassThrough : Blend::Normal;
}

// A pixel mask object: the first one is kept, later ones warn.
std::expected<void, Error> take_mask(Reader& r, std::uint32_t index, const Affine& outer,
                                     std::optional<model::Raster>& kept) {
  if (r.stream.boolean(index, tag("Visi")) == std::optional<bool>(false)) return {};
  // Decoded before looking at `kept`, so an error in a second mask still ends the read. An empty
  // result without an error just means there is no mask to use.
  auto mask = raster::mask(r, index, r.xfrm(index).then(outer));
  if (!mask) return std::unexpected(mask.error());
  if (!*mask) return {};
  if (kept) {
    r.warn("several pixel masks on one layer (only the first is used)");
  } else {
    kept = std::move(**mask);
  }
  return {};
}

// Declared ahead because `layer` and `children` call each other.
std::expected<Children, Error> children(Reader& r, std::uint32_t parent, const Affine& parent_world,
                                        std::uint64_t depth);

// Builds a node with everything beneath it. An error ends the whole read, while an empty optional
// drops just this layer after a warning. The index must resolve to an object, which `children`
// checks before calling.
std::expected<std::optional<Node>, Error> layer(Reader& r, std::uint32_t index, const Affine& parent_world,
                                                std::uint64_t depth) {
  const stream::Stream& s = r.stream;
  const Tag cls = s.at(index)->cls;
  // Layers directly on a page arrive with depth 0, so 127 is the deepest value accepted.
  if (depth + 1 > MAX_DEPTH) {
    r.warn("layers nested deeper than 128 levels");
    return std::nullopt;
  }
  // Counted on the Reader and never lowered here, so the limit covers all spreads together, and an
  // object reached by two paths counts twice.
  if (++r.layers > MAX_LAYERS) return std::unexpected(Error::limit("too many layers"));
  // The set holds just the chain from the page down to this layer. An object may therefore appear
  // again as a sibling, but not beneath itself.
  if (!r.ancestors.insert(index).second) {
    r.warn("a layer that contains itself");
    return std::nullopt;
  }
  // Takes the mark off on whichever path the function returns. It is created after the insert
  // succeeded, so a refused repeat does not erase the mark of the outer layer still in progress.
  struct Leave {
    Reader& r;
    std::uint32_t index;
    ~Leave() { r.ancestors.erase(index); }
  } leave{r, index};

  // The layer's own transform applies first, then its parent's.
  const Affine world = r.xfrm(index).then(parent_world);
  Node node;
  node.name = std::string(s.str(index, tag("Desc")).value_or(""));
  node.visible = s.boolean(index, tag("Visi")).value_or(true);
  node.locked = !s.boolean(index, tag("Edtb")).value_or(true);
  if (const auto o = s.f64(index, tag("Opac"))) node.opacity = *o < 0 ? 0 : *o > 1 ? 1 : *o;
  node.blend = blend_of(r, index, cls);
  node.tag = cls;
  // Only the layer's own content is replaced; its children are still walked below and inherit this
  // transform.
  if (!world.finite()) {
    r.warn("a layer with an invalid transform");
    node.kind = model::Empty{};
  } else {
    auto kind = read_kind(r, index, cls, world, parent_world);
    if (!kind) return std::unexpected(kind.error());
    node.kind = std::move(*kind);
  }
  std::optional<model::Raster> inner_mask;
  if (cls != tag("Comp")) {
    auto kids = children(r, index, world, depth + 1);
    if (!kids) return std::unexpected(kids.error());
    node.children = std::move(kids->nodes);
    inner_mask = std::move(kids->mask);
  }
  // Kept apart from the mask found among the children, because an attached one takes precedence.
  std::optional<model::Raster> attached;
  for (const std::uint32_t entry : s.objs(index, tag("AdCh"))) {
    const stream::Object* o = s.at(entry);
    if (!o || s.boolean(entry, tag("Visi")) == std::optional<bool>(false)) continue;
    if (o->cls == tag("MRst")) {
      if (auto ok = take_mask(r, entry, world, attached); !ok) return std::unexpected(ok.error());
    } else if (o->cls == tag("PCrv") || o->cls == tag("ShpN") || o->cls == tag("Comp")) {
      const Affine entry_world = r.xfrm(entry).then(world);
      if (auto outline = geometry::outline(r, entry, o->cls, entry_world)) {
        // Created with the first outline that could be read, so a layer whose attachments gave
        // none stays unclipped instead of getting an empty clip.
        if (!node.clip) node.clip.emplace();
        // Outlines are stored in world coordinates, and those of several attachments end up in one
        // shared path.
        for (auto& sub : model::transformed(outline->path, entry_world)) node.clip->push_back(std::move(sub));
      }
    } else {
      r.warn(fmt::format("{} layers attached to other layers (imported without them)", describe(o->cls)));
    }
  }
  node.mask = attached ? std::move(attached) : std::move(inner_mask);
  const auto effects = s.objs(index, tag("FiEf"));
  // Effects count as active unless switched off explicitly: an unresolved or empty object, or one
  // without the flag, also warns.
  if (std::any_of(effects.begin(), effects.end(), [&](std::uint32_t e) {
        const stream::Object* eo = s.at(e);
        return !eo || eo->fields.empty() || s.boolean(e, tag("Enab")) != std::optional<bool>(false);
      }))
    r.warn("layer effects (shadows, glows, outlines, bevels\u2026)");
  return node;
}

// Walks the children in stored order. `depth` is passed on as it came, since `layer` adds the
// level when it goes further down.
std::expected<Children, Error> children(Reader& r, std::uint32_t parent, const Affine& parent_world,
                                        std::uint64_t depth) {
  Children out;
  for (const std::uint32_t index : r.stream.objs(parent, tag("Chld"))) {
    const stream::Object* o = r.stream.at(index);
    if (!o) continue;
    if (o->cls == tag("MRst")) {
      if (auto ok = take_mask(r, index, parent_world, out.mask); !ok) return std::unexpected(ok.error());
      continue;
    }
    auto node = layer(r, index, parent_world, depth);
    if (!node) return std::unexpected(node.error());
    if (*node) out.nodes.push_back(std::move(**node));
  }
  return out;
}

std::optional<std::array<double, 4>> rect4(const Reader& r, std::uint32_t index, Tag t) {
  const auto v = r.stream.floats(index, t, 4);
  if (!v) return std::nullopt;
  return std::array<double, 4>{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

std::expected<model::Spread, Error> spread(Reader& r, std::uint32_t index, std::uint32_t document) {
  const stream::Stream& s = r.stream;
  model::Spread out;
  // Explicit page rectangles come first; empty or inverted ones are dropped, and if none is left
  // the column count below is tried.
  if (const auto layout = s.obj(index, tag("SpMd")))
    for (const std::uint32_t page : s.objs(*layout, tag("PagR")))
      if (const auto p = rect4(r, page, tag("rctp")); p && (*p)[2] > (*p)[0] && (*p)[3] > (*p)[1])
        out.pages.push_back(*p);
  const auto bounds = rect4(r, index, tag("SprB"));
  if (out.pages.empty() && bounds) {
    const auto columns = s.integer(index, tag("PagC"));
    if (columns && *columns >= 2 && *columns <= 16) {
      const auto& b = *bounds;
      // Splits the spread into equal pages side by side: bounds from 0 to 300 with 3 columns give
      // 0 to 100, 100 to 200 and 200 to 300. Without a count from 2 to 16 the page list stays
      // empty.
      const double w = (b[2] - b[0]) / static_cast<double>(*columns);
      for (std::int64_t i = 0; i < *columns; ++i)
        out.pages.push_back({b[0] + w * static_cast<double>(i), b[1], b[0] + w * static_cast<double>(i + 1), b[3]});
    }
  }
  if (bounds) {
    out.bounds = *bounds;
  } else if (!out.pages.empty()) {
    // Without stored bounds, the smallest rectangle around all pages is used: pages 0 to 100 and
    // 120 to 220 give 0 to 220. Starting from the first page avoids pulling in the origin.
    out.bounds = out.pages.front();
    for (const auto& p : out.pages) {
      out.bounds[0] = std::min(out.bounds[0], p[0]);
      out.bounds[1] = std::min(out.bounds[1], p[1]);
      out.bounds[2] = std::max(out.bounds[2], p[2]);
      out.bounds[3] = std::max(out.bounds[3], p[3]);
    }
  } else if (const auto size = s.floats(document, tag("DfSz"), 2); size && (*size)[0] > 0 && (*size)[1] > 0) {
    out.bounds = {0, 0, (*size)[0], (*size)[1]};
  }
  // Top-level layers start from the identity, so their world coordinates are the spread's own.
  auto kids = children(r, index, Affine{}, 0);
  if (!kids) return std::unexpected(kids.error());
  out.children = std::move(kids->nodes);
  if (kids->mask) r.warn("mask layers directly on a page (imported without them)");
  out.transparent = s.boolean(index, tag("SprT")).value_or(false);
  return out;
}

// The version is added only when all three numbers exist: 2, 5 and 1 append " 2.5.1". With one of
// them missing, the bare product name is returned.
std::string producer(const Reader& r) {
  const stream::Stream& s = r.stream;
  const auto version = s.obj(s.root, tag("NVer"));
  if (!version) return "Affinity";
  std::string prod(s.str(*version, tag("Prod")).value_or("Affinity"));
  const auto number = [&](Tag t) -> std::optional<std::string> {
    const auto v = s.integer(*version, t);
    if (!v) return std::nullopt;
    return std::to_string(*v);
  };
  const auto major = number(tag("Majr")), minor = number(tag("Minr")), build = number(tag("Bild"));
  if (major && minor && build) return fmt::format("{} {}.{}.{}", prod, *major, *minor, *build);
  return prod;
}

}  // namespace

namespace model {

// Opens the archive, parses its main entry, then walks the spreads. An error from any stage is
// handed back as it is, and spreads already built are dropped with it.
std::expected<Document, Error> read(std::span<const std::uint8_t> bytes, const ReadLimits& limits) {
  auto archive = container::Archive::open(bytes, limits);
  if (!archive) return std::unexpected(archive.error());
  auto doc_bytes = archive->read("doc.dat");
  if (!doc_bytes) return std::unexpected(doc_bytes.error());
  auto parsed = stream::parse(*doc_bytes);
  if (!parsed) return std::unexpected(parsed.error());
  // Releases the unpacked bytes before the layers are built, so both need not be held at once. The
  // parsed stream must therefore not point into them.
  doc_bytes->clear();
  doc_bytes->shrink_to_fit();

  Reader r;
  r.stream = std::move(*parsed);
  // Points at the local archive, which has to stay alive while the walk reads from it.
  r.archive = &*archive;
  r.pixel_budget = limits.pixel_bytes;
  const stream::Stream& s = r.stream;
  Document out;
  // Must come before the spreads are read, because text without a usable size derives its default
  // from the dpi.
  if (const auto units = s.obj(s.root, tag("UVCn")))
    if (const auto ppi = s.f64(*units, tag("UPPI")); ppi && *ppi > 0 && *ppi < 100000) r.dpi = *ppi;
  out.dpi = r.dpi;
  out.producer = producer(r);
  const auto document = s.at(s.root) ? s.obj(s.root, tag("DocR")) : std::nullopt;
  if (!document) return std::unexpected(Error::damaged("document has no root node"));
  for (const std::uint32_t index : s.objs(*document, tag("Chld"))) {
    const stream::Object* o = s.at(index);
    if (!o || o->cls != tag("Sprd")) {
      r.warn("an unknown kind of page");
      continue;
    }
    auto sp = spread(r, index, *document);
    if (!sp) return std::unexpected(sp.error());
    out.spreads.push_back(std::move(*sp));
  }
  // Unknown page kinds are skipped with a warning above, so a document made up of nothing else
  // ends here.
  if (out.spreads.empty()) return std::unexpected(Error::damaged("document has no pages"));
  if (!s.objs(*document, tag("MpCh")).empty())
    r.warn("master pages (their content is not placed on the pages that use them)");
  // Collected last, so the warnings of the walk and of the master page check are included.
  out.warnings = r.warning_list();
  return out;
}

}  // namespace model
}  // namespace ostrel::affinity
