// Document presets, recent new-document settings and export presets.

#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"

namespace {

using namespace ostrel;
using base::json::Value;
using engine::Session;
using engine::test::error_of;
using engine::test::parse;

// Runs a command that the test expects to succeed. A failure is recorded with the command, its
// parameters and the error, and a null Value comes back, so the caller's own comparisons still run
// without reading a result that is not there.
Value run(Session& s, std::string_view id, const Value& params) {
  auto r = s.execute(id, params);
  EXPECT_TRUE(r) << id << " " << params.dump() << ": " << error_of(r);
  return r ? *r : Value();
}

// Takes the settings as JSON text so that number types reach the command exactly as written; a
// value such as 599.5 stays a fraction and 800 an integer.
Value save_doc(Session& s, const std::string& name, const char* settings) {
  return run(s, "document.presets.save", Value{{"name", name}, {"settings", parse(settings)}});
}

// The steps build on each other: "Web" and "Bg" are saved first, the refusals then rely on "Web"
// being taken, and the deletion at the end removes it.
TEST(DocumentPresets, DefaultsRoundingAndParams) {
  Session s;
  // These components are exact in binary floating point, so they can be compared for equality with
  // the parsed JSON further down. The fourth component does not appear in the returned
  // `backgroundColor`.
  s.tools.background = {0.25f, 0.5f, 1.0f, 1.0f};
  // One save checks three things: the name is trimmed, 599.5 is rounded to 600, and the members
  // left out are filled in, so the stored settings are complete.
  EXPECT_EQ(save_doc(s, " Web ", R"({"width": 800, "height": 599.5})"),
            parse(R"({"preset": {"name": "Web", "settings": {"width": 800, "height": 600, "resolution": 72.0,
                      "mode": "rgb", "depth": 8, "background": "white", "unit": "px", "resolutionUnit": "in"}}})"));
  save_doc(s, "Bg", R"({"width": 8, "height": 8, "mode": "grayscale", "background": "backgroundColor", "unit": "cm"})");
  // The lookup ignores case, while the reply keeps the spelling the preset was saved under. The
  // mode saved as "grayscale" comes back as "gray".
  Value got = run(s, "document.presets.get", parse(R"({"name": "BG"})"));
  EXPECT_EQ(got["preset"]["name"], "Bg");
  EXPECT_EQ(got["preset"]["settings"]["mode"], "gray");
  // "file.new" takes these parameters as they are: no units, the colour only when there is one.
  EXPECT_EQ(got["params"], parse(R"({"width": 8, "height": 8, "resolution": 72.0, "mode": "gray", "depth": 8,
                                     "background": "backgroundColor", "backgroundColor": [0.25, 0.5, 1.0]})"));
  // Feeding the returned parameters straight into the command proves that they are accepted
  // unchanged, which comparing the JSON alone would not show.
  ASSERT_TRUE(s.execute("file.new", got["params"]));
  EXPECT_FALSE(run(s, "document.presets.get", parse(R"({"name": "web"})"))["params"].contains("backgroundColor"));

  const std::string prefix = "invalid parameters for `document.presets.save`: ";
  // Each row breaks one rule. Rows ending in "invalid settings: " give only the start of the
  // message, because the text after it is not compared. A depth of 16.0 is refused although 16 is
  // allowed, so the number's JSON type matters as well as its value.
  const struct {
    std::string name;
    const char* settings;
    std::string error;
  } refusals[] = {
      {"WEB", R"({"width": 1, "height": 1})", "A preset named \"WEB\" already exists; choose another name"},
      {"   ", R"({"width": 1, "height": 1})", "missing `name`"},
      {std::string(256, 'n'), R"({"width": 1, "height": 1})", "Preset names must contain 1–255 characters after trimming"},
      {"a", R"(null)", "`settings` must be an object"},
      {"a", R"({"width": 0.4, "height": 1})", "`width` must be within 1..=300000 pixels"},
      {"a", R"({"width": "800", "height": 1})", "`width` must be within 1..=300000 pixels"},
      {"a", R"({"width": 1, "height": 1, "mode": "Gray"})", "Use RGB, Grayscale, CMYK or Lab at 8, 16 or 32 bits"},
      {"a", R"({"width": 1, "height": 1, "depth": 1})", "Use RGB, Grayscale, CMYK or Lab at 8, 16 or 32 bits"},
      {"a", R"({"width": 1, "height": 1, "depth": 16.0})", "invalid settings: "},
      {"a", R"({"width": 1, "height": 1, "depth": 300})", "invalid settings: "},
      {"a", R"({"width": 1, "height": 1, "background": "backgroundColor", "backgroundColor": [0, 0, 2]})",
       "`backgroundColor` must be [r,g,b] in 0..1"},
      {"a", R"({"width": 1, "height": 1, "backgroundColor": [1, 0, 2]})", "Background colour components must be within 0..1"},
      {"a", R"({"width": 1, "height": 1, "background": "#fff"})", "Unknown background choice or invalid colour"},
      {"a", R"({"width": 1, "height": 1, "background": "red"})", "Unknown background choice or invalid colour"},
      {"a", R"({"width": 1, "height": 1, "unit": "px", "resolutionUnit": "px"})", "Unknown dimension or resolution display unit"},
  };
  for (const auto& c : refusals) {
    // Read anew for each row, so that a refusal which still counted as a change is pinned to the
    // row that caused it.
    const auto revision = s.presets().revision;
    const std::string error =
        error_of(s.execute("document.presets.save", Value{{"name", c.name}, {"settings", parse(c.settings)}}));
    // Cuts the actual message to the expected length, which makes this a prefix comparison. The
    // settings are printed on failure because most rows share the name "a".
    EXPECT_EQ(error.substr(0, prefix.size() + c.error.size()), prefix + c.error) << c.settings;
    EXPECT_EQ(s.presets().revision, revision);
  }
  // "Web" and "Bg" are still the only entries, so no refused row was stored.
  EXPECT_EQ(s.presets().document_presets.size(), 2u);
  // 255 characters is the longest name accepted, the counterpart of the refused 256. The six-digit
  // colour is likewise the accepted counterpart of "#fff".
  save_doc(s, std::string(255, 'n'), R"({"width": 1, "height": 1, "background": "#a0b0c0"})");
  // Deletion trims and ignores case too, but it reports the name as the caller typed it after
  // trimming: "web", not the stored "Web".
  EXPECT_EQ(run(s, "document.presets.delete", parse(R"({"name": "  web "})")), parse(R"({"deleted": "web"})"));
  EXPECT_EQ(error_of(s.execute("document.presets.get", parse(R"({"name": "Web"})"))),
            "invalid parameters for `document.presets.get`: No such document preset");
}

TEST(DocumentPresets, AtMost256) {
  Session s;
  // Fills the list directly rather than through 256 commands. The names "0" to "255" are distinct,
  // so the refusal below comes from the count and not from a name clash.
  for (int i = 0; i < 256; ++i) s.presets().document_presets.push_back({std::to_string(i), {}});
  EXPECT_EQ(error_of(s.execute("document.presets.save", parse(R"({"name": "x", "settings": {"width": 1, "height": 1}})"))),
            "invalid parameters for `document.presets.save`: At most 256 document presets can be saved");
  // Deleting one entry brings the count to 255, and the same save that was just refused then
  // succeeds.
  run(s, "document.presets.delete", parse(R"({"name": "0"})"));
  save_doc(s, "x", R"({"width": 1, "height": 1})");
}

TEST(RecentDocuments, NewestFirstWithoutDuplicates) {
  Session s;
  // Returns the list from the reply of the add itself, so the order can be checked without a
  // separate list command.
  const auto add = [&](int width, const char* unit) {
    return run(s, "document.recent.add",
               Value{{"settings", Value{{"width", width}, {"height", 10}, {"unit", unit}}}})["recent"];
  };
  // Leaves the widths in the order 3, 2, 1. Adding 1 again gives 1, 3, 2, still three entries, and
  // the front one carries the new unit.
  for (int w = 1; w <= 3; ++w) add(w, "px");
  // The same settings move to the front; a differing unit alone counts as the same.
  Value recent = add(1, "cm");
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0]["width"], 1);
  EXPECT_EQ(recent[0]["unit"], "cm");
  EXPECT_EQ(recent[1]["width"], 3);
  // With widths 4 to 25 added, 25 different settings have been seen. The list keeps the newest 20,
  // so it runs from 25 down to 6 and the widths 1 to 5 have dropped out.
  for (int w = 4; w <= 25; ++w) add(w, "px");
  recent = run(s, "document.recent.list", Value::object())["recent"];
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front()["width"], 25);
  EXPECT_EQ(recent.back()["width"], 6);
  const auto revision = s.presets().revision;
  EXPECT_EQ(error_of(s.execute("document.recent.add", Value::object())),
            "invalid parameters for `document.recent.add`: `settings` must be an object");
  EXPECT_EQ(s.presets().revision, revision);
}

// Unlike the document helper this takes a Value, so an empty object can be passed as it is.
Value save_export(Session& s, const std::string& name, const Value& settings) {
  return run(s, "file.export.presets.save", Value{{"name", name}, {"settings", settings}});
}

TEST(ExportPresets, DefaultsChecksAndNames) {
  Session s;
  // An empty settings object is valid and yields each default, so this comparison must be extended
  // whenever a setting is added.
  EXPECT_EQ(save_export(s, "Web", Value::object()),
            parse(R"({"preset": {"name": "Web", "settings": {"format": "png", "quality": 85, "lossless": false,
                      "transparency": true, "scale": 100.0, "width": 0, "height": 0, "lockAspect": true,
                      "sizing": "scale", "metadata": "none", "profile": "document", "embedProfile": true,
                      "tgaBits": "auto"}}})"));
  // The settings' members are named, so a misspelt one is refused rather than dropped.
  EXPECT_EQ(error_of(s.execute("file.export.presets.save",
                               Value{{"name", "web"}, {"settings", parse(R"({"qualty": 90})")}})),
            "invalid parameters for `file.export.presets.save`: unknown parameter `settings.qualty`; `settings` takes "
            "format, quality, lossless, transparency, scale, width, height, lockAspect, sizing, metadata, profile, "
            "embedProfile, tgaBits; did you mean `settings.quality`?");
  // Saving under a name that differs only in case replaces the preset here, whereas document
  // presets refuse it. Halves round up, 99.5 to 100 and 12.5 to 13, and the integer scale of 1000
  // is stored as a floating-point number.
  Value saved = save_export(s, "web", parse(R"({"quality": 99.5, "width": 12.5, "scale": 1000, "tgaBits": "24"})"))["preset"];
  EXPECT_EQ(saved["name"], "web");
  EXPECT_EQ(saved["settings"]["quality"], 100);
  EXPECT_EQ(saved["settings"]["width"], 13);
  EXPECT_TRUE(saved["settings"]["scale"].is_number_float());
  ASSERT_EQ(s.presets().export_presets.size(), 1u);  // replaced in place, with the new spelling
  EXPECT_EQ(run(s, "file.export.presets.get", parse(R"({"name": "WEB"})"))["preset"], saved);

  const std::string prefix = "invalid parameters for `file.export.presets.save`: ";
  // A quality of 0.6 or 100.4 is refused although rounding would bring it into range, so the
  // limits apply to the value as given. Sizing by pixels fails on its own because width and height
  // default to 0, and `tgaBits` has to be a string.
  const struct {
    const char* settings;
    std::string error;
  } refusals[] = {
      {"[]", "`settings` must be an object"},
      {R"({"quality": 0.6})", "`quality` must be within 1..=100"},
      {R"({"quality": 100.4})", "`quality` must be within 1..=100"},
      {R"({"quality": "high"})", "invalid settings: "},
      {R"({"width": 1e6})", "`width` must be within 0..=300000 pixels"},
      {R"({"height": -1})", "`height` must be within 0..=300000 pixels"},
      {R"({"sizing": "pixels"})", "width and height must be within 1..=300000 pixels"},
      {R"({"sizing": "fit"})", "sizing must be scale or pixels"},
      {R"({"scale": 0.5})", "scale must be within 1..=1000 percent"},
      {R"({"scale": 1000.5})", "scale must be within 1..=1000 percent"},
      {R"({"format": "PNG"})", "format must be one of png, jpg, webp, tif, tga, ico"},
      {R"({"tgaBits": 24})", "invalid settings: "},
      {R"({"metadata": "xmp"})", "metadata must be none, exif or all"},
      {R"({"profile": "p3"})", "profile must be document or srgb"},
      {R"({"tgaBits": "16"})", "tgaBits must be auto, 24 or 32"},
  };
  for (const auto& c : refusals) {
    const std::string error = error_of(s.execute("file.export.presets.save", Value{{"name", "x"}, {"settings", parse(c.settings)}}));
    EXPECT_EQ(error.substr(0, prefix.size() + c.error.size()), prefix + c.error) << c.settings;
  }
  EXPECT_EQ(error_of(s.execute("file.export.presets.save", parse(R"({"name": "x"})"))), prefix + "`settings` must be an object");
  // The accepted counterpart of the "pixels" row above: with both dimensions given, the same
  // sizing is saved.
  save_export(s, "Px", parse(R"({"sizing": "pixels", "width": 10, "height": 20})"));

  // At the limit a saved name may still be replaced, a new one not.
  while (s.presets().export_presets.size() < 256)
    s.presets().export_presets.push_back({std::to_string(s.presets().export_presets.size()), {}});
  // The list held "web" and "Px", and the loop added "2" to "255", each named after the size at
  // that moment. That makes 256 entries, none of them called "new".
  EXPECT_EQ(error_of(s.execute("file.export.presets.save", parse(R"({"name": "new", "settings": {}})"))),
            prefix + "At most 256 export presets can be saved");
  // Replaces "Px" at the full count, which shows that the limit is applied only to names not yet
  // in the list.
  save_export(s, "PX", Value::object());
  EXPECT_EQ(run(s, "file.export.presets.delete", parse(R"({"name": " pX "})")), parse(R"({"deleted": "pX"})"));
  EXPECT_EQ(error_of(s.execute("file.export.presets.delete", parse(R"({"name": "px"})"))),
            "invalid parameters for `file.export.presets.delete`: No such export preset");
  // One deletion from 256 leaves 255; the refused second deletion removed nothing.
  EXPECT_EQ(run(s, "file.export.presets.list", Value::object())["presets"].size(), 255u);
}

}  // namespace
