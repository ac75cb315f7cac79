// Surface, mask, channel, effects, video, metadata, smart-source and fill-cache records of the
// manifest: defaults, omissions, the array form and the reader's error texts.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/format/manifest/json.hpp"

namespace {

namespace json = ostrel::base::json;
namespace m = ostrel::format::manifest;

// Parses and reads in one step. A parser error and a reader error leave through the same result
// type, so callers need a single check.
template <class T>
json::Result<T> from(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  return json::read<T>(*v);
}

// Malformed text in a case does not go unnoticed: the parser's message is returned and differs
// from the reader's message that the case expects.
template <class T>
std::string error_of(std::string_view text) {
  auto r = from<T>(text);
  return r ? std::string("<read>") : r.error().message();
}

// Both members are views and own nothing. Many texts are temporary strings joined in the call to
// expect_errors; they live until that full call ends, so the cases can be used inside it but must
// not be kept.
struct ErrorCase {
  std::string_view text;
  std::string_view message;
};

// Runs through all cases even when one fails, and prints the input text to show which one it was.
// An input that reads successfully gives `<read>` and fails its comparison.
template <class T>
void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) EXPECT_EQ(error_of<T>(c.text), c.message) << c.text;
}

constexpr std::string_view kGray = R"({"mode":"Grayscale","sample":"U8","alpha":false})";
// The view is turned into a string before joining, as a string and a string_view have no common
// `+` before C++26. The result has the writer's key order and spacing, so it can also stand in
// expected output.
const std::string kSurface =
    std::string(R"({"format":)") + std::string(kGray) + R"(,"default":"ff","tiles":[]})";

// ---- surfaces ----

TEST(ManifestSurface, WritesKeysInOrderAndReadsBack) {
  // Initialised by position: format, default pixel, then tiles as column, row and hash. The column
  // of -1 shows that tile positions may be negative.
  m::SurfaceM s{{ostrel::color::ColorMode::Rgb, ostrel::color::SampleType::U8, true},
                "00000000",
                {{-1, 0, "aa"}, {0, 2, "bb"}}};
  const std::string text = json::text_of(s);
  EXPECT_EQ(text, R"({"format":{"mode":"Rgb","sample":"U8","alpha":true},"default":"00000000",)"
                  R"("tiles":[{"tx":-1,"ty":0,"hash":"aa"},{"tx":0,"ty":2,"hash":"bb"}]})");
  EXPECT_EQ(from<m::SurfaceM>(text), s);

  // Keys in any order; unknown keys in the format, the surface and a tile are skipped.
  auto r = from<m::SurfaceM>(R"({"tiles":[{"hash":"cc","x":1,"ty":-5,"tx":3}],"note":[1,2],"default":"3412",)"
                             R"("format":{"alpha":false,"depth":9,"sample":"U16","mode":"Grayscale"}})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->default_pixel, "3412");
  EXPECT_EQ(r->format.sample, ostrel::color::SampleType::U16);
  ASSERT_EQ(r->tiles.size(), 1u);
  // The tile also carries `x` with the value 1. A column of 3 shows that this key is skipped and
  // not mistaken for `tx`.
  EXPECT_EQ(r->tiles[0], (m::TileRef{3, -5, "cc"}));
}

TEST(ManifestSurface, EmptyTileListIsWrittenAsEmptyArray) {
  auto r = from<m::SurfaceM>(kSurface);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->tiles.empty());
  // With no tiles the key stays, holding `[]`; since `tiles` is required on reading, leaving it
  // out would make the text unreadable.
  EXPECT_EQ(json::text_of(*r), kSurface);
}

TEST(ManifestSurface, ArrayForms) {
  // The forms can be mixed: the surface and its tile are arrays, while the format inside is still
  // an object. The innermost brackets hold one tile, the ones around them the list.
  auto r = from<m::SurfaceM>(std::string("[") + std::string(kGray) + R"(,"00",[[1,2,"h"]]])");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->tiles.at(0), (m::TileRef{1, 2, "h"}));
}

TEST(ManifestSurface, Errors) {
  const std::string g(kGray);
  // Two pairs of cases are easily confused. A tx of 1.5 has the wrong type, while 4294967296 is an
  // integer outside the range of i32. A short array names the record and its element count, while
  // a long one only says that fewer were expected.
  expect_errors<m::SurfaceM>({
      {"5", "invalid type: integer `5`, expected struct SurfaceM"},
      {R"({"format":)" + g + R"(,"default":"ff"})", "missing field `tiles`"},
      {R"({"default":"ff","tiles":[]})", "missing field `format`"},
      {R"({"format":)" + g + R"(,"default":255,"tiles":[]})",
       "invalid type: integer `255`, expected a string"},
      {R"({"format":)" + g + R"(,"default":"ff","tiles":{}})", "invalid type: map, expected a sequence"},
      {R"({"format":"Rgb","default":"ff","tiles":[]})",
       "invalid type: string \"Rgb\", expected struct PixelFormat"},
      {R"({"format":)" + g + R"(,"default":"ff","tiles":[{"tx":1.5,"ty":0,"hash":"h"}]})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"format":)" + g + R"(,"default":"ff","tiles":[{"tx":4294967296,"ty":0,"hash":"h"}]})",
       "invalid value: integer `4294967296`, expected i32"},
      {R"({"format":)" + g + R"(,"default":"ff","tiles":[{"tx":0,"ty":0}]})", "missing field `hash`"},
      {R"({"format":)" + g + R"(,"default":"ff","tiles":[{"tx":0,"ty":0,"hash":7}]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"format":)" + g + R"(,"default":"ff","tiles":[[0,0]]})",
       "invalid length 2, expected struct TileRef with 3 elements"},
      {R"({"format":)" + g + R"(,"default":"ff","tiles":[[0,0,"h",1]]})",
       "invalid length 4, expected fewer elements in array"},
      {"[" + g + R"(,"ff"])", "invalid length 2, expected struct SurfaceM with 3 elements"},
      {"[" + g + R"(,"ff",[],1])", "invalid length 4, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct SurfaceM"},
  });
  // "tx": 3 is a tile column like any other.
  EXPECT_TRUE(
      from<m::SurfaceM>(R"({"format":)" + g + R"(,"default":"ff","tiles":[{"tx":3,"ty":0,"hash":"h"}]})"));
}

// ---- masks and channels ----

TEST(ManifestChannel, MinimalChannelTakesDefaultsAndWritesAllKeys) {
  // Only the name and the surface are given. The other four members take their defaults: no spot,
  // opaque red as the colour, an opacity of 0.5 and masked areas.
  auto r = from<m::ChannelM>(R"({"name":"Alpha 1","surface":)" + kSurface + "}");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->spot);
  EXPECT_EQ(r->color, (ostrel::color::Color{ostrel::color::ColorMode::Rgb, {1, 0, 0, 0}, 1}));
  EXPECT_EQ(r->opacity, 0.5f);
  EXPECT_EQ(r->indicates, ostrel::doc::ColorIndicates::MaskedAreas);
  // Unlike a layer's excluded_channels, a member that equals its default is still written here,
  // and the absent spot becomes null.
  EXPECT_EQ(json::text_of(*r), R"({"name":"Alpha 1","surface":)" + kSurface +
                                   R"(,"spot":null,"color":{"mode":"Rgb","c":[1.0,0.0,0.0,0.0],"alpha":1.0},)"
                                   R"("opacity":0.5,"indicates":"maskedAreas"})");
}

TEST(ManifestChannel, SpotOpacityAndIndicates) {
  const std::string colour = R"({"mode":"Cmyk","c":[0,1,0,0],"alpha":1})";
  // The spot is a pair written as a two-element array, colour first. Its number, 0.5, differs from
  // the channel's opacity of 1, so the checks below would notice if the two were mixed up.
  auto r = from<m::ChannelM>(R"({"name":"PANTONE","surface":)" + kSurface + R"(,"spot":[)" + colour +
                             R"(,0.5],"opacity":1,"indicates":"selectedAreas"})");
  ASSERT_TRUE(r) << r.error().message();
  // Has to stop the test on failure, because the next lines look inside the optional.
  ASSERT_TRUE(r->spot);
  EXPECT_EQ(r->spot->first.mode, ostrel::color::ColorMode::Cmyk);
  EXPECT_EQ(r->spot->second, 0.5f);
  EXPECT_EQ(r->opacity, 1.0f);
  EXPECT_EQ(r->indicates, ostrel::doc::ColorIndicates::SelectedAreas);
  EXPECT_EQ(from<m::ChannelM>(json::text_of(*r)), *r);

  // The spot must be an array of exactly two values, so a lone colour is too short and a string
  // has the wrong type. The two names for `indicates` are matched in full: `masked` is not
  // accepted as a short form.
  expect_errors<m::ChannelM>({
      {R"({"name":"a","surface":)" + kSurface + R"(,"spot":[)" + colour + "]}",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"name":"a","surface":)" + kSurface + R"(,"spot":"red"})",
       "invalid type: string \"red\", expected a tuple of size 2"},
      {R"({"name":"a","surface":)" + kSurface + R"(,"indicates":"masked"})",
       "unknown variant `masked`, expected `maskedAreas` or `selectedAreas`"},
      {R"({"name":"a","surface":)" + kSurface + R"(,"opacity":"half"})",
       "invalid type: string \"half\", expected f32"},
      {R"({"surface":)" + kSurface + "}", "missing field `name`"},
      {R"({"name":"a"})", "missing field `surface`"},
      {R"(["a"])", "invalid length 1, expected struct ChannelM with 6 elements"},
      {"true", "invalid type: boolean `true`, expected struct ChannelM"},
  });
  // The array form needs only the name and the surface.
  auto a = from<m::ChannelM>(R"(["a",)" + kSurface + "]");
  // Two values are enough because the four that follow have defaults. With the name alone, as in
  // the case above, the error still counts all 6 elements.
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->opacity, 0.5f);
}

TEST(ManifestMask, EveryKeyIsRequired) {
  // Density is given as the integer 1 and comes back as `1.0` in the written text below, so
  // reading and writing again may change the spelling but not the value.
  auto r = from<m::MaskM>(R"({"surface":)" + kSurface +
                          R"(,"enabled":false,"linked":true,"density":1,"feather":2.5})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->enabled);
  EXPECT_EQ(r->feather, 2.5f);
  EXPECT_EQ(json::text_of(*r),
            R"({"surface":)" + kSurface + R"(,"enabled":false,"linked":true,"density":1.0,"feather":2.5})");
  // No member has a default, so the array must hold exactly 5 values: 4 and 6 both fail, with
  // different messages. A boolean is not taken from a number, so `1` for `enabled` is refused.
  expect_errors<m::MaskM>({
      {R"({"surface":)" + kSurface + R"(,"enabled":true,"linked":true,"density":1})",
       "missing field `feather`"},
      {R"({"surface":)" + kSurface + R"(,"enabled":1,"linked":true,"density":1,"feather":0})",
       "invalid type: integer `1`, expected a boolean"},
      {"[" + kSurface + ",true,true,1]", "invalid length 4, expected struct MaskM with 5 elements"},
      {"[" + kSurface + ",true,true,1,0,0]", "invalid length 6, expected fewer elements in array"},
      {R"("mask")", "invalid type: string \"mask\", expected struct MaskM"},
  });
}

// ---- effects ----

TEST(ManifestEffects, DefaultsAndNulls) {
  // Both optional members may be absent in the object form, yet they are written as null and not
  // left out.
  auto r = from<m::EffectsM>(R"({"enabled":true,"items":[]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->psd_raw);
  EXPECT_FALSE(r->reference);
  EXPECT_EQ(json::text_of(*r), R"({"enabled":true,"items":[],"psd_raw":null,"reference":null})");

  auto ref = from<m::EffectsM>(R"({"enabled":false,"items":[],"psd_raw":"ab","reference":[12.5,-3]})");
  ASSERT_TRUE(ref) << ref.error().message();
  // The reference is a pair of doubles. The integer -3 in the input is accepted and is written as
  // `-3.0`.
  EXPECT_EQ(ref->reference, (std::pair<double, double>{12.5, -3.0}));
  EXPECT_EQ(json::text_of(*ref), R"({"enabled":false,"items":[],"psd_raw":"ab","reference":[12.5,-3.0]})");
}

TEST(ManifestEffects, ItemsRoundTripInTheEffectModelsForm) {
  // Numbers carry their decimals here, as in `1.0`, because the test compares the written text
  // with this input character by character.
  const std::string overlay =
      R"({"ColorOverlay":{"common":{"enabled":true,"blend":"Multiply","opacity":0.5},)"
      R"("color":{"mode":"Rgb","c":[1.0,0.0,0.0,0.0],"alpha":1.0}}})";
  const std::string text = R"({"enabled":true,"items":[)" + overlay + R"(],"psd_raw":null,"reference":null})";
  auto r = from<m::EffectsM>(text);
  ASSERT_TRUE(r) << r.error().message();
  // Stops the test if the list is empty, since the next line indexes its first element.
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].kind(), ostrel::doc::effects::EffectKind::ColorOverlay);
  EXPECT_EQ(json::text_of(*r), text);
}

TEST(ManifestEffects, Errors) {
  // `[true,[]]` fails although the object form may leave out both remaining members: in the array
  // form they must be given, at least as null. One value beyond the 4 is refused as well.
  expect_errors<m::EffectsM>({
      {R"({"enabled":true})", "missing field `items`"},
      {R"({"items":[]})", "missing field `enabled`"},
      {R"({"enabled":true,"items":{}})", "invalid type: map, expected a sequence"},
      {R"({"enabled":true,"items":[],"reference":[1]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"enabled":true,"items":[],"psd_raw":5})", "invalid type: integer `5`, expected a string"},
      {R"([true,[]])", "invalid length 2, expected struct EffectsM with 4 elements"},
      {R"([true,[],null,null,1])", "invalid length 5, expected fewer elements in array"},
      {"1", "invalid type: integer `1`, expected struct EffectsM"},
  });
  // Only the start of the message is compared, so the test depends on DropShadow coming first in
  // the list of effects but not on the rest of it.
  const std::string unknown = error_of<m::EffectsM>(R"({"enabled":true,"items":[{"Glowing":{}}]})");
  EXPECT_TRUE(unknown.starts_with("unknown variant `Glowing`, expected one of `DropShadow`")) << unknown;
}

// ---- video and metadata ----

TEST(ManifestVideo, DefaultsAndOmittedOriginals) {
  // Absent original frames are the exception among the optional members: the written text has no
  // such key, not even null, while show_altered is written although it equals its default.
  auto r = from<m::VideoDataM>(R"({"frames":[)" + kSurface + R"(],"source":"Blank","fps":25})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->original_frames);
  EXPECT_FALSE(r->show_altered);
  EXPECT_EQ(r->fps, 25.0f);
  EXPECT_EQ(json::text_of(*r),
            R"({"frames":[)" + kSurface + R"(],"source":"Blank","fps":25.0,"show_altered":false})");

  // The record does not compare the frame counts; rebuilding the layer does.
  auto uneven = from<m::VideoDataM>(
      R"({"frames":[)" + kSurface + "," + kSurface + "," + kSurface + R"(],"original_frames":[)" + kSurface +
      "," + kSurface + R"(],"source":{"File":{"path":"clip.mov"}},"fps":30,"show_altered":true})");
  ASSERT_TRUE(uneven) << uneven.error().message();
  EXPECT_EQ(uneven->original_frames->size(), 2u);
  // A source with data is written as an object with one key, the variant's name, whereas `Blank`
  // has no data and is a plain string.
  EXPECT_EQ(uneven->source, ostrel::doc::VideoSource(ostrel::doc::VideoFile{"clip.mov"}));
  EXPECT_EQ(from<m::VideoDataM>(json::text_of(*uneven)), *uneven);
  // An explicit null for the original frames is accepted just like an absent key.
  EXPECT_TRUE(from<m::VideoDataM>(R"({"frames":[],"original_frames":null,"source":"Blank","fps":1})"));
}

TEST(ManifestVideo, Errors) {
  // `File` as a plain string is a known variant in the wrong shape, so the message speaks of a
  // unit variant where a struct variant was due. `Camera` is not known at all and gets the list of
  // names. With an empty object, the shape is right and the missing `path` is reported.
  expect_errors<m::VideoDataM>({
      {R"({"frames":[],"source":"File","fps":1})", "invalid type: unit variant, expected struct variant"},
      {R"({"frames":[],"source":{"File":{}},"fps":1})", "missing field `path`"},
      {R"({"frames":[],"source":"Camera","fps":1})", "unknown variant `Camera`, expected `Blank` or `File`"},
      {R"({"frames":[],"source":"Blank"})", "missing field `fps`"},
      {R"({"source":"Blank","fps":1})", "missing field `frames`"},
      {R"({"frames":[],"source":"Blank","fps":"25"})", "invalid type: string \"25\", expected f32"},
      {R"({"frames":[],"source":"Blank","fps":25,"show_altered":0})",
       "invalid type: integer `0`, expected a boolean"},
      {R"([[]])", "invalid length 1, expected struct VideoDataM with 5 elements"},
      {R"("video")", "invalid type: string \"video\", expected struct VideoDataM"},
  });
  // Trailing values with defaults may be left off the array form.
  EXPECT_TRUE(from<m::VideoDataM>(R"([[],null,"Blank",12])"));
}

TEST(ManifestMetadata, EmptyMetadataWritesNullsAndEmptyLists) {
  // An empty `text` list is left out of the written text, while the two psd lists appear as `[]`.
  // Those two are required on reading, so they have to be written even when empty.
  m::MetadataM none;
  EXPECT_EQ(json::text_of(none), R"({"xmp":null,"exif":null,"psd_resources":[],"psd_global_blocks":[]})");
  EXPECT_EQ(from<m::MetadataM>(json::text_of(none)), none);

  // Filled by position: xmp, exif, the text pairs, the resources and the global blocks. Entries of
  // the three lists are written as plain arrays without keys, so their order is part of the
  // format: a resource is its number followed by two strings.
  m::MetadataM full{
      "<x:xmpmeta/>", "e0", {{"Title", "Sunset"}}, {{1036, "", "r0"}}, {{"3842494d", "4c617972", "b0"}}};
  const std::string text = json::text_of(full);
  EXPECT_EQ(
      text,
      R"({"xmp":"<x:xmpmeta/>","exif":"e0","text":[["Title","Sunset"]],"psd_resources":[[1036,"","r0"]],)"
      R"("psd_global_blocks":[["3842494d","4c617972","b0"]]})");
  EXPECT_EQ(from<m::MetadataM>(text), full);
}

TEST(ManifestMetadata, Errors) {
  // 70000 lies above 65535, the largest u16. An entry given as an object is refused, as these
  // tuples have no keyed form. For a short array the message counts the values that were given, so
  // `[null,null]` is reported as length 2.
  expect_errors<m::MetadataM>({
      {R"({"xmp":null,"exif":null,"psd_resources":[]})", "missing field `psd_global_blocks`"},
      {R"({"psd_global_blocks":[]})", "missing field `psd_resources`"},
      {R"({"psd_resources":[[70000,"","h"]],"psd_global_blocks":[]})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"psd_resources":[[1,"h"]],"psd_global_blocks":[]})",
       "invalid length 2, expected a tuple of size 3"},
      {R"({"psd_resources":[{"id":1}],"psd_global_blocks":[]})",
       "invalid type: map, expected a tuple of size 3"},
      {R"({"psd_resources":[],"psd_global_blocks":[["a","b","c","d"]]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"text":[["k"]],"psd_resources":[],"psd_global_blocks":[]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"xmp":1,"psd_resources":[],"psd_global_blocks":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"([null])", "invalid length 1, expected struct MetadataM with 5 elements"},
      {R"([null,null])", "invalid length 2, expected struct MetadataM with 5 elements"},
  });
  // Absent xmp and exif are none.
  auto r = from<m::MetadataM>(R"({"psd_resources":[],"psd_global_blocks":[]})");
  ASSERT_TRUE(r);
  // An absent optional string reads as none, the same as the null that the writer puts there.
  EXPECT_FALSE(r->xmp);
}

// ---- smart-object sources and fill caches ----

TEST(ManifestSmartSource, Variants) {
  // `blob` belongs to the embedded variant and comes before the tag. Once the tag selects
  // `linked`, it is an unknown key and is skipped, and the text written back holds only the tag
  // and the path.
  auto linked = from<m::SmartSourceM>(R"({"blob":"ab","path":"/tmp/a.psd","kind":"linked"})");
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(*linked, m::SmartSourceM(m::LinkedSourceM{"/tmp/a.psd"}));
  EXPECT_EQ(json::text_of(*linked), R"({"kind":"linked","path":"/tmp/a.psd"})");

  m::SmartSourceM embedded = m::EmbeddedSourceM{"logo.png", "cd"};
  // The writer puts the tag first, followed by the variant's own members in their order.
  EXPECT_EQ(json::text_of(embedded), R"({"kind":"embedded","file_name":"logo.png","blob":"cd"})");
  EXPECT_EQ(from<m::SmartSourceM>(json::text_of(embedded)), embedded);
  // The array form, with the tag as its name or its index.
  EXPECT_EQ(from<m::SmartSourceM>(R"(["embedded","logo.png","cd"])"), embedded);
  // Index 1 is `linked` and index 0 is `embedded`, so the order of the variants is part of what
  // the array form means.
  EXPECT_EQ(from<m::SmartSourceM>(R"([1,"p"])"), m::SmartSourceM(m::LinkedSourceM{"p"}));
}

TEST(ManifestSmartSource, Errors) {
  // With both members missing, file_name is reported, being first in the record's order. A null
  // path is refused because the path is a required string and not an optional one. As with layer
  // content, tags are compared with their case.
  expect_errors<m::SmartSourceM>({
      {R"({"kind":"embedded","blob":"ab"})", "missing field `file_name`"},
      {R"({"kind":"embedded"})", "missing field `file_name`"},
      {R"({"kind":"embedded","file_name":"a"})", "missing field `blob`"},
      {R"({"file_name":"a","blob":"b"})", "missing field `kind`"},
      {R"({"kind":"Embedded","file_name":"a","blob":"b"})",
       "unknown variant `Embedded`, expected `embedded` or `linked`"},
      {R"({"kind":"embedded","file_name":"a","blob":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"linked","path":null})", "invalid type: null, expected a string"},
      {"5", "invalid type: integer `5`, expected internally tagged enum SmartSourceM"},
  });
}

TEST(ManifestFillCache, RequiredKeysInOrder) {
  const std::string fill = R"({"Solid":{"mode":"Rgb","c":[0.0,0.0,1.0,0.0],"alpha":1.0}})";
  // The input has the surface before the fill, and the writer turns them round: the order in the
  // text comes from the record, not from what was read.
  auto r = from<m::FillCacheM>(R"({"surface":)" + kSurface + R"(,"fill":)" + fill + "}");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json::text_of(*r), R"({"fill":)" + fill + R"(,"surface":)" + kSurface + "}");
  // The empty object lacks both keys and the error names `fill`, the first in that order.
  expect_errors<m::FillCacheM>({
      {R"({"fill":)" + fill + "}", "missing field `surface`"},
      {"{}", "missing field `fill`"},
  });
}

}  // namespace
