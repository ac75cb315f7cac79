#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "history_samples.hpp"
#include "ostrel/ops/tiles.hpp"

namespace ostrel::ops {
namespace {

using namespace samples;

TEST(Tiles, SolidTileAtManyPositionsCountsEveryReferenceAndItsBytesOnce) {
  auto d = std::make_shared<doc::Document>("Solid", 2560, 2560, color::ColorMode::Rgb, color::SampleType::U8);
  d->layers.push_back(doc::Layer::raster("Layer 1", rgba8()));
  pixels(*d).fill_rect({0, 0, 2560, 2560}, std::array<float, 4>{1, 0, 0, 1});
  ASSERT_EQ(pixels(*d).tiles().size(), 100u);
  ASSERT_EQ(tile_ids(*d).size(), 1u);

  tiles::Tiles t;
  t.add(*d);
  ASSERT_EQ(t.counts().size(), 1u);
  EXPECT_TRUE(t.counts().begin()->second.count == 100);
  EXPECT_EQ(t.counts().begin()->second.bytes, TILE);
  EXPECT_TRUE(t.total() == TILE);

  t.remove(*d);
  EXPECT_TRUE(t.counts().empty());
  EXPECT_TRUE(t.total() == 0);
}

TEST(Tiles, SharedTilesCountOnceAndEqualCopiesCountTwice) {
  const auto base = make_doc(3);
  const auto shared_copy = std::make_shared<const doc::Document>(*base);
  // Writing a pixel with the value it already has still copies the shared tile: an equal copy.
  auto equal_copy = std::make_shared<doc::Document>(*base);
  pixels(*equal_copy).write_pixel(256, 0, std::array<float, 4>{0.5f, 0.25f, 0.125f, 1});
  ASSERT_TRUE(*equal_copy == *base);
  ASSERT_NE(tile_ids(*equal_copy), tile_ids(*base));

  tiles::Tiles t;
  t.add(*base);
  t.add(*shared_copy);
  EXPECT_TRUE(t.total() == 3 * TILE);
  for (const auto& [id, c] : t.counts()) EXPECT_TRUE(c.count == 2);

  t.add(*equal_copy);
  EXPECT_TRUE(t.total() == 4 * TILE);
  EXPECT_EQ(t.counts().size(), 4u);

  // Releasing the documents one by one gives back exactly what each alone held.
  t.remove(*base);
  EXPECT_TRUE(t.total() == 4 * TILE);
  t.remove(*shared_copy);
  EXPECT_TRUE(t.total() == 3 * TILE);
  t.remove(*equal_copy);
  EXPECT_TRUE(t.counts().empty());
  EXPECT_TRUE(t.total() == 0);
}

TEST(Tiles, RemovePassesOverTilesItDoesNotHold) {
  const auto a = make_doc(2);
  const auto stranger = make_doc(5);
  tiles::Tiles t;
  t.remove(*a);  // empty table
  EXPECT_TRUE(t.counts().empty());
  t.add(*a);
  t.remove(*stranger);
  EXPECT_EQ(t.counts().size(), 2u);
  EXPECT_TRUE(t.total() == 2 * TILE);
}

TEST(Tiles, BytesWithAddsOnlyTilesTheTableLacksEachOnce) {
  const auto base = make_doc(4);
  const auto next = edited(edited(base, 0), 3);  // two new tiles, two shared
  tiles::Tiles t;
  t.add(*base);

  SeenSet seen;
  U128 running = 10;
  t.bytes_with(*next, seen, running);
  EXPECT_TRUE(running == 10 + 2 * TILE);
  t.bytes_with(*next, seen, running);  // already seen
  EXPECT_TRUE(running == 10 + 2 * TILE);
}

TEST(Tiles, TileBytesMeasuresEachTileOnceAcrossDocuments) {
  const auto base = make_doc(4);
  const auto next = edited(base, 2);
  SeenSet seen;
  EXPECT_EQ(tile_bytes(*base, seen), 4 * TILE);
  EXPECT_EQ(tile_bytes(*next, seen), TILE);
  EXPECT_EQ(tile_bytes(*base, seen), 0u);
  EXPECT_EQ(seen.size(), 5u);
}

// What a document holds counts the files it keeps beside its tiles (an embedded smart object's
// source, a Photoshop block), each once however many documents or layers share it; the undo
// history's measure stays one of tiles.
TEST(Tiles, HeldBytesCountEachKeptFileOnce) {
  auto d = make_doc(1);
  const doc::SharedBytes file = doc::share_bytes(std::vector<std::uint8_t>(1 << 20, 7));
  doc::SmartObject smart;
  smart.source = doc::SmartSource::Embedded{"placed.psd", file};
  d->layers.push_back(doc::Layer("Placed", doc::LayerContent(smart)));
  d->layers.push_back(doc::Layer("Instance", doc::LayerContent(smart)));
  d->metadata.psd_global_blocks.push_back(doc::PsdBlock{{'l', 'n', 'k', '2'}, doc::share_bytes({1, 2, 3})});
  const auto copy = std::make_shared<const doc::Document>(*d);
  SeenSet seen;
  const std::uint64_t entries = pixels(*d).tiles().size() * TILE_ENTRY_BYTES;
  EXPECT_EQ(held_bytes(*d, seen), TILE + entries + (1 << 20) + 3);
  EXPECT_EQ(held_bytes(*copy, seen), entries);
  SeenSet tiles_only;
  EXPECT_EQ(tile_bytes(*d, tiles_only), TILE);
}

TEST(Tiles, EverySurfaceOfTheDocumentIsCounted) {
  auto d = make_doc(1);
  // The same tile held by a mask, an alpha channel, a pattern and the selection: five references.
  raster::Surface grey(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  grey.write_pixel(0, 0, std::array<float, 1>{1});
  d->layers[0].mask.emplace();
  d->layers[0].mask->surface = grey;
  d->channels.push_back(doc::AlphaChannel{"Alpha 1", grey});
  d->patterns.emplace_back();
  d->patterns.back().surface = grey;
  d->selection = grey;
  d->quick_mask = doc::AlphaChannel{"Quick Mask", grey};

  tiles::Tiles t;
  t.add(*d);
  const TileId grey_tile = grey.tiles().begin()->second.get();
  ASSERT_TRUE(t.counts().contains(grey_tile));
  EXPECT_TRUE(t.counts().at(grey_tile).count == 5);
  EXPECT_EQ(t.counts().at(grey_tile).bytes, 65536u);
  EXPECT_TRUE(t.total() == TILE + 65536);
}

}  // namespace
}  // namespace ostrel::ops
