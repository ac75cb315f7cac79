// A type layer's pixels: the text as far as the canvas shows it, with the margin layer effects reach
// into, drawn again when a move or a canvas change shows another part of it; the tiles a step leaves
// as they were stay shared with the history; the pixels count against the documents' budget.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/text/engine.hpp"
#include "text_edit.hpp"
#include "type_doc_fixture.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using testing::TypeDoc;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// All of the layer's text drawn, with no canvas around it: what the canvas shows of it must be this.
raster::Surface whole(const doc::Document& document, const doc::TextLayer& layer) {
  text::SharedEngine& shared = text::shared_engine();
  const std::lock_guard lock(shared.mutex);
  auto drawn = shared.engine.render(layer, text_format(document), resolution_of(document));
  EXPECT_TRUE(drawn);
  return drawn ? std::move(drawn->surface) : raster::Surface(text_format(document));
}

// The cache holds nothing outside the canvas and its margin, and inside them what the whole drawing
// holds there: the very same pixels, unless ink lies left of the margin. Positions are then measured
// from the margin's edge, the whole drawing's from the ink's: the pixels agree within the rounding
// of the whole drawing's float positions, and one step of the depth where that rounding tips one.
void expect_canvas_part_of_the_whole(const doc::Document& document, const doc::TextLayer& layer) {
  ASSERT_TRUE(layer.cache);
  const geom::Rect window = raster_window(document);
  const raster::Surface all = whole(document, layer);
  const geom::Rect ink = all.content_bounds();
  const geom::Rect shown = ink.intersect(window);
  ASSERT_FALSE(shown.is_empty());
  ASSERT_FALSE(ink == shown) << "the text must reach past the margin for this to show anything";
  const geom::Rect held = layer.cache->content_bounds();
  EXPECT_TRUE(shown.union_with(held) == shown) << held.x0 << "," << held.y0 << "," << held.x1 << "," << held.y1;
  const std::vector<float> got = layer.cache->read_region(shown), want = all.read_region(shown);
  if (ink.x0 >= window.x0) {
    EXPECT_EQ(got, want);
    return;
  }
  ASSERT_EQ(got.size(), want.size());
  const double step = document.depth == color::SampleType::U8    ? 1.0 / 255
                      : document.depth == color::SampleType::U16 ? 1.0 / 65535
                                                                 : 0.0;
  const double tolerance = step + 8 * std::ldexp(double(ink.width()), -24);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tolerance) << i;
}

// Bytes of the tiles that only the history's states hold.
std::uint64_t history_bytes(TypeDoc& t) {
  return t.session.active_doc()->history.unique_bytes_besides(t.document(), {});
}

// Twelve letters: the fixture's 'A' a triangle, 'o' a bowl, 'B' a box. At 1200 pt each is some 700
// pixels wide and 900 tall, so that the margin around a small canvas cuts slanted, curved and
// straight edges.
constexpr const char* WIDE = "AoBAoBAoBAoB";

TEST(TypeRaster, TheCacheIsTheTextAsFarAsTheCanvasShowsItWhereverTheTextGoes) {
  struct Mode {
    color::ColorMode mode;
    color::SampleType depth;
  };
  for (const Mode m : {Mode{color::ColorMode::Rgb, color::SampleType::U8},
                       Mode{color::ColorMode::Cmyk, color::SampleType::U16},
                       Mode{color::ColorMode::Lab, color::SampleType::F32}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(m.mode) << " depth " << int(m.depth));
    TypeDoc t({}, 64, 64);
    t.session.active_doc()->doc = std::make_shared<const doc::Document>("D", 64, 64, m.mode, m.depth);
    // From beside the canvas's left edge far past its right one, the baseline below it.
    const Value made = t.run("type.create", Value{{"text", WIDE}, {"font", "Fixture Sans"}, {"size", 1200},
                                                  {"x", -200}, {"y", 700}});
    const doc::LayerId id{made["layer"].get<std::uint64_t>()};
    const auto text = [&]() -> const doc::TextLayer& { return *t.document().layer(id)->content.text(); };
    expect_canvas_part_of_the_whole(t.document(), text());
    // What type.create answers is what the layer holds.
    const geom::Rect held = text().cache->content_bounds();
    EXPECT_EQ(made["bounds"], (Value{held.x0, held.y0, held.x1, held.y1}));

    // Moved, it shows letters that lay beyond the margin; moved by whole tiles, too.
    for (const auto& [dx, dy] : {std::pair{-2500, -400}, std::pair{-1024, 256}, std::pair{2900, 0}}) {
      SCOPED_TRACE(::testing::Message() << "moved by " << dx << ", " << dy);
      t.run("layer.translate", Value{{"layer", id.value}, {"dx", dx}, {"dy", dy}});
      expect_canvas_part_of_the_whole(t.document(), text());
    }
    // Scaled about the origin by a free transform, and on a grown canvas.
    t.run("edit.transform", Value{{"layer", id.value}, {"matrix", {0.75, 0, 0, 0.75, 0, 0}}});
    expect_canvas_part_of_the_whole(t.document(), text());
    t.run("image.canvasSize", Value{{"width", 1500}, {"height", 900}, {"anchor", "topLeft"}});
    expect_canvas_part_of_the_whole(t.document(), text());
    t.run("image.canvasSize", Value{{"width", 700}, {"height", 640}, {"anchor", "bottomRight"}});
    expect_canvas_part_of_the_whole(t.document(), text());
  }
}

TEST(TypeRaster, AStepThatChangesNoPixelAddsNoTileToTheHistory) {
  // Twelve 300 pt letters inside a wide canvas: a cache of sixteen tiles, nine across.
  TypeDoc t({}, 3000, 1000);
  const Value made =
      t.run("type.create", Value{{"text", WIDE}, {"font", "Fixture Sans"}, {"size", 300}, {"x", 20}, {"y", 400}});
  const doc::LayerId id{made["layer"].get<std::uint64_t>()};
  const auto cache_bytes = [&] {
    std::uint64_t n = 0;
    for (const auto& entry : t.document().layer(id)->content.text()->cache->tiles())
      n += entry.second->data.size();
    return n;
  };
  ASSERT_GT(cache_bytes(), 3 * MiB);
  const struct {
    const char* what;
    Value params;
  } unchanged[] = {
      {"a new name", Value{{"name", "Renamed"}}},
      {"the same text again", Value{{"text", WIDE}}},
      {"sharp edges, which draw as smooth ones do", Value{{"antialias", "sharp"}}},
      {"kerning set where the font has no pairs", Value{{"kerning", 0}}},
  };
  for (const auto& c : unchanged) {
    Value params = c.params;
    params["layer"] = id.value;
    const std::uint64_t before = history_bytes(t);
    t.run("type.edit", params);
    EXPECT_EQ(history_bytes(t) - before, 0u) << c.what;
  }
  // A new last letter redraws the tiles under it; the others stay shared.
  const std::uint64_t before = history_bytes(t);
  t.run("type.edit", Value{{"layer", id.value}, {"replace", {{"start", 11}, {"end", 12}, {"text", "A"}}}});
  const std::uint64_t added = history_bytes(t) - before;
  EXPECT_GT(added, 0u);
  EXPECT_LT(added, cache_bytes() / 3);
}

TEST(TypeRaster, WhatTheLayerHoldsCountsAgainstTheDocumentsBudget) {
  // With 24 MiB for the documents, 1000 pt text across a 4000-pixel canvas is more than there is
  // room for; the same text beside a small canvas holds only what the canvas shows, and fits. The
  // answer is the same whatever number of threads the pool has.
  const Value params{{"text", WIDE}, {"font", "Fixture Sans"}, {"size", 1000}, {"x", 0}, {"y", 900}};
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{0}}) {
    SCOPED_TRACE(threads == 0 ? std::string("the whole pool") : std::to_string(threads) + " threads");
    std::optional<base::WorkerLimit> limit;
    if (threads > 0) limit.emplace(threads);

    TypeDoc big({}, 4000, 1000);
    big.session.prefs.prefs.performance.memory_usage_mb = 24;
    const std::string refused = big.error("type.create", params);
    EXPECT_TRUE(refused.starts_with("not enough memory for rendering the text")) << refused;
    EXPECT_TRUE(refused.ends_with("the document was not changed")) << refused;
    EXPECT_TRUE(big.document().layers.empty());
    EXPECT_EQ(big.steps(), 0u);

    TypeDoc small({}, 64, 64);
    small.session.prefs.prefs.performance.memory_usage_mb = 24;
    small.run("type.create", params);
    EXPECT_EQ(small.document().layers.size(), 1u);
  }
}

}  // namespace
}  // namespace ostrel::cmds::type
