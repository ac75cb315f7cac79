// What convert and run keep of a file's side data, read back by ImageMagick where it is installed:
// a photo's IPTC captions and keywords, a developed raw's XMP; what they say when something is not
// kept (IPTC, an animation's later frames); and the sizes Image Size and Canvas Size refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;

constexpr const char* IDENTIFY = "/usr/bin/identify-im6.q16";

// ImageMagick's words on standard output and standard error for a file, or none without it.
std::optional<std::pair<std::string, std::string>> identify(const std::string& args) {
  if (!fs::exists(IDENTIFY)) return std::nullopt;
  const ostrel::test_support::TempFolder folder("ostrel-identify");
  const fs::path err = folder.path() / "stderr";
  std::FILE* pipe = ::popen(("MAGICK_THREAD_LIMIT=1 " + std::string(IDENTIFY) + " " + args + " 2>'" + err.string() + "'").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  std::ifstream in(err);
  std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(err);
  return std::pair{out, said};
}

struct MetadataCli : testing::Test {
  ostrel::test_support::TempFolder temp{"ostrel-metadata-cli"};
  const fs::path& dir = temp.path();
};

// iptc.jpg's city, country and keywords, as ImageMagick lists them.
constexpr const char* PLACES = "Budapest|Hungary|HvK;2006;summer;July;holiday;Hungary;Budapest";

TEST_F(MetadataCli, IptcIsKeptWhereTheFileHoldsIt) {
  const std::string photo = sample("jpeg/iptc.jpg");
  const auto source = identify("-format '%[IPTC:2:90]|%[IPTC:2:101]|%[IPTC:2:25]' '" + photo + "'");
  if (!source) GTEST_SKIP() << "ImageMagick is not installed";
  ASSERT_EQ(source->first, PLACES);
  const struct {
    const char* target;
    bool kept;
  } cases[] = {{"a.jpg", true}, {"a.tif", true}, {"a.psd", true}, {"a.png", false}, {"a.webp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string out = (dir / c.target).string();
    const Outcome o = run({"convert", photo, out});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err.find("warning: IPTC not supported; it will be dropped\n") != std::string::npos, !c.kept) << o.err;
    if (!c.kept) continue;
    // The first image of the file: a PSD's composite, not its layers too.
    const auto seen = identify("-format '%[IPTC:2:90]|%[IPTC:2:101]|%[IPTC:2:25]' '" + out + "[0]'");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->first, PLACES);
    // Opened again, the file gives them to the next one.
    const std::string again = (dir / (std::string("again-") + c.target + ".jpg")).string();
    ASSERT_EQ(run({"convert", out, again}).code, 0);
    EXPECT_EQ(identify("-format '%[IPTC:2:90]|%[IPTC:2:101]|%[IPTC:2:25]' '" + again + "'")->first, PLACES);
  }
}

// The developed picture names its own format and software: ImageMagick reads the TIFF as a TIFF,
// without the parse error the raw file's history gave it.
TEST_F(MetadataCli, ADevelopedRawIsATiffWrittenByThisProgram) {
  const std::string tif = (dir / "developed.tif").string();
  const Outcome o = run({"convert", sample("raw/canon_eos_6d_lossy.dng"), tif});
  ASSERT_EQ(o.code, 0) << o.err;
  const auto seen = identify("-format '%m|%[tiff:software]|%[tiff:model]' '" + tif + "'");
  if (!seen) GTEST_SKIP() << "ImageMagick is not installed";
  EXPECT_EQ(seen->first, "TIFF|Zelvora Ostrel|Canon EOS 6D");
  EXPECT_EQ(seen->second, "");
}

TEST_F(MetadataCli, AnAnimatedGifSaysOnlyItsFirstFrameWasImported) {
  const Outcome o = run({"convert", sample("gif/chi.gif"), (dir / "first.png").string()});
  EXPECT_EQ(o, (Outcome{0, "", "warning: only the first of 31 frames was imported\n"}));
}

// A GIF's profile and XMP packet (application extensions, put in by hand as Photoshop writes them)
// reach the TIFF on the band road of convert and on the session road of run alike.
TEST_F(MetadataCli, AGifsProfileAndXmpReachTheTiffOnEveryRoad) {
  std::ifstream in(sample("gif/hopper.gif"), std::ios::binary);
  std::vector<char> gif{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::ifstream icc_in(sample("icc/DisplayP3-v4.icc"), std::ios::binary);
  const std::vector<char> icc{std::istreambuf_iterator<char>(icc_in), std::istreambuf_iterator<char>()};
  ASSERT_GT(gif.size(), 13u);
  ASSERT_EQ(icc.size(), 480u);
  std::string blocks = std::string("\x21\xFF\x0B") + "ICCRGBG1012";
  for (std::size_t at = 0; at < icc.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, icc.size() - at);
    blocks += static_cast<char>(n);
    blocks.append(icc.data() + at, n);
  }
  blocks += '\0';
  blocks += std::string("\x21\xFF\x0B") + "XMP DataXMP" +
            R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
            R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title><rdf:Alt>)"
            R"(<rdf:li xml:lang="x-default">Both roads</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>)"
            R"(</x:xmpmeta>)";
  blocks += '\x01';
  for (int v = 255; v >= 0; --v) blocks += static_cast<char>(v);
  blocks += '\0';
  std::size_t at = 13;
  if (static_cast<unsigned char>(gif[10]) & 0x80) at += std::size_t{3} << ((gif[10] & 7) + 1);
  gif.insert(gif.begin() + static_cast<std::ptrdiff_t>(at), blocks.begin(), blocks.end());
  const std::string source = (dir / "tagged.gif").string();
  std::ofstream(source, std::ios::binary).write(gif.data(), static_cast<std::streamsize>(gif.size()));

  const std::string band = (dir / "band.tif").string(), session = (dir / "session.tif").string();
  const Outcome converted = run({"convert", source, band});
  ASSERT_EQ(converted.code, 0) << converted.err;
  const Outcome ran = run({"run", source, "--cmd", "select.all", "--out", session});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(converted.err, ran.err);
  for (const std::string& out : {band, session}) {
    SCOPED_TRACE(out);
    const auto seen = identify("-verbose '" + out + "'");
    if (!seen) GTEST_SKIP() << "ImageMagick is not installed";
    EXPECT_NE(seen->first.find("Profile-icc: 480 bytes"), std::string::npos) << seen->first;
    EXPECT_NE(seen->first.find("Profile-xmp: "), std::string::npos) << seen->first;
  }
}

// A size, a resolution or a crop no picture can have fails the run with the key's name and leaves
// no file.
TEST_F(MetadataCli, ImpossibleSizesFailTheRunAndWriteNothing) {
  const struct {
    const char* command;
    const char* params;
    const char* error;
  } cases[] = {
      {"image.imageSize", R"({"width":-5})", "`width` must be a positive number of pixels, not -5"},
      {"image.imageSize", R"({"width":0})", "`width` must be a positive number of pixels, not 0"},
      {"image.imageSize", R"({"resolution":-72})",
       "`resolution` must be a positive number of pixels per inch, not -72"},
      {"image.canvasSize", R"({"height":0})", "`height` must be a positive number of pixels, not 0"},
      {"image.canvasSize", R"({"relative":true,"width":-640})",
       "`width` -640 would make the canvas 0 pixels wide"},
      {"image.crop", R"({"x":1000,"y":1000,"width":10,"height":10})",
       "`x`, `y`, `width`, `height` = 1000, 1000, 10, 10 lie wholly outside the 640 x 480 canvas: the crop "
       "would "
       "keep nothing of the picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.params);
    const fs::path out = dir / "sized.png";
    const Outcome o = run({"run", sample("jpeg/iptc.jpg"), "--cmd", c.command, "--params", c.params, "--out", out.string()});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find(std::string("invalid parameters for `") + c.command + "`: " + c.error), std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// A 4 x 2 24-bit BMP stating `per_metre` pixels per metre both ways.
std::string bmp_at(std::uint32_t per_metre) {
  std::string b = "BM";
  const auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  };
  le(14 + 40 + 2 * 12, 4), le(0, 4), le(14 + 40, 4);
  le(40, 4), le(4, 4), le(2, 4), le(1, 2), le(24, 2), le(0, 4), le(2 * 12, 4), le(per_metre, 4), le(per_metre, 4);
  le(0, 4), le(0, 4);
  for (int i = 0; i < 2 * 12; ++i) b.push_back(static_cast<char>(i * 37));
  return b;
}

// A BMP stating the most pixels per metre its header holds (54,546,084 ppi), or one (0.0254 ppi):
// the document keeps the nearer resolution it holds and says so, and every writer, on convert's
// road and on run's, stores that one, as this program and ImageMagick read it back.
TEST_F(MetadataCli, AResolutionPastWhatADocumentHoldsIsKeptAtTheNearerEdge) {
  const struct {
    std::uint32_t per_metre;
    double kept;
    const char* warning;
  } cases[] = {
      {0x7FFFFFFF, 10000,
       "warning: the file's resolution (54546084 ppi) is outside the 1 to 10000 ppi a document holds; the document "
       "keeps 10000 ppi\n"},
      {1, 1,
       "warning: the file's resolution (0.0254 ppi) is outside the 1 to 10000 ppi a document holds; the document "
       "keeps 1 ppi\n"},
  };
  for (const auto& c : cases) {
    const fs::path source = dir / "source.bmp";
    std::ofstream(source, std::ios::binary) << bmp_at(c.per_metre);
    for (const std::string target : {"png", "tif", "psd", "jpg", "bmp"}) {
      for (const bool converted : {true, false}) {
        SCOPED_TRACE(std::to_string(c.per_metre) + " " + target + (converted ? " convert" : " run"));
        const fs::path out = dir / ("out." + target);
        const Outcome o = converted ? run({"convert", source.string(), out.string()})
                                    : run({"run", source.string(), "--out", out.string()});
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_NE(o.err.find(c.warning), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find(c.warning), o.err.rfind(c.warning)) << o.err;
        const Outcome info = run({"info", out.string(), "--compact"});
        ASSERT_EQ(info.code, 0) << info.err;
        const auto read = ostrel::base::json::parse(info.out);
        ASSERT_TRUE(read) << info.out;
        EXPECT_NEAR((*read)["resolution"].get<double>(), c.kept, 1e-3);
        EXPECT_EQ((*read)["warnings"], ostrel::base::json::Value::array());
        // ImageMagick's figure of pixels per metre stored whole is within a hundredth of a ppi. It
        // takes a JFIF density of 1 x 1 for the aspect ratio alone that writers without a
        // resolution store, whatever its unit says: that one it cannot tell.
        if (target == "jpg" && c.kept == 1) continue;
        if (const auto peer = identify("-units PixelsPerInch -format '%x\n' '" + out.string() + "'")) {
          EXPECT_NEAR(std::stod(peer->first), c.kept, 0.02 * c.kept) << peer->first;
        }
      }
    }
  }
}

// A size that can be one is clamped as it rounds, never refused: a width of 0.4 is one pixel.
TEST_F(MetadataCli, ASizeBelowOnePixelIsOnePixel) {
  const fs::path out = dir / "thin.png";
  const Outcome o = run({"run", sample("jpeg/iptc.jpg"), "--cmd", "image.imageSize", "--params",
                         R"({"width":0.4})", "--out", out.string()});
  ASSERT_EQ(o.code, 0) << o.err;
  const Outcome info = run({"info", out.string(), "--compact"});
  ASSERT_EQ(info.code, 0) << info.err;
  const auto read = ostrel::base::json::parse(info.out);
  ASSERT_TRUE(read) << info.out;
  EXPECT_EQ((*read)["width"], 1);
  EXPECT_EQ((*read)["height"], 1);
}

}  // namespace
