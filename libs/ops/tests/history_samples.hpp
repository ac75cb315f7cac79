#pragma once
// Documents whose tiles the tests can name: one RGBA 8-bit raster layer whose stored tiles are all
// distinct objects, and edits that copy exactly one of them.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/document_walk.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/ops/history.hpp"
#include "ostrel/ops/tiles.hpp"

namespace ostrel::ops::samples {

inline color::PixelFormat rgba8() {
  return {color::ColorMode::Rgb, color::SampleType::U8, true};
}

// The sample buffer of one RGBA 8-bit tile.
inline constexpr std::uint64_t TILE = 4 * 256 * 256;

inline raster::Surface& pixels(doc::Document& d) {
  return *d.layers.at(0).content.raster();
}

// A document with `count` stored tiles in one row, each its own object.
inline std::shared_ptr<doc::Document> make_doc(int count) {
  auto d = std::make_shared<doc::Document>("Sample", 256u * count, 256u, color::ColorMode::Rgb,
                                           color::SampleType::U8);
  d->layers.push_back(doc::Layer::raster("Layer 1", rgba8()));
  const std::array<float, 4> px{0.5f, 0.25f, 0.125f, 1};
  for (int i = 0; i < count; ++i) pixels(*d).write_pixel(i * 256, 0, px);
  return d;
}

// A copy of `from` whose tile `index` is replaced by a copy with one pixel changed.
inline DocumentRef edited(const DocumentRef& from, int index, float value = 0.75f) {
  auto next = std::make_shared<doc::Document>(*from);
  const std::array<float, 4> px{value, value, value, 1};
  pixels(*next).write_pixel(index * 256 + 7, 9, px);
  return next;
}

inline std::set<TileId> tile_ids(const doc::Document& d) {
  std::set<TileId> out;
  doc::for_each_surface(d, [&](const raster::Surface& s) {
    for (const auto& [coord, tile] : s.tiles()) out.insert(tile.get());
  });
  return out;
}

inline LayerSelection sel(std::optional<std::uint64_t> active, std::vector<std::uint64_t> selected) {
  LayerSelection s;
  if (active) s.active = doc::LayerId{*active};
  for (std::uint64_t id : selected) s.selected.push_back(doc::LayerId{id});
  return s;
}

// The history's table must count exactly the tile references of its undo and redo documents: a
// recount from scratch gives the same entries, counts and total.
inline void expect_table_matches(const History& h) {
  ASSERT_TRUE(h.tiles().has_value());
  tiles::Tiles fresh;
  for (const HistoryState& e : h.undo_entries()) fresh.add(*e.document);
  for (const HistoryState& e : h.redo_entries()) fresh.add(*e.document);
  const auto& have = h.tiles()->counts();
  EXPECT_EQ(have.size(), fresh.counts().size());
  for (const auto& [id, want] : fresh.counts()) {
    const auto it = have.find(id);
    ASSERT_NE(it, have.end()) << "a held tile is not counted";
    EXPECT_TRUE(it->second.count == want.count);
    EXPECT_EQ(it->second.bytes, want.bytes);
  }
  EXPECT_TRUE(h.tiles()->total() == fresh.total());
}

}  // namespace ostrel::ops::samples
