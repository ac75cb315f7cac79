// Embedded previews, their colour space and the picture's orientation in every raw layout, the CR3
// box walk included.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ostrel/base/testing/build_paths.hpp"
#include "raw_fixtures.hpp"
#include "ostrel/raw/preview.hpp"

namespace ostrel::raw {
namespace {

using fixture::Bytes;

// Builds just enough JPEG for a size reader: start marker, filler segments, one frame segment and
// end marker, with no scan. The frame length 0x000B is 11: two length bytes, precision, two each
// for height and width, the component count and three component bytes.
Bytes jpeg_with(std::initializer_list<std::uint8_t> markers_before, std::uint8_t frame, std::uint16_t h, std::uint16_t w) {
  Bytes b{0xFF, 0xD8};
  // The length 4 counts its own two bytes and the two zeros after them, so a reader skipping by
  // length lands on the next 0xFF.
  for (std::uint8_t m : markers_before) b.insert(b.end(), {0xFF, m, 0x00, 0x04, 0x00, 0x00});
  b.insert(b.end(), {0xFF, frame, 0x00, 0x0B, 8, static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h),
                     static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w), 1, 1, 0x11, 0});
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

TEST(RawPreview, JpegSizeFromTheFrameHeader) {
  // The frame header stores height first but the result is width first, so 120, 160 comes back as
  // {160, 120}. 0xC4 lies among the frame markers' numbers yet is a Huffman table, so it has to be
  // skipped like 0xDB.
  EXPECT_EQ(preview::dct_jpeg_size(jpeg_with({0xC4, 0xDB}, 0xC0, 120, 160)), (std::pair<std::uint32_t, std::uint32_t>{160, 120}));
  EXPECT_EQ(preview::dct_jpeg_size(jpeg_with({}, 0xC2, 8, 9)), (std::pair<std::uint32_t, std::uint32_t>{9, 8}));
  // A lossless frame (0xC3) is refused although its size is readable, and so is a zero height. The
  // last two inputs reach a scan, or the end of the data, before any frame header.
  EXPECT_FALSE(preview::dct_jpeg_size(jpeg_with({}, 0xC3, 120, 160)));
  EXPECT_FALSE(preview::dct_jpeg_size(jpeg_with({}, 0xC0, 0, 160)));
  EXPECT_FALSE(preview::dct_jpeg_size(Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 2}));
  EXPECT_FALSE(preview::dct_jpeg_size(Bytes{0xFF, 0xD8, 0xFF}));
}

TEST(RawPreview, TiffLayoutsInWalkOrderOnce) {
  // A NEF-like file: IFD0's JPEG, its Exif IFD's, then a SubIFD's; the last is also a strip.
  fixture::Tiff t;
  const int ifd0 = t.ifd(), exif = t.ifd(), sub = t.ifd();
  t.chain(ifd0);
  const Bytes a = fixture::baseline_jpeg(32, 16, 3), b = fixture::baseline_jpeg(64, 48, 3), c = fixture::baseline_jpeg(16, 8, 1);
  const int ja = t.blob(a), jb = t.blob(b), jc = t.blob(c);
  t.blob_offsets(ifd0, 513, {ja}).longs(ifd0, 514, {static_cast<std::uint32_t>(a.size())});
  // The SubIFD pointer is added before the Exif pointer, yet the expected order below is IFD0,
  // Exif, SubIFD. The three different widths show which directory each preview came from.
  t.ifd_offsets(ifd0, 330, {sub}).ifd_offsets(ifd0, 34665, {exif});
  t.blob_offsets(exif, 513, {jb}).longs(exif, 514, {static_cast<std::uint32_t>(b.size())});
  // Compression 6 makes this strip a JPEG, and tags 513 and 514 then name the same bytes. Three
  // results rather than four show that one JPEG reached by two routes is listed once.
  t.shorts(sub, 259, {6}).blob_offsets(sub, 273, {jc}).longs(sub, 279, {static_cast<std::uint32_t>(c.size())});
  t.blob_offsets(sub, 513, {jc}).longs(sub, 514, {static_cast<std::uint32_t>(c.size())});
  const Bytes file = t.build();
  const auto previews = preview::embedded_previews(file);
  ASSERT_EQ(previews.size(), 3u);
  EXPECT_EQ(previews[0].width, 32u);
  EXPECT_EQ(previews[1].width, 64u);
  EXPECT_EQ(previews[2].width, 16u);
  // A lossless JPEG raw strip is no preview.
  fixture::DngParams lossless;
  lossless.compression = 7;
  EXPECT_TRUE(preview::embedded_previews(fixture::dng(lossless)).empty());
  // Panasonic's tag 46 and Fujifilm's header.
  EXPECT_EQ(preview::embedded_previews(fixture::raf(48, 16).bytes).size(), 1u);
  Bytes short_raf = fixture::raf(48, 16).bytes;
  // The JPEG's length takes bytes 88 to 91, as in raf_with below, so 91 bytes cut off its last
  // byte.
  short_raf.resize(91);
  EXPECT_TRUE(preview::embedded_previews(short_raf).empty());
  Bytes cut_raf = fixture::raf(48, 16).bytes;
  cut_raf[88] = 0x7F;  // a length past the end
  EXPECT_TRUE(preview::embedded_previews(cut_raf).empty());
}

// A RAF whose header JPEG is `preview`: the 160-byte header, then the JPEG.
Bytes raf_with(const Bytes& preview) {
  // The header is allocated in full first because the magic and both numbers are written in place.
  // The bytes left at zero are padding up to the JPEG.
  Bytes b(160, 0);
  const std::string magic = "FUJIFILMCCD-RAW 0201FF383501";
  std::copy(magic.begin(), magic.end(), b.begin());
  // Writes most significant byte first: 160 at 84 becomes 00 00 00 A0. The four bytes must already
  // exist in the buffer.
  auto be32_at = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  // This offset must equal the header's size, since the JPEG is appended straight after it. Change
  // both together.
  be32_at(84, 160);
  be32_at(88, static_cast<std::uint32_t>(preview.size()));
  b.insert(b.end(), preview.begin(), preview.end());
  return b;
}

TEST(RawPreview, RafPreviewsIncludeThoseItsExifPointsTo) {
  // The header JPEG is a small one; its EXIF's IFD1 holds a larger thumbnail, listed after it.
  fixture::Tiff exif;
  const int e0 = exif.ifd(), e1 = exif.ifd();
  exif.chain(e0).chain(e1);
  exif.ascii(e0, 271, "FUJIFILM");
  const Bytes thumb = fixture::baseline_jpeg(32, 24, 3);
  exif.blob_offsets(e1, 513, {exif.blob(thumb)}).longs(e1, 514, {static_cast<std::uint32_t>(thumb.size())});
  // The TIFF's offsets count from its own first byte, after the six-byte Exif prefix, not from the
  // start of the JPEG or the RAF. The TIFF is built anew on each call, so the changed length
  // further down reaches the next file.
  auto app1 = [](const fixture::Tiff& t) {
    Bytes b{'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = t.build();
    b.insert(b.end(), tiff.begin(), tiff.end());
    return b;
  };
  const auto previews = preview::embedded_previews(raf_with(fixture::baseline_jpeg(8, 8, 3, app1(exif))));
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0].width, 8u);
  EXPECT_EQ(previews[1].width, 32u);
  EXPECT_EQ(previews[1].height, 24u);
  EXPECT_EQ(previews[1].jpeg.size(), thumb.size());
  // A header JPEG without EXIF, or whose EXIF points past its end, lists only itself.
  EXPECT_EQ(preview::embedded_previews(raf_with(fixture::baseline_jpeg(8, 8, 3))).size(), 1u);
  exif.longs(e1, 514, {static_cast<std::uint32_t>(thumb.size()) + 100000});
  EXPECT_EQ(preview::embedded_previews(raf_with(fixture::baseline_jpeg(8, 8, 3, app1(exif)))).size(), 1u);

  // The sample shell: an 8 × 8 header JPEG whose IFD1 holds a 160 × 120 thumbnail.
  const auto sample = std::filesystem::path(OSTREL_TESTDATA) / "raw" / "exiftool_FujiFilm_stripped.raf";
  // Stops here because an unopened stream would give an empty shell and a misleading mismatch of
  // sizes below.
  ASSERT_TRUE(std::filesystem::exists(sample)) << "missing sample file " << sample;
  std::ifstream in(sample, std::ios::binary);
  const Bytes shell{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (const Preview& p : preview::embedded_previews(shell)) sizes.emplace_back(p.width, p.height);
  EXPECT_EQ(sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8, 8}, {160, 120}}));
}

TEST(RawPreview, ColourSpaceAndOrientation) {
  // Puts the two clues in separate directories: the colour space number in the Exif IFD and the
  // index text in the interoperability IFD that it points to. A reader has to follow both
  // pointers.
  auto file = [](std::uint32_t space, const char* index) {
    fixture::Tiff t;
    const int ifd0 = t.ifd(), exif = t.ifd(), interop = t.ifd();
    t.chain(ifd0).ifd_offsets(ifd0, 34665, {exif});
    t.shorts(exif, 40961, {space}).ifd_offsets(exif, 40965, {interop});
    t.ascii(interop, 1, index);
    return t.build();
  };
  // 65535 means uncalibrated, so the index decides: R03 gives Adobe RGB, while R98 is not enough
  // for sRGB. The number 1 gives sRGB by itself.
  EXPECT_EQ(preview::embedded_preview_color_space(file(65535, "R03")), preview::PreviewColorSpace::AdobeRgb);
  EXPECT_EQ(preview::embedded_preview_color_space(file(65535, "R98")), preview::PreviewColorSpace::Unknown);
  EXPECT_EQ(preview::embedded_preview_color_space(file(1, "R98")), preview::PreviewColorSpace::Srgb);
  EXPECT_EQ(preview::embedded_preview_color_space(fixture::dng({})), preview::PreviewColorSpace::Unknown);

  // The callback adds its entry before the file is built, so each case differs in a single tag of
  // one directory.
  auto oriented = [](std::function<void(fixture::Tiff&, int)> f) {
    fixture::Tiff t;
    const int d = t.ifd();
    t.chain(d);
    f(t, d);
    return orientation(t.build());
  };
  EXPECT_EQ(oriented([](fixture::Tiff& t, int d) { t.shorts(d, 274, {6}); }), 6);
  // Orientations run from 1 to 8, so 0 and 9 test both edges. The signed −1 must be refused too,
  // not wrapped to a large positive number.
  EXPECT_FALSE(oriented([](fixture::Tiff& t, int d) { t.shorts(d, 274, {0}); }));
  EXPECT_FALSE(oriented([](fixture::Tiff& t, int d) { t.shorts(d, 274, {9}); }));
  EXPECT_FALSE(oriented([](fixture::Tiff& t, int d) { t.sshorts(d, 274, {-1}); }));
  EXPECT_FALSE(orientation(fixture::raf(48, 16).bytes));
}

// ISO base media boxes.
Bytes box(const char* type, const Bytes& payload) {
  Bytes b;
  // The size field counts the eight bytes of size and type as well, so a four-byte payload gives
  // 12.
  const auto n = static_cast<std::uint32_t>(payload.size() + 8);
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  // Copies exactly four characters without the terminator, so the type must have at least four.
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
// The list holds copies of the parts, so a result can be assigned to one of its own inputs, as the
// stsc loop below does.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// A CR3 with a CMT1 orientation, a PRVW JPEG and a JPEG track whose sample lies in the mdat.
Bytes cr3(std::uint32_t stsc_entries) {
  const Bytes track_jpeg = fixture::baseline_jpeg(64, 40, 3), prvw_jpeg = fixture::baseline_jpeg(32, 20, 3);
  fixture::Tiff exif;
  const int e0 = exif.ifd();
  exif.chain(e0).shorts(e0, 274, {8});
  // A uuid box starts its payload with 16 bytes that tell its kind. This one goes before the CMT1
  // box, the next before the preview.
  const Bytes canon_uuid{0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0, 0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
  const Bytes preview_uuid{0xEA, 0xF4, 0x2B, 0x5E, 0x1C, 0x98, 0x4B, 0x88, 0xB9, 0xFB, 0xB7, 0xDC, 0x40, 0x6E, 0x4D, 0x16};
  const Bytes ftyp = box("ftyp", cat({{'c', 'r', 'x', ' '}, be32(1)}));
  // The moov contains the sample's file offset, which depends on the moov's own size. It is
  // therefore built twice, first with 0 to measure it and then with the real offset.
  auto moov_for = [&](std::uint32_t sample_at) {
    const Bytes craw = box("CRAW", cat({Bytes(82, 0), box("JPEG", be32(0))}));
    const Bytes stsd = box("stsd", cat({be32(0), be32(1), craw}));
    Bytes stsc_payload = cat({be32(0), be32(stsc_entries)});
    // Each entry is three words. With two entries the second repeats the first, so just the entry
    // count and the box sizes set that file apart.
    for (std::uint32_t i = 0; i < stsc_entries; ++i) stsc_payload = cat({stsc_payload, be32(1), be32(1), be32(1)});
    const Bytes stsc = box("stsc", stsc_payload);
    // A nonzero common sample size applies to all samples, so no table of sizes follows the count
    // of 1.
    const Bytes stsz = box("stsz", cat({be32(0), be32(static_cast<std::uint32_t>(track_jpeg.size())), be32(1)}));
    const Bytes stco = box("stco", cat({be32(0), be32(1), be32(sample_at)}));
    const Bytes trak = box("trak", box("mdia", box("minf", box("stbl", cat({stsd, stsc, stsz, stco})))));
    const Bytes uuid = box("uuid", cat({canon_uuid, box("CMT1", exif.build())}));
    return box("moov", cat({uuid, trak}));
  };
  const Bytes prvw = box("uuid", cat({preview_uuid, Bytes(8, 0), box("PRVW", cat({Bytes(12, 0), be32(static_cast<std::uint32_t>(prvw_jpeg.size())), prvw_jpeg}))}));
  // The sample's offset depends on the size of what comes before the mdat.
  const std::size_t before = ftyp.size() + moov_for(0).size() + prvw.size() + 8;
  // Both builds of the moov have equal size because the offset takes four bytes whatever its
  // value. The 8 added above is the mdat header, so the offset names the JPEG's first byte, not
  // its box.
  return cat({ftyp, moov_for(static_cast<std::uint32_t>(before)), prvw, box("mdat", track_jpeg)});
}

TEST(RawPreview, Cr3Boxes) {
  const Bytes file = cr3(1);
  const cr3::Cr3Info info = cr3::read(file);
  ASSERT_EQ(info.previews.size(), 2u);
  EXPECT_EQ(info.previews[0].width, 64u);  // the track comes first in the file
  EXPECT_EQ(info.previews[1].width, 32u);
  EXPECT_EQ(info.orientation, 8);
  // The general entry point must find the same CMT1 value as the box reader, and the next line
  // checks the previews likewise.
  EXPECT_EQ(orientation(file), 8);
  EXPECT_EQ(preview::embedded_previews(file).size(), 2u);
  // A track whose stsc has two entries is not a preview.
  EXPECT_EQ(cr3::read(cr3(2)).previews.size(), 1u);
  EXPECT_TRUE(cr3::read(fixture::dng({})).previews.empty());
}

}  // namespace
}  // namespace ostrel::raw
