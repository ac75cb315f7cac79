// The pattern library, pattern and solid colour fill layers, live gradient fill layers, and pattern
// files through the session.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/io/pattern_map.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/psd/pattern_files.hpp"
#include "ostrel/raster/surface.hpp"
#include "budget_fixture.hpp"
#include "pattern_cmds.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using color::ColorMode;
using color::SampleType;

// Opens a document with one raster layer that has an alpha channel and no pixels written, so the
// area counts as transparent until a test fills it.
void open(Session& s, std::uint32_t w = 16, std::uint32_t h = 16, ColorMode mode = ColorMode::Rgb,
          std::string name = "Untitled") {
  doc::Document d(std::move(name), w, h, mode, SampleType::U8);
  d.layers.push_back(doc::Layer::raster("Layer 1", {mode, SampleType::U8, true}));
  s.add_document(std::move(d), std::nullopt);
}

// Success gives an empty string, so comparing the result with an expected refusal also fails when
// the command unexpectedly succeeds.
std::string message(const EngineResult<Value>& r) {
  return r ? std::string() : r.error().message();
}

// The buffer is sized from the pattern's own format, so an RGB pattern without alpha yields three
// values and a comparison with a three-element vector also checks the channel count.
std::vector<float> at(const doc::Pattern& p, std::int32_t x, std::int32_t y) {
  std::vector<float> out(p.surface.format().channels());
  p.surface.read_pixel(x, y, out);
  return out;
}

// Rounds to the nearest of the 255 steps an 8-bit sample can hold, as the stored value has been.
// For 0.55 that is 140.25 + 0.5, floored to 140, so the expected sample is 140 / 255, about 0.549,
// and not 0.55 itself.
float q8(float v) {
  return std::floor(v * 255.0f + 0.5f) / 255.0f;
}

TEST(BuiltinPatterns, SevenGeneratedPatternsWithTheirLooksAndStableIds) {
  const auto a = cmds::pattern_cmds::builtin();
  const auto b = cmds::pattern_cmds::builtin();
  ASSERT_EQ(a.size(), 7u);
  // Two separate calls must agree, ids included: importing a pattern replaces the library entry
  // with the same id, so ids that changed between calls would produce duplicates.
  EXPECT_EQ(a, b);
  const std::vector<std::string> names{"Checkerboard", "Diagonal Lines", "Dots",       "Grid",
                                       "Bricks",       "Weave",          "Paper Noise"};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(a[i].name, names[i]);
    EXPECT_EQ(a[i].id.size(), 36u);
  }
  EXPECT_EQ(at(a[0], 0, 0), (std::vector<float>{204 / 255.0f, 204 / 255.0f, 204 / 255.0f}));
  EXPECT_EQ(at(a[0], 8, 0)[0], 1.0f);
  // The two dark samples have x + y equal to 0 and 8, and the white one has 2, which fits
  // diagonals that repeat every 8 pixels.
  EXPECT_EQ(at(a[1], 0, 0)[0], q8(0.2f));
  EXPECT_EQ(at(a[1], 7, 1)[0], q8(0.2f));
  EXPECT_EQ(at(a[1], 2, 0)[0], 1.0f);
  EXPECT_EQ(at(a[2], 5, 5)[0], 0.0f);
  EXPECT_EQ(at(a[2], 0, 0)[0], 1.0f);
  EXPECT_EQ(at(a[3], 0, 5)[0], q8(0.55f));
  EXPECT_EQ(at(a[3], 5, 0)[0], q8(0.55f));
  EXPECT_EQ(at(a[3], 5, 5)[0], 1.0f);
  // The vertical joint is at x 15 in the row at y 0 and at x 7 in the row at y 8, so the courses
  // are shifted by 8 pixels; x 15 at y 8 therefore lands inside a brick. These samples are held to
  // bounds and not to exact values.
  EXPECT_GE(at(a[4], 15, 0)[0], q8(0.78f));  // mortar
  EXPECT_GE(at(a[4], 7, 8)[0], q8(0.78f));
  EXPECT_LE(at(a[4], 15, 8)[0], q8(0.70f));  // brick
  EXPECT_EQ(at(a[5], 0, 0), (std::vector<float>{q8(0.55f), q8(0.55f * 0.92f), q8(0.55f * 0.8f)}));
  // Paper noise wraps: the rows and columns either side of the seam differ as little as inside.
  for (std::int32_t y = 0; y < 64; y += 7) EXPECT_NEAR(at(a[6], 63, y)[0], at(a[6], 0, y)[0], 0.03f);
  // A fresh session starts with them.
  Session s;
  EXPECT_EQ(s.patterns(), a);
}

TEST(PatternLibrary, LookupRenameDeleteAndList) {
  Session s;
  open(s);
  auto list = s.execute("pattern.list", Value::object());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 7u);
  EXPECT_EQ((*list)[0]["name"], "Checkerboard");
  EXPECT_EQ((*list)[0]["mode"], "Rgb");
  EXPECT_EQ((*list)[0]["depth"], "U8");
  // A name made of spaces counts as missing, so a pattern cannot be renamed to something blank.
  EXPECT_EQ(message(s.execute("pattern.rename", Value{{"pattern", "Grid"}, {"name", "   "}})),
            "invalid parameters for `pattern.rename`: missing `name`");
  // The lookup ignores case, so "grid" finds "Grid" at index 3. Blankness is the sole use of
  // trimming here: " A " is stored with its spaces.
  auto renamed = s.execute("pattern.rename", Value{{"pattern", "grid"}, {"name", " A "}});
  ASSERT_TRUE(renamed) << message(renamed);
  EXPECT_EQ(s.patterns()[3].name, " A ");
  // A pattern fill layer copies the pattern into the document; deleting it from the library keeps the copy.
  auto layer = s.execute("layer.newFillLayer.pattern", Value{{"pattern", "Dots"}, {"scale", 0.5}});
  ASSERT_TRUE(layer) << message(layer);
  const std::string dots = (*layer)["pattern"];
  EXPECT_EQ(s.active_doc()->document().layers.back().name, "Pattern Fill 1");
  // `scale` is given in percent and stored as a fraction. 0.5 % would be 0.005, which creation
  // raises to the minimum of 0.01.
  EXPECT_FLOAT_EQ(s.active_doc()->document().layers.back().content.fill()->pattern()->scale, 0.01f);
  ASSERT_TRUE(s.execute("pattern.delete", Value{{"pattern", dots}}));
  // Deleting looks in the library alone, so the copy in the document does not satisfy the second
  // request.
  EXPECT_EQ(message(s.execute("pattern.delete", Value{{"pattern", dots}})),
            "invalid parameters for `pattern.delete`: no library pattern \"" + dots + "\"");
  // The list also covers patterns that just the document holds, and they come after the library's
  // own, so "Dots" has moved from its old place to the end.
  list = s.execute("pattern.list", Value::object());
  EXPECT_EQ(list->back()["id"], dots);
  EXPECT_EQ(list->back()["inLibrary"], false);
  EXPECT_EQ(list->back()["inDocument"], true);
  // Empty library: an absent key finds nothing even though the document holds a pattern.
  s.patterns().clear();
  EXPECT_EQ(message(s.execute("layer.newFillLayer.pattern", Value::object())),
            "invalid parameters for `layer.newFillLayer.pattern`: no pattern \"\" (see pattern.list)");
}

TEST(PatternFillDialog, RangesLocksAndNoStepWithoutAChange) {
  Session s;
  open(s);
  auto made = s.execute("layer.newFillLayer.pattern", Value{{"pattern", "Checkerboard"}});
  ASSERT_TRUE(made);
  const std::uint64_t id = (*made)["layer"];
  const std::size_t steps = s.active_doc()->history.entries().size();
  // A new pattern layer already has a scale of 100 %, so this succeeds without changing anything
  // and must not add an undo step. Naming the layer is optional: the calls below leave it out and
  // work on the active one.
  auto same = s.execute("layer.fill.pattern.set", Value{{"layer", id}, {"scale", 100}});
  ASSERT_TRUE(same) << message(same);
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
  // Out-of-range numbers are refused here, unlike at creation, where a scale of 0.5 is clamped.
  // Types are strict as well: 1 is not accepted as a boolean.
  const std::pair<Value, std::string> refused[] = {
      {Value{{"scale", 0.5}}, "`scale` must be a number within 1..1000"},
      {Value{{"angle", 180.5}}, "`angle` must be a number within -180..180"},
      {Value{{"phase", {1, 2, 3}}}, "`phase` is [x, y]"},
      {Value{{"phase", {1e8, 0}}}, "`phase` needs finite coordinates within ±10000000"},
      {Value{{"pattern", ""}}, "`pattern` is a pattern id or name"},
      {Value{{"link", 1}}, "`link` must be a boolean, not 1"},
      {Value{{"document", "1"}}, "the target document is no longer active"},
  };
  for (const auto& [params, text] : refused) {
    EXPECT_EQ(message(s.execute("layer.fill.pattern.set", params)),
              "invalid parameters for `layer.fill.pattern.set`: " + text)
        << params.dump();
  }
  // Both limits are inclusive: 1000 and -180 are the ends of their ranges and are accepted.
  auto changed =
      s.execute("layer.fill.pattern.set", Value{{"scale", 1000}, {"angle", -180}, {"phase", {0, 0}}});
  ASSERT_TRUE(changed) << message(changed);
  EXPECT_EQ((*changed)["scale"], 1000.0);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Pattern Fill");
  // The percent is worked out at the scale's own precision: 35 % reads back as 35, and a new
  // layer's 0.5 % is clamped to 1 %.
  EXPECT_EQ((*s.execute("layer.fill.pattern.set", Value{{"scale", 35}}))["scale"], 35.0);
  ASSERT_TRUE(s.execute("layer.newFillLayer.pattern", Value{{"scale", 0.5}}));
  EXPECT_EQ((*s.execute("layer.fill.pattern.set", Value::object()))["scale"], 1.0);
}

TEST(SolidColorDialog, ColourFormsAndTheTransparencyLock) {
  Session s;
  open(s);
  ASSERT_TRUE(s.execute("layer.newFillLayer.solidColor", Value{{"color", "#000000"}}));
  // One leading # is removed, so "##ff8000" leaves seven characters, which is neither the six nor
  // the eight digit form. Bad digits in the colour part and in the alpha pair have separate texts,
  // and an array needs three or four numbers.
  const std::pair<Value, std::string> refused[] = {
      {Value{{"color", "##ff8000"}}, "color must be #rrggbb or #rrggbbaa"},
      {Value{{"color", "#ff80zz80"}}, "invalid hexadecimal color"},
      {Value{{"color", "#ff8000zz"}}, "invalid alpha"},
      {Value{{"color", {1.2, 0, 0}}}, "RGB components must be finite numbers within 0..1"},
      {Value{{"color", {1, 0, 0, 2}}}, "alpha must be a finite number within 0..1"},
      {Value{{"color", {1, 0}}}, "color must be hexadecimal RGB, [r,g,b,a?], or a stored Color"},
      {Value::object(), "color is required"},
  };
  for (const auto& [params, text] : refused) {
    EXPECT_EQ(message(s.execute("layer.fill.solidColor.set", params)),
              "invalid parameters for `layer.fill.solidColor.set`: " + text)
        << params.dump();
  }
  // Upper-case digits are accepted, and the last pair is alpha: 0x80 is 128, so alpha becomes 128
  // / 255, about 0.502.
  auto r = s.execute("layer.fill.solidColor.set", Value{{"color", "#FF800080"}});
  ASSERT_TRUE(r) << message(r);
  // Widened from the stored f32, as every result gives its numbers.
  EXPECT_EQ((*r)["color"]["alpha"].get<double>(), static_cast<double>(128 / 255.0f));
  EXPECT_EQ((*r)["color"]["c"][1].get<double>(), static_cast<double>(128 / 255.0f));
  // The lock is set straight on the session's document, without a command or a history step. It
  // has to come after the colour above, which changes alpha and would otherwise be refused.
  auto& d = const_cast<doc::Document&>(s.active_doc()->document());
  d.layers.back().locks.transparency = true;
  EXPECT_TRUE(s.execute("layer.fill.solidColor.set", Value{{"color", "#00ff00"}}));  // keeps alpha
  // Eight digits ask for alpha 1 where the layer holds 128 / 255, and that change is what the lock
  // refuses. Six digits name no alpha, so the colour could change. This text has no "invalid
  // parameters" prefix, since the parameters themselves are valid.
  EXPECT_EQ(message(s.execute("layer.fill.solidColor.set", Value{{"color", "#00ff00ff"}})),
            "the layer's transparency is locked");
}

TEST(GradientFillLayers, CreateSetStopAndDescribe) {
  Session s;
  open(s, 100, 50);
  EXPECT_EQ(message(s.execute("gradient.fill.create", Value{{"to", {1, 1}}})),
            "invalid parameters for `gradient.fill.create`: missing `from` [x, y]");
  // The points coincide here too, yet the message is about `dither`: a wrong type is what gets
  // reported, and the same points are accepted in the next call.
  EXPECT_EQ(message(s.execute("gradient.fill.create",
                              Value{{"from", {10, 10}}, {"to", {10, 10}}, {"mode", ""}, {"dither", "x"}})),
            "invalid parameters for `gradient.fill.create`: `dither` must be a boolean, not \"x\"");
  auto made = s.execute("gradient.fill.create", Value{{"from", {10, 10}}, {"to", {10, 10}}, {"mode", ""}});
  ASSERT_TRUE(made) << message(made);
  auto got = s.execute("gradient.fill.get", Value::object());
  ASSERT_TRUE(got) << message(got);
  // Two equal points give no direction and no length. The layer is still made, with an angle of 0
  // and a scale of about 10 % in place of a zero scale.
  EXPECT_EQ((*got)["angle"], 0.0);
  EXPECT_NEAR((*got)["scale"].get<double>(), 10.0, 1e-5);
  EXPECT_EQ((*got)["dither"], true);
  // Angles are wrapped by whole turns into the range above -180 up to and including 180: 540 - 360
  // = 180, -190 + 360 = 170 and 190 - 360 = -170. The pattern fill command refuses such values
  // instead.
  const std::pair<Value, float> angles[] = {
      {Value{{"angle", 540}}, 180}, {Value{{"angle", -190}}, 170}, {Value{{"angle", 190}}, -170}};
  for (const auto& [params, want] : angles) {
    auto r = s.execute("gradient.fill.set", params);
    ASSERT_TRUE(r) << message(r);
    EXPECT_FLOAT_EQ((*r)["angle"].get<float>(), want);
  }
  // An explicit null is not the same as leaving the key out: it is refused as a wrong type.
  EXPECT_EQ(message(s.execute("gradient.fill.set", Value{{"reverse", nullptr}})),
            "invalid parameters for `gradient.fill.set`: `reverse` is a boolean");
  // The style is lowered before it is looked up, so the message shows `spiral`. Unlike
  // `layer.newFillLayer.gradient`, this command does not fall back to linear.
  EXPECT_EQ(message(s.execute("gradient.fill.set", Value{{"style", "SPIRAL"}})),
            "invalid parameters for `gradient.fill.set`: unknown style `spiral` "
            "(linear|radial|angle|reflected|diamond)");
  // A midpoint belongs to the segment between two neighbouring stops, so three stops take two
  // midpoints.
  EXPECT_EQ(message(s.execute("gradient.fill.set",
                              Value{{"stops", {{0, "#000000"}, {0.5, "#808080"}, {1, "#ffffff"}}},
                                    {"midpoints", {0.3, 0.7, 0.5}}})),
            "invalid parameters for `gradient.fill.set`: 3 midpoints for 2 segments");
  // Puts the gradient back to two plain stops, so that the stop added next lies between black and
  // white whatever came before.
  ASSERT_TRUE(s.execute("gradient.fill.set", Value{{"stops", {{0, "#000000"}, {1, "#ffffff"}}}}));
  // A stop added in the middle of black to white without a colour is mid grey.
  auto added = s.execute("gradient.fill.stop", Value{{"action", "add"}, {"location", 0.5}});
  ASSERT_TRUE(added) << message(added);
  // Stops are kept in order of location, so the one at 0.5 is at index 1, and a stop is listed as
  // location, then colour. Halfway is 127.5, which rounds up to 128, or 0x80.
  EXPECT_EQ((*added)["stops"][1][1], "#808080");
  EXPECT_EQ(message(s.execute("gradient.fill.stop",
                              Value{{"action", "delete"}, {"kind", "opacity"}, {"index", 0}})),
            "invalid parameters for `gradient.fill.stop`: a gradient keeps at least 2 opacity stops");
  // Indexes count from zero, so with three stops after the addition the last valid one is 2.
  EXPECT_EQ(
      message(s.execute("gradient.fill.stop", Value{{"action", "move"}, {"index", 3}, {"location", 0}})),
      "invalid parameters for `gradient.fill.stop`: no colour stop 3 (there are 3)");
  // The action is unknown as well, but the kind is what gets reported, and unlike the style it is
  // matched with its case.
  EXPECT_EQ(message(s.execute("gradient.fill.stop", Value{{"action", "x"}, {"kind", "Opacity"}})),
            "invalid parameters for `gradient.fill.stop`: unknown kind `Opacity` (color|opacity)");
  auto opaque =
      s.execute("gradient.fill.stop", Value{{"action", "color"}, {"index", 0}, {"color", {1, 0, 0, 0.5}}});
  ASSERT_TRUE(opaque) << message(opaque);
  // Alpha is written as a fourth pair when the colour is not opaque: 0.5 of 255 is 127.5, rounded
  // to 128, or 0x80. The opaque grey above has six digits.
  EXPECT_EQ((*opaque)["stops"][0][1], "#ff000080");
}

// ---- Pattern files ----

psd::patterns::PsdPattern rgb_record(std::uint32_t w, std::uint32_t h) {
  // The mode and alpha are left at their defaults; tests that need CMYK or an alpha plane set them
  // afterwards.
  psd::patterns::PsdPattern p;
  p.name = "Tile";
  p.id = "abc";
  p.width = w;
  p.height = h;
  for (int c = 0; c < 3; ++c) {
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(w) * h);
    // Gives planes and neighbouring samples different values, so swapped channels or shifted rows
    // break the comparison. Sample 3 of channel 1, for example, is 3 * 7 + 40 = 61. The cast keeps
    // the low eight bits if a larger tile goes past 255.
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(i * 7 + c * 40);
    p.channels.push_back(std::move(plane));
  }
  return p;
}

TEST(PatternFiles, RecordsRoundTripAndRefusalsCarryTheirTexts) {
  auto rec = rgb_record(5, 3);
  // One alpha sample per pixel: 5 * 3 = 15.
  rec.alpha = std::vector<std::uint8_t>(15, 200);
  auto bytes = psd::patterns::write_pat_file(std::vector{rec});
  ASSERT_TRUE(bytes);
  auto back = psd::patterns::parse_pat_file(*bytes);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0], rec);
  // CMYK round-trips through the document form because both directions invert.
  auto cmyk = rgb_record(2, 2);
  // 4 is the PSD colour mode number for CMYK, which needs a fourth plane; the 2 by 2 tile takes
  // four samples.
  cmyk.mode = 4;
  cmyk.channels.push_back({1, 2, 3, 4});
  const auto doc_form = io::pattern_map::from_psd(cmyk);
  ASSERT_TRUE(doc_form);
  EXPECT_EQ(io::pattern_map::to_psd(*doc_form), cmyk);
  // The offset in a message is where the failed read began. After the four-byte signature and
  // two-byte version the count starts at 6; it takes four bytes and two are there, so two more are
  // needed. The last input has a complete header with a count of 1 and then fails on the record's
  // own version.
  const std::pair<std::vector<std::uint8_t>, std::string> bad[] = {
      {{'8', 'B'}, "unexpected end of data at offset 0 (needed 2 more bytes)"},
      {{'8', 'B', 'P', 'X', 0, 1}, "invalid signature [56, 66, 80, 88], expected 8BPT"},
      {{'8', 'B', 'P', 'T', 0, 1, 0, 0}, "unexpected end of data at offset 6 (needed 2 more bytes)"},
      {{'8', 'B', 'P', 'T', 0, 1, 0, 0, 0, 1, 0, 0, 0, 2}, "invalid data: pattern version 2"},
  };
  for (const auto& [input, text] : bad) {
    auto r = psd::patterns::parse_pat_file(input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), text);
  }
  auto big = rgb_record(1, 1);
  // The width is changed and the planes keep their single sample, so the refusal rests on the
  // declared size.
  big.width = 30001;
  EXPECT_EQ(psd::patterns::write_pat_file(std::vector{big}).error().message(),
            "limit exceeded: pattern size");
}

TEST(PatternFiles, ImportAndExportGoThroughTheFileAccessPolicy) {
  Session s;
  open(s);
  const ostrel::test_support::TempFolder temp("ostrel-pat");
  const std::filesystem::path dir = temp.path();
  const std::string file = (dir / "out.pat").string();
  auto exported = s.execute("pattern.export", Value{{"path", file}, {"patterns", {"Checkerboard", "Grid"}}});
  ASSERT_TRUE(exported) << message(exported);
  EXPECT_EQ((*exported)["count"], 2);
  // Emptying the library first ensures that the patterns found afterwards came from the file.
  s.patterns().clear();
  // `path` takes precedence over `data`: "!" is not base64, yet the import succeeds because it is
  // not used.
  auto imported = s.execute("pattern.import", Value{{"path", file}, {"data", "!"}});
  ASSERT_TRUE(imported) << message(imported);
  EXPECT_EQ((*imported)["count"], 2);
  EXPECT_EQ(s.patterns().size(), 2u);
  EXPECT_EQ(s.patterns()[0], cmds::pattern_cmds::builtin()[0]);
  ASSERT_TRUE(s.execute("pattern.import", Value{{"path", file}}));
  EXPECT_EQ(s.patterns().size(), 2u);  // same ids replace in place
  // A folder is not a regular file; bad base64 and a broken file have their texts.
  EXPECT_EQ(message(s.execute("pattern.import", Value{{"path", dir.string()}})),
            dir.string() + ": not a regular file");
  EXPECT_EQ(message(s.execute("pattern.import", Value{{"data", "abc"}})),
            "invalid parameters for `pattern.import`: `data` is not base64");
  // This text passes the base64 step and fails in the pattern parser. The test checks just the
  // prefix, leaving the parser's own wording free.
  EXPECT_TRUE(message(s.execute("pattern.import", Value{{"data", "QUJDRA=="}}))
                  .starts_with("not a readable .pat file: "));
  // A policy that refuses the folder refuses both directions and writes nothing.
  auto policy = std::make_shared<const file_access::PolicyFn>(
      [](const std::filesystem::path&, file_access::Access) -> std::expected<void, std::string> {
        return std::unexpected(std::string("outside the allowed folders"));
      });
  {
    // The policy applies while this object exists, so it needs a name and a block of its own; a
    // temporary would be gone before the commands run.
    file_access::Scope scope(policy);
    const std::string other = (dir / "other.pat").string();
    EXPECT_EQ(message(s.execute("pattern.export", Value{{"path", other}})),
              "writing `" + other + "` is not allowed: outside the allowed folders");
    // The policy must be asked before the file is opened for writing, since opening it would
    // already leave an empty file.
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(message(s.execute("pattern.import", Value{{"path", file}})),
              "reading `" + file + "` is not allowed: outside the allowed folders");
  }
  std::filesystem::remove_all(dir);
}

// A pattern Photoshop saved ("Tie Dye", kept in a document's pattern block) read as a pattern file:
// its stored name and id, its size and mode, and pixels as psd-tools decodes them; written back, it
// reads as the same record.
TEST(PatternFiles, APhotoshopPatternReadsWithItsNameIdAndPixels) {
  const std::vector<std::uint8_t> psd_bytes = ostrel::sample_files::read_sample("psd/pattern_resource.psd");
  auto file = psd::PsdFile::from_bytes(psd_bytes);
  ASSERT_TRUE(file) << file.error().message();
  const psd::TaggedBlock* block = nullptr;
  for (const psd::TaggedBlock& b : file->global_blocks) {
    // Points into `file`, which must outlive it. If several blocks had this key, the last would be
    // used.
    if (b.key == psd::Code{'P', 'a', 't', 't'}) block = &b;
  }
  ASSERT_NE(block, nullptr);
  // The block holds each record behind its length, padded to four bytes; a pattern file holds the
  // records one after the other behind its signature, version and count.
  std::vector<std::uint8_t> records;
  std::uint32_t count = 0;
  for (std::size_t at = 0; at + 4 <= block->data.size(); ++count) {
    // The length is a big-endian 32-bit number. The bytes are widened before shifting, because a
    // top byte of 128 or more shifted by 24 as an int would run into the sign bit.
    const std::size_t length = (std::size_t{block->data[at]} << 24) |
                               (std::size_t{block->data[at + 1]} << 16) |
                               (std::size_t{block->data[at + 2]} << 8) | block->data[at + 3];
    // Checked before copying, because a length past the end of the block would form iterators
    // outside its data.
    ASSERT_LE(at + 4 + length, block->data.size());
    records.insert(records.end(), block->data.begin() + at + 4, block->data.begin() + at + 4 + length);
    // Moves past the length field and the record, then rounds up to a multiple of four. With `at`
    // 0 and a length of 5, 4 + 5 = 9 becomes 12.
    at = (at + 4 + length + 3) & ~std::size_t{3};
  }
  // The header is the signature, a two-byte version 1 and a four-byte count. Just the count's
  // lowest byte is filled in, so this works for up to 255 records.
  std::vector<std::uint8_t> pat{'8', 'B', 'P', 'T', 0, 1, 0, 0, 0, static_cast<std::uint8_t>(count)};
  pat.insert(pat.end(), records.begin(), records.end());
  const auto original = psd::patterns::parse_pat_file(pat);
  ASSERT_TRUE(original) << original.error().message();

  const ostrel::test_support::TempFolder temp("ostrel-photoshop-pat");
  const std::filesystem::path dir = temp.path();
  const std::string path = (dir / "tie_dye.pat").string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the import reads the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pat.data()), std::ssize(pat));
  Session s;
  auto r = s.execute("pattern.import", Value{{"path", path}});
  ASSERT_TRUE(r) << message(r);
  const std::string id = "1b29876b-58b7-11d4-b895-a898787104c1";
  EXPECT_EQ(*r, (Value{{"count", 1}, {"imported", {id}}}));
  const doc::Pattern& tie_dye = s.patterns().back();
  // The name's terminating zero is the file's, not the name's: it is written back with it.
  EXPECT_EQ(tie_dye.name, "$$$/Presets/Patterns/Patterns_pat/TieDye=Tie Dye");
  const Value listed = (*s.execute("pattern.list", Value::object())).back();
  // The stored name has the form "$$$/key=text", and the list shows the text after the equals
  // sign. The library entry keeps the whole string, which the export needs to reproduce the
  // record.
  EXPECT_EQ(listed["name"], "Tie Dye");
  EXPECT_EQ(listed["width"], 64);
  EXPECT_EQ(listed["height"], 64);
  EXPECT_EQ(listed["mode"], "Rgb");
  EXPECT_EQ(listed["depth"], "U8");
  EXPECT_EQ(listed["alpha"], false);
  struct Pixel {
    std::int32_t x, y;
    float r, g, b;
  };
  // Samples two opposite corners of the 64 by 64 tile and two points inside it, so a wrong row
  // length or channel order would show. The values are 8-bit levels, divided by 255 in the
  // comparison.
  for (const Pixel& p : {Pixel{0, 0, 120, 111, 81}, Pixel{10, 5, 145, 95, 85}, Pixel{63, 63, 120, 112, 80},
                         Pixel{31, 40, 61, 124, 183}}) {
    EXPECT_EQ(at(tie_dye, p.x, p.y), (std::vector<float>{p.r / 255.0f, p.g / 255.0f, p.b / 255.0f}))
        << p.x << "," << p.y;
  }

  const std::string out = (dir / "again.pat").string();
  // Naming the id leaves the built-in patterns out of the file, so the parsed list can equal the
  // original one entry for entry.
  ASSERT_TRUE(s.execute("pattern.export", Value{{"path", out}, {"patterns", {id}}}));
  std::ifstream back_in(out, std::ios::binary);
  const std::vector<std::uint8_t> back_bytes((std::istreambuf_iterator<char>(back_in)),
                                             std::istreambuf_iterator<char>());
  const auto back = psd::patterns::parse_pat_file(back_bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, *original);
  std::filesystem::remove_all(dir);
}

TEST(DefinePattern, ClipsTheRectangleAndDropsAlphaWhenOpaque) {
  Session s;
  open(s, 100, 100, ColorMode::Rgb, "scan.final.png");
  // Covers the layer with an opaque colour; without it the area would be transparent and the
  // pattern would keep its alpha channel.
  ASSERT_TRUE(s.execute("edit.fill", Value{{"color", "#ff0000"}}));
  // The rectangle is left, top, right, bottom. Clipped to the document, -10..20 becomes 0..20,
  // hence the width of 20; read as a width, the last numbers would have left 10.
  auto r = s.execute("edit.definePattern", Value{{"rect", {-10, -10, 20, 20}}});
  ASSERT_TRUE(r) << message(r);
  EXPECT_EQ((*r)["info"]["width"], 20);
  EXPECT_EQ((*r)["info"]["alpha"], false);
  // Only the last extension is dropped from the document's name. Defining the same area again
  // without a name adds a number, so the second pattern is a separate "scan.final 2".
  EXPECT_EQ((*r)["info"]["name"], "scan.final");
  auto again = s.execute("edit.definePattern", Value{{"rect", {-10, -10, 20, 20}}});
  EXPECT_EQ((*again)["info"]["name"], "scan.final 2");
  // Left and right are both 5, so the area has no width although it is 45 high.
  EXPECT_EQ(message(s.execute("edit.definePattern", Value{{"rect", {5, 5, 5, 50}}})),
            "invalid parameters for `edit.definePattern`: the area is empty");
}

// The area's render and the pattern's samples are weighed against the memory budget first, and no
// pattern is added.
TEST(DefinePattern, AnAreaPastTheMemoryBudgetIsRefused) {
  Session s;
  open(s, 1000, 1000, ColorMode::Rgb, "big.png");
  const std::size_t patterns = s.patterns().size();
  test::expect_refused_by_budget(s, "edit.definePattern", Value::object(), "Define Pattern");
  EXPECT_EQ(s.patterns().size(), patterns);
}

// A defined pattern takes the document's depth and the colour mode that holds its pixels; an
// explicit name makes the same area the same pattern, kept once.
TEST(DefinePattern, TakesItsFormatFromTheDocumentAndKeepsOneEntryPerId) {
  struct Case {
    ColorMode mode;
    SampleType depth;
    const char* want_mode;
    const char* want_depth;
  };
  // Bitmap and Duotone become Grayscale and Indexed becomes Rgb, while Cmyk, Rgb and Lab keep
  // their mode. The depth is carried over in each case.
  const Case cases[] = {
      {ColorMode::Cmyk, SampleType::U8, "Cmyk", "U8"},
      {ColorMode::Bitmap, SampleType::U8, "Grayscale", "U8"},
      {ColorMode::Duotone, SampleType::U8, "Grayscale", "U8"},
      {ColorMode::Rgb, SampleType::U16, "Rgb", "U16"},
      {ColorMode::Lab, SampleType::F32, "Lab", "F32"},
      {ColorMode::Indexed, SampleType::U8, "Rgb", "U8"},
  };
  for (const Case& c : cases) {
    Session s;
    doc::Document d("Doc", 8, 8, c.mode, c.depth);
    d.layers.push_back(doc::Layer::raster("Background", {c.mode, c.depth, false}));
    s.add_document(std::move(d), std::nullopt);
    const std::size_t library = s.patterns().size();
    auto r = s.execute("edit.definePattern", Value{{"name", "Same"}});
    ASSERT_TRUE(r) << message(r);
    EXPECT_EQ((*r)["info"]["mode"], c.want_mode) << c.want_mode;
    EXPECT_EQ((*r)["info"]["depth"], c.want_depth) << c.want_mode;
    EXPECT_EQ((*r)["info"]["alpha"], false) << c.want_mode;
    auto again = s.execute("edit.definePattern", Value{{"name", "Same"}});
    ASSERT_TRUE(again) << message(again);
    // With the name given, no number is added to make it unique, so the second call returns the
    // first pattern's id and the library grows by one, not two.
    EXPECT_EQ((*again)["pattern"], (*r)["pattern"]) << c.want_mode;
    EXPECT_EQ(s.patterns().size(), library + 1) << c.want_mode;
  }
  // One pixel below full opacity keeps the alpha channel.
  Session s;
  doc::Document d("Doc", 4, 4, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(doc::Layer::raster("Layer 1", {ColorMode::Rgb, SampleType::U8, true}));
  // Refers into `d`, so the pixels have to be written before the document is moved into the
  // session. The single pixel follows the fill, which would otherwise cover it.
  raster::Surface& px = *d.layers.back().content.raster();
  const std::vector<float> red{1, 0, 0, 1};
  px.fill_rect({0, 0, 4, 4}, red);
  px.write_pixel(2, 1, std::vector<float>{1, 0, 0, 0.5f});
  s.add_document(std::move(d), std::nullopt);
  auto r = s.execute("edit.definePattern", Value::object());
  ASSERT_TRUE(r) << message(r);
  EXPECT_EQ((*r)["info"]["alpha"], true);
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::engine {
namespace {

// Each pixel is laid over white and read as Rec. 601 grey in 16 bits: opaque red 0.299, a
// transparent pixel white, half-transparent black halfway.
TEST(BrushTexturePattern, GreyOverWhiteEnabledAndScale) {
  Session s;
  raster::Surface px({ColorMode::Rgb, SampleType::F32, true});
  // Three RGBA pixels in one row: opaque red, green with alpha 0, and black with alpha 0.5. The
  // green must leave no trace, since a transparent pixel shows just the white beneath.
  px.write_region({0, 0, 3, 1}, std::vector<float>{1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0.5f});
  s.patterns().emplace_back("Three", std::move(px), 3, 1);
  const std::string id = s.patterns().back().id;
  auto r = s.execute("brush.texturePattern", Value{{"pattern", "Three"}, {"scale", 50}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Value{{"pattern", id}}));
  const brush::Texture& t = s.tools.brush.texture;
  const auto* grey = std::get_if<brush::GrayTile>(&t.pattern);
  ASSERT_NE(grey, nullptr);
  EXPECT_EQ(grey->width(), 3u);
  EXPECT_EQ(grey->height(), 1u);
  EXPECT_EQ(std::vector<std::uint16_t>(grey->samples().begin(), grey->samples().end()),
            (std::vector<std::uint16_t>{19595, 65535, 32768}));
  // The call did not mention `enabled`, so choosing a pattern switches the texture on by itself.
  // The scale is a percent stored as a fraction: 50 gives 0.5.
  EXPECT_TRUE(t.enabled);
  EXPECT_EQ(t.scale, 0.5f);

  EXPECT_EQ(message(s.execute("brush.texturePattern", Value{{"pattern", "Three"}, {"enabled", false}, {"scale", "x"}})),
            "invalid parameters for `brush.texturePattern`: `scale` must be a number, not \"x\"");
  ASSERT_TRUE(s.execute("brush.texturePattern", Value{{"pattern", "Three"}, {"enabled", false}}));
  EXPECT_FALSE(s.tools.brush.texture.enabled);
  // A scale that is not given stays as it was, here the 0.5 from the first call.
  EXPECT_EQ(s.tools.brush.texture.scale, 0.5f);
  ASSERT_TRUE(s.execute("brush.texturePattern", Value{{"pattern", "Three"}, {"enabled", true}, {"scale", 0}}));
  EXPECT_TRUE(s.tools.brush.texture.enabled);
  // A scale of 0 is raised to 1 %, stored as 0.01, and not refused.
  EXPECT_EQ(s.tools.brush.texture.scale, 0.01f);
  // An empty key is the current or first library pattern: the first built-in one.
  auto first = s.execute("brush.texturePattern", Value{{"pattern", ""}});
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["pattern"], s.patterns().front().id);

  // A width of 0 leaves no samples to paint with. The pattern is still found by name, so the
  // refusal concerns its size and not the lookup.
  s.patterns().emplace_back("Empty", raster::Surface({ColorMode::Rgb, SampleType::U8, true}), 0, 4);
  // A copy, not a reference like `t` above, which would follow the live brush and make the last
  // comparison meaningless. Both refusals must leave pattern, scale and switch untouched.
  const brush::Texture kept = s.tools.brush.texture;
  EXPECT_EQ(s.execute("brush.texturePattern", Value{{"pattern", "Empty"}}).error().message(),
            "invalid parameters for `brush.texturePattern`: the pattern is empty or too large to paint");
  EXPECT_EQ(s.execute("brush.texturePattern", Value{{"pattern", "Nowhere"}}).error().message(),
            "invalid parameters for `brush.texturePattern`: no pattern \"Nowhere\" (see pattern.list)");
  EXPECT_EQ(s.tools.brush.texture, kept);
}

}  // namespace
}  // namespace ostrel::engine
