// A bundle opened for a pass band by band: each band renders as it would from the whole load, its
// surfaces hold only the tiles of the bands at work, and a damaged bundle is refused with the
// whole load's own message, whichever band meets the damage first.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/lazy_bundle.hpp"
#include "ostrel/format/store/object.hpp"
#include "ostrel/format/store/object_hash.hpp"
#include "ostrel/format/store/sources.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "roundtrip_fixture_test.hpp"

namespace lazy_bundle_test {

using namespace ostrel;
using namespace ostrel::format;
using namespace bundle_test;
using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<std::string, Bytes>>;

// Grey with alpha at 16 bits a sample. deep_gray() passes two default components with it, where
// the RGBA8 surfaces pass four.
constexpr color::PixelFormat GRAYA16{color::ColorMode::Grayscale, color::SampleType::U16, true};

// Canvas 700 × 600: three columns and three rows of tiles, with tiles off the canvas too.
doc::Document plain_layers() {
  // Tiles are 256 pixels a side, so the last column and row are cut by the canvas: 700 - 512
  // leaves 188 pixels of column 2, and 600 - 512 leaves 88 rows of row 2.
  doc::Document d("plain", 700, 600, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(
      raster_layer("Background", surface_with(RGBA8, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 2}}, 1, {1, 1, 1, 1})));
  // Tile {-1, 0} ends at x = 0 and tile {4, 4} starts at 1024, so no band of the canvas meets
  // either one. The damage test picks {4, 4} for that reason.
  doc::Layer multiply = raster_layer("Multiply", surface_with(RGBA8, {{1, 1}, {2, 2}, {-1, 0}, {4, 4}}, 11));
  multiply.blend = color::blend::BlendMode::Multiply;
  multiply.opacity = 0.6f;
  // The same content at two places of two layers.
  multiply.content.raster()->put_tiles(raster::TileEntry{{0, 2}, pattern_tile(RGBA8, 1)});
  doc::Layer screen = raster_layer("Screen", surface_with(RGBA8, {{0, 0}, {2, 1}}, 21));
  screen.blend = color::blend::BlendMode::Screen;
  // Tile objects are named by the hash of their content, so this tile in row 1 and Multiply's in
  // row 2 are one stored object. Two different bands of 256 rows need it.
  screen.content.raster()->put_tiles(raster::TileEntry{{1, 1}, pattern_tile(RGBA8, 1)});
  doc::Layer hidden = raster_layer("Hidden", surface_with(RGBA8, {{1, 0}}, 31));
  // The layer isn't drawn, but its tile still belongs to the document: the damage cases expect a
  // broken one to be refused just as the whole load refuses it.
  hidden.visible = false;
  doc::Layer overlay = raster_layer("Overlay", surface_with(RGBA8, {{1, 1}, {1, 2}}, 41));
  overlay.blend = color::blend::BlendMode::Overlay;
  overlay.fill_opacity = 0.7f;
  // The loop goes over pointers because the elements of a braced list are const and could only be
  // copied. The four locals are moved from after this.
  for (auto* l : {&multiply, &screen, &hidden, &overlay}) d.layers.push_back(std::move(*l));
  d.channels.push_back(doc::AlphaChannel{});
  d.channels.back().name = "Alpha 1";
  d.channels.back().surface = surface_with(GRAY8, {{0, 1}}, 51);
  return d;
}

doc::Document masks_and_groups() {
  doc::Document d = plain_layers();
  d.name = "masks";
  // Layer 1 is Multiply. The last member is the feather radius: with 0 the document can still be
  // passed band by band, while the 6.5 in feathered() makes the bundle hold it whole.
  d.layers[1].mask = doc::LayerMask{surface_with(GRAY8, {{1, 1}, {0, 2}}, 61, {1}), true, false, 0.8f, 0};
  doc::Layer clipped = raster_layer("Clipped", surface_with(RGBA8, {{1, 1}, {2, 1}}, 71));
  clipped.clipped = true;
  doc::Layer base = raster_layer("Base", surface_with(RGBA8, {{1, 1}, {1, 2}}, 81));
  doc::Layer group("Group", doc::LayerContent(doc::GroupContent{}));
  // Children run from bottom to top, as the document's layers do, so Base goes in before Clipped,
  // which is clipped to it. Clipped also has a tile at {2, 1}, where Base has none.
  group.content.group()->children.push_back(std::move(base));
  group.content.group()->children.push_back(std::move(clipped));
  group.opacity = 0.9f;
  // The layer is called Levels but holds a brightness and contrast adjustment. The only tiles it
  // brings are those of its mask.
  doc::Layer levels("Levels",
                    doc::LayerContent(doc::adjust::Adjustment(doc::adjust::BrightnessContrast{30, 40, false})));
  levels.mask = doc::LayerMask{surface_with(GRAY8, {{0, 0}, {2, 2}}, 91, {0}), true, false, 1, 0};
  // A fill has no tiles at all, so it has to show in every band without anything being supplied
  // for it.
  doc::Layer fill("Fill", doc::LayerContent(doc::Fill(color::Color{color::ColorMode::Rgb, {0.2f, 0.4f, 0.9f, 0}, 1})));
  fill.opacity = 0.3f;
  doc::TextLayer text;
  text.text = "cached";
  // The tiles of a text layer sit in its cached surface, which tiles_held() counts beside raster
  // content and masks.
  text.cache = surface_with(RGBA8, {{2, 1}}, 101);
  doc::Layer text_layer("Text", doc::LayerContent(std::move(text)));
  for (auto* l : {&group, &levels, &fill, &text_layer}) d.layers.push_back(std::move(*l));
  return d;
}

doc::Document deep_gray() {
  // At 530 rows the third tile row shows only 18 of its rows (512 to 530). In bands of 100 the
  // last one runs from 500 to 530 and takes in tile rows 1 and 2.
  doc::Document d("deep", 600, 530, color::ColorMode::Grayscale, color::SampleType::U16);
  d.layers.push_back(raster_layer("Background", surface_with(GRAYA16, {{0, 0}, {1, 1}, {2, 2}}, 111, {0.5f, 1})));
  doc::Layer top = raster_layer("Top", surface_with(GRAYA16, {{1, 0}, {1, 1}, {0, 2}}, 121));
  top.blend = color::blend::BlendMode::Darken;
  d.layers.push_back(std::move(top));
  return d;
}

// Layer effects need the layer's extent and neighbouring pixels: held whole from open on.
doc::Document with_effects() {
  doc::Document d = plain_layers();
  // Layer 2 is Screen. One effect on this one layer is enough for banded() to be false for the
  // whole document.
  d.layers[2].effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::ColorOverlay>(
      doc::effects::ColorOverlay{{}, color::Color{color::ColorMode::Rgb, {0.25f, 0.5f, 0.75f, 0}, 1}}));
  return d;
}

doc::Document feathered() {
  doc::Document d = plain_layers();
  // Blurring a mask edge needs pixels from beyond the band, so this one feathered mask is expected
  // to turn banding off.
  d.layers[1].mask = doc::LayerMask{surface_with(GRAY8, {{1, 1}}, 131, {1}), true, false, 1, 6.5f};
  return d;
}

// Counts places and not distinct contents: a tile shared by two layers counts twice. The figure is
// therefore comparable between a lazily opened document and a wholly loaded one.
std::size_t tiles_held(const doc::Document& d) {
  std::size_t n = 0;
  // A lambda can't name itself, so it's handed in as `self` to descend into groups. The written
  // return type is required, because the recursive call comes before one could be deduced.
  const auto count = [&](const auto& self, const std::vector<doc::Layer>& layers) -> void {
    for (const doc::Layer& l : layers) {
      if (const auto* s = l.content.raster()) n += s->tiles().size();
      if (const auto* t = l.content.text(); t && t->cache) n += t->cache->tiles().size();
      if (l.mask) n += l.mask->surface.tiles().size();
      if (const auto* g = l.content.group()) self(self, g->children);
    }
  };
  count(count, d.layers);
  for (const doc::AlphaChannel& c : d.channels) n += c.surface.tiles().size();
  return n;
}

// Every tile a surface of the document holds meets `rect`.
bool only_within(const doc::Document& d, const geom::Rect& rect) {
  bool ok = true;
  const auto check = [&](const raster::Surface& s) {
    // The tile's coordinate is turned into canvas pixels first: tile {1, 1} covers 256 to 512 both
    // ways, so it meets a band of rows 200 to 300 but not one of rows 100 to 200.
    for (const auto& [coord, tile] : s.tiles()) ok = ok && !coord.rect().intersect(rect).is_empty();
  };
  const auto walk = [&](const auto& self, const std::vector<doc::Layer>& layers) -> void {
    for (const doc::Layer& l : layers) {
      if (const auto* s = l.content.raster()) check(*s);
      if (l.mask) check(l.mask->surface);
      if (const auto* g = l.content.group()) self(self, g->children);
    }
  };
  walk(walk, d.layers);
  return ok;
}

// Cuts the canvas into full-width bands from the top, the last one shortened to the canvas height.
// For 600 rows in steps of 256 that gives 0 to 256, 256 to 512 and 512 to 600. A rectangle is
// left, top, right, bottom.
std::vector<geom::Rect> bands_of(const doc::Document& d, std::int32_t rows) {
  std::vector<geom::Rect> out;
  const std::int32_t w = static_cast<std::int32_t>(d.size.width), h = static_cast<std::int32_t>(d.size.height);
  for (std::int32_t y = 0; y < h; y += rows) out.push_back({0, y, w, std::min(h, y + rows)});
  return out;
}

// Compares bytes with no tolerance, so a band has to go through exactly the same arithmetic as the
// whole load. The sizes are compared first, which keeps memcmp inside both buffers.
bool same_pixels(const compose::Buffer& a, const compose::Buffer& b) {
  return a.rect == b.rect && a.pixels.size() == b.pixels.size() &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(compose::Rgba)) == 0;
}

// Renders each band twice, once from the wholly loaded document and once from the lazy one, for
// each mix of document, band height and supply order. The tile counts at the end show whether
// releasing really let go.
TEST(LazyBundle, BandsRenderAsTheWholeLoadAndHoldOnlyTheirTiles) {
  const struct {
    const char* what;
    doc::Document (*make)();
    bool banded;
  } cases[] = {
      {"plain layers", plain_layers, true},          {"masks, groups, clipping, fills", masks_and_groups, true},
      {"16-bit grey", deep_gray, true},              {"layer effects", with_effects, false},
      {"feathered mask", feathered, false},
  };
  for (const auto& c : cases) {
    const Bytes archive = *save_to_bytes(c.make(), {});
    auto whole = load_from_bytes_with(archive, {});
    ASSERT_TRUE(whole) << c.what << ": " << whole.error().message();
    auto reader = zip::ZipReader::open(archive);
    ASSERT_TRUE(reader);
    store::ZipSource source(*reader);
    // Bands of 256 rows line up with the tile rows, so a tile belongs to one band. Bands of 100 do
    // not: tile row 0 serves the bands at 0, 100 and 200, and the last of these also needs tile
    // row 1.
    for (const std::int32_t rows : {256, 100}) {
      for (const bool overlapped : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", bands of " + std::to_string(rows) + (overlapped ? ", overlapped" : ""));
        auto lazy = store::LazyBundle::open(source, {});
        ASSERT_TRUE(lazy) << lazy.error().message();
        // This is a reference to the bundle's own document, whose surfaces gain and lose tiles
        // with each supply and release, so it must not be used once `lazy` is gone.
        const doc::Document& d = (*lazy)->document();
        EXPECT_EQ((*lazy)->banded(), c.banded);
        const compose::pattern::PreparedPatterns whole_patterns(*whole);
        const compose::Ctx whole_ctx = compose::Ctx::for_doc(*whole, whole_patterns);
        const compose::pattern::PreparedPatterns patterns(d);
        // The context is built once, before the first supply, and then serves every band. It
        // therefore has to work with tiles that arrive in the document later.
        const compose::Ctx ctx = compose::Ctx::for_doc(d, patterns);
        const std::vector<geom::Rect> bands = bands_of(d, rows);
        compose::Buffer expected, got;
        for (std::size_t i = 0; i < bands.size(); ++i) {
          // Overlapped: the next band is supplied before the last one is released.
          if (!overlapped || i == 0) { ASSERT_TRUE((*lazy)->supply(bands[i])); }
          // A document that isn't banded keeps all its tiles from open on, so the check would fail
          // for it by design.
          if (c.banded && !overlapped) { EXPECT_TRUE(only_within(d, bands[i])); }
          ASSERT_TRUE(compose::render_tiled_into(*whole, bands[i], 256, whole_ctx, expected));
          ASSERT_TRUE(compose::render_tiled_into(d, bands[i], 256, ctx, got));
          EXPECT_TRUE(same_pixels(expected, got)) << "band " << i;
          // Neighbouring bands may share tiles. Rows 0 to 100 and 100 to 200 both use tile row 0,
          // so the release that follows must leave what the band just supplied still needs.
          if (overlapped && i + 1 < bands.size()) { ASSERT_TRUE((*lazy)->supply(bands[i + 1])); }
          (*lazy)->release(bands[i]);
        }
        EXPECT_TRUE((*lazy)->finish());
        if (c.banded) {
          EXPECT_EQ(tiles_held(d), 0u) << "every band released";
        } else {
          // For a document held whole, release() must drop nothing: after the last band it has as
          // many tiles as the ordinary load.
          EXPECT_EQ(tiles_held(d), tiles_held(*whole));
        }
      }
    }
  }
}

// ---- Damaged bundles ----

Entries entries_of(const Bytes& archive) {
  // Keeps the archive's order, which callers rely on when they take the first entry for the
  // manifest. UINT64_MAX lifts the size bound on each read.
  auto reader = zip::ZipReader::open(archive);
  Entries out;
  for (const zip::Entry& e : reader->entries()) out.emplace_back(e.name, *reader->read(e, UINT64_MAX));
  return out;
}

// Writing the entries anew gives each one a CRC that fits its present data, so replaced content
// gets past the archive's own check and is caught by the hash.
Bytes archive_of(const Entries& entries) {
  zip::ZipWriter w;
  for (const auto& [name, data] : entries) EXPECT_TRUE(w.add(name, data));
  return *std::move(w).finish();
}

// The archive with the tile objects of these contents replaced by other content, so that each
// fails its hash.
Bytes damaged(const doc::Document& d, const std::vector<std::shared_ptr<raster::Tile>>& tiles) {
  Entries e = entries_of(*save_to_bytes(d, {}));
  for (const auto& t : tiles) {
    // The entry is found through the hash of the sound pixels. The replacement is a valid frame of
    // the same length filled with 9, so only its hash can give it away.
    const std::string name = store::tile_entry_name(store::hash_bytes(t->data));
    for (auto& [entry, data] : e)
      if (entry == name) data = store::compress_frame(Bytes(t->data.size(), 9));
  }
  return archive_of(e);
}

std::string whole_error(const Bytes& archive, const LoadOptions& options = {}) {
  auto r = load_from_bytes_with(archive, options);
  return r ? std::string("loaded") : r.error().message();
}

// Opens the archive and passes over it in bands of 256 rows; the first error, or "loaded".
std::string lazy_error(const Bytes& archive, const LoadOptions& options = {}) {
  auto reader = zip::ZipReader::open(archive);
  if (!reader) return reader.error().message();
  store::ZipSource source(*reader);
  auto lazy = store::LazyBundle::open(source, options);
  if (!lazy) return lazy.error().message();
  // The calls follow the order a pass uses: open, then supply and release for each band, then
  // finish. An error at any stage ends the pass, since damage no band meets still has to be
  // reported before the end.
  for (const geom::Rect& band : bands_of((*lazy)->document(), 256)) {
    if (auto r = (*lazy)->supply(band); !r) return r.error().message();
    (*lazy)->release(band);
  }
  if (auto r = (*lazy)->finish(); !r) return r.error().message();
  return "loaded";
}

const std::shared_ptr<raster::Tile>& tile_at(const raster::Surface& s, geom::TileCoord c) {
  return s.tiles().at(c);
}

TEST(LazyBundle, DamageIsRefusedWithTheWholeLoadsMessage) {
  const doc::Document d = plain_layers();
  const raster::Surface& background = *d.layers[0].content.raster();
  const raster::Surface& multiply = *d.layers[1].content.raster();
  const raster::Surface& hidden = *d.layers[3].content.raster();
  const struct {
    const char* what;
    std::vector<std::shared_ptr<raster::Tile>> tiles;
  } cases[] = {
      {"a tile of the first band", {tile_at(multiply, {1, 1})}},
      {"a tile of the last band", {tile_at(background, {1, 2})}},
      // The later band meets the bottom layer's tile; the first band meets a tile that comes later
      // in the load's order, and the whole load reports the bottom layer's.
      {"two tiles, the later band's first in the load", {tile_at(background, {1, 2}), tile_at(hidden, {1, 0})}},
      {"a hidden layer's tile", {tile_at(hidden, {1, 0})}},
      {"a tile off the canvas", {tile_at(multiply, {4, 4})}},
      {"an alpha channel's tile", {tile_at(d.channels[0].surface, {0, 1})}},
  };
  for (const auto& c : cases) {
    const Bytes archive = damaged(d, c.tiles);
    const std::string expected = whole_error(archive);
    // Without this check a damaged tile that both loads overlooked would pass, since "loaded"
    // equals "loaded".
    EXPECT_NE(expected, "loaded") << c.what;
    EXPECT_EQ(lazy_error(archive), expected) << c.what;
  }
  // Limits and conversion failures are met on open, after the tiles the load would read first.
  LoadOptions budget;
  // Room for three RGBA8 tiles, 3 × 4 × 65,536 = 786,432 bytes, while Background alone has five.
  budget.max_total_bytes = 3 * RGBA8.bytes_per_pixel() * raster::TILE_PIXELS;
  const Bytes sound = *save_to_bytes(d, {});
  EXPECT_EQ(lazy_error(sound, budget), whole_error(sound, budget));
  // The equality above would also hold if both loads failed for some other reason, so the kind of
  // error is pinned here.
  EXPECT_TRUE(lazy_error(sound, budget).starts_with("limit exceeded: bundle expands beyond"));
  // The undamaged archive passes with default options, which shows that the errors above come from
  // the damage and the budget.
  EXPECT_EQ(lazy_error(sound), "loaded");
}

TEST(LazyBundle, AConversionFailureAfterADamagedTileReportsTheTile) {
  doc::Document d = plain_layers();
  // An empty pattern is refused after every layer's tiles were read.
  doc::Pattern p;
  p.id = "p";
  p.name = "empty";
  // The pattern is saved with a valid width of 1 and only made empty afterwards, by editing the
  // manifest's text.
  p.width = 1;
  p.height = 1;
  p.surface = surface_with(RGBA8, {{0, 0}}, 141);
  d.patterns.push_back(p);
  Entries e = entries_of(damaged(d, {tile_at(*d.layers[2].content.raster(), {2, 1})}));
  std::string text(e.front().second.begin(), e.front().second.end());
  // The search depends on the manifest being written with a space after the colon. The assertion
  // below stops the test if that layout changes, before replace() is given a position that doesn't
  // exist.
  const std::string key = "\"width\": 1";
  ASSERT_NE(text.find(key), std::string::npos);
  text.replace(text.find(key), key.size(), "\"width\": 0");
  e.front().second.assign(text.begin(), text.end());
  const Bytes archive = archive_of(e);
  const std::string expected = whole_error(archive);
  // The whole load reads Screen's tile before it comes to the pattern, so the tile is what it
  // reports. The lazy load meets the pattern while opening, before any band is supplied, and must
  // still name the tile.
  EXPECT_TRUE(expected.ends_with("content does not match its hash")) << expected;
  EXPECT_EQ(lazy_error(archive), expected);
}

TEST(LazyBundle, AFailedSupplyAddsNothing) {
  const doc::Document d = plain_layers();
  const Bytes archive = damaged(d, {tile_at(*d.layers[2].content.raster(), {2, 1})});
  auto reader = zip::ZipReader::open(archive);
  store::ZipSource source(*reader);
  auto lazy = store::LazyBundle::open(source, {});
  ASSERT_TRUE(lazy);
  // This band is tile row 1, which holds the damaged tile {2, 1} of Screen and also sound tiles of
  // Background, Multiply and Overlay. None of the sound ones may stay behind after the refusal.
  const geom::Rect band{0, 256, 700, 512};
  EXPECT_FALSE((*lazy)->supply(band));
  EXPECT_EQ(tiles_held((*lazy)->document()), 0u);
  // A failed supply leaves the bundle usable: the first band doesn't touch the damaged tile, so it
  // is still supplied.
  EXPECT_TRUE((*lazy)->supply({0, 0, 700, 256}));
  EXPECT_GT(tiles_held((*lazy)->document()), 0u);
}

// Read from the file by position, entries give the bytes and the refusals of the reader over memory.
TEST(ZipFileSource, ReadsAsTheArchiveInMemory) {
  zip::ZipWriter w;
  const Bytes good(5000, 7);
  ASSERT_TRUE(w.add("good", good));
  ASSERT_TRUE(w.add("damaged", Bytes(3000, 1)));
  Bytes archive = *std::move(w).finish();
  {
    auto r = zip::ZipReader::open(archive);
    // Flips one bit in the entry's data and leaves its recorded CRC alone. The reader that found
    // the offset ends with this block, and the altered archive is opened afresh below.
    archive[r->find("damaged")->data_offset + 10] ^= 1;
  }
  const ostrel::test_support::TempFolder dir("ostrel-zip-file");
  const std::filesystem::path path = dir.path() / "archive.zip";
  // The stream is a temporary, so it's flushed and closed at the end of this statement, before the
  // file is opened for reading.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                              static_cast<std::streamsize>(archive.size()));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto reader = zip::ZipReader::open(archive);
  ASSERT_TRUE(reader);
  store::ZipSource memory(*reader);
  store::ZipFileSource file(*reader, fd);
  // Turns either outcome into text, so one comparison covers both the bytes and the error message.
  const auto text = [](const auto& r) {
    return r ? std::string(r->begin(), r->end()) : "error: " + r.error().message();
  };
  for (const char* name : {"good", "damaged", "absent"}) {
    // A bound of 10,000 admits both entries. One of 4,000 refuses "good" with its 5,000 bytes and
    // still admits "damaged" with 3,000.
    for (const std::uint64_t max : {std::uint64_t{10000}, std::uint64_t{4000}}) {
      SCOPED_TRACE(std::string(name) + " within " + std::to_string(max));
      Bytes a, b;
      EXPECT_EQ(text(file.view(name, max, a)), text(memory.view(name, max, b)));
      EXPECT_EQ(text(file.view_hashed(name, max, a)), text(memory.view_hashed(name, max, b)));
      EXPECT_EQ(text(file.get(name, max)), text(memory.get(name, max)));
    }
  }
  Bytes scratch;
  EXPECT_FALSE(file.view("damaged", 10000, scratch)) << "its CRC";
  EXPECT_TRUE(file.view_hashed("damaged", 10000, scratch)) << "left to the object's hash";
  // Neither a failed CRC nor an absent entry counts as a cut file.
  EXPECT_FALSE(file.cut_short());
  // A file that lost its end reads as cut short.
  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  // Shortens the file behind the source's back, through a second descriptor, while the first one
  // stays open.
  ASSERT_EQ(::ftruncate(writer, 100), 0);
  ::close(writer);
  // The read still succeeds after the cut, so a caller has to ask cut_short() afterwards to know
  // that the bytes can't be relied on.
  EXPECT_TRUE(file.view_hashed("damaged", 10000, scratch));
  EXPECT_TRUE(file.cut_short());
  ::close(fd);
  std::filesystem::remove(path);
}

}  // namespace lazy_bundle_test
