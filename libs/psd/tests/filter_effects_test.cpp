/*
 * Checks the filter effects block by writing items to bytes, parsing them back and comparing the
 * values and a second write. The refusal tests take valid bytes, change single length, version or
 * count bytes at computed offsets and expect a given error text. Both tests start from the same
 * sample item, so its id length and slot layout feed the offsets used later.
 */
#include "ostrel/psd/filter_effects.hpp"

#include <gtest/gtest.h>

namespace ostrel::psd::filter_effects {
namespace {

// The rectangle is 2 rows by 3 columns, so a whole 8-bit plane is 6 bytes; the extra rectangle is
// 1 by 2, so its plane is 2. Changing the 13-character id moves the offsets in the refusal test.
FilterEffectsItem sample_item() {
  FilterEffectsItem item;
  item.id = "1f2e3d4c-0000";
  item.version = 1;
  item.rect = Rect{0, 0, 2, 3};
  item.depth = 8;
  item.max_channels = 1;
  // Raw red plane, an empty slot, an RLE plane with 4-byte row counts.
  item.channels = {EffectsPlane{Compression::Raw, Bytes{1, 2, 3, 4, 5, 6}}, std::nullopt,
                   EffectsPlane{Compression::Rle, Bytes{0, 0, 0, 2, 0, 0, 0, 2, 0xFE, 9, 0xFE, 8}}};
  item.extra_rect = Rect{0, 0, 1, 2};
  item.extra = EffectsPlane{Compression::Raw, Bytes{255, 128}};
  return item;
}

TEST(PsdFilterEffects, ItemsRoundTripAndDecode) {
  FilterEffects fx;
  fx.items = {sample_item(), sample_item()};
  fx.items[1].extra.reset();
  // The id length is stored in one byte, so 300 characters are cut to 255 on writing. That is why
  // only the first item is compared whole below.
  fx.items[1].id = std::string(300, 'x');
  const Bytes bytes = fx.to_bytes();
  EXPECT_EQ(bytes.size() % 4, 0u);
  auto back = FilterEffects::parse(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->items.size(), 2u);
  EXPECT_EQ(back->items[0], fx.items[0]);
  EXPECT_EQ(back->items[1].id.size(), 255u);
  EXPECT_EQ(back->to_bytes(), bytes);

  // Two 4-byte row counts of 2 come first; then 0xFE repeats the next byte 257 - 254 = 3 times,
  // giving one row of 9s and one of 8s.
  auto rle = back->items[0].channels[2]->decode(3, 2, 8);
  ASSERT_TRUE(rle) << rle.error().message();
  EXPECT_EQ(*rle, (Bytes{9, 9, 9, 8, 8, 8}));
  auto mask = back->items[0].decoded_mask();
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->second, (Bytes{255, 128}));
  EXPECT_FALSE(back->items[1].decoded_mask());

  // An empty block: the version and an empty run.
  const Bytes empty = FilterEffects{}.to_bytes();
  EXPECT_EQ(empty, (Bytes{0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(FilterEffects::parse(empty)->items.empty());

  // Code 7 is kept.
  FilterEffects other;
  other.items = {sample_item()};
  other.items[0].channels[0]->compression = compression_from_code(7);
  auto again = FilterEffects::parse(other.to_bytes());
  ASSERT_TRUE(again);
  EXPECT_EQ(code_of(again->items[0].channels[0]->compression), 7);
  EXPECT_EQ(again->to_bytes(), other.to_bytes());
}

TEST(PsdFilterEffects, TrailingBytesAndRefusals) {
  const Bytes empty = FilterEffects{}.to_bytes();
  auto with = [&](Bytes extra) {
    Bytes b = empty;
    b.insert(b.end(), extra.begin(), extra.end());
    return FilterEffects::parse(b);
  };
  EXPECT_TRUE(with({0, 0, 0}));
  EXPECT_EQ(with({0, 0, 0, 0}).error().message(), "invalid data: filter effects: 4 unexpected bytes after the data");
  EXPECT_TRUE(with(Bytes(8, 0)));
  // Eight further bytes are read as a length. A length of 9 ends at offset 12 + 8 = 20 with
  // nothing behind it, so 9 bytes are missing; a length of 0 is accepted above.
  EXPECT_EQ(with({0, 0, 0, 0, 0, 0, 0, 9}).error(), PsdError::unexpected_end(20, 9));

  for (std::uint8_t v : {0, 4}) {
    Bytes b = empty;
    b[3] = v;
    EXPECT_EQ(FilterEffects::parse(b).error().message(),
              "invalid data: filter effects version " + std::to_string(v));
  }
  EXPECT_EQ(FilterEffects::parse(Bytes{0, 0, 0, 1, 0}).error(), PsdError::unexpected_end(4, 7));

  FilterEffects fx;
  fx.items = {sample_item()};
  fx.items[0].max_channels = 64;
  EXPECT_TRUE(FilterEffects::parse(fx.to_bytes()));
  fx.items[0].max_channels = 65;
  EXPECT_EQ(FilterEffects::parse(fx.to_bytes()).error().message(),
            "limit exceeded: filter effects: too many channels");

  // An item body with bytes after its last slot.
  fx.items[0].max_channels = 1;
  Bytes b = fx.to_bytes();
  // Version 4, block length 8, id length 1, id 13 and item version 4 put the item's 8-byte length
  // at offset 30.
  const std::size_t item_len_at = 4 + 8 + 1 + 13 + 4;
  b[item_len_at + 7] += 1;
  // The length was already raised, so the - 1 lands on the old end of the body. This works only
  // while the body length fits in its low byte. The block length at byte 11 must grow too, to
  // cover the inserted zero.
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(item_len_at + 8 + b[item_len_at + 7] - 1), 0);
  b[11] += 1;
  EXPECT_EQ(FilterEffects::parse(b).error().message(),
            "invalid data: filter effects item 1f2e3d4c-0000: 1 unexpected bytes");

  Bytes p1 = {0, 0, 0, 0, 0, 0, 0, 1, 0};
  Reader r(p1);
  EXPECT_EQ(read_plane(r).error().message(), "invalid data: filter effects: plane shorter than its compression field");

  // A two-byte run gives at most 128 bytes, so 10 bytes can give 640 at most, short of the 1000
  // asked for.
  const EffectsPlane rle{Compression::Rle, Bytes(10, 0)};
  EXPECT_EQ(rle.decode(100, 10, 8).error().message(), "invalid data: filter effects: plane larger than its data can hold");
  const EffectsPlane raw{Compression::Raw, Bytes(4, 0)};
  EXPECT_EQ(raw.decode(0xFFFFFFFFFFull, 0xFFFFFFFFFull, 8).error().message(), "limit exceeded: decoded size overflow");
}

}  // namespace
}  // namespace ostrel::psd::filter_effects
