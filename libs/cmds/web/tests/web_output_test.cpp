// The web output commands run as clients run them; the files they write are read back by
// ImageMagick, an independent reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "budget_fixture.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "session_test.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web_cmds {
namespace {

using base::json::Value;
using engine::test::error_of;
using engine::test::painted_layer;
using engine::test::parse;
namespace fs = std::filesystem;

// The debian ImageMagick binaries by their own paths, so that no wrapper put first on PATH decides
// what a file holds.
constexpr const char* IDENTIFY = "/usr/bin/identify";
constexpr const char* CONVERT = "/usr/bin/convert-im6.q16";

// The command goes through the shell and only its standard output comes back. If the shell cannot
// be started, or the tool prints nothing, the result is an empty string, so a broken file shows up
// as a text mismatch in the calling test and not as an exception.
std::string run_tool(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Both arguments stand in single quotes so that the percent signs, brackets and spaces of a format
// reach ImageMagick untouched. Neither may contain a single quote itself.
std::string identify(const std::string& format, const std::string& file) {
  return run_tool(std::string(IDENTIFY) + " -format '" + format + "' '" + file + "'");
}

// "srgba(…)" or "srgb(…)" of one pixel, as ImageMagick decodes it.
std::string pixel_at(const std::string& file, int x, int y) {
  // Coordinates count from 0 at the top left, so in a 40 × 20 image the bottom row is y = 19. The
  // info: target makes convert print the formatted text in place of writing an image.
  return run_tool(std::string(CONVERT) + " '" + file + "' -format '%[pixel:p{" + std::to_string(x) + "," +
                  std::to_string(y) + "}]' info:");
}

// Binary mode keeps the bytes exact for searches and comparisons. A file that cannot be opened
// reads as an empty string, so a test that expects text to be absent does not by itself prove that
// the file was written.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class WebOutput : public engine::test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    OSTREL_NEED_PEERS(IDENTIFY, CONVERT);
  }

  // A w × h document: its left half opaque red, its right half opaque blue, a transparent bottom
  // row when asked.
  void open_two_colours(std::uint32_t w = 40, std::uint32_t h = 20, bool transparent_row = false) {
    doc::Document d("Two", w, h, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer layer = engine::test::pixel_layer("Layer 1");
    // Rectangles are left, top, right, bottom, with the right and bottom edges excluded. With a
    // transparent row, H stops one short of the canvas and the last row is never painted. An odd
    // width gives the spare column to blue: 301 splits into 0–150 and 150–301.
    const std::int32_t W = static_cast<std::int32_t>(w), H = static_cast<std::int32_t>(h) - (transparent_row ? 1 : 0);
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    layer.content.raster()->fill_rect(geom::Rect{0, 0, W / 2, H}, red);
    layer.content.raster()->fill_rect(geom::Rect{W / 2, 0, W, H}, blue);
    d.layers.push_back(std::move(layer));
    session.add_document(std::move(d), std::nullopt);
  }

  // The parameters decide what the command does: with a `path` or a `dir` it writes files, with
  // neither it only returns an estimate. Tests below use both forms.
  Value sfw(const std::string& params) { return ok(SAVE_FOR_WEB, params); }
};

TEST_F(WebOutput, EveryFormatReadsBackWithItsKindSizeAndPalette) {
  // The last row, y = 19, is left transparent so that each format has to show what it does with
  // alpha.
  open_two_colours(40, 20, true);
  struct Case {
    std::string format, extra, magick;
  } cases[] = {{"gif", R"(,"colors":4)", "GIF"},
               {"png8", R"(,"colors":4)", "PNG"},
               {"png24", "", "PNG"},
               {"jpeg", R"(,"quality":77)", "JPEG"},
               {"wbmp", "", "WBMP"},
               {"avif", R"(,"quality":70)", "HEIC"}};
  for (const Case& c : cases) {
    // The format name doubles as the file extension, which keeps the png8 and png24 results apart
    // although ImageMagick calls both of them PNG.
    const std::string file = at("out." + c.format);
    const Value r = sfw(R"({"format":")" + c.format + R"(","path":")" + file + "\"" + c.extra + "}");
    // The expected name is ImageMagick's own, which is why the AVIF case is listed as HEIC.
    EXPECT_EQ(identify("%m %w %h", file), c.magick + " 40 20") << c.format;
    EXPECT_EQ(r["files"], Value::array({file}));
    // The reported byte count has to be the size on disk, not a figure worked out beforehand.
    EXPECT_EQ(r["bytes"], fs::file_size(file));
  }
  // The palette formats keep the transparent bottom row as one extra entry after the opaque ones.
  EXPECT_EQ(identify("%[png:IHDR.color-type-orig]", at("out.png8")), "3");
  EXPECT_EQ(pixel_at(at("out.gif"), 0, 19), "srgba(0,0,0,0)");
  EXPECT_EQ(pixel_at(at("out.gif"), 0, 0), "srgba(255,0,0,1)");
  EXPECT_EQ(pixel_at(at("out.png8"), 39, 0), "srgba(0,0,255,1)");
  // PNG-24 has alpha because one row is transparent; JPEG keeps its quality.
  EXPECT_EQ(identify("%[png:IHDR.color-type-orig]", at("out.png24")), "6");
  EXPECT_EQ(identify("%Q", at("out.jpeg")), "77");
  EXPECT_EQ(pixel_at(at("out.wbmp"), 0, 19), "srgb(255,255,255)");  // white where transparent, over the matte
  // AVIF keeps the transparent row too (ImageMagick 6 reads no AVIF alpha: the file is read here).
  const std::string bytes = contents(at("out.avif"));
  // The span only views `bytes`, so the string has to stay alive until the decoder returns.
  auto avif = codecs::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(avif) << avif.error().message();
  ASSERT_EQ(avif->layout, codecs::ChannelLayout::Rgba);
  // Four bytes a pixel, 40 pixels a row: (19 × 40) × 4 + 3 = 3043 is the alpha byte of the first
  // pixel in the bottom row.
  EXPECT_LE(avif->pixels[(19 * 40) * 4 + 3], 2);  // a lossy alpha plane, as the colour is
  EXPECT_EQ(avif->pixels[3], 255);
  // Red is checked against a floor and not for 255, because AVIF at quality 70 is lossy.
  EXPECT_GT(avif->pixels[0], 240);

  // Without a path the result describes the palette that the file would have.
  const Value estimate = sfw(R"({"format":"gif","colors":4})");
  EXPECT_EQ(estimate["format"], "gif");
  ASSERT_TRUE(estimate["colors"].is_number());
  const std::size_t colours = estimate["colors"].get<std::size_t>();
  // The limit of 4 counts the transparent entry as well, so it leaves at most three opaque colours
  // here.
  EXPECT_LE(colours, 4u);
  // The transparent entry comes last. A table of red, blue and the transparent entry would give a
  // count of 3 and an index of 2.
  EXPECT_EQ(estimate["transparentIndex"], colours - 1);
  EXPECT_EQ(estimate["colorTable"].size(), colours);
  // A table entry has no alpha of its own, so the transparent one is listed with the colour of
  // entry 0. Only `transparentIndex` tells the two apart.
  EXPECT_EQ(estimate["colorTable"][colours - 1], estimate["colorTable"][0]);
}

// A 32-bit web copy keeps its layers in linear light; its web image leaves the light as the
// document's 8-bit save does, back to the photo's levels and untagged as the photo entered.
TEST_F(WebOutput, A32BitCopyKeepsItsLightAndItsImageLeavesItAt8Bits) {
  doc::Document d("Deep", 2, 1, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = engine::test::pixel_layer("Layer 1");
  // The levels are whole 8-bit codes divided by 255. That lets the final comparison ask for exact
  // equality: any light left linear, or any rounding to a neighbouring code, would change them.
  const float levels[4] = {128 / 255.0f, 64 / 255.0f, 200 / 255.0f, 1};
  layer.content.raster()->fill_rect(geom::Rect{0, 0, 2, 1}, levels);
  d.layers.push_back(std::move(layer));
  session.add_document(std::move(d), std::nullopt);
  ok("image.mode.bits32", "{}");
  const doc::Document deep = session.active_doc()->document();
  // The 32-bit conversion has given the document a profile. The checks below depend on it: the web
  // copy must keep this profile while the image made from the copy carries none.
  ASSERT_TRUE(deep.icc_profile);
  auto web = web_document(deep, Value::object(), WebSettings{});
  ASSERT_TRUE(web) << web.error().message();
  EXPECT_EQ(web->document.depth, color::SampleType::F32);
  EXPECT_EQ(web->document.icc_profile, deep.icc_profile);
  // No profile to embed, although the copy has one: its pixels leave linear light when they are
  // rendered, so the copy's profile would no longer describe them.
  EXPECT_FALSE(web_profile(web->document));
  auto image = WebPixels::render(web->document);
  ASSERT_TRUE(image) << image.error().message();
  raster::Rgba scratch[2];
  // The pixels are read through the returned pointer and not from `scratch`, since the call gets
  // the buffer as working room for the two pixels and need not have filled it.
  const raster::Rgba* row = image->row(0, 0, 2, scratch);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(row[1][k], levels[k]) << k;
}

TEST_F(WebOutput, OpaquePngIsRgbAndAFixedTableWithEditsIsUsedAsGiven) {
  open_two_colours();
  sfw(R"({"format":"png24","path":")" + at("o.png") + "\"}");
  // Every pixel is opaque, so the alpha channel is left out and the colour type drops from 6 to 2.
  EXPECT_EQ(identify("%[png:IHDR.color-type-orig]", at("o.png")), "2");

  const std::string file = at("t.gif");
  // Keys of `colorTableEdits` are indexes into the table. Entry 1 is blue and is edited to green,
  // so pixels that matched blue come out green. Dithering is off so that no pixel mixes in the
  // other entry.
  const Value r = sfw(R"({"format":"gif","colorTable":["#ff0000","#0000ff"],"colorTableEdits":{"1":"#00ff00"},)"
                      R"("dither":"none","path":")" + file + "\"}");
  EXPECT_EQ(r["colors"], 2);
  EXPECT_EQ(pixel_at(file, 0, 0), "srgb(255,0,0)");
  EXPECT_EQ(pixel_at(file, 39, 0), "srgb(0,255,0)");  // the blue pixels took the edited entry
  const Value estimate = sfw(R"({"format":"gif","colorTable":["#ff0000","#0000ff"],"colorTableEdits":{"1":"#00ff00"}})");
  EXPECT_EQ(estimate["colorTable"], parse(R"(["#ff0000","#00ff00"])"));
  // An opaque picture needs no transparent entry, so the table holds the two given colours and
  // nothing after them.
  EXPECT_TRUE(estimate["transparentIndex"].is_null());

  // web snap pulls every entry onto the web cube
  const Value snapped = sfw(R"({"format":"png8","palette":"adaptive","colors":8,"webSnap":100})");
  for (const Value& c : snapped["colorTable"]) {
    const std::string hex = c.get<std::string>();
    // Each entry reads "#rrggbb", so channel i starts at character 1 + 2i. The web cube uses the
    // levels 0, 51, 102, 153, 204 and 255; "#3366cc", for instance, is 51, 102, 204, each
    // divisible by 51.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16) % 51, 0) << hex;
  }
}

TEST_F(WebOutput, MetadataLevelsChooseWhatTheFileCarries) {
  open_two_colours();
  // Both fields are set once on the document, so any difference between the files below comes from
  // the metadata level or the format alone.
  ok("file.fileInfo", R"({"copyright":"(c) Ostrel Tests","author":"Ann Author"})");
  struct Case {
    std::string format, level;
    bool copyright, author;
  } cases[] = {{"jpeg", "none", false, false},
               {"jpeg", "copyright", true, false},
               {"jpeg", "copyrightAndContact", true, true},
               {"png24", "all", true, true},
               {"gif", "all", false, false}};
  for (const Case& c : cases) {
    const std::string file = at(c.level + "." + c.format);
    sfw(R"({"format":")" + c.format + R"(","metadata":")" + c.level + R"(","path":")" + file + "\"}");
    const std::string bytes = contents(file);
    // The texts are searched for in the raw bytes, which works because the metadata is stored
    // uncompressed in these files.
    EXPECT_EQ(bytes.find("(c) Ostrel Tests") != std::string::npos, c.copyright) << c.format << " " << c.level;
    EXPECT_EQ(bytes.find("Ann Author") != std::string::npos, c.author) << c.format << " " << c.level;
  }
}

// A photo's EXIF block and IPTC records travel where the level keeps everything and the file has a
// place for them; where it has none the result says what was dropped, as the writers say it. What
// the level itself leaves out is the user's choice, and goes without a word.
TEST_F(WebOutput, EverythingKeptWhereTheFileHoldsItAndTheRestSaid) {
  doc::Document d("Photo", 24, 16, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = engine::test::pixel_layer("Layer 1");
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  layer.content.raster()->fill_rect(geom::Rect{0, 0, 24, 16}, grey);
  d.layers.push_back(std::move(layer));
  // Make "OstrelCam" in a little-endian TIFF structure; a caption (2:120).
  std::vector<std::uint8_t> exif{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 2, 0, 10, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0};
  // The length 10 is spelled out so that the closing NUL is taken along; without it the view would
  // stop at nine characters. The bytes above number 26, so the text begins at offset 26, the value
  // the structure gives for it.
  for (char c : std::string_view("OstrelCam\0", 10)) exif.push_back(static_cast<std::uint8_t>(c));
  // An IPTC record opens with the marker 0x1C, then the record and dataset numbers, then a
  // two-byte length with the high byte first. The length 11 must match "Web caption" exactly, so
  // change the two together.
  std::vector<std::uint8_t> iptc{0x1C, 2, 120, 0, 11};
  for (char c : std::string_view("Web caption")) iptc.push_back(static_cast<std::uint8_t>(c));
  d.metadata.exif = doc::share_bytes(exif);
  doc::set_iptc_records(d.metadata, doc::share_bytes(iptc));
  session.add_document(std::move(d), std::nullopt);
  ok("file.fileInfo", R"({"copyright":"(c) Ostrel Tests"})");

  const std::string EXIF = "EXIF not supported; it will be dropped", XMP = "XMP not supported; it will be dropped",
                    IPTC = "IPTC not supported; it will be dropped";
  // The three flags say what must be found in the file, and `warnings` lists the messages
  // expected, in order. A kind that is missing without a warning is one the level left out.
  struct Case {
    std::string format, level;
    bool exif, xmp, iptc;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"jpeg", "all", true, true, true, {}},
      {"jpeg", "allExceptCameraInfo", false, true, true, {}},
      {"jpeg", "copyright", false, true, false, {}},
      {"jpeg", "none", false, false, false, {}},
      {"png24", "all", true, true, false, {IPTC}},
      {"png24", "copyright", false, true, false, {}},
      {"gif", "all", false, false, false, {EXIF, XMP, IPTC}},
      {"gif", "copyright", false, false, false, {XMP}},
      {"gif", "none", false, false, false, {}},
      {"png8", "allExceptCameraInfo", false, false, false, {XMP, IPTC}},
      {"wbmp", "all", false, false, false, {EXIF, XMP, IPTC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.level);
    const std::string file = at("kept-" + c.level + "." + c.format);
    const Value result = sfw(R"({"format":")" + c.format + R"(","metadata":")" + c.level + R"(","path":")" + file + "\"}");
    std::vector<std::string> said;
    // The result may have no `warnings` key at all, so it is looked up first. A missing key then
    // compares equal to an empty list.
    if (const auto w = result.find("warnings"); w != result.end())
      for (const Value& v : *w) said.push_back(v.get<std::string>());
    EXPECT_EQ(said, c.warnings);
    const std::string bytes = contents(file);
    EXPECT_EQ(bytes.find("OstrelCam") != std::string::npos, c.exif);
    EXPECT_EQ(bytes.find("(c) Ostrel Tests") != std::string::npos, c.xmp);
    EXPECT_EQ(bytes.find("Web caption") != std::string::npos, c.iptc);
    if (c.format == "jpeg") {
      // ImageMagick finds them where a JPEG keeps them.
      EXPECT_EQ(identify("%[EXIF:Make]|%[IPTC:2:120]", file),
                std::string(c.exif ? "OstrelCam" : "") + "|" + (c.iptc ? "Web caption" : ""));
    }
  }
}

TEST_F(WebOutput, RefusedOutputsLeaveNoFile) {
  // The transparent row is what makes the table below one entry too long.
  open_two_colours(40, 20, true);
  std::string table = R"(["#000000")";
  // One black entry and 255 white ones make 256, the most a GIF table can hold. The transparent
  // entry would be number 257, so the request is refused.
  for (int i = 1; i < 256; ++i) table += R"(,"#ffffff")";
  table += "]";
  const std::string file = at("never.gif");
  auto r = run(SAVE_FOR_WEB, R"({"format":"gif","colorTable":)" + table + R"(,"path":")" + file + "\"}");
  EXPECT_EQ(error_of(r), "colorTable has too many entries for this image's transparency");
  // The folder must be completely empty, which also rules out a partly written or temporary file.
  // Any earlier write in this test would break the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);

  // A JPEG of the whole canvas is written into the file as it is coded: refused by the writer
  // once the file is begun, it leaves none either.
  doc::Document wide("Wide", 65501, 2, color::ColorMode::Rgb, color::SampleType::U8);
  wide.layers.push_back(engine::test::pixel_layer("Layer 1"));
  session.add_document(std::move(wide), std::nullopt);
  // The refusal comes from the width of 65501 pixels. Unlike the GIF above, it arrives after
  // writing has begun, so the unfinished file has to be removed again.
  EXPECT_FALSE(run(SAVE_FOR_WEB, R"({"format":"jpeg","path":")" + at("wide.jpg") + "\"}"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);

  // Sixteen pixels at a row width of 4 make a 4 × 4 buffer.
  const std::vector<raster::Rgba> px(16, raster::Rgba{1, 0, 0, 1});
  // In turn the rectangles are empty (left equals right), start left of the buffer, end past its
  // right edge, and end below it. All four get the same error, the empty one included.
  for (const geom::Rect& bad : {geom::Rect{1, 0, 1, 4}, geom::Rect{-1, 0, 2, 2}, geom::Rect{0, 0, 5, 2},
                                geom::Rect{0, 0, 4, 5}}) {
    EXPECT_EQ(error_of(optimize(px, 4, bad, WebSettings{}, std::nullopt, {}, 72)),
              "slice is outside the pixel buffer");
  }
  std::vector<raster::Rgba> holes = px;
  // One clear pixel is enough to make the image need a transparent entry.
  holes[0] = {0, 0, 0, 0};
  WebSettings edit;
  edit.format = WebFormat::Gif;
  // With a single opaque colour at index 0, the transparent entry takes index 1. An edit may only
  // name opaque entries, so the edit of index 1 is refused even though that entry exists in the
  // finished table.
  edit.color_table = std::vector<Rgb8>{{255, 0, 0}};
  edit.color_table_edits[1] = {0, 0, 0};  // the transparent entry
  EXPECT_EQ(error_of(optimize(holes, 4, {0, 0, 4, 4}, edit, std::nullopt, {}, 72)),
            "colour edit is outside the opaque palette");
}

TEST_F(WebOutput, WrittenExportsFireTheExportEvent) {
  open_two_colours();
  // The event is registered with no steps, so nothing else runs and the log alone shows that it
  // fired.
  ok("file.scripts.scriptEventsManager", R"({"add":{"event":"export","steps":[]}})");
  sfw("{}");  // an estimate is no export
  EXPECT_TRUE(session.file_menu.script_event_log.empty());
  sfw(R"({"path":")" + at("e.png") + "\"}");
  ok(QUICK_EXPORT, R"({"path":")" + at("q.png") + "\"}");
  // One entry for each file written, the first from Save for Web and the second from Quick Export.
  // It is an ASSERT because the next line reads index 1.
  ASSERT_EQ(session.file_menu.script_event_log.size(), 2u);
  EXPECT_EQ(session.file_menu.script_event_log[1].get()["event"], "export");
}

TEST_F(WebOutput, SizesAndTheRememberedSettings) {
  open_two_colours(301, 100);
  const std::uint64_t revision = session.prefs_revision;
  const Value half = sfw(R"({"percent":50})");
  // Half of 301 is 150.5, which rounds up to 151.
  EXPECT_EQ(half["width"], 151);
  EXPECT_EQ(half["height"], 50);
  // The missing side follows from the proportions: 100 × 200 / 301 = 66.4, so 66.
  EXPECT_EQ(sfw(R"({"width":200})")["height"], 66);
  EXPECT_EQ(session.prefs_revision, revision);  // an estimate remembers nothing
  EXPECT_FALSE(session.prefs.prefs.dialogs.contains(std::string(SAVE_FOR_WEB)));

  const std::string file = at("r.png");
  sfw(R"({"path":")" + file + R"(","height":10,"trustedSliceHtml":true})");
  // Here the width is the one worked out: 301 × 10 / 100 = 30.1, so 30.
  EXPECT_EQ(identify("%w %h", file), "30 10");
  EXPECT_EQ(session.prefs_revision, revision + 1);
  // Only the size is remembered. The path belongs to the one call, and `trustedSliceHtml` has to
  // be given again each time, so a later export cannot pick it up from the stored settings.
  EXPECT_EQ(session.prefs.prefs.dialogs.at(std::string(SAVE_FOR_WEB)).get(), parse(R"({"height":10})"));
}

// The whole canvas of a layered document is rendered once, a band at a time, each band kept for
// the passes over its rows after the first, where slices are cut from the render held whole: at 8,
// 16 and 32 bits (whose composite leaves linear light as each band is rendered) the file of the
// whole canvas in every web format is the one the held render gives its one slice, byte for byte.
// The picture spans several bands, with noise under a half-opaque layer whose Drop Shadow crosses
// their edges, and transparent rows; or the noise is an opaque background, whose pixels a GIF, a
// PNG-8 and a PNG-24 take as opaque without reading them. The estimate, which holds the file in
// memory, gives its size.
class BandedWeb : public engine::test::SessionTest {};

TEST_F(BandedWeb, TheWholeCanvasIsTheFileOfTheHeldRender) {
  const std::uint32_t w = 150, h = 300;
  // These are pieces of a JSON object without the braces, so the same settings can be completed
  // with a `path`, with a `dir`, or with nothing for the estimate.
  const std::string formats[] = {R"("format":"gif")",
                                 R"("format":"gif","interlaced":true,"dither":"pattern")",
                                 R"("format":"png8","dither":"noise")",
                                 R"("format":"png8","palette":"adaptive","transparency":false)",
                                 R"("format":"png24")",
                                 R"("format":"png24","transparency":false,"matte":"#336699")",
                                 R"("format":"png24","interlaced":true)",
                                 R"("format":"jpeg","quality":80)"};
  // Each round builds a new document at 8 bits and then, where a mode command is named, converts
  // it before any export.
  for (const auto& [depth, background] :
       {std::pair{"", false}, std::pair{"", true}, std::pair{"image.mode.bits16", false},
        std::pair{"image.mode.bits32", false}}) {
    doc::Document d("Layers", w, h, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer base = engine::test::pixel_layer("Noise");
    // The two locks together are what make the bottom layer a background.
    base.locks.transparency = base.locks.position = background;
    std::vector<float> samples(std::size_t{w} * h * 4);
    // A fixed seed gives the same noise on every run. The multiplication wraps at 32 bits, which
    // is well defined for unsigned integers.
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < samples.size(); i += 4) {
      for (std::size_t c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after short cycles.
        // Dividing by 255 gives exact 8-bit levels.
        samples[i + c] = static_cast<float>(seed >> 24) / 255.0f;
      }
      // `i` counts floats: dividing by 4 gives the pixel, dividing by w the row. For example, i =
      // 150000 is pixel 37500, the first pixel of row 250, where the transparent rows begin.
      const std::size_t y = i / 4 / w;
      samples[i + 3] = y >= 250 && y < 260 && !background ? 0.0f : 1.0f;
    }
    base.content.raster()->write_region(
        geom::Rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)}, samples);
    d.layers.push_back(std::move(base));
    doc::Layer veil = engine::test::pixel_layer("Veil");
    const float blue[4] = {0.2f, 0.4f, 0.9f, 1.0f};
    veil.content.raster()->fill_rect(geom::Rect{20, 40, 120, 150}, blue);
    veil.opacity = 0.5f;
    veil.effects.items.push_back(
        doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(doc::effects::Shadow{}));
    d.layers.push_back(std::move(veil));
    session.add_document(std::move(d), std::nullopt);
    if (*depth) ok(depth);
    for (std::size_t k = 0; k < std::size(formats); ++k) {
      const std::string what =
          std::string(depth) + (background ? " background" : "") + " {" + formats[k] + "}";
      // The names depend on `k` only, so a later depth writes over the files of the one before.
      // The count of one file below would notice if an old file were left beside the new one.
      const fs::path whole = dir / ("whole" + std::to_string(k)),
                     sliced = dir / ("sliced" + std::to_string(k));
      ok(SAVE_FOR_WEB, "{" + formats[k] + R"(,"path":")" + whole.string() + "\"}");
      // The document has no slices of its own, so `dir` yields one slice that covers the canvas.
      // This is the path that cuts from the render held whole.
      ok(SAVE_FOR_WEB, "{" + formats[k] + R"(,"dir":")" + sliced.string() + "\"}");
      std::vector<fs::path> cut;
      // The search is recursive because the slice may lie in a folder below `sliced`.
      for (const auto& e : fs::recursive_directory_iterator(sliced))
        if (e.is_regular_file()) cut.push_back(e.path());
      ASSERT_EQ(cut.size(), 1u) << what;
      const std::string bytes = contents(whole);
      // Two empty or stub files would also compare equal, so the size is checked first.
      EXPECT_GT(bytes.size(), 100u) << what;
      // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
      EXPECT_TRUE(bytes == contents(cut.front())) << what;
      // The estimate makes the same file in memory.
      EXPECT_EQ(ok(SAVE_FOR_WEB, "{" + formats[k] + "}")["bytes"], bytes.size()) << what;
    }
  }
}

class Slices : public WebOutput {
 protected:
  void add_slice(std::string name, geom::Rect rect, doc::slices::SliceKind kind = doc::slices::SliceKind::Image) {
    // The lambda captures by reference and moves `name` out, so it must run exactly once and
    // before add_slice returns.
    change([&](doc::Document& d) {
      doc::slices::Slice s;
      // Ids start at 1 and follow the order of adding. They stay unique as long as slices are only
      // appended, and the `numbers` parameter refers to them.
      s.id = static_cast<std::uint32_t>(d.slices.list.size() + 1);
      s.name = std::move(name);
      s.rect = rect;
      s.kind = kind;
      d.slices.list.push_back(std::move(s));
    });
  }
};

TEST_F(Slices, NamesStayUniqueIgnoringCaseAndTheTableHoldsThemTogether) {
  open_two_colours(40, 20);
  add_slice("Logo", {0, 0, 10, 10});
  add_slice("Logo", {10, 0, 20, 10});
  add_slice("logo", {20, 0, 30, 10});
  add_slice("spacer", {30, 0, 40, 10});
  const Value r = sfw(R"({"format":"gif","slices":"user","html":true,"dir":")" + at("site") + "\"}");
  const std::string images = at("site") + "/images/";
  // "logo" clashes with "Logo" on a file system that ignores case, so it becomes number 3 and
  // keeps its own spelling. "spacer" has to give way because the page needs a spacer.gif of its
  // own.
  EXPECT_EQ(r["files"], Value::array({images + "Logo.gif", images + "Logo_2.gif", images + "logo_3.gif",
                                      images + "spacer_2.gif"}));
  EXPECT_EQ(r["slices"], 4);
  for (const Value& f : r["files"]) EXPECT_EQ(identify("%m %w %h", f.get<std::string>()), "GIF 10 10");
  EXPECT_EQ(identify("%m %w %h", images + "spacer.gif"), "GIF 1 1");
  ASSERT_TRUE(r["html"].is_string());
  const std::string page = contents(r["html"].get<std::string>());
  EXPECT_NE(page.find("<title>Two</title>"), std::string::npos);
  EXPECT_NE(page.find(R"(<img src="images/Logo_2.gif" width="10" height="10" alt="">)"), std::string::npos);
  // The one-pixel spacer is stretched to 10 pixels high, the height of the slices' row, so the row
  // keeps its height.
  EXPECT_NE(page.find(R"(<img src="images/spacer.gif" width="1" height="10" alt="">)"), std::string::npos);
  EXPECT_EQ(page.find("<td colspan"), std::string::npos);
}

TEST_F(Slices, CoveredSlicesLinksAndCellText) {
  open_two_colours(40, 20);
  add_slice("under", {0, 0, 20, 20});
  // This slice has the same rectangle as "under" and comes later, so it hides that slice
  // completely.
  add_slice("over", {0, 0, 20, 20});
  add_slice("text", {20, 0, 40, 20}, doc::slices::SliceKind::NoImage);
  change([](doc::Document& d) {
    d.slices.list[1].url = "page.html#top";
    d.slices.list[1].target = "_blank";
    d.slices.list[2].cellText = "<b>hi</b>";
    d.slices.list[2].cellTextIsHtml = true;
    // The alpha byte comes first, so the colour is 12 AB CD and appears in the page as #12ABCD.
    d.slices.list[2].background = std::array<std::uint8_t, 4>{255, 0x12, 0xAB, 0xCD};
  });
  const Value r = sfw(R"({"format":"png24","slices":"user","html":true,"imagesFolder":"img//","dir":")" + at("s") + "\"}");
  EXPECT_EQ(r["files"], Value::array({at("s") + "/img/over.png"}));  // "under" is covered by a later slice
  // With `dir` the page takes its name from the document, "Two".
  const std::string page = contents(at("s") + "/Two.html");
  EXPECT_NE(page.find(R"(<a href="page.html#top" target="_blank">)"), std::string::npos);
  // The slice marks its text as HTML, but that flag comes with the document and is not enough:
  // without `trustedSliceHtml` the tags are escaped.
  EXPECT_NE(page.find(R"( bgcolor="#12ABCD">&lt;b&gt;hi&lt;/b&gt;</td>)"), std::string::npos);
  // When the caller passes `trustedSliceHtml`, the same text goes into the cell as it stands.
  sfw(R"({"format":"png24","slices":"user","html":true,"trustedSliceHtml":true,"dir":")" + at("t") + "\"}");
  EXPECT_NE(contents(at("t") + "/Two.html").find("><b>hi</b></td>"), std::string::npos);

  // a path with a slices key writes the slices next to it, the page named after its stem
  const Value beside = sfw(R"({"format":"png24","slices":"all","html":true,"path":")" + at("p/page.png") + "\"}");
  // The given path only supplies the folder and the stem; no image is written under that name.
  EXPECT_FALSE(fs::exists(at("p/page.png")));
  EXPECT_EQ(beside["html"], at("p") + "/page.html");
  EXPECT_EQ(beside["files"][0], at("p") + "/images/over.png");

  // without a page every selected slice is written whole
  EXPECT_EQ(
      error_of(run(SAVE_FOR_WEB,
                   R"({"format":"png24","slices":"user","numbers":[1,"2",-1],"dir":")" + at("u") + "\"}")),
      "invalid parameters for `file.export.saveForWebLegacy`: `numbers[1]` must be a number, not \"2\"");
  const Value plain = sfw(R"({"format":"png24","slices":"user","numbers":[1,-1],"dir":")" + at("u") + "\"}");
  // Number 1 is "under", which the page left out as covered. It counts here since no table has to
  // be filled, while -1 matches no slice and adds nothing.
  EXPECT_EQ(plain["slices"], 1);
  EXPECT_EQ(plain["html"], nullptr);

  // The JSON text stands for slash, backslash, slash. Once the separators are taken away no folder
  // name is left.
  EXPECT_EQ(error_of(run(SAVE_FOR_WEB, R"({"slices":"all","imagesFolder":"/\\/","dir":")" + at("v") + "\"}")),
            "invalid parameters for `file.export.saveForWebLegacy`: imagesFolder must be a relative folder name");
  EXPECT_EQ(error_of(run(SAVE_FOR_WEB, R"({"imagesFolder":"../x","dir":")" + at("v") + "\"}")),
            "invalid parameters for `file.export.saveForWebLegacy`: imagesFolder: asset path \"../x\" has an unsafe "
            "component \"..\"");
}

TEST(SliceLinks, OnlyPlainWebAndMailLinksAreLinked) {
  // The scheme is compared without regard to case, and a colon after a slash starts no scheme, so
  // "a/b:c" is an ordinary relative path.
  for (std::string_view yes : {"page.html#top", "mailto:a", "HTTPS://a", "tel:1", "a/b:c", "http://a/x"})
    EXPECT_TRUE(acceptable_link(yes)) << yes;
  // Besides other schemes, these cases cover a leading space, a web link without a host, a
  // backslash, a control character, empty text, a scheme with nothing after it, and a colon with
  // no scheme before it.
  for (std::string_view no : {"data:x", "file:///a", " http://a", "http:/a", "http:///a", "javascript:alert(1)",
                              "a\\b", "a\x01", "", "mailto:", ":x"})
    EXPECT_FALSE(acceptable_link(no)) << no;
  // Letters outside ASCII are kept; the space and the slash become underscores, so a slice name
  // cannot reach into another folder.
  EXPECT_EQ(slice_file("Été 2/x"), "Été_2_x");
  EXPECT_EQ(slice_file(""), "slice");
  // Windows reserves "aux" as a device name, whatever its case, hence the underscore.
  EXPECT_EQ(slice_file("aux"), "aux_");
}

// ---- Export Preferences and Quick Export ----

TEST_F(WebOutput, ExportPreferencesShowAndSetTheSection) {
  const Value fresh = ok(EXPORT_PREFERENCES, "null");
  EXPECT_EQ(fresh["section"], "export");
  EXPECT_EQ(fresh["values"]["quickExportFormat"], "png");
  EXPECT_EQ(fresh["values"]["jpegQuality"], 85);
  // An unknown key refuses the whole call, before any value is set.
  const std::string unknown = error_of(run(EXPORT_PREFERENCES, R"({"jpegQuality":70,"foo":1})"));
  EXPECT_TRUE(unknown.starts_with("invalid parameters for `file.export.exportPreferences`: unknown parameter `foo`"))
      << unknown;
  // `jpegQuality` stood before the unknown key in that call and was valid, yet it is still 85.
  EXPECT_EQ(ok(EXPORT_PREFERENCES), fresh);
  const Value set = ok(EXPORT_PREFERENCES, R"({"jpegQuality":70,"quickExportLocation":"sameFolder"})");
  EXPECT_EQ(set["values"]["jpegQuality"], 70);
  EXPECT_EQ(set["values"]["quickExportLocation"], "sameFolder");
  const std::string refused = error_of(run(EXPORT_PREFERENCES, R"({"quickExportFormat":"tiff"})"));
  EXPECT_TRUE(refused.starts_with("invalid parameters for `file.export.exportPreferences`: ")) << refused;
  EXPECT_EQ(ok(EXPORT_PREFERENCES)["values"]["quickExportFormat"], "png");
}

TEST_F(WebOutput, QuickExportTargetsAndFormats) {
  open_two_colours();
  EXPECT_EQ(error_of(run(QUICK_EXPORT, R"({"path":""})")),
            "invalid parameters for `file.export.quickExport`: missing `path` (Export Preferences › Location is "
            "\"ask\", or the document was never saved)");
  // The document gets a path of its own, which gives the sameFolder location a folder and a stem
  // to work with.
  const std::string own = at("photo.png");
  ASSERT_TRUE(file_routines::save_doc(document(), own, {}));
  session.active_doc()->path = own;
  // This is a reference to the live preferences, so the assignments below take effect on the next
  // call and skip the checks the preferences command makes.
  auto& prefs = session.prefs.prefs.export_;
  prefs.quick_export_location = engine::prefs::ExportLocation::SameFolder;
  // The png format next to photo.png would produce photo.png again, so the export is refused
  // before the document's file is touched.
  EXPECT_EQ(error_of(run(QUICK_EXPORT)), "invalid parameters for `file.export.quickExport`: the export would "
                                         "replace the document's own file " + own + "; give a `path`");
  prefs.quick_export_format = engine::prefs::QuickExportFormat::Jpg;
  // Out of range on purpose: the export brings it down to 100, as the quality read back from the
  // file shows.
  prefs.jpeg_quality = 250;
  const Value jpg = ok(QUICK_EXPORT);
  EXPECT_EQ(jpg["path"], at("photo.jpg"));
  EXPECT_EQ(jpg["format"], "jpg");
  EXPECT_EQ(identify("%m %Q", at("photo.jpg")), "JPEG 100");

  prefs.quick_export_format = engine::prefs::QuickExportFormat::Gif;
  // The format comes from the preference and not from the extension, so given.png holds a GIF.
  const Value gif = ok(QUICK_EXPORT, R"({"path":")" + at("given.png") + "\"}");
  EXPECT_EQ(gif["bytes"], fs::file_size(at("given.png")));
  EXPECT_EQ(identify("%m", at("given.png")), "GIF");

  prefs.quick_export_format = engine::prefs::QuickExportFormat::Webp;
  const Value webp = ok(QUICK_EXPORT);
  EXPECT_EQ(webp["path"], at("photo.webp"));
  EXPECT_TRUE(webp["warnings"].is_array());
  // A WebP result lists warnings but has no `bytes`, unlike the GIF result above.
  EXPECT_FALSE(webp.contains("bytes"));
  EXPECT_EQ(identify("%m %w", at("photo.webp")), "WEBP 40");

  prefs.quick_export_format = engine::prefs::QuickExportFormat::Avif;
  prefs.avif_lossless = false;
  prefs.avif_quality = 60;
  const Value avif = ok(QUICK_EXPORT);
  EXPECT_EQ(avif["path"], at("photo.avif"));
  EXPECT_EQ(avif["format"], "avif");
  // The document's resolution has no place in an AVIF of its own: a second warning says so.
  EXPECT_EQ(avif["warnings"][0], "lossy compression") << avif["warnings"].dump();
  EXPECT_EQ(identify("%m %w", at("photo.avif")), "HEIC 40");
}

// ---- Image Assets ----

class Assets : public WebOutput {
 protected:
  // Names go in from the bottom layer up, while the results list the topmost layer first, so
  // expected files appear in reverse. The default rectangle is 100 × 50 pixels, the base of the
  // sizes checked below.
  void open_layers(std::initializer_list<std::string> names, geom::Rect rect = {10, 10, 110, 60}) {
    doc::Document d("Assets", 200, 100, color::ColorMode::Rgb, color::SampleType::U8);
    for (const std::string& n : names) d.layers.push_back(painted_layer(n, rect));
    session.add_document(std::move(d), std::nullopt);
  }
  Value generate(const std::string& folder) {
    return ok(IMAGE_ASSETS, R"({"on":true,"dir":")" + folder + "\"}");
  }
};

TEST_F(Assets, LayerNamesBecomeFilesOfTheirSizeAndKind) {
  // A name may start with a scale or a size, hold a folder, end in a quality, and list several
  // assets separated by commas. "64x?" keeps the proportions, 50 × 64 / 100 = 32, and one inch
  // becomes 72 pixels. "Layer 1" and "notes.txt" name no asset and cause no error.
  open_layers({"foo.png", "200% foo-2x.png", "48x48 icons/a.png8", "photo.jpg80%", "64x? thumb.gif, 1in x 1in print.png24",
               "Layer 1", "notes.txt"});
  const std::string out = at("assets");
  const Value r = generate(out);
  EXPECT_EQ(r["errors"], Value::array());
  EXPECT_EQ(r["files"], Value::array({out + "/thumb.gif", out + "/print.png", out + "/photo.jpg", out + "/icons/a.png",
                                      out + "/foo-2x.png", out + "/foo.png"}));
  // `shown` ends with the PNG colour type. Other formats print nothing there, which is why their
  // texts end in a space.
  struct Want {
    std::string file, shown;
  } wants[] = {{"foo.png", "PNG 100 50 2"},   {"foo-2x.png", "PNG 200 100 2"}, {"icons/a.png", "PNG 48 48 3"},
               {"thumb.gif", "GIF 64 32 "},    {"print.png", "PNG 72 72 2"},    {"photo.jpg", "JPEG 100 50 "}};
  for (const Want& w : wants)
    EXPECT_EQ(identify("%m %w %h %[png:IHDR.color-type-orig]", out + "/" + w.file), w.shown) << w.file;
  EXPECT_EQ(identify("%Q", out + "/photo.jpg"), "80");
}

TEST_F(Assets, DefaultsAddVariants) {
  // The "default" layer paints no asset itself. Its variants apply to the other layers: one halves
  // the 100 × 50 and puts it in small/, the other doubles it and adds -hd. The plain foo.png is
  // not written, as no variant asks for it.
  open_layers({"foo.png", "default 50% small/, 200% -hd"});
  const Value r = generate(at("a"));
  EXPECT_EQ(r["files"], Value::array({at("a") + "/small/foo.png", at("a") + "/foo-hd.png"}));
  EXPECT_EQ(identify("%w %h", at("a") + "/small/foo.png"), "50 25");
  EXPECT_EQ(identify("%w %h", at("a") + "/foo-hd.png"), "200 100");
}

TEST_F(Assets, ConflictsAndUnsafeNamesAreReportedPerAsset) {
  open_layers({"a.png", "A.PNG", "icons/../b.png", "default", "defaults x.png"});
  const Value r = generate(at("a"));
  // "A.PNG" lies above "a.png", so it is reached first and gets the file; its extension is written
  // in lower case. "defaults x.png" is an ordinary asset, because only the whole word "default"
  // sets defaults.
  EXPECT_EQ(r["files"], Value::array({at("a") + "/defaults x.png", at("a") + "/A.png"}));
  EXPECT_EQ(r["errors"], parse(R"([{"asset":"icons/../b.png","error":"asset path \"icons/../b.png\" has an unsafe component \"..\""},
      {"asset":"a.png","error":"a.png: another layer already writes this file; rename one of the layers"}])"));
  const Value none = ok(IMAGE_ASSETS, R"({"on":true,"dir":""})");
  EXPECT_EQ(none["files"], Value::array());
  std::size_t without_folder = 0;
  for (const Value& e : none["errors"]) without_folder += e["error"] == "image assets need an output directory";
  EXPECT_EQ(without_folder, 3u);  // all but the unsafe name, refused first
}

// The decision: an assets folder holding a link to elsewhere gets nothing written through it.
TEST_F(Assets, NothingIsWrittenThroughALinkInTheAssetsFolder) {
  open_layers({"icons/a.png", "b.png"});
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "a/icons");
  // The link's target does not exist yet, so writing through it would create elsewhere/b.png. The
  // empty folder at the end shows that this did not happen.
  fs::create_symlink(dir / "elsewhere/b.png", dir / "a/b.png");
  const Value r = generate(at("a"));
  EXPECT_EQ(r["files"], Value::array());
  ASSERT_EQ(r["errors"].size(), 2u);
  // The topmost layer, b.png, is reported first: there the file itself is a link. For icons/a.png
  // the link is a folder on the way.
  EXPECT_NE(r["errors"][0]["error"].get<std::string>().find("points to a symlink"), std::string::npos);
  EXPECT_NE(r["errors"][1]["error"].get<std::string>().find("crosses a symlink"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// A WebP asset, which its library makes whole, is weighed before it is made: one past what the budget
// leaves is refused in the words of a save and leaves no file, and the others are still written.
TEST_F(Assets, AWebpPastWhatTheBudgetLeavesIsRefusedBeforeItIsMade) {
  // At 1000% the asset is 1000 × 500, a hundred times the pixels of the small one. It lies on top
  // and is handled first, so the small file also shows that a refusal does not stop the rest.
  open_layers({"small.webp", "1000% big.webp"});
  // This has to follow the opening of the document, whose memory counts against the budget too.
  engine::test::leave_room(session, 1);
  const std::string out = at("a");
  const Value r = generate(out);
  EXPECT_EQ(r["files"], Value::array({out + "/small.webp"}));
  ASSERT_EQ(r["errors"].size(), 1u) << r.dump();
  const std::string refused = r["errors"][0]["error"].get<std::string>();
  EXPECT_TRUE(
      refused.starts_with(out + "/big.webp: not enough memory to save " + out + "/big.webp: it needs "))
      << refused;
  // The room left beside the layer's copies that the asset is made from.
  EXPECT_NE(refused.find(" MB and the memory budget leaves 0 MB; the open documents hold "), std::string::npos)
      << refused;
  EXPECT_TRUE(refused.ends_with(" MB would admit it; nothing was written")) << refused;
  EXPECT_FALSE(fs::exists(out + "/big.webp"));
  EXPECT_EQ(identify("%m %w", out + "/small.webp"), "WEBP 100");
}

TEST_F(Assets, TheSwitchAndWhereAssetsGo) {
  open_layers({"foo.png"});
  // Without `on` each call flips the switch, so this one turns it on and the next turns it off.
  // The document has no path yet, so there is no folder and nothing is written.
  EXPECT_EQ(ok(IMAGE_ASSETS), parse(R"({"enabled":true,"dir":null,"files":[],"note":"assets are written when the document is saved"})"));
  EXPECT_EQ(ok(IMAGE_ASSETS), parse(R"({"enabled":false})"));
  session.active_doc()->path = at("photo.psd");
  const Value r = ok(IMAGE_ASSETS);
  // The folder is the document's stem with "-assets" added, next to the document. Switching on
  // with a path known writes the assets at once.
  EXPECT_EQ(r["dir"], at("photo-assets"));
  EXPECT_EQ(r["files"], Value::array({at("photo-assets") + "/foo.png"}));
  // The session remembers the switch per document, by id.
  EXPECT_EQ(session.file_menu.image_assets, std::vector<std::uint64_t>{document().id});
  EXPECT_EQ(ok(IMAGE_ASSETS, R"({"on":false})"), parse(R"({"enabled":false})"));
  EXPECT_TRUE(session.file_menu.image_assets.empty());
}

}  // namespace
}  // namespace ostrel::cmds::web_cmds
