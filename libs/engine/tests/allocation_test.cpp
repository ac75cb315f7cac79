#include "ostrel/engine/allocation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/compose/masks_cache.hpp"
#include "ostrel/compose/shape_split.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/ops/tiles.hpp"
#include "ostrel/raster/surface.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine::allocation {
namespace {

TEST(Allocation, CountZeroIsEmpty) {
  EXPECT_TRUE(filled(0, Quad{1, 2, 3, 4}, "x")->empty());
  EXPECT_TRUE(filled(0, 1.0f, "x")->empty());
  EXPECT_TRUE(filled_bool(0)->empty());
  EXPECT_TRUE(capacity(0, "x")->empty());
  EXPECT_TRUE(capacity_tiles(0, "x")->empty());
}

TEST(Allocation, BuffersHoldWhatWasAskedFor) {
  EXPECT_EQ(*filled(3, Quad{1, 2, 3, 4}, "x"), std::vector<Quad>(3, Quad{1, 2, 3, 4}));
  EXPECT_EQ(*filled(2, 0.5f, "x"), (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(*filled_bool(2), (std::vector<bool>{false, false}));
  const auto room = capacity(10, "x");
  EXPECT_TRUE(room->empty());
  EXPECT_GE(room->capacity(), 10u);
}

TEST(Allocation, OversizedRequestsAreErrorsNotAborts) {
  const std::string overflow =
      "not enough memory for copying pixels (requested size overflowed); the document was not changed";
  EXPECT_EQ(filled(std::size_t{1} << 60, Quad{}, "copying pixels").error().message(), overflow);
  EXPECT_EQ(filled(std::size_t{1} << 62, 0.0f, "copying pixels").error().message(), overflow);
  EXPECT_EQ(capacity_tiles(std::size_t{1} << 61, "copying pixels").error().message(), overflow);
  EXPECT_EQ(error("copying pixels").message(), overflow);
  // Sizes that fit in 64 bits but no allocator grants.
  EXPECT_EQ(filled(std::size_t{1} << 59, Quad{}, "pasting pixels").error().message(),
            "not enough memory for pasting pixels (not enough memory for 9223372036854775808 bytes); the "
            "document was "
            "not changed");
  EXPECT_EQ(capacity(std::size_t{1} << 61, "filling pixels").error().message(),
            "not enough memory for filling pixels (not enough memory for 9223372036854775808 bytes); the "
            "document was "
            "not changed");
  // More than the machine has is refused before the allocator is asked (1 PiB).
  EXPECT_EQ(filled(std::size_t{1} << 46, Quad{}, "blending pixels").error().message(),
            "not enough memory for blending pixels (not enough memory for 1125899906842624 bytes); the document was "
            "not changed");
  EXPECT_EQ(filled_bool(std::numeric_limits<std::size_t>::max()).error().message(),
            "not enough memory for Content-Aware fill (not enough memory for 18446744073709551615 bytes); "
            "the document "
            "was not changed");
}

TEST(Allocation, ReadRegion) {
  raster::Surface rgba(test::RGBA8);
  const float red[4] = {1, 0, 0, 1};
  rgba.fill_rect({0, 0, 5, 5}, red);
  const auto samples = read_region(rgba, {0, 0, 10, 10}, "x");
  ASSERT_EQ(samples->size(), 400u);
  EXPECT_EQ((std::vector<float>(samples->begin(), samples->begin() + 4)), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ((*samples)[4 * 9], 0.0f);
  const raster::Surface grey({color::ColorMode::Grayscale, color::SampleType::U8, false});
  EXPECT_EQ(read_region(grey, {0, 0, 10, 10}, "x")->size(), 100u);
  EXPECT_TRUE(read_region(grey, {5, 0, 5, 10}, "x")->empty());
  EXPECT_TRUE(read_region(grey, {0, 5, 10, 4}, "x")->empty());
  const std::int32_t lo = std::numeric_limits<std::int32_t>::min(),
                     hi = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(read_region(rgba, {lo, lo, hi, hi}, "reading pixels").error(), error("reading pixels"));
  EXPECT_EQ(read_region(grey, {lo, lo, hi, hi}, "reading pixels").error(), error("reading pixels"));
}

// What the compositing caches hold beside the documents is memory of the process too, and counts
// against the documents' budget: a session without documents holds the combined mask it cached.
TEST(Allocation, TheCompositingCachesGiveWayToAnOpenTheBudgetAdmits) {
  compose::masks::purge_cache();
  compose::shape_split::purge_cache();
  compose::purge_effect_cache();
  const Session session;
  doc::vector::Subpath square;
  square.closed = true;
  for (auto [x, y] : {std::pair{40.0, 40.0}, {400.0, 40.0}, {400.0, 400.0}, {40.0, 400.0}})
    square.knots.push_back(doc::vector::Knot::corner({x, y}));
  doc::Layer layer("masked",
                   doc::LayerContent(raster::Surface({color::ColorMode::Rgb, color::SampleType::U8, true})));
  layer.vector_mask = doc::vector::VectorMask{};
  layer.vector_mask->path.subpaths.push_back(square);
  ASSERT_TRUE(compose::masks::combined_mask(layer, {0, 0, 512, 512}).has_value());
  const std::uint64_t cached = compose::masks::cache_bytes();
  ASSERT_GT(cached, 256u * 256u);
  // What a cache keeps is not the documents', and it gives way to what the budget admits, whatever
  // came first: an open that fits only without the cache empties it; one past the budget is
  // refused and leaves the cache as it was.
  EXPECT_EQ(documents_held(session), 0u);
  EXPECT_FALSE(admit_document_bytes(session, documents_budget(session) + 1, "opening a document"));
  EXPECT_EQ(compose::masks::cache_bytes(), cached);
  EXPECT_TRUE(admit_document_bytes(session, documents_budget(session) - cached / 2, "opening a document"));
  EXPECT_EQ(compose::masks::cache_bytes(), 0u);
}

// While a command runs, its buffers are weighed against what the budget leaves beside the open
// documents, and a refusal says what they hold and the preference that would admit the work, which
// does; a size the machine cannot hold at all keeps the machine's refusal, and outside every command
// only the machine's limit applies.
TEST(Allocation, WorkIsWeighedAgainstWhatTheBudgetLeaves) {
  compose::masks::purge_cache();
  compose::shape_split::purge_cache();
  compose::purge_effect_cache();
  Session session;
  session.prefs.prefs.performance.memory_usage_mb = 10;
  doc::Document d("held", 1024, 1024, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = test::pixel_layer("noise");
  std::vector<float> px(std::size_t{1024} * 1024 * 4);
  for (std::size_t k = 0; k < px.size(); ++k) px[k] = static_cast<float>(k % 251) / 250.0f;
  layer.content.raster()->write_region({0, 0, 1024, 1024}, px);
  d.layers.push_back(std::move(layer));
  session.add_document(std::move(d), std::nullopt);
  // Its 16 tiles of 256 KiB and their entries leave the budget a little under 6 MiB.
  const std::uint64_t room = documents_room(session);
  ASSERT_EQ(room >> 20, 5u);
  const std::string past =
      "not enough memory for Apply Image: it needs 6 MB and the memory budget leaves 5 MB; the open documents hold "
      "5 MB of the 10 MB memory preference, and a preference of 27 MB would admit it; the document was not changed";
  EXPECT_TRUE(admit_bytes(room + 1, "Apply Image"));
  {
    const WorkScope command(session);
    EXPECT_EQ(WorkScope::room(), room);
    EXPECT_TRUE(admit_bytes(room, "Apply Image"));
    EXPECT_EQ(admit_bytes(room + 1, "Apply Image").error().message(), past);
    EXPECT_EQ(capacity((room + 4) / 4, "Apply Image").error().message(), past);
    EXPECT_EQ(admit_bytes(std::uint64_t{1} << 60, "Apply Image").error().message(),
              "not enough memory for Apply Image (not enough memory for 1152921504606846976 bytes); the document was "
              "not changed");
    {
      // A background job's room is the one measured when it started.
      const WorkScope job(std::uint64_t{1} << 20);
      EXPECT_EQ(admit_bytes(std::uint64_t{2} << 20, "a job").error().message(),
                "not enough memory for a job: it needs 2 MB and the memory budget leaves 1 MB; the document was not "
                "changed");
    }
    EXPECT_EQ(WorkScope::room(), room);
  }
  EXPECT_FALSE(WorkScope::room());
  EXPECT_TRUE(admit_bytes(room + 1, "Apply Image"));
  session.prefs.prefs.performance.memory_usage_mb = 27;
  const WorkScope admitted(session);
  EXPECT_TRUE(admit_bytes(room + 1, "Apply Image"));
}

TEST(Allocation, SurfaceBytesCountEveryTileTheRectangleTouches) {
  const color::PixelFormat grey{color::ColorMode::Grayscale, color::SampleType::U8, false};
  constexpr std::uint64_t GREY_TILE = 65536 + ops::TILE_ENTRY_BYTES, RGBA_TILE = 4 * 65536 + ops::TILE_ENTRY_BYTES;
  struct Case {
    geom::Rect rect;
    color::PixelFormat format;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {{0, 0, 256, 256}, test::RGBA8, RGBA_TILE},
      {{0, 0, 257, 1}, grey, 2 * GREY_TILE},
      {{-1, -1, 1, 1}, grey, 4 * GREY_TILE},
      {{255, 255, 513, 257}, grey, 6 * GREY_TILE},
      {{5, 5, 5, 9}, grey, 0},
      {{0, 0, 4000, 4000}, grey, 16 * 16 * GREY_TILE},
  };
  for (const Case& c : cases) EXPECT_EQ(surface_bytes(c.rect, c.format), c.bytes) << c.rect.x0 << "," << c.rect.y0;
  const std::int32_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  EXPECT_GT(surface_bytes({lo, lo, hi, hi}, test::RGBA8), std::uint64_t{1} << 60);
}

}  // namespace
}  // namespace ostrel::engine::allocation
