/*
 * Builds one filled-in value for each kind of layer content and assembles them into a single
 * document that tests can use whole. Small helpers make colours, byte payloads and painted
 * surfaces; the content builders use them, and full_document wraps the results in layers. It
 * finishes each layer as a local, moves it into the layer list, and only then adds the records
 * that point back into the tree by index, id or name. Those later records depend on the layer
 * order, so inserting or reordering layers means updating the indices they use.
 */
#pragma once
// Documents and layers with every kind of content and side record, shared by the model tests.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/doc/capture.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::doc::model_samples {

using color::Color;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;

inline PixelFormat rgba8() {
  return {ColorMode::Rgb, SampleType::U8, true};
}

// Color takes four components whatever the mode; the RGB ones fill three and the last stays 0,
// with alpha passed separately.
inline Color rgb(float r, float g, float b, float a = 1) {
  return Color{ColorMode::Rgb, {r, g, b, 0}, a};
}

// Fills n bytes with a pattern that starts at seed and rises by 7, wrapping at 256: seed 3 gives
// 3, 10, 17 and so on, and byte 37 is 262 - 256 = 6. Each payload in these samples has its own
// seed, so two payloads that get swapped differ from their first byte.
inline SharedBytes bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return share_bytes(std::move(b));
}

// An RGBA surface holding an opaque rectangle of one colour.
inline raster::Surface painted(const geom::Rect& rect, std::array<float, 4> rgba,
                               PixelFormat format = rgba8()) {
  raster::Surface s(format);
  s.fill_rect(rect, rgba);
  return s;
}

// The format has one channel and no alpha, so the fill value is a single float, unlike the four
// that painted needs.
inline raster::Surface grey_painted(const geom::Rect& rect, float v) {
  raster::Surface s(PixelFormat{ColorMode::Grayscale, SampleType::U8, false});
  const float value[] = {v};
  s.fill_rect(rect, value);
  return s;
}

inline Layer raster_layer(std::string name, const geom::Rect& rect) {
  Layer l = Layer::raster(std::move(name), rgba8());
  l.content.raster()->fill_rect(rect, std::array<float, 4>{0.2f, 0.4f, 0.6f, 1});
  return l;
}

// Children are listed bottom first. The group starts without an artboard; full_document sets one
// afterwards on the group that needs it.
inline Layer group_layer(std::string name, std::vector<Layer> children) {
  return Layer(std::move(name), GroupContent{std::move(children), true, std::nullopt});
}

inline TextLayer text_content() {
  TextLayer t;
  t.text = "Hello\nWorld";
  t.font_family = "Inter";
  t.size_pt = 24;
  t.color = rgb(0.1f, 0.2f, 0.3f);
  t.transform = geom::Affine::translate(40, 60);
  t.cache = painted({40, 40, 140, 70}, {0, 0, 0, 1});
  t.psd_raw = bytes(64, 3);
  text::CharStyle style;
  style.font_family = "Inter";
  style.size_pt = 24;
  // Run lengths must add up to the text: "Hello\nWorld" has 11 characters, and 5 + 6 covers them.
  // The first run stops before the newline.
  t.runs = {text::TextRun{5, style}, text::TextRun{6, style}};
  // Paragraphs cover the same 11 characters but split as 6 + 5, because the newline belongs to the
  // paragraph it ends. Run and paragraph boundaries therefore fall at different offsets.
  t.paragraphs = {text::ParagraphRun{6, {}}, text::ParagraphRun{5, {}}};
  t.warp = text::TextWarp{"warpArc", 20, 0, 0, true};
  return t;
}

inline vector::ShapeLayer shape_content() {
  vector::ShapeLayer s;
  vector::Subpath sub;
  sub.closed = true;
  sub.knots = {vector::Knot::corner({10, 10}), vector::Knot::corner({90, 10}),
               vector::Knot::corner({50, 80})};
  s.path.subpaths = {sub};
  s.fill = Fill(rgb(0, 0.5f, 0));
  // Rectangles are given as left, top, right, bottom. This one is the bounding box of the three
  // knots, x 10 to 90 and y 10 to 80, painted solid in the fill colour rather than as a triangle.
  s.cache = painted({10, 10, 90, 80}, {0, 0.5f, 0, 1});
  s.psd_raw = bytes(32, 9);
  return s;
}

inline SmartObject smart_content(std::uint64_t contents_id) {
  SmartObject s;
  s.contents_id = contents_id;
  s.source = SmartSource::Embedded{"photo.jpg", bytes(1 << 20, 1)};
  s.transform = geom::Affine::scale(0.5, 0.5);
  SmartFilter blur;
  blur.command = "filter.blur.gaussianBlur";
  blur.params = text_styles::JsonBox::object();
  s.smart_filters = {blur};
  s.cache = painted({0, 0, 120, 90}, {0.9f, 0.8f, 0.7f, 1});
  s.psd_raw = bytes(128, 5);
  s.filter_mask = LayerMask::reveal_all();
  // The mask has to be assigned before its surface can be painted. Zero goes over x 0 to 60, the
  // left half of the 120 wide cache, so the mask is not uniform.
  s.filter_mask->surface.fill_rect({0, 0, 60, 90}, std::array<float, 1>{0.0f});
  s.stack_mode = StackMode::Median;
  // The nine values are the 3 by 3 identity matrix.
  s.perspective = std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1};
  return s;
}

// A document holding every content kind (a raster background with a mask, an adjustment, a fill
// with its cache, a group holding text and shape layers, a smart object, an artboard holding a
// video layer), with channels, a Quick Mask, a selection, guides, paths, patterns, a layer comp,
// slices, variables, a measurement, a note and metadata payloads.
inline Document full_document() {
  Document doc("Poster.psd", 300, 200, ColorMode::Rgb, SampleType::U8);
  doc.icc_profile = bytes(4096, 11);
  doc.metadata.xmp = "<x:xmpmeta/>";
  doc.metadata.exif = bytes(256, 13);
  doc.metadata.text = {{"Author", "Ann"}};
  doc.metadata.psd_resources = {PsdResource{1036, "thumb", bytes(512, 17)}};
  doc.metadata.psd_global_blocks = {PsdBlock{{'L', 'm', 's', 'k'}, bytes(16, 19)}};

  Layer background = raster_layer("Background", {0, 0, 300, 200});
  background.mask = LayerMask::reveal_all();
  background.mask->surface.fill_rect({0, 0, 100, 100}, std::array<float, 1>{0.5f});
  background.psd_blocks = {PsdBlock{{'l', 'u', 'n', 'i'}, bytes(24, 23)}};
  background.psd_id = 7;

  Layer invert("Invert", LayerContent(adjust::Adjustment(adjust::Invert{})));
  invert.clipped = true;

  const Fill paint(rgb(1, 0.5f, 0));
  Layer fill("Orange Fill", LayerContent(paint));
  // The cache records the paint it was made from. Using the same value for the content and the
  // cache keeps the two in agreement.
  fill.fill_cache = FillCache{paint, painted({0, 0, 300, 200}, {1, 0.5f, 0, 1})};
  fill.link_group = 1;

  Layer text("Hello", LayerContent(text_content()));
  text.effects.items = {effects::Effect::make<effects::EffectKind::ColorOverlay>(
      effects::ColorOverlay{effects::FxCommon{}, rgb(1, 0, 0)})};
  text.effects.psd_raw = bytes(40, 29);
  // Same link group as the fill layer, which sits at the top level, so the link reaches across a
  // group boundary.
  text.link_group = 1;
  Layer shape("Triangle", LayerContent(shape_content()));
  shape.vector_mask = vector::VectorMask{};
  Layer titles = group_layer("Titles", {std::move(text), std::move(shape)});
  titles.locks.position = true;

  Layer smart("Photo", LayerContent(smart_content(draw_id())));

  Layer video = raster_layer("Clip", {0, 0, 50, 50});
  VideoData frames;
  // Two frames here but one original frame below, each in its own colour, so the two lists cannot
  // be confused.
  frames.frames = {painted({0, 0, 50, 50}, {1, 0, 0, 1}), painted({0, 0, 50, 50}, {0, 1, 0, 1})};
  frames.original_frames = std::vector<raster::Surface>{painted({0, 0, 50, 50}, {0, 0, 1, 1})};
  frames.source = VideoFile{"clip.mov"};
  frames.fps = 24;
  video.video = std::move(frames);
  Layer board = group_layer("Artboard 1", {std::move(video)});
  // The artboard reaches well past the 300 by 200 canvas.
  board.content.group()->artboard = Artboard{{100, 50, 1100, 850}, ArtboardBackground::White{}, "Web"};

  // Bottom first, giving background 0, invert 1, fill 2, titles 3, smart object 4 and artboard 5.
  // The code below relies on 0 and 3.
  doc.layers.push_back(std::move(background));
  doc.layers.push_back(std::move(invert));
  doc.layers.push_back(std::move(fill));
  doc.layers.push_back(std::move(titles));
  doc.layers.push_back(std::move(smart));
  doc.layers.push_back(std::move(board));

  AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.surface = grey_painted({0, 0, 30, 30}, 1);
  AlphaChannel spot;
  spot.name = "PANTONE 185 C";
  spot.spot = std::pair(rgb(0.9f, 0.1f, 0.2f), 0.8f);
  doc.channels = {alpha, spot};
  AlphaChannel quick;
  quick.name = "Quick Mask";
  quick.surface = grey_painted({0, 0, 10, 10}, 1);
  doc.quick_mask = quick;
  doc.selection = grey_painted({5, 5, 25, 25}, 1);

  doc.guides.horizontal = {10.5};
  doc.guides.vertical = {20};
  // The position 20 matches the vertical guide added just above.
  doc.guides.set_color(true, 20, std::array<std::uint8_t, 3>{255, 0, 0});
  doc.ruler_origin = {3, 4};
  vector::NamedPath saved;
  saved.name = "Path 1";
  // Child 1 of the titles group is the triangle; any other kind of layer there would have no shape
  // to read.
  saved.path = doc.layers[3].content.group()->children[1].content.shape()->path;
  saved.psd_raw = bytes(26, 31);
  doc.paths = {saved};
  doc.work_path = saved.path;
  // Refers to the saved path by name, so the two strings must stay equal.
  doc.clipping_path = vector::ClippingPath{"Path 1", 0.2f};
  doc.patterns = {Pattern("Dots", painted({0, 0, 4, 4}, {0, 0, 0, 1}), 4, 4)};

  LayerComp comp;
  comp.id = 1;
  comp.name = "Comp 1";
  comp.apply_visibility = true;
  // Captured from the document itself, so the layers have to be in place by now.
  comp.states = capture_states(doc);
  doc.layer_comps = {comp};
  doc.last_applied_comp = 1;

  slices::Slice slice;
  slice.id = 2;
  slice.origin = slices::SliceOrigin::Layer;
  slice.layer = doc.layers[0].id;
  slice.rect = {0, 0, 150, 100};
  doc.slices.list = {slice};
  // The variable targets child 0 of the titles group, the text layer, which is what a text
  // replacement needs.
  doc.variables.defs = {variables::VariableDef{"headline", doc.layers[3].content.group()->children[0].id,
                                               variables::TextReplacement{}}};
  doc.variables.data_sets = {variables::DataSet{"Set 1", {}}};
  // From (0, 0) to (30, 40) is a 3-4-5 triangle, so the length is exactly 50.
  doc.measurement.ruler = analysis::Ruler{{0, 0}, {30, 40}, std::nullopt};
  analysis::Note note;
  note.author = "Ann";
  note.text = "check the logo";
  note.position = {12, 34};
  doc.notes = {note};
  doc.timeline = Timeline{30, 30, 0, 0, 30};
  doc.file_encoding.jpeg_quality = 90;
  return doc;
}

}  // namespace ostrel::doc::model_samples
