// The layer record and its content record: defaults, the keys a layer leaves out, the kind tag, the
// array forms and the reader's error texts.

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

// Spelled exactly as the writer spells it, in key order and without spaces, so the same string
// serves as input and as part of the expected output.
const std::string kSurface =
    R"({"format":{"mode":"Grayscale","sample":"U8","alpha":false},"default":"ff","tiles":[]})";
// Also in the writer's spelling, because the expected texts below embed it unchanged.
const std::string kLocks =
    R"({"transparency":false,"pixels":false,"position":false,"artboard":false,"all":false})";

// A parse failure is recorded without stopping the test, and the caller goes on with a default
// Value. The fatal ASSERT macros cannot be used here, since they return void from the enclosing
// function.
Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// A layer object with the twelve required keys.
Value minimal_layer() {
  return parse(R"({"id":5,"name":"Layer 1","visible":true,"locks":)" + kLocks +
               R"(,"blend":"Normal","opacity":1,"fill_opacity":0.5,"clipped":false,)"
               R"("effects":{"enabled":true,"items":[]},"label":"None",)"
               R"("content":{"kind":"raster","surface":)" +
               kSurface + R"(},"psd_blocks":[]})");
}

// Runs the bare reader on an already parsed value, so the messages carry no `manifest JSON: `
// prefix. Success comes back as `<read>` and so fails a comparison with an error text.
template <class T>
std::string error_of(const Value& v) {
  auto r = json::read<T>(v);
  return r ? std::string("<read>") : r.error().message();
}

// The text must itself be valid JSON: otherwise parse() records a failure and the reader runs on a
// default Value.
std::string content_error(std::string_view text) {
  return error_of<m::ContentM>(parse(text));
}

// For content that is expected to read. On failure it records the reader's message and returns a
// default ContentM, so a later std::get for another alternative throws instead of yielding a wrong
// record.
m::ContentM content(std::string_view text) {
  auto r = json::read<m::ContentM>(parse(text));
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : m::ContentM();
}

// ---- the layer ----

TEST(ManifestLayer, MinimalLayerTakesDefaultsAndWritesNullsButNotDefaults) {
  // The input leaves out mask, vector_mask, psd_id, fill_cache, link_group and video, as well as
  // the three defaulted keys. The first group comes back as null in the text; excluded_channels,
  // blend_if and advanced do not come back at all.
  auto r = json::read<m::LayerM>(minimal_layer());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, 5u);
  EXPECT_EQ(r->opacity, 1.0f);
  EXPECT_EQ(r->fill_opacity, 0.5f);
  EXPECT_FALSE(r->mask);
  EXPECT_FALSE(r->fill_cache);
  EXPECT_EQ(r->excluded_channels, 0u);
  EXPECT_TRUE(r->blend_if.ranges.empty());
  EXPECT_EQ(r->advanced, ostrel::doc::AdvancedBlending{});
  // The comparison is on exact text, so it fixes the key order and the number form too: opacity is
  // read from the integer 1 and written as `1.0`.
  EXPECT_EQ(json::text_of(*r),
            R"({"id":5,"name":"Layer 1","visible":true,"locks":)" + kLocks +
                R"(,"blend":"Normal","opacity":1.0,"fill_opacity":0.5,"clipped":false,"mask":null,)"
                R"("vector_mask":null,"effects":{"enabled":true,"items":[],"psd_raw":null,"reference":null},)"
                R"("label":"None","content":{"kind":"raster","surface":)" +
                kSurface +
                R"(},"psd_blocks":[],"psd_id":null,"fill_cache":null,"link_group":null,"video":null})");
}

TEST(ManifestLayer, LeftOutKeysAreWrittenOnlyWhenTheyDiffer) {
  auto layer = *json::read<m::LayerM>(minimal_layer());
  // Captures the layer by reference, so a call made after the edits below writes the edited layer.
  auto written = [&] { return parse(json::text_of(layer)); };
  // Explicit defaults read the same and are left out again.
  Value v = minimal_layer();
  v["excluded_channels"] = 0;
  // This list is not empty, yet it counts as default because both ranges of its one entry run from
  // black [0,0] to white [255,255]. The omission therefore depends on what the entries hold, not
  // only on an empty list.
  v["blend_if"] =
      parse(R"({"ranges":[[{"black":[0,0],"white":[255,255]},{"black":[0,0],"white":[255,255]}]]})");
  // Two members are enough here: the others take their defaults, so the whole record equals the
  // default and is left out.
  v["advanced"] = parse(R"({"knockout":"none","blendClipped":true})");
  auto r = json::read<m::LayerM>(v);
  ASSERT_TRUE(r) << r.error().message();
  Value back = parse(json::text_of(*r));
  EXPECT_FALSE(back.contains("excluded_channels"));
  EXPECT_FALSE(back.contains("blend_if"));
  EXPECT_FALSE(back.contains("advanced"));

  layer.excluded_channels = 2;
  layer.blend_if.ranges = {ostrel::doc::BlendRangePair{}, ostrel::doc::BlendRangePair{}};
  // Only the second range of the second entry changes. The first entry stays at full range and
  // shows whether the writer drops single entries or decides for the list as a whole.
  layer.blend_if.ranges[1][1].black = {10, 20};
  layer.advanced.blend_clipped = false;
  back = written();
  EXPECT_EQ(back["excluded_channels"], 2);
  // Once one entry differs, the whole list is written, full entries included.
  EXPECT_EQ(back["blend_if"]["ranges"].size(), 2u);
  // One member was changed, but the object is written with all six, so omission applies to the
  // whole record and not to its members.
  EXPECT_EQ(back["advanced"].size(), 6u);
  EXPECT_EQ(json::read<m::LayerM>(back), layer);

  // In the text the three keys stand between link_group and video.
  const std::string text = json::text_of(layer);
  // The quotes and the colon make the search match a key and not a string value. A missing key
  // gives npos, the largest size_t, which fails any comparison where it stands on the left.
  const auto at = [&](std::string_view key) { return text.find("\"" + std::string(key) + "\":"); };
  EXPECT_LT(at("link_group"), at("excluded_channels"));
  EXPECT_LT(at("excluded_channels"), at("blend_if"));
  EXPECT_LT(at("blend_if"), at("advanced"));
  EXPECT_LT(at("advanced"), at("video"));
}

TEST(ManifestLayer, NullsUnknownKeysAndRepeatedKeys) {
  Value v = minimal_layer();
  // An explicit null must read the same as an absent key for these optional records; the
  // comparison with the untouched minimal layer below checks that, and also that the unknown
  // `comment` key leaves no trace.
  v["mask"] = nullptr;
  v["fill_cache"] = nullptr;
  v["comment"] = parse(R"({"any":[1,2]})");
  auto r = json::read<m::LayerM>(v);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, *json::read<m::LayerM>(minimal_layer()));

  // A key given twice in the text counts with its last value.
  std::string text = json::to_text(minimal_layer(), json::Layout::Compact);
  // Position 1 lies just behind the opening brace, so `first` comes before the layer's own name.
  // The repetition is made in the text because it has to pass through the parser.
  text.insert(1, R"("name":"first",)");
  auto twice = json::read<m::LayerM>(parse(text));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->name, "Layer 1");
}

TEST(ManifestLayer, Errors) {
  // One edit to the minimal layer. The value is JSON text, so a string value needs its own quotes,
  // as in `"normal"` with the quotes included.
  struct Case {
    std::string_view key;
    std::string_view value;  // empty: the key is removed
    std::string_view message;
  };
  // 4294967296 is 2^32, one more than a u32 can hold, so it is an invalid value and not an invalid
  // type. The null cases show that a defaulted key may be absent but not null, unlike optional
  // keys such as mask.
  const Case cases[] = {
      {"psd_blocks", "", "missing field `psd_blocks`"},
      {"id", "", "missing field `id`"},
      {"content", "", "missing field `content`"},
      {"psd_id", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"blend_if", "null", "invalid type: null, expected struct BlendIf"},
      {"excluded_channels", "null", "invalid type: null, expected u32"},
      {"blend", R"("normal")",
       "unknown variant `normal`, expected one of `PassThrough`, `Normal`, `Dissolve`, `Darken`, `Multiply`, "
       "`ColorBurn`, `LinearBurn`, `DarkerColor`, `Lighten`, `Screen`, `ColorDodge`, `LinearDodge`, "
       "`LighterColor`, `Overlay`, `SoftLight`, `HardLight`, `VividLight`, `LinearLight`, `PinLight`, "
       "`HardMix`, `Difference`, `Exclusion`, `Subtract`, `Divide`, `Hue`, `Saturation`, `Color`, "
       "`Luminosity`, `Reflect`, `Glow`, `Negation`, `Xor`, `PaintNetColorBurn`, `PaintNetColorDodge`"},
      {"label", R"("Purple")",
       "unknown variant `Purple`, expected one of `None`, `Red`, `Orange`, `Yellow`, `Green`, `Blue`, "
       "`Violet`, `Gray`, `Seafoam`, `Indigo`, `Magenta`, `Fuchsia`"},
      {"psd_blocks", R"([["6c6d6678"]])", "invalid length 1, expected a tuple of size 2"},
      {"opacity", R"("1")", "invalid type: string \"1\", expected f32"},
      {"effects", R"({"enabled":true})", "missing field `items`"},
      {"fill_cache", R"({"fill":{"Solid":{"mode":"Rgb","c":[0,0,0,0],"alpha":1}}})",
       "missing field `surface`"},
  };
  for (const Case& c : cases) {
    // A fresh layer for each case keeps the edits apart, so the reported error can only come from
    // this one.
    Value v = minimal_layer();
    if (c.value.empty()) {
      v.erase(std::string(c.key));
    } else {
      v[std::string(c.key)] = parse(c.value);
    }
    EXPECT_EQ(error_of<m::LayerM>(v), c.message) << c.key;
  }
  // What the loader reports.
  Value v = minimal_layer();
  v.erase("psd_blocks");
  // The same failure through read_layer gains the prefix `manifest JSON: `, which the bare reader
  // used above does not add.
  auto wrapped = m::read_layer(v);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().message(), "manifest JSON: missing field `psd_blocks`");
  EXPECT_EQ(error_of<m::LayerM>(parse("true")), "invalid type: boolean `true`, expected struct LayerM");
}

TEST(ManifestLayer, ArrayFormHoldsTheValuesInTableOrder) {
  const Value object = minimal_layer();
  // Array values are matched by position alone, so optional ones need a null to hold their place.
  // There are 21: fourteen up to psd_blocks, three nulls, the three defaulted values and video.
  Value array = parse(R"([5,"Layer 1",true,)" + kLocks +
                      R"(,"Normal",1,0.5,false,null,null,{"enabled":true,"items":[]},"None",)"
                      R"({"kind":"raster","surface":)" +
                      kSurface + R"(},[],null,null,null,0,{"ranges":[]},{},null])");
  auto a = json::read<m::LayerM>(array);
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(*a, *json::read<m::LayerM>(object));
  // Drops video, the last value. The object form may omit it, but the array form must give it,
  // even as null.
  array.erase(array.size() - 1);
  EXPECT_EQ(error_of<m::LayerM>(array), "invalid length 20, expected struct LayerM with 21 elements");
  // Two values are added to the 20 that remain, giving 22, one more than the record takes.
  array.push_back(nullptr);
  array.push_back(nullptr);
  EXPECT_EQ(error_of<m::LayerM>(array), "invalid length 22, expected fewer elements in array");
  // Left off after the three defaulted values, the video is missing: the count given is named.
  array.erase(array.begin() + 17, array.end());
  EXPECT_EQ(error_of<m::LayerM>(array), "invalid length 17, expected struct LayerM with 21 elements");
}

TEST(ManifestLayer, ListsReadAndWriteInOrder) {
  auto empty = m::read_layers(parse("[]"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(json::text_of(std::vector<m::LayerM>{}), "[]");
  // A list read through read_layers reports with the same prefix as a single layer.
  auto bad = m::read_layers(parse("{}"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "manifest JSON: invalid type: map, expected a sequence");
}

// ---- content ----

TEST(ManifestContent, GroupWithoutArtboardAndNestedChildren) {
  // The left-out artboard reads as none and is written as an explicit null, so the text gains a
  // key that the input did not have.
  m::ContentM g = content(R"({"kind":"group","children":[],"expanded":false})");
  ASSERT_TRUE(std::holds_alternative<m::GroupM>(g));
  EXPECT_FALSE(std::get<m::GroupM>(g).artboard);
  EXPECT_EQ(json::text_of(g), R"({"kind":"group","children":[],"expanded":false,"artboard":null})");

  // Children read in place go through the same layer reader, recursively.
  Value group = parse(R"({"kind":"group","expanded":true,"children":[]})");
  Value inner = minimal_layer();
  // The order of these steps matters: the inner layer takes the group while its list is still
  // empty, gets a minimal layer as its own child, and only then joins the outer group. The result
  // is group, layer with group content, plain layer.
  inner["content"] = group;
  inner["content"]["children"].push_back(minimal_layer());
  group["children"].push_back(inner);
  auto r = json::read<m::ContentM>(group);
  ASSERT_TRUE(r) << r.error().message();
  const auto& outer = std::get<m::GroupM>(*r);
  ASSERT_EQ(outer.children.size(), 1u);
  const auto& child = std::get<m::GroupM>(outer.children[0].content);
  EXPECT_EQ(child.children.size(), 1u);
  EXPECT_EQ(json::read<m::ContentM>(parse(json::text_of(*r))), *r);

  // The error of a nested layer comes up unchanged, with nothing in the message to say which child
  // it belongs to.
  group["children"][0].erase("label");
  EXPECT_EQ(error_of<m::ContentM>(group), "missing field `label`");
}

TEST(ManifestContent, LayersBelowAGroupReadTheirEffectsAsBufferedContent) {
  // A keyword given as a one-key object holding {} is buffered content's form only.
  Value layer = minimal_layer();
  // The part that matters is `"contour":{"Linear":{}}`: a contour without data, given as a one-key
  // object instead of the plain string `"Linear"`.
  layer["effects"]["items"].push_back(parse(
      R"({"DropShadow":{"common":{"enabled":true,"blend":"Multiply","opacity":0.75},)"
      R"("color":{"mode":"Rgb","c":[0,0,0,0],"alpha":1},"angle":120,"use_global_light":true,"distance":5,)"
      R"("spread":0,"size":5,"contour":{"Linear":{}},"anti_alias":false,"noise":0,"knocks_out":true}})"));
  // Read directly, the layer is refused because of that contour. The same value is accepted below
  // as a child of a group, so a change to either path must keep the two apart.
  EXPECT_EQ(error_of<m::LayerM>(layer), "invalid type: map, expected unit");
  Value group = parse(R"({"kind":"group","children":[],"expanded":true})");
  group["children"].push_back(layer);
  auto r = json::read<m::ContentM>(group);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(std::get<m::GroupM>(*r).children.at(0).effects.items.size(), 1u);
}

// The tag is the only required key of a shape. The absent path becomes an empty path and is
// written out in full, while the other absent members are written as null.
TEST(ManifestContent, ShapeAloneIsValid) {
  m::ContentM s = content(R"({"kind":"shape"})");
  const auto& shape = std::get<m::ShapeM>(s);
  EXPECT_FALSE(shape.fill);
  EXPECT_FALSE(shape.cache);
  EXPECT_FALSE(shape.psd_raw);
  EXPECT_EQ(shape.path, ostrel::doc::vector::Path{});
  EXPECT_FALSE(shape.stroke);
  EXPECT_FALSE(shape.live);
  EXPECT_EQ(json::text_of(s),
            R"({"kind":"shape","fill":null,"cache":null,"psd_raw":null,)"
            R"("path":{"subpaths":[],"fill_rule":"NonZero","inverted":false},"stroke":null,"live":null})");
}

TEST(ManifestContent, TextDefaultsAndKeyOrder) {
  // Holds keys without the enclosing braces, so that cases can put other keys before and after
  // them.
  const std::string base =
      R"("text":"Hi","font_family":"Inter","size_pt":12,"color":{"mode":"Rgb","c":[0,0,0,0],"alpha":1},)"
      R"("transform":{"m":[1,0,0,1,0,0]})";
  // `surface` is no key of a text record and stands before the tag; it must be skipped, whatever
  // its value, and must not appear in the written text.
  m::ContentM t = content(R"({"surface":5,"kind":"text",)" + base + "}");
  const auto& text = std::get<m::TextM>(t);
  EXPECT_EQ(text.size_pt, 12.0f);
  EXPECT_TRUE(text.runs.empty());
  EXPECT_EQ(text.shape, ostrel::doc::text::TextShape{});
  EXPECT_EQ(text.orientation, ostrel::doc::text::Orientation::Horizontal);
  EXPECT_EQ(text.antialias, ostrel::doc::text::AntiAlias::Smooth);
  EXPECT_FALSE(text.warp);
  EXPECT_EQ(
      json::text_of(t),
      R"({"kind":"text","text":"Hi","font_family":"Inter","size_pt":12.0,)"
      R"("color":{"mode":"Rgb","c":[0.0,0.0,0.0,0.0],"alpha":1.0},"transform":{"m":[1.0,0.0,0.0,1.0,0.0,0.0]},)"
      R"("cache":null,"psd_raw":null,"runs":[],"paragraphs":[],"shape":"Point","orientation":"Horizontal",)"
      R"("antialias":"Smooth","warp":null})");
  // Several required keys are absent here, and the message names the first of them in the record's
  // order.
  EXPECT_EQ(content_error(R"({"kind":"text","size_pt":1})"), "missing field `text`");
  // The base already has a valid size_pt of 12. The second one, a string, is the one that counts,
  // so the read fails.
  EXPECT_EQ(content_error(R"({"kind":"text",)" + base + R"(,"size_pt":"12"})"),
            "invalid type: string \"12\", expected f32");
}

TEST(ManifestContent, SmartDefaultsAndPerspective) {
  // The closing brace is left off on purpose: each use appends further keys and then closes the
  // object.
  const std::string base = R"({"kind":"smart","contents_id":9,"source":{"kind":"linked","path":"a.psd"},)"
                           R"("transform":{"m":[1,0,0,1,0,0]},"smart_filters":[])";
  m::ContentM s = content(base + R"(,"perspective":null})");
  const auto& smart = std::get<m::SmartM>(s);
  EXPECT_TRUE(smart.filters_enabled);
  EXPECT_FALSE(smart.perspective);
  EXPECT_EQ(smart.contents_id, 9u);
  const std::string written = json::text_of(s);
  // A perspective of none leaves its key out, whereas filter_mask, warp and stack_mode are written
  // as null. Written text therefore ends with stack_mode unless a perspective is set.
  EXPECT_EQ(written.find("perspective"), std::string::npos);
  EXPECT_TRUE(
      written.ends_with(R"("filters_enabled":true,"filter_mask":null,"warp":null,"stack_mode":null})"))
      << written;

  // Nine numbers, given as integers and written as floats. When present, the perspective is the
  // last key, after stack_mode.
  m::ContentM p = content(base + R"(,"perspective":[1,0,0,0,1,0,0,0,1],"stack_mode":"Median"})");
  EXPECT_TRUE(json::text_of(p).ends_with(
      R"("stack_mode":"Median","perspective":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0]})"));
  EXPECT_EQ(json::read<m::ContentM>(parse(json::text_of(p))), p);

  // These cases repeat contents_id after the valid 9 in the base and rely on the last value
  // counting. -1 is an integer outside the range of u64, an invalid value; 1.5 is no integer at
  // all, an invalid type.
  EXPECT_EQ(content_error(base + R"(,"contents_id":-1})"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(content_error(base + R"(,"contents_id":1.5})"),
            "invalid type: floating point `1.5`, expected u64");
  // contents_id is absent here as well, but the error names `source`.
  EXPECT_EQ(content_error(R"({"kind":"smart","transform":{"m":[1,0,0,1,0,0]},"smart_filters":[]})"),
            "missing field `source`");
  EXPECT_EQ(content_error(base + R"(,"perspective":[1,2]})"),
            "invalid length 2, expected an array of length 9");
}

TEST(ManifestContent, TagRules) {
  const m::ContentM raster = content(R"({"kind":"raster","surface":)" + kSurface + "}");
  // The tag may stand anywhere; given twice it counts with its last value.
  EXPECT_EQ(content(R"({"surface":)" + kSurface + R"(,"kind":"raster"})"), raster);
  // Were the first tag to count, this would be read as a group and fail for lack of `children`.
  EXPECT_EQ(content(R"({"kind":"group","surface":)" + kSurface + R"(,"kind":"raster"})"), raster);
  // The array form, with the tag as its name or as its index.
  EXPECT_EQ(content(R"(["raster",)" + kSurface + "]"), raster);
  // The index counts the variants from 0 in the order in which the error text below lists them, so
  // reordering the variants would change what such arrays mean.
  EXPECT_EQ(content(R"([0,)" + kSurface + "]"), raster);
  // The word appears twice: once as the tag's value and once as the key that holds the adjustment
  // itself.
  EXPECT_EQ(content(R"({"kind":"adjustment","adjustment":"Invert"})"),
            m::ContentM(m::AdjustmentM{ostrel::doc::adjust::Invert{}}));

  // Tags are compared with their case, so `Raster` is not `raster`.
  EXPECT_EQ(
      content_error(R"({"kind":"Raster"})"),
      "unknown variant `Raster`, expected one of `raster`, `group`, `adjustment`, `fill`, `text`, `shape`, "
      "`smart`");
  EXPECT_EQ(content_error(R"({"surface":{}})"), "missing field `kind`");
  EXPECT_EQ(content_error(R"("raster")"),
            "invalid type: string \"raster\", expected internally tagged enum ContentM");
  // The tag is taken off before counting: the array has one element, but the variant sees a length
  // of 0.
  EXPECT_EQ(content_error(R"(["adjustment"])"),
            "invalid length 0, expected struct variant ContentM::Adjustment with 1 element");
  EXPECT_EQ(content_error(R"({"kind":"group","children":[]})"), "missing field `expanded`");
  EXPECT_EQ(content_error(R"({"kind":"adjustment"})"), "missing field `adjustment`");
  // The fill accepts a bare variant name or a map, so null is refused by its type, before any
  // variant is looked up.
  EXPECT_EQ(content_error(R"({"kind":"fill","fill":null})"), "invalid type: null, expected string or map");
}

}  // namespace
