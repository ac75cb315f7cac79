#include "psd/vector_map.hpp"

#include <algorithm>

namespace ostrel::io::vector_map {
namespace {

namespace pp = psd::path;
using doc::vector::Knot;
using doc::vector::PathOp;
using doc::vector::Subpath;

constexpr std::size_t kMaxVmskBytes = 104'000'033;      // 4,000,000 records after the header
constexpr std::size_t kMaxResourceBytes = 104'000'026;  // refused from this size on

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
  for (const pp::PathRecord& r : records)
    if (r.selector == 8) return (r.payload[0] << 8 | r.payload[1]) != 0;
  return false;
}

}  // namespace

Path path_from_records(std::span<const pp::PathRecord> records, std::uint32_t width, std::uint32_t height) {
  pp::PathData data;
  data.records.assign(records.begin(), records.end());
  const double w = width, h = height;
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
  path.fill_rule = doc::vector::FillRule::NonZero;
  path.inverted = initial_fill(records);
  return path;
}

Records path_to_records(const Path& path, std::uint32_t width, std::uint32_t height) {
  const double w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
  auto scale = [&](const doc::vector::Point& p) { return pp::Point{p.x / w, p.y / h}; };
  std::vector<pp::PsdSubpath> subs;
  subs.reserve(path.subpaths.size());
  for (const Subpath& s : path.subpaths) {
    pp::PsdSubpath sp;
    sp.closed = s.closed;
    sp.operation = code_from_op(s.op);
    sp.knots.reserve(s.knots.size());
    for (const Knot& k : s.knots)
      sp.knots.push_back(pp::PsdKnot{scale(k.in_ctrl), scale(k.anchor), scale(k.out_ctrl), k.smooth});
    subs.push_back(std::move(sp));
  }
  return pp::PathData::from_subpaths(subs, path.inverted).records;
}

std::optional<std::pair<Path, std::uint32_t>> path_from_vmsk(std::span<const std::uint8_t> data,
                                                             std::uint32_t width, std::uint32_t height) {
  if (data.size() < 8 || data.size() > kMaxVmskBytes) return std::nullopt;
  const std::uint32_t flags = be32(data.data() + 4);
  const Records records = data.size() >= 34 ? records_of(data.subspan(8)) : Records{};
  Path path = path_from_records(records, width, height);
  bool inverted = path.inverted;
  if (!path.subpaths.empty()) {
    // Photoshop draws an inverted mask as a first subpath that subtracts from the whole canvas.
    inverted = path.subpaths.front().op == PathOp::Subtract;
    if (inverted) {
      path.subpaths.front().op = PathOp::Combine;
      for (std::size_t i = 1; i < path.subpaths.size(); ++i) {
        PathOp& op = path.subpaths[i].op;
        if (op == PathOp::Combine)
          op = PathOp::Subtract;
        else if (op == PathOp::Subtract)
          op = PathOp::Combine;
      }
    }
  }
  path.inverted = inverted != ((flags & 1u) != 0);
  return std::pair{std::move(path), flags};
}

Bytes vmsk_bytes(const Path& path, std::uint32_t flags, std::uint32_t width, std::uint32_t height) {
  Path copy = path;
  flags &= ~1u;
  if (!copy.subpaths.empty()) {
    if (copy.inverted) {
      flags |= 1u;
      copy.inverted = false;
    }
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
  const std::uint32_t flags = (mask.linked ? 0u : 2u) | (mask.enabled ? 0u : 4u);
  return vmsk_bytes(path, flags, width, height);
}

std::optional<VectorMask> vector_mask_from_block(std::span<const std::uint8_t> data, std::uint32_t width,
                                                 std::uint32_t height) {
  auto read = path_from_vmsk(data, width, height);
  if (!read) return std::nullopt;
  VectorMask mask;
  mask.path = std::move(read->first);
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
  const Records records = records_of(data);
  return path_from_records(records, width, height);
}

}  // namespace ostrel::io::vector_map
