// Paint.NET documents and bare object-graph streams serialized here, so that each rule of the
// importer and of the graph reader is reached by the smallest stream that shows it.

#include <gtest/gtest.h>

#include <zlib.h>

#include "helpers.hpp"
#include "ostrel/io/io.hpp"
#include "pdn/nrbf.hpp"

namespace ostrel::io {
namespace {

using color::blend::BlendMode;
using test::Bytes;

// Writes the records of a stream.
struct Stream {
  // Every method appends here and returns the stream itself, so a chain of calls reads in the
  // order of the bytes. Nothing checks that the records make sense, which lets the tests write
  // broken ones.
  Bytes b;
  Stream& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Little-endian, as the graph format stores its integers. The cast to unsigned makes the shift
  // give plain two's complement bytes, so -1 is written as four 0xFF.
  Stream& i32(std::int32_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Stream& i64(std::int64_t v) {
    for (int i = 0; i < 8; ++i)
      b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    return *this;
  }
  // The pixel chunks after the graph use big-endian numbers, unlike the graph itself.
  Stream& be32(std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // The length goes first, seven bits per byte with the low bits leading and the top bit set while
  // more follow: 130 becomes 0x82 0x01. The loop runs at least once, so an empty string still
  // writes its zero length.
  Stream& str(std::string_view s) {
    std::size_t n = s.size();
    do {
      b.push_back(static_cast<std::uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
      n >>= 7;
    } while (n);
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Stream& raw(const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
  // Record type 0 carries the root object's id, a header id of -1 and the version. The defaults
  // form a header the reader accepts, and each argument can be changed alone to test its refusal.
  Stream& header(std::int32_t root = 1, std::int32_t major = 1, std::int32_t minor = 0) {
    return u8(0).i32(root).i32(-1).i32(major).i32(minor);
  }
  // A class record with typed members: each member a primitive code, or 0 for a record member.
  Stream& cls(std::int32_t id, std::string_view name,
              std::vector<std::pair<std::string, std::uint8_t>> members) {
    // Record type 4 names no library, so nothing follows the member types. The order is fixed: all
    // names, then all type bytes, then one code for each primitive member. The caller must write
    // the member values next, in the same order.
    u8(4).i32(id).str(name).i32(static_cast<std::int32_t>(members.size()));
    for (const auto& m : members) str(m.first);
    // Type byte 0 marks a primitive, whose code follows in the next loop; 2 marks an object, which
    // has no further type data.
    for (const auto& m : members) u8(m.second ? 0 : 2);
    for (const auto& m : members)
      if (m.second) u8(m.second);
    return *this;
  }
  Stream& ref(std::int32_t id) { return u8(9).i32(id); }
};

// The first three are the format's primitive codes. RECORD never reaches the stream: cls() only
// tests for zero to tell a record member from a primitive one.
constexpr std::uint8_t BOOL = 1, INT32 = 8, INT64 = 9, RECORD = 0;

// The defaults describe a layer the importer accepts on a canvas 2 pixels wide, so a test sets
// only the field it is about. The stride is 2 pixels × 4 bytes, and the block id equals
// BlockSpec's default, so layers share one block unless told otherwise.
struct LayerSpec {
  std::string name = "L";
  std::int32_t opacity = 255;
  bool visible = true;
  // Without a value the member is left out of the class altogether, and the importer then takes
  // the blend mode from the class name in `blend_op`.
  std::optional<std::int32_t> blend_mode = 0;
  std::string blend_op = "PaintDotNet.UserBlendOps+NormalBlendOp";
  std::int32_t block = 100;
  std::int32_t stride = 8;
  std::string kind = "PaintDotNet.BitmapLayer";
};

// The defaults give gzip chunks of 8 bytes, one row of a canvas 2 pixels wide. `order` is written
// as given, so it may repeat an index or name one past the end.
struct BlockSpec {
  std::int32_t id = 100;
  std::optional<std::int64_t> length;  // stride × height unless given
  bool deferred = true;
  std::uint8_t compression = 0;
  std::uint32_t chunk = 8;
  Bytes pixels;                      // BGRA rows
  std::vector<std::uint32_t> order;  // chunk indices as written; all in order when empty
  Bytes after_gzip;                  // appended inside a gzip chunk's data
};

Bytes gzip(const Bytes& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized for the worst case, so the single deflate call with Z_FINISH below can
  // complete the stream.
  Bytes out(deflateBound(&z, data.size()) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A document of 2 × 2 pixels with the given layers and memory blocks.
Bytes document(const std::vector<LayerSpec>& layers, const std::vector<BlockSpec>& blocks,
               std::int32_t size = -1, std::int32_t width = 2, bool metadata = false) {
  // Ids are fixed by role: 1 to 6 for the document, library, list and metadata, then 10, 20, 30,
  // 40 and 60 plus the layer index for a layer's objects, 200 plus the index for its name, and 100
  // upward for blocks. The ranges stay apart only while there are at most ten layers. References
  // may point forward, so an object can be written after the one that uses it.
  Stream s;
  s.header();
  s.u8(12).i32(2).str("PaintDotNet");
  s.cls(1, "PaintDotNet.Document",
        {{"width", INT32}, {"height", INT32}, {"layers", RECORD}, {"userMetadataItems", RECORD}});
  // Values follow in the order the members were declared: width, height, then the references to
  // the layer list and the metadata.
  s.i32(width).i32(2).ref(3);
  if (metadata)
    s.ref(5);
  else
    s.u8(10);
  s.cls(3, "System.Collections.ArrayList", {{"ArrayList+_items", RECORD}, {"ArrayList+_size", INT32}});
  // A negative `size` writes the true layer count. The array below has one element more than there
  // are layers, so with one layer a size of 3 exceeds its 2 elements.
  s.ref(4).i32(size < 0 ? static_cast<std::int32_t>(layers.size()) : size);
  s.u8(16).i32(4).i32(static_cast<std::int32_t>(layers.size()) + 1);
  for (std::size_t i = 0; i < layers.size(); ++i) s.ref(10 + static_cast<std::int32_t>(i));
  s.u8(10);  // the list's spare capacity
  // The metadata is an array holding one string, enough for the importer to warn that it was
  // dropped.
  if (metadata) s.u8(16).i32(5).i32(1).u8(6).i32(6).str("x");
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const LayerSpec& l = layers[i];
    const auto n = static_cast<std::int32_t>(i);
    s.cls(10 + n, l.kind,
          {{"Layer+width", INT32},
           {"Layer+height", INT32},
           {"Layer+properties", RECORD},
           {"surface", RECORD},
           {"properties", RECORD}});
    s.i32(width).i32(2).ref(20 + n).ref(30 + n).ref(40 + n);
    std::vector<std::pair<std::string, std::uint8_t>> props = {
        {"name", RECORD}, {"visible", BOOL}, {"opacity", INT32}};
    // The member is added last, so its value must also be written last, after the opacity.
    if (l.blend_mode) props.push_back({"blendMode", INT32});
    s.cls(20 + n, "PaintDotNet.Layer+LayerProperties", props);
    // The name is written in place as a string record, where the other record members hold
    // references.
    s.u8(6).i32(200 + n).str(l.name).u8(l.visible).i32(l.opacity);
    if (l.blend_mode) s.i32(*l.blend_mode);
    s.cls(30 + n, "PaintDotNet.Surface",
          {{"width", INT32}, {"height", INT32}, {"stride", INT32}, {"scan0", RECORD}});
    s.i32(width).i32(2).i32(l.stride).ref(l.block);
    s.cls(40 + n, "PaintDotNet.BitmapLayer+BitmapLayerProperties", {{"blendOp", RECORD}});
    s.ref(60 + n);
    // The class has no members: its name alone selects the blend operation.
    s.cls(60 + n, l.blend_op, {});
  }
  for (const BlockSpec& blk : blocks) {
    // The declared length falls back to the number of bytes in `pixels`: 16 for bgra_pixels(), 20
    // for two rows padded to 10 bytes.
    const std::int64_t length = blk.length.value_or(static_cast<std::int64_t>(blk.pixels.size()));
    s.cls(blk.id, "PaintDotNet.MemoryBlock", {{"length64", INT64}, {"hasParent", BOOL}, {"deferred", BOOL}});
    s.i64(length).u8(0).u8(blk.deferred);
  }
  // Record type 11 ends the graph. The pixel data follows outside it, block by block in the order
  // the block objects were written.
  s.u8(11);
  for (const BlockSpec& blk : blocks) {
    s.u8(blk.compression).be32(blk.chunk);
    // Rounds up, so 16 bytes in chunks of 6 make 3 chunks. The test for zero avoids a division by
    // zero when a file with a chunk size of 0 is wanted.
    const std::size_t chunks = blk.chunk ? (blk.pixels.size() + blk.chunk - 1) / blk.chunk : 0;
    std::vector<std::uint32_t> order = blk.order;
    if (order.empty())
      for (std::uint32_t i = 0; i < chunks; ++i) order.push_back(i);
    for (const std::uint32_t i : order) {
      // Both ends are clamped to the pixel data, so an index past the end gives an empty piece and
      // not an invalid iterator: index 2 with chunks of 8 starts at 16, the end of 16 bytes.
      const std::size_t from = std::size_t{i} * blk.chunk;
      Bytes piece(
          blk.pixels.begin() + static_cast<std::ptrdiff_t>(std::min(from, blk.pixels.size())),
          blk.pixels.begin() + static_cast<std::ptrdiff_t>(std::min(from + blk.chunk, blk.pixels.size())));
      // Compression 0 means gzip; any other value writes the bytes as they are.
      if (blk.compression == 0) {
        piece = gzip(piece);
        piece.insert(piece.end(), blk.after_gzip.begin(), blk.after_gzip.end());
      }
      // The size is taken after compression and includes `after_gzip`, so the excess bytes belong
      // to the chunk and not to whatever follows it.
      s.be32(i).be32(static_cast<std::uint32_t>(piece.size())).raw(piece);
    }
  }
  // The signature is followed by a three-byte length, low byte first, which here covers the 3
  // bytes "<h>". Two more bytes come before the graph's own header record.
  Bytes file = {'P', 'D', 'N', '3', 3, 0, 0, '<', 'h', '>', 0x00, 0x01};
  file.insert(file.end(), s.b.begin(), s.b.end());
  return file;
}

// Four equal pixels, 16 bytes in blue, green, red, alpha order: two rows of 8 bytes, and so two
// chunks of the default size.
Bytes bgra_pixels(std::uint8_t seed = 0x10) {
  Bytes p;
  for (int i = 0; i < 4; ++i) p.insert(p.end(), {seed, 0x20, 0x30, 0x40});
  return p;
}

// Success becomes the text "opened", so accepted and refused files can be compared in the same
// way.
std::string message(const Bytes& bytes) {
  auto r = import_with_svg_group_depth_and_interrupt("x.pdn", bytes, 100, {});
  return r ? "opened" : r.error().message();
}

TEST(PdnDocument, LayersPixelsAndProperties) {
  LayerSpec a{.name = "Bottom", .opacity = 128, .blend_mode = 2};
  LayerSpec b{.name = "Top",
              .visible = false,
              .blend_mode = std::nullopt,
              .blend_op = "PaintDotNet.UserBlendOps+ScreenBlendOp"};
  // Reverse chunk order decodes to the same pixels; both layers share the block.
  auto r = import_with_svg_group_depth_and_interrupt(
      "x.pdn", document({a, b}, {{.pixels = bgra_pixels(), .order = {1, 0}}}), 100, {});
  ASSERT_TRUE(r) << r.error().message();
  const auto& l = r->document.layers;
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].name.str(), "Bottom");
  EXPECT_NEAR(l[0].opacity, 128 / 255.0f, 1e-6);
  EXPECT_EQ(l[0].blend, BlendMode::LinearDodge);
  EXPECT_EQ(l[1].blend, BlendMode::Screen);
  EXPECT_FALSE(l[1].visible);
  EXPECT_TRUE(r->warnings.empty());
  const auto px = l[1].content.raster()->rgba(1, 1);
  // The file stores blue first, so bytes 0x10 0x20 0x30 0x40 read back as red 0x30, green 0x20,
  // blue 0x10 and alpha 0x40.
  EXPECT_EQ(px, (raster::Rgba{0x30 / 255.0f, 0x20 / 255.0f, 0x10 / 255.0f, 0x40 / 255.0f}));
  EXPECT_EQ(l[0].content.raster()->tiles().begin()->second, l[1].content.raster()->tiles().begin()->second);

  // Padding at the end of each row is ignored; stored chunks read as they are.
  Bytes padded;
  // Each row is 8 bytes of pixels and 2 of padding. Chunks of 6 cut the 20 bytes into 6, 6, 6 and
  // 2, so chunk borders fall inside rows and the rows must be rebuilt across them.
  for (int row = 0; row < 2; ++row) padded.insert(padded.end(), {1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE});
  auto p = import_with_svg_group_depth_and_interrupt(
      "x.pdn", document({{.stride = 10}}, {{.compression = 1, .chunk = 6, .pixels = padded}}), 100, {});
  ASSERT_TRUE(p) << p.error().message();
  // The second pixel of the second row holds 5, 6, 7, 8, so its red is the 7. A reader that took
  // the padding for pixels would be off by two bytes here.
  EXPECT_EQ(p->document.layers[0].content.raster()->rgba(1, 1)[0], 7 / 255.0f);

  auto meta = import_with_svg_group_depth_and_interrupt(
      "x.pdn", document({{}}, {{.pixels = bgra_pixels()}}, -1, 2, true), 100, {});
  ASSERT_TRUE(meta) << meta.error().message();
  // Metadata costs a warning, not the import.
  EXPECT_EQ(meta->warnings, std::vector<std::string>{"Paint.NET document metadata was not imported"});
}

TEST(PdnDocument, Refusals) {
  const Bytes px = bgra_pixels();
  Bytes trailing = document({{}}, {{.pixels = px}});
  trailing.push_back(0);
  Bytes bad_crc = document({{}}, {{.compression = 0, .chunk = 16, .pixels = px}});
  // A gzip stream ends with four bytes of CRC and four of length, so the sixth byte from the end
  // lies in the CRC. The chunk size of 16 puts all pixels in one chunk, which makes its trailer
  // the end of the file.
  bad_crc[bad_crc.size() - 6] ^= 0xFF;  // inside the gzip trailer's CRC
  struct Case {
    Bytes file;
    std::string want;
  };
  // Most cases change one field of a document that would otherwise open, so the message shows
  // which check stopped it. The widest canvas is just over the limit: 16385 × 8192 × 2 rows × 4
  // bytes is 65,536 bytes more than 1 GiB. Its block holds only 16 bytes, so the canvas must be
  // refused on its declared size.
  const Case cases[] = {
      {{'P', 'D', 'N'}, "PDN: truncated document"},
      {test::bytes_of("PDN4xxxxxxxx"), "PDN: unsupported document signature (expected PDN3)"},
      {{'P', 'D', 'N', '3', 9, 0, 0, 1}, "PDN: truncated document"},
      {{'P', 'D', 'N', '3', 0, 0, 0, 1, 0}, "PDN: unsupported PDN3 serialization version"},
      {document({}, {}), "PDN: document must have 1..1024 bitmap layers"},
      {document({{}}, {{.pixels = px}}, 3), "PDN: layer list count exceeds its array"},
      {document({{.kind = "PaintDotNet.TextLayer"}}, {{.pixels = px}}),
       "PDN: only PDN3 bitmap layers are supported"},
      {document({{.opacity = 256}}, {{.pixels = px}}), "PDN: opacity exceeds 255"},
      {document({{.opacity = -1}}, {{.pixels = px}}), "PDN: invalid opacity"},
      {document({{.blend_mode = 14}}, {{.pixels = px}}), "PDN: unsupported blend mode 14"},
      {document({{.blend_mode = -1}}, {{.pixels = px}}), "PDN: invalid blend mode"},
      {document({{.blend_mode = std::nullopt, .blend_op = "PaintDotNet.UserBlendOps+HueBlendOp"}},
                {{.pixels = px}}),
       "PDN: unsupported blend operation Hue"},
      {document({{.blend_mode = std::nullopt, .blend_op = "Blend"}}, {{.pixels = px}}),
       "PDN: unsupported blend operation Blend"},
      {document({{.stride = 4}}, {{.pixels = px}}), "PDN: surface stride is too short for BGRA32 pixels"},
      {document({{}, {.stride = 12}}, {{.pixels = px}}), "PDN: shared pixel memory has inconsistent strides"},
      {document({{}}, {{.pixels = px}, {.id = 101, .pixels = px}}), "PDN: unreferenced pixel memory block"},
      {document({{}}, {{.length = 15, .pixels = px}}), "PDN: pixel memory length does not match the surface"},
      {document({{}}, {{.deferred = false, .pixels = px}}),
       "PDN: unsupported non-deferred or parented pixel memory"},
      {document({{}}, {{.chunk = 0, .pixels = px}}), "PDN: zero pixel chunk size"},
      {document({{}}, {{.compression = 2, .pixels = px}}), "PDN: unsupported pixel compression 2"},
      {document({{}}, {{.pixels = px, .order = {0, 0}}}), "PDN: duplicate pixel chunk"},
      {document({{}}, {{.pixels = px, .order = {0, 2}}}), "PDN: pixel chunk index out of bounds"},
      {document({{}}, {{.pixels = px, .after_gzip = {0}}}), "PDN: pixel chunk has excess data"},
      {trailing, "PDN: unexpected trailing data"},
      {document({{}}, {{.pixels = px}}, -1, 0), "PDN: canvas is empty or exceeds the 1 GiB pixel limit"},
      {document({{}}, {{.pixels = px}}, -1, 16385 * 8192),
       "PDN: canvas is empty or exceeds the 1 GiB pixel limit"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(c.file), c.want);
  // Only the start is compared, because a detail follows the colon.
  EXPECT_TRUE(message(bad_crc).starts_with("PDN: invalid gzip pixel checksum: ")) << message(bad_crc);

  // A last stored chunk of the full chunk size where only part of it belongs to the block.
  Bytes short_last = document({{}}, {{.compression = 1, .chunk = 6, .pixels = px}});
  // Chunks of 6 split the 16 bytes into 6, 6 and 4, and the last one is written with just the 4
  // bytes that remain.
  EXPECT_EQ(message(short_last), "opened");
  int asked = 0;
  ExportCallbacks stop;
  // The callback answers no five times and yes from the sixth call on, so the import is stopped
  // after it has begun and must ask at least six times.
  stop.interrupted = [&] { return ++asked > 5; };
  auto cancelled =
      import_with_svg_group_depth_and_interrupt("x.pdn", document({{}}, {{.pixels = px}}), 100, stop);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "cancelled");
}

std::string parse_message(const Bytes& stream) {
  pdn::nrbf::Reader reader(stream);
  auto g = pdn::nrbf::parse(reader, {});
  return g ? "parsed" : g.error().message();
}

TEST(NrbfGraph, StreamRecordsAndBudgets) {
  // Wraps a body in a header whose root is id 1 and an end record, so a body that should parse
  // must define object 1. The body is taken by value because the chained calls return a reference
  // to a temporary.
  auto with_root = [](Stream body) {
    Stream s;
    s.header();
    s.raw(body.b).u8(11);
    return s.b;
  };
  Stream string_root;
  string_root.u8(6).i32(1).str("x");
  struct Case {
    Bytes stream;
    std::string want;
  };
  Stream dup_class, dup_string, zero_id, missing_class, rank, lower, run0, run6, prim_bool, prim_char,
      str_len;
  // Both classes claim id 1. The strings on the next line do the same, but get a different
  // message.
  dup_class.cls(1, "A", {}).cls(1, "B", {});
  dup_string.raw(string_root.b).u8(6).i32(1).str("y");
  zero_id.u8(6).i32(0).str("x");
  // Record type 1 reuses the member layout of an earlier class, here id 7, which was never
  // written.
  missing_class.u8(1).i32(1).i32(7);
  // The rank of 33 is one more than the 32 dimensions a .NET array can have.
  rank.u8(7).i32(1).u8(0).i32(33);
  // Array type 3 is one-dimensional with a lower bound: the length is 2 and the bound 1.
  lower.u8(7).i32(1).u8(3).i32(1).i32(2).i32(1);
  // A run of no nulls would fill nothing, and the run of 6 on the next line is longer than the
  // array's 5 elements.
  run0.u8(16).i32(1).i32(5).u8(13).u8(0);
  run6.u8(16).i32(1).i32(5).u8(13).u8(6);
  // A typed primitive: code 1 is a boolean, and its byte may only be 0 or 1.
  prim_bool.u8(8).u8(1).u8(2);
  // 0xF0 begins a four-byte UTF-8 sequence, which does not fit in one 16-bit character.
  prim_char.u8(8).u8(3).u8(0xF0);
  // The five length bytes decode to 8 << 28, or 2,147,483,648, one past the largest 32-bit signed
  // value.
  str_len.u8(6).i32(1).raw({0x80, 0x80, 0x80, 0x80, 0x08});
  Stream deep;
  // Streams without a body show the limits of the header itself: a root id of 0 is refused like a
  // wrong version, a missing end record counts as truncation, and a root that no record defines is
  // a missing reference.
  const Case cases[] = {
      {{1}, "PDN: missing NRBF stream header"},
      {{}, "PDN: truncated document"},
      {Stream{}.header(0).u8(11).b, "PDN: unsupported NRBF stream version"},
      {Stream{}.header(1, 1, 1).u8(11).b, "PDN: unsupported NRBF stream version"},
      {Stream{}.header().b, "PDN: truncated document"},
      {Stream{}.header().u8(11).b, "PDN: missing object reference"},
      {with_root(string_root), "parsed"},
      {with_root(dup_class), "PDN: duplicate class metadata"},
      {with_root(dup_string), "PDN: duplicate or zero object id"},
      {with_root(zero_id), "PDN: duplicate or zero object id"},
      {with_root(missing_class), "PDN: missing class metadata"},
      {with_root(rank), "PDN: invalid array dimensions"},
      {with_root(lower), "PDN: nonzero array lower bounds are unsupported"},
      {with_root(run0), "PDN: invalid array null run"},
      {with_root(run6), "PDN: invalid array null run"},
      {with_root(prim_bool), "PDN: invalid boolean"},
      {with_root(prim_char), "PDN: invalid character"},
      {with_root(str_len), "PDN: invalid string length"},
      {with_root(Stream{}.u8(18)), "PDN: unsupported NRBF record 18"},
      {with_root(Stream{}.u8(8).u8(4)), "PDN: unsupported primitive type 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.stream), c.want);

  // Five elements: a run of three nulls, a library record that is no element, two strings.
  Stream arr;
  arr.u8(16).i32(1).i32(5).u8(13).u8(3).u8(12).i32(9).str("lib").u8(6).i32(2).str("a").u8(6).i32(3).str("b");
  const Bytes stream = with_root(arr);
  pdn::nrbf::Reader reader(stream);
  auto g = pdn::nrbf::parse(reader, {});
  ASSERT_TRUE(g) << g.error().message();
  auto elements = g->array(g->root);
  ASSERT_TRUE(elements);
  ASSERT_EQ((*elements)->size(), 5u);
  EXPECT_EQ(*g->string((**elements)[4]), "b");
  // The reader must stop right after the end record, since a document's pixel chunks begin there.
  EXPECT_EQ(reader.remaining(), 0u);

  // A byte array is skipped and reads back as null.
  Stream bytes_root;
  // Record type 15 holds primitives without a record for each: a length of 3, then code 2 for
  // bytes.
  bytes_root.u8(15).i32(1).i32(3).u8(2).raw({1, 2, 3});
  const Bytes b = with_root(bytes_root);
  pdn::nrbf::Reader br(b);
  auto bg = pdn::nrbf::parse(br, {});
  ASSERT_TRUE(bg);
  EXPECT_EQ(bg->array(bg->root).error().message(), "PDN: expected an array");

  // Nesting: arrays inside arrays, the innermost record at depth n; 64 parses, 65 does not.
  auto nested = [&](int depth) {
    // Each array has the next one as its only element, written in place, and the innermost holds a
    // null.
    Stream s;
    for (int i = 0; i < depth; ++i) s.u8(16).i32(i + 1).i32(1);
    s.u8(10);
    return with_root(s);
  };
  EXPECT_EQ(parse_message(nested(64)), "parsed");
  EXPECT_EQ(parse_message(nested(65)), "PDN: serialized objects nested too deeply");

  // Budget: one record plus 999,999 elements is exactly the limit.
  auto sized = [&](std::int32_t n) {
    Stream s;
    // The bytes are skipped, yet each counts as an element, so a large array uses up the budget
    // although nothing of it is kept.
    s.u8(15).i32(1).i32(n).u8(2).raw(Bytes(static_cast<std::size_t>(n), 0));
    return with_root(s);
  };
  EXPECT_EQ(parse_message(sized(999'999)), "parsed");
  EXPECT_EQ(parse_message(sized(1'000'000)), "PDN: too many serialized objects or members");
}

TEST(NrbfGraph, ReferenceChains) {
  // The arrays sit side by side at the top level and are linked by id only, so a long chain does
  // not add nesting depth.
  auto chain = [](int hops) {
    Stream s;
    s.header();
    // An array of one element per link: each holds a reference to the next; the last a string.
    for (int i = 1; i < hops; ++i) s.u8(16).i32(1000 + i).i32(1).ref(1000 + i + 1);
    s.u8(6).i32(1000 + hops).str("end");
    s.u8(11);
    return s.b;
  };
  // The graph root references 1001; resolving the elements walks the chain.
  auto walk = [&](int hops) -> std::string {
    const Bytes stream = chain(hops);
    Bytes with_root = stream;
    // Byte 0 is the record type and bytes 1 to 4 are the root id, low byte first. 0x03E9 is 1001,
    // and the two upper bytes are already zero.
    with_root[1] = 0xE9, with_root[2] = 0x03;  // root id 1001
    pdn::nrbf::Reader reader(with_root);
    auto g = pdn::nrbf::parse(reader, {});
    if (!g) return g.error().message();
    pdn::nrbf::Value v{pdn::nrbf::Ref{1001}};
    // Each turn resolves one reference and takes the array's first element as the next value. The
    // hop limit therefore starts afresh at every call, and the walk ends at the first object that
    // is not an array.
    for (;;) {
      auto r = g->resolve(v);
      if (!r) return r.error().message();
      const auto* a = std::get_if<std::vector<pdn::nrbf::Value>>(&(*r)->v);
      if (!a) return "resolved";
      v = (*a)[0];
    }
  };
  EXPECT_EQ(walk(3), "resolved");
  Stream cycle;
  // Arrays 1 and 2 hold each other. Parsing succeeds, because a reference inside an array may stay
  // unresolved until someone asks for it.
  cycle.header(1).u8(16).i32(1).i32(1).ref(2).u8(16).i32(2).i32(1).ref(1).u8(11);
  pdn::nrbf::Reader reader(cycle.b);
  auto g = pdn::nrbf::parse(reader, {});
  ASSERT_TRUE(g);
  pdn::nrbf::Graph graph = std::move(*g);
  // A reference to a reference: 63 hops resolve, 64 do not.
  for (int i = 0; i < 70; ++i) graph.objects[500 + i] = pdn::nrbf::Value{pdn::nrbf::Ref{500 + i + 1}};
  // Entries 500 to 569 each point to the next one, and 570 is the string that ends the chain.
  graph.objects[570] = pdn::nrbf::Value{std::string("end")};
  // Starting at 508, the lookups run from 508 to 570, which is 63 of them. Starting at 507 takes
  // one more and is refused, even though that chain does end.
  EXPECT_TRUE(graph.resolve(pdn::nrbf::Value{pdn::nrbf::Ref{570 - 62}}));
  EXPECT_EQ(graph.resolve(pdn::nrbf::Value{pdn::nrbf::Ref{570 - 63}}).error().message(),
            "PDN: cyclic or excessively deep object reference");
  // An id with no entry has its own message, apart from the one for chains that are too long.
  EXPECT_EQ(graph.resolve(pdn::nrbf::Value{pdn::nrbf::Ref{999}}).error().message(),
            "PDN: missing object reference");
}

}  // namespace
}  // namespace ostrel::io
