/*
 * Checks how documents change colour profile and mode, how a profile is treated on opening, and
 * how colour settings and proofing are stored. Many tests drive a Session by command name and then
 * look at the reply, the document, its profile bytes and its history; a few call convert_surface,
 * convert_document or ColorState::open_policy directly. Expected colours come from the colour
 * management library itself or from a second session that takes another route to the same result.
 * Commands within a test share one session's state, so their order matters: later checks build on
 * what earlier commands left. Refused commands are followed by checks that nothing was stored.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "budget_fixture.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/write.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "profile_cmds.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using color::ColorMode;

// An empty text means success, so setup steps can be compared with "" and show the message when
// they fail.
std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// Gives the bytes in the shared, immutable form a document holds as its profile. A call reads the
// file anew and returns a new pointer, so callers compare contents, not pointers.
std::shared_ptr<const std::vector<std::uint8_t>> file_bytes(const std::string& name) {
  return std::make_shared<const std::vector<std::uint8_t>>(ostrel::sample_files::read_sample("icc/" + name));
}

// The document is untagged; tests that need a profile set `icc_profile` before handing it to the
// session. The red layer covers the whole 300 by 20 canvas, which the gamut count further down
// relies on.
doc::Document red_document(ColorMode mode = ColorMode::Rgb) {
  doc::Document d("Untitled", 300, 20, mode, color::SampleType::U8);
  d.layers.push_back(test::painted_layer("Red", {0, 0, 300, 20}));
  return d;
}

// Oldest first, so back() is the latest step. A document just added has one entry, which is why a
// size of 1 below means that no step was recorded.
std::vector<std::string> labels(const Session& s) {
  return s.active_doc()->history.entries();
}

TEST(ProfileCmds, ConvertToCoatedCmykConvertsPixelsAndColoursInOneStep) {
  Session s;
  doc::Document d = red_document();
  // A solid fill layer in RGB and one whose colour is stored in Lab: only the RGB one moves.
  d.layers.push_back(doc::Layer("Fill", doc::LayerContent(doc::Fill(color::Color{ColorMode::Rgb, {1, 0, 0, 0}, 1}))));
  d.layers.push_back(doc::Layer("Lab", doc::LayerContent(doc::Fill(color::Color{ColorMode::Lab, {0.5f, 0.5f, 0.5f, 0}, 1}))));
  s.add_document(std::move(d), std::nullopt);
  // The intent is matched without regard to case and comes back in its lower-case short form.
  auto r = s.execute("edit.convertToProfile", Value{{"profile", "coated-cmyk"}, {"intent", "Perceptual"}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["mode"], "Cmyk");
  EXPECT_EQ((*r)["intent"], "perceptual");
  const doc::Document& out = s.active_doc()->document();
  EXPECT_EQ(out.mode, ColorMode::Cmyk);
  ASSERT_TRUE(out.icc_profile);
  // The tag must be the built-in profile's own bytes, not merely a profile of the same mode.
  EXPECT_EQ(*out.icc_profile, *cms::Builtin(cms::Builtin::CoatedCmyk).profile()->to_bytes());
  EXPECT_EQ(labels(s).back(), "Convert to Profile");

  // The pixels went through the same transform as one colour would.
  const auto transform = cms::transform::cached(*cms::Builtin(cms::Builtin::Srgb).profile(),
                                                *cms::Builtin(cms::Builtin::CoatedCmyk).profile(),
                                                {cms::Intent::Perceptual, true, true});
  // The reference transform has to be built with the intent given to the command, since another
  // intent may map red to other inks.
  ASSERT_TRUE(transform);
  const std::uint8_t src[4] = {255, 0, 0, 255};
  // Four inks and alpha, against three colours and alpha in the source.
  std::uint8_t want[5] = {};
  (*transform)->convert_u8(src, 4, want, 5, true);
  std::vector<float> px(5);
  out.layers[0].content.raster()->read_pixel(150, 10, px);
  // Both sides are 8-bit results of the same transform, so they must match exactly, with no
  // tolerance.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(std::lround(px[k] * 255.0f), want[k]) << k;

  // Index 1 is magenta, which red needs in quantity; this shows the fill's values were converted
  // and not just its mode label.
  EXPECT_EQ(out.layers[1].content.fill()->solid()->mode, ColorMode::Cmyk);
  EXPECT_GT(out.layers[1].content.fill()->solid()->c[1], 0.5f);
  EXPECT_EQ(out.layers[2].content.fill()->solid()->mode, ColorMode::Lab);

  // A single undo brings RGB back, so pixels, fill colours, mode and profile have to be recorded
  // as one history step.
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(s.active_doc()->document().mode, ColorMode::Rgb);
}

TEST(ProfileCmds, ConvertingKeepsSharedTilesShared) {
  raster::Surface surface(test::RGBA8);
  const float red[4] = {1, 0, 0, 1};
  surface.fill_rect({0, 0, 256, 256}, red);
  // The loop below puts this same tile at 99 more coordinates, so 100 entries point to one block
  // of pixels.
  const auto tile = surface.tiles().begin()->second;
  for (int k = 1; k < 100; ++k) surface.put_tiles(raster::TileEntry{geom::TileCoord{k, 0}, tile});
  const auto transform = cms::transform::cached(*cms::Builtin(cms::Builtin::Srgb).profile(),
                                                *cms::Builtin(cms::Builtin::CoatedCmyk).profile(),
                                                {cms::Intent::RelativeColorimetric, true, true});
  auto out = convert_surface(surface, ColorMode::Rgb, {ColorMode::Cmyk, color::SampleType::U8, true}, **transform);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->tiles().size(), 100u);
  // Comparing addresses, not pixels, proves the sharing: one converted tile has to serve the 100
  // coordinates. Converting per coordinate would give equal colours but a hundred times the tile
  // memory.
  const raster::Tile* first = out->tiles().begin()->second.get();
  for (const auto& [coord, t] : out->tiles()) EXPECT_EQ(t.get(), first);
  // A surface in another mode than the source goes the plain way, and still arrives in CMYK.
  auto plain = convert_surface(surface, ColorMode::Lab, {ColorMode::Cmyk, color::SampleType::U8, true}, **transform);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->format().mode, ColorMode::Cmyk);
}

TEST(ProfileCmds, ConvertRefusesProfilesNoModeHasAndLeavesTheDocument) {
  doc::Document d = red_document();
  // Works on a copy, so the built-in profile that other tests use keeps its RGB colour space. XYZ
  // is a valid profile space without a matching ColorMode, so there is no mode the document could
  // take.
  auto xyz = std::make_shared<cms::Profile>(*cms::Builtin(cms::Builtin::Srgb).profile());
  xyz->color_space = cms::ColorSpace::Xyz;
  auto r = convert_document(d, xyz, cms::Intent::RelativeColorimetric, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot convert to a Xyz profile");
  EXPECT_EQ(d.mode, ColorMode::Rgb);
}

TEST(ProfileCmds, AssignProfile) {
  Session s;
  s.add_document(red_document(), std::nullopt);
  // Assigning changes the tag and leaves the mode, so a profile of another mode can't be accepted
  // here as it is by a conversion.
  EXPECT_EQ(error_of(s.execute("edit.assignProfile", Value{{"profile", "coated-cmyk"}})),
            fmt::format("profile `{}` is Cmyk; the document is Rgb",
                        cms::Builtin(cms::Builtin::CoatedCmyk).profile()->description));
  // A value that isn't a string is reported as a missing profile, not as one of the wrong type.
  EXPECT_EQ(error_of(s.execute("edit.assignProfile", Value{{"profile", 3}})),
            "invalid parameters for `edit.assignProfile`: missing `profile`");
  // Assigning none is accepted on a document that has no profile, and still records a history
  // step.
  auto none = s.execute("edit.assignProfile", Value{{"profile", "none"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (Value{{"profile", "none"}}));
  EXPECT_EQ(labels(s).back(), "Assign Profile");

  // Besides built-in names, the parameter takes the path of a profile file.
  const std::string path = ostrel::sample_files::sample_path("icc/AdobeCompat-v2.icc").string();
  auto r = s.execute("edit.assignProfile", Value{{"profile", path}});
  ASSERT_TRUE(r) << error_of(r);
  // The file's bytes are embedded as they stand, without being parsed and written again; the size
  // reported further down depends on that too.
  EXPECT_EQ(*s.active_doc()->document().icc_profile, *file_bytes("AdobeCompat-v2.icc"));
  // Without a `profile` parameter the command describes the active document's profile.
  auto info = s.execute("edit.profileInfo", Value());
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["profile"]["embedded"], true);
  EXPECT_EQ((*info)["profile"]["version"], "2.1");
  EXPECT_EQ((*info)["profile"]["bytes"], file_bytes("AdobeCompat-v2.icc")->size());
}

// A profile set inside a 32-bit document is held as the depth change holds the one it entered with:
// the samples stay linear light of the document's mode, tagged with its linear profile, and the
// document leaves 32 bits (and its files are written) through the profile set. Converted, the
// colours stay, and back at 8 bits they are those converted before 32 bits; assigned, the light the
// files hold stays and is taken for the new profile's.
TEST(ProfileCmds, ProfilesSetAt32BitsHoldTheirLinearForm) {
  const std::string adobe = ostrel::sample_files::sample_path("icc/AdobeCompat-v2.icc").string();
  // The three colour values differ, so a curve applied to the wrong channel or left out shows up.
  // Being whole bytes, they go into the 8-bit surface without loss.
  const auto grey_photo = [] {
    doc::Document d("Untitled", 4, 2, ColorMode::Rgb, color::SampleType::U8);
    doc::Layer layer = test::pixel_layer("Grey");
    const float px[4] = {128 / 255.0f, 64 / 255.0f, 200 / 255.0f, 1};
    layer.content.raster()->fill_rect({0, 0, 4, 2}, px);
    d.layers.push_back(std::move(layer));
    return d;
  };
  const auto samples = [](const Session& s) {
    std::vector<float> px(4);
    s.active_doc()->document().layers[0].content.raster()->read_pixel(1, 1, px);
    return px;
  };
  struct Case {
    const char* what;
    const char* command;
    Value params;
    ColorMode mode;
    bool keeps_samples;  // at 32 bits: a conversion within the mode keeps the light
  };
  // The rows that stay in RGB must leave the linear samples untouched, as only the profile to
  // leave by changes. Grayscale has to compute new samples, so its row skips that check.
  const Case cases[] = {
      {"Convert to Profile", "edit.convertToProfile", Value{{"profile", adobe}}, ColorMode::Rgb, true},
      {"Image > Mode > RGB Color with a profile", "image.mode.rgb", Value{{"profile", adobe}}, ColorMode::Rgb,
       true},
      {"Image > Mode > RGB Color with the sRGB it has", "image.mode.rgb", Value{{"profile", "srgb"}},
       ColorMode::Rgb, true},
      {"Image > Mode > Grayscale", "image.mode.grayscale", Value(), ColorMode::Grayscale, false},
  };
  // `before` runs the command at 8 bits and is the reference. `inside` goes to 32 bits, runs the
  // same command there and comes back to 8 bits, and must end with the same profile and nearly the
  // same pixels.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session before, inside;
    before.add_document(grey_photo(), std::nullopt);
    inside.add_document(grey_photo(), std::nullopt);
    ASSERT_EQ(error_of(before.execute(c.command, c.params)), "");
    ASSERT_EQ(error_of(inside.execute("image.mode.bits32", Value())), "");
    // Taken after the depth change but before the command, so the later comparison isolates what
    // the command did to the linear samples.
    const std::vector<float> deep = samples(inside);
    ASSERT_EQ(error_of(inside.execute(c.command, c.params)), "");
    const doc::Document& d = inside.active_doc()->document();
    EXPECT_EQ(d.mode, c.mode);
    EXPECT_TRUE(doc::sample_space(d).linear());
    ASSERT_TRUE(d.profile_before_linear);
    // At 32 bits the document is tagged with a linear profile, so the one that was set is kept
    // aside here until the document returns to 8 bits.
    EXPECT_TRUE(doc::same_bytes(d.profile_before_linear, before.active_doc()->document().icc_profile));
    if (c.keeps_samples) {
      EXPECT_EQ(samples(inside), deep);
    }
    // Out of 32 bits through the profile set: what converting before 32 bits made.
    ASSERT_EQ(error_of(inside.execute("image.mode.bits8", Value())), "");
    EXPECT_TRUE(doc::same_bytes(inside.active_doc()->document().icc_profile,
                                before.active_doc()->document().icc_profile));
    // One 8-bit step of tolerance, because the two routes round at different points: one is
    // converted straight at 8 bits, the other passes through linear floats.
    const std::vector<float> got = samples(inside), want = samples(before);
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k] * 255, want[k] * 255, 1.0) << k;
  }

  // Assigned at 32 bits: the light the files hold (untagged, that is the document's own) is taken for
  // Adobe RGB's; back at 8 bits it is encoded by Adobe RGB's curve, not sRGB's, and tagged so.
  Session s;
  s.add_document(grey_photo(), std::nullopt);
  ASSERT_EQ(error_of(s.execute("image.mode.bits32", Value())), "");
  // Assigning keeps these linear values, so they serve as the input for the expected 8-bit result
  // computed at the end of this part.
  const std::vector<float> light = samples(s);
  ASSERT_EQ(error_of(s.execute("edit.assignProfile", Value{{"profile", adobe}})), "");
  EXPECT_TRUE(
      doc::same_bytes(s.active_doc()->document().profile_before_linear, file_bytes("AdobeCompat-v2.icc")));
  EXPECT_TRUE(doc::sample_space(s.active_doc()->document()).linear());
  auto info = s.execute("edit.profileInfo", Value());
  ASSERT_TRUE(info);
  const std::string adobe_name = cms::Profile::parse(*file_bytes("AdobeCompat-v2.icc"))->description;
  // What is described at 32 bits is the linear form of the assigned profile, marked by the suffix,
  // while the untouched file bytes wait in profile_before_linear.
  EXPECT_EQ((*info)["profile"]["description"], adobe_name + " (linear light)");
  ASSERT_EQ(error_of(s.execute("image.mode.bits8", Value())), "");
  EXPECT_TRUE(doc::same_bytes(s.active_doc()->document().icc_profile, file_bytes("AdobeCompat-v2.icc")));
  const std::vector<float> eight = samples(s);
  // The exponent is the inverse of Adobe RGB's gamma, 563/256 or about 2.2. Green at 64 is linear
  // light of about 0.0513, which this curve encodes as about 66; sRGB's curve would give 64 again,
  // two steps off and outside the tolerance. Alpha has no curve and is left out.
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(eight[k], std::pow(light[k], 256 / 563.0f), 1.0f / 255) << k;
  // Assigned none at 32 bits: linear light still, leaving through the curve.
  Session none;
  none.add_document(grey_photo(), std::nullopt);
  ASSERT_EQ(error_of(none.execute("image.mode.bits32", Value())), "");
  ASSERT_EQ(error_of(none.execute("edit.assignProfile", Value{{"profile", adobe}})), "");
  // Adobe RGB was assigned first so that there is a kept profile to drop. Without one the document
  // must still count as linear, or its samples would be read as already encoded.
  ASSERT_EQ(error_of(none.execute("edit.assignProfile", Value{{"profile", "none"}})), "");
  EXPECT_TRUE(doc::sample_space(none.active_doc()->document()).linear());
  EXPECT_FALSE(none.active_doc()->document().profile_before_linear);
}

TEST(ProfileCmds, ProfileInfoWithoutDocument) {
  Session s;
  auto r = s.execute("edit.profileInfo", Value());
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)["profile"].is_null());
  // Pins both the number and the order of the built-ins: index 11 is the last of twelve, so adding
  // or moving one means changing this test.
  ASSERT_EQ((*r)["builtins"].size(), 12u);
  EXPECT_EQ((*r)["builtins"][11]["id"], "coated-cmyk");
  // Built-in names are matched without regard to case and can be looked up with no document open.
  // Asking for `document`, as below, does need one.
  auto srgb = s.execute("edit.profileInfo", Value{{"profile", "SRGB"}});
  ASSERT_TRUE(srgb);
  EXPECT_EQ((*srgb)["profile"]["lut"], false);
  EXPECT_EQ((*srgb)["profile"]["intents"], Value::array({"perceptual", "relative", "saturation", "absolute"}));
  auto cmyk = s.execute("edit.profileInfo", Value{{"profile", "coated-cmyk"}});
  EXPECT_EQ((*cmyk)["profile"]["lut"], true);
  EXPECT_EQ(error_of(s.execute("edit.profileInfo", Value{{"profile", "document"}})), "no active document");
}

TEST(ProfileCmds, ProfileMismatchActions) {
  Session s;
  doc::Document d = red_document();
  d.icc_profile = file_bytes("AdobeCompat-v2.icc");
  s.add_document(std::move(d), std::nullopt);
  // Action names are matched with their case, so `Discard` is refused although `discard` is
  // listed. `convertToWorking` and `off`, used further down, are accepted as other names for
  // converting and discarding.
  EXPECT_EQ(error_of(s.execute("color.profileMismatch", Value{{"action", "Discard"}})),
            "invalid parameters for `color.profileMismatch`: unknown action `Discard` "
            "(preserve|convert|discard|assignWorking)");
  // No action means keeping the profile, which is a success but not an edit, so the history must
  // not grow.
  EXPECT_EQ(*s.execute("color.profileMismatch", Value()), (Value{{"action", "kept"}}));
  EXPECT_EQ(labels(s).size(), 1u);
  auto converted = s.execute("color.profileMismatch", Value{{"action", "convertToWorking"}});
  ASSERT_TRUE(converted) << error_of(converted);
  EXPECT_EQ((*converted)["action"], "converted");
  EXPECT_EQ(labels(s).back(), "Convert to Working RGB");
  EXPECT_EQ(*s.active_doc()->document().icc_profile, *cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes());
  // Drops the sRGB tag that the conversion just above put on the document; the step gets its own
  // label in the history.
  ASSERT_TRUE(s.execute("color.profileMismatch", Value{{"action", "off"}}));
  EXPECT_FALSE(s.active_doc()->document().icc_profile);
  EXPECT_EQ(labels(s).back(), "Discard Profile");
}

// The open policies, one row per case.
TEST(ProfileCmds, OpenPolicies) {
  struct Case {
    const char* name;
    const char* tag;  // a file under icc/, or "" for untagged
    ColorSettings settings;
    Value want;  // the keys of the report that matter
  };
  // These variants differ from the defaults in one field apiece, so a changed outcome in the table
  // can be traced to that field. The rows with {} show that the default is to preserve.
  ColorSettings convert;
  convert.policy_rgb = Policy::Convert;
  ColorSettings off;
  off.policy_rgb = Policy::Off;
  ColorSettings p3;
  p3.working_rgb = "display-p3";
  // An untagged document stays untagged under the default working space but is assigned a working
  // space that differs from it, here Display P3. In the last row the profile doesn't fit the
  // document's mode, so it is reported as missing and not as a mismatch.
  const Case cases[] = {
      {"tagged with the working space", "sRGB-v4.icc", {}, Value{{"action", "kept"}, {"mismatch", false}}},
      {"Adobe RGB, preserve", "AdobeCompat-v2.icc", {}, Value{{"action", "kept"}, {"mismatch", true}, {"ask", true}}},
      {"Adobe RGB, convert", "AdobeCompat-v2.icc", convert, Value{{"action", "converted"}}},
      {"Adobe RGB, off", "AdobeCompat-v2.icc", off, Value{{"action", "discarded"}}},
      {"untagged", "", {}, Value{{"action", "untagged"}, {"missing", true}, {"ask", false}}},
      {"untagged, P3 working", "", p3, Value{{"action", "assigned"}, {"missing", true}}},
      {"CMYK profile on RGB", "lcms_test1_cmyk_v2.icc", {}, Value{{"action", "untagged"}, {"missing", true}}},
  };
  for (const Case& c : cases) {
    // A fresh state per row keeps one row's settings from reaching the next.
    ColorState state;
    state.settings = c.settings;
    doc::Document d = red_document();
    if (*c.tag) d.icc_profile = file_bytes(c.tag);
    const Value report = state.open_policy(d, false);
    // Only the keys a row names are compared, so the report may hold others without failing the
    // test.
    for (const auto& [key, value] : c.want.items()) EXPECT_EQ(report[key], value) << c.name << " " << key;
  }
}

// A failed conversion on open keeps the document and says why.
TEST(ProfileCmds, OpenPolicyReportsAFailedConversion) {
  // The profile has a valid colour space and class but neither curves nor tables, so it can be
  // encoded and parsed while no transform can be built from it.
  cms::Profile broken;
  broken.color_space = cms::ColorSpace::Rgb;
  broken.profile_class = cms::ProfileClass::Input;
  broken.description = "No way in or out";
  const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(cms::write::encode(broken));
  // If parsing failed, the test would reach a different failure and say nothing about the
  // conversion.
  ASSERT_TRUE(cms::Profile::parse(*bytes));
  ColorState state;
  doc::Document d = red_document();
  d.icc_profile = bytes;
  // The settings are the defaults, which preserve a usable profile, so the error in the report
  // shows that a conversion was tried for this input-class one. The action is then `kept`, as if
  // no conversion had been asked for.
  const Value report = state.open_policy(d, false);
  EXPECT_EQ(report["action"], "kept");
  EXPECT_EQ(report["inputOnly"], true);
  ASSERT_TRUE(report.contains("error")) << report.dump();
  EXPECT_TRUE(report["error"].get<std::string>().starts_with("colour management: ")) << report.dump();
  EXPECT_EQ(d.icc_profile, bytes);
}

TEST(ProfileCmds, ModeConversion) {
  Session s;
  s.add_document(red_document(), std::nullopt);
  // Asking for the mode the document already has succeeds with a null reply and records no step.
  auto same = s.execute("image.mode.rgb", Value());
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->is_null());
  EXPECT_EQ(labels(s).size(), 1u);
  // Profile and mode must agree: a CMYK conversion needs a CMYK profile as its target, and the
  // sRGB one is refused before the document is touched.
  EXPECT_EQ(error_of(s.execute("image.mode.cmyk", Value{{"profile", "srgb"}})),
            fmt::format("profile `{}` is Rgb, not Cmyk", cms::Builtin(cms::Builtin::Srgb).profile()->description));
  EXPECT_EQ(error_of(s.execute("image.mode.lab", Value{{"bpc", "no"}})),
            "invalid parameters for `image.mode.lab`: `bpc` must be a boolean, not \"no\"");
  EXPECT_EQ(s.active_doc()->document().mode, ColorMode::Rgb);
  auto lab = s.execute("image.mode.lab", Value());
  ASSERT_TRUE(lab) << error_of(lab);
  // Left out, `bpc` counts as true; the refused call above shows that a text is not turned into a
  // boolean.
  EXPECT_EQ((*lab)["bpc"], true);
  EXPECT_EQ(s.active_doc()->document().mode, ColorMode::Lab);
  EXPECT_EQ(labels(s).back(), "Mode Change");
}

// The channels made here share one name and one spot colour, cyan, and differ in coverage alone. A
// test can therefore tell them apart by value, and a mapping by ink colour would not separate
// them. The painted area is 4 by 4 pixels whatever the canvas size.
doc::AlphaChannel ink(float coverage) {
  doc::AlphaChannel ch;
  ch.name = "Ink";
  ch.spot = std::make_pair(color::Color{ColorMode::Cmyk, {1, 0, 0, 0}, 1}, 1.0f);
  const float v[1] = {coverage};
  ch.surface.fill_rect({0, 0, 4, 4}, v);
  return ch;
}

// Flattening keeps no RGB profile on a document that is no longer RGB.
TEST(ProfileCmds, MultichannelFlatteningMapsInksAndDropsAForeignProfile) {
  Session s;
  doc::Document d("Inks", 4, 4, ColorMode::Multichannel, color::SampleType::U8);
  // Four inks, one for each CMYK component. The plain channel added after them has no spot colour,
  // so it must survive the flattening as an ordinary channel.
  for (float c : {0.2f, 0.4f, 0.6f, 0.8f}) d.channels.push_back(ink(c));
  d.channels.push_back(doc::AlphaChannel{.name = "Plain"});
  d.icc_profile = cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  s.add_document(std::move(d), std::nullopt);
  auto r = s.execute("image.mode.cmyk", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (Value{{"mode", "cmyk"}, {"from", "multichannel"}, {"converted", "channels"}}));
  const doc::Document& out = s.active_doc()->document();
  ASSERT_EQ(out.layers.size(), 1u);
  EXPECT_EQ(out.layers[0].name, "Background");
  ASSERT_EQ(out.channels.size(), 1u);
  EXPECT_EQ(out.channels[0].name, "Plain");
  EXPECT_FALSE(out.icc_profile);
  std::vector<float> px(5);
  out.layers[0].content.raster()->read_pixel(1, 1, px);
  // Index 1 has to carry the second ink's coverage of 0.4, or 102 of 255, although that ink's
  // colour is cyan: the inks are mapped by their order.
  EXPECT_EQ(std::lround(px[1] * 255), std::lround(0.4f * 255));
  EXPECT_EQ(px[4], 1.0f);
}

// The new layer and what it is made from are weighed against the memory budget first, whether the
// inks map to channels or their appearance is rendered.
TEST(ProfileCmds, MultichannelFlatteningPastTheMemoryBudgetIsRefused) {
  for (const char* command : {"image.mode.cmyk", "image.mode.rgb"}) {
    Session s;
    // The inks cover a 4 by 4 corner, so the need for memory has to be judged by the canvas of a
    // million pixels and not by what is painted.
    doc::Document d("Inks", 1000, 1000, ColorMode::Multichannel, color::SampleType::U8);
    for (float c : {0.2f, 0.4f, 0.6f, 0.8f}) d.channels.push_back(ink(c));
    s.add_document(std::move(d), std::nullopt);
    test::expect_refused_by_budget(s, command, Value::object(), "the mode change");
  }
}

TEST(ProfileCmds, ColorSettings) {
  Session s;
  // The revision counts stored changes to the settings. Reading them, as in the call below without
  // parameters, must leave it alone.
  const std::uint64_t rev = s.prefs_revision;
  auto r = s.execute("edit.colorSettings", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["monitorStatus"]["source"], "fallback");
  EXPECT_EQ((*r)["monitorStatus"]["reason"], "this platform doesn't report display profiles");
  EXPECT_EQ((*r)["displays"], Value::array());
  EXPECT_EQ(s.prefs_revision, rev);

  // `bpc` is valid here but comes with a bad policy. Parameters have to be checked together before
  // a change is stored, otherwise `bpc` would already be false after the refusal.
  EXPECT_EQ(error_of(s.execute("edit.colorSettings", Value{{"bpc", false}, {"policyCmyk", "ask"}})),
            "invalid parameters for `edit.colorSettings`: `policyCmyk` must be preserve|convert|off");
  EXPECT_TRUE(s.color.settings.bpc);
  EXPECT_EQ(error_of(s.execute("edit.colorSettings", Value{{"workingCmyk", "srgb"}})),
            "invalid parameters for `edit.colorSettings`: working space `srgb` is Rgb, not Cmyk");
  EXPECT_EQ(error_of(s.execute("edit.colorSettings", Value{{"blendTextGamma", 2.3}})),
            "invalid parameters for `edit.colorSettings`: `blendTextGamma` must be 1.0..2.2 or a bool");

  // Accepted spellings are stored in one form: `Relative Colorimetric` becomes `relative`,
  // `convertToWorking` becomes `convert`, and false for the text gamma becomes 1.0.
  auto set = s.execute("edit.colorSettings", Value{{"intent", "Relative Colorimetric"},
                                                   {"policyRgb", "convertToWorking"},
                                                   {"monitorProfile", "display-p3"},
                                                   {"blendTextGamma", false}});
  ASSERT_TRUE(set) << error_of(set);
  EXPECT_EQ((*set)["settings"]["policyRgb"], "convert");
  EXPECT_EQ((*set)["settings"]["intent"], "relative");
  EXPECT_EQ((*set)["settings"]["blendTextGamma"], 1.0);
  EXPECT_EQ((*set)["monitorStatus"]["source"], "manual");
  // Four settings changed in one call raise the revision by one, and the three refused calls
  // before it by nothing.
  EXPECT_EQ(s.prefs_revision, rev + 1);
  auto cmyk_monitor = s.execute("edit.colorSettings", Value{{"monitorProfile", "coated-cmyk"}});
  EXPECT_TRUE(error_of(cmyk_monitor).ends_with("is Cmyk, not RGB")) << error_of(cmyk_monitor);
}

// A gamut warning that fails changes nothing, not even its toggle or threshold.
TEST(ProfileCmds, GamutWarningStoresOnlyAfterMeasuring) {
  Session s;
  s.add_document(red_document(), std::nullopt);
  const std::uint64_t id = s.active_doc()->document().id;
  EXPECT_TRUE(error_of(s.execute("view.gamutWarning", Value{{"threshold", 9}, {"profile", "nothing-here"}}))
                  .starts_with("unknown profile `nothing-here`"));
  EXPECT_FALSE(s.color.proof(id).gamut_warning);
  EXPECT_EQ(s.color.proof(id).threshold, 4.0f);
  // The two lookups above have to answer with defaults without adding an entry, or the map would
  // no longer be empty here.
  EXPECT_TRUE(s.color.proofs.empty());

  // With no `on` given the warning toggles, here from off to on. A negative threshold is clamped,
  // so -3 is stored as 0.
  auto r = s.execute("view.gamutWarning", Value{{"threshold", -3}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["on"], true);
  EXPECT_EQ((*r)["threshold"], 0.0);
  // Pure sRGB red lies outside the press gamut; the transparent rest of the canvas never counts.
  EXPECT_EQ((*r)["outOfGamut"], 300u * 20u);
  EXPECT_EQ((*r)["fraction"], 1.0);
  EXPECT_TRUE(s.color.proof(id).gamut_warning);

  EXPECT_EQ(error_of(s.execute("view.proofSetup", Value{{"profile", "srgb"}, {"intent", 3}})),
            "invalid parameters for `view.proofSetup`: `intent` must be a string, not 3");
  auto setup = s.execute("view.proofSetup", Value{{"profile", "srgb"}});
  ASSERT_TRUE(setup) << error_of(setup);
  EXPECT_EQ((*setup)["intent"], "relative");
  // The failed call must leave the setup made just before it, so the profile is still `srgb`
  // afterwards.
  EXPECT_EQ(error_of(s.execute("view.proofSetup", Value{{"intent", "vivid"}})),
            "unknown intent `vivid` (perceptual|relative|saturation|absolute)");
  EXPECT_EQ(s.color.proof(id).setup.profile_id, "srgb");
  // Without parameters the command flips the state, so two calls in a row give on and then off.
  EXPECT_EQ((*s.execute("view.proofColors", Value()))["on"], true);
  EXPECT_EQ((*s.execute("view.proofColors", Value()))["on"], false);
}

// The commands that take an intent refuse an unknown one as a plain failure; only the colour
// settings, whose every refusal is a parameter error, put it behind the invalid-parameters prefix.
TEST(ProfileCmds, UnknownIntentsAreRefusedBeforeAnyChange) {
  Session s;
  s.add_document(red_document(), std::nullopt);
  // Kept to show after the loop that none of the refusals had converted a pixel.
  const auto before = s.active_doc()->document().layers[0].surface()->read_region({0, 0, 300, 20});
  struct Case {
    const char* id;
    Value params;
    bool invalid_params;
  };
  const Case cases[] = {
      {"edit.convertToProfile", Value{{"profile", "coated-cmyk"}, {"intent", "abs"}}, false},
      {"image.mode.cmyk", Value{{"intent", "abs"}}, false},
      {"image.mode.grayscale", Value{{"profile", "sgray"}, {"intent", "abs"}}, false},
      {"view.proofSetup", Value{{"profile", "srgb"}, {"intent", "abs"}}, false},
      {"edit.colorSettings", Value{{"intent", "abs"}}, true},
  };
  const std::string message = "unknown intent `abs` (perceptual|relative|saturation|absolute)";
  for (const Case& c : cases) {
    auto r = s.execute(c.id, c.params);
    ASSERT_FALSE(r) << c.id;
    if (c.invalid_params) {
      EXPECT_EQ(r.error().message(), fmt::format("invalid parameters for `{}`: {}", c.id, message));
    } else {
      EXPECT_EQ(r.error().message(), message) << c.id;
      // The kind of error is checked as well as its text, since callers can tell a plain failure
      // from a parameter error by it.
      EXPECT_TRUE(r.error().get_if<EngineError::Failed>()) << c.id;
    }
  }
  // Unlike entries(), which starts with one label for a new document, the undo list is empty until
  // a command has made a change.
  EXPECT_TRUE(s.active_doc()->history.undo_entries().empty());
  EXPECT_EQ(s.active_doc()->document().mode, ColorMode::Rgb);
  EXPECT_EQ(s.active_doc()->document().layers[0].surface()->read_region({0, 0, 300, 20}), before);
  EXPECT_TRUE(s.color.proofs.empty());
  // Compared with a newly built settings object, so the check holds whatever the default intent
  // is.
  EXPECT_EQ(s.color.settings.intent, ColorSettings{}.intent);
}

}  // namespace
}  // namespace ostrel::engine
