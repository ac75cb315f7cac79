/*
 * Pins down what surrounds the filter kernels: the JSON written for filter settings, their labels
 * and ids, the reading of small records, the margin of extra pixels a filter asks for, and the
 * gallery effects' named values. Most tests compare literal tables with the result of one call, so
 * a changed default, name or variant order shows up here. The margins feed the later checks:
 * `output_area` grows the content by them and `tile_side` sizes tiles from them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/algo/artistic/gallery.hpp"
#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/filters/params.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::algo {
namespace {

using namespace filters;
namespace json = base::json;

TEST(FilterParams, JsonFormsWriteEveryFieldSortedAndWidened) {
  struct Case {
    FilterParams params;
    const char* text;
  };
  // Keys come out in alphabetical order, with "filter" sorted among them. Floats are widened to
  // double before printing, so 0.1f shows its extra digits and 50 becomes 50.0, while integers
  // such as the seed stay bare. NaN has no JSON number and turns into null.
  const Case cases[] = {
      {FindEdges{}, R"({"filter":"findEdges"})"},
      {NtscColors{}, R"({"filter":"ntscColors"})"},
      {GaussianBlur{std::numeric_limits<float>::quiet_NaN()}, R"({"filter":"gaussianBlur","radius":null})"},
      {IrisBlur{}, R"({"filter":"irisBlur","pins":[]})"},
      {UnsharpMask{50, 0.1f, 0}, R"({"amount":50.0,"filter":"unsharpMask","radius":0.10000000149011612,"threshold":0.0})"},
      {AddNoise{12.5f, Distribution::Gaussian, true, 7},
       R"({"amount":12.5,"distribution":"gaussian","filter":"addNoise","monochromatic":true,"seed":7})"},
      {Offset{-3, 4, UndefinedAreas::Wrap}, R"({"filter":"offset","horizontal":-3,"undefined":"wrap","vertical":4})"},
      {Shear{{{0.5f, 1}}, UndefinedAreas::Repeat}, R"({"filter":"shear","points":[[0.5,1.0]],"undefined":"repeat"})"},
      {LightingEffects{{Light{LightKind::Point, 1, 2, 3, 4, 5, 6, 7, {1, 0, 0.5f}, 8, 9, 10, 11}}, 0, 0, 0, 0,
                       TextureChannel::Luminance, 1, false},
       R"({"ambience":0.0,"exposure":0.0,"filter":"lightingEffects","gloss":0.0,"height":1.0,"lights":[{"angle":6.0,"color":[1.0,0.0,0.5],"cone":9.0,"elevation":7.0,"hotspot":10.0,"intensity":8.0,"kind":"point","radius":11.0,"targetX":4.0,"targetY":5.0,"x":1.0,"y":2.0,"z":3.0}],"metallic":0.0,"texture":"luminance","whiteIsHigh":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(to_json(c.params), json::Layout::Compact), c.text);
  }
}

TEST(FilterParams, ImageMapsStayOutOfTheJsonAndAreSharedByCopies) {
  Displace plain{1, 2, true, UndefinedAreas::Transparent, nullptr};
  Displace mapped = plain;
  mapped.displace_map = std::make_shared<const image::Image>();
  // Equal JSON means the map leaves no trace in it, so settings read back from text cannot tell
  // that a map was set.
  EXPECT_EQ(to_json(plain), to_json(mapped));

  auto depth = std::make_shared<const image::Image>(image::Image{{0.5f}, {0, 0, 1, 1}, 1});
  // Held by pointer so that the original can be destroyed while the copy lives on.
  auto original = std::make_unique<FilterParams>(LensBlur{.depth_map = depth});
  const FilterParams copy = *original;
  // The same address proves that copying shares the image and does not duplicate its samples.
  EXPECT_EQ(std::get<LensBlur>(copy).depth_map.get(), depth.get());
  original.reset();
  depth.reset();
  // Both other owners are gone by now, so the copy alone keeps the image alive. The assert stops
  // the test before a null map is dereferenced.
  ASSERT_TRUE(std::get<LensBlur>(copy).depth_map);
  EXPECT_EQ(std::get<LensBlur>(copy).depth_map->samples[0], 0.5f);
}

TEST(FilterParams, LabelsAndIdsFollowTheVariantTable) {
  EXPECT_EQ(label(DustAndScratches{}), "Dust & Scratches");
  EXPECT_EQ(label(TiltShift{}), "Tilt-Shift");
  EXPECT_EQ(label(HsbHsl{}), "HSB/HSL");
  // A stack of one effect carries that effect's name.
  EXPECT_EQ(label(FilterGallery{{artistic::GalleryEffect(artistic::GalleryFilter::SumiE)}}), "Sumi-e");
  EXPECT_EQ(label(FilterGallery{{artistic::GalleryEffect(artistic::GalleryFilter::SumiE),
                                 artistic::GalleryEffect(artistic::GalleryFilter::Cutout)}}),
            "Filter Gallery");
  EXPECT_EQ(label(FilterGallery{}), "Filter Gallery");
  // Ids are looked up by position in the variant, so inserting or moving an alternative ahead of
  // these shifts the numbers here and below.
  EXPECT_EQ(filter_id(59), "filterGallery");
  EXPECT_EQ(FilterParams(PathBlur{}).index(), 53u);
}

TEST(FilterParams, ListRecordsReadByTheirNames) {
  // The result is dereferenced unchecked, so the text passed in must be valid JSON.
  auto parse = [](const char* t) { return *json::parse(t); };
  // A variant without data may be written as a one-key object holding null or as a plain string.
  EXPECT_EQ(*json::read<LightKind>(parse(R"({"point": null})")), LightKind::Point);
  EXPECT_EQ(*json::read<LightKind>(parse(R"("point")")), LightKind::Point);
  // Names are matched with their case, so "Spot" is refused though `spot` exists.
  EXPECT_EQ(json::read<LightKind>(parse(R"("Spot")")).error().message(),
            "unknown variant `Spot`, expected one of `spot`, `point`, `infinite`");
  EXPECT_FALSE(json::read<LightKind>(parse("3")));
  EXPECT_EQ(json::read<Light>(parse("5")).error().message(), "invalid type: integer `5`, expected struct Light");
  EXPECT_EQ(json::read<IrisPin>(parse("true")).error().message(), "invalid type: boolean `true`, expected struct IrisPin");
  EXPECT_EQ(json::read<BlurPath>(parse("\"x\"")).error().message(), "invalid type: string \"x\", expected struct BlurPath");
  // The unknown key "extra" is skipped, and the integer 3 is accepted for blur.
  const auto pin = json::read<FieldPin>(parse(R"({"x": 0.5, "y": 0.25, "blur": 3, "extra": 1})"));
  ASSERT_TRUE(pin);
  EXPECT_EQ(*pin, (FieldPin{0.5f, 0.25f, 3}));
}

TEST(FilterHalos, FollowTheTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    FilterParams params;
    Halo halo;
  };
  // A Halo holds a whole-image flag and a margin. Gaussian blur needs the radius times three,
  // rounded up, plus one: 0.5 gives 3 and 10 gives 31, while a negative radius counts as 0 and
  // leaves 1. Unsharp Mask follows this up to 15446 (46339); the next radius would need 46342 and
  // gets 0 instead. A NaN size counts as 0 too, and Shape Blur stops at 1000 + 1.
  const Case cases[] = {
      {GaussianBlur{0.5f}, {false, 3}},
      {GaussianBlur{10}, {false, 31}},
      {GaussianBlur{-2}, {false, 1}},
      {UnsharpMask{50, 15446, 0}, {false, 46339}},
      {UnsharpMask{50, 15447, 0}, {false, 0}},
      {MotionBlur{0, -7}, {false, 6}},
      {Wave{}, {true, 0}},
      {Mezzotint{}, {false, 0}},
      {Fibers{}, {false, 0}},
      {Relight{}, {false, 0}},
      {Extrude{ExtrudeType::Blocks, nan, 0}, {false, 1}},
      {TiltShift{nan}, {false, 1}},
      {IrisBlur{{IrisPin{.blur = -4}, IrisPin{.blur = -1}}}, {false, 3}},
      {IrisBlur{}, {false, 3}},
      {PathBlur{}, {false, 2}},
      {PathBlur{{BlurPath{{}, -20, 0}}}, {false, 12}},
      {ShapeBlur{nan}, {false, 1}},
      {ShapeBlur{5000}, {false, 1001}},
      {Wind{WindMethod::Blast}, {false, 41}},
      {SpinBlur{}, {true, 0}},
      {FilterGallery{{artistic::GalleryEffect(artistic::GalleryFilter::FilmGrain),
                      artistic::GalleryEffect(artistic::GalleryFilter::Texturizer)}},
       {false, 0}},
      {FilterGallery{{artistic::GalleryEffect(artistic::GalleryFilter::ColoredPencil),
                      artistic::GalleryEffect(artistic::GalleryFilter::ColoredPencil)}},
       {false, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(halo(c.params), c.halo) << filter_id(c.params.index());

  const FilterParams relight = Relight{0, 0, 40, 0, 0, 25};
  // Unlike `halo`, `halo_for` also takes a rectangle, and its answer can depend on it: these
  // settings give 65 here and 321 for an empty one.
  EXPECT_EQ(halo_for(relight, {0, 0, 1000, 800}).margin, 65);
  EXPECT_EQ(halo_for(relight, {}).margin, 321);
  EXPECT_EQ(halo_for(Relight{}, {0, 0, 1000, 800}).margin, 0);
}

TEST(FilterHalos, OutputAreaAndTileSide) {
  // Radius 2 has a margin of 3 × 2 + 1 = 7, so 10–20 grows to 3–27; the last rectangle then cuts x
  // at 15.
  EXPECT_EQ(output_area(GaussianBlur{2}, {10, 10, 20, 20}, {0, 0, 100, 100}, geom::Rect{0, 0, 15, 100}),
            (geom::Rect{3, 3, 15, 27}));
  // Blurring nothing gives nothing, whereas Fibers and Twirl below are not limited to the content
  // and cover the canvas, or the part of it inside the last rectangle.
  EXPECT_EQ(output_area(GaussianBlur{2}, {}, {0, 0, 100, 100}, std::nullopt), geom::Rect{});
  EXPECT_EQ(output_area(Fibers{}, {10, 10, 20, 20}, {0, 0, 100, 100}, std::nullopt), (geom::Rect{0, 0, 100, 100}));
  EXPECT_EQ(output_area(Twirl{}, {}, {0, 0, 100, 100}, geom::Rect{50, 50, 200, 200}), (geom::Rect{50, 50, 100, 100}));
  // The side is twice the halo plus 63, rounded down to a multiple of 64 and never below 256 in
  // these cases: 2 × 94 + 63 = 251 still gives 256, and 2 × 129 + 63 = 321 gives 320.
  EXPECT_EQ(tile_side(GaussianBlur{31}, {}), 256);   // halo 94
  EXPECT_EQ(tile_side(GaussianBlur{32}, {}), 256);   // halo 97 gives 2 × 97 + 63 = 257 → 256
  EXPECT_EQ(tile_side(BoxBlur{96}, {}), 256);        // halo 97
  EXPECT_EQ(tile_side(BoxBlur{128}, {}), 320);       // halo 129
  // Large radii stop at 2048, well short of twice the radius.
  EXPECT_EQ(tile_side(Median{2000}, {}), 2048);
  EXPECT_EQ(tile_side(Wave{}, {}), 256);
}

TEST(GalleryEffects, CatalogueLookupsAndValues) {
  using artistic::GalleryEffect;
  using artistic::GalleryFilter;
  // An effect is found by its full key, its short key or its label. Only the label ignores case,
  // so "SumiE" fails: it has the wrong case for the key and lacks the label's hyphen.
  EXPECT_EQ(artistic::from_key("filter.gallery.sumiE"), GalleryFilter::SumiE);
  EXPECT_EQ(artistic::from_key("sumiE"), GalleryFilter::SumiE);
  EXPECT_EQ(artistic::from_key("SUMI-E"), GalleryFilter::SumiE);
  EXPECT_EQ(artistic::from_key("SumiE"), std::nullopt);
  EXPECT_EQ(artistic::params(GalleryFilter::NeonGlow).size(), 2u);
  EXPECT_EQ(artistic::params(GalleryFilter::Texturizer).size(), 5u);
  EXPECT_FALSE(artistic::uses_colours(GalleryFilter::NeonGlow));
  EXPECT_TRUE(artistic::uses_colours(GalleryFilter::StainedGlass));

  GalleryEffect daubs(GalleryFilter::PaintDaubs);
  EXPECT_EQ(daubs.choice("brushType"), "simple");
  // Choices are stored as their index. 4.6 rounds to 5, which is "sparkle", and −3 below is raised
  // to 0.
  daubs.set("brushType", 4.6f);
  EXPECT_EQ(daubs.get("brushType"), 5.0f);
  EXPECT_EQ(daubs.choice("brushType"), "sparkle");
  daubs.set("brushType", -3);
  EXPECT_EQ(daubs.get("brushType"), 0.0f);
  daubs.set("brushSize", 1);
  EXPECT_EQ(artistic::daubs_radius(daubs), 1u);

  GalleryEffect glow(GalleryFilter::NeonGlow);
  glow.set("glowSize", 99);
  // Values above a parameter's range are cut to its maximum, 24 here.
  EXPECT_EQ(glow.get("glowSize"), 24.0f);
  GalleryEffect tex(GalleryFilter::Texturizer);
  // A switch turns on for 0.2 as well; plain rounding would have made it 0.
  tex.set("invert", 0.2f);
  EXPECT_EQ(tex.get("invert"), 1.0f);
  // Choice names ignore case, and the position in the list is what gets stored, 7 for this one.
  EXPECT_TRUE(tex.set_choice("light", "TOPLEFT"));
  EXPECT_EQ(tex.get("light"), 7.0f);
  EXPECT_FALSE(tex.set_choice("light", "sideways"));
  // "top" is a valid light but means nothing to relief, so the call reports failure.
  EXPECT_FALSE(tex.set_choice("relief", "top"));
  // Defaults belong to the effect, not to the parameter's name: "light" starts differently in
  // these two.
  EXPECT_EQ(GalleryEffect(GalleryFilter::RoughPastels).choice("light"), "bottom");
  EXPECT_EQ(GalleryEffect(GalleryFilter::Underpainting).choice("light"), "top");
  // An unknown name reads as 0 and raises no error, so a misspelt one goes unnoticed.
  EXPECT_EQ(tex.get("unknown"), 0.0f);

  const auto v = to_json(FilterGallery{{GalleryEffect(GalleryFilter::NeonGlow)}});
  // The colour is widened like the floats above: 0.62f prints as 0.6200000047683716.
  EXPECT_EQ(json::to_text(v["effects"][0]["color"], json::Layout::Compact), "[0.0,0.6200000047683716,1.0,1.0]");
  EXPECT_EQ(v["effects"][0]["filter"], "neonGlow");
  EXPECT_EQ(v["effects"][0]["values"]["glowSize"], 5.0);
}

}  // namespace
}  // namespace ostrel::algo
