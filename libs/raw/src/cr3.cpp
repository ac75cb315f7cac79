// The ISO base media boxes of a Canon CR3: its JPEG previews (the PRVW box and the JPEG track) and
// the EXIF orientation of its CMT1 box. One budget of box headers bounds the whole walk.

#include <cstring>
#include <functional>

#include "decoders.hpp"
#include "ostrel/raw/preview.hpp"

namespace ostrel::raw::cr3 {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Caps both the mdat ranges and the previews that are kept, so a file made of many tiny boxes
// cannot grow either list without end.
constexpr std::size_t MOST = 128;
constexpr int DEPTH = 12;
constexpr std::uint8_t CANON_UUID[16] = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                         0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
constexpr std::uint8_t XMP_UUID[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                       0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
constexpr std::uint8_t PREVIEW_UUID[16] = {0xEA, 0xF4, 0x2B, 0x5E, 0x1C, 0x98, 0x4B, 0x88,
                                           0xB9, 0xFB, 0xB7, 0xDC, 0x40, 0x6E, 0x4D, 0x16};

// Big-endian read of n bytes, n at most 8: the bytes 00 00 01 02 give 258. There is no bounds
// check, so callers test the room first.
std::uint64_t be(Bytes b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

struct Box {
  char type[4];
  std::uint64_t start;    // the payload, in the file
  std::uint64_t size;     // of the payload
};

// Reads the boxes of [begin, end) one by one while the budget lasts; false ends the container.
struct Walker {
  Bytes file;
  // A header costs one at whatever depth it stands, and read passes over the top-level boxes twice
  // with the same Walker.
  int budget = 8191;

  template <class F>
  void each(std::uint64_t begin, std::uint64_t end, F f) {
    std::uint64_t at = begin;
    while (budget > 0 && end - at >= 8) {
      --budget;
      // A size field of 1 means that a 64-bit size follows the type, and 0 means that the box runs
      // to the end of its container.
      std::uint64_t size = be(file, at, 4), header = 8;
      if (size == 1) {
        if (end - at < 16) return;
        size = be(file, at + 8, 8);
        header = 16;
      } else if (size == 0) {
        size = end - at;
      }
      // A size below its header would make the payload size wrap and could keep the loop from
      // advancing; one past the end would leave the container. A size of 24 with a header of 8
      // gives a 16-byte payload, and the next box starts 24 bytes on.
      if (size < header || size > end - at) return;
      Box box;
      std::memcpy(box.type, file.data() + at + 4, 4);
      box.start = at + header;
      box.size = size - header;
      f(box);
      at += size;
    }
  }
};

bool is(const Box& b, const char* type) { return std::memcmp(b.type, type, 4) == 0; }

struct Track {
  bool stsd = false, stsc = false;
  std::optional<Box> stsz, offsets;
  bool co64 = false;
};

void examine(Walker& w, const Box& container, int depth, Track& t) {
  if (depth > DEPTH) return;
  w.each(container.start, container.start + container.size, [&](const Box& b) {
    if (is(b, "mdia") || is(b, "minf") || is(b, "stbl")) {
      examine(w, b, depth + 1, t);
    } else if (is(b, "stsd")) {
      if (b.size < 16 || be(w.file, b.start, 4) != 0 || be(w.file, b.start + 4, 4) != 1) return;
      w.each(b.start + 8, b.start + b.size, [&](const Box& entry) {
        if (!is(entry, "CRAW") || entry.size <= 82) return;
        w.each(entry.start + 82, entry.start + entry.size, [&](const Box& child) { t.stsd = t.stsd || is(child, "JPEG"); });
      });
    } else if (is(b, "stsc")) {
      // One run, starting at chunk 1 with one sample per chunk and description 1, so the first
      // chunk offset is also the offset of the first sample.
      t.stsc = b.size == 20 && be(w.file, b.start, 4) == 0 && be(w.file, b.start + 4, 4) == 1 &&
               be(w.file, b.start + 8, 4) == 1 && be(w.file, b.start + 12, 4) == 1 && be(w.file, b.start + 16, 4) == 1;
    } else if (is(b, "stsz")) {
      t.stsz = b;
    } else if (is(b, "stco") || is(b, "co64")) {
      t.offsets = b;
      t.co64 = is(b, "co64");
    }
  });
}

}  // namespace

Cr3Info read(Bytes b) {
  Cr3Info info;
  if (b.size() < 12 || std::memcmp(b.data() + 4, "ftypcrx ", 8) != 0) return info;
  Walker w{b};
  // The mdat ranges have to be known before the walk, because a track inside moov is checked
  // against them and moov may come before mdat.
  w.each(0, b.size(), [&](const Box& box) {
    if (is(box, "mdat") && info.media_ranges.size() < MOST) info.media_ranges.emplace_back(box.start, box.start + box.size);
  });
  auto jpeg = [&](std::uint64_t at, std::uint64_t length) {
    // Subtracting, instead of adding at and length, keeps a huge 64-bit offset from wrapping past
    // the test.
    if (at > b.size() || length > b.size() - at) return;
    const Bytes data = b.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
    if (const auto size = preview::dct_jpeg_size(data)) info.previews.push_back({data, size->first, size->second});
  };
  std::function<void(std::uint64_t, std::uint64_t, int)> walk = [&](std::uint64_t begin, std::uint64_t end, int depth) {
    if (depth > DEPTH) return;
    w.each(begin, end, [&](const Box& box) {
      if (is(box, "moov")) {
        walk(box.start, box.start + box.size, depth + 1);
      } else if (is(box, "uuid") && box.size >= 16) {
        if (std::memcmp(b.data() + box.start, CANON_UUID, 16) == 0) {
          walk(box.start + 16, box.start + box.size, depth + 1);
        } else if (std::memcmp(b.data() + box.start, PREVIEW_UUID, 16) == 0 && box.size >= 24) {
          // The child boxes start 8 bytes after the 16-byte identifier here, hence 24.
          walk(box.start + 24, box.start + box.size, depth + 1);
        } else if (std::memcmp(b.data() + box.start, XMP_UUID, 16) == 0) {
          info.xmp = std::pair{box.start + 16, box.start + box.size};
        }
      } else if (box.type[0] == 'C' && box.type[1] == 'M' && box.type[2] == 'T' && box.type[3] >= '1' && box.type[3] <= '4') {
        // The last character picks the slot: CMT1 goes to 0, CMT3 to 2.
        info.metadata[static_cast<std::size_t>(box.type[3] - '1')] = std::pair{box.start, box.start + box.size};
      }
      // Starts a new chain instead of another else, as a CMT1 box is both recorded above and read
      // here for its orientation.
      if (is(box, "CMT1")) {
        const auto t = tiff::Tiff::parse(b.subspan(static_cast<std::size_t>(box.start), static_cast<std::size_t>(box.size)));
        // Leaves just the callback for this box; the walk goes on with the next one.
        if (!t) return;
        const auto ifd = t->ifd_at(t->first_ifd());
        if (!ifd) return;
        // Tag 274 is the TIFF Orientation; a value outside 1 to 8 leaves the field as it was.
        if (const auto o = tag_uint(*t, *ifd, 274); o && *o >= 1 && *o <= 8) info.orientation = static_cast<std::uint16_t>(*o);
      } else if (is(box, "PRVW") && info.previews.size() < MOST) {
        if (box.size < 16) return;
        const std::uint64_t length = be(b, box.start + 12, 4);
        if (length <= box.size - 16) jpeg(box.start + 16, length);
      } else if (is(box, "trak") && info.previews.size() < MOST) {
        Track t;
        examine(w, box, depth + 1, t);
        if (!t.stsd || !t.stsc || !t.stsz || !t.offsets) return;
        const Box& sz = *t.stsz;
        const Box& co = *t.offsets;
        if (sz.size < 12 || be(b, sz.start, 4) != 0 || be(b, sz.start + 8, 4) != 1) return;
        if (co.size < 8 || be(b, co.start, 4) != 0 || be(b, co.start + 4, 4) != 1) return;
        std::uint64_t size = be(b, sz.start + 4, 4);
        // Zero says that the sizes stand in a table after the count, so the single entry at byte
        // 12 is used.
        if (size == 0) {
          if (sz.size < 16) return;
          size = be(b, sz.start + 12, 4);
        }
        const int width = t.co64 ? 8 : 4;
        if (co.size < 8u + width) return;
        const std::uint64_t at = be(b, co.start + 8, width);
        // The whole sample must lie in one range: in 100 to 500, an offset of 450 with a size of
        // 60 is turned down, as 50 bytes remain.
        for (const auto& [begin, end] : info.media_ranges)
          if (at >= begin && at <= end && size <= end - at) {
            jpeg(at, size);
            break;
          }
      }
    });
  };
  walk(0, b.size(), 0);
  return info;
}

}  // namespace ostrel::raw::cr3
