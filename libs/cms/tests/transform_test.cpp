/*
 * Builds colour transforms from hand-made stages, built-in profiles and sample files, and checks
 * both their structure and the values they give. The small helpers make profiles and stages, and
 * build turns a list of stages into a Transform through from_pipeline. The early tests look at
 * which core such a list gets and how its fast evaluation treats the ends of a range. The later
 * ones start from pairs of profiles: link_stages gives the stages between them, with_options a
 * whole transform, and cached a shared one. The cache outlives a single call, so the test that
 * overfills it depends on the order of its own steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/transform.hpp"

namespace ostrel::cms {
namespace {

using Id = Builtin::Id;

// The Builtin is a temporary that ends with the return, so the reference is good only while
// profile() points at storage held elsewhere. Tests that change a profile copy it first.
const Profile& builtin(Id id) { return *Builtin(id).profile(); }

Profile testdata(const std::string& name) {
  // A file that does not parse is recorded as a failure under its name and an empty Profile is
  // returned, so the test runs on. ASSERT_TRUE cannot be used here, as it needs a function
  // returning void.
  auto p = Profile::parse(ostrel::sample_files::read_sample("icc/" + name));
  EXPECT_TRUE(p) << name;
  return p ? std::move(*p) : Profile{};
}

Profile gray(const Curve& curve, Xyz white = D50) {
  Profile p;
  p.color_space = ColorSpace::Gray;
  p.gray_trc = curve;
  p.media_white = white;
  return p;
}

Stage curves(std::size_t n, const Curve& c = Curve::gamma(2.2)) { return Stage(Stage::Curves{std::vector<Curve>(n, c)}); }
Stage inverse(std::size_t n, const Curve& c = Curve::gamma(2.2)) {
  return Stage(Stage::InverseCurves{std::vector<Curve>(n, c)});
}
// Each row sums to 0.8, so the matrix is far from the identity and cannot be dropped as no step at
// all.
Stage some_matrix() { return Stage::matrix3({0.5, 0.2, 0.1, 0.1, 0.6, 0.1, 0.0, 0.1, 0.7}); }
Stage table(std::vector<std::size_t> grid, std::size_t outputs) {
  // The count is worked out while grid still holds its sizes, since it is moved away below: {5, 5,
  // 5} with 4 outputs gives 5 * 5 * 5 * 4 = 500 values.
  std::size_t n = outputs;
  for (std::size_t g : grid) n *= g;
  std::vector<float> data(n);
  // The samples cycle through 0, 1/7, up to 6/7, so the table is neither constant nor a ramp.
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<float>(i % 7) / 7.0f;
  return Stage(Stage::Clut{Clut(std::move(grid), outputs, std::move(data))});
}

// in and out are the channel counts declared for the pipeline. They must be given to fit the
// stages, as nothing here derives them.
Transform build(std::vector<Stage> stages, std::size_t in, std::size_t out) {
  return Transform::from_pipeline(Pipeline{std::move(stages), in, out}, {});
}

TEST(FromPipeline, ChoosesTheCore) {
  struct Case {
    const char* name;
    Transform t;
    std::size_t core;  // 0 shaper, 1 table, 2 pipeline
    bool tables;
  };
  // The checks after the loop pick cases by position (0, 3, 5 and 6), so a new case belongs at the
  // end, or those indices must move with it.
  const Case cases[] = {
      {"curves, matrix, inverse curves", build({curves(3), some_matrix(), inverse(3)}, 3, 3), 0, true},
      {"clamp before the inverse curves", build({curves(3), some_matrix(), Stage(Stage::Clamp{}), inverse(3)}, 3, 3), 0, true},
      {"clamp elsewhere", build({curves(3), Stage(Stage::Clamp{}), some_matrix()}, 3, 3), 2, false},
      {"inverse curves alone", build({inverse(3)}, 3, 3), 0, true},
      {"inverse curves of another count", build({Stage(Stage::Matrix{{0.3, 0.3, 0.4}, {0}, 1, 3}), inverse(3)}, 3, 1), 2, false},
      {"a table of three inputs", build({curves(3), table({5, 5, 5}, 4)}, 3, 4), 1, false},
      {"a table of one input", build({table({5}, 3)}, 1, 3), 1, false},
      {"a table of five inputs", build({table({2, 2, 2, 2, 2}, 3)}, 5, 3), 2, false},
      {"Lab encodings", build({Stage(Stage::LabToXyz{}), Stage(Stage::EncodeXyz{})}, 3, 3), 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.core.v.index(), c.core) << c.name;
    // Output tables come only with the shaper core, and only where the list ends in inverse
    // curves. Three inverse curves after a matrix that gives one channel fall back to the plain
    // pipeline, without tables.
    EXPECT_EQ(c.t.out_tables.has_value(), c.tables) << c.name;
  }
  const auto& shaped = std::get<Core::Shaper>(cases[0].t.core.v);
  EXPECT_EQ(shaped.curves.size(), 3u);
  EXPECT_TRUE(shaped.matrix);
  EXPECT_TRUE(std::get<Core::Shaper>(cases[3].t.core.v).curves.empty());
  // The five-point grid given above is not the one kept: a table core has 33 points an axis for
  // three inputs and 4096 for one. The 8-bit lookup, one entry per input, exists for the first and
  // is empty for the second.
  EXPECT_EQ(std::get<Core::Clut>(cases[5].t.core.v).table.grid(), (std::vector<std::size_t>{33, 33, 33}));
  EXPECT_EQ(cases[5].t.clut_lut8.size(), 3u);
  EXPECT_EQ(std::get<Core::Clut>(cases[6].t.core.v).table.grid(), (std::vector<std::size_t>{4096}));
  EXPECT_TRUE(cases[6].t.clut_lut8.empty());
}

TEST(EvalFast, ShaperInputsExtendTheirEndsAndTablesClamp) {
  // The three-point curve is a straight line from 0 to 1, so the right answer is the input itself.
  // 1.5 and -0.25 come back unchanged only if the end segments are extended, not held.
  const Transform shaper = build({curves(3, Curve::table({0.0f, 0.5f, 1.0f}))}, 3, 3);
  float in[3] = {1.5f, -0.25f, 0.5f}, out[3];
  shaper.eval_fast(in, out);
  EXPECT_FLOAT_EQ(out[0], 1.5f);  // the last segment extended: c = 6144, idx 4095
  EXPECT_FLOAT_EQ(out[1], -0.25f);
  EXPECT_FLOAT_EQ(out[2], 0.5f);
  const Transform tabled = build({curves(3, Curve::table({0.0f, 0.5f, 1.0f})), table({2, 2, 2}, 3)}, 3, 3);
  float clamped[3], edge[3];
  tabled.eval_fast(in, clamped);
  // The same pixel with its samples already brought into 0 to 1. Both calls must then read the
  // same place in the table, which is why the results are compared exactly.
  const float ends[3] = {1.0f, 0.0f, 0.5f};
  tabled.eval_fast(ends, edge);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(clamped[k], edge[k]);
}

TEST(EvalFast, OutputTablesAreIndexedByTheFourthRoot) {
  const Transform t = build({inverse(1, Curve::table({0.0f, 0.25f, 1.0f}))}, 1, 1);
  ASSERT_TRUE(t.out_tables);
  const auto& table = (*t.out_tables)[0];
  // 0.0625 is 0.5 to the fourth power, so its fourth root is 0.5 and its place in a table of 4096
  // entries is 0.5 * 4095 = 2047.5, halfway between entries 2047 and 2048.
  float core[16] = {0.0625f}, out[1];
  t.finish(core, out);
  EXPECT_FLOAT_EQ(out[0], table[2047] + 0.5f * (table[2048] - table[2047]));
  // Values outside 0 to 1 are held at the ends of the table: -1 gives the first entry and 2 the
  // last, with no extension as the shaper's input curves have.
  core[0] = -1.0f;
  t.finish(core, out);
  EXPECT_EQ(out[0], table[0]);
  core[0] = 2.0f;
  t.finish(core, out);
  EXPECT_EQ(out[0], table[4095]);
}

TEST(Link, StagesBetweenTheTwoProfiles) {
  const Profile& srgb = builtin(Id::Srgb);
  auto self = transform::link_stages(srgb, srgb, Intent::RelativeColorimetric, false);
  ASSERT_TRUE(self);
  // Source curves and matrix lead into the connection space, destination matrix and inverse curves
  // out of it. With equal media whites and no black point compensation nothing stands between the
  // halves.
  ASSERT_EQ(self->size(), 4u);
  EXPECT_TRUE((*self)[0].is<Stage::Curves>());
  EXPECT_TRUE((*self)[1].is<Stage::Matrix>());
  EXPECT_TRUE((*self)[2].is<Stage::Matrix>());
  EXPECT_TRUE((*self)[3].is<Stage::InverseCurves>());
  Pipeline merged{*self, 3, 3};
  merged.optimize();
  // The two matrices merge into one within rounding of the identity, which is then no step at all.
  ASSERT_EQ(merged.stages.size(), 2u);
  EXPECT_TRUE(merged.stages[0].is<Stage::Curves>());
  EXPECT_TRUE(merged.stages[1].is<Stage::InverseCurves>());
  // Profiles of the same primaries: a zero sample stays exactly zero beside a full one, where the
  // rounding of a matrix times its inverse left it a little below.
  auto to_linear = Transform::with_options(srgb, builtin(Id::LinearSrgb), {Intent::RelativeColorimetric, false, true});
  ASSERT_TRUE(to_linear);
  // Two pixels, full red and full blue, so samples 0 and 5 are the ones expected to be 1. The
  // comparison below is of bits, because a negative zero would pass an ordinary test for equality
  // with 0.
  std::vector<float> px = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  to_linear->apply(px, 3);
  for (std::size_t k = 0; k < px.size(); ++k) EXPECT_EQ(std::bit_cast<std::uint32_t>(px[k]), std::bit_cast<std::uint32_t>(k == 0 || k == 5 ? 1.0f : 0.0f)) << k;

  auto to_cmyk = transform::link_stages(srgb, builtin(Id::CoatedCmyk), Intent::RelativeColorimetric, false);
  ASSERT_TRUE(to_cmyk);
  // The CMYK profile connects through Lab while sRGB gives XYZ, so a conversion follows the
  // source's curves and matrix, as the third stage.
  EXPECT_TRUE((*to_cmyk)[2].is<Stage::XyzToLab>());

  // Copies, so that changing the class leaves the built-in profiles as they were for other tests.
  // Only the class differs, which makes it the sole cause of the refusals.
  Profile link = srgb, named = builtin(Id::CoatedCmyk), abstract = builtin(Id::LabD50);
  link.profile_class = ProfileClass::DeviceLink;
  named.profile_class = ProfileClass::NamedColor;
  abstract.profile_class = ProfileClass::Abstract;
  EXPECT_EQ(transform::link_stages(link, srgb, Intent::Perceptual, false).error().message(),
            "unsupported ICC feature: DeviceLink profiles cannot be used as a source or destination");
  EXPECT_EQ(transform::link_stages(srgb, named, Intent::Perceptual, false).error().message(),
            "unsupported ICC feature: NamedColor profiles cannot be used as a source or destination");
  EXPECT_TRUE(transform::link_stages(abstract, srgb, Intent::Perceptual, false));
}

TEST(Link, AbsoluteColorimetricScalesByTheWhites) {
  Profile v2_display = builtin(Id::Srgb);
  v2_display.version = {2, 0x10};
  v2_display.media_white = {0.95, 1.0, 1.09};  // a version 2 display counts as D50
  auto same = transform::link_stages(v2_display, v2_display, Intent::AbsoluteColorimetric, false);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->size(), 4u);

  Profile printer = builtin(Id::CoatedCmyk);
  printer.media_white = {0.8, 0.83, 0.7};
  auto scaled = transform::link_stages(printer, v2_display, Intent::AbsoluteColorimetric, false);
  ASSERT_TRUE(scaled);
  // Looks for the scaling stage by its shape: a matrix with zeros beside the diagonal. The matrix
  // to sRGB mixes its channels, so it does not match.
  const auto it = std::ranges::find_if(*scaled, [](const Stage& s) {
    const auto* m = s.as<Stage::Matrix>();
    return m && m->m[1] == 0.0 && m->m[3] == 0.0;
  });
  ASSERT_NE(it, scaled->end());
  const auto& m = *it->as<Stage::Matrix>();
  // Each factor is source white over destination white. The destination counts as D50, so X is 0.8
  // / 0.9642, about 0.830; its own stored white of 0.95 would have given about 0.842.
  EXPECT_DOUBLE_EQ(m.m[0], 0.8 / 0.9642);
  EXPECT_DOUBLE_EQ(m.m[4], 0.83);
  EXPECT_DOUBLE_EQ(m.m[8], 0.7 / 0.8249);

  // A single zero is enough for a refusal. The message also shows the destination white as D50,
  // not as the value stored in the profile.
  printer.media_white = {0.8, 0.0, 0.7};
  EXPECT_EQ(transform::link_stages(printer, v2_display, Intent::AbsoluteColorimetric, false).error().message(),
            "invalid ICC profile: absolute colorimetric needs a positive media white point (source [0.8, 0.0, 0.7], "
            "destination [0.9642, 1.0, 0.8249])");
}

TEST(Link, BlackPointCompensation) {
  // Device 0 of the first profile still gives 2% light, while that of the second gives none. Their
  // whites agree, so only the blacks can call for compensation.
  const Profile lifted = gray(Curve::table({0.02f, 1.0f})), plain = gray(Curve::table({0.0f, 1.0f}));
  EXPECT_NEAR(*transform::black_point(lifted, Intent::RelativeColorimetric), 0.02, 1e-7);
  // Compensation is asked for, but the two blacks are equal, so no stage is added and the count
  // stays at four.
  auto none = transform::link_stages(plain, plain, Intent::RelativeColorimetric, true);
  EXPECT_EQ(none->size(), 4u);
  auto compensated = transform::link_stages(lifted, plain, Intent::RelativeColorimetric, true);
  ASSERT_TRUE(compensated);
  ASSERT_EQ(compensated->size(), 5u);
  const auto& m = *(*compensated)[2].as<Stage::Matrix>();
  const double bs = static_cast<double>(0.02f);
  // White stays in place and black moves from 0.02 to 0: the scale is 1 / 0.98, about 1.0204, and
  // the X offset (1 - 1.0204) * 0.9642, about -0.0197. Source black, X = 0.02 * 0.9642 = 0.0193,
  // scales to 0.0197 and the offset takes it to 0.
  EXPECT_NEAR(m.m[4], 1.0 / (1.0 - bs), 1e-7);
  EXPECT_NEAR(m.offset[0], (1.0 - 1.0 / (1.0 - bs)) * 0.9642, 1e-7);
  // Source black maps to destination black and white stays white.
  const Transform t = *Transform::with_options(lifted, plain, {Intent::RelativeColorimetric, true, true});
  float black = 0.0f, white = 1.0f, out;
  t.pipeline.eval(&black, &out);
  EXPECT_NEAR(out, 0.0f, 1e-5);
  t.pipeline.eval(&white, &out);
  EXPECT_NEAR(out, 1.0f, 1e-5);

  const Profile& coated = builtin(Id::CoatedCmyk);
  EXPECT_EQ(*transform::black_point(coated, Intent::Perceptual), 0.0034731);
  const double relative = *transform::black_point(coated, Intent::RelativeColorimetric);
  EXPECT_GT(relative, 0.0);
  EXPECT_LE(relative, 0.5);
  EXPECT_EQ(*transform::black_point(builtin(Id::LabD50), Intent::Perceptual), 0.0);
}

TEST(WithOptions, PaperWhiteStaysWhite) {
  const Profile &lab = builtin(Id::LabD50), &cmyk = builtin(Id::CoatedCmyk);
  const auto node = [](const Transform& t) {
    const Clut& c = std::get<Core::Clut>(t.core.v).table;
    // The table has 33 points an axis, so 32 is the last on the first axis and 16 the middle of
    // the other two: the lightest colour without a tint. The four values there are the inks for
    // it.
    const std::size_t at = 32 * c.strides()[0] + 16 * c.strides()[1] + 16 * c.strides()[2];
    return std::vector<float>(c.data().begin() + at, c.data().begin() + at + 4);
  };
  const Transform relative = *Transform::with_options(lab, cmyk, {Intent::RelativeColorimetric, false, false});
  EXPECT_EQ(node(relative), (std::vector<float>{0, 0, 0, 0}));
  const Transform absolute = *Transform::with_options(lab, cmyk, {Intent::AbsoluteColorimetric, false, false});
  // Absolute colorimetric keeps the difference between the two whites, so the same point no longer
  // comes out as bare paper.
  EXPECT_NE(node(absolute), (std::vector<float>{0, 0, 0, 0}));
  // Through the 8-bit path, white paper is white on screen.
  const Transform back = *Transform::with_options(cmyk, builtin(Id::Srgb), {Intent::RelativeColorimetric, true, true});
  const std::uint8_t paper[4] = {0, 0, 0, 0};
  std::uint8_t rgb[3];
  back.convert_u8(paper, 4, rgb, 3, false);
  EXPECT_EQ(rgb[0], 255);
  EXPECT_EQ(rgb[1], 255);
  EXPECT_EQ(rgb[2], 255);
}

TEST(Cached, SharesByContentAndOptions) {
  const Profile &srgb = builtin(Id::Srgb), &p3 = builtin(Id::DisplayP3);
  const TransformOptions opts{Intent::RelativeColorimetric, true, false};
  // The comparisons below are of pointers: equal means the very same transform was handed out, not
  // one that merely behaves alike.
  const TransformPtr a = *transform::cached(srgb, p3, opts);
  // A separate Profile read back from the same bytes finds the same entry, so the cache goes by
  // content and not by the object's address.
  const Profile copy = *Profile::parse(*p3.to_bytes());
  EXPECT_EQ(*transform::cached(srgb, copy, opts), a);
  EXPECT_NE(*transform::cached(srgb, p3, {Intent::RelativeColorimetric, true, true}), a);
  // Sixty-five other transforms fill the cache past its bound: the next miss empties it.
  for (int k = 0; k < 66; ++k) ASSERT_TRUE(transform::cached(gray(Curve::gamma(1.0 + k / 64.0)), p3, opts));
  // This must follow the loop. The 66 gray profiles differ in gamma, from 1.0 to about 2.02, so
  // each is an entry of its own, and once they have emptied the cache the first pair is built
  // anew.
  EXPECT_NE(*transform::cached(srgb, p3, opts), a);
  EXPECT_FALSE(transform::cached(builtin(Id::CoatedCmyk), testdata("CGATS001Compat-v2-micro.icc"), opts));
}

TEST(SameColors, ComparesRenderingNotBytes) {
  const Profile& srgb = builtin(Id::Srgb);
  EXPECT_TRUE(Profile::same_colors(srgb, *Profile::parse(*srgb.to_bytes())));
  Profile renamed = srgb;
  // A profile that holds its encoded bytes is hashed by them, so they have to go before the new
  // description can show in the hash.
  renamed.forget_encoding();
  renamed.description = "another name";
  EXPECT_NE(renamed.content_hash(), srgb.content_hash());
  EXPECT_TRUE(Profile::same_colors(srgb, renamed));
  EXPECT_FALSE(Profile::same_colors(srgb, builtin(Id::DisplayP3)));
  EXPECT_FALSE(Profile::same_colors(srgb, builtin(Id::SGray)));
  EXPECT_FALSE(Profile::same_colors(builtin(Id::CoatedCmyk), testdata("lcms_test1_cmyk_v2.icc")));
}

TEST(Directions, ByIntentWithFallbacks) {
  Profile only_relative = builtin(Id::CoatedCmyk);
  // Only slot 1, the relative colorimetric table, is kept. Absolute colorimetric uses that slot
  // too, but perceptual does not fall back to it and fails.
  only_relative.a2b = {std::nullopt, only_relative.a2b[1], std::nullopt};
  EXPECT_TRUE(only_relative.device_to_pcs(Intent::RelativeColorimetric));
  EXPECT_TRUE(only_relative.device_to_pcs(Intent::AbsoluteColorimetric));
  EXPECT_EQ(only_relative.device_to_pcs(Intent::Perceptual).error().message(),
            "unsupported ICC feature: Cmyk profile without AToB tags");
  const Profile g = gray(Curve::gamma(1.0));
  const auto to_xyz = g.device_to_pcs(Intent::Perceptual);
  // The first member of the result is the list of stages, run here from one gray channel to three.
  // Full gray has to land on the white of the connection space: D50 in XYZ, and L = 100 once that
  // space is Lab.
  Pipeline p{to_xyz->first, 1, 3};
  float one = 1.0f, xyz[3];
  p.eval(&one, xyz);
  EXPECT_FLOAT_EQ(xyz[0], 0.9642f);
  EXPECT_FLOAT_EQ(xyz[2], 0.8249f);
  Profile lab_gray = g;
  lab_gray.pcs = Pcs::Lab;
  Pipeline q{lab_gray.device_to_pcs(Intent::Perceptual)->first, 1, 3};
  q.eval(&one, xyz);
  EXPECT_FLOAT_EQ(xyz[0], 100.0f);
  EXPECT_FALSE(lab_gray.gray_as_rgb());

  const Profile as_rgb = *builtin(Id::DotGain20).gray_as_rgb();
  EXPECT_EQ(as_rgb.description, "Dot Gain 20%-compatible (gamma 1.732, Zelvora Ostrel) (as RGB)");
  // The result is a changed profile, so it carries no encoded bytes that would still describe the
  // gray one.
  EXPECT_FALSE(as_rgb.bytes);
  EXPECT_TRUE(as_rgb.device_to_pcs(Intent::Perceptual));
  // A singular matrix takes device values to the connection space but has no inverse, so this
  // profile can only be a source.
  EXPECT_EQ(as_rgb.pcs_to_device(Intent::Perceptual).error().message(), "invalid ICC profile: singular colorant matrix");
  EXPECT_FALSE(as_rgb.can_be_destination());
  EXPECT_TRUE(builtin(Id::Srgb).can_be_destination());
  EXPECT_FALSE(testdata("CGATS001Compat-v2-micro.icc").can_be_destination());
}

// A channel that is 0 in a profile of pure-power curves (Adobe RGB's 2.2) comes back from linear
// sRGB as 0 exactly, however bright the others: the 32-bit linear values it is carried in round,
// and the noise that leaves, a few parts in 10⁹, came out of the curve's inverse as a step of up to
// 20 16-bit levels. A row within the rounding of its inputs is 0; the channels that hold light
// come back within a 16-bit level.
TEST(FullPrecision, AZeroOfAPurePowerProfileComesBackFromAnotherSpaceAsZero) {
  const auto adobe = Profile::parse(sample_files::read_sample("icc/AdobeCompat-v2.icc"));
  ASSERT_TRUE(adobe);
  const TransformOptions exact{Intent::RelativeColorimetric, false, true};
  const auto into = transform::cached(*adobe, *Builtin(Builtin::LinearSrgb).profile(), exact);
  const auto back = transform::cached(*Builtin(Builtin::LinearSrgb).profile(), *adobe, exact);
  ASSERT_TRUE(into && back);
  std::vector<float> pixels;
  for (unsigned i = 0; i < 3000; ++i) {
    // One channel 0, the others anywhere up to full, 16-bit codes.
    const float a = static_cast<float>((i * 7919u) % 65536u) / 65535.0f;
    // Odd multipliers give 3000 different codes each, the same ones in every run. The largest
    // product, 2999 * 104729, is about 314 million and fits in 32 bits.
    const float b = static_cast<float>((i * 104729u) % 65536u) / 65535.0f;
    // The remainder of i by 3 chooses which channel is 0, so each position is tried a thousand
    // times. At i = 0 both other samples are 0 as well.
    const float px[3][3] = {{0, a, b}, {a, 0, b}, {a, b, 0}};
    pixels.insert(pixels.end(), std::begin(px[i % 3]), std::end(px[i % 3]));
  }
  std::vector<float> linear(pixels.size()), again(pixels.size());
  (*into)->convert_f32(pixels, 3, linear, 3, false);
  (*back)->convert_f32(linear, 3, again, 3, false);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] == 0.0f) {
      ASSERT_EQ(again[i], 0.0f) << "sample " << i << " came back as " << again[i] * 65535.0f << " levels";
    } else if (pixels[i] >= 0.01f) {
      // One 16-bit level is 1 / 65535, about 0.000015. Samples above 0 but below 0.01 meet neither
      // branch and are not compared.
      ASSERT_NEAR(again[i], pixels[i], 1.0f / 65535.0f) << "sample " << i;
    }
  }
}

}  // namespace
}  // namespace ostrel::cms
