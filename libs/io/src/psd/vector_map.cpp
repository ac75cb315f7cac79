/*
 * Converts vector outlines and live-shape settings between Photoshop's block bytes and the
 * document's types. Reading cuts the bytes into 26-byte records, builds subpaths from them and
 * scales their fractions by the canvas size; writing goes the same way backwards. An inversion can
 * stand in the initial-fill record, in a subtracting first subpath or in bit 0 of the flags;
 * path_from_vmsk folds these into the path's one `inverted` flag, and vmsk_bytes writes that flag
 * in a form it reads back alike. Both directions need the same width and height, or the outline is
 * rescaled.
 */
#include "psd/vector_map.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/psd/io.hpp"
#include "psd/blocks.hpp"

namespace ostrel::io::vector_map {
namespace {

namespace pp = psd::path;
using doc::vector::Knot;
using doc::vector::PathOp;
using doc::vector::Subpath;

// Eight header bytes, 4,000,000 records of 26 bytes and a remainder of up to 25: 8 + 104,000,000 +
// 25. One byte more would hold another whole record.
constexpr std::size_t kMaxVmskBytes = 104'000'033;      // 4,000,000 records after the header
// 4,000,001 times 26, so the largest size let through, one byte less, still holds 4,000,000 whole
// records.
constexpr std::size_t kMaxResourceBytes = 104'000'026;  // refused from this size on

// The stored word is read as signed, which makes 0xFFFF the -1 of Join. Code 1 and the codes not
// listed give Combine, so an unknown code is written back as 1.
PathOp op_from_code(std::uint16_t stored) {
  switch (static_cast<std::int16_t>(stored)) {
    case 2:
      return PathOp::Subtract;
    case 3:
      return PathOp::Intersect;
    case 0:
      return PathOp::Exclude;
    case -1:
      return PathOp::Join;
    default:
      return PathOp::Combine;
  }
}

std::uint16_t code_from_op(PathOp op) {
  switch (op) {
    case PathOp::Subtract:
      return 2;
    case PathOp::Intersect:
      return 3;
    case PathOp::Exclude:
      return 0;
    case PathOp::Join:
      return 0xFFFF;
    case PathOp::Combine:
      break;
  }
  return 1;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

Records records_of(std::span<const std::uint8_t> data) {
  Records out;
  out.reserve(data.size() / 26);
  // Bytes after the last whole record are dropped: 60 bytes give two records and leave 8. `at`
  // moves on only when 26 bytes were found to remain, so the unsigned subtraction cannot wrap.
  for (std::size_t at = 0; data.size() - at >= 26; at += 26) {
    pp::PathRecord r;
    r.selector = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at + 2), 24, r.payload.begin());
    out.push_back(r);
  }
  return out;
}

// The first initial-fill record decides whether filling starts from every pixel.
bool initial_fill(std::span<const pp::PathRecord> records) {
  // Later initial-fill records are not looked at, even when the first holds zero. A list without
  // one starts from no pixel.
  for (const pp::PathRecord& r : records)
    if (r.selector == 8) return (r.payload[0] << 8 | r.payload[1]) != 0;
  return false;
}

namespace d = psd::descriptor;

const d::Descriptor* nested(const d::Descriptor& desc, std::string_view key) {
  return blocks::object_of(desc.get(key));
}

// A transform item counts as the identity when each of its numbers is within 1e-9 of it.
bool identity_transform(const d::Descriptor& t) {
  const std::pair<const char*, double> wanted[] = {{"xx", 1}, {"xy", 0}, {"yx", 0},
                                                   {"yy", 1}, {"tx", 0}, {"ty", 0}};
  for (const auto& [key, value] : wanted) {
    // A missing number passes as its identity value. The comparison is negated so that NaN, which
    // compares false, makes the transform count as not the identity.
    const auto v = blocks::num(t.get(key));
    if (v && !(std::abs(*v - value) <= 1e-9)) return false;
  }
  return true;
}

d::Value unit_rect(std::initializer_list<std::pair<const char*, double>> sides, std::string_view cls) {
  d::Descriptor r = blocks::make_desc(cls);
  r = std::move(r).with("unitValueQuadVersion", blocks::lng(1));
  for (const auto& [key, v] : sides) r = std::move(r).with(key, blocks::unit("#Pxl", v));
  return blocks::object(std::move(r));
}

d::Value point_value(const std::array<double, 2>& p) {
  d::Descriptor desc = blocks::make_desc("Pnt ");
  desc = std::move(desc).with("Hrzn", blocks::dbl(p[0])).with("Vrtc", blocks::dbl(p[1]));
  return blocks::object(std::move(desc));
}

// min that ignores a NaN operand.
double min_of(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace

std::optional<std::array<double, 4>> rect_of(const d::Descriptor& desc) {
  const d::Descriptor* box = nested(desc, "keyOriginShapeBBox");
  if (!box) return std::nullopt;
  const auto top = blocks::num(box->get("Top ")), left = blocks::num(box->get("Left"));
  const auto bottom = blocks::num(box->get("Btom")), right = blocks::num(box->get("Rght"));
  if (!top || !left || !bottom || !right) return std::nullopt;
  // Edges become origin and size: Top 10, Left 20, Btom 110, Rght 220 give {20, 10, 200, 100}.
  return std::array<double, 4>{*left, *top, *right - *left, *bottom - *top};
}

std::optional<std::array<double, 2>> point_of(const d::Descriptor& desc, std::string_view key) {
  const d::Value* v = nullptr;
  // Only keys held as strings are compared, and the first match decides even when its value turns
  // out not to be a point.
  for (const d::Item& it : desc.items)
    if (it.key.kind == d::Id::Kind::String && it.key.bytes == key) {
      v = &it.value;
      break;
    }
  const d::Descriptor* p = blocks::object_of(v);
  if (!p) return std::nullopt;
  const auto x = blocks::num(p->get("Hrzn")), y = blocks::num(p->get("Vrtc"));
  if (!x || !y) return std::nullopt;
  return std::array<double, 2>{*x, *y};
}

std::optional<doc::vector::LiveShape> live_from_vogk(std::span<const std::uint8_t> data) {
  // The four bytes before the descriptor are skipped without a look at their value; shorter data
  // could not be cut there.
  if (data.size() <= 3) return std::nullopt;
  psd::Reader r(data.subspan(4));
  const auto vd = d::VersionedDescriptor::read(r);
  if (!vd) return std::nullopt;
  const d::Value* list_value = vd->descriptor.get("keyDescriptorList");
  const auto* list = list_value ? list_value->as<d::val::List>() : nullptr;
  // The result holds one shape, so a list with none or with several gives nothing rather than the
  // first of them.
  if (!list || list->values.size() != 1) return std::nullopt;
  const auto* element = list->values[0].as<d::val::Object>();
  if (!element) return std::nullopt;
  const d::Descriptor& shape = element->d;
  if (const d::Value* inv = shape.get("keyShapeInvalidated"))
    if (const auto* b = inv->as<d::val::Boolean>(); b && b->v) return std::nullopt;
  // The shape is built from its box or end points alone and has no place for a transform, so only
  // an identity one, or none, is let through.
  if (const d::Descriptor* t = nested(shape, "Trnf"); t && !identity_transform(*t)) return std::nullopt;
  const d::Value* type_value = shape.get("keyOriginType");
  const auto* type = type_value ? type_value->as<d::val::Integer>() : nullptr;
  if (!type) return std::nullopt;
  switch (type->v) {
    case 1: {
      const auto rect = rect_of(shape);
      if (!rect) return std::nullopt;
      return doc::vector::LiveRect{*rect, {0, 0, 0, 0}};
    }
    case 2: {
      // The radii object must be there, but a corner missing from it counts as 0. The corners run
      // clockwise from the top left, and vogk_bytes picks them by the same positions.
      const d::Descriptor* radii = nested(shape, "keyOriginRRectRadii");
      const auto rect = rect_of(shape);
      if (!radii || !rect) return std::nullopt;
      auto radius = [&](const char* key) { return blocks::num(radii->get(key)).value_or(0.0); };
      return doc::vector::LiveRect{
          *rect, {radius("topLeft"), radius("topRight"), radius("bottomRight"), radius("bottomLeft")}};
    }
    case 4: {
      const auto from = point_of(shape, "keyOriginLineStart");
      const auto to = point_of(shape, "keyOriginLineEnd");
      if (!from || !to) return std::nullopt;
      return doc::vector::LiveLine{*from, *to, blocks::num(shape.get("keyOriginLineWeight")).value_or(1.0)};
    }
    case 5: {
      const auto rect = rect_of(shape);
      if (!rect) return std::nullopt;
      return doc::vector::LiveEllipse{*rect};
    }
    default:
      return std::nullopt;
  }
}

std::optional<Bytes> vogk_bytes(const doc::vector::LiveShape& live, double resolution) {
  if (std::holds_alternative<doc::vector::LivePolygon>(live)) return std::nullopt;
  d::Descriptor shape = blocks::make_desc("null");
  auto box = [](const std::array<double, 4>& r) {
    return unit_rect({{"Top ", r[1]}, {"Left", r[0]}, {"Btom", r[1] + r[3]}, {"Rght", r[0] + r[2]}},
                     "unitRect");
  };
  if (const auto* rect = std::get_if<doc::vector::LiveRect>(&live)) {
    // One corner other than 0 is enough for type 2: {0, 0, 8, 0} is rounded. NaN counts as other
    // than 0 too.
    const bool rounded =
        std::any_of(rect->radii.begin(), rect->radii.end(), [](double v) { return !(v == 0); });
    shape = std::move(shape)
                .with("keyOriginType", blocks::lng(rounded ? 2 : 1))
                .with("keyOriginResolution", blocks::dbl(resolution));
    if (rounded) {
      const auto& r = rect->radii;
      // The keys are written in another order than the array's, so each corner is picked by index.
      shape = std::move(shape).with(
          "keyOriginRRectRadii",
          unit_rect({{"topRight", r[1]}, {"topLeft", r[0]}, {"bottomLeft", r[3]}, {"bottomRight", r[2]}},
                    "radii"));
    }
    shape = std::move(shape).with("keyOriginShapeBBox", box(rect->rect));
  } else if (const auto* ellipse = std::get_if<doc::vector::LiveEllipse>(&live)) {
    shape = std::move(shape)
                .with("keyOriginType", blocks::lng(5))
                .with("keyOriginResolution", blocks::dbl(resolution))
                .with("keyOriginShapeBBox", box(ellipse->rect));
  } else {
    // LiveLine is the one kind left here. A kind added to LiveShape without a branch of its own
    // would make std::get throw.
    const auto& line = std::get<doc::vector::LiveLine>(live);
    // The box does not depend on the way the line runs: (50, 10) to (20, 40) gives Top 10, Left
    // 20, Btom 40, Rght 50. The start and end items keep the direction.
    const double top = min_of(line.from[1], line.to[1]), left = min_of(line.from[0], line.to[0]);
    shape = std::move(shape)
                .with("keyOriginType", blocks::lng(4))
                .with("keyOriginResolution", blocks::dbl(resolution))
                .with("keyOriginShapeBBox", unit_rect({{"Top ", top},
                                                       {"Left", left},
                                                       {"Btom", top + std::abs(line.from[1] - line.to[1])},
                                                       {"Rght", left + std::abs(line.from[0] - line.to[0])}},
                                                      "unitRect"))
                .with("keyOriginLineEnd", point_value(line.to))
                .with("keyOriginLineStart", point_value(line.from))
                .with("keyOriginLineWeight", blocks::dbl(line.weight))
                .with("keyOriginLineArrowSt", blocks::boolean(false))
                .with("keyOriginLineArrowEnd", blocks::boolean(false))
                .with("keyOriginLineArrWdth", blocks::dbl(0))
                .with("keyOriginLineArrLngth", blocks::dbl(0))
                .with("keyOriginLineArrConc", blocks::lng(0));
  }
  shape = std::move(shape).with("keyOriginIndex", blocks::lng(0));
  d::Descriptor top = blocks::make_desc("null");
  // A list of exactly one shape, which live_from_vogk demands.
  top = std::move(top).with("keyDescriptorList", d::val::List{{blocks::object(std::move(shape))}});
  Bytes out;
  // These are the four bytes live_from_vogk skips.
  psd::put_u32(out, 1);
  const Bytes body = d::VersionedDescriptor{16, std::move(top)}.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Path path_from_records(std::span<const pp::PathRecord> records, std::uint32_t width, std::uint32_t height) {
  pp::PathData data;
  data.records.assign(records.begin(), records.end());
  const double w = width, h = height;
  // Each axis has its own scale: x 0.25 on a canvas 800 wide is 200. Fractions outside 0 to 1 are
  // not clamped.
  auto scale = [&](const pp::Point& p) { return doc::vector::Point{p.x * w, p.y * h}; };
  Path path;
  for (const pp::PsdSubpath& sp : data.subpaths()) {
    Subpath sub;
    sub.closed = sp.closed;
    sub.op = op_from_code(sp.operation);
    sub.knots.reserve(sp.knots.size());
    for (const pp::PsdKnot& k : sp.knots)
      sub.knots.push_back(Knot{scale(k.anchor), scale(k.in_ctrl), scale(k.out_ctrl), k.linked});
    path.subpaths.push_back(std::move(sub));
  }
  // path_to_records passes no fill rule on, so a path written and read again comes back as
  // NonZero.
  path.fill_rule = doc::vector::FillRule::NonZero;
  path.inverted = initial_fill(records);
  return path;
}

Records path_to_records(const Path& path, std::uint32_t width, std::uint32_t height) {
  // A canvas side of zero counts as 1 here, to keep the divisions below finite.
  const double w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
  auto scale = [&](const doc::vector::Point& p) { return pp::Point{p.x / w, p.y / h}; };
  std::vector<pp::PsdSubpath> subs;
  subs.reserve(path.subpaths.size());
  for (const Subpath& s : path.subpaths) {
    pp::PsdSubpath sp;
    sp.closed = s.closed;
    sp.operation = code_from_op(s.op);
    sp.knots.reserve(s.knots.size());
    // PsdKnot takes the incoming handle before the anchor, Knot the anchor first.
    for (const Knot& k : s.knots)
      sp.knots.push_back(pp::PsdKnot{scale(k.in_ctrl), scale(k.anchor), scale(k.out_ctrl), k.smooth});
    subs.push_back(std::move(sp));
  }
  return pp::PathData::from_subpaths(subs, path.inverted).records;
}

std::optional<std::pair<Path, std::uint32_t>> path_from_vmsk(std::span<const std::uint8_t> data,
                                                             std::uint32_t width, std::uint32_t height) {
  // The flags word at offset 4 needs eight bytes. The word before it is not checked.
  if (data.size() < 8 || data.size() > kMaxVmskBytes) return std::nullopt;
  const std::uint32_t flags = be32(data.data() + 4);
  // 34 bytes are the header and one record. From 8 to 33 the block is an outline without subpaths,
  // not a failure.
  const Records records = data.size() >= 34 ? records_of(data.subspan(8)) : Records{};
  Path path = path_from_records(records, width, height);
  bool inverted = path.inverted;
  if (!path.subpaths.empty()) {
    // Photoshop draws an inverted mask as a first subpath that subtracts from the whole canvas.
    inverted = path.subpaths.front().op == PathOp::Subtract;
    if (inverted) {
      path.subpaths.front().op = PathOp::Combine;
      // Everything minus A plus B minus C is the inverse of A minus B plus C, so once the first
      // subpath combines, later Combine and Subtract change places.
      for (std::size_t i = 1; i < path.subpaths.size(); ++i) {
        PathOp& op = path.subpaths[i].op;
        if (op == PathOp::Combine)
          op = PathOp::Subtract;
        else if (op == PathOp::Subtract)
          op = PathOp::Combine;
      }
    }
  }
  // Bit 0 turns the result over once more, so a subtracting first subpath and a set bit cancel
  // out. The flags are returned as stored, bit 0 included, though the path already accounts for
  // it.
  path.inverted = inverted != ((flags & 1u) != 0);
  return std::pair{std::move(path), flags};
}

Bytes vmsk_bytes(const Path& path, std::uint32_t flags, std::uint32_t width, std::uint32_t height) {
  Path copy = path;
  // Bit 0 is decided by the path alone, whatever the caller passed.
  flags &= ~1u;
  // With subpaths the inversion goes into bit 0. An empty path keeps `inverted`, which
  // path_to_records hands on as the initial fill, because path_from_vmsk heeds that record only
  // where there are no subpaths.
  if (!copy.subpaths.empty()) {
    if (copy.inverted) {
      flags |= 1u;
      copy.inverted = false;
    }
    // A first subpath left at Subtract would read back as an inverted mask.
    if (copy.subpaths.front().op == PathOp::Subtract) copy.subpaths.front().op = PathOp::Combine;
  }
  pp::VectorMaskBlock block;
  block.version = 3;
  block.flags = flags;
  block.path.records = path_to_records(copy, width, height);
  return block.to_bytes();
}

Bytes vector_mask_bytes(const VectorMask& mask, std::uint32_t width, std::uint32_t height) {
  Path path = mask.path;
  // An empty outline means "nothing masked" to the document and "everything masked" to Photoshop
  // unless the fill starts from every pixel.
  if (path.subpaths.empty()) path.inverted = !path.inverted;
  // An unlinked, enabled mask gives 2, a linked, disabled one 4. Bit 0 is added by vmsk_bytes.
  const std::uint32_t flags = (mask.linked ? 0u : 2u) | (mask.enabled ? 0u : 4u);
  return vmsk_bytes(path, flags, width, height);
}

std::optional<VectorMask> vector_mask_from_block(std::span<const std::uint8_t> data, std::uint32_t width,
                                                 std::uint32_t height) {
  auto read = path_from_vmsk(data, width, height);
  if (!read) return std::nullopt;
  VectorMask mask;
  mask.path = std::move(read->first);
  // Undoes the turn vector_mask_bytes gives an empty outline. vector_mask_block_matches does the
  // same, and the three must change together.
  if (mask.path.subpaths.empty()) mask.path.inverted = !mask.path.inverted;
  mask.enabled = (read->second & 4u) == 0;
  mask.linked = (read->second & 2u) == 0;
  return mask;
}

bool same_path(const Path& a, const Path& b) {
  return a == b;
}

bool vector_mask_block_matches(std::span<const std::uint8_t> data, const VectorMask& mask,
                               std::uint32_t width, std::uint32_t height) {
  // The mask is compared with a fresh reading of the block, not with its bytes. The canvas size
  // must be the one the mask was read at, since another size scales the knots differently and they
  // are compared without tolerance.
  auto read = path_from_vmsk(data, width, height);
  if (!read) return false;
  Path& path = read->first;
  if (path.subpaths.empty()) path.inverted = !path.inverted;
  const std::uint32_t flags = read->second;
  return same_path(path, mask.path) && mask.enabled == ((flags & 4u) == 0) &&
         mask.linked == ((flags & 2u) == 0);
}

std::optional<Path> path_from_resource(std::span<const std::uint8_t> data, std::uint32_t width,
                                       std::uint32_t height) {
  if (data.size() >= kMaxResourceBytes) return std::nullopt;
  // A saved path has no header and no flags: records start at byte 0 and the inversion comes from
  // the initial-fill record alone. A subtracting first subpath keeps its operation here, and data
  // too short for a record gives an empty path.
  const Records records = records_of(data);
  return path_from_records(records, width, height);
}

}  // namespace ostrel::io::vector_map
