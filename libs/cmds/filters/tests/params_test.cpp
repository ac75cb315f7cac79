// The parameter builders: defaults, clamps, keyword fallbacks, seeds, colours and the pin, path and
// light lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "blur_gallery.hpp"
#include "ostrel/base/json.hpp"
#include "params.hpp"
#include "readers.hpp"

namespace ostrel::cmds::filters {
namespace {

using namespace algo::filters;
using base::json::Value;

// Builds filter parameters from JSON and compares single fields with the values expected after
// defaults, clamps and fallbacks. Most checks go through build, which calls params_for and takes
// one alternative out of its variant; the last two tests call the list and value readers directly.
// The builders here repair or ignore bad input and do not report it, so a wrong type or keyword
// shows up as a default value.
Value parse(std::string_view text) { return *base::json::parse(text); }

// A wrong or missing alternative is reported as a non-fatal failure and a default T is returned,
// so the caller's own comparison still runs and the test goes on to its next line. The failure
// text names the filter that was built instead.
template <class T>
T build(std::string_view id, std::string_view params = "null") {
  const auto p = params_for(id, parse(params));
  EXPECT_TRUE(p) << id;
  if (!p || !std::holds_alternative<T>(p->variant())) {
    ADD_FAILURE() << id << " built " << (p ? algo::filter_id(p->index()) : "nothing");
    return T{};
  }
  return std::get<T>(p->variant());
}

TEST(FilterParams, CoreDefaultsClampsAndPresets) {
  EXPECT_EQ(build<GaussianBlur>("filter.blur.gaussianBlur").radius, 1.0f);
  EXPECT_EQ(build<GaussianBlur>("filter.blur.gaussianBlur", R"({"radius":5000})").radius, 1000.0f);
  // The preset has a fixed radius, so the 9 passed in is ignored.
  EXPECT_EQ(build<GaussianBlur>("filter.blur.blur", R"({"radius":9})").radius, 0.6f);
  // Counts are rounded, 2.5 to 3, and then held to at least 1.
  EXPECT_EQ(build<Wave>("filter.distort.wave", R"({"generators":2.5})").generators, 3u);
  EXPECT_EQ(build<Wave>("filter.distort.wave", R"({"generators":-4})").generators, 1u);
  const auto w = build<Wave>("filter.distort.wave", R"({"wavelengthMin":500,"wavelengthMax":20,"undefinedAreas":"repeat"})");
  // A minimum above the maximum is kept as given; the two are not swapped here.
  EXPECT_EQ(w.wavelength_min, 500.0f);
  EXPECT_EQ(w.wavelength_max, 20.0f);
  EXPECT_EQ(w.undefined, UndefinedAreas::Repeat);
  const auto o = build<Offset>("filter.other.offset", R"({"horizontal":-3.5,"undefinedAreas":"transparent"})");
  // Halves round away from zero, so -3.5 becomes -4 and not -3.
  EXPECT_EQ(o.horizontal, -4);
  EXPECT_EQ(o.vertical, 0);
  EXPECT_EQ(o.undefined, UndefinedAreas::Transparent);
  EXPECT_EQ(build<Offset>("filter.other.offset", R"({"horizontal":1e300})").horizontal, 2147483647);
  // This seed goes through a signed 32-bit range: -1 wraps to the largest unsigned value, while
  // 1e12 stops at 2147483647. Crystallize below reads its seed differently.
  EXPECT_EQ(build<AddNoise>("filter.noise.addNoise", R"({"seed":-1})").seed, 4294967295u);
  EXPECT_EQ(build<AddNoise>("filter.noise.addNoise", R"({"seed":"7"})").seed, 0u);
  EXPECT_EQ(build<AddNoise>("filter.noise.addNoise", R"({"seed":1e12})").seed, 2147483647u);
  // A number does not count as a boolean, so 1 leaves the default of false.
  EXPECT_FALSE(build<AddNoise>("filter.noise.addNoise", R"({"monochromatic":1})").monochromatic);
  // Keywords are case-sensitive in this builder: `Best` is unknown and gives Good.
  EXPECT_EQ(build<RadialBlur>("filter.blur.radialBlur", R"({"quality":"Best"})").quality, RadialQuality::Good);
  EXPECT_EQ(build<RadialBlur>("filter.blur.radialBlur", R"({"quality":"best","method":"zoom"})").method, RadialMethod::Zoom);
  EXPECT_EQ(build<Minimum>("filter.other.minimum", R"({"preserve":"roundness","radius":0})").radius, 0.2f);
  EXPECT_EQ(build<Ripple>("filter.distort.ripple").size, RippleSize::Medium);
  // This preset is built as a Custom kernel and not as a blur type of its own.
  const auto more = build<Custom>("filter.blur.blurMore");
  EXPECT_EQ(more.kernel.size(), 25u);
  EXPECT_EQ(more.scale, 14.0f);
  EXPECT_EQ(build<SurfaceBlur>("filter.noise.despeckle").threshold, 12.0f);
  EXPECT_EQ(preset("filter.sharpen.sharpenEdges")->first, "Sharpen Edges");
  EXPECT_FALSE(preset("filter.blur.gaussianBlur"));
  EXPECT_FALSE(params_for("filter.nothing", Value()));
  EXPECT_FALSE(params_for("filter.gallery.nothing", Value()));
}

TEST(FilterParams, ExtendedDefaultsClampsAndKeywords) {
  const auto c = build<Crystallize>("filter.pixelate.crystallize");
  EXPECT_EQ(c.cell_size, 10.0f);
  EXPECT_EQ(c.seed, 0u);
  EXPECT_EQ(build<Crystallize>("filter.pixelate.crystallize", R"({"cellSize":1000})").cell_size, 300.0f);
  EXPECT_EQ(build<Crystallize>("filter.pixelate.crystallize", R"({"cellSize":1,"seed":-1})").seed, 4294967295u);
  // Here the seed is rounded and then taken modulo 2^32. 7.5 gives 8, -2.5 gives -3 and so
  // 4294967293, 4294967296 gives 0, and 1e12 leaves 3567587328 after 232 whole turns.
  EXPECT_EQ(build<Crystallize>("filter.pixelate.crystallize", R"({"seed":7.5})").seed, 8u);
  EXPECT_EQ(build<Crystallize>("filter.pixelate.crystallize", R"({"seed":-2.5})").seed, 4294967293u);
  EXPECT_EQ(build<Crystallize>("filter.pixelate.crystallize", R"({"seed":4294967296})").seed, 0u);
  EXPECT_EQ(build<Crystallize>("filter.pixelate.crystallize", R"({"seed":1e12})").seed, 3567587328u);
  const auto h = build<ColorHalftone>("filter.pixelate.colorHalftone", R"({"maxRadius":200,"channel1":999})");
  EXPECT_EQ(h.max_radius, 127.0f);
  // Screen angles are not clamped, unlike the radius, and the three channels not given keep their
  // defaults.
  EXPECT_EQ(h.angles, (Quad{999, 162, 90, 45}));
  EXPECT_EQ(build<Mezzotint>("filter.pixelate.mezzotint", R"({"type":"FineDots"})").kind, MezzotintType::FineDots);
  // FineDots is also the fallback, so a number ends there; `longStrokes` is the case that shows a
  // keyword being read.
  EXPECT_EQ(build<Mezzotint>("filter.pixelate.mezzotint", R"({"type":3})").kind, MezzotintType::FineDots);
  EXPECT_EQ(build<Mezzotint>("filter.pixelate.mezzotint", R"({"type":"longStrokes"})").kind, MezzotintType::LongStrokes);
  const auto t = build<Tiles>("filter.stylize.tiles", R"({"count":2.5,"maxOffset":0,"fill":"inverse"})");
  EXPECT_EQ(t.count, 3u);
  EXPECT_EQ(t.max_offset, 1.0f);
  EXPECT_EQ(t.fill, TileFill::Inverse);
  EXPECT_EQ(t.foreground, (Quad{0, 0, 0, 1}));
  EXPECT_EQ(t.background, (Quad{1, 1, 1, 1}));
  EXPECT_EQ(build<Tiles>("filter.stylize.tiles", R"({"count":-7})").count, 1u);
  EXPECT_EQ(build<Tiles>("filter.stylize.tiles", R"({"count":"5"})").count, 10u);
  // `left` is not the keyword, so the wind keeps coming from the right; `fromLeft` changes it.
  EXPECT_TRUE(build<Wind>("filter.stylize.wind", R"({"direction":"left"})").from_right);
  EXPECT_FALSE(build<Wind>("filter.stylize.wind", R"({"direction":"fromLeft"})").from_right);
  const auto e = build<Extrude>("filter.stylize.extrude", R"({"depthMode":"LevelBased","solidFrontFaces":1})");
  EXPECT_FALSE(e.level_based);
  EXPECT_FALSE(e.solid_front);
  // Lighting is on by default and a string cannot switch it off; a real false can.
  EXPECT_TRUE(build<OilPaint>("filter.stylize.oilPaint", R"({"lighting":"no"})").lighting);
  EXPECT_FALSE(build<OilPaint>("filter.stylize.oilPaint", R"({"lighting":false})").lighting);
  EXPECT_EQ(build<OilPaint>("filter.stylize.oilPaint", R"({"angle":720})").angle, 720.0f);
  EXPECT_EQ(build<ZigZag>("filter.distort.zigZag", R"({"style":"x"})").style, ZigZagStyle::PondRipples);
  EXPECT_EQ(build<ZigZag>("filter.distort.zigZag", R"({"style":"aroundCenter"})").style, ZigZagStyle::AroundCenter);
  // An amount without points becomes a three-point bend, and 150 ends as an offset of 1 at the
  // middle.
  EXPECT_EQ(build<Shear>("filter.distort.shear", R"({"amount":150})").points, (Points{{0, 0}, {0.5f, 1}, {1, 0}}));
  const auto s = build<Shear>("filter.distort.shear", R"({"points":[[0,0],"x",[1,0.25]],"undefinedAreas":"repeat"})");
  // The unreadable element is dropped and its neighbours stay. If no point is readable, as two
  // lines below, the three-point default is used.
  EXPECT_EQ(s.points, (Points{{0, 0}, {1, 0.25f}}));
  EXPECT_EQ(s.undefined, UndefinedAreas::Repeat);
  EXPECT_EQ(build<Shear>("filter.distort.shear", R"({"points":["x"]})").points.size(), 3u);
  const auto d = build<Displace>("filter.distort.displace", R"({"fit":"tile","undefinedAreas":"transparent"})");
  EXPECT_FALSE(d.stretch);
  EXPECT_EQ(d.undefined, UndefinedAreas::Transparent);
  // Displace falls back to Repeat when no edge treatment is given.
  EXPECT_EQ(build<Displace>("filter.distort.displace").undefined, UndefinedAreas::Repeat);
  // No map was named, and the parameters still build with an empty one; refusing that is left to
  // the command.
  EXPECT_FALSE(d.displace_map);
  // A short kernel keeps its length and is not padded to 25. Weights are held to 999, and a kernel
  // that is no list becomes the default, whose middle weight, index 12 of 25, is 1.
  EXPECT_EQ(build<Custom>("filter.other.custom", R"({"kernel":[1,2,3]})").kernel.size(), 3u);
  EXPECT_EQ(build<Custom>("filter.other.custom", R"({"kernel":[5000]})").kernel, std::vector<float>{999});
  EXPECT_EQ(build<Custom>("filter.other.custom", R"({"kernel":"x"})").kernel[12], 1.0f);
  EXPECT_EQ(build<Custom>("filter.other.custom", R"({"scale":0})").scale, 1.0f);
  const auto m = build<HsbHsl>("filter.other.hsbHsl", R"({"inputMode":"hsl","rowOrder":"HSB"})");
  EXPECT_EQ(m.input, HsbModel::Hsl);
  EXPECT_EQ(m.output, HsbModel::Rgb);
  const auto a = build<ColorToAlpha>("filter.other.colorToAlpha", R"({"color":[2,-1,0.5,0.2],"opacityThreshold":3})");
  // Each colour part is clamped to 0..1, and the given alpha of 0.2 is replaced by 1.
  EXPECT_EQ(a.color, (Quad{1, 0, 0.5f, 1}));
  EXPECT_EQ(a.transparency_threshold, 0.0f);
  EXPECT_EQ(a.opacity_threshold, 1.0f);
  const auto di = build<DeInterlace>("filter.video.deInterlace", R"({"eliminate":"evenFields","createBy":"duplicate"})");
  EXPECT_TRUE(di.eliminate_even);
  EXPECT_TRUE(di.interpolate);
}

TEST(FilterParams, RenderNoiseAndBlurBuilders) {
  const auto fi = build<Fibers>("filter.render.fibers", R"({"variance":100,"strength":0})");
  EXPECT_EQ(fi.variance, 64.0f);
  EXPECT_EQ(fi.strength, 1.0f);
  const auto lf = build<LensFlare>("filter.render.lensFlare", R"({"centerX":2,"centerY":-1,"brightness":5})");
  // The centre may lie up to half a picture outside the frame, hence the limits of -0.5 and 1.5.
  EXPECT_EQ(lf.center_x, 1.5f);
  EXPECT_EQ(lf.center_y, -0.5f);
  EXPECT_EQ(lf.brightness, 10.0f);
  const auto le = build<LightingEffects>("filter.render.lightingEffects", R"({"lightType":"point","lightZ":20,"cone":0,"radius":0})");
  // Without a `lights` list the top-level fields describe one light and are clamped. A light
  // inside a list is not: its cone of 500 comes through below, and the top-level cone of 0 is
  // ignored.
  ASSERT_EQ(le.lights.size(), 1u);
  EXPECT_EQ(le.lights[0].kind, LightKind::Point);
  EXPECT_EQ(le.lights[0].z, 10.0f);
  EXPECT_EQ(le.lights[0].cone, 1.0f);
  EXPECT_EQ(le.lights[0].radius, 0.01f);
  const auto listed = build<LightingEffects>("filter.render.lightingEffects", R"({"lights":[{"cone":500}],"cone":0})");
  EXPECT_EQ(listed.lights[0].cone, 500.0f);
  EXPECT_EQ(build<LightingEffects>("filter.render.lightingEffects", R"({"texture":"Red"})").texture, TextureChannel::None);
  EXPECT_TRUE(build<LightingEffects>("filter.render.lightingEffects", R"({"whiteIsHigh":0})").white_is_high);
  EXPECT_EQ(build<SmartBlur>("filter.blur.smartBlur", R"({"quality":"best"})").quality, BlurQuality::High);
  EXPECT_EQ(build<SmartBlur>("filter.blur.smartBlur", R"({"quality":"low"})").quality, BlurQuality::Low);
  const auto lb = build<LensBlur>("filter.blur.lensBlur", R"({"shape":"octagon","radius":150,"threshold":-5})");
  EXPECT_EQ(lb.blades, 8u);
  EXPECT_EQ(lb.radius, 100.0f);
  EXPECT_EQ(lb.threshold, 0.0f);
  EXPECT_EQ(build<LensBlur>("filter.blur.lensBlur", R"({"shape":"x"})").blades, 6u);
  EXPECT_EQ(build<LensBlur>("filter.blur.lensBlur", R"({"depthMap":"layerMask"})").depth, DepthSource::LayerMask);
  const auto sb = build<ShapeBlur>("filter.blur.shapeBlur", R"({"radius":1,"shape":"heart"})");
  EXPECT_EQ(sb.radius, 5.0f);
  EXPECT_EQ(sb.shape, BlurShape::Heart);
  const auto ts = build<TiltShift>("filter.blurGallery.tiltShift", R"({"focus":5,"transition":0})");
  EXPECT_EQ(ts.focus, 2.0f);
  EXPECT_EQ(ts.transition, 0.001f);
  const auto ib = build<IrisBlur>("filter.blurGallery.irisBlur", R"({"pins":[],"radiusX":0,"feather":1})");
  // An empty list counts as no list, so one pin is made from the top-level fields, with its radius
  // and feather clamped.
  ASSERT_EQ(ib.pins.size(), 1u);
  EXPECT_EQ(ib.pins[0].radius_x, 0.001f);
  EXPECT_EQ(ib.pins[0].feather, 0.99f);
  const auto sp = build<SpinBlur>("filter.blurGallery.spinBlur", R"({"pins":[{"blurAngle":720,"angle":-500},{"blurAngle":1e39}]})");
  EXPECT_EQ(sp.pins[0].blur_angle, 360.0f);
  EXPECT_EQ(sp.pins[0].angle, -360.0f);
  // 1e39 does not fit a float and becomes infinite; the builder turns that into 0 and not into the
  // upper limit of 360.
  EXPECT_EQ(sp.pins[1].blur_angle, 0.0f);
  const auto pb = build<PathBlur>("filter.blurGallery.pathBlur", R"({"speed":900})");
  // Without paths there is one default path, a level line across the middle, and the top-level
  // speed is held to 500.
  EXPECT_EQ(pb.paths[0].points, (Points{{0.2f, 0.5f}, {0.8f, 0.5f}}));
  EXPECT_EQ(pb.paths[0].speed, 500.0f);
  const auto lp = build<PathBlur>("filter.blurGallery.pathBlur", R"({"paths":[{"taper":500,"speed":-5,"points":[]}]})");
  EXPECT_EQ(lp.paths[0].taper, 500.0f);
  EXPECT_EQ(lp.paths[0].speed, 0.0f);
  // A listed path may have no points at all and is still kept.
  EXPECT_TRUE(lp.paths[0].points.empty());
  const auto rl = build<Relight>("filter.render.relight", R"({"softness":0,"angle":270})");
  EXPECT_EQ(rl.softness, 1.0f);
  // The angle is clamped and not wrapped, so 270 becomes 180 and not -90.
  EXPECT_EQ(rl.angle, 180.0f);
}

TEST(FilterParams, ListElementsAreReadOrDropped) {
  // A pin may be an object or a list of numbers in fixed order. The string, the null coordinate
  // and the list of nine numbers are dropped, which leaves the first and last elements; fields
  // they omit take defaults.
  const auto pins = filters_ext::iris_pins(parse(R"({"pins":[[0.3,0.4],"x",{"x":null},[1,2,3,4,5,6,7,8,9],{"blur":3}]})"), "pins");
  ASSERT_TRUE(pins);
  ASSERT_EQ(pins->size(), 2u);
  EXPECT_EQ((*pins)[0].x, 0.3f);
  EXPECT_EQ((*pins)[0].y, 0.4f);
  EXPECT_EQ((*pins)[0].radius_x, 0.35f);
  EXPECT_EQ((*pins)[1].blur, 3.0f);
  // When every element is dropped the reader gives nothing instead of an empty list, so the
  // builder can tell that it must use its default.
  EXPECT_FALSE(filters_ext::iris_pins(parse(R"({"pins":["x"]})"), "pins"));
  // An unknown kind drops the light, and so does a colour without exactly three numbers, as the
  // lists of two and four show. The list form starts with the kind, followed by x.
  const auto lights = filters_ext::lights(
      parse(R"({"lights":[{"kind":"point"},{"kind":"laser"},{"color":[1,0]},{"color":[1,0,0,1]},["infinite",1]]})"), "lights");
  ASSERT_TRUE(lights);
  ASSERT_EQ(lights->size(), 2u);
  EXPECT_EQ((*lights)[0].kind, LightKind::Point);
  EXPECT_EQ((*lights)[0].hotspot, 50.0f);
  EXPECT_EQ((*lights)[1].kind, LightKind::Infinite);
  EXPECT_EQ((*lights)[1].x, 1.0f);
  // One bad point drops the whole path here, unlike Shear, which loses just the point.
  const auto paths = filters_ext::paths(parse(R"({"paths":[{"points":[[0,0],[1]]},{"points":[[0,0],[1,1]]}]})"), "paths");
  ASSERT_EQ(paths->size(), 1u);
  EXPECT_EQ((*paths)[0].points.size(), 2u);
  const auto twice = filters_ext::field_pins(parse(R"({"pins":[[0.1],[0.1]]})"), "pins");
  EXPECT_EQ(twice->size(), 2u);
}

TEST(FilterParams, ColourAndFloatReaders) {
  // The nines lie outside the range of real colours, so a result equal to them can only be the
  // fallback.
  const Quad fallback{9, 9, 9, 9};
  auto colour = [&](std::string_view v) { return read::colour(parse(std::string(R"({"c":)") + std::string(v) + "}"), "c", fallback); };
  EXPECT_EQ(colour(R"("#FF8000")"), (Quad{1, 128.0f / 255, 0, 1}));
  EXPECT_EQ(colour(R"("#ff8000")"), (Quad{1, 128.0f / 255, 0, 1}));
  // A pair that is not hexadecimal reads as 0 and the other pairs stay. In the next line the sign
  // is accepted, so `+f` gives 15.
  EXPECT_EQ(colour(R"("#GG8000")"), (Quad{0, 128.0f / 255, 0, 1}));
  EXPECT_EQ(colour(R"("#+f8000")"), (Quad{15.0f / 255, 128.0f / 255, 0, 1}));
  EXPECT_EQ(colour(R"("#FF800080")"), fallback);
  // The length is counted in bytes: the accented letter takes two in UTF-8, so the text has six
  // and its first pair reads as 0.
  EXPECT_EQ(colour(R"("#é8000")"), (Quad{0, 128.0f / 255, 0, 1}));
  EXPECT_EQ(colour("[1,0.5,0]"), (Quad{1, 0.5f, 0, 1}));
  // List values are not scaled or clamped, so 255 stays 255.
  EXPECT_EQ(colour("[255,0,0]"), (Quad{255, 0, 0, 1}));
  EXPECT_EQ(colour(R"([1,"x",0,0.5])"), (Quad{1, 0, 0, 0.5f}));
  EXPECT_EQ(colour("[1,0]"), fallback);
  EXPECT_EQ(read::undefined(parse(R"({"undefinedAreas":3})"), "repeat"), UndefinedAreas::Repeat);
  // A non-string takes the default passed in, but an unknown word gives Wrap whatever that default
  // is.
  EXPECT_EQ(read::undefined(parse(R"({"undefinedAreas":"Repeat"})"), "repeat"), UndefinedAreas::Wrap);
  EXPECT_EQ(read::f(parse(R"({"v":true})"), "v", 2), 2.0f);
  // Overflow to infinity is passed on by this reader, so callers have to deal with it.
  EXPECT_TRUE(std::isinf(read::f(parse(R"({"v":1e39})"), "v", 2)));
}

}  // namespace
}  // namespace ostrel::cmds::filters
