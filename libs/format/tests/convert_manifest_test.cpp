// Document values to manifest records and back: default pixels, tile order, shared tiles, nesting
// bounds, ids, and every check the loader makes of what a record promises.

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "ostrel/format/convert/hex.hpp"
#include "ostrel/format/convert/loader.hpp"
#include "ostrel/format/convert/to_manifest.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "roundtrip_fixture_test.hpp"

using namespace ostrel;
using namespace ostrel::format;
using namespace bundle_test;

namespace {

// Serves what a collector gathered; counts the fetches.
class CollectedFetch final : public store::Fetch {
 public:
  // Copies the tile bytes and keeps the blob handles at construction, so what the collector
  // gathers afterwards is not served. Build it after the conversions whose tiles the load will
  // need.
  explicit CollectedFetch(const store::Collect& c) {
    for (const auto& [h, t] : c.tiles) tiles[h] = t.tile->data;
    for (const auto& [h, b] : c.blobs) blobs[h] = b;
  }
  std::expected<std::vector<std::uint8_t>, FormatError> tile(std::string_view hash,
                                                             std::uint64_t len) override {
    // Counted before the lookup, so a fetch that fails counts too.
    ++tile_fetches;
    auto it = tiles.find(std::string(hash));
    if (it == tiles.end()) return std::unexpected(FormatError::corrupt("missing tile"));
    // The length comes from the caller's idea of the tile's size. A record with a changed pixel
    // format thus ends here with "wrong length", which one of the surface cases expects.
    if (it->second.size() != len) return std::unexpected(FormatError::corrupt("wrong length"));
    return it->second;
  }
  std::expected<doc::SharedBytes, FormatError> blob(std::string_view hash) override {
    auto it = blobs.find(std::string(hash));
    if (it == blobs.end()) return std::unexpected(FormatError::corrupt("missing blob"));
    return it->second;
  }
  std::map<std::string, std::vector<std::uint8_t>> tiles;
  std::map<std::string, doc::SharedBytes> blobs;
  int tile_fetches = 0;
};

// Gives the bare text of a corruption error, without the prefix that message() adds. For another
// kind of error it returns a marked text, so a failed comparison shows what really came back.
std::string corrupt_text(const FormatError& e) {
  const auto* c = e.get_if<FormatError::Corrupt>();
  return c ? c->text : "not corrupt: " + e.message();
}

// Wraps from the inside out: a count of 2 gives a group holding a group holding the layer, and 0
// gives the layer back unchanged.
doc::Layer nest(doc::Layer inner, int groups) {
  for (int i = 0; i < groups; ++i) {
    doc::Layer g("g", doc::LayerContent(doc::GroupContent{}));
    g.content.group()->children.push_back(std::move(inner));
    // The push above left this variable moved-from, so it must be given the new group before the
    // next pass or the return uses it.
    inner = std::move(g);
  }
  return inner;
}

TEST(ConvertSurface, DefaultPixelAndTileOrder) {
  store::Collect sink;
  raster::Surface white = raster::Surface::with_default(RGBA8, std::vector<float>{1, 1, 1, 1});
  manifest::SurfaceM m = convert::surface_m(white, sink);
  EXPECT_EQ(m.default_pixel, "ffffffff");
  EXPECT_TRUE(m.tiles.empty());
  EXPECT_EQ(m.format, RGBA8);

  // 4660 is 0x1234, and dividing by 65535 makes the 16-bit sample come out as exactly that number.
  // The expected text "3412" shows that the low byte is written first.
  raster::Surface gray = raster::Surface::with_default(GRAY16, std::vector<float>{4660.0f / 65535.0f});
  EXPECT_EQ(convert::surface_m(gray, sink).default_pixel, "3412");

  // Positions are given out of order on purpose. The record must sort them by the first coordinate
  // and then by the second, whatever order they were put in.
  raster::Surface s = surface_with(GRAY8, {{1, 5}, {0, 5}, {1, 2}, {0, 2}}, 3);
  m = convert::surface_m(s, sink);
  ASSERT_EQ(m.tiles.size(), 4u);
  const std::pair<int, int> order[] = {{0, 2}, {0, 5}, {1, 2}, {1, 5}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m.tiles[i].tx, order[i].first);
    EXPECT_EQ(m.tiles[i].ty, order[i].second);
    EXPECT_TRUE(store::is_object_hash(m.tiles[i].hash));
  }
  // The two surfaces converted earlier had no tiles, so the count in the shared sink belongs to
  // this surface alone.
  EXPECT_EQ(sink.tiles.size(), 4u);
}

TEST(ConvertSurface, SharedTileHasOneName) {
  store::Collect sink;
  raster::Surface a = surface_with(RGBA8, {{0, 0}}, 9);
  raster::Surface b(RGBA8);
  // Puts the tile held by the first surface at another position of a second one. Its hash must
  // come from the tile and not from where it lies.
  b.put_tiles(raster::TileEntry{{3, 3}, a.tiles().begin()->second});
  EXPECT_EQ(convert::surface_m(a, sink).tiles[0].hash, convert::surface_m(b, sink).tiles[0].hash);
  EXPECT_EQ(sink.tiles.size(), 1u);
}

TEST(ConvertLayer, AbsentPartsStayAbsent) {
  store::Collect sink;
  doc::Layer plain = raster_layer("plain", raster::Surface(RGBA8));
  manifest::LayerM m = convert::layer_m(plain, sink);
  // One negated "or" covers four optional parts, so a failure here does not say which of them was
  // present.
  EXPECT_FALSE(m.mask || m.vector_mask || m.fill_cache || m.video);
  doc::Layer empty("g", doc::LayerContent(doc::GroupContent{}));
  m = convert::layer_m(empty, sink);
  ASSERT_TRUE(std::holds_alternative<manifest::GroupM>(m.content));
  EXPECT_TRUE(std::get<manifest::GroupM>(m.content).children.empty());
  doc::Layer text("t", doc::LayerContent(doc::TextLayer{}));
  m = convert::layer_m(text, sink);
  EXPECT_FALSE(std::get<manifest::TextM>(m.content).cache);
  // The sink served all three conversions, so this also shows that the text layer without a cache
  // stored no blob.
  EXPECT_TRUE(sink.blobs.empty());
}

TEST(ConvertNesting, HundredGroupsSaveAndLoadButNotOneMore) {
  std::vector<doc::Layer> ok;
  ok.push_back(nest(raster_layer("r", raster::Surface(RGBA8)), 100));
  // The result of check_nesting is truthy when it refuses, the reverse of what the loader returns,
  // so false means accepted.
  EXPECT_FALSE(convert::check_nesting(ok));
  std::vector<doc::Layer> deep;
  deep.push_back(nest(raster_layer("r", raster::Surface(RGBA8)), 101));
  EXPECT_TRUE(convert::check_nesting(deep));
  // An empty group at the 101st level holds nothing too deep.
  std::vector<doc::Layer> empty_end;
  // 100 groups around an empty one make 101 groups, yet the innermost layer still has just 100
  // groups above it. With 101 wraps the raster layer has 101 above it and is refused.
  empty_end.push_back(nest(doc::Layer("e", doc::LayerContent(doc::GroupContent{})), 100));
  EXPECT_FALSE(convert::check_nesting(empty_end));

  // The loader applies the same bound.
  store::Collect sink;
  manifest::LayerM ok_m = convert::layer_m(ok[0], sink);
  CollectedFetch fetch(sink);
  convert::Loader loader(fetch, true);
  EXPECT_TRUE(loader.layer(ok_m, 0));
  std::uint64_t largest = 0;
  // The id scan walks the nested records by itself and has to keep the same bound. It reports a
  // refusal by returning false, without an error text.
  EXPECT_TRUE(convert::max_ids({ok_m}, 0, largest));
  // Conversion to a record does not enforce the bound. That lets the test build a record that is
  // too deep and hand it to the loader.
  manifest::LayerM deep_m = convert::layer_m(deep[0], sink);
  auto r = loader.layer(deep_m, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "limit exceeded: layer groups nested deeper than 100");
  EXPECT_FALSE(convert::max_ids({deep_m}, 0, largest));
}

TEST(ConvertLoader, SurfaceChecks) {
  store::Collect sink;
  // RGB without alpha takes three bytes a pixel. The cases below rely on that: two bytes are too
  // few for the default pixel, and adding alpha changes the length of a tile.
  raster::Surface rgb8 =
      surface_with(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, false}, {{0, 0}}, 5);
  manifest::SurfaceM good = convert::surface_m(rgb8, sink);
  CollectedFetch fetch(sink);

  struct Case {
    const char* what;
    manifest::SurfaceM record;
    std::string error;
  };
  // Each record is the good one with a single defect, so the error expected can come from that
  // defect alone.
  std::vector<Case> cases;
  manifest::SurfaceM m = good;
  m.default_pixel = "0000000";
  cases.push_back({"odd digits", m, "bad hex `0000000`"});
  // Four digits are valid hex, so this passes the digit check and fails on size: two bytes where
  // the format needs three. The record still comes from the case before, with its default pixel
  // replaced.
  m.default_pixel = "0000";
  cases.push_back({"one byte short", m, "default pixel has wrong size for its format"});
  m = good;
  // 8,388,607 is 2^23 - 1, one past the largest coordinate that loads. The edge test further down
  // accepts 8,388,606 and -8,388,608.
  m.tiles[0].tx = 8'388'607;
  cases.push_back({"beyond the range", m, "tile (8388607, 0) is outside the coordinate range"});
  m = good;
  m.tiles.push_back(m.tiles[0]);
  cases.push_back({"same position twice", m, "duplicate tile (0, 0)"});
  m = good;
  m.format.alpha = true;
  // The default pixel grows to four bytes along with the format. Otherwise its size check would
  // refuse the record and the tile length would not be reached.
  m.default_pixel = "00000000";
  cases.push_back({"hash fetched for another size", m, "wrong length"});
  for (const Case& c : cases) {
    // A loader remembers the size under which it met a hash, so a new one is used for every case
    // to keep one case from changing the error of the next.
    convert::Loader loader(fetch, true);
    auto r = loader.surface(c.record);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(corrupt_text(r.error()), c.error) << c.what;
  }

  // A hash already met under another size in this load.
  convert::Loader loader(fetch, true);
  // This load has to succeed first: it ties the hash to the three-byte tile size. The same record
  // with alpha then fails in the loader's own check, with a different text than the fetch gives.
  ASSERT_TRUE(loader.surface(good));
  manifest::SurfaceM alpha = good;
  alpha.format.alpha = true;
  alpha.default_pixel = "00000000";
  auto r = loader.surface(alpha);
  ASSERT_FALSE(r);
  EXPECT_EQ(corrupt_text(r.error()), "tile " + good.tiles[0].hash + " is referenced with different sizes");

  // The edges of the coordinate range load; the same hash twice is fetched once and shared.
  manifest::SurfaceM edges = good;
  edges.tiles[0].tx = 8'388'606;
  edges.tiles[0].ty = -8'388'608;
  edges.tiles.push_back(manifest::TileRef{0, 0, good.tiles[0].hash});
  convert::Loader fresh(fetch, true);
  // Earlier loads went through the same fetch object, so the counter starts again from zero.
  fetch.tile_fetches = 0;
  auto s = fresh.surface(edges);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(fetch.tile_fetches, 1);
  EXPECT_EQ(s->tiles().begin()->second, std::next(s->tiles().begin())->second);

  // Without tiles: the default pixel everywhere.
  manifest::SurfaceM empty{RGBA8, "10203040", {}};
  auto e = fresh.surface(empty);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->tiles().empty());
  EXPECT_EQ(convert::hex(e->default_bytes()), "10203040");
}

TEST(ConvertLoader, IdsCompsAndSmartObjects) {
  store::Collect sink;
  doc::Layer a = raster_layer("a", raster::Surface(RGBA8));
  doc::SmartObject so;
  // Both layers are built from this one object, so their records carry the same contents id, 77.
  so.contents_id = 77;
  so.source = doc::SmartSource::Embedded{"x", bytes_of("x")};
  doc::Layer s1("s1", doc::LayerContent(so));
  doc::Layer s2("s2", doc::LayerContent(so));
  doc::SmartObject link;
  link.source = doc::SmartSource::Linked{"/same/path"};
  manifest::LayerM la = convert::layer_m(a, sink);
  manifest::LayerM ls1 = convert::layer_m(s1, sink), ls2 = convert::layer_m(s2, sink);
  manifest::LayerM ll1 = convert::layer_m(doc::Layer("l1", doc::LayerContent(link)), sink);
  manifest::LayerM ll2 = convert::layer_m(doc::Layer("l2", doc::LayerContent(link)), sink);
  // With the id removed the loader must supply one. For linked sources it has to give layers with
  // the same path the same id, even when ids are not kept.
  std::get<manifest::SmartM>(ll1.content).contents_id.reset();
  std::get<manifest::SmartM>(ll2.content).contents_id.reset();
  // Copied before the ids are removed, so the first pair still carries 77. Embedded objects
  // without an id get different ids, although their bytes are equal.
  manifest::LayerM le1 = ls1, le2 = ls2;
  std::get<manifest::SmartM>(le1.content).contents_id.reset();
  std::get<manifest::SmartM>(le2.content).contents_id.reset();
  CollectedFetch fetch(sink);

  for (bool keep : {true, false}) {
    // One loader serves the whole pass, because the ids it hands out must agree across calls: two
    // layers sharing contents, and a layer and the comp that refers to it.
    convert::Loader loader(fetch, keep);
    auto x = loader.layer(la, 0);
    ASSERT_TRUE(x);
    // When ids are kept the loaded layer has its old id; otherwise it must have a new one.
    EXPECT_EQ(x->id == a.id, keep);
    auto y1 = loader.layer(ls1, 0), y2 = loader.layer(ls2, 0);
    ASSERT_TRUE(y1 && y2);
    EXPECT_EQ(y1->content.smart()->contents_id, y2->content.smart()->contents_id);
    EXPECT_EQ(y1->content.smart()->contents_id == 77, keep);
    auto k1 = loader.layer(ll1, 0), k2 = loader.layer(ll2, 0);
    EXPECT_EQ(k1->content.smart()->contents_id, k2->content.smart()->contents_id);
    auto e1 = loader.layer(le1, 0), e2 = loader.layer(le2, 0);
    EXPECT_NE(e1->content.smart()->contents_id, e2->content.smart()->contents_id);

    manifest::LayerCompM comp;
    comp.states.push_back(manifest::CompStateM{a.id.value, true, std::nullopt, std::nullopt});
    comp.states.push_back(manifest::CompStateM{5, true, std::nullopt, std::nullopt});
    comp.states.push_back(manifest::CompStateM{std::numeric_limits<std::uint64_t>::max(), {}, {}, {}});
    // Must follow the load of the layer, whose id the first state refers to. The states with ids
    // that no loaded layer has are mapped as well: 5 becomes the largest 64-bit number minus 5.
    // The largest number itself would give 0 that way, but comes out as 2^63.
    auto c = loader.comp(comp);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->states[0].layer, x->id);
    EXPECT_EQ(c->states[1].layer.value, std::numeric_limits<std::uint64_t>::max() - 5);
    EXPECT_EQ(c->states[2].layer.value, std::uint64_t{1} << 63);
  }
}

TEST(ConvertLoader, RepairsAndRefusals) {
  store::Collect sink;
  doc::SmartObject so;
  so.source = doc::SmartSource::Linked{"p"};
  so.warp = geom::Warp{};
  so.warp->style = geom::WarpStyle::Custom;
  so.warp->mesh = geom::BezierMesh::identity(geom::WarpBounds{0, 0, 10, 10}, 1, 1);
  // The identity matrix, row by row; index 4, spoiled below, is its middle element.
  so.perspective = std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1};
  manifest::LayerM good = convert::layer_m(doc::Layer("s", doc::LayerContent(so)), sink);
  CollectedFetch fetch(sink);
  convert::Loader loader(fetch, true);

  auto kept = loader.layer(good, 0);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->content.smart()->warp && kept->content.smart()->perspective);

  const auto smart_of = [](manifest::LayerM& l) -> manifest::SmartM& {
    return std::get<manifest::SmartM>(l.content);
  };
  manifest::LayerM bad = good;
  // Spoils the mesh and the perspective in one record. The layer must still load, losing just
  // those two parts, since a damaged transform is repaired by dropping it and not by refusing the
  // document.
  smart_of(bad).warp->mesh->us.front() = 0.1;
  (*smart_of(bad).perspective)[4] = std::numeric_limits<double>::quiet_NaN();
  auto repaired = loader.layer(bad, 0);
  ASSERT_TRUE(repaired);
  EXPECT_FALSE(repaired->content.smart()->warp);
  EXPECT_FALSE(repaired->content.smart()->perspective);
  manifest::LayerM short_mesh = good;
  // One point too few for a 1 by 1 mesh, which costs the layer its warp.
  smart_of(short_mesh).warp->mesh->points.pop_back();
  EXPECT_FALSE(loader.layer(short_mesh, 0)->content.smart()->warp);
  manifest::LayerM no_mesh = good;
  // A mesh that is absent is treated differently from one that is damaged: the warp stays, even
  // with the custom style.
  smart_of(no_mesh).warp->mesh.reset();
  EXPECT_TRUE(loader.layer(no_mesh, 0)->content.smart()->warp);

  manifest::LayerM block = good;
  // The key of a block has to be hex. The error names the first pair that is not, "lm", and
  // concerns the key, not the blob behind the hash.
  block.psd_blocks.emplace_back("lmfx", store::hash_bytes({}));
  auto r = loader.layer(block, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(corrupt_text(r.error()), "bad hex `lm`");

  manifest::LayerM video = good;
  video.video = manifest::VideoDataM{};
  // Three edited frames against two original ones. The surfaces themselves are valid, so the
  // difference in count is what gets refused.
  video.video->frames.assign(3, manifest::SurfaceM{RGBA8, "00000000", {}});
  video.video->original_frames =
      std::vector<manifest::SurfaceM>(2, manifest::SurfaceM{RGBA8, "00000000", {}});
  r = loader.layer(video, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(corrupt_text(r.error()), "video original frame count differs from edited frame count");
}

}  // namespace
