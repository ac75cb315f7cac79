// The export entry's dispatch by target name, the Targa alpha rules, and saving to paths.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <unistd.h>

#include <fmt/format.h>
#include <filesystem>

#include "helpers.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/png.hpp"
#include "ostrel/doc/metadata.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io {
namespace {

using codecs::ChannelLayout;
using color::ColorMode;
using test::Bytes;

// Builds documents in memory, sends them through the export calls, and decodes or imports the
// bytes again to compare layout, samples, metadata and warnings. Most tests start from this opaque
// 8 × 6 RGB layer; an alpha below 1 makes the picture transparent, which changes what the alpha
// rules do. Alpha and spot channels are added by channel(), and the path tests at the end work in
// a temporary folder of their own. Warnings and errors are mostly compared as whole strings, so a
// change of wording in the library has to be made here too.
doc::Document rgb(float alpha = 1.0f) {
  return test::one_layer(ColorMode::Rgb, color::SampleType::U8, 8, 6, {0.1f, 0.2f, 0.3f, alpha});
}

// Success becomes the word "written", so one string comparison covers both outcomes. Warnings of a
// successful export are not looked at.
std::string export_message(const doc::Document& d, std::string_view path, const ExportOptions& options = {}) {
  auto r = export_with(d, path, options, {});
  return r ? "written" : r.error().message();
}

TEST(ExportEntry, DispatchByTargetName) {
  const doc::Document d = rgb();
  // Four inks and then alpha: a CMYK layer takes five values.
  doc::Document cmyk = test::one_layer(ColorMode::Cmyk, color::SampleType::U8, 4, 4, {0, 0, 0, 0, 1});
  ExportOptions psb;
  psb.psb = true;
  // The extension is matched without regard to case, as "x.ORA", "a.AFPHOTO" and "out.Png" below
  // show again.
  EXPECT_EQ(export_message(d, "Poster.PSD"), "written");
  EXPECT_EQ(export_message(d, "a.psd", psb), "written");
  EXPECT_EQ(export_message(d, "a.psb"), "written");
  // The message quotes the target as it was passed, with its folder in the next check.
  EXPECT_EQ(export_message(d, "scan"), "unknown file format: scan");
  EXPECT_EQ(export_message(d, "dir/notes.xyz"), "unknown file format: dir/notes.xyz");
  EXPECT_EQ(export_message(cmyk, "x.ORA"),
            "unsupported: OpenRaster holds RGB layers; convert the document to RGB or Grayscale first");
  EXPECT_EQ(export_message(d, "x.ora"), "written");
  // The document here is one that other writers accept, so the refusal comes from the target's
  // name alone.
  for (const char* p : {"a.afdesign", "a.af", "a.AFPHOTO", "a.afpub"})
    EXPECT_EQ(export_message(d, p), "unsupported: Affinity export is not implemented; save a new PSD, PNG or .ostrel copy");
  EXPECT_EQ(export_message(d, "a.pdn"),
            "unsupported: PDN is import-only; save as .ostrel to preserve all layers and blend modes");
  EXPECT_EQ(export_message(d, "a.krz"),
            "unsupported: Krita files are import-only; save as .ora to open the layers in Krita, or .ostrel to keep "
            "everything");
  EXPECT_EQ(export_message(d, "out.Png"), "written");
  EXPECT_EQ(export_message(d, "out.pdf"), "written");
  // "png" alone names the format: a file called png.
  EXPECT_EQ(export_message(d, "png"), "written");
}

// A photo's IPTC-IIM records (captions, keywords, places) are written back by every writer whose
// file has a place for them (JPEG's APP13, TIFF's tag 33723, PSD's resource 1028, the native
// bundle), whole road and band road alike, and read back from the file as they were; every other
// writer says that they are dropped.
TEST(ExportEntry, IptcIsKeptWhereTheFileHoldsItAndElseSaidToBeDropped) {
  const Bytes photo = test::read_bytes(test::testdata("jpeg/iptc.jpg"));
  const auto source = codecs::decode(photo);
  // Both halves are needed before the next line dereferences the decoded image and its optional
  // records.
  ASSERT_TRUE(source && source->metadata.iptc);
  const Bytes records = *source->metadata.iptc;
  // Pins the sample's own size. Without it, a decoder that returned empty or shortened records
  // could still agree with itself in the comparisons below.
  EXPECT_EQ(records.size(), 99u);
  auto opened = import_with_svg_group_depth_and_interrupt("iptc.jpg", photo, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(opened);
  ASSERT_TRUE(doc::iptc_records(opened->document.metadata));
  EXPECT_EQ(*doc::iptc_records(opened->document.metadata), records);
  ExportOptions layered;
  layered.tiff_layers = true;
  const struct {
    const char* target;
    ExportOptions options;
    const char* dropped;  // the warning, when the file has no place for them
  } cases[] = {
      {"a.jpg", {}, nullptr},
      {"a.tif", {}, nullptr},
      {"a.tif", layered, nullptr},
      {"a.psd", {}, nullptr},
      {"a.ostrel", {}, nullptr},
      {"a.png", {}, "IPTC not supported; it will be dropped"},
      {"a.webp", {}, "IPTC not supported; it will be dropped"},
      {"a.bmp", {}, "IPTC not supported; it will be dropped"},
      {"a.ora", {}, "IPTC metadata is not saved to OpenRaster"},
      {"a.pdf", {}, "IPTC metadata is not supported by PDF; it will be dropped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}", c.target, c.options.tiff_layers ? " with layers" : ""));
    // The whole road returns bytes and warnings together; the banded one further down writes its
    // bytes to the sink and returns only the warnings.
    auto whole = export_with(opened->document, c.target, c.options, {});
    ASSERT_TRUE(whole) << whole.error().message();
    codecs::VectorSink sink;
    auto banded = export_into(opened->document, c.target, c.options, {}, sink);
    ASSERT_TRUE(banded) << banded.error().message();
    // Pairs of pointers let one body check both roads without copying the files; the objects they
    // point to outlive the loop.
    for (const auto& [bytes, warnings] : {std::pair{&whole->bytes, &whole->warnings}, std::pair{&sink.bytes(), &*banded}}) {
      std::vector<std::string> said;
      // Only warnings that mention IPTC are gathered, so a format may warn of other things without
      // failing this test.
      for (const std::string& w : *warnings)
        if (w.find("IPTC") != std::string::npos) said.push_back(w);
      // Compares whole lists: a format that keeps the records must say nothing of them, and one
      // that drops them must say so exactly once.
      EXPECT_EQ(said, c.dropped ? std::vector<std::string>{c.dropped} : std::vector<std::string>{});
      // Where the records were dropped there is nothing to read back, so the import is left out.
      if (c.dropped || std::string_view(c.target) == "a.pdf") continue;
      auto back = import_with_svg_group_depth_and_interrupt(c.target, *bytes, SVG_GROUP_DEPTH, {});
      ASSERT_TRUE(back) << back.error().message();
      const doc::SharedBytes kept = doc::iptc_records(back->document.metadata);
      ASSERT_TRUE(kept);
      EXPECT_EQ(*kept, records);
    }
  }
  // Without metadata, nothing is written and nothing is said.
  ExportOptions bare;
  // Metadata left out by request is not a loss to report, so even PNG, which warned above, must
  // stay silent. JPEG, which can hold the records, must leave them out.
  bare.encode.keep_metadata = false;
  for (const char* target : {"a.jpg", "a.png"}) {
    auto r = export_with(opened->document, target, bare, {});
    ASSERT_TRUE(r);
    for (const std::string& w : r->warnings) EXPECT_EQ(w.find("IPTC"), std::string::npos) << w;
    EXPECT_FALSE(codecs::decode(r->bytes)->metadata.iptc) << target;
  }
}

TEST(ExportEntry, LayeredTiffUnlessOnlyABackground) {
  doc::Document background = rgb();
  // These two locks on the only layer are what make it a Background for the TIFF writer; the plain
  // rgb() used further down differs from this document only by lacking them.
  background.layers[0].locks.transparency = background.layers[0].locks.position = true;
  ExportOptions layers;
  layers.tiff_layers = true;
  auto flat = export_with(background, "a.tiff", ExportOptions{}, {});
  auto kept_flat = export_with(background, "a.tiff", layers, {});
  ASSERT_TRUE(flat && kept_flat);
  // Asking for layers changes no byte when there is only a Background.
  EXPECT_EQ(kept_flat->bytes, flat->bytes);
  EXPECT_FALSE(test::decode(kept_flat->bytes).metadata.image_source_data);

  // Anything more than a Background keeps its layers in the Photoshop tags.
  doc::Document two = background;
  // The copy has the same locks, so it is the second layer that makes the difference here, while
  // rgb() in the loop has one layer without locks.
  two.layers.push_back(two.layers[0]);
  for (const doc::Document& d : {two, rgb()}) {
    auto r = export_with(d, "a.tif", layers, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(test::decode(r->bytes).metadata.image_source_data);
  }
}

TEST(ExportEntry, NativeBundleIsNamedAfterTheFile) {
  const doc::Document d = rgb();
  std::vector<float> progress;
  // The first callback, which asks whether to stop, is left null; only progress is recorded.
  auto r = export_with(d, "dir/My File.ostrel", {}, {nullptr, [&](float p) { progress.push_back(p); }});
  ASSERT_TRUE(r) << r.error().message();
  // An exact list: three reports, rising, the last of them 1. A step added to the bundle's export
  // changes it.
  EXPECT_EQ(progress, (std::vector<float>{0.15f, 0.4f, 1.0f}));
  // Imported under the unrelated name "x", so the name checked next can only have come out of the
  // bundle itself.
  auto back = import_with_svg_group_depth_and_interrupt("x", r->bytes, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->document.name, "My File.ostrel");
  // The new name goes into the file and leaves the caller's document as it was.
  EXPECT_EQ(d.name, "test");
  // Nothing is returned when the document already has the name, or when the path ends in a
  // separator and so names no file.
  EXPECT_FALSE(named_for_file(d, "test"));
  EXPECT_FALSE(named_for_file(d, "dir/"));
  // A backslash separates folders as well, so only the part after it becomes the name.
  EXPECT_EQ(named_for_file(d, "a\\b.png")->name, "b.png");
}

TEST(ExportEntry, Interrupts) {
  const doc::Document d = rgb();
  int asked = 0;
  // Answers yes on the nth question and no on the others. The counter is captured by reference, so
  // it has to be set back to 0 before each export.
  auto on_call = [&](int n) { return ExportCallbacks{[&asked, n] { return ++asked == n; }, nullptr}; };
  // Each of the four points at which a bundle export asks must be able to end it as cancelled.
  for (int n : {1, 2, 3, 4}) {
    asked = 0;
    auto r = export_with(d, "a.ostrel", {}, on_call(n));
    EXPECT_EQ(r.error(), IoError::cancelled()) << n;
  }
  // Without this reset the count would go on from 4, and the first question would already be the
  // fifth.
  asked = 0;
  // A yes reserved for the fifth question is never reached, so the export finishes: it asks no
  // more than four times.
  EXPECT_TRUE(export_with(d, "a.ostrel", {}, on_call(5)));
}

// ---- Targa ----

doc::AlphaChannel channel(std::string name, std::uint32_t w, std::uint32_t h, float value) {
  // A channel with one value over the whole w × h area. It is neither a spot channel nor a file's
  // alpha until a test marks it so.
  doc::AlphaChannel c;
  c.name = std::move(name);
  c.surface.fill_rect(geom::Rect::from_size(w, h), std::vector<float>{value});
  return c;
}

TEST(TargaRules, AlphaByBitsAndChannels) {
  struct Case {
    const char* what;
    // The depth asked for; nullopt leaves the choice to the document, which gets alpha from a
    // single alpha channel or from its own transparency.
    std::optional<std::uint8_t> bits;
    int channels;
    bool transparent;
    std::vector<std::string> warnings;
    ChannelLayout layout;
    std::uint8_t alpha;  // of the first pixel when the result has alpha
  };
  const std::string several = "Targa holds one alpha channel; with several, none was written (as in Photoshop)";
  // The alpha values tell the sources apart: 64 comes from the channel, 128 from the picture's
  // transparency, and 255 means that 32 bits were asked for but nothing supplied an alpha. With
  // two channels neither is chosen, and the alpha is the picture's own again.
  const Case cases[] = {
      {"unset, opaque", std::nullopt, 0, false, {}, ChannelLayout::Rgb, 0},
      {"unset, one channel", std::nullopt, 1, false, {}, ChannelLayout::Rgba, 64},
      {"unset, transparent", std::nullopt, 0, true, {}, ChannelLayout::Rgba, 128},
      {"32, opaque", 32, 0, false, {}, ChannelLayout::Rgba, 255},
      {"32, one channel, transparent", 32, 1, true,
       {"transparency composited over white; the alpha channel is the Targa's alpha"}, ChannelLayout::Rgba, 64},
      {"32, two channels, opaque", 32, 2, false, {several}, ChannelLayout::Rgba, 255},
      {"unset, two channels, transparent", std::nullopt, 2, true, {several}, ChannelLayout::Rgba, 128},
      {"24, two channels, transparent", 24, 2, true,
       {"a 24-bit Targa has no alpha; not saved: \"Alpha 1\", \"Alpha 2\"",
        "transparency composited over white; a 24-bit Targa has no alpha"},
       ChannelLayout::Rgb, 0},
      {"24, opaque", 24, 0, false, {}, ChannelLayout::Rgb, 0},
  };
  for (const Case& c : cases) {
    doc::Document d = rgb(c.transparent ? 128 / 255.0f : 1.0f);
    for (int i = 0; i < c.channels; ++i) d.channels.push_back(channel(fmt::format("Alpha {}", i + 1), 8, 6, 64 / 255.0f));
    // The spot channel is present in every row. Were it counted as alpha, the rows with one
    // channel would turn into rows with several and the rows with none would gain one.
    d.channels.push_back(channel("Spot", 8, 6, 1.0f));
    d.channels.back().spot = std::pair{color::Color{}, 1.0f};
    std::vector<std::string> warnings;
    // This step and tga_image append to the same vector, so each row's list is the full output of
    // both, in order.
    auto image = flat::document_to_image_for(d, warnings, false, false);
    ASSERT_TRUE(image);
    auto tga = flat::tga_image(std::move(*image), d, c.bits, warnings);
    ASSERT_TRUE(tga) << c.what;
    EXPECT_EQ(warnings, c.warnings) << c.what;
    EXPECT_EQ(tga->layout, c.layout) << c.what;
    // In an RGB result the fourth byte is the next pixel's red, so it is read as alpha only when
    // the layout has one.
    if (codecs::has_alpha(tga->layout)) {
      EXPECT_EQ(tga->pixels[3], c.alpha) << c.what;
    }
    if (c.transparent && c.channels == 1) {
      // The red of 0.1 is stored as 26. Over white at alpha 128 it becomes 26 × 128/255 + 255 ×
      // 127/255, about 140. Still finding 26 would mean that the channel had replaced the
      // transparency without the picture being composited first.
      EXPECT_EQ(tga->pixels[0], 140) << "matted over white first";
    }
  }
  // Asking for 32 bits does not add alpha to a grey picture: it stays Gray and the request is
  // answered with a warning.
  doc::Document gray = test::one_layer(ColorMode::Grayscale, color::SampleType::U8, 2, 2, {0.5f, 1.0f});
  std::vector<std::string> warnings;
  auto image = flat::document_to_image_for(gray, warnings, false, false);
  auto tga = flat::tga_image(std::move(*image), gray, 32, warnings);
  EXPECT_EQ(tga->layout, ChannelLayout::Gray);
  EXPECT_EQ(warnings, std::vector<std::string>{"32-bit Targa applies to RGB images; the grayscale image is written as it is"});

  doc::Document one = rgb();
  one.channels.push_back(channel("Alpha 1", 8, 6, 1.0f));
  // A 2 × 2 RGB image takes 2 × 2 × 3 = 12 bytes. The document's channel is 8 × 6, and the
  // mismatch is an error; the channel is not scaled to fit.
  auto small = *codecs::Image::from_raw(2, 2, ChannelLayout::Rgb, codecs::SampleType::U8, Bytes(12, 0));
  EXPECT_EQ(flat::tga_image(small, one, std::nullopt, warnings).error().message(),
            "unsupported: the composite and the alpha channel differ in size");
}

// ---- alpha channels in other flat files ----

// The channel a Targa's alpha opened as is the alpha of every file that holds one, when it is the
// one alpha channel of an opaque picture (so a Targa converted to PNG keeps its transparency); any
// other alpha channel, a saved selection, is not transparency: it stays out of the file, and so
// does a Targa's channel the file does not get (the file holds no alpha, the picture has
// transparency of its own, or there are several channels), each named in a warning. A spot channel
// is none of them.
TEST(FlatAlphaChannels, OnlyTheFilesOwnAlphaIsTheAlpha) {
  struct Case {
    const char* path;
    ColorMode mode;
    int channels;
    bool file_alpha;  // the first channel is the one a Targa's alpha opened as
    bool transparent;
    ChannelLayout written;
    std::uint8_t alpha;  // of the first pixel, where the file has alpha
    std::string warning;  // the channel warning, or empty
  };
  // The pairs of rows to compare differ in one flag. The same single channel on an opaque RGB
  // picture gives PNG an alpha of 64 when it is marked as the file's alpha, and an opaque file
  // with a warning when it is not. With transparency as well, the picture's 128 wins and the
  // channel is named as left out.
  const Case cases[] = {
      {"a.png", ColorMode::Rgb, 1, true, false, ChannelLayout::Rgba, 64, ""},
      {"a.tif", ColorMode::Rgb, 1, true, false, ChannelLayout::Rgba, 64, ""},
      {"a.webp", ColorMode::Rgb, 1, true, false, ChannelLayout::Rgba, 64, ""},
      {"a.png", ColorMode::Grayscale, 1, true, false, ChannelLayout::GrayA, 64, ""},
      {"a.tif", ColorMode::Cmyk, 1, true, false, ChannelLayout::CmykA, 64, ""},
      {"a.png", ColorMode::Rgb, 0, false, false, ChannelLayout::Rgb, 0, ""},
      {"a.png", ColorMode::Rgb, 1, false, false, ChannelLayout::Rgb, 0, "alpha channel not saved in Png: \"Alpha 1\""},
      {"a.tif", ColorMode::Rgb, 1, false, false, ChannelLayout::Rgb, 0, "alpha channel not saved in Tiff: \"Alpha 1\""},
      {"a.webp", ColorMode::Rgb, 1, false, false, ChannelLayout::Rgb, 0,
       "alpha channel not saved in WebP: \"Alpha 1\""},
      {"a.png", ColorMode::Grayscale, 1, false, false, ChannelLayout::Gray, 0,
       "alpha channel not saved in Png: \"Alpha 1\""},
      {"a.png", ColorMode::Rgb, 1, false, true, ChannelLayout::Rgba, 128,
       "alpha channel not saved in Png: \"Alpha 1\""},
      {"a.jpg", ColorMode::Rgb, 1, true, false, ChannelLayout::Rgb, 0, "alpha channel not saved in Jpeg: \"Alpha 1\""},
      {"a.png", ColorMode::Rgb, 1, true, true, ChannelLayout::Rgba, 128, "alpha channel not saved in Png: \"Alpha 1\""},
      {"a.png", ColorMode::Rgb, 2, true, false, ChannelLayout::Rgb, 0,
       "alpha channels not saved in Png: \"Alpha 1\", \"Alpha 2\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} channel(s){}{}", c.path, c.channels, c.file_alpha ? ", the file's alpha" : "",
                             c.transparent ? ", transparent" : ""));
    const float a = c.transparent ? 128 / 255.0f : 1.0f;
    // The number of values follows the mode: three, one or four colours, then alpha.
    doc::Document d = c.mode == ColorMode::Rgb         ? rgb(a)
                      : c.mode == ColorMode::Grayscale ? test::one_layer(c.mode, color::SampleType::U8, 8, 6, {0.5f, a})
                                                       : test::one_layer(c.mode, color::SampleType::U8, 8, 6, {0, 0, 0, 0, a});
    for (int i = 0; i < c.channels; ++i) d.channels.push_back(channel(fmt::format("Alpha {}", i + 1), 8, 6, 64 / 255.0f));
    // Only the first channel is marked, so the row with two channels shows that a second one keeps
    // even a marked channel out of the file. The rows that set the flag have at least one channel,
    // which front() relies on.
    if (c.file_alpha) d.channels.front().file_alpha = true;
    // Added last, so it is never the front channel marked above. As the warnings are compared
    // whole, "Spot" must not be named in them.
    d.channels.push_back(channel("Spot", 8, 6, 1.0f));
    d.channels.back().spot = std::pair{color::Color{}, 1.0f};
    auto r = export_with(d, c.path, {}, {});
    ASSERT_TRUE(r) << r.error().message();
    std::vector<std::string> about;
    // The text also matches the plural "alpha channels", so both forms of the warning are caught.
    for (const std::string& w : r->warnings)
      if (w.find("alpha channel") != std::string::npos) about.push_back(w);
    EXPECT_EQ(about, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    const codecs::Image file = test::decode(r->bytes);
    EXPECT_EQ(file.layout, c.written);
    if (codecs::has_alpha(file.layout)) {
      // The count of colours is also the index of the first pixel's alpha: 1 for GrayA, 3 for
      // Rgba, 4 for CmykA.
      EXPECT_EQ(file.pixels[codecs::color_channels(file.layout)], c.alpha);
    }
  }
}

// An indexed document keeps its colours as a palette PNG, and the alpha its file opened with goes
// into the palette's transparency: an entry for each pair of colour and alpha the pixels take, the
// table's entries where they were when the pairs fit beside them, only the entries in use when they
// do not. Pairs that no palette holds, and a channel that is no file's alpha, are said to be left
// out, and the file is opaque.
TEST(FlatAlphaChannels, APalettePngCarriesTheFilesAlphaAsItsTransparency) {
  struct Case {
    const char* what;
    std::size_t entries;  // of the table; the pixels take the first two
    std::uint32_t width;  // each column's alpha differs, each row's colour
    bool file_alpha;
    bool carried;
  };
  // A palette holds 256 entries. Two colours by 8 alphas make 16 pairs, which fit beside a table
  // of 4 but not beside one of 250, where unused entries have to give way. At a width of 200 there
  // are 400 pairs, too many for a palette even by themselves.
  const Case cases[] = {{"pairs beside the table", 4, 8, true, true},
                        {"pairs in place of the unused entries", 250, 8, true, true},
                        {"more pairs than a palette holds", 4, 200, true, false},
                        {"a saved selection", 4, 8, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    doc::Document d("indexed", c.width, 2, ColorMode::Indexed, color::SampleType::U8);
    // The layer of an indexed document holds RGB samples; the table set further down is what ties
    // them to palette entries.
    doc::Layer layer =
        doc::Layer::raster("Background", color::PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
    // The first row is white and the second, written below, is blue, matching the first two
    // entries of the table.
    layer.content.raster()->write_region(geom::Rect::from_size(c.width, 1),
                                         std::vector<float>(std::size_t{c.width} * 4, 1.0f));
    std::vector<float> blue;
    for (std::uint32_t x = 0; x < c.width; ++x) blue.insert(blue.end(), {0.0f, 0.0f, 1.0f, 1.0f});
    layer.content.raster()->write_region(geom::Rect{0, 1, static_cast<std::int32_t>(c.width), 2}, blue);
    d.layers.push_back(std::move(layer));
    // The filler colour is used by no pixel, so these entries are the ones that may be given up.
    // The next two lines need a table of at least two.
    std::vector<std::array<std::uint8_t, 3>> colours(c.entries, {9, 9, 9});
    colours[0] = {255, 255, 255};
    colours[1] = {0, 0, 255};
    d.color_table = doc::ColorTable{colours, std::nullopt};
    doc::AlphaChannel alpha;
    alpha.name = "Alpha 1";
    alpha.file_alpha = c.file_alpha;
    std::vector<float> ramp;
    for (int y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x)
        ramp.push_back(static_cast<float>(x) / static_cast<float>(c.width - 1));
    alpha.surface.write_region(geom::Rect::from_size(c.width, 2), ramp);
    d.channels.push_back(std::move(alpha));

    auto r = export_with(d, "a.png", {}, {});
    ASSERT_TRUE(r) << r.error().message();
    const auto table = codecs::png::palette(r->bytes);
    // Holds for the rows without carried alpha too: the colours still go into a palette when the
    // channel is left out.
    ASSERT_TRUE(table);
    const codecs::Image file = test::decode(r->bytes);
    if (!c.carried) {
      // Only the last warning is compared, as others may come before it.
      EXPECT_EQ(r->warnings.back(), "alpha channel not saved in Png: \"Alpha 1\"");
      EXPECT_EQ(file.layout, ChannelLayout::Rgb);
      continue;
    }
    // The number counts pairs, 2 × 8 = 16, in both carried rows, although one of them starts from
    // a table of 250 entries.
    EXPECT_EQ(r->warnings, std::vector<std::string>{
                               fmt::format("written as an 8-bit palette PNG ({} colours)", 2 * c.width)});
    ASSERT_EQ(file.layout, ChannelLayout::Rgba);
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint8_t* p = file.pixels.data() + (std::size_t{y} * c.width + x) * 4;
        EXPECT_EQ(p[2], 255) << x << "," << y;
        // Blue is 255 in white and in blue alike, so red is what tells the rows apart.
        EXPECT_EQ(p[0], y == 0 ? 255 : 0) << x << "," << y;
        // The same ramp as was written into the channel, rounded to a byte.
        EXPECT_EQ(p[3], std::lround(255.0 * x / (c.width - 1))) << x << "," << y;
      }
  }
}

TEST(TargaRules, TheChannelIsTheFilesAlpha) {
  doc::Document d = rgb();
  d.channels.push_back(channel("Alpha 1", 8, 6, 0.25f));
  auto r = export_with(d, "a.tga", {}, {});
  ASSERT_TRUE(r);
  const codecs::Image back = test::decode(r->bytes);
  ASSERT_EQ(back.layout, ChannelLayout::Rgba);
  EXPECT_EQ(back.pixels[3], 64);
  EXPECT_EQ(back.pixels[0], 26);
}

// ---- Paths ----

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
  }
  // One test takes the write permission from the folder. It has to be given back first, or the
  // files inside could not be removed.
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    std::filesystem::remove_all(dir_);
  }
  // Sorted because a directory is listed in no fixed order. Every name is returned, so a temporary
  // file left behind by a save would show up in the comparisons.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  ostrel::test_support::TempFolder folder_{"ostrel-io-files"};
  std::filesystem::path dir_;
};

TEST_F(FilesTest, SavesAtomicallyAndOpensBack) {
  const doc::Document d = rgb(0.5f);
  // The layer is half transparent, which JPEG cannot hold, so the save succeeds with a warning.
  auto warnings = export_to_path(d, dir_ / "out.jpg", {});
  ASSERT_TRUE(warnings) << warnings.error().message();
  EXPECT_EQ(warnings->front(), "transparency composited over white for Jpeg");
  auto opened = import_path(dir_ / "out.jpg");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->document.name, "out.jpg");
  EXPECT_EQ(opened->document.size.width, 8u);
  ASSERT_TRUE(export_to_path(d, dir_ / "bundle.qelpak", {}));
  // Exactly the two saved files: nothing else may remain in the folder after a successful save.
  EXPECT_EQ(entries(), (std::vector<std::string>{"bundle.qelpak", "out.jpg"}));
}

TEST_F(FilesTest, AFailedSaveLeavesNoFileAndTheTargetUnchanged) {
  const doc::Document d = rgb();
  // Three bytes that are no picture, so any write to the target would be noticed.
  const Bytes before = {1, 2, 3};
  {
    std::FILE* f = std::fopen((dir_ / "keep.pcx").c_str(), "wb");
    std::fwrite(before.data(), 1, before.size(), f);
    std::fclose(f);
  }
  auto r = export_to_path(d, dir_ / "keep.pcx", {});
  ASSERT_FALSE(r);
  // The refusal is of kind Document, since the writer turned the document down; a folder that
  // cannot be written to gives Write further below.
  EXPECT_EQ(r.error().kind(), FileError::Kind::Document);
  EXPECT_EQ(r.error().message(), "unsupported: PCX cannot be written in this build");
  EXPECT_EQ(test::read_bytes(dir_ / "keep.pcx"), before);
  // This target did not exist before, and the listing that follows shows that the failed save did
  // not create it.
  EXPECT_FALSE(export_to_path(d, dir_ / "new.dds", {}));
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.pcx"});

  // Root may write whatever the permission bits say, so the failure could not be brought about
  // under that user.
  if (::geteuid() != 0) {
    // Without the write bit no entry can be added to the folder or replaced, while reading and
    // entering it still work.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    r = export_to_path(d, dir_ / "keep.png", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), FileError::Kind::Write);
    EXPECT_TRUE(r.error().message().starts_with("cannot save ")) << r.error().message();
  }
}

TEST_F(FilesTest, ReadErrorsNameThePath) {
  const auto missing = dir_ / "missing.png";
  auto r = import_path(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), FileError::Kind::Read);
  // The operating system's reason follows the path, so only the beginning of the message is
  // compared.
  EXPECT_TRUE(r.error().message().starts_with(missing.string() + ": ")) << r.error().message();
  std::FILE* f = std::fopen((dir_ / "junk.png").c_str(), "wb");
  std::fputs("not a picture", f);
  std::fclose(f);
  // The contents decide, not the .png ending. The file was read without trouble, so the message is
  // the decoder's own and has no path in front.
  EXPECT_EQ(import_path(dir_ / "junk.png").error().message(), "codec: unrecognized image format");
}

}  // namespace
}  // namespace ostrel::io
