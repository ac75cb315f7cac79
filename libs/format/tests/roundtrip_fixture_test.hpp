/*
 * Builds documents in memory whose saved and loaded forms can be compared value by value. A tile's
 * bytes follow from its format and seed alone, and a surface gives its tiles consecutive seeds, so
 * equal seeds yield equal bytes in separate objects, which the deduplication tests rely on. The
 * full document is put together from local layers: the ids and the tile needed later are taken
 * first, then the layers are moved in, in an order that tests address by index.
 */
#pragma once
// Documents for the bundle tests: one that holds every layer kind and every document-level value
// that carries pixels or bytes, and small helpers to build surfaces with real tiles.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/raster/surface.hpp"

namespace bundle_test {

using namespace ostrel;

inline constexpr color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};
inline constexpr color::PixelFormat GRAY8{color::ColorMode::Grayscale, color::SampleType::U8, false};
inline constexpr color::PixelFormat GRAY16{color::ColorMode::Grayscale, color::SampleType::U16, false};
inline constexpr color::PixelFormat RGBAF32{color::ColorMode::Rgb, color::SampleType::F32, true};
// The last flag adds an alpha channel, so a default colour for this format lists five values, not
// four.
inline constexpr color::PixelFormat CMYK16{color::ColorMode::Cmyk, color::SampleType::U16, true};

// Fills a whole tile from a small xor-and-shift generator, so the result is the same on each run
// and looks like noise rather than a flat colour.
inline std::shared_ptr<raster::Tile> pattern_tile(const color::PixelFormat& f, std::uint32_t seed) {
  auto t = std::make_shared<raster::Tile>();
  t->data.resize(f.bytes_per_pixel() * raster::TILE_PIXELS);
  // The + 1 gives seed 0 a state of 1; from a state of zero the steps below would produce nothing
  // but zero bytes.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : t->data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return t;
}

// A surface with a tile at each of the given positions, each of its own content.
inline raster::Surface surface_with(const color::PixelFormat& f, std::vector<geom::TileCoord> at,
                                    std::uint32_t seed, std::vector<float> def = {}) {
  // An empty def means the format's own default; otherwise def holds one value per channel, such
  // as {1} for GRAY8 or four values for RGBA8.
  raster::Surface s = def.empty() ? raster::Surface(f) : raster::Surface::with_default(f, def);
  for (std::size_t i = 0; i < at.size(); ++i)
    s.put_tiles(raster::TileEntry{at[i], pattern_tile(f, seed + i)});
  return s;
}

// Copies the characters into a shared byte block, without a terminating zero.
inline doc::SharedBytes bytes_of(std::string_view s) {
  return doc::share_bytes(std::vector<std::uint8_t>(s.begin(), s.end()));
}

inline doc::Layer raster_layer(std::string name, raster::Surface s) {
  return doc::Layer(std::move(name), doc::LayerContent(std::move(s)));
}

// Every layer kind, with masks, caches, raw Photoshop data, video frames, comps, channels, patterns
// and metadata: what a round trip must bring back unchanged.
inline doc::Document every_kind_document() {
  doc::Document d("every kind", 700, 520, color::ColorMode::Rgb, color::SampleType::U8);
  d.resolution_dpi = 300;
  d.icc_profile = bytes_of("icc profile bytes");
  d.profile_before_linear = bytes_of("the profile before linear light");

  doc::Layer background =
      raster_layer("Background", surface_with(RGBA8, {{0, 0}, {1, 0}, {2, 1}}, 1, {1, 1, 1, 1}));
  background.locks.transparency = true;
  background.mask = doc::LayerMask{surface_with(GRAY8, {{0, 0}}, 7, {1}), true, false, 0.75f, 2.5f};
  background.vector_mask = doc::vector::VectorMask{{}, false, true, 0.5f, 1};
  background.effects.enabled = false;
  background.effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::ColorOverlay>(
      doc::effects::ColorOverlay{{}, color::Color{color::ColorMode::Rgb, {0.25f, 0.5f, 0.75f, 0}, 1}}));
  background.effects.psd_raw = bytes_of("lfx2");
  background.effects.reference = geom::Point{10.5, -3};
  background.psd_blocks.push_back(doc::PsdBlock{{'l', 'u', 'n', 'i'}, bytes_of("unicode name")});
  background.psd_id = 42;
  background.link_group = 3;
  background.excluded_channels = 0b10;
  background.opacity = 0.5f;
  background.blend = color::blend::BlendMode::Multiply;
  // Must be read before background is moved into the document. It is the first tile in the map
  // because the round-trip test compares the first tiles of both layers.
  const std::shared_ptr<raster::Tile> shared_tile = background.content.raster()->tiles().begin()->second;

  // A copy of a tile of the background: stored once, shared again after loading.
  raster::Surface copy_surface(RGBA8);
  // The position differs from the one in background, so sharing has to follow from the content and
  // not from the coordinates.
  copy_surface.put_tiles(raster::TileEntry{{5, 5}, shared_tile});
  doc::Layer inner = raster_layer("Inner", std::move(copy_surface));
  doc::Layer empty_group("Empty", doc::LayerContent(doc::GroupContent{}));
  doc::Layer group("Group", doc::LayerContent(doc::GroupContent{{}, true, std::nullopt}));
  // Inner goes in first: the round-trip test looks for the shared tile in children[0].
  group.content.group()->children.push_back(std::move(inner));
  group.content.group()->children.push_back(std::move(empty_group));

  doc::Layer adjustment(
      "Levels", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::BrightnessContrast{10, 20, true})));
  doc::Layer fill("Fill", doc::LayerContent(doc::Fill(color::Color{color::ColorMode::Rgb, {1, 0, 0, 0}, 1})));
  // The cache carries its own copy of the fill it was drawn from; fill() gives a pointer, hence
  // the test before it is read.
  fill.fill_cache = doc::FillCache{fill.content.fill() ? *fill.content.fill() : doc::Fill{},
                                   surface_with(RGBA8, {{0, 0}}, 31)};

  doc::TextLayer text;
  // Quotes, braces and brackets inside a text value: the manifest must escape the quotes, and a
  // scan for nesting must not count the brackets.
  text.text = "Hello {[\"bundle\"]}";
  text.font_family = "Sans";
  text.size_pt = 18;
  text.cache = surface_with(RGBA8, {{1, 1}}, 41);
  text.psd_raw = bytes_of("TySh");
  doc::Layer text_layer("Text", doc::LayerContent(std::move(text)));

  doc::vector::ShapeLayer shape;
  shape.fill = doc::Fill(color::Color{color::ColorMode::Rgb, {0, 1, 0, 0}, 1});
  shape.stroke = doc::vector::ShapeStroke{};
  shape.cache = surface_with(RGBA8, {{0, 1}}, 51);
  shape.psd_raw = bytes_of("vsms");
  doc::Layer shape_layer("Shape", doc::LayerContent(std::move(shape)));

  doc::SmartObject smart;
  smart.contents_id = doc::draw_id();
  smart.source = doc::SmartSource::Embedded{"inside.png", bytes_of("embedded file")};
  smart.cache = surface_with(RGBA8, {{2, 0}}, 61);
  smart.filter_mask = doc::LayerMask{surface_with(GRAY8, {{0, 0}}, 67, {1}), true, true, 1, 0};
  // The identity as a 3 by 3 matrix, nine values in a row.
  smart.perspective = std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1};
  smart.stack_mode = doc::StackMode{};
  doc::Layer smart_layer("Smart", doc::LayerContent(smart));
  doc::SmartObject linked;
  linked.contents_id = doc::draw_id();
  // A linked source carries a path and no file bytes, and no cache is set here, so this layer
  // brings no tiles.
  linked.source = doc::SmartSource::Linked{"/elsewhere/picture.tif"};
  doc::Layer linked_layer("Linked", doc::LayerContent(std::move(linked)));

  doc::Layer video = raster_layer("Video", surface_with(RGBA8, {{0, 0}}, 71));
  doc::VideoData vd;
  // Seed 71 again, as in the layer's own surface: equal bytes in another tile object, while the
  // next frame has content of its own.
  vd.frames.push_back(surface_with(RGBA8, {{0, 0}}, 71));
  vd.frames.push_back(surface_with(RGBA8, {{0, 0}}, 72));
  // The second original frame has no tiles, so an empty surface within a list must survive as
  // well.
  vd.original_frames =
      std::vector<raster::Surface>{surface_with(RGBA8, {{0, 0}}, 73), raster::Surface(RGBA8)};
  vd.source = doc::VideoFile{"/footage.mov"};
  vd.fps = 29.97f;
  vd.show_altered = false;
  video.video = std::move(vd);

  // Other sample types and modes: 16-bit, float, CMYK.
  doc::Layer deep =
      raster_layer("Deep", surface_with(CMYK16, {{-1, -1}, {0, 3}}, 81, {0.1f, 0.2f, 0.3f, 0.4f, 1}));
  // The default holds 2.0 and -1.0, so clamping float values to the range 0 to 1 on the way would
  // show in the comparison.
  doc::Layer hdr = raster_layer("Float", surface_with(RGBAF32, {{0, 0}}, 91, {0.5f, 2.0f, -1.0f, 1}));

  // Taken now because the layers are moved away below, and the comp states need these ids
  // afterwards.
  const doc::LayerId background_id = background.id;
  const doc::LayerId text_id = text_layer.id;
  // The order matters to the tests: they expect the background at index 0, the group at 1 and the
  // text layer at 4.
  d.layers.push_back(std::move(background));
  d.layers.push_back(std::move(group));
  d.layers.push_back(std::move(adjustment));
  d.layers.push_back(std::move(fill));
  d.layers.push_back(std::move(text_layer));
  d.layers.push_back(std::move(shape_layer));
  d.layers.push_back(std::move(smart_layer));
  d.layers.push_back(std::move(linked_layer));
  d.layers.push_back(std::move(video));
  d.layers.push_back(std::move(deep));
  d.layers.push_back(std::move(hdr));

  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.surface = surface_with(GRAY8, {{0, 0}, {1, 1}}, 101);
  d.channels.push_back(alpha);
  doc::AlphaChannel spot;
  spot.name = "Spot";
  spot.surface = surface_with(GRAY8, {{2, 1}}, 111);
  // This channel has a spot colour and the one before has none, so both forms of the optional
  // value are written.
  spot.spot = std::pair{color::Color{color::ColorMode::Cmyk, {0, 1, 1, 0}, 1}, 0.8f};
  d.channels.push_back(spot);
  d.quick_mask = doc::AlphaChannel{"Quick Mask", surface_with(GRAY8, {{0, 0}}, 121)};
  d.selection = surface_with(GRAY8, {{1, 0}}, 131);
  d.guides.horizontal = {10, 20.5};
  d.ruler_origin = geom::Point{3, 4};
  d.metadata.xmp = "<x:xmpmeta/>";
  d.metadata.exif = bytes_of("Exif\0\0MM");
  d.metadata.text = {{"Author", "someone"}};
  d.metadata.psd_resources.push_back(doc::PsdResource{1005, "res", bytes_of("resolution info")});
  d.metadata.psd_global_blocks.push_back(doc::PsdBlock{{'P', 'a', 't', 't'}, bytes_of("patterns")});
  // This block also names its four-character signature, which the block before leaves at its
  // default.
  d.metadata.psd_global_blocks.push_back(
      doc::PsdBlock{{'F', 'M', 's', 'k'}, bytes_of("mask"), {'8', 'B', '6', '4'}});
  d.paths.push_back(doc::vector::NamedPath{"Path 1", {}, bytes_of("path resource")});
  d.patterns.push_back(doc::Pattern("Dots", surface_with(RGBA8, {{0, 0}}, 141), 32, 16));

  doc::LayerComp comp;
  comp.id = 1;
  comp.name = "Comp";
  comp.apply_visibility = true;
  // The two states complement each other: this one has a position and no appearance, the next an
  // appearance and no position.
  comp.states.push_back(doc::CompLayerState{background_id, true, std::pair{4, 5}, std::nullopt});
  doc::Effects fx;
  fx.psd_raw = bytes_of("comp effects");
  comp.states.push_back(doc::CompLayerState{
      text_id, false, std::nullopt, doc::CompAppearance{color::blend::BlendMode::Screen, 0.25f, 0.5f, fx}});
  d.layer_comps.push_back(comp);
  // Matches comp.id above, so the reference points to a comp that exists.
  d.last_applied_comp = 1;
  d.last_document_state = comp;
  return d;
}

}  // namespace bundle_test
