/*
 * Reads and writes where a placed smart object sits: its id, corner quad, warp and perspective, in
 * descriptor blocks and in the fixed-layout "plcL" record. Reading gets eight numbers from the
 * block and solves them against a source box, giving an affine or a homography. Writing runs the
 * other way: quad_points maps the source box to corners, warp_desc builds the warp, and sold_bytes
 * and plld_bytes lay both out. The two directions must agree on the box (the mesh bounds for a
 * one-patch custom warp, else the size) and on the corner order: top left, top right, bottom
 * right, bottom left.
 */
#include "psd/smart_place.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/utf8.hpp"
#include "ostrel/psd/io.hpp"
#include "psd/blocks.hpp"
#include "psd/smart_map_values.hpp"

namespace ostrel::io::blocks {
namespace {

namespace d = psd::descriptor;
using algo::transform::Homography;

bool descriptor_key(std::string_view key) {
  return key == "SoLd" || key == "SoLE";
}

// The descriptor of a "SoLd"/"SoLE" block; the magic is not looked at.
std::optional<d::Descriptor> block_descriptor(ByteSpan data) {
  // The eight bytes skipped are the magic and the version word that sold_bytes writes; a shorter
  // block would put the subspan out of range.
  if (data.size() < 8) return std::nullopt;
  psd::Reader r(data.subspan(8));
  auto v = d::VersionedDescriptor::read(r);
  if (!v) return std::nullopt;
  return std::move(v->descriptor);
}

// The numbers of a list, other elements skipped.
std::vector<double> list_numbers(const d::Value* v) {
  std::vector<double> out;
  const auto* list = v ? v->as<d::val::List>() : nullptr;
  if (!list) return out;
  for (const d::Value& e : list->values)
    if (auto n = num(&e)) out.push_back(*n);
  return out;
}

std::optional<Quad> quad_of(const d::Value* v) {
  const std::vector<double> n = list_numbers(v);
  // The count is taken after skipping, so eight numbers and a stray text element still make a
  // quad, while seven numbers do not.
  if (n.size() != 8) return std::nullopt;
  Quad q;
  std::copy(n.begin(), n.end(), q.begin());
  return q;
}

// The mesh's bounding box when the warp is a one-patch custom mesh with some extent.
std::optional<Box> mesh_box(const std::optional<geom::Warp>& warp) {
  if (!warp || warp->style != geom::WarpStyle::Custom || !warp->mesh || warp->mesh->points.size() != 16)
    return std::nullopt;
  // The ends start inverted, so that the first point sets both. An infinite coordinate leaves an
  // infinite end, which the check below rejects.
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const geom::Point& p : warp->mesh->points) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1))
    return std::nullopt;
  // corners_affine divides by these extents, so a mesh squeezed to a line yields no box and the
  // callers fall back to one made from the size.
  if (!(x1 - x0 > 1e-9) || !(y1 - y0 > 1e-9)) return std::nullopt;
  return Box{x0, y0, x1, y1};
}

algo::transform::Quad to_quad(const Quad& q) {
  return {geom::Point{q[0], q[1]}, geom::Point{q[2], q[3]}, geom::Point{q[4], q[5]}, geom::Point{q[6], q[7]}};
}

}  // namespace

// In a parallelogram the diagonals share a midpoint, so corners 0 and 2 add up to the same as
// corners 1 and 3. The tolerance grows with the largest coordinate: at 999 it is 0.001. A quad
// holding a NaN fails the comparison and counts as no parallelogram.
bool is_parallelogram(const Quad& q) {
  double m = 0;
  for (double v : q) m = std::max(m, std::abs(v));
  const double tol = (m + 1) * 1e-6;
  return std::abs(q[0] + q[4] - q[2] - q[6]) <= tol && std::abs(q[1] + q[5] - q[3] - q[7]) <= tol;
}

// Style None and a warp without effect give the default result; a missing style, bounds or mesh
// gives invalid. Bend and the two distortions are optional and read as 0.
WarpRead warp_of(const d::Descriptor& desc) {
  const auto style_name = enum_of(desc.items, "warpStyle");
  if (!style_name) return WarpRead::invalid();
  const auto style = geom::parse_warp_style(*style_name);
  if (!style) return WarpRead::invalid();
  if (*style == geom::WarpStyle::None) return {};
  const d::Descriptor* bounds = object_of(find(desc.items, "bounds"));
  if (!bounds || bounds->items.empty()) return WarpRead::invalid();
  const auto left = num(find(bounds->items, "Left")), top = num(find(bounds->items, "Top "));
  const auto right = num(find(bounds->items, "Rght")), bottom = num(find(bounds->items, "Btom"));
  if (!left || !top || !right || !bottom) return WarpRead::invalid();
  geom::Warp w;
  w.style = *style;
  w.bend = num(find(desc.items, "warpValue")).value_or(0);
  w.h_distort = num(find(desc.items, "warpPerspective")).value_or(0);
  w.v_distort = num(find(desc.items, "warpPerspectiveOther")).value_or(0);
  // A missing or different "warpRotate" counts as horizontal.
  w.vertical = enum_of(desc.items, "warpRotate") == "Vrtc";
  w.bounds = {*left, *top, *right, *bottom};
  if (*style == geom::WarpStyle::Custom) {
    const d::Descriptor* env = object_of(find(desc.items, "customEnvelopeWarp"));
    if (!env) return WarpRead::invalid();
    const d::Value* mp = find(env->items, "meshPoints");
    const auto* arr = mp ? mp->as<d::val::ObjectArray>() : nullptr;
    if (!arr) return WarpRead::invalid();
    const d::Value* hv = find(arr->d.items, "Hrzn");
    const d::Value* vv = find(arr->d.items, "Vrtc");
    const auto* h = hv ? hv->as<d::val::UnitFloats>() : nullptr;
    const auto* v = vv ? vv->as<d::val::UnitFloats>() : nullptr;
    // Only a single patch of 4 by 4 control points is taken, stored as one list of x and one of y.
    // Both lengths are checked here because the loop below indexes them together.
    if (!h || !v || h->v.size() != 16 || v->v.size() != 16) return WarpRead::invalid();
    geom::BezierMesh mesh;
    mesh.us = {0, 1};
    mesh.vs = {0, 1};
    for (std::size_t i = 0; i < 16; ++i) mesh.points.push_back(geom::Point{h->v[i], v->v[i]});
    if (!mesh.is_valid()) return WarpRead::invalid();
    w.mesh = std::move(mesh);
  }
  if (w.is_identity()) return {};
  return {WarpRead::Kind::Warp, std::move(w)};
}

// No warp and an unreadable warp both come back as none here; a caller that has to tell them apart
// needs the WarpRead itself.
std::optional<geom::Warp> parse_placed_warp(std::string_view key, ByteSpan data) {
  if (!descriptor_key(key)) return std::nullopt;
  const auto desc = block_descriptor(data);
  if (!desc) return std::nullopt;
  const d::Descriptor* w = object_of(find(desc->items, "warp"));
  if (!w) return std::nullopt;
  WarpRead read = warp_of(*w);
  return read.kind == WarpRead::Kind::Warp ? std::move(read.warp) : std::nullopt;
}

WarpRead parse_plld_warp(ByteSpan data) {
  const auto rec = plld_record(data);
  if (!rec) return WarpRead::invalid();
  // What follows the fixed record is a four-byte word and then the warp descriptor, as plld_bytes
  // writes them.
  const ByteSpan rest = data.subspan(std::min(rec->length, data.size()));
  // An empty rest passes this test too, so a record that ends after its quad, or has only zero
  // padding there, has no warp and is not invalid.
  if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) return {};
  if (rest.size() < 4) return WarpRead::invalid();
  psd::Reader r(rest.subspan(4));
  auto v = d::VersionedDescriptor::read(r);
  if (!v) return WarpRead::invalid();
  return warp_of(v->descriptor);
}

// The parts fail separately: once the descriptor reads, the id is returned even if the quad or
// size is unusable, and the transform then stays the identity.
std::pair<std::string, geom::Affine> parse_smart(std::string_view key, ByteSpan data) {
  std::pair<std::string, geom::Affine> out{std::string(), geom::Affine::identity()};
  if (!descriptor_key(key)) return out;
  const auto desc = block_descriptor(data);
  if (!desc) return out;
  out.first = text_of(find(desc->items, "Idnt")).value_or("");
  const d::Value* trnf = find(desc->items, "Trnf");
  const d::Descriptor* size = object_of(find(desc->items, "Sz  "));
  if (!trnf || !size || !trnf->as<d::val::List>()) return out;
  const auto quad = quad_of(trnf);
  if (!quad) return out;
  const double width = num(find(size->items, "Wdth")).value_or(0);
  const double height = num(find(size->items, "Hght")).value_or(0);
  if (!(width > 0) || !(height > 0)) return out;
  // With a one-patch custom warp the quad holds the corners of the mesh's bounds, not of the
  // source rectangle. quad_points uses the same box when writing; if only one side changed, a
  // warped object would shift or scale on each round trip.
  const Box box = mesh_box(parse_placed_warp(key, data)).value_or(Box{0, 0, width, height});
  if (auto a = corners_affine(*quad, box)) out.second = *a;
  return out;
}

std::optional<Homography> parse_smart_perspective(std::string_view key, ByteSpan data) {
  if (!descriptor_key(key)) return std::nullopt;
  const auto desc = block_descriptor(data);
  if (!desc) return std::nullopt;
  const d::Descriptor* size = object_of(find(desc->items, "Sz  "));
  if (!size) return std::nullopt;
  const auto width = num(find(size->items, "Wdth")), height = num(find(size->items, "Hght"));
  if (!width || !height) return std::nullopt;
  auto finite_quad = [](const d::Value* v) -> std::optional<Quad> {
    auto q = quad_of(v);
    if (q && std::all_of(q->begin(), q->end(), [](double x) { return std::isfinite(x); })) return q;
    return std::nullopt;
  };
  // "nonAffineTransform" comes first and "Trnf" stands in only when it is missing or not eight
  // finite numbers. A parallelogram in the first one ends in none from corners_perspective,
  // without a look at the second.
  auto quad = finite_quad(find(desc->items, "nonAffineTransform"));
  if (!quad) quad = finite_quad(find(desc->items, "Trnf"));
  if (!quad) return std::nullopt;
  return corners_perspective(*quad, *width, *height);
}

std::optional<PlacedRecord> plld_record(ByteSpan data) {
  // More than eight bytes are needed because the id's length is the byte at offset 8.
  if (data.size() <= 8 || !std::equal(data.begin(), data.begin() + 4, "plcL")) return std::nullopt;
  const std::size_t n = data[8];
  // The record is 9 bytes up to the id, n bytes of id, 16 bytes of four words and 64 bytes of
  // eight doubles. With a 36-byte id the quad starts at 61 and the record ends at 125. This check
  // is also what lets the loop below dereference each f64 unchecked.
  if (data.size() < n + 89) return std::nullopt;
  PlacedRecord rec;
  rec.id = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data.data() + 9), n));
  psd::Reader r(data.subspan(n + 25, 64));
  for (double& v : rec.quad) {
    v = *r.f64();
    if (!std::isfinite(v)) return std::nullopt;
  }
  rec.length = n + 89;
  return rec;
}

// Solves the affine from three corners: top left, top right and bottom left; the bottom right one
// is ignored, so a perspective quad is only approximated. For the box 0, 0, 200, 100 and the
// corners (10,20), (110,20), (110,70), (10,70), a is 100/200 = 0.5, dd is 50/100 = 0.5, b and c
// are 0, and the offset is (10,20).
std::optional<geom::Affine> corners_affine(const Quad& q, const Box& box) {
  if (!std::all_of(q.begin(), q.end(), [](double v) { return std::isfinite(v); }) ||
      !std::all_of(box.begin(), box.end(), [](double v) { return std::isfinite(v); }))
    return std::nullopt;
  const double w = box[2] - box[0], h = box[3] - box[1];
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  const double a = (q[2] - q[0]) / w, b = (q[3] - q[1]) / w;
  const double c = (q[6] - q[0]) / h, dd = (q[7] - q[1]) / h;
  // The box's own origin is taken off, so that its top left lands on the first corner even when a
  // mesh starts away from 0,0.
  const double tx = q[0] - box[0] * a - box[1] * c, ty = q[1] - box[0] * b - box[1] * dd;
  const geom::Affine out{{a, b, c, dd, tx, ty}};
  // Finite input can still overflow when a huge quad is divided by a tiny box.
  if (!std::all_of(out.m.begin(), out.m.end(), [](double v) { return std::isfinite(v); }))
    return std::nullopt;
  return out;
}

std::optional<Homography> corners_perspective(const Quad& quad, double width, double height) {
  // A parallelogram needs no homography, as the affine already covers it. The negated comparisons
  // also turn away a NaN size.
  if (is_parallelogram(quad) || !(width > 0) || !(height > 0)) return std::nullopt;
  return Homography::rect_to_quad(0, 0, width, height, to_quad(quad));
}

// Without a known size the lengths of the top and left edges serve as one: a top edge from (0,0)
// to (30,40) gives a width of 50. A perspective quad returns the homography along with the
// three-corner affine; any other quad returns the affine alone, solved against the mesh bounds if
// there are some.
std::pair<geom::Affine, std::optional<Homography>> plld_transform(
    const Quad& q, std::optional<std::pair<double, double>> size, const std::optional<geom::Warp>& warp) {
  const auto [e, f] =
      size.value_or(std::pair{std::hypot(q[2] - q[0], q[3] - q[1]), std::hypot(q[6] - q[0], q[7] - q[1])});
  if (!is_parallelogram(q) && e > 0 && f > 0)
    if (auto h = Homography::rect_to_quad(0, 0, e, f, to_quad(q)))
      return {corners_affine(q, Box{0, 0, e, f}).value_or(geom::Affine::identity()), h};
  const Box box = mesh_box(warp).value_or(Box{0, 0, e, f});
  return {corners_affine(q, box).value_or(geom::Affine::identity()), std::nullopt};
}

}  // namespace ostrel::io::blocks

namespace ostrel::io::smart_map {
namespace {

namespace d = psd::descriptor;
using blocks::dbl;
using blocks::lng;
using blocks::make_desc;
using blocks::object;

d::Value quad_list(const blocks::Quad& q) {
  d::val::List list;
  for (double v : q) list.values.push_back(dbl(v));
  return list;
}

d::Value frac() {
  return object(make_desc("null").with("numerator", lng(0)).with("denominator", lng(600)));
}

// Zero bytes up to a multiple of four: 13 bytes become 16.
void pad4(blocks::Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

// Unlike parse_smart, this insists on the "soLD" magic. The whole descriptor is kept in the
// result, so that sold_bytes can later patch it instead of building a new one.
std::optional<Placed> parse_sold(blocks::ByteSpan data) {
  if (data.size() < 8 || !std::equal(data.begin(), data.begin() + 4, "soLD")) return std::nullopt;
  psd::Reader r(data.subspan(8));
  auto v = d::VersionedDescriptor::read(r);
  if (!v) return std::nullopt;
  Placed p;
  // The key passed here only satisfies parse_smart's key check; the block is decoded a second time
  // for the id and transform.
  std::tie(p.id, p.transform) = blocks::parse_smart("SoLd", data);
  p.placed = blocks::text_of(blocks::find(v->descriptor.items, "placed")).value_or("");
  if (const d::Value* fx = blocks::find(v->descriptor.items, "filterFX"))
    if (const d::Descriptor* fd = blocks::object_of(fx)) p.filters = filter_stack(*fd);
  // Moved last, since the lookups above still point into it.
  p.descriptor = std::move(v->descriptor);
  return p;
}

std::optional<std::pair<double, double>> stored_size(const d::Descriptor& desc) {
  const d::Descriptor* size = blocks::object_of(blocks::find(desc.items, "Sz  "));
  if (!size) return std::nullopt;
  const auto w = blocks::num(blocks::find(size->items, "Wdth")),
             h = blocks::num(blocks::find(size->items, "Hght"));
  if (!w || !h || !(*w > 0) || !(*h > 0)) return std::nullopt;
  return std::pair{*w, *h};
}

// The inverse of the corner solving on the read side. A perspective wins over the affine and maps
// the plain source rectangle; only the affine case looks at the mesh bounds.
blocks::Quad quad_points(const PlacedInfo& info) {
  const auto [width, height] = info.size;
  std::array<geom::Point, 4> corners;
  if (info.perspective) {
    const geom::Point src[] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
    for (int i = 0; i < 4; ++i) corners[i] = info.perspective->apply(src[i]);
  } else {
    blocks::Box box{0, 0, width, height};
    if (info.warp && info.warp->style == geom::WarpStyle::Custom && info.warp->mesh &&
        info.warp->mesh->points.size() == 16) {
      double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
      for (const geom::Point& p : info.warp->mesh->points) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
      }
      // The same limits as in mesh_box, so that a mesh refused as a box when read is refused here
      // as well.
      if (std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1) &&
          x1 - x0 > 1e-9 && y1 - y0 > 1e-9)
        box = {x0, y0, x1, y1};
    }
    const geom::Point src[] = {{box[0], box[1]}, {box[2], box[1]}, {box[2], box[3]}, {box[0], box[3]}};
    for (int i = 0; i < 4; ++i) corners[i] = info.transform.apply(src[i]);
  }
  blocks::Quad q;
  for (int i = 0; i < 4; ++i) {
    q[2 * i] = corners[i].x;
    q[2 * i + 1] = corners[i].y;
  }
  return q;
}

d::Value warp_desc(const std::optional<geom::Warp>& warp, std::vector<std::string>& warnings, double width,
                   double height) {
  // Works on a copy, so that an unsupported mesh can be dropped while the caller's warp stays as
  // it is.
  std::optional<geom::Warp> w = warp;
  if (w && w->style == geom::WarpStyle::Custom && (!w->mesh || w->mesh->points.size() != 16)) {
    warnings.push_back("a custom warp with more than one patch was written to PSD without its warp");
    w.reset();
  }
  // Without a warp a full descriptor is still written, with style None and the source rectangle as
  // bounds; warp_of reads it back as no warp.
  const geom::Warp none{geom::WarpStyle::None, 0, 0, 0, false, {0, 0, width, height}, std::nullopt};
  const geom::Warp& v = w ? *w : none;
  // The engine's bounds run left, top, right, bottom, while the items are written top, left,
  // bottom, right, hence the indices 1, 0, 3, 2.
  d::Descriptor out =
      make_desc("warp")
          .with("warpStyle", blocks::enumerated("warpStyle", geom::warp_style_keyword(v.style)))
          .with("warpValue", dbl(v.bend))
          .with("warpPerspective", dbl(v.h_distort))
          .with("warpPerspectiveOther", dbl(v.v_distort))
          .with("warpRotate", blocks::enumerated("Ornt", v.vertical ? "Vrtc" : "Hrzn"))
          .with("bounds", object(make_desc("classFloatRect")
                                     .with("Top ", dbl(v.bounds[1]))
                                     .with("Left", dbl(v.bounds[0]))
                                     .with("Btom", dbl(v.bounds[3]))
                                     .with("Rght", dbl(v.bounds[2]))))
          .with("uOrder", lng(4))
          .with("vOrder", lng(4));
  if (v.style == geom::WarpStyle::Custom && v.mesh) {
    d::val::UnitFloats xs, ys;
    xs.unit = ys.unit = psd::code("#Pxl");
    // The points go out in mesh order, the order in which warp_of pairs the two lists again.
    for (const geom::Point& p : v.mesh->points) {
      xs.v.push_back(p.x);
      ys.v.push_back(p.y);
    }
    d::val::ObjectArray arr{
        16, make_desc("rationalPoint").with("Hrzn", std::move(xs)).with("Vrtc", std::move(ys))};
    out = std::move(out).with("customEnvelopeWarp",
                              object(make_desc("customEnvelopeWarp").with("meshPoints", std::move(arr))));
  }
  return object(std::move(out));
}

// With a kept descriptor only the placed id, the transforms, the warp and the filters are brought
// up to date, and other items go back as they were read. That includes "Idnt", "Sz  " and "Rslt",
// so new values for these in info have no effect there.
blocks::Bytes sold_bytes(const d::Descriptor* kept, const PlacedInfo& info,
                         std::vector<std::string>& warnings) {
  const d::Value warp = warp_desc(info.warp, warnings, info.size.first, info.size.second);
  const blocks::Quad quad = quad_points(info);
  d::Descriptor desc;
  if (!kept) {
    desc =
        make_desc("null")
            .with("Idnt", blocks::text(info.id))
            .with("placed", blocks::text(info.placed))
            .with("PgNm", lng(1))
            .with("totalPages", lng(1))
            .with("Crop", lng(1))
            .with("frameStep", frac())
            .with("duration", frac())
            .with("frameCount", lng(1))
            .with("Annt", lng(16))
            .with("Type", lng(2))
            .with("Trnf", quad_list(quad))
            .with("nonAffineTransform", quad_list(quad))
            .with("warp", warp)
            .with(
                "Sz  ",
                object(
                    make_desc("Pnt ").with("Wdth", dbl(info.size.first)).with("Hght", dbl(info.size.second))))
            .with("Rslt", blocks::unit("#Rsl", info.resolution));
    // The chain is split here so that "filterFX" can be put in between "Rslt" and "comp".
    if (info.filter_fx_desc) desc = std::move(desc).with("filterFX", object(*info.filter_fx_desc));
    desc = std::move(desc)
               .with("comp", lng(-1))
               .with("compInfo",
                     object(make_desc("null").with("compID", lng(-1)).with("originalCompID", lng(-1))));
  } else {
    desc = *kept;
    if (blocks::text_of(blocks::find(desc.items, "placed")) != info.placed)
      set(desc, "placed", blocks::text(info.placed));
    const d::Value* trnf = blocks::find(desc.items, "Trnf");
    bool same = false;
    if (trnf && trnf->as<d::val::List>()) {
      std::vector<double> old;
      for (const d::Value& e : trnf->as<d::val::List>()->values)
        if (auto n = blocks::num(&e)) old.push_back(*n);
      // The stored numbers stay untouched if each is within a millionth of the new one, relative
      // to its size: an old 1000 may differ by about 0.001. This keeps rounding in the solve and
      // its inverse from rewriting an object that was not moved. A NaN compares false and forces a
      // rewrite.
      same = old.size() == 8;
      for (std::size_t i = 0; same && i < 8; ++i)
        same = std::abs(old[i] - quad[i]) <= (std::abs(old[i]) + 1) * 1e-6;
    }
    if (!same) {
      set(desc, "Trnf", quad_list(quad));
      set(desc, "nonAffineTransform", quad_list(quad));
    }
    set(desc, "warp", warp);
    // Removing the item matters as much as setting it: a kept descriptor would otherwise bring
    // deleted filters back at the next read.
    if (info.filter_fx_desc)
      set(desc, "filterFX", object(*info.filter_fx_desc));
    else
      std::erase_if(desc.items, [](const d::Item& it) {
        return it.key.kind == d::Id::Kind::String && it.key.bytes == "filterFX";
      });
  }
  blocks::Bytes out;
  psd::put(out, psd::code("soLD"));
  psd::put_u32(out, 4);
  const blocks::Bytes body = d::VersionedDescriptor{16, std::move(desc)}.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  pad4(out);
  return out;
}

// Has to match plld_record and parse_plld_warp byte for byte, since they find the fields by
// offset.
blocks::Bytes plld_bytes(const PlacedInfo& info, std::vector<std::string>& warnings) {
  blocks::Bytes out;
  psd::put(out, psd::code("plcL"));
  psd::put_u32(out, 3);
  // The length has to fit one byte, so of a longer id only the first 255 bytes are stored.
  const std::size_t n = std::min<std::size_t>(info.id.size(), 255);
  psd::put_u8(out, static_cast<std::uint8_t>(n));
  out.insert(out.end(), info.id.begin(), info.id.begin() + static_cast<std::ptrdiff_t>(n));
  // These four words fill the 16 bytes that plld_record steps over between the id and the quad.
  psd::put_u32(out, 1);
  psd::put_u32(out, 1);
  psd::put_u32(out, 16);
  psd::put_u32(out, 2);
  for (double v : quad_points(info)) psd::put_f64(out, v);
  // This is the word parse_plld_warp skips before it reads the descriptor.
  psd::put_u32(out, 0);
  const d::Value warp = warp_desc(info.warp, warnings, info.size.first, info.size.second);
  // warp_desc returns an object value in each case, so the pointer is not null; the record stores
  // the descriptor inside it, without the wrapping value.
  const blocks::Bytes body = d::VersionedDescriptor{16, warp.as<d::val::Object>()->d}.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  pad4(out);
  return out;
}

}  // namespace ostrel::io::smart_map
