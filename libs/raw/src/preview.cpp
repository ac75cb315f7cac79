/*
 * Collects the JPEG renderings embedded in a raw file and reads its orientation and the preview's
 * colour space from the metadata. The container is recognised by its leading bytes: CR3 goes to
 * its own reader, RAF and TIFF structures are searched here. Each candidate range found here
 * passes through add_preview, which drops it if it leaves the file or if dct_jpeg_size finds no
 * usable frame header. Candidates keep the order in which they were found, and repeats are removed
 * at the end.
 */
#include "ostrel/raw/preview.hpp"
#include "bytes.hpp"

#include <algorithm>
#include <cstring>

#include "decoders.hpp"

namespace ostrel::raw {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The first four bytes are the box size, so the box type and the brand start at offset 4; 12 bytes
// cover both.
bool is_cr3(Bytes b) { return b.size() >= 12 && std::memcmp(b.data() + 4, "ftypcrx ", 8) == 0; }


void add_preview(std::vector<Preview>& out, Bytes file, std::uint64_t at, std::uint64_t length) {
  // Testing the offset first keeps the subtraction from wrapping. A zero length gets past this
  // line and is dropped by the size probe.
  if (at > file.size() || length > file.size() - at) return;
  const Bytes jpeg = file.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
  if (const auto size = preview::dct_jpeg_size(jpeg)) out.push_back({jpeg, size->first, size->second});
}

// The JPEG streams the directories of a TIFF structure point to, in walk order; offsets are
// relative to the structure's own bytes.
void add_tiff_previews(std::vector<Preview>& out, const tiff::Tiff& t) {
  const Bytes b = t.data();
  for (const tiff::Ifd& ifd : t.all_ifds()) {
    const tiff::Entry* start = ifd.entry(513);
    const tiff::Entry* length = ifd.entry(514);
    if (start && length)
      if (const auto s = t.uint(*start, 0), l = t.uint(*length, 0); s && l) add_preview(out, b, *s, *l);
    // A strip-based JPEG qualifies when it is one strip, so that the stream is contiguous.
    // Compression 7 also covers lossless raw data, which dct_jpeg_size turns away by its frame
    // marker.
    if (const auto c = tag_uint(t, ifd, 259); c == 6u || c == 7u) {
      const tiff::Entry* so = ifd.entry(273);
      const tiff::Entry* sc = ifd.entry(279);
      const auto offsets = so ? t.uints(*so) : std::vector<std::uint32_t>{};
      const auto counts = sc ? t.uints(*sc) : std::vector<std::uint32_t>{};
      if (offsets.size() == 1 && counts.size() == 1) add_preview(out, b, offsets[0], counts[0]);
    }
    // An entry of type 7 (UNDEFINED) has one-byte elements, so its count is the length of the
    // stream in bytes.
    if (const tiff::Entry* e = ifd.entry(46); e && e->field_type == 7)
      add_preview(out, b, e->value_offset, e->count);
  }
}

// A RAF keeps its EXIF in the header preview's APP1 segment, and the camera's larger renderings
// (a thumbnail in IFD1 on some bodies, a full-size JPEG on others) are pointed to from there.
void add_raf_previews(std::vector<Preview>& out, Bytes file) {
  if (file.size() < 92) return;
  add_preview(out, file, be32(file, 84), be32(file, 88));
  // Without a header preview there is no EXIF to follow. The caller passes an empty list, so
  // front() below is the header preview.
  if (out.empty()) return;
  const Bytes p = out.front().jpeg;
  // The 20 bytes are SOI and the APP1 marker (4), the segment length (2), "Exif" with two zero
  // bytes (6) and a TIFF header (8). The TIFF therefore starts at byte 12, and offsets inside it
  // count from there.
  if (p.size() < 20 || p[3] != 0xE1 || std::memcmp(p.data() + 6, "Exif", 4) != 0 || p[10] != 0 || p[11] != 0)
    return;
  if (const auto t = tiff::Tiff::parse(p.subspan(12))) add_tiff_previews(out, *t);
}

}  // namespace

namespace preview {

// Walks the marker segments up to the first baseline, extended or progressive frame header and
// returns width, then height. Nothing is decoded, so a stream cut off after that header still
// yields a size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> dct_jpeg_size(Bytes b) {
  if (b.size() < 3 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return std::nullopt;
  std::size_t pos = 2;
  // The step limit bounds the walk on hostile or damaged data; fill bytes use up steps too.
  for (int step = 0; step < 256; ++step) {
    if (pos >= b.size() || b[pos] != 0xFF) return std::nullopt;
    if (pos + 1 >= b.size()) return std::nullopt;
    const std::uint8_t m = b[pos + 1];
    // A marker may be preceded by extra 0xFF fill bytes, so move on by one byte and look again.
    if (m == 0xFF) {
      ++pos;
      continue;
    }
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      if (b.size() - pos < 9) return std::nullopt;
      // After marker, length and precision (5 bytes) the height comes before the width.
      const std::uint32_t h = b[pos + 5] << 8 | b[pos + 6], w = b[pos + 7] << 8 | b[pos + 8];
      if (w == 0 || h == 0) return std::nullopt;
      return std::pair{w, h};
    }
    switch (m) {
      // Lossless, differential and arithmetic-coded frames are refused, as is reaching the scan or
      // the end of the image without a frame header. C4, C8 and CC are not frame headers of this
      // kind and are skipped like other segments.
      case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      case 0xD9: case 0xDA:
        return std::nullopt;
      default:
        break;
    }
    if (b.size() - pos < 4) return std::nullopt;
    const std::size_t len = b[pos + 2] << 8 | b[pos + 3];
    if (len < 2) return std::nullopt;
    // The length includes its own two bytes but not the marker: a segment at 2 with length 16
    // leads to 20. A position past the end is caught at the top of the loop.
    pos += 2 + len;
  }
  return std::nullopt;
}

std::vector<Preview> embedded_previews(Bytes b) {
  std::vector<Preview> out;
  if (is_cr3(b)) {
    out = cr3::read(b).previews;
  } else if (b.size() >= 15 && std::memcmp(b.data(), "FUJIFILMCCD-RAW", 15) == 0) {
    add_raf_previews(out, b);
  } else if (const auto t = tiff::Tiff::parse(b)) {
    const bool orf_file = std::memcmp(b.data(), "IIRO", 4) == 0 || std::memcmp(b.data(), "IIRS", 4) == 0 ||
                          std::memcmp(b.data(), "MMOR", 4) == 0;
    if (orf_file)
      if (const auto range = orf::preview_range(*t)) add_preview(out, b, range->first, range->second);
    add_tiff_previews(out, *t);
  }
  std::vector<Preview> unique;
  for (const Preview& p : out) {
    // Two tags or directories can point to the same stream. Address and length are compared, not
    // content, and the first occurrence stays.
    const bool seen = std::any_of(unique.begin(), unique.end(), [&](const Preview& q) {
      return q.jpeg.data() == p.jpeg.data() && q.jpeg.size() == p.jpeg.size();
    });
    if (!seen) unique.push_back(p);
  }
  return unique;
}

PreviewColorSpace embedded_preview_color_space(Bytes b) {
  const auto t = tiff::Tiff::parse(b);
  if (!t) return PreviewColorSpace::Unknown;
  const auto ifd0 = t->ifd_at(t->first_ifd());
  // A file with a DNGVersion tag is answered with Unknown.
  if (!ifd0 || ifd0->entry(50706)) return PreviewColorSpace::Unknown;
  const auto exif_at = tag_uint(*t, *ifd0, 34665);
  if (!exif_at) return PreviewColorSpace::Unknown;
  const auto exif = t->ifd_at(*exif_at);
  if (!exif) return PreviewColorSpace::Unknown;
  const auto space = tag_uint(*t, *exif, 40961);
  if (space == 1u) return PreviewColorSpace::Srgb;
  // 65535 means uncalibrated, so the interoperability index decides: "R03" marks Adobe RGB. A
  // missing tag also compares unequal and ends here.
  if (space != 65535u) return PreviewColorSpace::Unknown;
  const auto interop_at = tag_uint(*t, *exif, 40965);
  if (!interop_at) return PreviewColorSpace::Unknown;
  const auto interop = t->ifd_at(*interop_at);
  if (!interop) return PreviewColorSpace::Unknown;
  const tiff::Entry* index = interop->entry(1);
  if (!index) return PreviewColorSpace::Unknown;
  const auto text = t->raw(*index);
  if (text && text->size() > 2 && std::memcmp(text->data(), "R03", 3) == 0) return PreviewColorSpace::AdobeRgb;
  return PreviewColorSpace::Unknown;
}

}  // namespace preview

std::optional<std::uint16_t> orientation(Bytes b) {
  if (b.size() < 4) return std::nullopt;
  if (is_cr3(b)) return cr3::read(b).orientation;
  const auto t = tiff::Tiff::parse(b);
  if (!t) return std::nullopt;
  const auto ifd0 = t->ifd_at(t->first_ifd());
  if (!ifd0) return std::nullopt;
  const auto o = tag_uint(*t, *ifd0, 274);
  // TIFF defines orientations 1 to 8; other values count as absent.
  if (!o || *o < 1 || *o > 8) return std::nullopt;
  return static_cast<std::uint16_t>(*o);
}

}  // namespace ostrel::raw
