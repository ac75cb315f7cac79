// The settings reader, the output-path checks and the image-asset name grammar.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "scratch_folder.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {
namespace {

using base::json::Value;
using engine::test::error_of;
using engine::test::parse;
namespace fs = std::filesystem;

// Gives the settings a test goes on to check. ASSERT macros need a void function, so a refusal is
// recorded with EXPECT and default settings are returned, which keeps the caller from
// dereferencing an error.
WebSettings read(std::string_view params) {
  auto s = WebSettings::from_params(parse(params), SAVE_FOR_WEB);
  EXPECT_TRUE(s) << params << ": " << error_of(s);
  return s ? *s : WebSettings{};
}

// The mirror of read: takes text that must be refused and returns the error message for an exact
// comparison. Text that is accepted by mistake is reported here together with its params.
std::string refusal(std::string_view params) {
  auto s = WebSettings::from_params(parse(params), SAVE_FOR_WEB);
  EXPECT_FALSE(s) << params;
  return error_of(s);
}

// Null, an empty object, an array and a bare number all count as "nothing given" and are not
// errors, so each must yield the same full set of defaults.
TEST(WebSettings, DefaultsForAnythingThatIsNoFilledObject) {
  for (std::string_view p : {"null", "{}", "[1]", "7"}) {
    const WebSettings s = read(p);
    EXPECT_EQ(s.format, WebFormat::Png24) << p;
    EXPECT_EQ(s.palette, algo::palette::PaletteKind::Selective);
    EXPECT_EQ(s.colors, 256u);
    EXPECT_EQ(s.dither, WebDither::Diffusion);
    EXPECT_FLOAT_EQ(s.dither_amount, 0.88f);
    EXPECT_TRUE(s.transparency);
    EXPECT_FALSE(s.matte);
    EXPECT_EQ(s.quality, 60);
    EXPECT_EQ(s.metadata, WebMetadata::Copyright);
    EXPECT_TRUE(s.convert_to_srgb);
  }
}

// Both texts hold the same two keys in opposite order. Applied in written order, the second would
// let the preset's own quality replace the 90; the explicit key has to win in both.
TEST(WebSettings, PresetIsReadFirstWhateverTheKeyOrder) {
  for (std::string_view p : {R"({"preset":"JPEG High","quality":90})", R"({"quality":90,"preset":"JPEG High"})"}) {
    const WebSettings s = read(p);
    EXPECT_EQ(s.format, WebFormat::Jpeg);
    EXPECT_EQ(s.quality, 90);
    // The params name no matte and the default is none, so this white comes from the preset. The
    // ASSERT stops the test before an empty optional is dereferenced on the next line.
    ASSERT_TRUE(s.matte);
    EXPECT_EQ(*s.matte, (std::array<float, 3>{1, 1, 1}));
  }
  const WebSettings gif = read(R"({"preset":"GIF 32 No Dither"})");
  EXPECT_EQ(gif.colors, 32u);
  EXPECT_EQ(gif.dither, WebDither::None);
  EXPECT_EQ(read(R"({"preset":"GIF Restrictive"})").palette, algo::palette::PaletteKind::Web);
}

// Colour counts stay within 2 to 256. 1 is raised to 2 and 2.5 rounds up to 3, while 0 and -5 give
// the default 256 instead of the lower limit. A number in quotes is ignored, not converted. The
// last case is 2^64 - 1, which must not wrap round to a small or negative count.
TEST(WebSettings, NumbersAreRoundedClampedOrIgnored) {
  struct Case {
    std::string_view params;
    std::size_t colors;
  } colours[] = {{R"({"colors":1})", 2},   {R"({"colors":0})", 256},  {R"({"colors":-5})", 256},
                 {R"({"colors":300})", 256}, {R"({"colors":2.5})", 3}, {R"({"colors":"64"})", 256},
                 {R"({"colors":18446744073709551615})", 256}};
  for (const Case& c : colours) EXPECT_EQ(read(c.params).colors, c.colors) << c.params;
  // Percentages are stored as fractions: 150 becomes 1.5 and is clamped to 1, 50 becomes 0.5. A
  // negative amount clamps to 0 here, unlike a negative colour count, which falls back to the
  // default.
  EXPECT_FLOAT_EQ(read(R"({"ditherAmount":150})").dither_amount, 1.0f);
  EXPECT_FLOAT_EQ(read(R"({"ditherAmount":-3})").dither_amount, 0.0f);
  EXPECT_FLOAT_EQ(read(R"({"webSnap":50})").web_snap, 0.5f);
  // Rounding must not carry a value out of range: 100.5 would round to 101, yet the result stays
  // at 100.
  EXPECT_EQ(read(R"({"quality":100.5})").quality, 100);
  EXPECT_EQ(read(R"({"quality":59.5})").quality, 60);
  EXPECT_EQ(read(R"({"format":"PNG-8"})").format, WebFormat::Png8);
  EXPECT_EQ(read(R"({"palette":"restrictive"})").palette, algo::palette::PaletteKind::Web);
  EXPECT_EQ(read(R"({"palette":"web"})").palette, algo::palette::PaletteKind::Web);
  EXPECT_EQ(read(R"({"dither":"noDither"})").dither, WebDither::None);
  EXPECT_EQ(read(R"({"metadata":"contact"})").metadata, WebMetadata::CopyrightAndContact);
  // More than one leading # is accepted. The green byte is hex 80, which is 128, so the stored
  // component is 128/255, a little over one half.
  const WebSettings matte = read(R"({"matte":"##FF8000"})");
  ASSERT_TRUE(matte.matte);
  EXPECT_FLOAT_EQ((*matte.matte)[1], 128.0f / 255.0f);
  EXPECT_FALSE(read(R"({"preset":"GIF 32 Dithered","matte":"none"})").matte);
}

// The reader keeps the edits beside the table and does not apply them: entry 1 of the table is
// still green although the edit for index 1 says 1, 2, 3. Table colours may omit the #, and an
// index may carry a plus sign, so "+0" is index 0.
TEST(WebSettings, ColourTablesAndEdits) {
  const WebSettings s = read(R"({"colorTable":["#ff0000","00ff00"],"colorTableEdits":{"+0":"#0000ff","1":"#010203"}})");
  ASSERT_TRUE(s.color_table);
  EXPECT_EQ(s.color_table->size(), 2u);
  EXPECT_EQ((*s.color_table)[1], (Rgb8{0, 255, 0}));
  EXPECT_EQ(s.color_table_edits.at(0), (Rgb8{0, 0, 255}));
  EXPECT_EQ(s.color_table_edits.at(1), (Rgb8{1, 2, 3}));
}

// Messages are compared whole, so a change of wording or of the listed choices fails here. Valid
// indices run from 0 to the table's size less one: with one colour, "1" is already outside. "-0"
// and an empty key are refused as well, though "+0" is accepted.
TEST(WebSettings, RefusalsNameTheCommandAndTheFirstBadKey) {
  const std::string pre = "invalid parameters for `file.export.saveForWebLegacy`: ";
  struct Case {
    std::string_view params, message;
  } cases[] = {
      {R"({"preset":"jpeg high"})", "unknown preset `jpeg high`"},
      {R"({"format":"bmp"})", "unknown format `bmp` (gif|png8|png24|jpeg|wbmp|avif)"},
      {R"({"palette":"Selective"})",
       "unknown palette `Selective` (perceptual|selective|adaptive|restrictive|exact|systemMac|systemWindows|uniform)"},
      {R"({"dither":"floyd"})", "unknown dither `floyd` (none|diffusion|pattern|noise)"},
      {R"({"matte":"#fff"})", "matte is \"none\" or \"#rrggbb\""},
      {R"({"metadata":"some"})", "unknown metadata `some` (none|copyright|copyrightAndContact|all|allExceptCameraInfo)"},
      {R"({"colorTable":[]})", "colorTable must contain 1–256 #rrggbb colours"},
      {R"({"colorTable":"#ffffff"})", "colorTable must contain 1–256 #rrggbb colours"},
      {R"({"colorTable":["#ffffff",3]})", "colorTable entries must be #rrggbb colours"},
      {R"({"colorTableEdits":{}})", "colorTableEdits requires colorTable"},
      {R"({"colorTableEdits":[]})", "colorTableEdits must be an object of palette indices to #rrggbb colours"},
      {R"({"colorTable":["#ffffff"],"colorTableEdits":{"1":"#000000"}})", "colorTableEdits index is outside colorTable"},
      {R"({"colorTable":["#ffffff"],"colorTableEdits":{"-0":"#000000"}})", "colorTableEdits index is outside colorTable"},
      {R"({"colorTable":["#ffffff"],"colorTableEdits":{"":"#000000"}})", "colorTableEdits index is outside colorTable"},
      {R"({"colorTable":["#ffffff"],"colorTableEdits":{"0":7}})", "colorTableEdits values must be #rrggbb colours"},
      // The format is read before the dither.
      {R"({"dither":"x","format":"y"})", "unknown format `y` (gif|png8|png24|jpeg|wbmp|avif)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.params), pre + std::string(c.message)) << c.params;
}

// A colour is exactly six hex digits after an optional #. Two of the bad ones have the right
// length and must fail on their characters: "#+fa0b1" has a sign among its six, and "#é0b1c" has
// six bytes after the # because é takes two in UTF-8.
TEST(WebSettings, Hex3AndFormatIds) {
  EXPECT_TRUE(hex3("#a0B1c2"));
  EXPECT_TRUE(hex3("a0b1c2"));
  for (std::string_view bad : {"#abc", "#a0b1c2ff", "#+fa0b1", "#g0b1c2", "", "#é0b1c"}) EXPECT_FALSE(hex3(bad)) << bad;
  // Format ids ignore case and have aliases: PNG32 is the same format as PNG-24. An empty id gives
  // no format rather than a default.
  EXPECT_EQ(web_format_from_id("PNG32"), WebFormat::Png24);
  EXPECT_EQ(web_format_from_id("JPG"), WebFormat::Jpeg);
  EXPECT_FALSE(web_format_from_id(""));
}

// ---- Output paths ----

class AssetPaths : public engine::test::Scratch {};

TEST_F(AssetPaths, UnsafeComponentsAreRefusedBeforeAnyFolderIsMade) {
  using namespace std::string_view_literals;
  // The sv suffix matters for the last entry: it keeps the length of the literal, so the zero byte
  // and what follows reach the check. Built from a plain char pointer, the view would end at "a",
  // a harmless name. The others cover parent and absolute paths, empty components, names ending in
  // a dot or space, a drive colon and device names.
  for (std::string_view r : {"../a.png"sv, "/a.png"sv, "a//b.png"sv, "a/"sv, "a./b.png"sv, "c:x.png"sv, "con.png"sv, "x/NUL .txt"sv,
                             "b /a.png"sv, "a\0b.png"sv}) {
    auto target = asset_output_path(at("out"), r);
    ASSERT_FALSE(target) << r;
    EXPECT_TRUE(error_of(target).starts_with("asset path " + base::debug_quoted(r) + " has an unsafe component "))
        << error_of(target);
  }
  // The output folder itself did not exist beforehand, so its absence shows that the whole
  // relative path is checked before the first folder is created.
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_EQ(error_of(asset_output_path("", "a.png")), "image assets need an output directory");
}

// Both spellings lead to the same file, so the second round writes over the first. The reported
// path keeps the folder as the caller gave it, without doubling the trailing slash, while the
// write path has its links resolved.
TEST_F(AssetPaths, SubFoldersAreMadeAndBothSeparatorsSplit) {
  for (std::string_view r : {"icons/a.png", "icons\\a.png"}) {
    auto target = asset_output_path(at("out") + "/", r);
    ASSERT_TRUE(target) << error_of(target);
    EXPECT_EQ(target->report_path(), at("out") + "/icons/a.png");
    EXPECT_EQ(target->write_path(), (fs::canonical(dir) / "out/icons/a.png").string());
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(target->write(bytes));
  }
  EXPECT_EQ(fs::file_size(dir / "out/icons/a.png"), 3u);
  // Two writes to one name must leave one directory entry; a leftover temporary file would make it
  // two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out/icons"), fs::directory_iterator()), 1)
      << "no temporary file is left";
  EXPECT_EQ(asset_path_components("icons\\a.png").value(), (std::vector<std::string>{"icons", "a.png"}));
}

// The decision: nothing is written through a symbolic link below the output folder, even one that
// points inside it, and nothing lands outside.
TEST_F(AssetPaths, LinksAndNonFilesOnTheWayAreRefused) {
  fs::create_directories(dir / "out/real");
  fs::create_directories(dir / "elsewhere");
  // This link stays within the output folder and is refused all the same: the rule looks at
  // whether a component is a link, not at where it leads.
  fs::create_directory_symlink(dir / "out/real", dir / "out/inside");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/outside");
  std::ofstream(dir / "out/plain") << "x";
  fs::create_directory(dir / "out/folder.png");
  // The link dangles, since t.png is never created. A check that followed it would see no file and
  // take the name as free, so the link itself has to be examined.
  fs::create_symlink(dir / "elsewhere/t.png", dir / "out/link.png");
  const std::string out = at("out");
  EXPECT_EQ(error_of(asset_output_path(out, "inside/a.png")),
            "asset path \"inside/a.png\" crosses a symlink at " + (fs::canonical(dir) / "out/inside").string());
  // "deeper" does not exist, so the link must be noticed before missing folders are made;
  // otherwise the folder would appear in "elsewhere", which is checked to be empty below.
  EXPECT_TRUE(error_of(asset_output_path(out, "outside/deeper/a.png")).find("crosses a symlink") != std::string::npos);
  EXPECT_EQ(error_of(asset_output_path(out, "plain/a.png")),
            "asset path \"plain/a.png\" has a non-directory at " + (fs::canonical(dir) / "out/plain").string());
  EXPECT_EQ(error_of(asset_output_path(out, "folder.png")), "asset path \"folder.png\" is not a file");
  EXPECT_EQ(error_of(asset_output_path(out, "link.png")), "asset path \"link.png\" points to a symlink");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_TRUE(asset_output_path(out, "plain"));  // a regular file is replaced
}

// A folder checked and then swapped for a link is never followed: the file goes into the folder the
// handle holds, or nowhere.
TEST_F(AssetPaths, AFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
  fs::create_directories(dir / "out/icons");
  fs::create_directories(dir / "elsewhere");
  auto target = asset_output_path(at("out"), "icons/a.png");
  ASSERT_TRUE(target);
  // The target already holds the checked folder open. Renaming does not disturb that handle, so
  // the write lands in out/moved although the path out/icons now leads to "elsewhere".
  fs::rename(dir / "out/icons", dir / "out/moved");
  fs::create_directory_symlink(dir / "elsewhere", dir / "out/icons");
  const std::vector<std::uint8_t> bytes{7};
  ASSERT_TRUE(target->write(bytes));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_TRUE(fs::exists(dir / "out/moved/a.png"));
}

// The part before the extension decides, whatever its case and with trailing spaces dropped, so
// "nul .png" counts as a device. The whole stem must match: "conx" and "CON1" are ordinary names,
// as are "COM0" and a bare "lpt".
TEST(AssetNames, DeviceNamesStemsAndAssetFolders) {
  for (std::string_view yes : {"con", "Con.txt", "nul .png", "lpt9.jpg", "CONOUT$.txt", "Aux .jpg", "clock$"})
    EXPECT_TRUE(is_windows_device_asset_name(yes)) << yes;
  for (std::string_view no : {"CON1", "COM0", "COMX", "conx", "co", "lpt"})
    EXPECT_FALSE(is_windows_device_asset_name(no)) << no;
  // A generated stem that would be a device name gets an underscore; one that merely begins like a
  // device, such as "null", is left alone.
  EXPECT_EQ(portable_generated_stem("nul"), "nul_");
  EXPECT_EQ(portable_generated_stem("null"), "null");
  EXPECT_EQ(assets_dir("/work/photo.psd"), "/work/photo-assets");
  EXPECT_EQ(assets_dir("photo.psd"), "photo-assets");
}

// ---- The layer-name grammar ----

struct Expect {
  std::string file;
  std::string word;
  std::optional<int> quality;
};

// Reduces each parsed spec to the three values the table lists. Sizes are left out here and have
// their own test below.
std::vector<Expect> specs_of(std::string_view name) {
  std::vector<Expect> out;
  for (const AssetSpec& s : parse_asset_name(name, 72))
    out.push_back({s.file_name, s.format_word, s.quality ? std::optional<int>(*s.quality) : std::nullopt});
  return out;
}

// A percentage is taken as written and held to 1 to 100, so 0% gives 1 and 150% gives 100. A bare
// digit counts in tenths: 8 gives 80, and 0 gives 10. Commas and plus signs separate several files
// in one name. A name that does not fit, including a quality too long to be a number, gives an
// empty list and no error.
TEST(AssetGrammar, NamesGiveFilesFormatsAndQualities) {
  struct Case {
    std::string_view name;
    std::vector<Expect> specs;
  } cases[] = {
      {"foo.png", {{"foo.png", "png32", {}}}},
      {"48x48 icons/a.png8", {{"icons/a.png", "png8", {}}}},
      {"photo.jpg80%", {{"photo.jpg", "jpg", 80}}},
      {"photo.jpg8", {{"photo.jpg", "jpg", 80}}},
      {"photo.jpeg", {{"photo.jpeg", "jpg", {}}}},
      {"p.jpg0%", {{"p.jpg", "jpg", 1}}},
      {"p.jpg0", {{"p.jpg", "jpg", 10}}},
      {"p.JPG150%", {{"p.jpg", "jpg", 100}}},
      {"64x? thumb.gif, 1in x 1in print.png24", {{"thumb.gif", "gif", {}}, {"print.png", "png24", {}}}},
      {"a.webp+b.png32", {{"a.webp", "webp", {}}, {"b.png", "png32", {}}}},
      {"box.png", {{"box.png", "png32", {}}}},
      {"Layer 1", {}},
      {"notes.txt", {}},
      {".png", {}},
      {"p.jpg%", {}},
      {"p.jpg-%", {}},
      {"p.jpg99999999999", {}},
      {"p.jpgx", {}},
  };
  for (const Case& c : cases) {
    const auto got = specs_of(c.name);
    // The counts must agree before the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.specs.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].file, c.specs[i].file) << c.name;
      EXPECT_EQ(got[i].word, c.specs[i].word) << c.name;
      EXPECT_EQ(got[i].quality, c.specs[i].quality) << c.name;
    }
  }
}

// A size is read only from the front of the name, so the "-2x" in "foo-2x.png" stays part of the
// file name. At 72 pixels per inch, 2cm is 72 / 2.54 * 2, about 56.7 pixels.
TEST(AssetGrammar, SizesAndDefaults) {
  auto [scale, rest] = parse_size("200% foo-2x.png", 72);
  EXPECT_EQ(scale.scale, 2.0);
  EXPECT_EQ(rest, "foo-2x.png");
  auto [fixed, rest2] = parse_size("1in x 2cm print.png", 72);
  EXPECT_DOUBLE_EQ(*fixed.width.pixels, 72.0);
  EXPECT_DOUBLE_EQ(*fixed.height.pixels, 72.0 / 2.54 * 2.0);
  EXPECT_EQ(rest2, "print.png");
  auto [none, rest3] = parse_size("box.png", 72);
  EXPECT_FALSE(none.scale || none.width.pixels || none.height.pixels);
  EXPECT_EQ(rest3, "box.png");
  // Zero and negative lengths give no value, and units are case-sensitive. Below, 25.4mm is one
  // inch, hence 100 pixels at 100 per inch.
  EXPECT_FALSE(unit_px("0", 72));
  EXPECT_FALSE(unit_px("-3px", 72));
  EXPECT_FALSE(unit_px("3PX", 72));
  EXPECT_DOUBLE_EQ(unit_px("25.4mm", 100)->pixels.value(), 100.0);

  auto d = parse_defaults("default 50% small/, 200% -hd", 72);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 2u);
  EXPECT_EQ((*d)[0].prefix, "small/");
  EXPECT_EQ((*d)[0].size.scale, 0.5);
  EXPECT_EQ((*d)[1].suffix, "-hd");
  // The bare keyword is a valid list with no entries, which differs from the empty optional
  // returned when the first word is not exactly "default".
  EXPECT_TRUE(parse_defaults("default", 72)->empty());
  EXPECT_FALSE(parse_defaults("defaults x.png", 72));
}

}  // namespace
}  // namespace ostrel::cmds::web_cmds
