#include "ostrel/psd/pattern_files.hpp"

#include <gtest/gtest.h>

namespace ostrel::psd::patterns {
namespace {

struct Array {
  std::uint32_t written = 1;
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::uint32_t depth32 = 8;
  std::uint16_t depth16 = 8;
  std::uint8_t compression = 0;
  Bytes payload;
  std::optional<std::uint32_t> length;  // the stored A; payload + 23 when absent
};

// A pattern record of the given mode, rectangle and arrays.
Bytes record(std::uint32_t mode, std::int32_t h, std::int32_t w, std::vector<Array> arrays,
             std::uint32_t declared, bool table = false, std::optional<std::uint32_t> after_table = {}) {
  Bytes out;
  put_u32(out, 1);
  put_u32(out, mode);
  put_u16(out, static_cast<std::uint16_t>(h));
  put_u16(out, static_cast<std::uint16_t>(w));
  put_u32(out, 2);
  put_u16(out, 'P');
  put_u16(out, 0);
  put_u8(out, 2);
  put(out, ByteView(reinterpret_cast<const std::uint8_t*>("id"), 2));
  if (table) {
    Bytes palette(768);
    for (std::size_t i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>(i % 256);
    put(out, palette);
    if (after_table) put_u32(out, *after_table);
  }
  Bytes body;
  put_i32(body, 0);
  put_i32(body, 0);
  put_i32(body, h);
  put_i32(body, w);
  put_u32(body, declared);
  for (const Array& a : arrays) {
    put_u32(body, a.written);
    if (a.written == 0) continue;
    put_u32(body, a.length.value_or(static_cast<std::uint32_t>(a.payload.size() + 23)));
    if (a.length == 0u) continue;
    put_u32(body, a.depth32);
    put_i32(body, a.top);
    put_i32(body, a.left);
    put_i32(body, a.bottom);
    put_i32(body, a.right);
    put_u16(body, a.depth16);
    put_u8(body, a.compression);
    put(body, a.payload);
  }
  put_u32(out, 3);
  put_u32(out, static_cast<std::uint32_t>(body.size()));
  put(out, body);
  return out;
}

Result<PsdPattern> read(const Bytes& bytes, PatternBudget& budget) {
  Reader r(bytes);
  return read_pattern(r, budget);
}

Result<PsdPattern> read(const Bytes& bytes) {
  PatternBudget budget;
  return read(bytes, budget);
}

Array plane(std::int32_t h, std::int32_t w, Bytes payload) {
  Array a;
  a.bottom = h;
  a.right = w;
  a.payload = std::move(payload);
  return a;
}

TEST(PatternRecords, ChannelsDepthsAndPadding) {
  auto rgb = read(record(3, 1, 1, {plane(1, 1, {10}), plane(1, 1, {20}), plane(1, 1, {30})}, 3));
  ASSERT_TRUE(rgb) << rgb.error().message();
  EXPECT_EQ(rgb->channels, (std::vector<Bytes>{{10}, {20}, {30}}));
  EXPECT_FALSE(rgb->alpha);
  EXPECT_EQ(rgb->depth, 8);
  EXPECT_EQ(rgb->name, "P");
  EXPECT_EQ(rgb->id, "id");

  // The 16-bit depth field wins; a 16-bit field of 0 falls back to the 32-bit one.
  Array d = plane(1, 1, {7});
  d.depth32 = 16;
  EXPECT_EQ(read(record(1, 1, 1, {d}, 1))->depth, 8);
  Array fallback = plane(1, 1, {0, 7});
  fallback.depth16 = 0;
  fallback.depth32 = 16;
  EXPECT_EQ(read(record(1, 1, 1, {fallback}, 1))->depth, 16);

  // A grey pattern with two arrays: the second is its alpha. Empty slots are read as arrays but give
  // no plane.
  Array empty_flag;
  empty_flag.written = 0;
  Array empty_length;
  empty_length.length = 0;
  auto grey = read(record(1, 1, 2, {empty_flag, plane(1, 2, {1, 2}), empty_length, plane(1, 2, {3, 4})}, 2));
  ASSERT_TRUE(grey) << grey.error().message();
  EXPECT_EQ(grey->channels, (std::vector<Bytes>{{1, 2}}));
  EXPECT_EQ(grey->alpha, (Bytes{3, 4}));

  // A channel smaller than the pattern is padded with zeros and charged to both budgets.
  Array part = plane(1, 1, {9});
  part.top = 1;
  part.left = 1;
  part.bottom = 2;
  part.right = 2;
  PatternBudget budget;
  auto padded = read(record(1, 2, 2, {part}, 1), budget);
  ASSERT_TRUE(padded) << padded.error().message();
  EXPECT_EQ(padded->channels[0], (Bytes{0, 0, 0, 9}));
  EXPECT_EQ(budget.decoded, MAX_DECODED_BYTES - 4);
  EXPECT_EQ(budget.padded, MAX_PADDED_PATTERN_BYTES - 4);
  PatternBudget full;
  ASSERT_TRUE(read(record(1, 2, 2, {plane(2, 2, {1, 2, 3, 4})}, 1), full));
  EXPECT_EQ(full.padded, MAX_PADDED_PATTERN_BYTES);

  // Past a small plane, a channel is padded to at most 64 times its own size: a one-pixel channel
  // in a 20000 x 20000 rectangle (a hundred bytes of file for 400 MB of plane) is refused before
  // the plane is made, and one that covers a 64th of its pattern still pads.
  Array dot = plane(1, 1, {9});
  dot.top = 19999;
  dot.left = 19999;
  dot.bottom = 20000;
  dot.right = 20000;
  PatternBudget hostile;
  EXPECT_EQ(read(record(1, 20000, 20000, {dot}, 1), hostile).error(),
            PsdError::limit("pattern channel covers too little of its pattern to be padded"));
  Array corner = plane(640, 640, Bytes(640 * 640, 5));
  auto covered = read(record(1, 5120, 5120, {corner}, 1));
  ASSERT_TRUE(covered) << covered.error().message();
  EXPECT_EQ(covered->channels[0].size(), 5120u * 5120u);
  EXPECT_EQ(covered->channels[0][5120 + 1], 5);
  EXPECT_EQ(covered->channels[0][5120 * 640], 0);

  // An indexed pattern, with and without the word after its colour table.
  EXPECT_EQ(read(record(2, 1, 1, {plane(1, 1, {5})}, 1, true, 7))->palette->size(), 768u);
  EXPECT_TRUE(read(record(2, 1, 1, {plane(1, 1, {5})}, 1, true)));

  // RLE rows in the PSD channel layout.
  Array rle = plane(1, 4, {0, 2, 0xFD, 8});
  rle.compression = 1;
  EXPECT_EQ(read(record(1, 1, 4, {rle}, 1))->channels[0], (Bytes{8, 8, 8, 8}));
}

TEST(PatternRecords, Refusals) {
  Array short_array = plane(1, 1, {});
  short_array.length = 22;
  Array outside = plane(1, 1, {1});
  outside.right = 2;
  Array deep = plane(1, 1, {0, 1});
  deep.depth16 = 16;
  deep.depth32 = 16;
  Array rle_short = plane(64, 64, {0});
  rle_short.compression = 1;
  Array zip = plane(1, 1, {1});
  zip.compression = 7;
  struct Case {
    Bytes bytes;
    const char* error;
  };
  const Case cases[] = {
      {record(1, 1, 1, {short_array}, 1), "invalid data: short virtual memory array"},
      {record(4, 1, 1, {plane(1, 1, {1}), plane(1, 1, {1}), plane(1, 1, {1})}, 3),
       "invalid data: pattern has fewer channels than its colour mode"},
      {record(1, 1, 1, {outside}, 1),
       "invalid data: pattern channel rectangle falls outside pattern rectangle"},
      {record(1, 1, 1, {plane(1, 1, {1}), deep}, 1), "invalid data: pattern channels have different depths"},
      {record(1, 30001, 1, {}, 1), "limit exceeded: pattern size"},
      {record(1, 1, 1, {}, 65), "limit exceeded: pattern channel count"},
      {record(1, 64, 64, {rle_short}, 1),
       "limit exceeded: pattern channel exceeds its input-derived size limit"},
      {record(1, 1, 1, {zip}, 1), "unsupported: compression method 7"},
  };
  for (const Case& c : cases) {
    auto r = read(c.bytes);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
  PatternBudget small{3, MAX_PADDED_PATTERN_BYTES};
  EXPECT_EQ(read(record(1, 2, 2, {plane(2, 2, {1, 2, 3, 4})}, 1), small).error().message(),
            "limit exceeded: pattern data exceeds MAX_DECODED_BYTES");
}

TEST(PatternRecords, WritingAndLists) {
  PsdPattern p;
  p.name = "Tile";
  p.id = "abc";
  p.width = 3;
  p.height = 2;
  p.channels = {{1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, {9, 9, 9, 9, 9, 9}};
  p.alpha = Bytes{255, 255, 0, 0, 255, 255};
  Bytes one;
  ASSERT_TRUE(write_pattern(p, one));
  // The name is written with one terminating unit counted in its length.
  EXPECT_EQ(one[15], 5);
  auto back = read(one);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, p);

  PsdPattern f32 = p;
  f32.depth = 32;
  for (auto& c : f32.channels) c.resize(24, 0x3F);
  f32.alpha->resize(24, 0x3F);
  Bytes raw;
  ASSERT_TRUE(write_pattern(f32, raw));
  EXPECT_EQ(*read(raw), f32);

  PsdPattern many = p;
  many.channels.assign(30, Bytes(6, 1));
  many.mode = 7;
  Bytes twenty_four;
  ASSERT_TRUE(write_pattern(many, twenty_four));
  many.channels.resize(24);
  EXPECT_EQ(read(twenty_four)->channels.size(), 1u);  // multichannel reads one colour plane

  PsdPattern wide = p;
  wide.width = 30001;
  Bytes none;
  EXPECT_EQ(write_pattern(wide, none).error().message(), "limit exceeded: pattern size");

  auto list = write_pattern_block(std::vector{p, p});
  ASSERT_TRUE(list);
  PatternBudget budget;
  auto both = parse_pattern_block_with(*list, budget);
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(both->size(), 2u);
  // The padding after the last record may be missing; a first length of 0 is an empty list.
  Bytes unpadded = *list;
  unpadded.resize(unpadded.size() - (4 - one.size() % 4) % 4);
  EXPECT_EQ(parse_pattern_block_with(unpadded, budget)->size(), 2u);
  EXPECT_TRUE(parse_pattern_block_with(Bytes{0, 0, 0, 0, 1, 2}, budget)->empty());
  // A failed list leaves the budget as it was.
  Bytes cut = *list;
  cut.resize(cut.size() - 10);
  const PatternBudget before = budget;
  EXPECT_TRUE(parse_pattern_block_with(cut, budget).error().message().starts_with("unexpected end of data"));
  EXPECT_EQ(budget.decoded, before.decoded);
}

TEST(PatternFiles, HeaderAndCount) {
  struct Case {
    Bytes bytes;
    const char* error;
  };
  const Case cases[] = {
      {{'8', 'B'}, "unexpected end of data at offset 0 (needed 2 more bytes)"},
      {{'8', 'B', 'P', 'X', 0, 1}, "invalid signature [56, 66, 80, 88], expected 8BPT"},
      {{'8', 'B', 'P', 'T', 0}, "unexpected end of data at offset 4 (needed 1 more bytes)"},
      {{'8', 'B', 'P', 'T', 0, 1, 0, 0}, "unexpected end of data at offset 6 (needed 2 more bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pat_file(c.bytes).error().message(), c.error);
  EXPECT_TRUE(parse_pat_file(Bytes{'8', 'B', 'P', 'T', 0, 1, 0, 0, 0, 0})->empty());
  // A count beyond the maximum reads no more than the maximum.
  PsdPattern p;
  p.mode = 1;
  p.width = p.height = 1;
  p.channels = {{0}};
  Bytes file = *write_pat_file(std::vector<PsdPattern>(MAX_PATTERNS_IN_FILE + 1, p));
  file[6] = 0x00;
  file[7] = 0x03;
  file[8] = 0x0D;
  file[9] = 0x40;  // 200,000
  EXPECT_EQ(parse_pat_file(file)->size(), MAX_PATTERNS_IN_FILE);
}

TEST(PatternRecords, PlacingChannels) {
  const PlaneLayout whole{1, 10, 1, 1, false};
  // At depth 1 the unused low bits of a whole channel's last byte are cleared.
  auto cleared = place_channel_plane(Bytes{0xFF, 0xFF}, whole, 0, 0, whole);
  EXPECT_EQ(*cleared, (Bytes{0xFF, 0xC0}));
  auto shifted = place_channel_plane(Bytes{0xC0}, PlaneLayout{1, 2, 1, 1, false}, 3, 0, whole);
  EXPECT_EQ(*shifted, (Bytes{0x18, 0x00}));
  EXPECT_EQ(place_channel_plane(Bytes{1}, PlaneLayout{1, 1, 1, 8, false}, 0, 0, whole).error().message(),
            "invalid data: incompatible pattern channel layouts");
  EXPECT_EQ(place_channel_plane(Bytes{1, 2}, PlaneLayout{1, 1, 1, 1, false}, 0, 0, whole).error().message(),
            "invalid data: pattern channel payload does not match its rectangle");
}

}  // namespace
}  // namespace ostrel::psd::patterns
