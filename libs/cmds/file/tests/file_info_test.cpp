/*
 * Exercises the file.fileInfo command and the XMP and camera functions beneath it. A session runs
 * the command, a write lands in the document's XMP metadata as one undoable step, and the reply is
 * compared with the packet. The packet functions then get hand-written XMP, and the camera
 * functions an Exif block built byte by byte, whose known offsets can be damaged on purpose.
 */
#include "file_info.hpp"

#include <gtest/gtest.h>

#include "file_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds::file_cmds;
using base::json::Value;
using test::error_of;
using test::parse;

struct Info {
  Info() { s.add_document(test::document_with({"A"}), std::nullopt); }
  Value run(Value params) {
    auto r = s.execute("file.fileInfo", std::move(params));
    EXPECT_TRUE(r) << error_of(r);
    return r ? *r : Value();
  }
  const std::optional<std::string>& xmp() { return s.active_doc()->document().metadata.xmp; }
  Session s;
};

TEST(FileInfo, ReadsWithoutKeysAndWritesOneDescription) {
  Info info;
  const std::size_t steps = test::steps(info.s);
  EXPECT_EQ(error_of(info.s.execute("file.fileInfo", parse(R"({"other":1})"))),
            "invalid parameters for `file.fileInfo`: unknown parameter `other`; it takes title, author, authorTitle, "
            "description, keywords, copyright, copyrightStatus, copyrightUrl");
  // Null and an empty object both mean a read, which adds no step and creates no packet.
  for (const Value& p : {Value(nullptr), Value::object()}) {
    EXPECT_EQ(info.run(p), parse(R"({"title":"","author":"","description":"","keywords":[],"copyright":"",
        "authorTitle":"","copyrightStatus":"unknown","copyrightUrl":"","camera":{}})"));
  }
  EXPECT_EQ(test::steps(info.s), steps);
  EXPECT_FALSE(info.xmp());
  Value r = info.run(parse(R"({"title":"A & <B> \"c\" 'd'"})"));
  EXPECT_EQ(r["title"], "A & <B> \"c\" 'd'");
  // Compared byte for byte, so spacing counts too. Ampersands, angle brackets and double quotes
  // are escaped in the packet, apostrophes are not.
  const std::string expected =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta "
      "xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "   <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
      "xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\">\n"
      "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">A &amp; &lt;B&gt; &quot;c&quot; "
      "'d'</rdf:li></rdf:Alt></dc:title>\n"
      "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  EXPECT_EQ(*info.xmp(), expected);
  // The same value again: a step, the packet unchanged.
  info.run(parse(R"({"title":"A & <B> \"c\" 'd'"})"));
  EXPECT_EQ(*info.xmp(), expected);
  EXPECT_EQ(test::steps(info.s), steps + 2);
  // Lists split at ";" and ","; an empty value deletes.
  r = info.run(parse(
      R"({"keywords":"a, b;; c","author":"Doe, John","title":"","copyrightStatus":"copyrighted","copyrightUrl":"http://x/?a=1&b=2"})"));
  // Spaces are trimmed and the empty piece between the two semicolons is dropped. The author is
  // split the same way and rejoined with a semicolon, so `Doe, John` comes back as two entries.
  EXPECT_EQ(r["keywords"], parse(R"(["a","b","c"])"));
  EXPECT_EQ(r["author"], "Doe; John");
  EXPECT_EQ(r["title"], "");
  EXPECT_EQ(r["copyrightStatus"], "copyrighted");
  EXPECT_EQ(r["copyrightUrl"], "http://x/?a=1&b=2");
  EXPECT_EQ(info.xmp()->find("dc:title"), std::string::npos);
  // Status words are matched by case: the capital C makes this an unknown status, which leaves no
  // xmpRights:Marked in the packet.
  r = info.run(parse(R"({"copyrightStatus":"Copyrighted"})"));
  EXPECT_EQ(r["copyrightStatus"], "unknown");
  EXPECT_EQ(info.xmp()->find("xmpRights:Marked"), std::string::npos);
  ASSERT_TRUE(info.s.undo());
  EXPECT_EQ(info.run(Value::object())["copyrightStatus"], "copyrighted");
}

TEST(FileInfo, KeepsTheRestOfThePacketAndRemovesAttributes) {
  // The old value sits in an attribute of a self-closing element, and two RDF blocks make the
  // first and the last end tag differ.
  const std::string packet =
      "<x:xmpmeta><rdf:RDF><rdf:Description rdf:about=\"\" photoshop:AuthorsPosition=\"Boss\" "
      "xmp:Rating=\"3\"/>"
      "</rdf:RDF><rdf:RDF></rdf:RDF></x:xmpmeta>";
  EXPECT_EQ(read_file_info(packet)["authorTitle"], "Boss");
  const std::string written = write_file_info(packet, parse(R"({"authorTitle":"Chief"})"));
  EXPECT_EQ(written.find("AuthorsPosition=\"Boss\""), std::string::npos);
  EXPECT_NE(written.find("xmp:Rating=\"3\""), std::string::npos);
  // The block goes before the last end tag.
  EXPECT_LT(written.find("</rdf:RDF>"), written.find("<photoshop:AuthorsPosition>Chief"));
  EXPECT_LT(written.find("<photoshop:AuthorsPosition>Chief"), written.rfind("</rdf:RDF>"));
  EXPECT_EQ(read_file_info(written)["authorTitle"], "Chief");
  // A packet without an RDF end is replaced by the default one.
  EXPECT_EQ(write_file_info(std::string("garbage"), parse(R"({"title":"T"})")).rfind("<?xpacket", 0), 0u);
}

// A little-endian TIFF structure: IFD0 with Make and the Exif pointer, the Exif IFD with the
// exposure, f-number, ISO and date.
std::vector<std::uint8_t> exif_bytes(std::uint32_t exposure_den, std::uint32_t f_num) {
  std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto u16 = [&](std::uint32_t v) { b.push_back(v & 255), b.push_back(v >> 8 & 255); };
  const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  // An entry takes 2 + 2 + 4 + 4 = 12 bytes. Its last field is the value itself if that fits in
  // four bytes, as the ISO does, otherwise the offset of the data.
  const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag), u16(type), u32(count), u32(value);
  };
  // IFD0 at 8: 2 entries, then the next-IFD link; data after it.
  const std::uint32_t ifd0_data = 8 + 2 + 2 * 12 + 4;
  u16(2);
  // ifd0_data is 38: the make fills bytes 38 to 43 and the Exif IFD starts at 44, which must agree
  // with exif_at below.
  entry(0x010F, 2, 6, ifd0_data);
  entry(0x8769, 4, 1, ifd0_data + 6);
  u32(0);
  for (char c : std::string_view("Canon\0", 6)) b.push_back(static_cast<std::uint8_t>(c));
  const std::uint32_t exif_at = static_cast<std::uint32_t>(b.size());
  // 44 + 2 + 48 + 4 = 98: the exposure lies at 98, the f-number at 106, the date at 114; the block
  // ends at 134.
  const std::uint32_t data = exif_at + 2 + 4 * 12 + 4;
  u16(4);
  entry(0x829A, 5, 1, data);
  entry(0x829D, 5, 1, data + 8);
  entry(0x8827, 3, 1, 200);
  entry(0x9003, 2, 20, data + 16);
  u32(0);
  u32(1), u32(exposure_den), u32(f_num), u32(10);
  for (char c : std::string_view("2024:05:01 10:20:30\0", 20)) b.push_back(static_cast<std::uint8_t>(c));
  return b;
}

TEST(CameraData, ExifFirstThenXmp) {
  EXPECT_EQ(camera_data({}, std::nullopt), Value::object());
  EXPECT_EQ(
      camera_data(exif_bytes(250, 28), std::nullopt),
      parse(
          R"({"make":"Canon","dateTaken":"2024-05-01 10:20:30","exposure":"1/250 s","fNumber":"f/2.8","iso":"ISO 200"})"));
  // An f-number of 0 is missing: XMP gives it, as a rational.
  const std::string xmp =
      R"(<x><exif:FNumber>28/10</exif:FNumber><exif:ExposureTime>1/0</exif:ExposureTime>)"
      R"(<rdf:Description exif:DateTimeOriginal="2024-05-01T10:20:30+02:00" exif:FocalLength="4.35"/>)"
      R"(<aux:Lens>)" +
      std::string(300, 'L') + "</aux:Lens></x>";
  const Value v = camera_data(exif_bytes(0, 0), xmp);
  EXPECT_EQ(v["fNumber"], "f/2.8");
  // Both sources give the exposure a denominator of 0, so the key is left out altogether.
  EXPECT_FALSE(v.contains("exposure"));
  EXPECT_EQ(v["dateTaken"], "2024-05-01 10:20:30");
  // The nearest double to 4.35 lies just below it, so one decimal gives 4.3 and not 4.4.
  EXPECT_EQ(v["focalLength"], "4.3 mm");
  EXPECT_EQ(v["lens"].get<std::string>().size(), 200u);
  struct Num {
    double x;
    int d;
    const char* text;
  };
  // The second number is the most decimals shown. Zeros are cut only after a decimal point: 50.0
  // becomes `50`, 100 stays `100`.
  for (const Num& c : {Num{2.80, 1, "2.8"}, Num{50.0, 1, "50"}, Num{100, 0, "100"}, Num{0.30, 2, "0.3"}})
    EXPECT_EQ(short_num(c.x, c.d), c.text);
  EXPECT_EQ(
      camera_data(
          {}, "<exif:ISOSpeedRatings>99.6</exif:ISOSpeedRatings><exif:ExposureTime>2.5</exif:ExposureTime>"),
      parse(R"({"exposure":"2.5 s","iso":"ISO 100"})"));
  EXPECT_EQ(camera_data({}, "<exif:DateTimeOriginal>2024</exif:DateTimeOriginal>")["dateTaken"], "2024");
}

TEST(CameraData, DamagedExifReadsAsNothing) {
  std::vector<std::uint8_t> b = exif_bytes(250, 28);
  // Cuts the block at lengths 0 to 133. Only a normal return is asked for, since a cut block may
  // still hold some fields.
  for (std::size_t n = 0; n < b.size(); ++n) {
    const CameraInfo info = read_camera_info(std::span(b).first(n));
    (void)info;
  }
  // An Exif pointer back at IFD0 and offsets past the end find nothing further.
  b[8 + 2 + 12 + 8] = 8;
  // Low byte of the make's offset: 38 becomes 255, past the 134 bytes. The line above moved the
  // Exif pointer from 44 to 8, and IFD0 has no exposure entry to find there.
  b[8 + 2 + 8] = 0xFF;
  EXPECT_FALSE(read_camera_info(b).exposure_time);
  EXPECT_FALSE(read_camera_info(b).make);
}

}  // namespace
}  // namespace ostrel::engine
