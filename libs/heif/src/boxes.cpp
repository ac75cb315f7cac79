// Just enough of the ISO base media boxes to find a grid's tiles and their colour profiles, which
// the platform library does not hand out (meta → pitm, iinf, iref (dimg), iprp → ipco, ipma), and
// the top-level boxes that tell a sequence or a low-overhead file.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include "ostrel/heif/heif.hpp"

namespace ostrel::heif {
namespace {

// The caller must guarantee four readable bytes at `p`. They are taken most significant first, so
// 00 00 01 02 gives 258.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Both members are views into the caller's bytes and own nothing, so a Box must not outlive the
// buffer it was cut from.
struct Box {
  std::string_view type;
  std::span<const std::uint8_t> body;
};

// The boxes laid end to end in `data`; stops at the first one that does not fit.
std::vector<Box> boxes(std::span<const std::uint8_t> data) {
  std::vector<Box> out;
  std::size_t pos = 0;
  // `pos` never passes the end, because a size is checked against the remainder before it is
  // added, so this subtraction cannot wrap.
  while (data.size() - pos >= 8) {
    std::uint64_t size = be32(data.data() + pos);
    std::size_t header = 8;
    // A size of 1 means the real size is in the 64 bits after the type, which makes the header 16
    // bytes; a size of 0 means the box runs to the end of `data`.
    if (size == 1) {
      if (data.size() - pos < 16) break;
      size = std::uint64_t(be32(data.data() + pos + 8)) << 32 | be32(data.data() + pos + 12);
      header = 16;
    } else if (size == 0) {
      size = data.size() - pos;
    }
    // The size counts its own header. A size of 4 with an 8-byte header would otherwise wrap the
    // body length below.
    if (size < header || size > data.size() - pos) break;
    out.push_back({std::string_view(reinterpret_cast<const char*>(data.data() + pos + 4), 4),
                   data.subspan(pos + header, static_cast<std::size_t>(size) - header)});
    pos += static_cast<std::size_t>(size);
  }
  return out;
}

// A reader over one box body that refuses to go past its end.
struct Reader {
  std::span<const std::uint8_t> d;
  std::size_t pos = 0;
  // Failure is sticky: after one short read every later one returns 0, so callers can make a run
  // of reads and test `ok` once at the end.
  bool ok = true;
  std::uint32_t u(int bytes) {
    if (!ok || d.size() - pos < std::size_t(bytes)) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | d[pos++];
    return v;
  }
};

// The boxes inside the file's (last) top-level meta box, after its version and flags; none
// without one.
std::optional<std::vector<Box>> meta_children(std::span<const std::uint8_t> bytes) {
  std::optional<Box> meta;
  for (const Box& b : boxes(bytes))
    if (b.type == "meta") meta = b;
  if (!meta || meta->body.size() < 4) return std::nullopt;
  return boxes(meta->body.subspan(4));
}

}  // namespace

// Nested boxes are not searched, and a type that comes after a malformed box is not found.
bool has_top_level_box(std::span<const std::uint8_t> bytes, std::string_view type) {
  for (const Box& b : boxes(bytes))
    if (b.type == type) return true;
  return false;
}

std::optional<std::uint32_t> declared_items(std::span<const std::uint8_t> bytes) {
  const std::optional<std::vector<Box>> children = meta_children(bytes);
  if (!children) return std::nullopt;
  // Stays empty when neither box gives a readable count. With 3 in iinf and 5 in iloc the result
  // is 5; the counts are taken as declared, not checked against the entries present.
  std::optional<std::uint32_t> most;
  const auto count = [&](std::uint32_t n) { most = std::max(most.value_or(0), n); };
  for (const Box& b : *children) {
    Reader r{b.body};
    if (b.type == "iinf") {
      const std::uint32_t version = r.u(1);
      r.u(3);
      const std::uint32_t n = r.u(version == 0 ? 2 : 4);
      if (r.ok) count(n);
    } else if (b.type == "iloc") {
      const std::uint32_t version = r.u(1);
      r.u(3);
      r.u(2);  // the field sizes
      // The iloc count widens to four bytes only from version 2, whereas the iinf count does so
      // from version 1.
      const std::uint32_t n = r.u(version < 2 ? 2 : 4);
      if (r.ok) count(n);
    }
  }
  return most;
}

// The loop only gathers tables, and the lookup from primary item to tiles to property indices to
// colour box waits until it ends, so the order of the boxes inside meta does not matter.
std::optional<std::vector<std::uint8_t>> first_tile_profile(std::span<const std::uint8_t> bytes) {
  const std::optional<std::vector<Box>> children = meta_children(bytes);
  if (!children) return std::nullopt;
  std::optional<std::uint32_t> primary;
  std::map<std::uint32_t, std::string> item_types;
  std::map<std::uint32_t, std::vector<std::uint32_t>> tiles;
  std::vector<Box> properties;
  std::map<std::uint32_t, std::vector<std::uint32_t>> associations;
  for (const Box& b : *children) {
    Reader r{b.body};
    if (b.type == "pitm") {
      const std::uint32_t version = r.u(1);
      r.u(3);
      const std::uint32_t id = r.u(version == 0 ? 2 : 4);
      if (r.ok) primary = id;
    } else if (b.type == "iinf" && b.body.size() >= 4) {
      const std::uint32_t version = b.body[0];
      // Skips version, flags and the entry count: 6 bytes for version 0, otherwise 8. The count
      // itself is not used, since the entries are boxes that can be walked to the end.
      const std::size_t skip = 4 + (version == 0 ? 2 : 4);
      if (b.body.size() < skip) continue;
      for (const Box& infe : boxes(b.body.subspan(skip))) {
        if (infe.type != "infe") continue;
        Reader e{infe.body};
        const std::uint32_t v = e.u(1);
        e.u(3);
        if (v < 2) continue;
        const std::uint32_t id = e.u(v == 2 ? 2 : 4);
        e.u(2);
        const std::uint32_t type = e.u(4);
        if (!e.ok) continue;
        const char t[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
        item_types[id] = std::string(t, 4);
      }
    } else if (b.type == "iref" && b.body.size() >= 4) {
      // The version of iref, not of the reference inside it, sets the width of the item ids.
      const std::uint32_t version = b.body[0];
      for (const Box& ref : boxes(b.body.subspan(4))) {
        if (ref.type != "dimg") continue;
        Reader f{ref.body};
        const std::uint32_t from = f.u(version == 0 ? 2 : 4);
        const std::uint32_t count = f.u(2);
        std::vector<std::uint32_t> to;
        for (std::uint32_t i = 0; i < count && f.ok; ++i) to.push_back(f.u(version == 0 ? 2 : 4));
        // A list cut short is dropped whole; a later one for the same item replaces the earlier.
        if (f.ok) tiles[from] = std::move(to);
      }
    } else if (b.type == "iprp") {
      for (const Box& p : boxes(b.body)) {
        if (p.type == "ipco") {
          // Every property is kept, whatever its type, because ipma refers to them by position.
          properties = boxes(p.body);
        } else if (p.type == "ipma") {
          Reader m{p.body};
          const std::uint32_t version = m.u(1);
          const std::uint32_t flags = m.u(3);
          const std::uint32_t entries = m.u(4);
          for (std::uint32_t i = 0; i < entries && m.ok; ++i) {
            const std::uint32_t id = m.u(version < 1 ? 2 : 4);
            const std::uint32_t n = m.u(1);
            std::vector<std::uint32_t> indices;
            for (std::uint32_t k = 0; k < n && m.ok; ++k) {
              // The low flag bit selects two-byte entries. The top bit of an entry is a marker and
              // not part of the index, so 0x8003 and 0x83 both give 3.
              indices.push_back((flags & 1) ? (m.u(2) & 0x7FFF) : (m.u(1) & 0x7F));
            }
            if (m.ok) associations[id] = std::move(indices);
          }
        }
      }
    }
  }
  // An item with no recorded type yields an empty string here, and so counts as not a grid.
  if (!primary || item_types[*primary] != "grid") return std::nullopt;
  for (const std::uint32_t tile : tiles[*primary]) {
    for (const std::uint32_t index : associations[tile]) {
      // Indices start at 1, and 0 means no property.
      if (index == 0 || index > properties.size()) continue;
      const Box& colr = properties[index - 1];
      if (colr.type != "colr" || colr.body.size() < 4) continue;
      const std::string_view kind(reinterpret_cast<const char*>(colr.body.data()), 4);
      // Other kinds of colr, such as nclx, carry no ICC profile, so the search goes on to the
      // tile's next property and then to the next tile.
      if (kind == "prof" || kind == "rICC") {
        // The profile follows the four-byte kind and is copied, so the result does not depend on
        // `bytes` staying alive. A colr with nothing after its kind gives an empty vector, not
        // nullopt.
        return std::vector<std::uint8_t>(colr.body.begin() + 4, colr.body.end());
      }
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::heif
