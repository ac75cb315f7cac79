// Image resources and global blocks the export writes for the document as a whole, and the rule
// for those kept from the file the document was read from.

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "ostrel/base/utf8.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/io/psd_channels.hpp"
#include "ostrel/psd/path.hpp"
#include "psd/export_context.hpp"
#include "psd/export_document.hpp"
#include "psd/resource_maps.hpp"

namespace ostrel::io::psd_export {
namespace {

// Appends v high byte first, the byte order PSD uses for its numbers: 1025 goes out as 04 01.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Nearest integer, halves away from zero, saturating; not-a-number as 0.
std::int32_t round_i32(double v) {
  // Not-a-number has to be sorted out first: both comparisons below are false for it, and casting
  // it to an integer is undefined.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // A double holds both 32-bit limits exactly, so after these two tests the cast sees only values
  // that fit.
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Fixed 16.16: negatives and not-a-number as 0, saturating; rounded or truncated as the field wants.
std::uint32_t fixed_16_16(double v, bool round) {
  if (std::isnan(v) || v <= 0) return 0;
  // The two modes part where 16 fraction bits do not suffice: 0.1 * 65536 is 6553.6, which gives
  // 6554 rounded and 6553 truncated.
  const double scaled = round ? std::round(v * 65536.0) : std::trunc(v * 65536.0);
  if (scaled >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(scaled);
}

// The name a kept clipping-path resource gives: a length byte and that many UTF-8 bytes.
std::string kept_clipping_name(std::span<const std::uint8_t> data) {
  // The length byte counts the bytes after itself, so it must be below the total: five bytes hold
  // a name of at most four. Anything else gives an empty name. Bytes after the name are ignored.
  if (data.empty() || data[0] >= data.size()) return {};
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data.data()) + 1, data[0]));
}

// Entries of this id without data are passed over. The pointer goes into the document's own list
// and holds only while that list is unchanged.
const doc::PsdResource* first_kept(const doc::Document& document, std::uint16_t id) {
  for (const doc::PsdResource& r : document.metadata.psd_resources)
    if (r.id == id && r.data) return &r;
  return nullptr;
}

// Turns a path in pixels into path records. The knots keep their order, their smooth flag and both
// control points, and each subpath keeps its closed flag.
std::vector<std::uint8_t> path_bytes(const doc::vector::Path& path, double width, double height) {
  std::vector<psd::path::PsdSubpath> subpaths;
  const auto unit = [&](const doc::vector::Point& p) {
    // Points are stored as fractions of the canvas: x = 50 on a width of 200 becomes 0.25. A side
    // of zero gives 0 instead of a division by zero.
    return psd::path::Point{width > 0 ? p.x / width : 0.0, height > 0 ? p.y / height : 0.0};
  };
  for (const doc::vector::Subpath& sp : path.subpaths) {
    psd::path::PsdSubpath out;
    out.closed = sp.closed;
    for (const doc::vector::Knot& k : sp.knots)
      out.knots.push_back({unit(k.in_ctrl), unit(k.anchor), unit(k.out_ctrl), k.smooth});
    subpaths.push_back(std::move(out));
  }
  return psd::path::PathData::from_subpaths(subpaths, false).to_bytes();
}

// Lists one entry for each layer record in file order. A group takes two, an empty one before its
// children and its own after them, so a group of two layers gives four entries.
void walk_links(std::span<const doc::Layer> layers, std::vector<std::optional<std::uint64_t>>& out) {
  for (const doc::Layer& layer : layers) {
    if (const doc::GroupContent* group = layer.content.group()) {
      out.emplace_back();
      walk_links(group->children, out);
    }
    out.push_back(layer.link_group);
  }
}

}  // namespace

psd::TaggedBlock global_block(psd::Code signature, psd::Code key, std::span<const std::uint8_t> data) {
  psd::TaggedBlock block;
  block.signature = signature;
  block.key = key;
  block.data.assign(data.begin(), data.end());
  // The padding fills up to a multiple of four: 5 bytes get 3 more. The outer remainder turns the
  // 4 that a size of 8 would give into 0.
  block.padding = psd::Bytes((4 - data.size() % 4) % 4, 0);
  return block;
}

// Blocks of 1 MiB and more refer to the shared bytes instead of copying them; smaller ones are
// copied by the overload above.
psd::TaggedBlock global_block(psd::Code signature, const GlobalBlockOut& b) {
  constexpr std::size_t SHARED_FROM = std::size_t{1} << 20;
  // A block made of spans takes the shared way whatever its size. One with neither spans nor data
  // becomes an empty block.
  if (b.spans.empty() && (!b.data || b.data->size() < SHARED_FROM))
    return global_block(signature, b.key, b.data ? psd::ByteView(*b.data) : psd::ByteView());
  psd::TaggedBlock block;
  block.signature = signature;
  block.key = b.key;
  // Spans win over data when both are set, so whoever appends spans must first turn the data into
  // a span, as SmartOut::finish does.
  block.spans = b.spans.empty() ? std::vector{psd::SharedSpan::of(b.data)} : b.spans;
  // The size is asked of the block itself, so the spans have to be in place before this line.
  block.padding = psd::Bytes(static_cast<std::size_t>((4 - block.size() % 4) % 4), 0);
  return block;
}

psd::ImageResource resource(std::uint16_t id, std::vector<std::uint8_t> data) {
  psd::ImageResource r;
  r.id = id;
  r.data = std::move(data);
  return r;
}

// The same value is written twice, once for each axis, in 8 bytes each. A resolution of 72 becomes
// 00 48 00 00 in fixed point.
std::vector<std::uint8_t> resolution_resource(float resolution) {
  std::vector<std::uint8_t> out;
  const std::uint32_t fixed = fixed_16_16(resolution, true);
  for (int i = 0; i < 2; ++i) {
    put_u32(out, fixed);
    put_u16(out, 1);
    put_u16(out, 1);
  }
  return out;
}

std::vector<std::uint8_t> guides_resource(const doc::Guides& guides) {
  std::vector<std::uint8_t> out;
  put_u32(out, 1);
  put_u32(out, 576);
  put_u32(out, 576);
  // The count must equal the number of entries the two loops below write, as each entry is five
  // bytes with no mark of its own.
  put_u32(out, static_cast<std::uint32_t>(guides.vertical.size() + guides.horizontal.size()));
  const auto guide = [&](double position, std::uint8_t direction) {
    // Positions are stored in 1/32 pixel, so 10.5 becomes 336. A negative position keeps its two's
    // complement bits through the cast.
    put_u32(out, static_cast<std::uint32_t>(round_i32(position * 32.0)));
    out.push_back(direction);
  };
  for (double x : guides.vertical) guide(x, 0);
  for (double y : guides.horizontal) guide(y, 1);
  return out;
}

// Names follow each other without padding, each behind a single length byte, so a name from
// legacy_name has to stay within 255 bytes.
std::vector<std::uint8_t> pascal_names_resource(std::span<const std::string> names) {
  std::vector<std::uint8_t> out;
  for (const std::string& name : names) {
    const psd::Bytes legacy = legacy_name(name);
    out.push_back(static_cast<std::uint8_t>(legacy.size()));
    out.insert(out.end(), legacy.begin(), legacy.end());
  }
  return out;
}

std::vector<std::uint8_t> unicode_names_resource(std::span<const std::string> names) {
  std::vector<std::uint8_t> out;
  for (const std::string& name : names) {
    const std::vector<std::uint16_t> units = psd::utf8_to_utf16(name);
    // The count includes the closing zero: "ab" is written with a count of 3, and an empty name
    // with a count of 1 and the zero alone.
    put_u32(out, static_cast<std::uint32_t>(units.size() + 1));
    for (std::uint16_t u : units) put_u16(out, u);
    put_u16(out, 0);
  }
  return out;
}

std::vector<psd::ImageResource> path_resources(const doc::Document& document, std::vector<std::string>& warnings) {
  std::vector<psd::ImageResource> out;
  const double w = document.size.width, h = document.size.height;
  // Saved paths take the ids 2000 to 2997, which keeps them clear of 2999, used for the clipping
  // path below.
  constexpr std::size_t most = 998;
  if (document.paths.size() > most)
    warnings.push_back(fmt::format("only {} saved paths fit in PSD; the rest were dropped", most));
  for (std::size_t i = 0; i < document.paths.size() && i < most; ++i) {
    const doc::vector::NamedPath& path = document.paths[i];
    // The records read from the file are written back while the path is the one they describe;
    // a path decoded from them and then edited is encoded anew.
    psd::ImageResource r = resource(static_cast<std::uint16_t>(2000 + i),
                                    path.psd_raw ? *path.psd_raw : path_bytes(path.path, w, h));
    r.name = legacy_name(path.name);
    out.push_back(std::move(r));
  }
  if (document.work_path) out.push_back(resource(1025, path_bytes(*document.work_path, w, h)));
  if (document.clipping_path) {
    // When the kept resource names the same clipping path, nothing is written here:
    // keep_imported_resource keeps it by the same test, and a second one would double the id.
    const doc::PsdResource* kept = first_kept(document, 2999);
    const bool same = kept && kept_clipping_name(*kept->data) == document.clipping_path->name;
    if (!same) {
      std::vector<std::uint8_t> data;
      const psd::Bytes name = legacy_name(document.clipping_path->name);
      data.push_back(static_cast<std::uint8_t>(name.size()));
      data.insert(data.end(), name.begin(), name.end());
      // The flatness is truncated, unlike the resolution, which is rounded.
      put_u32(data, fixed_16_16(document.clipping_path->flatness, false));
      out.push_back(resource(2999, std::move(data)));
    }
  }
  return out;
}

// Gives one 16-bit number for each layer record, 0 for a record without a link, and no resource at
// all when no layer is linked.
std::optional<std::vector<std::uint8_t>> link_group_resource(std::span<const doc::Layer> layers) {
  std::vector<std::optional<std::uint64_t>> entries;
  walk_links(layers, entries);
  bool any = false, in_range = true;
  for (const auto& e : entries) {
    if (!e) continue;
    any = true;
    // One id outside 1 to 65535 makes the whole list be renumbered, since mixing kept and new
    // numbers could join groups that are separate.
    in_range = in_range && *e >= 1 && *e <= 65535;
  }
  if (!any) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::vector<std::uint64_t> seen;
  for (const auto& e : entries) {
    std::uint64_t v = 0;
    if (e && in_range) {
      v = *e;
    } else if (e) {
      // New numbers follow the order of first appearance: the ids 70000, 5, 70000 become 1, 2, 1.
      // Groups past number 65535 share that last number.
      auto at = std::find(seen.begin(), seen.end(), *e);
      if (at == seen.end()) at = seen.insert(seen.end(), *e);
      v = std::min<std::uint64_t>(static_cast<std::uint64_t>(at - seen.begin()) + 1, 65535);
    }
    put_u16(out, static_cast<std::uint16_t>(v));
  }
  return out;
}

// True means the imported bytes are written back. The listed ids describe something the document
// can edit, so they stay only while it still matches; other ids are kept without a test.
bool keep_imported_resource(const doc::Document& document, std::uint16_t id, std::span<const std::uint8_t> data) {
  switch (id) {
    case 2999:
      return document.clipping_path && kept_clipping_name(data) == document.clipping_path->name;
    case 1080:
      // Groups without points do not count as an edit, and an empty list passes as well.
      return std::all_of(document.measurement.count_groups.begin(), document.measurement.count_groups.end(),
                         [](const doc::analysis::CountGroup& g) { return g.points.empty(); });
    case 1065:
      return comps_map::comps_unchanged(document);
    case 1050:
      return slices_map::unchanged(document);
    case 1074:
      return annotations_map::keep_raw_scale(document);
    default:
      return true;
  }
}

std::vector<psd::ImageResource> metadata_resources(const doc::Document& document) {
  std::vector<psd::ImageResource> out;
  const float res = document.resolution_dpi;
  std::optional<codecs::Resolution> resolution;
  // A resolution that is zero, negative or not-a-number is passed on as none.
  if (res > 0) resolution = codecs::Resolution{res, res};
  if (document.metadata.xmp) {
    const std::string packet =
        codecs::xmp_packet::for_file(*document.metadata.xmp, resolution, "application/vnd.adobe.photoshop");
    out.push_back(resource(1060, std::vector<std::uint8_t>(packet.begin(), packet.end())));
  }
  if (document.metadata.exif) {
    auto exported = codecs::resolution::export_exif(*document.metadata.exif, resolution);
    // When the resolution cannot be put into the Exif data, the data is written as the document
    // holds it.
    out.push_back(resource(1058, exported ? std::move(*exported) : *document.metadata.exif));
  }
  return out;
}

// All three values must match exactly: 2 pixels standing for 2 pixels is the same ratio but does
// not count as the default.
bool measurement_scale_is_default(const doc::Document& document) {
  const doc::analysis::MeasurementScale& s = document.measurement.scale;
  return s.units == "pixels" && s.pixel_length == 1 && s.logical_length == 1;
}

}  // namespace ostrel::io::psd_export
