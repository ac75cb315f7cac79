/*
 * Checks two PSD formats: vector paths stored as 26-byte records and the list of metadata items in
 * a shmd block. Path tests turn subpaths into records, look at the stored bytes and read the
 * subpaths back, including record orders the writer does not produce. Metadata tests assemble
 * items by hand, then compare a parse and write with the input or expect an exact error for
 * damaged lengths and counts.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/psd/metadata.hpp"
#include "ostrel/psd/path.hpp"

namespace ostrel::psd {
namespace {

using path::PathData;
using path::PsdKnot;
using path::PsdSubpath;

// The points are in the order incoming handle, anchor, outgoing handle, with the handles 0.01 to
// either side of the anchor.
PsdKnot knot(double x, double y, bool linked) { return PsdKnot{{x - 0.01, y}, {x, y}, {x + 0.01, y}, linked}; }

TEST(PsdPath, LeadingRecordsAndFixedPointCoordinates) {
  const PathData empty = PathData::from_subpaths({}, true);
  const Bytes b = empty.to_bytes();
  // Even without subpaths there are two leading records of 26 bytes, so the second record's
  // selector ends at byte 27.
  ASSERT_EQ(b.size(), 52u);
  EXPECT_EQ(b[1], 6);
  EXPECT_EQ(b[27], 8);
  EXPECT_EQ(b[29], 1);  // the fill starts with all pixels

  struct Case {
    double v;
    std::array<std::uint8_t, 4> bytes;
  };
  // Coordinates are signed 32-bit numbers with 24 fraction bits: 0.5 times 2^24 is 0x00800000. The
  // range runs from -128 to just under 128, so 128 and -500 take the nearest limit, and NaN
  // becomes 0.
  const Case cases[] = {{0.5, {0x00, 0x80, 0x00, 0x00}},
                        {-1.0, {0xFF, 0x00, 0x00, 0x00}},
                        {128.0, {0x7F, 0xFF, 0xFF, 0xFF}},
                        {-500.0, {0x80, 0x00, 0x00, 0x00}},
                        {std::nan(""), {0, 0, 0, 0}},
                        {1.5 / 16777216.0, {0, 0, 0, 2}}};  // halves away from zero
  for (const Case& c : cases) {
    PsdSubpath sub{{PsdKnot{{0, 0}, {c.v, 0}, {0, 0}, true}}, 0, true};
    const Bytes out = PathData::from_subpaths({sub}, false).to_bytes();
    // Third record is the knot; its anchor is the second point, stored y then x.
    const std::size_t x_at = 2 * 26 + 26 + 2 + 8 + 4;
    EXPECT_EQ((std::array<std::uint8_t, 4>{out[x_at], out[x_at + 1], out[x_at + 2], out[x_at + 3]}), c.bytes)
        << c.v;
  }
}

TEST(PsdPath, SubpathsRoundTripAndOddRecordOrders) {
  const std::vector<PsdSubpath> subs = {
      {{knot(0.25, 0.5, true), knot(0.75, 0.5, false), knot(0.5, 0.125, true)}, 2, true},
      {{knot(0.1, 0.2, false), knot(0.3, 0.4, true)}, 0, false},
  };
  const PathData data = PathData::from_subpaths(subs, false);
  // Two leading records, then one length record and the knots for each subpath: 2 + 1 + 3 + 1 + 2
  // = 9.
  EXPECT_EQ(data.records.size(), 2u + 1 + 3 + 1 + 2);
  const auto back = data.subpaths();
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t s = 0; s < 2; ++s) {
    EXPECT_EQ(back[s].closed, subs[s].closed);
    EXPECT_EQ(back[s].operation, subs[s].operation);
    ASSERT_EQ(back[s].knots.size(), subs[s].knots.size());
    for (std::size_t k = 0; k < subs[s].knots.size(); ++k) {
      EXPECT_EQ(back[s].knots[k].linked, subs[s].knots[k].linked);
      // The tolerance is one step of the stored format, since 0.1 and the like have no exact
      // fixed-point form.
      EXPECT_NEAR(back[s].knots[k].anchor.x, subs[s].knots[k].anchor.x, 1.0 / 16777216);
      EXPECT_NEAR(back[s].knots[k].in_ctrl.x, subs[s].knots[k].in_ctrl.x, 1.0 / 16777216);
      EXPECT_NEAR(back[s].knots[k].out_ctrl.y, subs[s].knots[k].out_ctrl.y, 1.0 / 16777216);
    }
  }

  // Knots without a length record make a subpath of their own kind with no operation; knots beyond
  // the announced count continue the last subpath when their kind matches.
  PathData loose;
  // Selectors 1 and 2 are both closed knots, so they share a subpath; selector 4 is an open knot
  // and starts another. Selector 6 adds no knot.
  loose.records = {{6, {}}, {1, {}}, {2, {}}, {4, {}}};
  auto l = loose.subpaths();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].operation, 0xFFFF);
  EXPECT_TRUE(l[0].closed);
  EXPECT_EQ(l[0].knots.size(), 2u);
  EXPECT_FALSE(l[1].closed);
}

TEST(PsdPath, KnotCountSaturatesAndMaskBlockBody) {
  PsdSubpath big;
  big.closed = true;
  big.knots.assign(70000, knot(0.5, 0.5, true));
  const PathData data = PathData::from_subpaths({big}, false);
  // The knot count is 16 bits wide, so 70000 is cut to 65535. The records must be cut with it, or
  // the surplus knots would be read as part of the same subpath.
  EXPECT_EQ(data.records.size(), 2u + 1 + 65535);
  EXPECT_EQ(data.records[2].payload[0], 0xFF);
  EXPECT_EQ(data.records[2].payload[1], 0xFF);

  // A default PathData has no records at all, not even the two leading ones, so only the two
  // 4-byte numbers are written.
  path::VectorMaskBlock block{PathData{}, 3, 1};
  EXPECT_EQ(block.to_bytes(), (Bytes{0, 0, 0, 3, 0, 0, 0, 1}));
}

// The header is 16 bytes: signature, key, flag, three padding bytes and the data length at 12 to
// 15. The data follows with no padding of its own.
Bytes shmd_item(std::uint8_t flag, std::array<std::uint8_t, 3> pad, Bytes data) {
  Bytes b = {'8', 'B', 'I', 'M', 'c', 'm', 'l', 's', flag, pad[0], pad[1], pad[2]};
  put_u32(b, static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(PsdMetadata, ItemsSplitAndJoinExactly) {
  Bytes block = {0, 0, 0, 2};
  const Bytes a = shmd_item(1, {0, 0, 0}, {1, 2, 3});
  const Bytes b = shmd_item(0, {9, 8, 7}, {});
  block.insert(block.end(), a.begin(), a.end());
  block.insert(block.end(), b.begin(), b.end());
  auto items = metadata::parse_shmd(block);
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_TRUE((*items)[0].copy_on_sheet);
  // Padding is kept as stored; writing zeros instead would break the byte-for-byte comparison
  // below.
  EXPECT_EQ((*items)[1].padding, (std::array<std::uint8_t, 3>{9, 8, 7}));
  EXPECT_EQ(metadata::write_shmd(*items), block);

  // A flag byte other than 0 or 1 reads as true and is written as 1.
  Bytes seven = {0, 0, 0, 1};
  const Bytes s = shmd_item(7, {0, 0, 0}, {5});
  seven.insert(seven.end(), s.begin(), s.end());
  auto one = metadata::parse_shmd(seven);
  ASSERT_TRUE(one);
  // The 4-byte count and the item's signature and key put the flag at offset 12. The input is
  // changed to what the writer should give.
  seven[12] = 1;
  EXPECT_EQ(metadata::write_shmd(*one), seven);
}

TEST(PsdMetadata, MalformedBlocks) {
  EXPECT_TRUE(metadata::parse_shmd(Bytes{0, 0, 0, 0})->empty());
  EXPECT_EQ(metadata::parse_shmd(Bytes{0, 0, 0, 0, 1, 2}).error().message(),
            "invalid data: trailing bytes after metadata items");
  EXPECT_EQ(metadata::parse_shmd(Bytes{0, 0}).error(), PsdError::unexpected_end(0, 2));
  Bytes three = {0, 0, 0, 3};
  three.resize(44, 0);
  // Three items need at least 48 bytes and 40 follow the count, so 8 are missing. The zeros are
  // not valid signatures either, so the size check has to come first.
  EXPECT_EQ(metadata::parse_shmd(three).error(), PsdError::unexpected_end(4, 8));
  Bytes overrun = {0, 0, 0, 1};
  Bytes item = shmd_item(0, {0, 0, 0}, {1, 2});
  item[15] = 9;  // the length now claims 9 bytes
  overrun.insert(overrun.end(), item.begin(), item.end());
  // The data starts at 4 + 16 = 20 and holds 2 of the 9 bytes claimed.
  EXPECT_EQ(metadata::parse_shmd(overrun).error(), PsdError::unexpected_end(20, 7));
  Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF};
  // The smallest size for this count exceeds 32 bits, so the product has to be computed in 64
  // bits; if it wrapped, the reported shortfall would be wrong.
  EXPECT_EQ(metadata::parse_shmd(huge).error(), PsdError::unexpected_end(4, 0xFFFFFFFFull * 16));
}

}  // namespace
}  // namespace ostrel::psd
