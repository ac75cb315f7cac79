// Camera raw files through the import entry: developed documents with their summary, notes, profile
// and the file's metadata; the embedded-preview fallback; and the refusals.

#include <gtest/gtest.h>

#include <algorithm>

#include "helpers.hpp"
#include "ostrel/algo/exif.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/raw/tiff.hpp"
#include "raw/raw_import.hpp"
#include "raw_fixtures.hpp"

namespace ostrel::io {
namespace {

using test::Bytes;

// Bytes go in from memory under a made-up name, so the tests need no file on disk for their
// fixtures. The name also becomes the document's name, which the first test checks. The empty last
// argument stands where an interrupt would go.
std::expected<ImportResult, IoError> open(const std::string& name, const Bytes& bytes) {
  return import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, {});
}

// A value of the document's EXIF block: the first entry with the tag in IFD0 or its EXIF directory.
std::optional<double> exif_value(const doc::Document& d, std::uint16_t tag) {
  // A document without an EXIF block gives no value, the same answer as a block that does not
  // parse or lacks the tag.
  if (!d.metadata.exif) return std::nullopt;
  std::span<const std::uint8_t> b = *d.metadata.exif;
  // The block may start with the six bytes "Exif" and two zeros. TIFF offsets count from the byte
  // after them, so they are cut off before parsing. The size is tested first, so that a shorter
  // block is not read past its end, and the comparison covers six bytes by count, so the two zeros
  // are compared too.
  if (b.size() >= 6 && std::equal(b.begin(), b.begin() + 6, "Exif\0\0")) b = b.subspan(6);
  const auto t = raw::tiff::Tiff::parse(b);
  if (!t) return std::nullopt;
  // The search ends at the first directory that has the tag, and index 0 takes the first of the
  // entry's values. A later directory with the same tag is not looked at.
  for (const auto& ifd : t->all_ifds())
    if (const auto* e = ifd.entry(tag)) return t->float_at(*e, 0);
  return std::nullopt;
}
// The text counterpart of exif_value. It goes on to the next directory until tag_ascii yields a
// text, where exif_value settles on the first entry it meets.
std::optional<std::string> exif_text(const doc::Document& d, std::uint16_t tag) {
  std::span<const std::uint8_t> b = *d.metadata.exif;
  if (b.size() >= 6 && std::equal(b.begin(), b.begin() + 6, "Exif\0\0")) b = b.subspan(6);
  const auto t = raw::tiff::Tiff::parse(b);
  for (const auto& ifd : t->all_ifds())
    if (auto s = t->tag_ascii(ifd, tag)) return s;
  return std::nullopt;
}

TEST(RawImport, DevelopsIntoProPhotoWithTheFilesMetadata) {
  raw::fixture::DngParams params;
  params.width = 96;
  params.height = 64;
  // Orientation 6 is a quarter turn, so the stored 96 x 64 must come out as 64 x 96. The unequal
  // sides are what make a missing turn visible.
  params.orientation = 6;
  // The file carries a preview as well as sensor data, so the preview_only check below also shows
  // that the sensor data is preferred when both can be had.
  params.preview = true;
  const auto r = open("shot.dng", raw::fixture::dng(params));
  // ASSERT leaves the test here on failure, before the result is dereferenced; the import's own
  // message is printed.
  ASSERT_TRUE(r) << r.error().message();
  const doc::Document& d = r->document;
  EXPECT_EQ(d.name, "shot.dng");
  EXPECT_EQ(d.size.width, 64u);  // turned upright
  EXPECT_EQ(d.size.height, 96u);
  EXPECT_EQ(d.mode, color::ColorMode::Rgb);
  EXPECT_EQ(d.depth, color::SampleType::U16);
  ASSERT_TRUE(d.icc_profile);
  // The embedded profile is compared byte for byte with the built-in one, so a profile that merely
  // describes similar colours would fail.
  EXPECT_EQ(*d.icc_profile, *cms::Builtin(cms::Builtin::ProPhotoCompat).profile()->to_bytes());
  // The whole list is compared, so an additional warning fails the test just as a changed text
  // does.
  EXPECT_EQ(r->warnings, std::vector<std::string>{"DNG from Ostrel Test Camera developed with default settings (ahd demosaic, "
                                                  "as-shot white balance) into 16-bit ProPhoto RGB (ROMM primaries, D50, gamma 1.8)"});
  EXPECT_FALSE(r->preview_only || r->import_only);

  // A NEF's capture date, exposure, lens and copyright travel into the document; the picture has no
  // colour calibration and its preview no likeness, so the look fit fails quietly.
  const auto nef = open("shot.nef", raw::fixture::nef(264, 40, raw::fixture::NefLayout::Huffman12).bytes);
  ASSERT_TRUE(nef) << nef.error().message();
  // The exposure is stored as a fraction and read back as a floating-point number, hence a
  // tolerance in place of equality: 1/125 is 0.008, and a miss of 0.000001 is allowed.
  EXPECT_NEAR(*exif_value(nef->document, 33434), 1.0 / 125, 1e-6);
  EXPECT_NEAR(*exif_value(nef->document, 33437), 5.6, 1e-6);
  EXPECT_EQ(*exif_value(nef->document, 34855), 200);
  // An optional is compared with a text here. A missing tag is simply unequal and reports a
  // failure, with nothing dereferenced.
  EXPECT_EQ(exif_text(nef->document, 36867), "2024:05:06 07:08:09");
  EXPECT_EQ(exif_text(nef->document, 42036), "50mm f/1.8");
  EXPECT_EQ(exif_text(nef->document, 33432), "Ostrel test pictures");
  // The photographic commands (Merge to HDR's exposures, File Info's camera) read the same block.
  const algo::exif::CameraInfo camera = algo::exif::read(*nef->document.metadata.exif);
  EXPECT_EQ(camera.model, "NIKON D700");
  // A missing exposure turns into 0, which is 0.008 away from the wanted value and far outside the
  // tolerance, so absence fails the check too.
  EXPECT_NEAR(camera.exposure_time.value_or(0), 1.0 / 125, 1e-6);
  EXPECT_NEAR(camera.f_number.value_or(0), 5.6, 1e-6);
  EXPECT_EQ(camera.iso, 200);
  EXPECT_EQ(camera.lens, "50mm f/1.8");
  ASSERT_TRUE(nef->document.metadata.xmp);
  EXPECT_NE(nef->document.metadata.xmp->find("xmp:Rating=\"3\""), std::string::npos);
  // The order counts as well: first the summary, then the calibration note. A look fit that failed
  // aloud would add a third entry and break the equality.
  EXPECT_EQ(nef->warnings, (std::vector<std::string>{
                               "NEF from NIKON D700 developed with default settings (ahd demosaic, as-shot white balance) "
                               "into 16-bit ProPhoto RGB (ROMM primaries, D50, gamma 1.8)",
                               "no colour calibration for this camera; camera colours are treated as sRGB primaries"}));
}

// A developed raw is a new picture: its XMP keeps what the camera recorded and drops what
// described the raw file (Camera Raw's develop settings, whatever prefix they are written with; the
// file's identity and history), its creator and Software are this program, and every file saved of
// it names its own format. A packet that does not parse is left out, with a word.
TEST(RawImport, DevelopedPictureKeepsTheCaptureAndSaysWhoMadeIt) {
  const std::string rdf = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
  // The camera-raw-settings namespace is left out of this shared part because the two packets bind
  // it to different prefixes, crs and cr. That shows whether settings are recognised by namespace
  // or by prefix.
  const std::string ns = " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
                         " xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\" xmlns:mm=\"http://ns.adobe.com/xap/1.0/mm/\""
                         " xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"";
  // The kept and dropped texts are plain substrings of the resulting packet. Dropping "crs"
  // therefore demands that the prefix's declaration is gone too, not just the attributes that use
  // it.
  const struct {
    const char* name;
    std::string packet;
    std::vector<std::string> kept, dropped;
  } cases[] = {
      {"attributes",
       "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" + rdf + "<rdf:Description" + ns +
           " xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmp:CreatorTool=\"Adobe Photoshop Camera Raw\""
           " xmp:CreateDate=\"2019-06-06T07:29:51\" aux:Lens=\"EF24-105mm f/4L IS USM\" dc:format=\"image/dng\""
           " crs:Exposure2012=\"+0.50\" mm:InstanceID=\"xmp.iid:1\" mm:OriginalDocumentID=\"DA6B\">"
           "<mm:History><rdf:Seq><rdf:li stEvt:action=\"saved\" stEvt:changed=\"/\"/></rdf:Seq></mm:History>"
           "<crs:ToneCurve><rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq></crs:ToneCurve>"
           "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>",
       {"xmp:CreatorTool=\"Zelvora Ostrel\"", "xmp:CreateDate=\"2019-06-06T07:29:51\"",
        "aux:Lens=\"EF24-105mm f/4L IS USM\"", "mm:OriginalDocumentID=\"DA6B\"", "<?xpacket end=\"w\"?>"},
       {"crs", "Exposure2012", "ToneCurve", "History", "InstanceID", "Camera Raw", "stEvt:changed"}},
      {"elements, another prefix",
       rdf + "<rdf:Description" + ns + " xmlns:cr=\"http://ns.adobe.com/camera-raw-settings/1.0/\">"
           "<xmp:CreatorTool>Adobe Lightroom</xmp:CreatorTool><dc:format>image/dng</dc:format>"
           "<cr:WhiteBalance>As Shot</cr:WhiteBalance><dc:creator><rdf:Seq><rdf:li>Ann</rdf:li></rdf:Seq></dc:creator>"
           "</rdf:Description></rdf:RDF></x:xmpmeta>",
       {"<xmp:CreatorTool>Zelvora Ostrel</xmp:CreatorTool>", "<rdf:li>Ann</rdf:li>"},
       {"WhiteBalance", "Lightroom", "camera-raw-settings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw::fixture::DngParams params;
    // The hook adds the packet and a foreign Software text to IFD0 while the fixture is being
    // built. It holds the case by reference, which works because the file is built within the same
    // turn of the loop.
    params.extra = [&](raw::fixture::Tiff& t, int ifd0, int) {
      t.bytes(ifd0, 700, Bytes(c.packet.begin(), c.packet.end()));
      t.ascii(ifd0, 305, "Adobe Photoshop Camera Raw 11.3.1 (Macintosh)");
    };
    const auto r = open("shot.dng", raw::fixture::dng(params));
    ASSERT_TRUE(r) << r.error().message();
    const doc::Metadata& m = r->document.metadata;
    ASSERT_TRUE(m.xmp);
    for (const std::string& k : c.kept) EXPECT_NE(m.xmp->find(k), std::string::npos) << k << " in " << *m.xmp;
    for (const std::string& d : c.dropped) EXPECT_EQ(m.xmp->find(d), std::string::npos) << d << " in " << *m.xmp;
    // The text metadata is a list of key and value pairs, so the entry is searched for by its key.
    // The camera program's text put under tag 305 above must have given way to this program's
    // name.
    const auto software = std::find_if(m.text.begin(), m.text.end(), [](const auto& kv) { return kv.first == "Software"; });
    ASSERT_NE(software, m.text.end());
    EXPECT_EQ(software->second, "Zelvora Ostrel");
    // Each file saved of it names its own format.
    for (const auto& [target, mime] : {std::pair{"a.tif", "image/tiff"}, std::pair{"a.jpg", "image/jpeg"},
                                       std::pair{"a.png", "image/png"}, std::pair{"a.webp", "image/webp"}}) {
      // The target's extension picks the format, and the file comes back as bytes in memory, ready
      // to be decoded again.
      auto saved = export_with(r->document, target, {}, {});
      ASSERT_TRUE(saved) << saved.error().message();
      const auto back = codecs::decode(saved->bytes);
      ASSERT_TRUE(back && back->metadata.xmp) << target;
      // Exactly one dc:format must be found, so the new value has to replace the old image/dng and
      // not stand beside it. The first packet writes it as an attribute and the second as an
      // element, so both forms are covered.
      const auto formats = codecs::resolution::xmp_values(*back->metadata.xmp, "dc:format");
      ASSERT_EQ(formats.size(), 1u) << target;
      // A match is a start and an end offset into the packet, while substr wants a length, hence
      // the subtraction.
      EXPECT_EQ(back->metadata.xmp->substr(formats[0].first, formats[0].second - formats[0].first), mime);
    }
  }
  raw::fixture::DngParams broken;
  broken.extra = [](raw::fixture::Tiff& t, int ifd0, int) {
    // The rdf:RDF element is never closed, so this is not well-formed XML. The picture itself is
    // intact and must still develop.
    const std::string packet = "<x:xmpmeta><rdf:RDF></x:xmpmeta>";
    t.bytes(ifd0, 700, Bytes(packet.begin(), packet.end()));
  };
  const auto r = open("shot.dng", raw::fixture::dng(broken));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->document.metadata.xmp);
  // The warning is looked for anywhere in the list, since the development summary stands there as
  // well.
  EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(),
                      "the raw file's XMP packet does not parse and is left out of the document"),
            r->warnings.end());
}

TEST(RawImport, CameraNamesAndPreviewChoice) {
  // Make, model and the wanted name. A model that already carries the brand stands alone, while
  // ILCE-7M3 does not and gets its make in front. With no make the model is used as it is, and
  // with neither the name is empty.
  const std::tuple<std::optional<std::string>, std::optional<std::string>, std::string> names[] = {
      {"NIKON CORPORATION", "NIKON D850", "NIKON D850"},
      {"OM Digital Solutions", "OM-1", "OM-1"},
      {"SONY", "ILCE-7M3", "SONY ILCE-7M3"},
      {"Canon", "Canon EOS 5D Mark IV", "Canon EOS 5D Mark IV"},
      {std::nullopt, "X100V", "X100V"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& [make, model, want] : names) EXPECT_EQ(raw_import::camera_name(make, model), want);
  // The previews hold no image data, so the choice can rest on their sizes alone.
  auto previews = [](std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> sizes) {
    std::vector<raw::Preview> p;
    for (auto [w, h] : sizes) p.push_back({{}, w, h});
    return p;
  };
  const auto three = previews({{160, 120}, {1616, 1080}, {6000, 4000}});
  // The middle one wins: 160 is passed over as too small, and 6000 is not taken merely for being
  // the largest.
  EXPECT_EQ(raw_import::reference_preview(three)->width, 1616u);
  const auto small = previews({{160, 120}, {320, 240}});
  // When the list has nothing but small previews, the larger of them is still returned.
  EXPECT_EQ(raw_import::reference_preview(small)->width, 320u);
}

TEST(RawImport, PreviewWarningSaysOnceWhatIsNotDecoded) {
  // The first reason is a bare layout name and gets "is not supported yet" added. The others
  // already say that they are not decoded, and must not be told so twice.
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{"CR2", "Canon sRAW / mRAW"}, "CR2: Canon sRAW / mRAW is not supported yet; opened"},
      {{"CR3", "Canon CR3 (ISO BMFF / CRX) is not decoded yet"},
       "CR3: Canon CR3 (ISO BMFF / CRX) is not decoded yet; opened"},
      {{"RAF", "Fujifilm compressed RAF is not decoded (no public description of the format)"},
       "RAF: Fujifilm compressed RAF is not decoded (no public description of the format); opened"},
      {{"ORF", "Olympus compressed (or packed) ORF is not decoded"},
       "ORF: Olympus compressed (or packed) ORF is not decoded; opened"},
      {{"RW2", "Panasonic RW2 raw format 7 (vendor-compressed) is not decoded yet"},
       "RW2: Panasonic RW2 raw format 7 (vendor-compressed) is not decoded yet; opened"},
  };
  for (const auto& [in, start] : cases)
    EXPECT_EQ(raw_import::preview_warning(in.first, in.second, 640, 480),
              std::string(start) +
                  " the camera's embedded 640x480 JPEG preview instead (8-bit, not the raw sensor data)");
}

TEST(RawImport, UndecodableLayoutsOpenTheirLargestPreview) {
  // A RAF whose CFA region is no TIFF is recognised but not decoded: its preview opens, upright,
  // with the camera's own EXIF.
  Bytes raf = raw::fixture::raf(48, 16).bytes;
  // Bytes 100 to 103 hold the region's offset, highest byte first: 0, 0, 1, 0 would mean 256. The
  // first byte is widened before its shift by 24, which could overflow an int.
  const std::size_t region = static_cast<std::size_t>(raf[100]) << 24 | raf[101] << 16 | raf[102] << 8 | raf[103];
  // One byte is enough: a TIFF starts with its byte-order mark, and with that spoilt the region no
  // longer reads as one. The preview elsewhere in the file stays whole.
  raf[region] = 'X';
  const auto r = open("x.raf", raf);
  ASSERT_TRUE(r) << r.error().message();
  // The width is the preview's 160, not the 48 of the sensor picture, and the depth below is a
  // JPEG's 8 bits.
  EXPECT_EQ(r->document.size.width, 160u);
  EXPECT_EQ(r->document.depth, color::SampleType::U8);
  EXPECT_EQ(r->warnings.front(),
            "RAF: Fujifilm RAF of an early FinePix / SuperCCD body (no CFA TIFF) is not decoded yet; "
            "opened the camera's embedded 160x120 JPEG preview instead (8-bit, not the raw sensor data)");
  EXPECT_EQ(exif_text(r->document, 272), "X-T3");

  // Unsupported without a preview, and malformed whatever the previews: the raw error.
  const Bytes cr3{0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1, 0, 0, 0, 8, 'm', 'd', 'a', 't'};
  // This ending is added to the raw error when the layout is unsupported and the search for a
  // preview found nothing.
  const std::string no_preview = "; no usable embedded JPEG preview was found to open instead";
  EXPECT_EQ(open("x.cr3", cr3).error().message(),
            "unsupported camera raw: Canon CR3 (ISO BMFF / CRX) is not decoded yet" + no_preview);
  raw::fixture::DngParams broken;
  broken.preview = true;
  // The bad pattern goes into the directory of the raw picture, not IFD0. Although a preview is
  // present, a malformed file is refused and the message has no ending about previews.
  broken.extra = [](raw::fixture::Tiff& t, int, int raw_ifd) { t.shorts(raw_ifd, 33422, {9, 9, 9}); };
  EXPECT_EQ(open("x.dng", raw::fixture::dng(broken)).error().message(), "malformed camera raw: bad CFA pattern");
}

TEST(RawImport, PreviewOrientation) {
  // A preview whose own EXIF says 6 is turned by that; one with none by the raw file's orientation.
  raw::fixture::Tiff exif;
  const int e0 = exif.ifd();
  exif.chain(e0).shorts(e0, 274, {6});
  // The prefix has to come before the TIFF bytes for the JPEG segment to count as EXIF.
  Bytes app1{'E', 'x', 'i', 'f', 0, 0};
  const Bytes tiff = exif.build();
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // Both pictures are 40 x 20 and differ in whether they carry the EXIF segment, so a width of 20
  // afterwards means a quarter turn was made.
  const Bytes turned = raw::fixture::baseline_jpeg(40, 20, 3, app1), plain = raw::fixture::baseline_jpeg(40, 20, 3);
  raw::fixture::Tiff file;
  const int d = file.ifd();
  file.chain(d).shorts(d, 274, {8});
  const Bytes raw_file = file.build();
  // The raw file says 8 and the preview says 6, which are opposite quarter turns. Applying both
  // would cancel out and leave the width at 40, so 20 shows that one alone was used.
  const auto a = raw_import::upright_preview(raw_file, turned);
  EXPECT_EQ(a->width, 20u);
  const auto b = raw_import::upright_preview(raw_file, plain);
  EXPECT_EQ(b->width, 20u);  // the raw file's 8
  // Neither the preview nor this default raw file asks for a turn, so the width stays 40.
  const auto c = raw_import::upright_preview(raw::fixture::dng({}), plain);
  EXPECT_EQ(c->width, 40u);
}

TEST(RawImport, SampleFiles) {
  const auto dir = test::testdata("raw");
  const auto lossy = open("canon_eos_6d_lossy.dng", test::read_bytes(dir / "canon_eos_6d_lossy.dng"));
  ASSERT_TRUE(lossy) << lossy.error().message();
  EXPECT_EQ(lossy->document.size.width, 1224u);
  // Equality with a single entry means that this real file, unlike the NEF fixture, must bring no
  // note about missing colour calibration.
  EXPECT_EQ(lossy->warnings,
            (std::vector<std::string>{
                "DNG from Canon EOS 6D developed with default settings (ahd demosaic, as-shot white "
                "balance) into 16-bit ProPhoto RGB (ROMM primaries, D50, gamma 1.8)"}));
  EXPECT_TRUE(lossy->document.metadata.xmp);
  // Complete messages are compared. The two unsupported files end with the words about a missing
  // preview, and the malformed ones stop at their cause.
  const std::pair<const char*, std::string> refused[] = {
      {"exiftool_CanonRaw_stripped.cr2", "malformed camera raw: lossless JPEG: missing SOI"},
      {"exiftool_CanonRaw_stripped.cr3",
       "unsupported camera raw: Canon CR3 (ISO BMFF / CRX) is not decoded yet; no usable embedded JPEG preview was "
       "found to open instead"},
      {"exiftool_DNG_stripped.dng", "malformed camera raw: missing tile offsets"},
      {"exiftool_Nikon_stripped.nef",
       "unsupported camera raw: Nikon compressed NEF version 0x3c 0x44; no usable embedded JPEG preview was found to "
       "open instead"},
      {"exiftool_Panasonic_stripped.rw2", "malformed camera raw: RW2 raw data is truncated"},
  };
  // The file's name serves both to read it and as the import's name, and it is printed on failure
  // to tell which of the files went wrong.
  for (const auto& [name, want] : refused) EXPECT_EQ(open(name, test::read_bytes(dir / name)).error().message(), want) << name;
  // The RAF shell's header JPEG is 8 × 8, but its EXIF's IFD1 holds a 160 × 120 one, which opens in
  // place of the stripped sensor data.
  const auto raf = open("x.raf", test::read_bytes(dir / "exiftool_FujiFilm_stripped.raf"));
  ASSERT_TRUE(raf) << raf.error().message();
  // A width of 8 here would mean that the header JPEG had been taken in place of the larger one
  // from IFD1.
  EXPECT_EQ(raf->document.size.width, 160u);
  EXPECT_EQ(raf->document.size.height, 120u);
  // Just the first warning is pinned, so further notes may follow it without failing the test.
  EXPECT_EQ(
      raf->warnings.front(),
      "RAF: Fujifilm RAF of an early FinePix / SuperCCD body (no CFA TIFF) is not decoded yet; opened the "
      "camera's embedded 160x120 JPEG preview instead (8-bit, not the raw sensor data)");
}

}  // namespace
}  // namespace ostrel::io
