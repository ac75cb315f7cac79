/*
 * Values are appended exactly as given, without range checks, from the inside out. A `Fields` list
 * writes typed values to its own buffer, and callback bodies fill nested objects; `stream` puts a
 * header and a root class before such a list. `file` stores that stream as `doc.dat` in a
 * `Container`, whose `bytes` sends each entry through `predict` and a compressor before laying out
 * blocks and table. The positions of the table and the thumbnail are known only after writing, so
 * they are patched into the header at bytes 16 and 24.
 */
#pragma once
// Writers of Affinity containers, document streams and thumbnail records for the tests: small files
// that show one behaviour each, made in memory.

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>
#include <zstd.h>

#include "ostrel/affinity/stream.hpp"

namespace ostrel::affinity::fixture {

using Buf = std::vector<std::uint8_t>;

inline void put8(Buf& b, std::uint8_t v) { b.push_back(v); }
// Low byte first: 0x1234 becomes 34 12. put32 and put64 build on this, so they are little-endian
// on any host.
inline void put16(Buf& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Buf& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(Buf& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v));
  put32(b, static_cast<std::uint32_t>(v >> 32));
}
inline void putf64(Buf& b, double v) { put64(b, std::bit_cast<std::uint64_t>(v)); }
inline void puts(Buf& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// High byte first, as PNG stores its sizes and checksums; the container and the stream use put32
// instead.
inline void be32(Buf& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A field list of a document stream. Tagged lists write the tag after each type byte.
class Fields {
 public:
  // The flag covers only this list's own fields: object_body starts a tagged list for every nested
  // object.
  explicit Fields(bool tagged = true) : tagged_(tagged) {}
  using Body = std::function<void(Fields&)>;

  // Every field starts here, so its value bytes must follow at once. `head(3, t).raw32(v)` gives
  // the type, the tag and four value bytes.
  Fields& head(std::uint8_t type, Tag t) {
    put8(b, type);
    if (tagged_) put32(b, t);
    return *this;
  }
  Fields& u32(Tag t, std::uint32_t v) { return head(3, t).raw32(v); }
  Fields& i32(Tag t, std::int32_t v) { return head(7, t).raw32(static_cast<std::uint32_t>(v)); }
  Fields& f64(Tag t, double v) {
    head(10, t);
    putf64(b, v);
    return *this;
  }
  Fields& f32(Tag t, float v) { return head(9, t).raw32(std::bit_cast<std::uint32_t>(v)); }
  Fields& boolean(Tag t, bool v) {
    head(41, t);
    put8(b, v);
    return *this;
  }
  Fields& pair(Tag t, std::uint16_t a, std::uint16_t c) {
    head(42, t);
    put16(b, a);
    put16(b, c);
    return *this;
  }
  Fields& str(Tag t, std::string_view s) {
    head(43, t).raw32(static_cast<std::uint32_t>(s.size()));
    puts(b, s);
    return *this;
  }
  // The length has 16 bits here, against 32 in `blob`, so `v` may hold at most 65,535 bytes for
  // length and data to agree.
  Fields& bytes(Tag t, const Buf& v) {
    head(44, t);
    put16(b, static_cast<std::uint16_t>(v.size()));
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Fields& blob(Tag t, const Buf& v) {
    head(45, t).raw32(static_cast<std::uint32_t>(v.size()));
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  // 2 to 6 doubles.
  Fields& floats(Tag t, const std::vector<double>& v) {
    // The type code carries the count: 2 doubles give 36 and 6 give 40. Seven would give 41, the
    // code `boolean` uses.
    head(static_cast<std::uint8_t>(34 + v.size()), t);
    for (double d : v) putf64(b, d);
    return *this;
  }
  // 2 to 6 signed 32-bit numbers.
  Fields& ints(Tag t, const std::vector<std::int32_t>& v) {
    // Same scheme from another base: 2 numbers give 21, 6 give 25.
    head(static_cast<std::uint8_t>(19 + v.size()), t);
    for (std::int32_t i : v) put32(b, static_cast<std::uint32_t>(i));
    return *this;
  }
  Fields& entry(Tag t, std::string_view name) {
    head(51, t).raw32(0).raw32(static_cast<std::uint32_t>(name.size()));
    puts(b, name);
    return *this;
  }
  Fields& xfrm(double a, double b_, double c, double d, double e, double f) {
    // The arguments come column by column, but the stream takes the two rows: a, c, e, then b, d,
    // f.
    return floats(tag("Xfrm"), {a, c, e, b_, d, f});
  }
  // An object defined here: one class, its own fields.
  Fields& def(Tag t, std::uint32_t id, Tag cls, const Body& body) {
    // The byte after type 49 tells three forms apart: 1 defines an object, 2 refers to one by id,
    // 0 is null.
    head(49, t);
    object_body(id, cls, body);
    return *this;
  }
  Fields& ref(Tag t, std::uint32_t id) {
    head(49, t);
    put8(b, 2);
    put32(b, id);
    return *this;
  }
  Fields& null(Tag t) {
    head(49, t);
    put8(b, 0);
    return *this;
  }
  // An array of objects, each defined (id, class, body) or referenced (a body that is empty and an
  // id already defined).
  struct Element {
    std::uint32_t id;
    Tag cls = 0;  // 0: a reference
    Body body;
  };
  Fields& objs(Tag t, const std::vector<Element>& items) {
    // Bit 0x80 marks an array, so 49 becomes 0xB1. The type is written once; each element then
    // starts directly with its form byte, 1 or 2.
    head(49 | 0x80, t).raw32(static_cast<std::uint32_t>(items.size()));
    for (const Element& e : items) {
      if (e.cls == 0) {
        put8(b, 2);
        put32(b, e.id);
      } else {
        object_body(e.id, e.cls, e.body);
      }
    }
    return *this;
  }
  // An array of values, each written by `item` without its own type byte.
  Fields& array(Tag t, std::uint8_t code, std::uint32_t count, const std::function<void(Buf&, std::uint32_t)>& item) {
    // `item` must append exactly one value per call, because nothing separates the values.
    head(code | 0x80, t).raw32(count);
    for (std::uint32_t i = 0; i < count; ++i) item(b, i);
    return *this;
  }
  Fields& float_array(Tag t, const std::vector<double>& v) {
    return array(t, 10, static_cast<std::uint32_t>(v.size()), [&](Buf& o, std::uint32_t i) { putf64(o, v[i]); });
  }
  // Lists of doubles, all of one length (2 to 6).
  Fields& floats_array(Tag t, const std::vector<std::vector<double>>& lists) {
    // The first list sets the length for the whole array; a list of another length would shift
    // everything after it. An empty array still needs a type code, so 2 is taken: 36 | 0x80 =
    // 0xA4.
    const std::size_t k = lists.empty() ? 2 : lists.front().size();
    head(static_cast<std::uint8_t>((34 + k) | 0x80), t).raw32(static_cast<std::uint32_t>(lists.size()));
    for (const auto& l : lists)
      for (double d : l) putf64(b, d);
    return *this;
  }
  Fields& pair_array(Tag t, std::uint16_t shared, const std::vector<std::uint16_t>& own) {
    head(42 | 0x80, t).raw32(static_cast<std::uint32_t>(own.size()));
    // The first half of the pair is stored once: shared 1 with own {5, 6} writes 1, 5, 6 for the
    // pairs (1, 5) and (1, 6).
    put16(b, shared);
    for (std::uint16_t v : own) put16(b, v);
    return *this;
  }
  Fields& bytes_array(Tag t, std::uint16_t size, const std::vector<Buf>& items) {
    head(44 | 0x80, t).raw32(static_cast<std::uint32_t>(items.size()));
    // One length serves all items, so each Buf has to hold exactly `size` bytes.
    put16(b, size);
    for (const Buf& i : items) b.insert(b.end(), i.begin(), i.end());
    return *this;
  }
  Fields& int_array(Tag t, const std::vector<std::int32_t>& v) {
    return array(t, 7, static_cast<std::uint32_t>(v.size()),
                 [&](Buf& o, std::uint32_t i) { put32(o, static_cast<std::uint32_t>(v[i])); });
  }
  Fields& uint_array(Tag t, const std::vector<std::uint32_t>& v) {
    return array(t, 3, static_cast<std::uint32_t>(v.size()), [&](Buf& o, std::uint32_t i) { put32(o, v[i]); });
  }
  // Little-endian 32-bit floats in one byte string, as colours store their components.
  Fields& f32s(Tag t, const std::vector<double>& v) {
    Buf bytes;
    for (double d : v) put32(bytes, std::bit_cast<std::uint32_t>(static_cast<float>(d)));
    // `this->` is needed because the local buffer hides the method of the same name.
    return this->bytes(t, bytes);
  }
  // A zero type byte closes a list. object_body and `stream` add it themselves, so a body that
  // calls this would end its object early.
  Fields& end() {
    put8(b, 0);
    return *this;
  }
  Fields& raw32(std::uint32_t v) {
    put32(b, v);
    return *this;
  }

  Buf b;

 private:
  // The caller has already written type 49, so this begins with form byte 1. An empty body leaves
  // an object with just the closing zero.
  void object_body(std::uint32_t id, Tag cls, const Body& body) {
    put8(b, 1);
    put32(b, id);
    put8(b, 1);
    put32(b, cls);
    Fields inner(true);
    if (body) body(inner);
    inner.end();
    b.insert(b.end(), inner.b.begin(), inner.b.end());
  }
  bool tagged_;
};

// A whole stream of version 1: header, root class and the root's fields.
inline Buf stream(Tag root, const Fields::Body& body, std::uint16_t version = 1) {
  Buf b{0x00, 0xFF, 0x4B, 0x53};
  put16(b, version);
  put32(b, root);
  put16(b, 0);
  // Version 2 has four more bytes between the header and the root's fields.
  if (version == 2) put32(b, 0);
  Fields f(true);
  if (body) body(f);
  f.end();
  b.insert(b.end(), f.b.begin(), f.b.end());
  return b;
}

enum class Compression { Stored, Deflate, Zstd };

struct Entry {
  std::string name;
  Buf data;  // decoded
  Compression compression = Compression::Deflate;
  std::uint8_t predictor = 0;  // method bits 6-7
  bool planes = false;         // method bit 5
  std::optional<std::uint32_t> crc;  // to write a wrong one
};

inline std::uint32_t crc(const Buf& b) {
  return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), b.data(), static_cast<uInt>(b.size())));
}

// The bytes a reader undoes the predictor of to get `data`.
inline Buf predict(const Buf& data, std::uint8_t predictor, bool planes) {
  Buf out = data;
  if (predictor == 2 && !planes) {
    // Differences are taken from `data`, not `out`, so the neighbour is still the original word.
    // Words 5 and 3 give -2, wrapped to 0xFFFE and stored as FE FF. The first word and an odd last
    // byte stay unchanged.
    const auto word = [&](std::size_t k) { return static_cast<std::uint16_t>(data[2 * k] | data[2 * k + 1] << 8); };
    for (std::size_t k = 1; k < data.size() / 2; ++k) {
      const auto d = static_cast<std::uint16_t>(word(k) - word(k - 1));
      out[2 * k] = static_cast<std::uint8_t>(d);
      out[2 * k + 1] = static_cast<std::uint8_t>(d >> 8);
    }
    return out;
  }
  if (predictor == 1 || predictor == 2) {
    // Splits 32,768 words into all high bytes, then all low bytes. Data of any other size keeps
    // its byte order.
    if (planes && data.size() == 65536)
      for (std::size_t i = 0; i < 32768; ++i) {
        out[32768 + i] = data[2 * i];
        out[i] = data[2 * i + 1];
      }
    // Runs backwards so that out[i - 1] is not yet a difference: 10, 12, 11 become 10, 2, 255. The
    // condition also ends the loop at once for an empty buffer.
    for (std::size_t i = out.size(); i-- > 1;) out[i] = static_cast<std::uint8_t>(out[i] - out[i - 1]);
  }
  return out;
}

inline Buf deflate(const Buf& in) {
  // `n` goes in as the worst-case size and comes back as the length used. The result is a zlib
  // stream, which suits PNG image data as well as container entries.
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  Buf out(n);
  compress(out.data(), &n, in.data(), static_cast<uLong>(in.size()));
  out.resize(n);
  return out;
}

inline Buf zstd(const Buf& in) {
  Buf out(ZSTD_compressBound(in.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

struct Table {
  std::string kind = "#FT3";
  std::uint64_t stamp = 1;
  // Records written besides the entries: (id, freed).
  std::vector<std::uint32_t> freed;
};

// A container: header, data blocks, one allocation table (entry ids 1, 2, ...) and, when given, a
// thumbnail record holding `png`.
struct Container {
  std::vector<Entry> entries;
  Table table;
  std::optional<Buf> png;
  std::uint16_t version = 9;

  Buf bytes() const {
    Buf f;
    // Must come first: `header` assigns to the buffer and would wipe anything already in it.
    header(f, version);
    struct Placed {
      std::uint64_t offset, size, stored;
      std::uint32_t crc;
      std::uint8_t method;
    };
    std::vector<Placed> placed;
    for (const Entry& e : entries) {
      const Buf pre = predict(e.data, e.predictor, e.planes);
      Buf stored = e.compression == Compression::Deflate ? deflate(pre)
                   : e.compression == Compression::Zstd  ? zstd(pre)
                                                         : pre;
      // Compression sits in the low bits: Zstd with planes and predictor 2 gives 2 | 0x20 | 0x80 =
      // 0xA2.
      const std::uint8_t method = static_cast<std::uint8_t>(
          (e.compression == Compression::Deflate ? 1 : e.compression == Compression::Zstd ? 2 : 0) |
          (e.planes ? 0x20 : 0) | e.predictor << 6);
      // Taken before the marker is written, so the offset points at "#Fil" while `stored` counts
      // only the bytes behind it. The checksum covers the decoded data, before prediction and
      // compression.
      placed.push_back({f.size(), e.data.size(), stored.size(), e.crc.value_or(crc(e.data)), method});
      puts(f, "#Fil");
      f.insert(f.end(), stored.begin(), stored.end());
    }
    const std::uint64_t table_at = f.size();
    puts(f, table.kind);
    put64(f, 0);
    put64(f, table.stamp);
    f.insert(f.end(), 24, 0);
    put32(f, static_cast<std::uint32_t>(entries.size() + table.freed.size()));
    f.insert(f.end(), 8, 0);
    put16(f, 0);
    put8(f, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      put32(f, static_cast<std::uint32_t>(i + 1));
      put8(f, 0);
      put64(f, placed[i].offset);
      put64(f, placed[i].size);
      put64(f, placed[i].stored);
      put32(f, placed[i].crc);
      put8(f, placed[i].method);
      // The table kind sets the record length: "#FAT" has neither number, "#FT3" the first, "#FT4"
      // both.
      if (table.kind != "#FAT") put32(f, 0);
      if (table.kind == "#FT4") put32(f, 0);
      put16(f, static_cast<std::uint16_t>(entries[i].name.size()));
      puts(f, entries[i].name);
    }
    // A freed record is five bytes, the id and a 2 where a live entry has 0. It still counts in
    // the table's total.
    for (std::uint32_t id : table.freed) {
      put32(f, id);
      put8(f, 2);
    }
    std::memcpy(f.data() + 16, &table_at, 8);
    if (png) {
      const std::uint64_t at = f.size();
      // Without a thumbnail this header field stays zero.
      std::memcpy(f.data() + 24, &at, 8);
      thumbnail(f, *png);
    }
    return f;
  }

  // Writes 68 bytes at fixed places: "nsrP" at 8, the table offset at 16, the thumbnail offset at
  // 24. `bytes` and the preview tests patch these places directly, so moving a field breaks them.
  static void header(Buf& f, std::uint16_t version) {
    f = {0x00, 0xFF, 0x4B, 0x41};
    put16(f, version);
    put16(f, 0);
    puts(f, "nsrP");
    puts(f, "#Inf");
    put64(f, 0);
    put64(f, 0);
    f.insert(f.end(), 32, 0);
    puts(f, "Prot");
  }

  static void thumbnail(Buf& f, const Buf& png) {
    f.insert(f.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    puts(f, "Thmb");
    put32(f, 1);
    // Counts everything after this number: three 32-bit numbers and one byte make 13, then the
    // PNG.
    put32(f, static_cast<std::uint32_t>(png.size() + 13));
    put32(f, 29);
    put32(f, 0);
    put32(f, static_cast<std::uint32_t>(png.size()));
    put8(f, 1);
    f.insert(f.end(), png.begin(), png.end());
  }
};

// A PNG chunk: length, type, data, CRC over type and data.
inline void chunk(Buf& png, std::string_view type, const Buf& data) {
  be32(png, static_cast<std::uint32_t>(data.size()));
  Buf td(type.begin(), type.end());
  td.insert(td.end(), data.begin(), data.end());
  png.insert(png.end(), td.begin(), td.end());
  be32(png, crc(td));
}

// A valid 1 × 1 grey PNG, or one with the chunks `middle` between IHDR and IEND in place of its
// one IDAT.
inline Buf png(std::uint32_t w = 1, std::uint32_t h = 1, const std::vector<std::pair<std::string, Buf>>* middle = nullptr) {
  Buf p{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Buf ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  // Eight bits per sample, colour type 0 (grey), and zero for compression, filter and interlace.
  // With width and height IHDR has 13 bytes.
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  chunk(p, "IHDR", ihdr);
  // A list that is given but empty yields a PNG without image data.
  if (middle) {
    for (const auto& [t, d] : *middle) chunk(p, t, d);
  } else {
    // Each row starts with a filter byte, so 3 × 2 pixels need 2 * (3 + 1) = 8 bytes.
    Buf raw(std::size_t{h} * (w + 1), 0);
    chunk(p, "IDAT", deflate(raw));
  }
  chunk(p, "IEND", {});
  return p;
}

// A document whose root names the document object, with one spread and the spread's layers.
inline Buf document(const Fields::Body& layers, const Fields::Body& spread_fields = {},
                    const Fields::Body& root_extra = {}) {
  // Ids 1 and 2 are used here for the document and its spread, so layers and extra objects need
  // others. The spread measures 100 × 50.
  return stream(tag("Doc "), [&](Fields& root) {
    if (root_extra) root_extra(root);
    root.def(tag("DocR"), 1, tag("Docu"), [&](Fields& d) {
      d.objs(tag("Chld"), {{2, tag("Sprd"), [&](Fields& s) {
                             s.floats(tag("SprB"), {0, 0, 100, 50});
                             if (spread_fields) spread_fields(s);
                             if (layers) layers(s);
                           }}});
    });
  });
}

inline Buf file(const Buf& doc, std::vector<Entry> more = {}) {
  Container c;
  c.entries.push_back({"doc.dat", doc});
  for (Entry& e : more) c.entries.push_back(std::move(e));
  return c.bytes();
}

}  // namespace ostrel::affinity::fixture
