// Brush files as brush presets: the three kinds of content, naming, tips, notes and the mapping of
// one preset descriptor.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/brush/abr_map.hpp"

namespace ostrel::brush::abr_map {
namespace {

namespace d = psd::descriptor;
using psd::abr::AbrFile;
using psd::abr::AbrSample;
using psd::abr::ComputedTip;
using psd::abr::LegacyBrush;

std::vector<std::uint8_t> sample_file(const std::string& name) {
  return ostrel::sample_files::read_sample("presets/abr/" + name);
}

// Dereferences the result unchecked, so it suits only files whose mapping succeeds. The cancel
// callback answers no throughout and progress is dropped.
AbrImport map(const AbrFile& f) {
  return *map_file_with(
      f, "G", [] { return false; }, [](float) {});
}

// Builds a uniform tip with one byte of 128 per pixel. The width is widened before the
// multiplication, so the byte count is not computed in 32 bits; 3000 by 1500 allocates 4,500,000
// bytes.
AbrSample tip(std::uint32_t w, std::uint32_t h, std::string id = "") {
  return AbrSample{std::move(id), psd::Bytes(static_cast<std::size_t>(w) * h, 128), w, h, 8};
}

d::Descriptor object(std::string_view cls) {
  return d::Descriptor{d::UnicodeString::new_nul(""), d::Id::make(cls), {}};
}
// Tags every number as a percentage, diameters and angles included. The expected values show that
// those are then taken as they stand (a diameter of 0.2 is raised to 1, not read as 0.002), while
// spacing, jitter and flow are divided by 100.
d::Value num(double v) {
  return d::val::UnitFloat{{'#', 'P', 'r', 'c'}, v};
}
d::Value obj(d::Descriptor x) {
  return d::val::Object{std::move(x)};
}
d::Value yes() {
  return d::val::Boolean{true};
}
d::Value txt(std::string_view s) {
  return d::val::Text{d::UnicodeString::new_nul(s)};
}

// One preset mapped in a file with these tips and patterns.
BrushSettings one(d::Descriptor preset, std::vector<AbrSample> samples = {},
                  std::vector<std::string>* warnings = nullptr) {
  AbrFile f;
  f.samples = std::move(samples);
  f.brushes = {std::move(preset)};
  AbrImport out = map(f);
  // Replaces the caller's list instead of appending, so one vector can serve several calls in a
  // test and an empty result really means that the last mapping raised no note.
  if (warnings) *warnings = out.warnings;
  // ASSERT_EQ returns without a value and cannot be used in a function that returns one. This
  // check therefore records the failure and goes on, and the next line falls back to default
  // settings instead of indexing an empty list.
  EXPECT_EQ(out.presets.size(), 1u);
  return out.presets.empty() ? BrushSettings{} : out.presets[0].brush;
}

// Wraps whichever tip descriptor it is given; the size checks pass a sampled tip through it as
// well.
d::Descriptor round_preset(d::Descriptor brsh) {
  return object("brushPreset").with("Brsh", obj(std::move(brsh)));
}

TEST(AbrMap, LegacyBrushes) {
  AbrFile f;
  f.version = 1;
  // The first tip holds out-of-range numbers: size 0 is raised to 1, hardness 150 is capped at 1
  // and roundness 0 is raised to 0.01, while the angle of -30 passes unchanged.
  f.legacy = {LegacyBrush{"", ComputedTip{0, 150, -30, 0}, 0, true},
              LegacyBrush{"  Chalk  ", tip(10, 4), 50, false}, LegacyBrush{"   ", tip(3000, 1500), 0, true}};
  AbrImport out = map(f);
  ASSERT_EQ(out.presets.size(), 3u);
  const BrushPreset& round = out.presets[0];
  // The generated name uses the diameter as stored, so it says 0 even though the brush size has
  // been raised to 1.
  EXPECT_EQ(round.name, "0 px Round");
  EXPECT_EQ(round.brush.size, 1.0f);
  EXPECT_EQ(round.brush.hardness, 1.0f);
  EXPECT_EQ(round.brush.angle, -30.0f);
  EXPECT_EQ(round.brush.roundness, 0.01f);
  // A legacy spacing of 0 gives the default of 0.25. That differs from a descriptor, where a
  // spacing of 0 is raised to 0.01.
  EXPECT_EQ(round.brush.spacing, 0.25f);
  EXPECT_EQ(round.group, "G");
  EXPECT_FALSE(round.builtin);
  EXPECT_EQ(round.captures, (PresetCaptures{true, true, false}));
  EXPECT_EQ(out.presets[1].name, "Chalk");
  // The record's last member has the opposite sense: false there makes the brush aliased.
  EXPECT_TRUE(out.presets[1].brush.aliased);
  EXPECT_EQ(out.presets[1].brush.spacing, 0.5f);
  // A name of blanks counts as no name. The number is the brush's position in the file, not a
  // count of sampled or unnamed brushes, of which this is only the second.
  EXPECT_EQ(out.presets[2].name, "Sampled Brush 3");
  const auto& big = std::get<GrayTile>(out.presets[2].brush.tip);
  // The longer side is brought to 2500 and the other follows in proportion: 1500 × 2500 / 3000 =
  // 1250. The brush size still comes from the tip before reduction, hence 3000 below.
  EXPECT_EQ(big.width(), 2500u);
  EXPECT_EQ(big.height(), 1250u);
  EXPECT_EQ(out.presets[2].brush.size, 3000.0f);
  EXPECT_EQ(out.warnings, std::vector<std::string>{"tips larger than 2500 px were downsampled"});
}

TEST(AbrMap, DescriptorsTipsAloneAndNotes) {
  AbrFile f;
  // Two tips are needed here: with a single one, the unknown id in the next descriptor would
  // resolve to it and nothing would be skipped.
  f.samples = {tip(4, 4, "one"), tip(4, 4, "two")};
  d::Descriptor missing = object("brushPreset")
                              .with("Brsh", obj(object("sampledBrush").with("sampledData", txt("none"))))
                              .with("zzOwn", yes());
  d::Descriptor named = round_preset(object("computedBrush"))
                            .with("Nm  ", txt("  Soft  "))
                            .with("aaOther", yes())
                            .with("zzOwn", yes());
  f.brushes = {round_preset(object("computedBrush")), missing, named};
  // Folders pair with brushes by index. The second brush is skipped, yet the third still gets its
  // own folder path, so dropping a preset must not shift the pairing.
  f.folders = {{}, {"F"}, {"A", "B"}};
  AbrImport out = map(f);
  ASSERT_EQ(out.presets.size(), 2u);
  EXPECT_EQ(out.presets[0].name, "Brush 1");
  EXPECT_EQ(out.presets[1].name, "Soft");
  EXPECT_EQ(out.presets[1].folder, (std::vector<std::string>{"A", "B"}));
  // The skipped brush is named by its position in the file. The key zzOwn sits in two descriptors
  // but is listed once, in a single note for the whole file.
  EXPECT_EQ(out.warnings, (std::vector<std::string>{
                              "\"Brush 2\": its sampled tip is missing from the file; skipped",
                              "settings without a Zelvora Ostrel equivalent were ignored: aaOther, zzOwn"}));
  // A missing tip id with exactly one tip in the file takes that tip.
  f.samples.pop_back();
  f.brushes = {missing};
  EXPECT_EQ(map(f).presets.size(), 1u);

  // With no brush entries, each tip becomes a preset of its own, sized by its longer side (5 for
  // the 5 by 1 tip) and given the default spacing.
  AbrFile tips_only;
  tips_only.samples = {tip(2, 3), tip(5, 1)};
  AbrImport t = map(tips_only);
  ASSERT_EQ(t.presets.size(), 2u);
  EXPECT_EQ(t.presets[1].name, "Sampled Brush 2");
  EXPECT_EQ(t.presets[1].brush.size, 5.0f);
  EXPECT_EQ(t.presets[1].brush.spacing, 0.25f);

  // Cancelling drops everything; progress runs from 0.1 to 1.
  std::vector<float> reported;
  EXPECT_EQ(
      read_abr_with(
          sample_file("special_v10.abr"), "G", [] { return true; }, [&](float p) { reported.push_back(p); })
          .error(),
      "cancelled");
  // The cancelled run shares this list and may already have reported a step, which would spoil the
  // checks on the first value and the order.
  reported.clear();
  auto full = read_abr_with(
      sample_file("special_v10.abr"), "G", [] { return false; }, [&](float p) { reported.push_back(p); });
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(reported.front(), 0.1f);
  EXPECT_EQ(reported.back(), 1.0f);
  // Repeated values pass this check; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  // The two bytes are a big-endian version number, 3. Only the start of the message is compared,
  // so its tail may change freely.
  EXPECT_TRUE(read_abr_with(
                  std::vector<std::uint8_t>{0, 3}, "G", [] { return false; }, [](float) {})
                  .error()
                  .starts_with("not a readable brush file (.abr): unsupported: brush file version 3"));
}

TEST(AbrMap, TipAndSections) {
  // These four checks pin the limits: size stays within 1 to 5000 and spacing within 0.01 to 10,
  // where 2000 percent would otherwise be 20.
  EXPECT_EQ(one(round_preset(object("computedBrush").with("Dmtr", num(7000)))).size, 5000.0f);
  EXPECT_EQ(one(round_preset(object("computedBrush").with("Dmtr", num(0.2)))).size, 1.0f);
  EXPECT_EQ(one(round_preset(object("computedBrush").with("Spcn", num(2000)))).spacing, 10.0f);
  EXPECT_EQ(one(round_preset(object("computedBrush").with("Spcn", num(0)))).spacing, 0.01f);
  // A sampled tip without a diameter takes its larger side, also when it was reduced.
  EXPECT_EQ(
      one(round_preset(object("sampledBrush").with("sampledData", txt("t"))), {tip(3000, 10, "t")}).size,
      3000.0f);

  // Contrast scales differently by sign: -50 already reaches -1, while 50 in the last check gives
  // only 0.5. A brightness of 300 is held at 1.
  const BrushSettings texture = one(object("brushPreset")
                                        .with("useTexture", yes())
                                        .with("textureContrast", num(-50))
                                        .with("textureBrightness", num(300)));
  EXPECT_TRUE(texture.texture.enabled);
  EXPECT_EQ(texture.texture.contrast, -1.0f);
  EXPECT_EQ(texture.texture.brightness, 1.0f);
  EXPECT_EQ(
      one(object("brushPreset").with("useTexture", yes()).with("textureContrast", num(50))).texture.contrast,
      0.5f);

  // The angle wraps into one turn while the tilt is clamped: -90 becomes 270 and 725 becomes 5,
  // but a tilt of 100 stops at 90.
  const BrushSettings pose = one(object("brushPreset")
                                     .with("useBrushPose", yes())
                                     .with("brushPoseAngle", num(-90))
                                     .with("brushPoseTiltX", num(100)));
  EXPECT_EQ(pose.pose.rotation, 270.0f);
  EXPECT_EQ(pose.pose.tiltX, 90.0f);
  EXPECT_EQ(
      one(object("brushPreset").with("useBrushPose", yes()).with("brushPoseAngle", num(725))).pose.rotation,
      5.0f);

  std::vector<std::string> warnings;
  // Control number 7 is the initial rotation, which is mapped to the nearest control with a note.
  // The same descriptor serves size and angle, yet the note is expected once, so repeats are
  // merged.
  const d::Descriptor rotation = object("brVr").with("bVTy", d::val::Integer{7}).with("jitter", num(50));
  const BrushSettings dynamics = one(object("brushPreset")
                                         .with("useTipDynamics", yes())
                                         .with("szVr", obj(rotation))
                                         .with("angleDynamics", obj(rotation))
                                         .with("minimumDiameter", num(30)),
                                     {}, &warnings);
  EXPECT_EQ(dynamics.shapeDynamics.size.control, Control::Rotation);
  EXPECT_EQ(dynamics.shapeDynamics.size.jitter, 0.5f);
  // The minimum comes from a key of the preset itself, not from the nested size descriptor that
  // supplies control and jitter.
  EXPECT_FLOAT_EQ(dynamics.shapeDynamics.size.minimum, 0.3f);
  EXPECT_EQ(warnings, std::vector<std::string>{"\"Initial Rotation\" control mapped to Rotation"});

  // Tool options: the mixer follows only when a wet, load or mix key is there; Normal raises no note.
  const BrushSettings flow_only =
      one(object("brushPreset")
              .with("toolOptions",
                    obj(object("null")
                            .with("flow", num(40))
                            .with("Md  ", d::val::Enumerated{d::Id::make("BlnM"), d::Id::make("Nrml")}))),
          {}, &warnings);
  EXPECT_FLOAT_EQ(flow_only.flow, 0.4f);
  EXPECT_EQ(flow_only.mixer, MixerSettings{});
  EXPECT_TRUE(warnings.empty());
  const BrushSettings wet =
      one(object("brushPreset")
              .with("toolOptions",
                    obj(object("null")
                            .with("flow", num(40))
                            .with("Wtns", num(80))
                            .with("Md  ", d::val::Enumerated{d::Id::make("BlnM"), d::Id::make("Mltp")}))),
          {}, &warnings);
  EXPECT_FLOAT_EQ(wet.mixer.wet, 0.8f);
  // The same flow of 40 now reaches the mixer as well, because the wetness key beside it switches
  // the mixer settings on.
  EXPECT_FLOAT_EQ(wet.mixer.flow, 0.4f);
  EXPECT_EQ(warnings, std::vector<std::string>{"tool blend modes stored with presets are not applied"});
}

TEST(AbrMap, TexturePatterns) {
  psd::patterns::PsdPattern cmyk;
  cmyk.id = "c";
  cmyk.mode = 4;
  cmyk.width = 1;
  cmyk.height = 1;
  // One byte per channel for the single pixel. 51 / 255 is 0.2, and 0.2 × 65535 gives the 16-bit
  // sample 13107 expected below; the zeros in channels 1 and 2 do not lower it.
  cmyk.channels = {{255}, {0}, {0}, {51}};
  // Starts as a copy and so keeps the 1 by 1 size; at one bit per pixel, the lone pixel is the top
  // bit of its byte.
  psd::patterns::PsdPattern bitmap = cmyk;
  bitmap.id = "b";
  bitmap.name = "Bits";
  bitmap.mode = 0;
  bitmap.depth = 1;
  bitmap.channels = {{0x80}};
  AbrFile f;
  f.patterns = {cmyk, bitmap};
  const auto textured = [&](std::string_view id) {
    return object("brushPreset")
        .with("useTexture", yes())
        .with("Txtr", obj(object("Ptrn").with("Idnt", txt(id))));
  };
  f.brushes = {textured("c"), textured("b")};
  AbrImport out = map(f);
  ASSERT_EQ(out.presets.size(), 2u);
  const auto& tile = std::get<GrayTile>(out.presets[0].brush.texture.pattern);
  EXPECT_EQ(tile.samples()[0], 13107);  // channel 3 × channel 0: 0.2 × 1
  EXPECT_EQ(std::get<ProceduralPattern>(out.presets[1].brush.texture.pattern),
            (ProceduralPattern{PatternStyle::Paper, 128, 1}));
  EXPECT_EQ(out.warnings,
            std::vector<std::string>{
                "texture pattern \"b\" is not embedded in the file; a procedural paper texture stands in"});
}

TEST(AbrMap, ShippedFiles) {
  // The independent expected parse of simple_v6.abr: one round brush "Soft Round" of size 30,
  // hardness 0, roundness 1, spacing 25 % with spacing on, not flipped.
  auto simple = read_abr_with(
      sample_file("simple_v6.abr"), "Simple", [] { return false; }, [](float) {});
  ASSERT_TRUE(simple) << simple.error();
  ASSERT_EQ(simple->presets.size(), 1u);
  const BrushPreset& soft = simple->presets[0];
  EXPECT_EQ(soft.name, "Soft Round");
  EXPECT_TRUE(std::holds_alternative<RoundTip>(soft.brush.tip));
  EXPECT_EQ(soft.brush.size, 30.0f);
  EXPECT_EQ(soft.brush.hardness, 0.0f);
  EXPECT_EQ(soft.brush.roundness, 1.0f);
  EXPECT_EQ(soft.brush.angle, 0.0f);
  EXPECT_EQ(soft.brush.spacing, 0.25f);
  EXPECT_TRUE(soft.brush.spacingEnabled);
  EXPECT_FALSE(soft.brush.flipX || soft.brush.flipY || soft.brush.wetEdges || soft.brush.noise);
  EXPECT_EQ(simple->warnings, std::vector<std::string>{
                                  "settings without a Zelvora Ostrel equivalent were ignored: useBrushSize"});

  for (const char* name : {"sample_and_pattern_v6.abr", "special_v10.abr", "tilt_v6.abr"}) {
    auto r = read_abr_with(
        sample_file(name), "G", [] { return false; }, [](float) {});
    // Ends the whole test at the first unreadable file, because the next line dereferences the
    // result.
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_FALSE(r->presets.empty()) << name;
  }
  auto textured = read_abr_with(
      sample_file("sample_and_pattern_v6.abr"), "G", [] { return false; }, [](float) {});
  // Dereferenced without a check of its own, since the loop above has already required this same
  // file to read.
  EXPECT_TRUE(std::holds_alternative<GrayTile>(textured->presets[0].brush.tip));
}

TEST(AbrMap, Downsampling) {
  const std::vector<float> tile = {0, 1, 0, 1, 0, 1};
  // The longer side equals the limit, so the tile comes back untouched.
  const Fitted same = fit(3, 2, tile, 3);
  EXPECT_EQ(same.tile, tile);
  // The same six values as a single row are halved: each pair of 0 and 1 averages to 0.5. The
  // height would halve as well but stays at 1, so a thin tip never loses its only row.
  const Fitted half = fit(6, 1, tile, 3);
  EXPECT_EQ(half.width, 3u);
  EXPECT_EQ(half.height, 1u);
  EXPECT_EQ(half.tile, (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

}  // namespace
}  // namespace ostrel::brush::abr_map
