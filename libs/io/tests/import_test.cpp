// The import entry: which reader each kind of file reaches, the name rules, the native bundle
// branch and cancellation.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "helpers.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/svg.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/raw/identify.hpp"

namespace ostrel::io {
namespace {

using test::Bytes;
using test::bytes_of;

// A ZIP whose first entry is a stored "mimetype" holding `content`.
Bytes zip_with_mimetype(std::string_view content) {
  // The fixed start of a ZIP local file header, 18 bytes: the signature, version 10, then zeros
  // for the flags, the method (0 is stored), the time, the date and the checksum. The sizes must
  // follow directly, as the header has no padding. No central directory is written, so this is
  // enough to sniff the type but not to open as an archive.
  Bytes b = {'P', 'K', 3, 4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto n = static_cast<std::uint32_t>(content.size());
  // The sizes go low byte first, and both are the same because a stored entry isn't compressed:
  // "image/openraster" is 16 characters, so each is written as 16, 0, 0, 0.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));  // compressed size
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));  // size
  // The name's length, 8 for "mimetype", and an extra field of length 0, two bytes each. With no
  // extra field the content starts right after the name, at offset 38.
  b.insert(b.end(), {8, 0, 0, 0});
  b.insert(b.end(), {'m', 'i', 'm', 'e', 't', 'y', 'p', 'e'});
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

Bytes small_png() {
  // 12 bytes are 2 x 2 pixels of 3 samples, all 200.
  auto image = codecs::Image::from_raw(2, 2, codecs::ChannelLayout::Rgb, codecs::SampleType::U8, Bytes(12, 200));
  return *codecs::encode(*image, codecs::Format::Png, {});
}

// Folds both outcomes into one string, so a table can expect either a success, "opened " and the
// document's name, or the start of an error.
std::string import_message(std::string_view name, const Bytes& bytes) {
  auto r = import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, {});
  return r ? "opened " + r->document.name : r.error().message();
}

TEST(ImportEntry, SniffingOrder) {
  const Bytes png = small_png();
  const Bytes jpeg = test::read_bytes(test::testdata("jpeg/gray.jpg"));
  struct Case {
    const char* name;
    Bytes bytes;
    std::string want;
  };
  const std::string no_format = "codec: unrecognized image format";
  // The OpenRaster pair with a line feed shows the type is matched exactly: "image/openraster\n"
  // is not recognised in x.zip, and it takes the name x.ORA to reach that reader. The Krita type
  // is accepted with white space around it. The file named just .ora has no extension, so its four
  // bytes are left with no reader.
  const Case cases[] = {
      {"picture.QELPAK", png, "corrupt .ostrel document: "},
      {"x.afphoto", {1, 2, 3},
       "unsupported: damaged Affinity file: missing container signature; its embedded preview can't be read either "
       "(damaged Affinity file: missing container signature)"},
      {"x.bin", {0x00, 0xFF, 0x4B, 0x41, 0}, "unsupported: damaged Affinity file: truncated data"},
      {"x.png", {1, 2, 3}, no_format},
      {"x.zip", zip_with_mimetype("image/openraster"), "OpenRaster: "},
      {"x.zip", zip_with_mimetype("image/openraster\n"), no_format},
      {"x.ORA", zip_with_mimetype("image/openraster\n"), "OpenRaster: "},
      {".ora", {1, 2, 3, 4}, no_format},
      {"x.zip", zip_with_mimetype(" \tapplication/x-krita\r\n"), "Krita: "},
      {"x.kra", png, "opened x.kra"},
      {"x.kra", {1, 2, 3, 4}, "Krita: not a zip archive"},
      {"x.krz", {1, 2, 3, 4}, "Krita: not a zip archive"},
      {"x.pdn", png, "PDN: unsupported document signature (expected PDN3)"},
      {"x.bin", bytes_of("PDN3xxxx"), "PDN: truncated document"},
      {"x.psd", bytes_of("8BPS\0\1"), "PSD: "},
      {"x.SVGZ", {0x1F, 0x8B, 8, 0}, "SVG: the compressed SVG couldn't be inflated: "},
      {"x.svg", {1, 2, 3, 4}, "SVG: SVG data parsing failed cause "},
      {"x.txt", bytes_of("\xEF\xBB\xBF  <svg xmlns='http://www.w3.org/2000/svg'/>"), "opened x.txt"},
      {"x.svg", jpeg, "opened x.svg"},
  };
  // Only the start is compared, since several expected texts stop where the reader's own detail
  // begins. The second import runs only when a case fails, to show the whole message.
  for (const Case& c : cases) EXPECT_TRUE(import_message(c.name, c.bytes).starts_with(c.want)) << c.name << ": " << import_message(c.name, c.bytes);
}

// The format a target with no extension of its own is written in: the one the import reads the
// bytes as, by its name's tests and in its order, when that format is written too; nothing for the
// kinds only read.
TEST(ImportEntry, TheFormatReadAsIsTheOneWrittenBack) {
  const Bytes png = small_png();
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::string> written;
  };
  // "stdin" has no extension, so for those cases the bytes alone decide. No value stands both for
  // kinds that are read but not written and for bytes that nothing recognises, such as 1, 2, 3.
  const Case cases[] = {
      {"stdin", png, "png"},
      {"photo.jpg", png, "png"},  // the bytes, not the name
      {"stdin", test::read_bytes(test::testdata("jpeg/gray.jpg")), "jpg"},
      {"stdin", test::read_bytes(test::testdata("tiff/seq-4c-8b-rgba.tiff")), "tif"},
      {"stdin", test::read_bytes(test::testdata("psd/adj_clipped.psd")), "psd"},
      {"stdin", test::read_bytes(test::testdata("psb/1layer.psb")), "psb"},
      {"stdin", zip_with_mimetype("image/openraster"), "ora"},
      {"stdin", zip_with_mimetype("application/x-krita"), std::nullopt},
      {"stdin", bytes_of("PDN3xxxx"), std::nullopt},
      {"stdin", bytes_of("<svg xmlns='http://www.w3.org/2000/svg'/>"), std::nullopt},
      {"stdin", test::read_bytes(test::testdata("raw/canon_eos_6d_lossy.dng")), std::nullopt},
      {"stdin", test::read_bytes(test::testdata("pcx/01r_00.pcx")), std::nullopt},  // read, not written
      {"stdin", {1, 2, 3}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(format_read_as(c.name, c.bytes), c.written) << c.name;
  // The bundle is made here by the exporter, which picks the native format from the .ostrel name;
  // the bytes are then asked about as "stdin", so the name can't help.
  const auto bundle = export_with(test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 4, 4, {0, 0, 0, 1}),
                                  "x.ostrel", {}, {});
  ASSERT_TRUE(bundle) << bundle.error().message();
  EXPECT_EQ(format_read_as("stdin", bundle->bytes), "ostrel");
}

// NEF and DNG files are laid out as TIFF, so a TIFF signature alone doesn't settle the reader. Two
// of the three are told by the refusal that names their kind, and the DNG by opening.
TEST(ImportEntry, CameraRawFilesAreToldApartFromTiff) {
  const std::pair<const char*, const char*> files[] = {
      {"raw/exiftool_Nikon_stripped.nef", "unsupported camera raw: Nikon compressed NEF"},
      {"raw/canon_eos_6d_lossy.dng", "opened"},
      {"raw/exiftool_CanonRaw_stripped.cr3", "unsupported camera raw: Canon CR3"},
  };
  for (const auto& [file, want] : files) {
    const Bytes bytes = test::read_bytes(test::testdata(file));
    EXPECT_TRUE(import_message(file, bytes).starts_with(want)) << import_message(file, bytes);
  }
}

TEST(ImportEntry, NativeBundleRoundTrip) {
  doc::Document d = test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 300, 200, {0.2f, 0.4f, 0.6f, 1.0f});
  // Differs from the 72 that kept_resolution falls back to, so a resolution lost on the way
  // through the bundle would show.
  d.resolution_dpi = 240;
  auto saved = export_with(d, "out/keep.qelpak", {}, {});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(saved->warnings.empty());
  // The second name has an extension that says nothing about the format, so that bundle has to be
  // found by its content.
  for (const char* name : {"keep.qelpak", "keep.bin"}) {
    auto opened = import_with_svg_group_depth_and_interrupt(name, saved->bytes, SVG_GROUP_DEPTH, {});
    ASSERT_TRUE(opened) << name << ": " << opened.error().message();
    // The name comes from the path the bundle was saved to, without its folder, and not from the
    // name it is opened under: keep.bin also gives keep.qelpak.
    EXPECT_EQ(opened->document.name, "keep.qelpak");
    EXPECT_EQ(opened->document.resolution_dpi, 240.0f);
    EXPECT_EQ(opened->document.layers.size(), 1u);
    EXPECT_FALSE(opened->import_only || opened->preview_only);
    EXPECT_TRUE(opened->warnings.empty());
  }
  // The export puts the new name in the bundle only; the caller's document keeps its own.
  EXPECT_EQ(d.name, "test");
}

TEST(ImportEntry, CancellationAndProgress) {
  const Bytes png = small_png();
  // Shared by both stop callbacks, so it must go back to 0 between them. Left at 1 after the first
  // import, the second callback would count 2 at its first question and stop before the reader
  // ran.
  int asked = 0;
  std::vector<float> progress;
  ExportCallbacks stop_at_start{[&] { return ++asked == 1; }, nullptr};
  EXPECT_EQ(import_message("a.png", png), "opened a.png");
  auto r = import_with_svg_group_depth_and_interrupt("a.png", png, SVG_GROUP_DEPTH, stop_at_start);
  EXPECT_EQ(r.error().message(), "cancelled");
  // Asked once before and once after the reader: a stop raised while it ran still cancels.
  asked = 0;
  ExportCallbacks stop_after{[&] { return ++asked == 2; }, [&](float p) { progress.push_back(p); }};
  r = import_with_svg_group_depth_and_interrupt("a.png", png, SVG_GROUP_DEPTH, stop_after);
  EXPECT_EQ(r.error(), IoError::cancelled());
  // A cancelled import reports no progress, even when the reader had already finished.
  EXPECT_TRUE(progress.empty());
  // Either callback may be null: here nothing can cancel, and the import reports exactly one step,
  // 1.0, at its end.
  ExportCallbacks quiet{nullptr, [&](float p) { progress.push_back(p); }};
  ASSERT_TRUE(import_with_svg_group_depth_and_interrupt("a.png", png, SVG_GROUP_DEPTH, quiet));
  EXPECT_EQ(progress, std::vector<float>{1.0f});
}

TEST(ImportEntry, NameRules) {
  struct Case {
    const char* path;
    std::optional<std::string_view> ext;
  };
  // No value and an empty one differ: "name." has an extension that is empty, while "x" has none.
  // A leading dot doesn't start an extension, nor does a dot in a folder's name, and of several
  // dots the last one counts.
  const Case cases[] = {
      {"dir/photo.JPG", "JPG"}, {".ora", std::nullopt}, {"dir.d/name", std::nullopt}, {"a\\b.tar.gz", "gz"},
      {"name.", ""},           {"x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extension(c.path), c.ext) << c.path;
  EXPECT_TRUE(has_extension("A.Kra", "kra"));
  EXPECT_FALSE(has_extension("a.krab", "kra"));
  EXPECT_EQ(file_name("a/b\\c.png"), "c.png");
  // A difference as small as 0.005 ppi passes without a warning. In the next check the first
  // argument is the horizontal value, the one the document keeps.
  EXPECT_FALSE(unequal_resolution_warning(300, 300.005));
  EXPECT_EQ(unequal_resolution_warning(300, 150),
            "the vertical resolution (150.00 ppi) differs from the horizontal (300.00 ppi); the document keeps "
            "300.00 ppi for both");
}

// A file's resolution outside what a document holds is kept at the nearer edge, with the file's
// value and the kept one named; the default stands for one that is not a number.
TEST(ImportNames, ResolutionsAreKeptWithinWhatADocumentHolds) {
  // Both edges, 1 and 10000, are inside the range and give no warning. Infinity goes to the upper
  // edge like any large number, but a NaN is neither above nor below the range, so it gets 72
  // instead of an edge.
  const struct {
    float file;
    float kept;
    const char* shown;  // the file's value as the warning names it; none when it is kept
  } cases[] = {
      {300, 300, nullptr},
      {1, 1, nullptr},
      {10000, 10000, nullptr},
      {54546084, 10000, "54546084"},
      {10000.5f, 10000, "10000.5"},
      {0.0254f, 1, "0.0254"},
      {0, 1, "0"},
      {-72, 1, "-72"},
      {std::numeric_limits<float>::infinity(), 10000, "inf"},
      {std::numeric_limits<float>::quiet_NaN(), 72, "NaN"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so the count below is that of a single call.
    std::vector<std::string> warnings;
    EXPECT_EQ(kept_resolution(c.file, warnings), c.kept) << c.file;
    if (!c.shown) {
      EXPECT_TRUE(warnings.empty()) << c.file;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << c.file;
    // The file's value is spelled out in the table and not formatted from the float, because fmt
    // writes "nan" where the warning says "NaN".
    EXPECT_EQ(warnings[0], fmt::format("the file's resolution ({} ppi) is outside the 1 to 10000 ppi a document holds; "
                                       "the document keeps {} ppi",
                                       c.shown, c.kept));
  }
}

TEST(SvgSniff, ContentTest) {
  struct Case {
    std::string text;
    bool svg;
  };
  // Byte order marks, white space, an XML declaration, a doctype and comments may come before the
  // svg element, but another element may not, even with an svg inside it. The tag is matched in
  // lower case, and one that follows 5000 spaces isn't found.
  const Case cases[] = {
      {"<svg>", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF \n\t<svg width='1'/>", true},
      {"\xE3\x80\x80<svg/>", true},  // an ideographic space is white space too
      {"<?xml version='1.0'?><svg/>", true},
      {"<?xml version='1.0'?><html/>", false},
      {"<!DOCTYPE svg><svg/>", true},
      {"<!-- a --><svg/>", true},
      {"<!-- a --><p/>", false},
      {"<SVG>", false},
      {"<sv", false},
      {"<html><svg/></html>", false},
      {std::string(5000, ' ') + "<svg/>", false},
  };
  // Cut to 40 characters so that a failure doesn't print the 5000 spaces.
  for (const Case& c : cases) EXPECT_EQ(svg::is_svg(bytes_of(c.text)), c.svg) << c.text.substr(0, 40);
}

// These prefixes are the ones the import tables above match on. An unknown format names the path
// as given, folder included, and the camera raw and native errors show the wrapped error's own
// text with no reader's prefix.
TEST(IoErrors, Display) {
  EXPECT_EQ(IoError::cancelled().message(), "cancelled");
  EXPECT_EQ(IoError::unknown_format("dir/scan").message(), "unknown file format: dir/scan");
  EXPECT_EQ(IoError::pdn("x").message(), "PDN: x");
  EXPECT_EQ(IoError::krita("x").message(), "Krita: x");
  EXPECT_EQ(IoError::open_raster("x").message(), "OpenRaster: x");
  EXPECT_EQ(IoError::psd("x").message(), "PSD: x");
  EXPECT_EQ(IoError::svg("x").message(), "SVG: x");
  EXPECT_EQ(IoError::raw(raw::RawError::malformed("bad strip")).message(), "malformed camera raw: bad strip");
  EXPECT_EQ(IoError::native(format::FormatError::corrupt("no manifest")).message(),
            "corrupt .ostrel document: no manifest");
  EXPECT_EQ(IoError::codec(codecs::CodecError::unrecognized()).message(), "codec: unrecognized image format");
}

}  // namespace
}  // namespace ostrel::io
