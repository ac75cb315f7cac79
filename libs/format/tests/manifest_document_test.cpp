// The manifest root and the document record: the whole pretty-printed text, defaults, the keys the
// document leaves out, the array form and the errors as the loader reports them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/format/manifest/io.hpp"
#include "ostrel/format/manifest/json.hpp"

namespace {

namespace json = ostrel::base::json;
namespace m = ostrel::format::manifest;
using json::Value;

// Records a failure together with the text and hands back a default Value, so the calling test
// runs on. ASSERT_TRUE would not compile here, because it can only be used in functions returning
// void.
Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// A surface without tiles. Its default pixel is two hex digits, for one 8-bit channel without
// alpha, where the Rgb surface with alpha below needs eight.
m::SurfaceM gray_surface() {
  return {{ostrel::color::ColorMode::Grayscale, ostrel::color::SampleType::U8, false}, "ff", {}};
}

// A small document: one raster layer with one tile, nothing else.
m::Manifest small_manifest() {
  // Format version, generator, mode and depth are not set here. The values they have in kSmallText
  // are the defaults of the records.
  m::Manifest man;
  man.document.id = 7;
  man.document.name = "Untitled";
  man.document.size = {300, 200};
  man.document.resolution_dpi = 72;
  m::LayerM layer;
  layer.id = 8;
  layer.name = "Background";
  layer.content = m::RasterM{{{ostrel::color::ColorMode::Rgb, ostrel::color::SampleType::U8, true},
                              "ffffffff",
                              {{0, 0, std::string(64, 'a')}}}};
  man.document.layers.push_back(layer);
  man.thumbnail = "thumb.png";
  return man;
}

// Compared as a whole, so it pins key order, two-space indentation, the .0 on whole floats, and
// empty lists kept on one line. Adding a field that is written by default, or changing the
// generator string, means changing this text too.
const std::string kSmallText = R"({
  "format_version": 1,
  "generator": "ostrel-format 0.10.0",
  "document": {
    "id": 7,
    "name": "Untitled",
    "size": {
      "width": 300,
      "height": 200
    },
    "resolution_dpi": 72.0,
    "mode": "Rgb",
    "depth": "U8",
    "icc_profile": null,
    "layers": [
      {
        "id": 8,
        "name": "Background",
        "visible": true,
        "locks": {
          "transparency": false,
          "pixels": false,
          "position": false,
          "artboard": false,
          "all": false
        },
        "blend": "Normal",
        "opacity": 1.0,
        "fill_opacity": 1.0,
        "clipped": false,
        "mask": null,
        "vector_mask": null,
        "effects": {
          "enabled": true,
          "items": [],
          "psd_raw": null,
          "reference": null
        },
        "label": "None",
        "content": {
          "kind": "raster",
          "surface": {
            "format": {
              "mode": "Rgb",
              "sample": "U8",
              "alpha": true
            },
            "default": "ffffffff",
            "tiles": [
              {
                "tx": 0,
                "ty": 0,
                "hash": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
              }
            ]
          }
        },
        "psd_blocks": [],
        "psd_id": null,
        "fill_cache": null,
        "link_group": null,
        "video": null
      }
    ],
    "channels": [],
    "guides": {
      "horizontal": [],
      "vertical": []
    },
    "ruler_origin": [
      0.0,
      0.0
    ],
    "selection": null,
    "metadata": {
      "xmp": null,
      "exif": null,
      "psd_resources": [],
      "psd_global_blocks": []
    },
    "global_light": {
      "angle": 120.0,
      "altitude": 30.0
    },
    "paths": [],
    "work_path": null,
    "clipping_path": null,
    "quick_mask": null,
    "patterns": [],
    "color_table": null,
    "duotone": null,
    "layer_comps": [],
    "last_applied_comp": null,
    "last_document_state": null,
    "variables": {
      "defs": [],
      "data_sets": [],
      "active": null
    },
    "timeline": null,
    "measurement": {
      "scale": {
        "pixel_length": 1.0,
        "logical_length": 1.0,
        "units": "pixels"
      },
      "count_groups": [],
      "active_count_group": 0,
      "ruler": null
    },
    "notes": [],
    "text_styles": {
      "character": [],
      "paragraph": [],
      "basic": {
        "id": 0,
        "name": "Basic Paragraph",
        "para_attrs": {},
        "char_attrs": {}
      },
      "psd_raw": null
    }
  },
  "thumbnail": "thumb.png",
  "composite": null
})";

TEST(ManifestDocument, SmallManifestPrettyText) {
  const m::Manifest man = small_manifest();
  const std::string text = m::write_manifest(man);
  EXPECT_EQ(text, kSmallText);
  // read_manifest takes a parsed value, not text, so the written text goes through the parser
  // first.
  auto back = m::read_manifest(parse(text));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, man);
}

// Holds just the keys a document cannot do without. The metadata object also omits xmp and exif,
// which are optional inside it. Other tests remove or replace one key at a time, so this text has
// to stay readable as it is.
const std::string kRequiredDoc =
    R"({"id":1,"name":"d","size":{"width":4,"height":3},"resolution_dpi":72,"mode":"Rgb","depth":"U8",)"
    R"("layers":[],"channels":[],"guides":{"horizontal":[],"vertical":[]},)"
    R"("metadata":{"psd_resources":[],"psd_global_blocks":[]},"global_light":{"angle":120,"altitude":30}})";

// Wraps a document in a root with the two other required keys. Thumbnail and composite stay
// absent, so they read as empty.
Value manifest_with(const Value& document) {
  Value root = parse(R"({"format_version":1,"generator":"ostrel-format 0.10.0"})");
  root["document"] = document;
  return root;
}

// The counterpart of reading and checking for success: a root that is accepted yields "<read>",
// which matches no expected message.
std::string read_error(const Value& root) {
  auto r = m::read_manifest(root);
  return r ? std::string("<read>") : r.error().message();
}

TEST(ManifestDocument, RequiredKeysOnlyGiveTheDefaults) {
  auto r = m::read_manifest(manifest_with(parse(kRequiredDoc)));
  ASSERT_TRUE(r) << r.error().message();
  // Refers into the result, so r has to stay alive for the checks below.
  const m::DocM& d = r->document;
  EXPECT_FALSE(r->thumbnail);
  EXPECT_FALSE(r->composite);
  EXPECT_EQ(d.resolution_dpi, 72.0f);
  EXPECT_FALSE(d.icc_profile);
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(d.ruler_origin, (std::array<double, 2>{0, 0}));
  EXPECT_FALSE(d.selection);
  EXPECT_TRUE(d.paths.empty());
  EXPECT_FALSE(d.work_path);
  EXPECT_FALSE(d.clipping_path);
  EXPECT_FALSE(d.quick_mask);
  EXPECT_FALSE(d.quick_mask_unselected);
  EXPECT_TRUE(d.patterns.empty());
  EXPECT_FALSE(d.color_table);
  EXPECT_FALSE(d.duotone);
  EXPECT_TRUE(d.layer_comps.empty());
  EXPECT_FALSE(d.last_applied_comp);
  EXPECT_FALSE(d.last_document_state);
  // Compared with a default-constructed object, so the check follows the type's own defaults
  // instead of repeating them.
  EXPECT_EQ(d.variables, ostrel::doc::variables::Variables{});
  EXPECT_FALSE(d.timeline);
  EXPECT_EQ(d.file_encoding, ostrel::doc::FileEncoding{});
  EXPECT_EQ(d.measurement, ostrel::doc::analysis::Measurement{});
  EXPECT_TRUE(d.notes.empty());
  EXPECT_EQ(d.text_styles, ostrel::doc::text_styles::TextStyles{});
  // The comparison above would hold whatever the default name was, so the literal is checked
  // separately.
  EXPECT_EQ(d.text_styles.basic.name, "Basic Paragraph");
  EXPECT_EQ(d.slices, ostrel::doc::slices::Slices{});
}

TEST(ManifestDocument, KeysLeftOutAndKeptOnWrite) {
  m::Manifest man = small_manifest();
  Value written = parse(m::write_manifest(man));
  // These four are dropped at their default values, unlike the other document fields, which are
  // written as null, an empty list or a full object.
  for (const char* key : {"quick_mask_unselected", "file_encoding", "slices", "profile_before_linear"}) {
    EXPECT_FALSE(written["document"].contains(key)) << key;
  }
  // The record has 33 fields; less the four left out, 29 keys remain.
  EXPECT_EQ(written["document"].size(), 29u);

  // A group name without slices is not worth a key and reads back as the empty name.
  man.document.slices.groupName = "Web";
  written = parse(m::write_manifest(man));
  EXPECT_FALSE(written["document"].contains("slices"));
  // The name is lost on this trip by design of the format: "Web" is set in memory, no key is
  // written, and the reader falls back to the empty name.
  EXPECT_EQ(m::read_manifest(written)->document.slices.groupName, "");

  man.document.quick_mask_unselected = true;
  man.document.file_encoding.webp_lossless = true;
  // One slice is enough to bring the key back, and the group name set earlier is then written with
  // it.
  man.document.slices.list.push_back(ostrel::doc::slices::Slice{.id = 2, .name = "logo"});
  man.document.profile_before_linear = std::string(64, 'a');
  const std::string text = m::write_manifest(man);
  // The search text runs on into the next key, so it checks the place of the key in the document
  // as well as its value.
  EXPECT_NE(text.find("\"quick_mask_unselected\": true,\n    \"patterns\""), std::string::npos);
  // The object closes right after webpLossless, which shows that encoding fields still at their
  // defaults are omitted inside it too.
  EXPECT_NE(text.find("\"file_encoding\": {\n      \"webpLossless\": true\n    },\n    \"measurement\""),
            std::string::npos);
  EXPECT_NE(text.find("\"slices\": {\n      \"groupName\": \"Web\""), std::string::npos);
  // The closing brace of the document follows directly, so this must be the last key.
  EXPECT_NE(text.find("\"profile_before_linear\": \"" + std::string(64, 'a') + "\"\n  }"), std::string::npos);
  auto back = m::read_manifest(parse(text));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, man);
}

TEST(ManifestDocument, UnknownKeysIntegersAndNulls) {
  Value doc = parse(kRequiredDoc);
  doc["colour_profile"] = "ignored";
  // For an optional field an explicit null reads the same as a missing key.
  doc["last_document_state"] = nullptr;
  doc["thumbnail"] = 3;  // an unknown key of the document, not the root's
  Value root = manifest_with(doc);
  // Unknown keys are skipped at the root as well, whatever kind of value they hold.
  root["extra"] = parse("[1,{}]");
  root["composite"] = nullptr;
  auto r = m::read_manifest(root);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->composite);
  // The input has the integer 72, which a float field accepts.
  EXPECT_EQ(r->document.resolution_dpi, 72.0f);
  EXPECT_EQ(r->document.size, (ostrel::geom::Size{4, 3}));
}

TEST(ManifestDocument, ErrorsAsTheLoaderReportsThem) {
  struct Case {
    std::string_view key;
    std::string_view value;  // empty: removed
    std::string_view message;
  };
  // Each case changes one key of a document that otherwise reads, so the error can come from that
  // key alone. Messages carry the prefix "manifest JSON: " and name no path, even for a nested
  // field such as altitude. A null for quick_mask_unselected is an error although the key may be
  // absent, since it is a plain boolean. The value 4294967296 is one above the largest u32.
  const Case cases[] = {
      {"metadata", "", "manifest JSON: missing field `metadata`"},
      {"layers", "", "manifest JSON: missing field `layers`"},
      {"mode", R"("RGB")",
       "manifest JSON: unknown variant `RGB`, expected one of `Bitmap`, `Grayscale`, `Indexed`, `Rgb`, "
       "`Cmyk`, "
       "`Lab`, `Multichannel`, `Duotone`"},
      {"depth", R"("U32")", "manifest JSON: unknown variant `U32`, expected one of `U8`, `U16`, `F32`"},
      {"layers", "{}", "manifest JSON: invalid type: map, expected a sequence"},
      {"layer_comps", "5", "manifest JSON: invalid type: integer `5`, expected a sequence"},
      {"paths", R"({"name":"p"})", "manifest JSON: invalid type: map, expected a sequence"},
      {"patterns", "[1]", "manifest JSON: invalid type: integer `1`, expected struct PatternM"},
      {"layer_comps", R"(["comp"])",
       "manifest JSON: invalid type: string \"comp\", expected struct LayerCompM"},
      {"quick_mask_unselected", "null", "manifest JSON: invalid type: null, expected a boolean"},
      {"ruler_origin", "[1]", "manifest JSON: invalid length 1, expected an array of length 2"},
      {"size", R"({"width":-1,"height":1})", "manifest JSON: invalid value: integer `-1`, expected u32"},
      {"last_applied_comp", "4294967296", "manifest JSON: invalid value: integer `4294967296`, expected u32"},
      {"global_light", R"({"angle":1})", "manifest JSON: missing field `altitude`"},
  };
  for (const Case& c : cases) {
    Value doc = parse(kRequiredDoc);
    // Empty text is not valid JSON, so it can mark removal without hiding a real test value.
    if (c.value.empty()) {
      doc.erase(std::string(c.key));
    } else {
      doc[std::string(c.key)] = parse(c.value);
    }
    // Reports the key and carries on, so one wrong message does not hide the cases after it.
    EXPECT_EQ(read_error(manifest_with(doc)), c.message) << c.key;
  }
  Value root = manifest_with(parse(kRequiredDoc));
  root.erase("generator");
  EXPECT_EQ(read_error(root), "manifest JSON: missing field `generator`");
  // The root has an array form too. Its five fields are the version, generator, document,
  // thumbnail and composite.
  EXPECT_EQ(read_error(parse("[]")),
            "manifest JSON: invalid length 0, expected struct Manifest with 5 elements");
  EXPECT_EQ(read_error(parse("7")), "manifest JSON: invalid type: integer `7`, expected struct Manifest");
}

TEST(ManifestDocument, DocumentAsArray) {
  // Values go by position, so optional fields in the middle cannot be skipped: the profile and the
  // selection are given as null and the ruler origin as [0,0]. The fourteenth value, global_light,
  // is the last required field; the 19 after it take their defaults.
  const std::string fourteen =
      R"([1,"d",{"width":4,"height":3},72,"Rgb","U8",null,[],[],{"horizontal":[],"vertical":[]},[0,0],null,)"
      R"({"psd_resources":[],"psd_global_blocks":[]},{"angle":120,"altitude":30}])";
  auto r = m::read_manifest(manifest_with(parse(fourteen)));
  ASSERT_TRUE(r) << r.error().message();
  // The fillers equal the defaults, so both forms must give the same document.
  EXPECT_EQ(r->document, m::read_manifest(manifest_with(parse(kRequiredDoc)))->document);

  Value thirteen = parse(fourteen);
  // Index 13 is the fourteenth value, global_light. The message then counts all 33 fields, not the
  // 14 that would have been enough.
  thirteen.erase(13);
  EXPECT_EQ(read_error(manifest_with(thirteen)),
            "manifest JSON: invalid length 13, expected struct DocM with 33 elements");
}

// Every record and every content kind, with values away from their defaults.
m::Manifest rich_manifest() {
  namespace doc = ostrel::doc;
  namespace fx = ostrel::doc::effects;
  using ostrel::color::Color;
  using ostrel::color::ColorMode;
  // Starts from the small manifest, whose single layer later serves as the template for the
  // others.
  m::Manifest man = small_manifest();
  m::DocM& d = man.document;
  d.icc_profile = std::string(64, 'c');
  d.guides.horizontal = {10.5};
  d.guides.vertical = {3};
  d.ruler_origin = {-4, 2.25};
  d.selection = gray_surface();
  d.metadata.xmp = "<xmp/>";
  d.metadata.text = {{"Title", "T"}};
  d.metadata.psd_resources = {{1036, "thumb", "r1"}};
  d.metadata.psd_global_blocks = {{"3842494d", "4c727331", "b1"}};
  d.global_light = {90, 45};

  doc::vector::Subpath sub;
  sub.closed = true;
  sub.knots.push_back(doc::vector::Knot{{1, 2}, {0.5, 2}, {1.5, 2}, true});
  doc::vector::Path path;
  path.subpaths.push_back(sub);
  d.paths.push_back({"Path 1", path, "p1"});
  d.work_path = path;
  d.clipping_path = doc::vector::ClippingPath{"Path 1", 0.5f};
  // Carries the optional pair of a color and a number, while the next channel leaves it out, so
  // both forms are written and read.
  m::ChannelM spot{"Spot", gray_surface(), std::pair{Color{ColorMode::Cmyk, {0, 1, 0, 0}, 1}, 0.75f}};
  d.channels.push_back(spot);
  d.channels.push_back(m::ChannelM{"Alpha 1", gray_surface()});
  d.quick_mask = m::ChannelM{"Quick Mask", gray_surface()};
  d.quick_mask_unselected = true;
  d.patterns.push_back({"0a1b2c3d-0000-4000-8000-000000000001", "Dots", 8, 8, gray_surface()});
  d.color_table = doc::ColorTable{{{1, 2, 3}}, 0};
  d.duotone = doc::Duotone{{doc::DuotoneInk("Black", {0, 0, 0})}, nullptr};
  d.timeline = doc::Timeline{24, 48, 3, 0, 47};
  d.file_encoding.jpeg_quality = 90;
  d.measurement.ruler = doc::analysis::Ruler{{0, 0}, {3, 4}, ostrel::geom::Point{5, 5}};
  d.notes.push_back(doc::analysis::Note{.author = "me", .text = "look", .position = {1, 2}});
  d.text_styles.character.push_back({1, "Strong", doc::text_styles::JsonBox(parse(R"({"faux_bold":true})"))});
  d.slices.groupName = "Web";
  d.slices.list.push_back(doc::slices::Slice{.id = 1, .layer = doc::LayerId{8}, .name = "s"});
  // Layer 8 comes from the small manifest and is no longer in the list once d.layers is replaced
  // below. The id is still carried through, as reading does not look the layer up.
  d.variables.defs.push_back({"visible1", doc::LayerId{8}, doc::variables::Visibility{}});

  // Effects: an overlay with a gradient and a shadow, with a reference point.
  fx::Gradient gradient;
  gradient.stops = {{0.0f, Color{}}, {1.0f, Color{ColorMode::Rgb, {1, 1, 1, 0}, 1}}};
  gradient.opacity_stops = {{0.0f, 1.0f}};
  fx::Shadow shadow;
  shadow.angle = 30;
  // Used twice, by the text layer and by the appearance in the layer comp, so the same effects are
  // written in two places.
  m::EffectsM effects{
      true,
      {fx::Effect::make<fx::EffectKind::GradientOverlay>(fx::GradientOverlay{{}, gradient, true}),
       fx::Effect::make<fx::EffectKind::DropShadow>(shadow)},
      "e1",
      std::pair{1.5, -2.0}};

  // A copy, not a reference, because d.layers is overwritten further down. Each layer starts from
  // it and changes its id and the parts it is meant to cover.
  m::LayerM base = d.layers[0];
  m::LayerM text = base;
  text.id = 20;
  m::TextM t;
  t.text = "Hello";
  t.font_family = "Inter";
  t.size_pt = 24;
  // The run and the paragraph below both hold 5, matching the five characters of "Hello".
  t.runs.push_back({5, {}});
  t.paragraphs.push_back({5, {}});
  t.shape = doc::text::TextShape::Box{0, 0, 100, 40};
  t.orientation = doc::text::Orientation::Vertical;
  t.antialias = doc::text::AntiAlias::Crisp;
  t.warp = doc::text::TextWarp{};
  t.cache = gray_surface();
  t.psd_raw = "t1";
  // Takes a copy of t, so every field of t has to be set before this line; later changes would not
  // reach the layer. The same goes for the other content records.
  text.content = t;
  text.effects = effects;
  text.mask = m::MaskM{gray_surface(), true, false, 0.5f, 2};
  text.vector_mask = doc::vector::VectorMask{path, true, true, 1, 0};

  m::LayerM shape = base;
  shape.id = 21;
  m::ShapeM sh;
  sh.fill = doc::Fill(Color{ColorMode::Rgb, {0, 0, 1, 0}, 1});
  sh.path = path;
  sh.stroke = doc::vector::ShapeStroke{};
  sh.live = doc::vector::LiveShape(doc::vector::LiveEllipse{{0, 0, 10, 10}});
  shape.content = sh;
  shape.psd_blocks = {{"6c6d6678", "b2"}};
  shape.psd_id = 4;
  shape.link_group = 77;
  shape.excluded_channels = 1;
  shape.advanced.knockout = doc::Knockout::Deep;

  m::LayerM smart = base;
  smart.id = 22;
  m::SmartM sm;
  sm.contents_id = 99;
  sm.source = m::EmbeddedSourceM{"logo.png", "s1"};
  // The filter parameters are free-form JSON kept in a box, so they pass through without a record
  // of their own.
  sm.smart_filters.push_back(
      doc::SmartFilter{"filter.blur.gaussianBlur", doc::text_styles::JsonBox(parse(R"({"radius":2.5})"))});
  sm.filters_enabled = false;
  sm.filter_mask = m::MaskM{gray_surface()};
  sm.warp = ostrel::geom::Warp{};
  sm.stack_mode = doc::StackMode::Median;
  // Nine values of a 3 by 3 identity matrix. It is still not the default, because the optional now
  // holds a value and must not come back empty.
  sm.perspective = std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1};
  smart.content = sm;

  m::LayerM fill = base;
  fill.id = 23;
  fill.content = m::FillM{doc::Fill(Color{})};
  // The cache keeps a fill of its own next to the surface, separate from the fill in the layer's
  // content.
  fill.fill_cache = m::FillCacheM{doc::Fill(Color{}), gray_surface()};
  fill.label = doc::LabelColor::Violet;

  m::LayerM adjustment = base;
  adjustment.id = 24;
  doc::adjust::BlackWhite bw;
  // Unlike 0.5, the values 0.4 and 0.3 have no exact binary form, so the round trip holds only if
  // the text keeps enough digits to restore the same floats.
  bw.tint = doc::adjust::Rgb{0.5f, 0.4f, 0.3f};
  adjustment.content = m::AdjustmentM{bw};
  adjustment.blend = ostrel::color::blend::BlendMode::Luminosity;

  m::LayerM video = base;
  video.id = 25;
  // The content is left as copied from the template, so this layer also covers the raster kind.
  // The first list of surfaces is plain, the second is optional.
  video.video =
      m::VideoDataM{{gray_surface()}, std::vector{gray_surface()}, doc::VideoFile{"a.mov"}, 25, true};

  m::LayerM group = base;
  group.id = 26;
  // Copies the three layers into the group, so they must be complete by now. This also exercises
  // layers nested inside a layer.
  group.content = m::GroupM{{text, shape, smart}, true, doc::Artboard{{0, 0, 100, 100}, {}, "Web"}};
  // Replaces the small manifest's layer. Text, shape and smart are reachable only through the
  // group.
  d.layers = {group, fill, adjustment, video};

  m::LayerCompM comp{5, "A", "first", true, true, true, {}};
  comp.states.push_back(
      {20, true, std::array<std::int32_t, 2>{-1, 2},
       m::CompAppearanceM{ostrel::color::blend::BlendMode::Multiply, 0.5f, 0.25f, effects}});
  // Only the layer is given; the other three fields stay empty and are written as null, in
  // contrast to the full state before it.
  comp.states.push_back({21});
  d.layer_comps = {comp};
  d.last_applied_comp = 5;
  // The last state has the same record type as a comp, so the one value serves for both.
  d.last_document_state = comp;
  man.composite = "composite/preview.png";
  return man;
}

TEST(ManifestDocument, EveryRecordRoundTrips) {
  const m::Manifest man = rich_manifest();
  const std::string text = m::write_manifest(man);
  auto back = m::read_manifest(parse(text));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, man);
  // Writing again must give the same text, which also catches a difference that the comparison of
  // the records would not notice.
  EXPECT_EQ(m::write_manifest(*back), text);
}

}  // namespace
