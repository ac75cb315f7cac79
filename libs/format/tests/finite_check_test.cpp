// The finite-value check: the first NaN or infinity of a manifest in writer order, named by its key
// path.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/format/finite/check.hpp"
#include "ostrel/format/manifest/json.hpp"

namespace {

namespace m = ostrel::format::manifest;
namespace finite = ostrel::format::finite;
namespace doc = ostrel::doc;
namespace fx = ostrel::doc::effects;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// For the fields stored as double, such as guides, points and matrices.
constexpr double kNaN64 = std::numeric_limits<double>::quiet_NaN();

// One byte of default pixel matches gray without alpha. The record holds its pixels as hex text
// and has no tiles, so it adds no floating-point value that could disturb a test.
m::SurfaceM gray() {
  return {{ostrel::color::ColorMode::Grayscale, ostrel::color::SampleType::U8, false}, "ff", {}};
}

// Leaves opacity and the other numbers at their defaults, which must be finite for the clean
// manifest to pass.
m::LayerM raster_layer(std::uint64_t id) {
  m::LayerM l;
  l.id = id;
  l.name = "Layer";
  l.content = m::RasterM{gray()};
  return l;
}

// Three raster layers and nothing else.
m::Manifest base() {
  m::Manifest man;
  man.document.name = "d";
  man.document.size = {10, 10};
  // Ids run from 1 to 3 but paths name positions counted from 0, so the layer with id 3 is
  // reported as layers[2].
  for (std::uint64_t id = 1; id <= 3; ++id) man.document.layers.push_back(raster_layer(id));
  return man;
}

// All coordinates are finite; a test spoils one of them and expects the path to lead to exactly
// that one.
doc::vector::Path one_knot_path() {
  doc::vector::Subpath sub;
  sub.knots.push_back(doc::vector::Knot{{1, 2}, {1, 2}, {1, 2}, false});
  doc::vector::Path p;
  p.subpaths.push_back(sub);
  return p;
}

m::LayerCompM comp_with_states(std::size_t n) {
  m::LayerCompM c{1, "c", "", true, true, true, {}};
  // Every state gets an appearance, because the tests write through that optional without checking
  // it first.
  for (std::size_t i = 0; i < n; ++i) c.states.push_back({i + 1, true, std::nullopt, m::CompAppearanceM{}});
  return c;
}

// Returns the path of the first bad value, or nothing when all are finite. The checks that need
// the full error call check_manifest instead.
std::optional<std::string> first(const m::Manifest& man) {
  return finite::first_non_finite(man);
}

TEST(FiniteCheck, CleanManifestPasses) {
  EXPECT_TRUE(finite::check_manifest(base()));
  EXPECT_EQ(first(base()), std::nullopt);
}

TEST(FiniteCheck, ReportsTheFirstInWriterOrder) {
  m::Manifest man = base();
  man.document.layers[2].opacity = kInf;
  EXPECT_EQ(first(man), "document.layers[2].opacity");
  // Set after the layer's opacity, which is still infinite, yet reported in its place: the order
  // of the written manifest decides, not the order of the edits or the number of bad values.
  man.document.resolution_dpi = kNaN;
  auto r = finite::check_manifest(man);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ostrel::format::FormatError::non_finite("document.resolution_dpi"));
  EXPECT_EQ(
      r.error().message(),
      "`document.resolution_dpi` is NaN or infinite, which an .ostrel document cannot hold; reset that value "
      "and save again");
}

TEST(FiniteCheck, EdgeValues) {
  m::Manifest man = base();
  // Negative zero, the smallest denormal and both ends of the range are unusual but finite, so the
  // check must let them through.
  for (float f : {-0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::lowest()}) {
    man.document.resolution_dpi = f;
    EXPECT_EQ(first(man), std::nullopt) << f;
  }
  // The same edges again for a list of doubles.
  man.document.guides.horizontal = {-0.0, std::numeric_limits<double>::denorm_min(),
                                    std::numeric_limits<double>::max()};
  EXPECT_EQ(first(man), std::nullopt);
  man.document.global_light.altitude = -kInf;
  EXPECT_EQ(first(man), "document.global_light.altitude");

  EXPECT_EQ(finite::check_float(".document.x", 1.0), std::nullopt);
  // Leading dots are removed from the path, two of them here, so callers can build it by putting a
  // dot before every key.
  EXPECT_EQ(finite::check_float("..document.x", -std::numeric_limits<double>::infinity()), "document.x");
  // An empty path gives a result that holds an empty string. That still counts as a finding and
  // differs from the nullopt of a finite value.
  EXPECT_EQ(finite::check_float("", kNaN64), "");
}

TEST(FiniteCheck, KeyPaths) {
  using Edit = std::function<void(m::DocM&)>;
  // Every case spoils one value, and its path shows how the manifest is written: list elements and
  // pairs appear as indexes, and the kind of an adjustment, effect or fill as a key of its own.
  const struct {
    Edit edit;
    std::string_view path;
  } cases[] = {
      {[](m::DocM& d) {
         // The finite first element must be passed over, so the index reported is 1 and not 0.
         d.guides.horizontal = {1, kNaN64};
       },
       "document.guides.horizontal[1]"},
      {[](m::DocM& d) { d.ruler_origin[1] = kNaN64; }, "document.ruler_origin[1]"},
      {[](m::DocM& d) {
         doc::adjust::BlackWhite bw;
         // The three parts of a tint are addressed by index, so the middle one is [1].
         bw.tint = doc::adjust::Rgb{0, kNaN, 0};
         d.layers[0].content = m::AdjustmentM{bw};
       },
       "document.layers[0].content.adjustment.BlackWhite.tint[1]"},
      {[](m::DocM& d) {
         doc::adjust::Levels lv;
         lv.master.gamma = kNaN;
         d.layers[0].content = m::AdjustmentM{lv};
       },
       "document.layers[0].content.adjustment.Levels.master.gamma"},
      {[](m::DocM& d) {
         doc::adjust::Levels lv;
         lv.per_channel[1].gamma = kInf;
         d.layers[0].content = m::AdjustmentM{lv};
       },
       "document.layers[0].content.adjustment.Levels.per_channel[1].gamma"},
      {[](m::DocM& d) {
         // The third value is the optional point for the protractor. A point here is written as a
         // pair, so its first coordinate is [0].
         d.measurement.ruler = doc::analysis::Ruler{{0, 0}, {1, 1}, ostrel::geom::Point{kNaN64, 0}};
       },
       "document.measurement.ruler.protractor[0]"},
      {[](m::DocM& d) {
         // The first three notes keep their default values, which have to be finite for the fourth
         // to be named.
         d.notes.resize(4);
         d.notes[3].position.y = kNaN64;
       },
       "document.notes[3].position[1]"},
      {[](m::DocM& d) {
         fx::Gradient g;
         // A stop is a pair of position and color. The bad position of the third stop is therefore
         // stops[2][0], while the next case reaches into the color through stops[2][1].
         g.stops = {{0, {}}, {0.5f, {}}, {kNaN, {}}};
         d.layers[1].effects.items.push_back(
             fx::Effect::make<fx::EffectKind::GradientOverlay>({{}, g, false}));
       },
       "document.layers[1].effects.items[0].GradientOverlay.gradient.stops[2][0]"},
      {[](m::DocM& d) {
         fx::Gradient g;
         g.stops = {{0, {}}, {0.5f, {}}, {1, {}}};
         g.stops[2].second.alpha = kNaN;
         d.layers[1].effects.items.push_back(
             fx::Effect::make<fx::EffectKind::GradientOverlay>({{}, g, false}));
       },
       "document.layers[1].effects.items[0].GradientOverlay.gradient.stops[2][1].alpha"},
      {[](m::DocM& d) {
         fx::Shadow s;
         s.angle = kInf;
         d.layers[1].effects.items.push_back(fx::Effect::make<fx::EffectKind::DropShadow>(s));
       },
       "document.layers[1].effects.items[0].DropShadow.angle"},
      {[](m::DocM& d) {
         d.layers[0].effects.reference = std::pair{0.0, kNaN64};
       },
       "document.layers[0].effects.reference[1]"},
      {[](m::DocM& d) {
         // The attributes are free JSON, so the check has to walk into the value and add its keys
         // to the path. The integer stored before the bad number must not stop it.
         d.text_styles.character.push_back(
             {1, "s", doc::text_styles::JsonBox(ostrel::base::json::Value{{"a", 1}, {"size", kNaN64}})});
       },
       "document.text_styles.character[0].attrs.size"},
      {[](m::DocM& d) {
         // Two clean comps come first, so both the comp index and the state index have to be
         // right.
         d.layer_comps = {comp_with_states(1), comp_with_states(1), comp_with_states(1)};
         d.layer_comps[2].states[0].appearance->opacity = kNaN;
       },
       "document.layer_comps[2].states[0].appearance.opacity"},
      {[](m::DocM& d) {
         d.last_document_state = comp_with_states(2);
         d.last_document_state->states[1].appearance->fill_opacity = kInf;
       },
       "document.last_document_state.states[1].appearance.fill_opacity"},
      {[](m::DocM& d) {
         auto p = one_knot_path();
         // Knots name their coordinates, so the path ends in anchor.x, unlike the ruler's point,
         // which uses an index.
         p.subpaths[0].knots[0].anchor.x = kNaN64;
         d.paths.push_back({"p", p, std::nullopt});
       },
       "document.paths[0].path.subpaths[0].knots[0].anchor.x"},
      {[](m::DocM& d) {
         auto p = one_knot_path();
         p.subpaths[0].knots[0].out_ctrl.y = kNaN64;
         d.work_path = p;
       },
       "document.work_path.subpaths[0].knots[0].out_ctrl.y"},
      {[](m::DocM& d) {
         d.clipping_path = doc::vector::ClippingPath{"p", kNaN};
       },
       "document.clipping_path.flatness"},
      {[](m::DocM& d) {
         // The spot entry is a pair of a color and a number. The number is bad here, hence [1];
         // the next case spoils the color instead and goes through [0].
         d.channels.push_back(m::ChannelM{"s", gray(), std::pair{ostrel::color::Color{}, kNaN}});
       },
       "document.channels[0].spot[1]"},
      {[](m::DocM& d) {
         ostrel::color::Color c;
         c.c[2] = kInf;
         d.channels.push_back(m::ChannelM{"s", gray(), std::pair{c, 1.0f}});
       },
       "document.channels[0].spot[0].c[2]"},
      {[](m::DocM& d) {
         d.quick_mask = m::ChannelM{"q", gray()};
         d.quick_mask->opacity = kNaN;
       },
       "document.quick_mask.opacity"},
      {[](m::DocM& d) {
         // The path picks out the density, the fourth value, from the two finite or non-numeric
         // neighbors around it.
         d.layers[0].mask = m::MaskM{gray(), true, true, kNaN, 0};
       },
       "document.layers[0].mask.density"},
      {[](m::DocM& d) {
         m::LayerM child = raster_layer(9);
         child.fill_opacity = kNaN;
         // The check descends into groups. The first child is clean, and the path has no key for
         // the group itself: it goes from content straight to children.
         d.layers[0].content = m::GroupM{{raster_layer(8), child}, true, std::nullopt};
       },
       "document.layers[0].content.children[1].fill_opacity"},
      {[](m::DocM& d) {
         m::SmartM s;
         // Filter parameters are free JSON like the style attributes and are searched in the same
         // way.
         s.smart_filters.push_back(doc::SmartFilter{
             "filter.blur", doc::text_styles::JsonBox(ostrel::base::json::Value{{"radius", kNaN64}})});
         d.layers[0].content = s;
       },
       "document.layers[0].content.smart_filters[0].params.radius"},
      {[](m::DocM& d) {
         m::SmartM s;
         // The matrix is one flat list of nine numbers, so its middle element is [4] and not a row
         // and a column.
         s.perspective = std::array<double, 9>{1, 0, 0, 0, kNaN64, 0, 0, 0, 1};
         d.layers[0].content = s;
       },
       "document.layers[0].content.perspective[4]"},
      {[](m::DocM& d) {
         m::TextM t;
         t.runs.push_back({1, {}});
         t.runs[0].style.size_pt = kNaN;
         d.layers[0].content = t;
       },
       "document.layers[0].content.runs[0].style.size_pt"},
      {[](m::DocM& d) {
         m::TextM t;
         t.transform.m[5] = kNaN64;
         d.layers[0].content = t;
       },
       "document.layers[0].content.transform.m[5]"},
      {[](m::DocM& d) {
         // The kind of fill appears in the path as Solid, followed by the color's own values.
         d.layers[0].fill_cache = m::FillCacheM{
             doc::Fill(ostrel::color::Color{ostrel::color::ColorMode::Rgb, {kNaN, 0, 0, 0}, 1}), gray()};
       },
       "document.layers[0].fill_cache.fill.Solid.c[0]"},
      {[](m::DocM& d) {
         d.layers[1].video = m::VideoDataM{{}, std::nullopt, doc::VideoBlank{}, kInf, false};
       },
       "document.layers[1].video.fps"},
      {[](m::DocM& d) {
         d.timeline = doc::Timeline{kNaN, 1, 0, 0, 1};
       },
       "document.timeline.fps"},
  };
  for (const auto& c : cases) {
    // A new manifest for each case, so that a value spoiled earlier cannot be found first.
    m::Manifest man = base();
    c.edit(man.document);
    EXPECT_EQ(first(man), std::string(c.path));
  }
}

TEST(FiniteCheck, AbsentValuesAreNotVisited) {
  m::Manifest man = base();
  // Without a tint there is nothing to check, and likewise for a ruler without its third point.
  // Absent optionals must neither be reported nor read.
  doc::adjust::BlackWhite bw;  // no tint
  man.document.layers[0].content = m::AdjustmentM{bw};
  man.document.measurement.ruler = doc::analysis::Ruler{{0, 0}, {1, 1}, std::nullopt};
  EXPECT_EQ(first(man), std::nullopt);
}

}  // namespace
