/*
 * Reads, measures and writes the files embedded in a PSD's linked-file blocks, the sources that
 * smart objects point to by id. A block is a run of items, each an eight-byte big-endian length, a
 * body and padding to a multiple of four. Lookups go through item_header to the contents and copy
 * out the first item with the wanted id, whereas splitting and rebuilding use item_places, which
 * looks only at lengths and ids, so items it can't read otherwise survive byte for byte. Size and
 * resolution come from a file's header where possible and from a full decode or import otherwise.
 * New items are laid out by linked_file_spans, which must agree with the offsets item_header
 * reads.
 */
#include "psd/linked_files.hpp"

#include <algorithm>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/resources.hpp"
#include "ostrel/psd/tagged.hpp"

namespace ostrel::io::linked {
namespace {

// Reads n bytes as a big-endian number: 01 02 gives 258. Nothing is checked here, so the caller
// must have made sure that at + n lies within the bytes, and n may be at most 8 or the high bytes
// are shifted out.
std::uint64_t be(ByteView b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// Takes big-endian code units; an odd last byte is ignored because the count is halved downwards.
std::string utf16_lossy(ByteView units) {
  std::vector<std::uint16_t> u(units.size() / 2);
  for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint16_t>(be(units, 2 * i, 2));
  return psd::descriptor::UnicodeString{std::move(u)}.to_string_lossy();
}

bool searched_key(const std::array<std::uint8_t, 4>& key) {
  return key == psd::code("lnk2") || key == psd::code("lnk3") || key == psd::code("lnkD");
}

// Calls `visit` with each readable item of the block until it answers true.
template <typename Visit>
void walk(ByteView block, Visit&& visit) {
  // The cursor stands just behind a length field, so it starts at 8 and cursor <= size is enough
  // to read the field in front of it. A block shorter than eight bytes has no items.
  std::uint64_t cursor = 8;
  while (cursor <= block.size()) {
    const std::uint64_t len = be(block, static_cast<std::size_t>(cursor - 8), 8);
    // Compared with what is left rather than added to the cursor, since a huge length would wrap
    // round. A length that runs past the end leaves no way to find the next item, so the walk
    // stops there.
    if (len > block.size() - cursor) return;
    const ByteView body = block.subspan(static_cast<std::size_t>(cursor), static_cast<std::size_t>(len));
    // An item whose header doesn't parse, or whose data overruns its body, is passed over, and the
    // walk goes on because the outer length still tells where the next one starts.
    if (auto h = item_header(body); h && h->data_len <= body.size() - h->data_at)
      if (visit(*h, body.subspan(h->data_at, static_cast<std::size_t>(h->data_len)))) return;
    // Rounds the end of the body up to a multiple of four and steps over the next length field:
    // with the cursor at 8 and a length of 5, 13 becomes 16 and the cursor 24.
    cursor = (cursor + len + 3) / 4 * 4 + 8;
  }
}

// The first file with the id over the searched blocks: `found` gets its header and data.
template <typename Found>
void first_with_id(std::span<const doc::PsdBlock> blocks, std::string_view id, Found&& found) {
  // An empty id would otherwise match an item stored with an id of length zero.
  if (id.empty()) return;
  for (const doc::PsdBlock& b : blocks) {
    if (!searched_key(b.key) || !b.data) continue;
    bool done = false;
    walk(*b.data, [&](ItemHeader& h, ByteView data) {
      if (h.id != id) return false;
      found(h, data);
      done = true;
      return true;
    });
    if (done) return;
  }
}

// The four-character type code written into an item, judged by the data's first bytes. Every
// answer must be four characters long, four spaces for an unknown format, because
// linked_file_spans writes it into a fixed-width field.
std::string_view file_type(ByteView d) {
  const auto starts = [&](std::string_view s) {
    return d.size() >= s.size() && std::equal(s.begin(), s.end(), d.begin(),
                                              [](char c, std::uint8_t b) { return std::uint8_t(c) == b; });
  };
  // Tested before the plain signature, which both versions share: version 2 is the large-document
  // form.
  if (d.size() >= 6 && starts("8BPS") && d[4] == 0 && d[5] == 2) return "8BPB";
  if (starts("8BPS")) return "8BPS";
  if (d.size() >= 4 && ((starts("II*") && d[3] == 0) || (starts("MM") && d[2] == 0 && d[3] == '*')))
    return "TIFF";
  if (d.size() >= 4 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G') return "PNGf";
  if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) return "JPEG";
  if (starts("GIF")) return "GIFf";
  return "    ";
}

// Width and height from the first frame header, found by hopping from marker to marker after the
// two-byte start marker. Nothing is returned when the chain breaks or the scan begins before a
// frame header.
std::optional<std::pair<double, double>> jpeg_size(ByteView d) {
  std::size_t at = 2;
  while (at < d.size()) {
    if (d[at] != 0xFF) return std::nullopt;
    if (at + 1 >= d.size()) return std::nullopt;
    const std::uint8_t m = d[at + 1];
    // A marker may be preceded by any number of 0xFF fill bytes, so only one byte is skipped and
    // the next is tried as the marker.
    if (m == 0xFF) {
      at += 1;
      continue;
    }
    // These markers stand alone, with no length field to follow.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      at += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning). Height is stored before width, so the pair is read in reverse order.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (d.size() - at < 9) return std::nullopt;
      return std::pair{static_cast<double>(be(d, at + 7, 2)), static_cast<double>(be(d, at + 5, 2))};
    }
    if (d.size() - at < 4) return std::nullopt;
    const std::uint64_t len = be(d, at + 2, 2);
    if (len < 2) return std::nullopt;
    // The length counts its own two bytes but not the marker: a length of 16 moves on by 18. A
    // length under 2 was refused above as it can't be true.
    at += static_cast<std::size_t>(len) + 2;
  }
  return std::nullopt;
}

// The horizontal resolution of a PSD's resolution resource, walking only the resources section.
std::optional<double> psd_resolution(ByteView d) {
  if (d.size() < 30) return std::nullopt;
  const std::uint64_t mode_len = be(d, 26, 4);
  // The colour mode data follows its length at 26, so with none of it the resources' length is at
  // 30 and the first resource at 34. The sums are 64-bit, so lengths from the file can't wrap
  // them.
  std::uint64_t at = 30 + mode_len;
  if (at + 4 > d.size()) return std::nullopt;
  const std::uint64_t res_len = be(d, static_cast<std::size_t>(at), 4);
  at += 4;
  const std::uint64_t end = std::min<std::uint64_t>(d.size(), at + res_len);
  while (at + 12 <= end) {
    if (!std::equal(d.begin() + at, d.begin() + at + 4, "8BIM")) return std::nullopt;
    const auto id = be(d, static_cast<std::size_t>(at + 4), 2);
    const std::uint64_t name_len = d[at + 6];
    // The name is a length byte and its characters, padded together to an even size: a length of 0
    // takes 2 bytes, 3 takes 4 and 4 takes 6.
    std::uint64_t p = at + 6 + (name_len + 2) / 2 * 2;
    if (p + 4 > end) return std::nullopt;
    const std::uint64_t size = be(d, static_cast<std::size_t>(p), 4);
    p += 4;
    if (size > end - p) return std::nullopt;
    if (id == 1005) {
      const auto info = psd::ResolutionInfo::from_bytes(
          d.subspan(static_cast<std::size_t>(p), static_cast<std::size_t>(size)));
      if (!info || info->h_res == 0) return std::nullopt;
      // The value is 16.16 fixed point: 4718592 / 65536 is 72.
      return info->h_res / 65536.0;
    }
    at = p + (size + 1) / 2 * 2;
  }
  return std::nullopt;
}

}  // namespace

// Reduces a stored name to its last path component, with either slash as separator, and drops
// control characters: "..\art/logo.png" gives "logo.png". The result may be empty, which callers
// must expect.
std::string safe_name(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out.push_back(c);
  // Checked after the control characters are gone, so that a dot, a control character and another
  // dot can't turn into ".." unnoticed.
  if (out == "." || out == "..") out.clear();
  return out;
}

// Parses the fields in front of an item's data; body starts behind the outer length. With a
// 36-byte id and 5 name units, the unit count is at 45, the name at 49, the data length at 67, the
// descriptor flag at 75 and the data at 76. data_len is handed on as stored, so a caller must
// check it against the body before using it.
std::optional<ItemHeader> item_header(ByteView body) {
  if (body.size() < 9) return std::nullopt;
  const std::size_t n = body[8];
  if (body.size() < n + 9 || body.size() < n + 13) return std::nullopt;
  ItemHeader h;
  h.id = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data() + 9), n));
  const std::uint64_t k = be(body, 9 + n, 4);
  const std::uint64_t after_name = 13 + n + 2 * k;
  // The strict comparison guarantees that the flag byte at after_name + 16 exists, and with it the
  // data length before it.
  if (body.size() < after_name || body.size() <= after_name + 16) return std::nullopt;
  h.name = utf16_lossy(body.subspan(13 + n, static_cast<std::size_t>(2 * k)));
  while (!h.name.empty() && h.name.back() == '\0') h.name.pop_back();
  const auto at = static_cast<std::size_t>(after_name);
  h.data_len = be(body, at + 8, 8);
  std::size_t data_at = at + 17;
  // A nonzero flag means a descriptor of unstated length lies before the data, so it has to be
  // parsed just to learn where the data begins.
  if (body[at + 16] != 0) {
    auto d = psd::descriptor::VersionedDescriptor::parse_prefix(body.subspan(data_at));
    if (!d) return std::nullopt;
    data_at += d->second;
  }
  h.data_at = data_at;
  // Only items that carry their file's data are accepted; other kinds count as unreadable.
  if (!std::equal(body.begin(), body.begin() + 4, "liFD")) return std::nullopt;
  return h;
}

// Copies out every readable item in stored order, duplicates included. Names stay as stored here,
// while find_linked_file passes them through safe_name.
std::vector<LinkedFile> parse_linked_files(ByteView block) {
  std::vector<LinkedFile> out;
  walk(block, [&](ItemHeader& h, ByteView data) {
    out.push_back(
        LinkedFile{std::move(h.id), std::move(h.name), doc::share_bytes(Bytes(data.begin(), data.end()))});
    return false;
  });
  return out;
}

std::optional<LinkedFile> find_linked_file(std::span<const doc::PsdBlock> blocks, std::string_view id) {
  std::optional<LinkedFile> out;
  first_with_id(blocks, id, [&](ItemHeader& h, ByteView data) {
    out = LinkedFile{std::move(h.id), safe_name(h.name), doc::share_bytes(Bytes(data.begin(), data.end()))};
  });
  return out;
}

// Walks the blocks itself instead of using first_with_id, because that skips an item whose data
// overruns its body; the name is still readable from the header alone.
std::optional<std::string> embedded_file_name(std::span<const doc::PsdBlock> blocks, std::string_view id) {
  if (id.empty()) return std::nullopt;
  for (const doc::PsdBlock& b : blocks) {
    if (!searched_key(b.key) || !b.data) continue;
    const ByteView block(*b.data);
    std::uint64_t cursor = 8;
    while (cursor <= block.size()) {
      const std::uint64_t len = be(block, static_cast<std::size_t>(cursor - 8), 8);
      if (len > block.size() - cursor) break;
      if (auto h =
              item_header(block.subspan(static_cast<std::size_t>(cursor), static_cast<std::size_t>(len)));
          h && h->id == id)
        return safe_name(h->name);
      cursor = (cursor + len + 3) / 4 * 4 + 8;
    }
  }
  return std::nullopt;
}

// Only the first item with the id is measured. If its size is unknown or zero, later items with
// the same id aren't tried.
std::optional<std::pair<double, double>> source_size_in_blocks(std::span<const doc::PsdBlock> blocks,
                                                               std::string_view id) {
  std::optional<std::pair<double, double>> out;
  first_with_id(blocks, id, [&](ItemHeader&, ByteView data) {
    if (auto s = source_size_probe(data); s && s->first > 0 && s->second > 0) out = s;
  });
  return out;
}

namespace {

// The pixel size of a file from its header alone, where its format has one that tells it.
std::optional<std::pair<double, double>> header_size(ByteView d) {
  const auto size = [](std::uint64_t w, std::uint64_t h) {
    return std::pair{static_cast<double>(w), static_cast<double>(h)};
  };
  if (d.size() >= 4 && std::equal(d.begin(), d.begin() + 4, "8BPS")) {
    if (d.size() < 22) return std::nullopt;
    return size(be(d, 18, 4), be(d, 14, 4));
  }
  // 0x2A marks a classic TIFF and 0x2B a BigTIFF, in either byte order. The size is that of the
  // default page, as a file may hold several.
  if (d.size() >= 4 && ((d[0] == 'I' && d[1] == 'I' && (d[2] == 0x2A || d[2] == 0x2B) && d[3] == 0) ||
                        (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 0x2A || d[3] == 0x2B)))) {
    const auto info = codecs::tiff_info(d);
    if (!info) return std::nullopt;
    const auto page = info->default_page();
    if (!page || *page >= info->pages.size()) return std::nullopt;
    return size(info->pages[*page].width, info->pages[*page].height);
  }
  static constexpr std::uint8_t PNG[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (d.size() >= 8 && std::equal(std::begin(PNG), std::end(PNG), d.begin())) {
    if (d.size() < 24) return std::nullopt;
    return size(be(d, 16, 4), be(d, 20, 4));
  }
  // A JPEG without a readable frame header ends here with no size, and source_size_probe then goes
  // on to the limited decode.
  if (d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8) return jpeg_size(d);
  if (auto p = codecs::probe_size(d)) return size(p->first, p->second);
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<double, double>> source_size_probe(ByteView d) {
  const auto size = [](std::uint64_t w, std::uint64_t h) {
    return std::pair{static_cast<double>(w), static_cast<double>(h)};
  };
  if (auto found = header_size(d)) return found;
  const auto format = codecs::format::detect(d);
  if (!format) return std::nullopt;
  // A format without a header probe is decoded to learn its size; a file embedded by someone else
  // must not cost more than a picture of ordinary size.
  codecs::DecodeOptions options;
  // About 67 million pixels, such as 8192 × 8192, and one GiB of allocation.
  options.limits.max_pixels = 64ull << 20;
  options.limits.max_alloc = 1ull << 30;
  try {
    const auto image = codecs::decode_as_with(*format, d, options);
    if (!image) return std::nullopt;
    return size(image->width, image->height);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace {

// The size and resolution of a PNG from its IHDR and the pHYs before its image data, for a file
// the band reader leaves to the whole decode (indexed, interlaced).
std::optional<Geometry> png_geometry(ByteView d) {
  // The signature's 8 bytes and the whole IHDR chunk's 25 make 33.
  if (d.size() < 33 || std::string_view(reinterpret_cast<const char*>(d.data()) + 12, 4) != "IHDR")
    return std::nullopt;
  Geometry g{static_cast<double>(be(d, 16, 4)), static_cast<double>(be(d, 20, 4)), doc::DEFAULT_RESOLUTION};
  for (std::size_t at = 8; d.size() - at >= 12;) {
    const std::uint64_t length = be(d, at, 4);
    const std::string_view type(reinterpret_cast<const char*>(d.data()) + at + 4, 4);
    if (type == "IDAT" || length > d.size() - at - 12) break;
    // The chunk's data is the density across, the density down and a unit byte, where 1 means per
    // metre. 2835 per metre is about 72 ppi; a zero density or another unit leaves the default.
    if (type == "pHYs" && length == 9 && d[at + 16] == 1 && be(d, at + 8, 4) != 0)
      g.resolution = codecs::resolution::ppi_of_per_metre(static_cast<std::uint32_t>(be(d, at + 8, 4)));
    at += static_cast<std::size_t>(length) + 12;
  }
  return g;
}

// What opening the file gives of its size and resolution, read from its header alone: by the
// format's band reader, which reads the header as opening does, or from a PNG's own chunks. A save
// that embeds a smart object's source needs no more of it, where decoding it again would cost
// every pixel of a picture the document shows only placed and scaled. None where only the decode
// tells.
std::optional<Geometry> header_geometry(ByteView d) {
  const auto format = codecs::format::detect(d);
  if (!format) return std::nullopt;
  codecs::DecodeOptions options;
  if (const auto bands = codecs::open_bands(*format, d, options)) {
    const codecs::ImageHeader& header = bands->header();
    Geometry g{static_cast<double>(header.width), static_cast<double>(header.height), doc::DEFAULT_RESOLUTION};
    if (header.metadata.resolution) g.resolution = header.metadata.resolution->first;
    return g;
  }
  if (*format == codecs::Format::Png) return png_geometry(d);
  return std::nullopt;
}

}  // namespace

// An estimate in bytes, zero both when a header answers everything and when no size can be read.
// The undrawn case follows source_geometry, which never imports a PSD or a file that
// header_geometry can read.
std::uint64_t source_read_bytes(ByteView d, bool drawn, std::uint64_t pixel_bytes) {
  const bool psd = d.size() >= 4 && std::equal(d.begin(), d.begin() + 4, "8BPS");
  if (!drawn && (psd || header_geometry(d))) return 0;
  const auto size = header_size(d);
  if (!size) return 0;
  // Opened whole as a document (float samples of four channels at most, as decoded and as tiles),
  // and flattened once more when drawn.
  const std::uint64_t pixels = static_cast<std::uint64_t>(size->first) * static_cast<std::uint64_t>(size->second);
  // Four float channels are 16 bytes a pixel, held twice: 1000 × 1000 pixels cost 32,000,000
  // bytes, or 36,000,000 when drawn at 4 bytes a pixel. The product saturates instead of wrapping.
  return base::sat_mul(pixels, 32 + (drawn ? pixel_bytes : 0));
}

// Tries the cheapest source first: a PSD's own header, then any other header, then a full import,
// whose error message is passed on. A PSD without a usable resolution resource counts as 72.
std::expected<Geometry, std::string> source_geometry(std::string_view name, ByteView d) {
  if (d.size() >= 4 && std::equal(d.begin(), d.begin() + 4, "8BPS")) {
    if (d.size() < 22) return std::unexpected(std::string("truncated PSD header"));
    return Geometry{static_cast<double>(be(d, 18, 4)), static_cast<double>(be(d, 14, 4)),
                    psd_resolution(d).value_or(72.0)};
  }
  if (auto g = header_geometry(d)) {
    std::vector<std::string> unsaid;
    // Brings the resolution to the value kept_resolution settles on; whatever it reports in the
    // list is dropped.
    g->resolution = kept_resolution(static_cast<float>(g->resolution), unsaid);
    return *g;
  }
  auto opened = import_with_svg_group_depth_and_interrupt(name, d, SVG_GROUP_DEPTH, ExportCallbacks{});
  if (!opened) return std::unexpected(opened.error().message());
  const doc::Document& doc = opened->document;
  return Geometry{static_cast<double>(doc.size.width), static_cast<double>(doc.size.height),
                  static_cast<double>(doc.resolution_dpi)};
}

namespace {

// Where an item of a linked-file block lies (its length field, the item and its padding), and its id.
struct ItemPlace {
  std::optional<std::string> id;
  // Counted from the start of the block; the size takes in the length field and padding, so at +
  // size is where the next item starts.
  std::size_t at = 0, size = 0;
};

// The block's items in order, a damaged tail as one last item without an id; nothing is copied.
std::vector<ItemPlace> item_places(ByteView d) {
  std::vector<ItemPlace> out;
  std::size_t at = 0;
  while (d.size() - at >= 8) {
    const std::uint64_t len = be(d, at, 8);
    // The first test keeps len + 8 from wrapping in the second.
    if (len >= std::numeric_limits<std::uint64_t>::max() - 7 || len + 8 > d.size() - at) break;
    // A length of 5 makes 13 bytes, rounded up to 16. The minimum covers a last item stored
    // without its full padding.
    ItemPlace item{std::nullopt, at,
                   std::min<std::size_t>(d.size() - at, (static_cast<std::size_t>(len) + 8 + 3) / 4 * 4)};
    // The id's length byte is byte 8 of the body, hence at + 16. The item's kind isn't looked at,
    // so items that item_header refuses still get their id here.
    if (len > 8 && len >= std::uint64_t{d[at + 16]} + 9) {
      const std::size_t n = d[at + 16];
      item.id = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(d.data() + at + 17), n));
    }
    at += item.size;
    out.push_back(std::move(item));
  }
  if (at < d.size()) out.push_back(ItemPlace{std::nullopt, at, d.size() - at});
  return out;
}

}  // namespace

// Copies each item with its length field and padding. The places leave no gaps, so the chunks
// joined in order give the block back exactly.
std::vector<Chunk> split_items(ByteView d) {
  std::vector<Chunk> out;
  for (ItemPlace& item : item_places(d))
    out.push_back(
        Chunk{std::move(item.id), Bytes(d.begin() + static_cast<std::ptrdiff_t>(item.at),
                                        d.begin() + static_cast<std::ptrdiff_t>(item.at + item.size))});
  return out;
}

std::vector<std::string> block_uuids(ByteView block) {
  std::vector<std::string> out;
  for (ItemPlace& item : item_places(block))
    if (item.id) out.push_back(std::move(*item.id));
  return out;
}

// Lays out one item as a head, the file's data and a tail. The data is shared rather than copied,
// so embedding a large file costs only the small pieces around it; empty data gets no span.
std::vector<psd::SharedSpan> linked_file_spans(const LinkedFile& file) {
  const ByteView data = file.data ? ByteView(*file.data) : ByteView();
  Bytes head;
  psd::put_u64(head, 0);  // the record's length, filled in below
  psd::put(head, psd::code("liFD"));
  psd::put_u32(head, 7);
  // The id's length is stored in one byte, so a longer id is cut to 255 bytes.
  const std::size_t n = std::min<std::size_t>(file.id.size(), 255);
  psd::put_u8(head, static_cast<std::uint8_t>(n));
  head.insert(head.end(), file.id.begin(), file.id.begin() + static_cast<std::ptrdiff_t>(n));
  const auto name = psd::descriptor::UnicodeString::new_nul(file.name);
  psd::put_u32(head, static_cast<std::uint32_t>(name.units.size()));
  for (const auto u : name.units) psd::put_u16(head, u);
  const std::string_view type = file_type(data);
  head.insert(head.end(), type.begin(), type.end());
  psd::put(head, psd::code("8BIM"));
  psd::put_u64(head, data.size());
  psd::put_u8(head, 0);  // no open-file descriptor
  Bytes tail;
  psd::put_u32(tail, 0);  // no child document id
  psd::put_u64(tail, 0);  // modification time
  psd::put_u8(tail, 0);   // not locked
  // The length leaves out its own eight bytes and the padding. With a 36-byte id, 9 name units and
  // 100 bytes of data, the head is 92 and the tail 13, so the record is 197; with the length field
  // that makes 205, and 3 zero bytes pad it to 208.
  const std::uint64_t record = head.size() - 8 + data.size() + tail.size();
  for (int i = 0; i < 8; ++i) head[i] = static_cast<std::uint8_t>(record >> (8 * (7 - i)));
  tail.resize(tail.size() + static_cast<std::size_t>((4 - (record + 8) % 4) % 4), 0);
  std::vector<psd::SharedSpan> out;
  out.push_back(psd::SharedSpan::of(doc::share_bytes(std::move(head))));
  if (!data.empty()) out.push_back(psd::SharedSpan::of(file.data));
  out.push_back(psd::SharedSpan::of(doc::share_bytes(std::move(tail))));
  return out;
}

Bytes encode_linked_file(const LinkedFile& file) {
  Bytes out;
  for (const psd::SharedSpan& piece : linked_file_spans(file)) psd::put(out, piece.view());
  return out;
}

// Nothing returned means the block stays as it is, whereas an empty list means that no item is
// left. Items without an id, a damaged tail among them, are kept regardless. keep can be asked
// twice about an id and must answer the same both times.
std::optional<std::vector<psd::SharedSpan>> rebuild_block_spans(
    const doc::SharedBytes& block, const std::function<bool(const std::string&)>& keep,
    const std::vector<LinkedFile>* append) {
  const std::vector<ItemPlace> items = item_places(block ? ByteView(*block) : ByteView());
  const bool adds = append && !append->empty();
  if (!adds &&
      std::all_of(items.begin(), items.end(), [&](const ItemPlace& i) { return !i.id || keep(*i.id); }))
    return std::nullopt;
  std::vector<psd::SharedSpan> out;
  for (const ItemPlace& i : items) {
    if (i.id && !keep(*i.id)) continue;
    // Kept items next to one another are one stretch.
    if (!out.empty() && out.back().at + out.back().size == i.at)
      out.back().size += i.size;
    else
      out.push_back(psd::SharedSpan{block, i.at, i.size});
  }
  if (adds)
    for (const LinkedFile& f : *append)
      for (psd::SharedSpan& piece : linked_file_spans(f)) out.push_back(std::move(piece));
  return out;
}

// The same for plain bytes: the block is copied once to be shareable and the kept pieces again
// into the result.
std::optional<Bytes> rebuild_block(ByteView block, const std::function<bool(const std::string&)>& keep,
                                   const std::vector<LinkedFile>* append) {
  auto spans = rebuild_block_spans(doc::share_bytes(Bytes(block.begin(), block.end())), keep, append);
  if (!spans) return std::nullopt;
  Bytes out;
  for (const psd::SharedSpan& piece : *spans) psd::put(out, piece.view());
  return out;
}

namespace {

// The id of one item body for the selection; an id that is not UTF-8 is refused when selected.
std::expected<std::optional<std::string>, std::string> selection_uuid(
    ByteView body, const std::function<bool(const std::string&)>& select) {
  if (body.size() <= 8) return std::optional<std::string>{};
  const std::size_t n = body[8];
  if (n == 0 || body.size() < n + 9) return std::optional<std::string>{};
  const std::string_view raw(reinterpret_cast<const char*>(body.data() + 9), n);
  const std::string text = base::utf8_lossy(raw);
  // Unequal texts mean that bytes were replaced in reading the id, so different stored ids could
  // look alike and a match would prove nothing.
  if (text == raw) return std::optional<std::string>{text};
  if (select(text))
    return std::unexpected(std::string("can't verify a PSD linked-layer source ID with invalid UTF-8"));
  return std::optional<std::string>{};
}

}  // namespace

// Copies only the selected items, so unlike rebuild_block_spans it drops those without an id.
// Empty input gives no value; input in which nothing is selected gives an empty one.
std::expected<std::optional<Bytes>, std::string> select_items(
    ByteView d, const std::function<bool(const std::string&)>& select) {
  if (d.empty()) return std::optional<Bytes>{};
  try {
    Bytes out;
    std::size_t at = 0, run_start = 0;
    // While every item so far is chosen, nothing is copied; the first one left out triggers a copy
    // of all before it. With three 40-byte items and the middle one unchosen, 0 to 40 is copied
    // there and 80 to 120 at the third.
    bool all = true;
    while (d.size() - at >= 8) {
      const std::uint64_t len = be(d, at, 8);
      // A cut-off item is an error only if it is selected; otherwise the copy ends before it.
      if (len >= std::numeric_limits<std::uint64_t>::max() - 10 || len > d.size() - at - 8) {
        auto id = selection_uuid(d.subspan(at + 8), select);
        if (!id) return std::unexpected(id.error());
        if (*id && select(**id))
          return std::unexpected(std::string("can't copy a truncated selected PSD linked-layer record"));
        break;
      }
      const std::size_t chunk =
          std::min<std::size_t>(d.size() - at, (static_cast<std::size_t>(len) + 8 + 3) / 4 * 4);
      auto id = selection_uuid(d.subspan(at + 8, static_cast<std::size_t>(len)), select);
      if (!id) return std::unexpected(id.error());
      const bool chosen = *id && select(**id);
      if (all && !chosen) {
        out.insert(out.end(), d.begin() + run_start, d.begin() + at);
        all = false;
      } else if (!all && chosen) {
        out.insert(out.end(), d.begin() + at, d.begin() + at + chunk);
      }
      at += chunk;
    }
    // Ends at the last whole item, so a damaged tail isn't copied even when everything was chosen.
    if (all) out.assign(d.begin(), d.begin() + at);
    return std::optional<Bytes>{std::move(out)};
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("not enough memory to copy PSD linked-layer records"));
  }
}

}  // namespace ostrel::io::linked

namespace ostrel::io::psd_export::linked {

// Shapes the first 32 hex digits of the content's hash into groups of 8, 4, 4, 4 and 12, so equal
// bytes get equal ids.
std::string uuid_from(psd::ByteView bytes) {
  const std::string hex = format::store::hash_bytes(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

psd::Bytes digest_of(psd::ByteView bytes) {
  return digest_of(std::span<const psd::ByteView>(&bytes, 1));
}

// Hashes the parts without joining them first, then turns each pair of hex digits into one byte:
// "7f" becomes 127.
psd::Bytes digest_of(std::span<const psd::ByteView> parts) {
  const std::string hex = format::store::hash_parts(parts);
  psd::Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

}  // namespace ostrel::io::psd_export::linked
