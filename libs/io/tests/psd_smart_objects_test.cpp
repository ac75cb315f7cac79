// Smart objects through the PSD road: Photoshop's samples open as smart objects with their
// placement, source and smart filters; a save writes the imported records back while they still
// describe the layer and rewrites them when the layer changed; smart objects made here are
// written with their embedded source and filters and read back the same.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/io/psd_export.hpp"
#include "ostrel/io/psd_import.hpp"
#include "ostrel/io/psd_linked.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/psd/filter_effects.hpp"
#include "psd/smart_filters.hpp"
#include "psd/smart_place.hpp"

namespace ostrel::io {
namespace {

using Json = nlohmann::json;
using test::Bytes;

using test::open_bytes;

// Lists the smart object layers in the order of the document's walk, which lets two documents be
// compared by index. The pointers refer into the document, so it must outlive them and its layer
// lists must not be changed while they are in use.
std::vector<const doc::Layer*> smart_layers(const doc::Document& d) {
  std::vector<const doc::Layer*> out;
  for (const auto& w : d.walk())
    if (w.layer->content.smart()) out.push_back(w.layer);
  return out;
}

using test::record_block;

TEST(PsdSmartObjects, SamplesOpenAsSmartObjects) {
  struct Case {
    const char* file;
    std::size_t smart;
    std::size_t filters;
  };
  // Both file kinds are covered; the extension in the name also decides below whether the result
  // is saved as PSB.
  const Case cases[] = {{"psd/layer_smartobject.psd", 1, 0},
                        {"psd/smart_filter.psd", 1, 1},
                        {"psd/smartobject_placed.psd", 3, 0},
                        {"psb/placedLayer.psb", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes original = test::read_bytes(test::testdata(c.file));
    const auto r = open_bytes(c.file, original);
    ASSERT_TRUE(r);
    for (const auto& w : r->warnings) EXPECT_EQ(w.find("not interpreted"), std::string::npos) << w;
    const auto layers = smart_layers(r->document);
    ASSERT_EQ(layers.size(), c.smart);
    std::size_t filters = 0;
    for (const doc::Layer* l : layers) {
      const doc::SmartObject& so = *l->content.smart();
      // Imported sources are linked ones, whose path is the key for finding the file in the
      // document's linked-file block. This is asserted first because the next line dereferences
      // it.
      ASSERT_TRUE(so.source.linked());
      EXPECT_FALSE(so.source.linked()->path.empty());
      EXPECT_TRUE(so.cache && !so.cache->content_bounds().is_empty());
      // The imported record is kept with the object. It is what allows an unchanged layer to be
      // saved with the same bytes.
      EXPECT_TRUE(so.psd_raw);
      filters += so.smart_filters.size();
    }
    EXPECT_EQ(filters, c.filters);

    // Saved unchanged, every placement record is the one Photoshop wrote.
    auto saved = export_with(r->document, "out.psd", {.psb = std::string_view(c.file).ends_with(".psb")}, {});
    ASSERT_TRUE(saved) << saved.error().message();
    for (const auto& w : saved->warnings) EXPECT_EQ(w.find("smart"), std::string::npos) << w;
    const auto source = psd::PsdFile::from_bytes(original);
    const auto written = psd::PsdFile::from_bytes(saved->bytes);
    ASSERT_TRUE(source && written);
    // Records are paired by layer name and key. A sample may hold either key or both, so a missing
    // record is fine as long as it is missing on both sides; where present, the bytes must match
    // exactly.
    for (const doc::Layer* l : layers)
      for (const char* key : {"SoLd", "PlLd"}) {
        const auto* a = record_block(*source, l->name.str(), key);
        const auto* b = record_block(*written, l->name.str(), key);
        ASSERT_EQ(a == nullptr, b == nullptr) << key;
        if (a) { EXPECT_EQ(a->data, b->data) << key; }
      }
    const auto again = open_bytes("again.psd", saved->bytes);
    ASSERT_TRUE(again);
    const auto back = smart_layers(again->document);
    // The sizes are asserted before the loop, which pairs the layers of the two documents by
    // index.
    ASSERT_EQ(back.size(), layers.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
      const auto& x = *layers[i]->content.smart();
      const auto& y = *back[i]->content.smart();
      EXPECT_EQ(x.transform, y.transform);
      EXPECT_EQ(x.source, y.source);
      EXPECT_EQ(x.smart_filters, y.smart_filters);
      EXPECT_EQ(x.warp, y.warp);
    }
  }
}

TEST(PsdSmartObjects, AMovedSmartObjectGetsANewRecord) {
  const Bytes original = test::read_bytes(test::testdata("psd/smart_filter.psd"));
  auto r = open_bytes("smart_filter.psd", original);
  ASSERT_TRUE(r);
  // A copy is edited. `smart_layers` gives const pointers, so the layer is looked up again by its
  // id to get one that can be changed.
  doc::Document d = r->document;
  doc::Layer& layer = *d.layer_mut(smart_layers(d).front()->id);
  doc::SmartObject& so = *layer.content.smart();
  // With the transform changed, the stored record no longer describes the layer. Writing it back
  // would put the object at its old place, so the save has to build a new one.
  so.transform.m[4] += 5;
  // Appended after the imported filter, so the new record mixes an item kept as bytes with one
  // built from parameters, and their order must hold.
  so.smart_filters.push_back(
      doc::SmartFilter{"filter.blur.gaussianBlur", doc::text_styles::JsonBox(Json{{"radius", 2.0}})});
  auto saved = export_with(d, "out.psd", {}, {});
  ASSERT_TRUE(saved) << saved.error().message();
  for (const auto& w : saved->warnings) EXPECT_EQ(w.find("smart filter"), std::string::npos) << w;
  const auto again = open_bytes("again.psd", saved->bytes);
  ASSERT_TRUE(again);
  const doc::SmartObject& back = *smart_layers(again->document).front()->content.smart();
  // The position is rebuilt from the new record, hence the small tolerance; the source is
  // untouched and compares exactly.
  EXPECT_NEAR(back.transform.m[4], so.transform.m[4], 1e-6);
  EXPECT_EQ(back.source, so.source);
  ASSERT_EQ(back.smart_filters.size(), 2u);
  EXPECT_EQ(back.smart_filters[0], so.smart_filters[0]);  // the kept Average item
  EXPECT_EQ(back.smart_filters[1].command, "filter.blur.gaussianBlur");
  // The source stays in the document's linked-file block.
  EXPECT_TRUE(
      linked::find_linked_file(again->document.metadata.psd_global_blocks, back.source.linked()->path));
}

// A native document embedded as a smart object is made into its file on the pool before the file's
// own channels are written, by the same workers: what its bands in flight weigh follows its own
// channels, never the pool's width, where a 3000² contents once weighed 52 MB more on a pool of
// fifteen than on one of two, whose saves held the same.
TEST(PsdSmartObjects, NativeContentsWeighTheSameOnAPoolOfAnyWidth) {
  const doc::Document inner =
      test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 300, 200, {0.1f, 0.2f, 0.3f, 1.0f});
  auto bundle = format::save_to_bytes(inner, {});
  ASSERT_TRUE(bundle);
  // The baseline: the same page without the smart object. Subtracting its weight leaves what the
  // embedded contents add.
  const doc::Document plain =
      test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 80, 60, {1, 1, 1, 1});
  doc::Document placed = plain;
  doc::SmartObject so;
  so.contents_id = 5;
  so.source = doc::SmartSource::Embedded{"inner.ostrel", doc::share_bytes(std::move(*bundle))};
  placed.layers.emplace_back("S", doc::LayerContent(std::move(so)));
  // Both kinds of save that hold embedded contents, PSD and layered TIFF, have to follow the rule.
  for (const auto weigh : {&psd_export::psd_save_held_bytes, &psd_export::layered_tiff_save_held_bytes}) {
    // What the contents add to the weight on a pool of `workers`.
    const auto contents = [&](std::size_t workers) {
      // The assumed width holds for as long as this object lives, so it is a named local that
      // covers both weighings in the next statement.
      const base::AssumedWorkers assumed(workers);
      // The weights are converted to signed numbers before subtracting, so a placed document that
      // weighed less would show as negative instead of wrapping to a huge value.
      return static_cast<std::int64_t>(weigh(placed, {})) - static_cast<std::int64_t>(weigh(plain, {}));
    };
    const std::int64_t two = contents(2);
    // Without this check the comparisons below would also pass if the contents were not counted at
    // all, as zero is the same on every width.
    EXPECT_GT(two, 0);
    EXPECT_EQ(contents(32), two);
    EXPECT_EQ(contents(1), two);
  }
}

TEST(PsdSmartObjects, EmbeddedSourcesAreWrittenOnce) {
  doc::Document d = test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 40, 30, {1, 1, 1, 1});
  const Bytes png = test::read_bytes(test::testdata("png/pngsuite/basn6a08.png"));
  ASSERT_FALSE(png.empty());
  for (int i = 0; i < 4; ++i) {
    doc::SmartObject so;
    // Gives the ids 77, 77, 77 and 78. The fourth object has the very same bytes as the others, so
    // the two files expected below show that sharing goes by the contents id and not by comparing
    // data.
    so.contents_id = 77 + (i == 3);  // three instances of one contents, one other
    so.source = doc::SmartSource::Embedded{"tile.png", doc::share_bytes(png)};
    so.transform = geom::Affine::translate(i * 2, 1);
    // The cache holds the rendered pixels at the object's place: 32 × 32, shifted by the same
    // amount as the transform. A smart object made here has no imported record, so this and the
    // transform are what the writer works from.
    raster::Surface cache(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
    cache.fill_rect(geom::Rect{i * 2, 1, i * 2 + 32, 33}, std::vector<float>{0.2f, 0.4f, 0.6f, 1});
    so.cache = std::move(cache);
    // Only the first object gets filters, one that can be written and one that cannot. The warning
    // must then appear exactly once and name `S0`.
    if (i == 0) {
      so.smart_filters.push_back(
          doc::SmartFilter{"filter.noise.median", doc::text_styles::JsonBox(Json{{"radius", 3.0}})});
      so.smart_filters.push_back(
          doc::SmartFilter{"filter.blur.lensBlur", doc::text_styles::JsonBox(Json::object())});
    }
    doc::Layer layer("S" + std::to_string(i), doc::LayerContent(std::move(so)));
    d.layers.push_back(std::move(layer));
  }
  auto saved = export_with(d, "out.psd", {}, {});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(
      std::count(
          saved->warnings.begin(), saved->warnings.end(),
          "layer \"S0\": smart filter filter.blur.lensBlur was not written to PSD: this filter has no PSD "
          "equivalent"),
      1);
  const auto written = psd::PsdFile::from_bytes(saved->bytes);
  ASSERT_TRUE(written);
  // Files are summed over all `lnk2` blocks, so the test does not depend on how many blocks the
  // writer uses.
  std::size_t files = 0;
  for (const auto& b : written->global_blocks)
    if (b.key == psd::code("lnk2")) files += linked::parse_linked_files(b.data).size();
  EXPECT_EQ(files, 2u);

  const auto again = open_bytes("again.psd", saved->bytes);
  ASSERT_TRUE(again);
  const auto layers = smart_layers(again->document);
  ASSERT_EQ(layers.size(), 4u);
  const auto& first = *layers[0]->content.smart();
  // Ids are compared with each other and not with 77, because what has to survive is which layers
  // share their contents, not the number itself.
  EXPECT_EQ(layers[1]->content.smart()->contents_id, first.contents_id);
  EXPECT_NE(layers[3]->content.smart()->contents_id, first.contents_id);
  ASSERT_EQ(first.smart_filters.size(), 1u);
  EXPECT_EQ(first.smart_filters[0].command, "filter.noise.median");
  EXPECT_EQ(first.smart_filters[0].params.get(), (Json{{"radius", 3.0}}));
  EXPECT_EQ(layers[2]->content.smart()->transform, geom::Affine::translate(4, 1));
  // Follows the path from the layer to the linked file and checks that the embedded PNG comes back
  // byte for byte, without being encoded again.
  const auto file =
      linked::find_linked_file(again->document.metadata.psd_global_blocks, first.source.linked()->path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "tile.png");
  EXPECT_EQ(*file->data, png);
}

TEST(PsdSmartObjects, FilterMasksTravelInTheCacheItems) {
  doc::Document d = test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 40, 30, {1, 1, 1, 1});
  const Bytes png = test::read_bytes(test::testdata("png/pngsuite/basn6a08.png"));
  doc::SmartObject so;
  so.contents_id = 9;
  so.source = doc::SmartSource::Embedded{"tile.png", doc::share_bytes(png)};
  so.transform = geom::Affine::translate(2, 1);
  raster::Surface cache(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
  cache.fill_rect(geom::Rect{2, 1, 34, 33}, std::vector<float>{0.2f, 0.4f, 0.6f, 1});
  so.cache = std::move(cache);
  so.smart_filters.push_back(
      doc::SmartFilter{"filter.blur.gaussianBlur", doc::text_styles::JsonBox(Json{{"radius", 2.0}})});
  // The mask is white by default, so the filters show everywhere except in the 6 × 4 rectangle
  // filled with 0 next.
  doc::LayerMask mask{raster::Surface::with_default(
      color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false}, std::vector<float>{1})};
  mask.surface.fill_rect(geom::Rect{4, 4, 10, 8}, std::vector<float>{0});
  // Unlinked on purpose, so that the flag is seen to travel along with the pixels.
  mask.linked = false;
  so.filter_mask = mask;
  d.layers.push_back(doc::Layer("S", doc::LayerContent(std::move(so))));
  auto saved = export_with(d, "out.psd", {}, {});
  ASSERT_TRUE(saved) << saved.error().message();
  for (const auto& w : saved->warnings) EXPECT_EQ(w.find("mask"), std::string::npos) << w;
  const auto written = psd::PsdFile::from_bytes(saved->bytes);
  ASSERT_TRUE(written);
  std::size_t items = 0;
  bool fmsk = false;
  for (const auto& b : written->global_blocks) {
    // One object must give exactly one cache item, counted across the blocks. This also keeps the
    // comparison at the end from passing on two empty lists.
    if (b.key == psd::code("FEid")) items += psd::filter_effects::FilterEffects::parse(b.data)->items.size();
    fmsk = fmsk || b.key == psd::code("FMsk");
  }
  EXPECT_EQ(items, 1u);
  EXPECT_TRUE(fmsk);
  const auto again = open_bytes("again.psd", saved->bytes);
  ASSERT_TRUE(again);
  const doc::SmartObject& back = *smart_layers(again->document).front()->content.smart();
  ASSERT_TRUE(back.filter_mask);
  // The bounds cover what differs from the default. Getting the small rectangle back shows that
  // the white default was restored too, and not a mask stored as a full page of pixels.
  EXPECT_EQ(back.filter_mask->surface.content_bounds(), (geom::Rect{4, 4, 10, 8}));
  EXPECT_FALSE(back.filter_mask->linked);
  // The pixels written are the filtered ones; mixed again through the mask they are the cache.
  EXPECT_EQ(back.cache->read_region(geom::Rect{20, 20, 21, 21}),
            d.layers.back().content.smart()->cache->read_region(geom::Rect{20, 20, 21, 21}));

  // Saved again unchanged, the cache item is written back as it was read.
  auto resaved = export_with(again->document, "out.psd", {}, {});
  ASSERT_TRUE(resaved);
  const auto third = psd::PsdFile::from_bytes(resaved->bytes);
  // `a` comes from the first save and `b` from the save of the reopened document. The items are
  // copied out, so they do not depend on the parsed blocks, and a save that lost the block would
  // leave `b` empty and fail.
  std::vector<psd::filter_effects::FilterEffectsItem> a, b;
  for (const auto& blk : written->global_blocks)
    if (blk.key == psd::code("FEid")) a = psd::filter_effects::FilterEffects::parse(blk.data)->items;
  for (const auto& blk : third->global_blocks)
    if (blk.key == psd::code("FEid")) b = psd::filter_effects::FilterEffects::parse(blk.data)->items;
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace ostrel::io
