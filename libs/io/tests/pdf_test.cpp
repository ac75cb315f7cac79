// The PDF page writer's exact layout and the PDF export of documents, checked by reading the file
// back here and by qpdf when it is installed.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "helpers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/io/pdf.hpp"

namespace ostrel::io {
namespace {

using color::ColorMode;
using test::Bytes;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// `size` is an upper bound on the plain data, and the result is trimmed to what zlib wrote. The
// buffer has one byte more, so a bound of 0 still gives zlib somewhere to write, and a stream one
// byte too long comes back longer and fails the caller's comparison.
Bytes inflate(std::string_view packed, std::size_t size) {
  Bytes out(size + 1);
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(packed.data()), packed.size()), Z_OK);
  out.resize(n);
  return out;
}

// The dictionary and the inflated stream of object `n`.
std::pair<std::string, Bytes> object(const std::string& pdf, int n, std::size_t size_hint = 1 << 20) {
  // The newline after "obj" keeps references such as "2 0 R" from matching. Numbers here stay at 7
  // or below, so no object's head is the tail of another's.
  const std::string head = std::to_string(n) + " 0 obj\n";
  const std::size_t at = pdf.find(head);
  EXPECT_NE(at, std::string::npos) << n;
  const std::size_t end = pdf.find("\nendobj\n", at);
  const std::string body = pdf.substr(at + head.size(), end - at - head.size());
  const std::size_t s = body.find(">>\nstream\n");
  // Objects without a stream, such as the catalog and the font, return their whole body and no
  // bytes.
  if (s == std::string::npos) return {body, {}};
  // The 10 skips ">>\nstream\n". The end is searched from the back, so packed bytes that happen to
  // spell the keyword do not cut the stream short.
  const std::size_t data = s + 10, stop = body.rfind("\nendstream");
  return {body.substr(0, s + 2), inflate(std::string_view(body).substr(data, stop - data), size_hint)};
}

// The table counts the free entry 0 as well, so 6 objects give "0 7" followed by that entry.
std::string fmt_head(int objects) { return "0 " + std::to_string(objects + 1) + "\n0000000000 65535 f \n"; }

// Follows the path a PDF reader takes: the offset after the last startxref leads to the table, and
// each entry leads to an object's head. The ASSERT lines leave only this helper, so the calling
// test goes on after a failure.
void expect_xref_points_at_objects(const std::string& pdf, int objects) {
  const std::size_t startxref = pdf.rfind("startxref\n");
  const std::size_t xref = std::stoul(pdf.substr(startxref + 10));
  ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  const std::string head = fmt_head(objects);
  ASSERT_EQ(pdf.compare(xref + 5, head.size(), head), 0);
  // Skips "xref\n" and the head, which already contains entry 0, and so lands on the entry of
  // object 1.
  std::size_t entry = xref + 5 + head.size();
  // Entries have a fixed width of 20 bytes: ten digits of offset, then ten bytes of generation,
  // the letter n and the line end. A line end of another length would shift every later entry.
  for (int n = 1; n <= objects; ++n, entry += 20) {
    const std::size_t offset = std::stoul(pdf.substr(entry, 10));
    EXPECT_EQ(pdf.compare(entry + 10, 10, " 00000 n \n"), 0);
    // The 7 is the length of " 0 obj\n" after the number's digits.
    EXPECT_EQ(pdf.compare(offset, std::to_string(n).size() + 7, std::to_string(n) + " 0 obj\n"), 0) << n;
  }
  EXPECT_NE(pdf.find("trailer\n<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R >>\nstartxref\n"),
            std::string::npos);
  EXPECT_TRUE(pdf.ends_with("\n%%EOF\n"));
}

bool qpdf_accepts(const Bytes& pdf) {
  if (!base::testing::need_peer("qpdf")) return false;
  const ostrel::test_support::TempFolder folder("ostrel-pdf");
  const auto path = folder.path() / "page.pdf";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(pdf.data(), 1, pdf.size(), f);
  // Closing flushes the buffered bytes, which must be on disk before qpdf reads the file.
  std::fclose(f);
  // The path is quoted because the command goes through a shell. qpdf exits with a nonzero status
  // for warnings too, so a file it merely complains about is not accepted.
  const int rc = std::system(("qpdf --check '" + path.string() + "' >/dev/null 2>&1").c_str());
  std::filesystem::remove(path);
  return rc == 0;
}

TEST(PdfWriter, LayoutToTheByte) {
  pdf::PrintPage page;
  page.pixels = {10, 20, 30, 40, 50, 60};
  page.width = 2;
  page.height = 1;
  // The image fills the page and its x and y are left at their defaults, which the content stream
  // below shows as 0.000 0.000.
  page.page_width = page.w = 612;
  page.page_height = page.h = 792;
  const std::string pdf = text(*pdf::print_pdf(page));
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  expect_xref_points_at_objects(pdf, 6);
  EXPECT_EQ(object(pdf, 1).first, "<< /Type /Catalog /Pages 2 0 R >>");
  EXPECT_NE(object(pdf, 3).first.find("/MediaBox [0 0 612.00 792.00]"), std::string::npos);
  EXPECT_EQ(text(object(pdf, 4).second),
            "q 1 g 0 0 612.00 792.00 re f Q\nq 612.000 0 0 792.000 0.000 0.000 cm /Im0 Do Q\nq 0 G 0.3 w\nQ\n");
  const auto [image, pixels] = object(pdf, 5);
  EXPECT_NE(image.find("/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode"),
            std::string::npos);
  EXPECT_EQ(pixels, page.pixels);
  EXPECT_EQ(object(pdf, 6).first, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // The seventh object exists only for an ICC profile, as the tagged page further down shows.
  EXPECT_EQ(pdf.find("7 0 obj"), std::string::npos);

  page.channels = 4;
  // 2 × 1 pixels of 4 channels need 8 bytes.
  page.pixels.resize(8);
  EXPECT_NE(text(*pdf::print_pdf(page)).find("/ColorSpace /DeviceCMYK"), std::string::npos);
  page.icc = Bytes{1, 2, 3, 4, 5};
  const std::string tagged = text(*pdf::print_pdf(page));
  expect_xref_points_at_objects(tagged, 7);
  // The profile replaces the plain device colour space, which remains as the profile's /Alternate.
  EXPECT_NE(object(tagged, 5).first.find("/ColorSpace [/ICCBased 7 0 R]"), std::string::npos);
  const auto [icc, profile] = object(tagged, 7);
  EXPECT_TRUE(icc.starts_with("<< /N 4 /Alternate /DeviceCMYK /Filter /FlateDecode /Length ")) << icc;
  EXPECT_EQ(profile, *page.icc);
}

TEST(PdfWriter, MarksTextAndMirroring) {
  pdf::PrintPage page;
  page.pixels = {1, 2, 3};
  page.width = page.height = 1;
  page.page_width = 612;
  page.page_height = 792;
  page.x = 100;
  page.y = 200;
  page.w = 50;
  page.h = 40;
  // The two UTF-8 bytes of the accented letter become a single "?", and parentheses and the
  // backslash are escaped because they delimit or escape a PDF string.
  page.labels = "Caf\xC3\xA9 (1) \\";
  page.description = "Shot at dawn";
  const std::string plain = text(object(text(*pdf::print_pdf(page)), 4).second);
  // The group for the marks is written even when it has nothing to draw.
  EXPECT_NE(plain.find("q 0 G 0.3 w\nQ\n"), std::string::npos);
  // Without marks the label sits 6 points above the image and the description 14 below it.
  EXPECT_NE(plain.find("BT /F1 8 Tf 0 g 100.00 246.00 Td (Caf? \\(1\\) \\\\) Tj ET\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("BT /F1 8 Tf 0 g 100.00 186.00 Td (Shot at dawn) Tj ET\n"), std::string::npos) << plain;

  page.corner_crop_marks = page.center_crop_marks = page.registration_marks = true;
  // The matrix maps x to 612 - x, so an image spanning 100 to 150 lands at 462 to 512. The white
  // background is painted before it, and the group closes after the last text, so the labels are
  // mirrored too.
  page.emulsion_down = true;
  const std::string all = text(*pdf::print_pdf(page));
  expect_xref_points_at_objects(all, 6);
  const std::string content = text(object(all, 4).second);
  EXPECT_TRUE(content.starts_with("q 1 g 0 0 612.00 792.00 re f Q\nq -1 0 0 1 612.00 0 cm\n"));
  EXPECT_TRUE(content.ends_with("Tj ET\nQ\n"));
  // Corner marks start 6 points from the image and are 18 long: from x = 100 that is 94 to 76, and
  // from y = 200 it is 194 to 176.
  EXPECT_NE(content.find("q 0 G 0.3 w\n94.00 200.00 m 76.00 200.00 l S\n100.00 194.00 m 100.00 176.00 l S\n"),
            std::string::npos);
  EXPECT_NE(content.find("125.00 194.00 m 125.00 176.00 l S\n"), std::string::npos);  // centre mark below
  // The registration target below the image: a circle of radius 5 around (125, 185), then its cross.
  EXPECT_NE(content.find("130.00 185.00 m 130.00 187.76 127.76 190.00 125.00 190.00 c "), std::string::npos);
  // The cross reaches 8 points from the centre, 3 past the circle.
  EXPECT_NE(content.find("117.00 185.00 m 133.00 185.00 l S\n125.00 177.00 m 125.00 193.00 l S\n"),
            std::string::npos);
  // With marks on, both texts move 24 points further out, just the 6 + 18 the marks take up: 246
  // becomes 270 and 186 becomes 162.
  EXPECT_NE(content.find("100.00 270.00 Td"), std::string::npos);
  EXPECT_NE(content.find("100.00 162.00 Td"), std::string::npos);
  EXPECT_TRUE(qpdf_accepts(Bytes(all.begin(), all.end())));
}

TEST(PdfWriter, CompressionFailureIsAnErrorNotAnEmptyStream) {
  pdf::PrintPage page;
  page.pixels = {1, 2, 3};
  page.width = page.height = 1;
  page.page_width = page.page_height = 100;
  // A zlib stream has bytes even for empty input, so an empty result can only mean that
  // compression failed.
  const auto failing = [](std::span<const std::uint8_t>) { return std::vector<std::uint8_t>{}; };
  auto pdf = pdf::print_pdf(page, failing);
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().detail(), "the print PDF could not be compressed");
}

std::string media_box(const Bytes& pdf) {
  const std::string s = text(pdf);
  const std::size_t at = s.find("/MediaBox [");
  // The 11 is the length of "/MediaBox [", which leaves just the four numbers.
  return s.substr(at + 11, s.find(']', at) - at - 11);
}

TEST(PdfExport, PageSizeFromResolution) {
  doc::Document d = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 612, 792, {1, 1, 1, 1});
  auto r = pdf::export_document(d);
  ASSERT_TRUE(r);
  EXPECT_EQ(media_box(r->bytes), "0 0 612.00 792.00");
  EXPECT_EQ(r->warnings, std::vector<std::string>{
                             "PDF was saved flattened: layers, masks-as-editable and transparency are not preserved (#3401)"});
  EXPECT_TRUE(qpdf_accepts(r->bytes));
  d.resolution_dpi = 144;
  // A side in points is pixels × 72 / dpi: 612 × 72 / 144 = 306.
  EXPECT_EQ(media_box(pdf::export_document(d)->bytes), "0 0 306.00 396.00");
  d = test::one_layer(ColorMode::Rgb, color::SampleType::U8, 2, 3, {1, 1, 1, 1});
  // Zero gives the same page as 1 dpi, 72 points per pixel, instead of a division by zero: 2 × 3
  // pixels become 144 × 216.
  d.resolution_dpi = 0;
  d.metadata.text = {{"k", "v"}};
  r = pdf::export_document(d);
  EXPECT_EQ(media_box(r->bytes), "0 0 144.00 216.00");
  // The flattening warning comes first, so the one about text is the last.
  EXPECT_EQ(r->warnings.back(), "free-form text metadata is not supported by PDF; it will be dropped");
}

TEST(PdfExport, TransparencyIsMattedOverThePage) {
  doc::Document d = test::one_layer(ColorMode::Rgb, color::SampleType::F32, 1, 1, {1, 0, 0, 0.5f});
  auto r = pdf::export_document(d);
  ASSERT_TRUE(r);
  // Half-transparent red over white keeps red at 1, while green and blue become 0.5, or 127.5,
  // which rounds to 128.
  EXPECT_EQ(object(text(r->bytes), 5).second, (Bytes{255, 128, 128}));
  d = test::one_layer(ColorMode::Cmyk, color::SampleType::F32, 1, 1, {1, 0.5f, 0, 0, 0.5f});
  r = pdf::export_document(d);
  ASSERT_TRUE(r);
  EXPECT_NE(text(r->bytes).find("/DeviceCMYK"), std::string::npos);
  // White is zero ink in CMYK, so matting only scales the inks by alpha: 1 becomes 0.5 (128) and
  // 0.5 becomes 0.25 (63.75, so 64).
  EXPECT_EQ(object(text(r->bytes), 5).second, (Bytes{128, 64, 0, 0}));
  // A float document may hold values past 1 and NaN: both end inside the byte range.
  d = test::one_layer(ColorMode::Rgb, color::SampleType::F32, 1, 1, {std::nanf(""), 7.0f, -2.0f, 1.0f});
  EXPECT_EQ(object(text(pdf::export_document(d)->bytes), 5).second, (Bytes{0, 255, 0}));
  d = test::one_layer(ColorMode::Grayscale, color::SampleType::U16, 1, 1, {0, 1});
  // Alpha is not written: a grey pixel gives one byte.
  EXPECT_EQ(object(text(pdf::export_document(d)->bytes), 5).second, (Bytes{0}));
  // `r` still holds the CMYK export, so that is the file qpdf checks here.
  EXPECT_TRUE(qpdf_accepts(r->bytes));
}

TEST(PdfExport, Refusals) {
  for (ColorMode mode : {ColorMode::Lab, ColorMode::Bitmap, ColorMode::Indexed, ColorMode::Multichannel, ColorMode::Duotone}) {
    doc::Document d("x", 2, 2, mode, color::SampleType::U8);
    EXPECT_EQ(pdf::export_document(d).error().message(),
              std::string("unsupported: PDF saves RGB, Grayscale and CMYK documents; ") +
                  std::string(base::enum_name(mode)) + " needs converting to RGB first (Image > Mode)");
  }
  // One zero side is enough for the refusal, whatever the other is.
  doc::Document empty("x", 0, 5, ColorMode::Rgb, color::SampleType::U8);
  EXPECT_EQ(pdf::export_document(empty).error().message(),
            "unsupported: PDF needs a document with non-zero width and height; nothing was written");
}

TEST(PdfWriter, DeflateRoundTrip) {
  Bytes big(3'000'000);
  // The shifted term changes every 512 bytes, so the data is not one short repeating run, and its
  // size is far beyond deflate's 32 KiB window.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  const Bytes packed = pdf::deflate(big);
  EXPECT_EQ(inflate(std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()), big.size()), big);
  // Empty input must still give a valid stream, since the page writer takes an empty result for a
  // failure.
  EXPECT_EQ(inflate(text(pdf::deflate({})), 0), Bytes{});
}

}  // namespace
}  // namespace ostrel::io
