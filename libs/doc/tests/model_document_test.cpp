/*
 * Exercises Document as a whole: its defaults, the background layer it can create, copies that
 * share memory, the order in which its surfaces are visited, and editing of the layer tree. Copies
 * are plain value copies, so equality alone cannot show whether memory was shared; the tests
 * therefore also compare tile and payload addresses and reference counts. Several tests start from
 * the sample full_document and rely on its layer order, for example the smart object at top-level
 * index 4. Ids come from one global counter, which is why some checks depend on the order in which
 * objects are created.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "model_samples.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/document_ids.hpp"
#include "ostrel/doc/document_slices.hpp"
#include "ostrel/doc/document_walk.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::doc {
namespace {

using namespace model_samples;

// Every tile of every surface of the document, in walk order.
std::vector<const raster::Tile*> tiles_of(const Document& doc) {
  // Raw addresses are collected to tell a shared tile from an equal one. They hold only while the
  // document lives and its tiles are not replaced.
  std::vector<const raster::Tile*> out;
  for_each_surface(doc, [&](const raster::Surface& s) {
    for (const auto& [coord, tile] : s.tiles()) out.push_back(tile.get());
  });
  return out;
}

TEST(ModelDocument, NewHasTheDefaults) {
  // Drawing an id first gives a lower bound: the document has to take a later one from the same
  // counter.
  const std::uint64_t before = draw_id();
  const Document doc("Untitled-1", 0, 0, ColorMode::Lab, SampleType::F32);
  EXPECT_GT(doc.id, before);
  EXPECT_EQ(doc.name, "Untitled-1");
  EXPECT_EQ(doc.size, (geom::Size{0, 0}));
  EXPECT_EQ(doc.mode, ColorMode::Lab);
  EXPECT_EQ(doc.depth, SampleType::F32);
  EXPECT_EQ(doc.resolution_dpi, 72.0f);
  EXPECT_EQ(doc.icc_profile, nullptr);
  EXPECT_TRUE(doc.layers.empty());
  EXPECT_TRUE(doc.channels.empty());
  EXPECT_FALSE(doc.selection);
  EXPECT_EQ(doc.ruler_origin, (geom::Point{0, 0}));
  EXPECT_EQ(doc.global_light.angle, 120.0f);
  EXPECT_EQ(doc.global_light.altitude, 30.0f);
  EXPECT_EQ(doc.text_styles.basic.name, "Basic Paragraph");
  EXPECT_EQ(doc.measurement.scale.pixel_length, 1.0);
  EXPECT_EQ(doc.measurement.scale.logical_length, 1.0);
  EXPECT_EQ(doc.measurement.scale.units, "pixels");
  EXPECT_FALSE(doc.measurement.ruler);
  EXPECT_TRUE(doc.measurement.count_groups.empty());
  EXPECT_TRUE(doc.notes.empty() && doc.slices.list.empty() && doc.variables.defs.empty());
  EXPECT_FALSE(doc.timeline || doc.quick_mask || doc.duotone || doc.color_table || doc.last_document_state);
  EXPECT_EQ(doc.file_encoding, FileEncoding{});

  const Document next("Untitled-2", 10, 10, ColorMode::Rgb, SampleType::U8);
  EXPECT_GT(next.id, doc.id);
}

// The layer keeps the document's depth and has alpha, but not always its mode. Bitmap and Duotone
// documents get Grayscale layers, Indexed and Multichannel ones get Rgb layers, and the other four
// modes keep their own.
TEST(ModelDocument, BackgroundLayerFormatFollowsTheMode) {
  struct Case {
    ColorMode mode;
    SampleType depth;
    PixelFormat layer;
  };
  const Case cases[] = {
      {ColorMode::Bitmap, SampleType::U8, {ColorMode::Grayscale, SampleType::U8, true}},
      {ColorMode::Duotone, SampleType::U16, {ColorMode::Grayscale, SampleType::U16, true}},
      {ColorMode::Indexed, SampleType::U8, {ColorMode::Rgb, SampleType::U8, true}},
      {ColorMode::Multichannel, SampleType::U8, {ColorMode::Rgb, SampleType::U8, true}},
      {ColorMode::Grayscale, SampleType::F32, {ColorMode::Grayscale, SampleType::F32, true}},
      {ColorMode::Rgb, SampleType::U16, {ColorMode::Rgb, SampleType::U16, true}},
      {ColorMode::Cmyk, SampleType::U16, {ColorMode::Cmyk, SampleType::U16, true}},
      {ColorMode::Lab, SampleType::U8, {ColorMode::Lab, SampleType::U8, true}},
  };
  for (const Case& c : cases) {
    const Document doc = Document::with_background("bg", 4, 4, c.mode, c.depth, rgb(1, 1, 1));
    ASSERT_EQ(doc.layers.size(), 1u);
    ASSERT_NE(doc.layers[0].content.raster(), nullptr);
    EXPECT_EQ(doc.layers[0].content.raster()->format(), c.layer) << base::enum_name(c.mode);
  }
}

TEST(ModelDocument, BackgroundIsFilledOverTheCanvasAndLocked) {
  const Color colour = rgb(1, 0.5f, 0, 0.5f);
  const Document doc = Document::with_background("bg", 300, 260, ColorMode::Rgb, SampleType::U8, colour);
  const Layer& bg = doc.layers.at(0);
  // The document draws its id first and the layer draws the very next one, so drawing another id
  // between the two would break this check.
  EXPECT_EQ(bg.id.value, doc.id + 1);
  EXPECT_EQ(bg.name, "Background");
  EXPECT_EQ(bg.locks, (Locks{.transparency = true, .position = true}));
  EXPECT_TRUE(bg.visible);
  EXPECT_EQ(bg.opacity, 1.0f);
  EXPECT_EQ(bg.blend, color::blend::BlendMode::Normal);

  const raster::Surface& s = *bg.surface();
  // Four channels of one byte each.
  EXPECT_EQ(s.default_bytes().size(), 4u);
  // The colour as the layer stores it: converted to the layer's format, then quantized to bytes.
  std::vector<float> expected = raster::from_rgba(s.format(), {1, 0.5f, 0, 0.5f});
  // Rounds to the nearest byte: 0.5 * 255 + 0.5 is 128, so a half is stored as 128/255, about
  // 0.502, and not as 0.5. Values of 0 and 1 come through unchanged.
  for (float& v : expected) v = static_cast<float>(static_cast<int>(v * 255.0f + 0.5f)) / 255.0f;
  std::array<float, 4> inside{};
  // The first pixel, the last one of the 300 by 260 canvas, and one near the top edge.
  for (auto [x, y] : {std::pair{0, 0}, {299, 259}, {150, 3}}) {
    s.read_pixel(x, y, inside);
    EXPECT_EQ(std::vector<float>(inside.begin(), inside.end()), expected) << x << "," << y;
  }
  std::array<float, 4> outside{};
  // One pixel past the left, right and bottom edges. These read as the zero default pixel, so the
  // fill has to stop at the canvas edge.
  for (auto [x, y] : {std::pair{-1, 0}, {300, 0}, {0, 260}}) {
    s.read_pixel(x, y, outside);
    EXPECT_EQ(outside, (std::array<float, 4>{0, 0, 0, 0})) << x << "," << y;
  }
}

// A canvas without area has nothing to paint, but callers can still count on a Background layer
// being there.
TEST(ModelDocument, ZeroSizedBackgroundStillHasTheLayer) {
  const Document doc =
      Document::with_background("empty", 0, 10, ColorMode::Rgb, SampleType::U8, rgb(1, 0, 0));
  ASSERT_EQ(doc.layers.size(), 1u);
  EXPECT_EQ(doc.layers[0].name, "Background");
  EXPECT_TRUE(doc.layers[0].content.raster()->tiles().empty());
}

TEST(ModelDocument, CopyIsEqualKeepsIdsAndSharesEveryTileAndPayload) {
  const Document source = full_document();
  const Document copy = source;
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.id, source.id);
  ASSERT_EQ(copy.walk().size(), source.walk().size());
  for (std::size_t i = 0; i < copy.walk().size(); ++i) {
    EXPECT_EQ(copy.walk()[i].layer->id, source.walk()[i].layer->id);
  }

  const auto source_tiles = tiles_of(source);
  // Makes sure the comparison of addresses is about a real number of tiles and does not pass on
  // two empty lists.
  EXPECT_GT(source_tiles.size(), 10u);
  EXPECT_EQ(tiles_of(copy), source_tiles);

  // The payloads are compared by address here, because equality of documents looks at the bytes
  // and would also hold for a deep copy.
  EXPECT_EQ(copy.icc_profile.get(), source.icc_profile.get());
  EXPECT_EQ(copy.metadata.exif.get(), source.metadata.exif.get());
  EXPECT_EQ(copy.metadata.psd_resources[0].data.get(), source.metadata.psd_resources[0].data.get());
  EXPECT_EQ(copy.metadata.psd_global_blocks[0].data.get(), source.metadata.psd_global_blocks[0].data.get());
  EXPECT_EQ(copy.paths[0].psd_raw.get(), source.paths[0].psd_raw.get());
  EXPECT_EQ(copy.layers[0].psd_blocks[0].data.get(), source.layers[0].psd_blocks[0].data.get());
  const SmartObject& smart = *source.layers[4].content.smart();
  EXPECT_EQ(copy.layers[4].content.smart()->source.embedded()->blob.get(),
            smart.source.embedded()->blob.get());
  EXPECT_EQ(copy.layers[4].content.smart()->psd_raw.get(), smart.psd_raw.get());
  // Names too: a long one lives once however many undo snapshots hold the document.
  EXPECT_EQ(copy.name.data(), source.name.data());
  EXPECT_EQ(copy.layers[0].name.data(), source.layers[0].name.data());
}

// Tiles are copied on write: the first write to a shared tile gives the writer its own copy and
// leaves the other holders as they were.
TEST(ModelDocument, WritingTheCopyLeavesTheSourceUnchanged) {
  const Document source = full_document();
  Document copy = source;
  const std::array<float, 4> red{1, 0, 0, 1};
  // The three writes go to three different surfaces: the layer's pixels, its mask and an alpha
  // channel.
  copy.layers[0].content.raster()->write_pixel(5, 5, red);
  copy.layers[0].mask->surface.write_pixel(5, 5, std::array<float, 1>{0});
  copy.channels[0].surface.write_pixel(1, 1, std::array<float, 1>{0});

  std::array<float, 4> px{};
  source.layers[0].content.raster()->read_pixel(5, 5, px);
  EXPECT_EQ(px, (std::array<float, 4>{0.2f, 0.4f, 0.6f, 1}));
  EXPECT_EQ(source.layers[0].mask->value(5, 5), 128.0f / 255.0f);
  std::array<float, 1> g{};
  source.channels[0].surface.read_pixel(1, 1, g);
  EXPECT_EQ(g[0], 1.0f);
  EXPECT_NE(copy, source);
  // Only the written tiles were copied; the others are still shared.
  const auto a = tiles_of(source);
  const auto b = tiles_of(copy);
  ASSERT_EQ(a.size(), b.size());
  std::size_t differing = 0;
  // Each pair of unequal addresses adds one. The lists line up because both documents visit their
  // surfaces in the same order.
  for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  // One tile for each of the three writes.
  EXPECT_EQ(differing, 3u);
}

TEST(ModelDocument, ProfileIsSharedNotDuplicatedAndOutlivesTheCopy) {
  Document source = full_document();
  // A raw pointer adds no owner, so it does not disturb the counts below.
  const std::vector<std::uint8_t>* profile = source.icc_profile.get();
  // The sample may hold the profile elsewhere too, so the counts are taken relative to this start
  // and not to 1.
  const long holders = source.icc_profile.use_count();
  {
    const Document copy = source;
    EXPECT_EQ(copy.icc_profile.get(), profile);
    // The copy adds exactly one owner and gives it up when the scope ends.
    EXPECT_EQ(source.icc_profile.use_count(), holders + 1);
  }
  EXPECT_EQ(source.icc_profile.use_count(), holders);
  EXPECT_EQ(source.icc_profile->size(), 4096u);
}

TEST(ModelDocument, PayloadsCompareByBytes) {
  Document a = full_document();
  Document b = a;
  b.icc_profile = share_bytes(*a.icc_profile);  // another buffer, the same bytes
  EXPECT_EQ(a, b);
  // Having no profile differs from having one, whatever its bytes.
  b.icc_profile.reset();
  EXPECT_NE(a, b);
}

// The order is part of the contract. Within a layer come its pixels, mask and fill cache; a smart
// object gives its cache, then its filter mask; a video layer gives its pixels, frames, then
// original frames. After the layers follow the channels, the quick mask, the patterns and the
// selection.
TEST(ModelDocument, WalkVisitsSurfacesInItsFixedOrder) {
  Document doc("walk", 64, 64, ColorMode::Rgb, SampleType::U8);
  Layer r = raster_layer("R", {0, 0, 8, 8});
  r.mask = LayerMask::hide_all();
  r.fill_cache = FillCache{Fill(rgb(1, 0, 0)), painted({0, 0, 4, 4}, {1, 0, 0, 1})};
  Layer adjustment("A", LayerContent(adjust::Adjustment(adjust::Invert{})));
  Layer text("T", LayerContent(TextLayer{}));  // never rendered: no surface
  Layer smart("S", LayerContent(smart_content(draw_id())));
  Layer video = raster_layer("V", {0, 0, 8, 8});
  video.video = VideoData{};
  video.video->frames = {painted({0, 0, 2, 2}, {1, 1, 1, 1}), painted({0, 0, 2, 2}, {0, 0, 0, 1})};
  video.video->original_frames = std::vector<raster::Surface>{painted({0, 0, 2, 2}, {0, 1, 0, 1})};
  doc.layers.push_back(std::move(r));
  doc.layers.push_back(
      group_layer("G", {std::move(adjustment), std::move(text), std::move(smart), std::move(video)}));
  doc.channels = {AlphaChannel{}, AlphaChannel{}};
  doc.quick_mask = AlphaChannel{};
  doc.patterns = {Pattern("P", painted({0, 0, 2, 2}, {0, 0, 0, 1}), 2, 2)};
  doc.selection = grey_painted({0, 0, 3, 3}, 1);

  // Taken only once the document is complete, since a later push into a vector could move the
  // layers and leave these references dangling.
  const Layer& R = doc.layers[0];
  const auto& children = doc.layers[1].content.group()->children;
  const SmartObject& S = *children[2].content.smart();
  const Layer& V = children[3];
  const std::vector<const raster::Surface*> expected = {
      R.content.raster(),
      &R.mask->surface,
      &R.fill_cache->surface,
      &*S.cache,
      &S.filter_mask->surface,
      V.content.raster(),
      &V.video->frames[0],
      &V.video->frames[1],
      &(*V.video->original_frames)[0],
      &doc.channels[0].surface,
      &doc.channels[1].surface,
      &doc.quick_mask->surface,
      &doc.patterns[0].surface,
      &*doc.selection,
  };
  std::vector<const raster::Surface*> visited;
  // Addresses are compared, so a visit to an equal copy of a surface would fail.
  for_each_surface(doc, [&](const raster::Surface& s) { visited.push_back(&s); });
  EXPECT_EQ(visited, expected);

  const Document empty("e", 1, 1, ColorMode::Rgb, SampleType::U8);
  std::size_t n = 0;
  for_each_surface(empty, [&](const raster::Surface&) { ++n; });
  EXPECT_EQ(n, 0u);
}

TEST(ModelDocument, LayersOfEveryKindDuplicateAndMoveThroughTheTree) {
  Document doc = full_document();
  const std::size_t count = doc.layer_count();
  std::vector<LayerId> roots;
  // The ids are collected first because the next loop inserts into the same vector, which would
  // invalidate iterators over it.
  for (const Layer& l : doc.layers) roots.push_back(l.id);
  for (LayerId id : roots) {
    // The duplicate is a separate value before the insert, so nothing still points into the tree
    // while it changes.
    Layer dup = doc.layer(id)->duplicate();
    dup.name = doc.copy_name(dup.name);
    doc.insert_above(id, std::move(dup));
  }
  // Each copy lands directly above its source, so the source at index i ends at 2i and its copy at
  // 2i + 1. The smart object at 4 is now at 8 with its copy at 9, and the group at 3 has its copy
  // at 7.
  EXPECT_EQ(doc.layer_count(), 2 * count);
  EXPECT_EQ(ensure_unique_ids(doc), 0u);  // every duplicate got fresh ids
  EXPECT_EQ(doc.layers[1].name, "Background copy");
  // Duplicates of a smart object stay instances of the same contents: contents_id and the embedded
  // bytes are kept, while the layer ids are new.
  EXPECT_EQ(doc.layers[9].content.smart()->contents_id, doc.layers[8].content.smart()->contents_id);
  EXPECT_EQ(doc.layers[9].content.smart()->source.embedded()->blob.get(),
            doc.layers[8].content.smart()->source.embedded()->blob.get());

  // Move the text layer's copy to the bottom of its group, then take the whole titles copy out.
  const Layer& titles_copy = doc.layers[7];
  ASSERT_EQ(titles_copy.name, "Titles copy");
  // Ids are copied out here because the shift and the removal change the tree, after which the
  // reference to the group may no longer be valid.
  const LayerId shape_copy = titles_copy.content.group()->children[1].id;
  const LayerId titles_copy_id = titles_copy.id;
  EXPECT_TRUE(doc.shift(shape_copy, -1));
  // The child moved from index 1 to index 0 within the group at top-level index 7.
  EXPECT_EQ(doc.path_of(shape_copy), (IndexPath{7, 0}));
  EXPECT_EQ(doc.effective_locks(shape_copy), (Locks{.position = true}));
  const auto removed = doc.remove(titles_copy_id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(doc.layer(shape_copy), nullptr);
  // Removing the group takes its subtree along: three layers, counting the group itself.
  EXPECT_EQ(doc.layer_count(), 2 * count - 3);
  // An artboard and its duplicate, as duplicating keeps the artboard of a group.
  EXPECT_EQ(doc.artboards().size(), 2u);
}

TEST(ModelDocument, SlicesReadTheDocumentsNameCanvasAndSlices) {
  const Document doc = full_document();
  EXPECT_EQ(slices::base_name(doc), slices::base_name(std::string_view("Poster.psd")));
  EXPECT_EQ(slices::resolve(doc), slices::resolve(doc.name, doc.size, doc.slices));
  // Without this, the comparison above would also pass if both calls returned nothing.
  EXPECT_FALSE(slices::resolve(doc).empty());
}

}  // namespace
}  // namespace ostrel::doc
