// Damaged inputs end to end: what the decoders met and a colour profile that cannot be one are
// said by info, convert, run and batch, and in the batch log each warning names its input.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/decode.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;
using Bytes = std::vector<std::uint8_t>;

const std::string CUT =
    "JPEG data ends early (the file is truncated or damaged); part of the image is missing";
const std::string EXTRANEOUS = "JPEG decoder: corrupt JPEG data: 4 extraneous bytes before marker 0xd9";
const std::string DAMAGED_PROFILE = "the colour profile is damaged; ignored";
const std::string DAMAGED_IPTC = "the IPTC block is damaged; ignored";
const std::string ONE_NAN = "1 sample that is not a number was read as 0";

void put(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> warning_lines(const std::string& err) {
  std::vector<std::string> out;
  for (std::size_t from = 0; from < err.size();) {
    const std::size_t end = std::min(err.find('\n', from), err.size());
    const std::string line = err.substr(from, end - from);
    if (line.starts_with("warning: ")) out.push_back(line.substr(9));
    from = end + 1;
  }
  return out;
}

class DamagedFilesCli : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in);
    const Bytes jpeg = ostrel::sample_files::read_sample("jpeg/gray.jpg");
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg.back(), 0xD9);
    Bytes extraneous(jpeg.begin(), jpeg.end() - 2);
    extraneous.insert(extraneous.end(), {1, 2, 3, 4, 5, 0xFF, 0xD9});
    put(in / "extra.jpg", extraneous);
    put(in / "cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 3 / 4)));
    put(in / "good.jpg", jpeg);
    fs::copy_file(fs::path(OSTREL_CODECS_FIXTURES) / "hostile" / "avif_garbage_icc.avif",
                  in / "garbage.avif");
    const fs::path hostile = fs::path(OSTREL_CODECS_FIXTURES) / "hostile";
    fs::copy_file(hostile / "icc_count_huge.jpg", in / "tags.jpg");
    fs::copy_file(hostile / "icc_desc_huge.jpg", in / "desc.jpg");
    fs::copy_file(hostile / "icc_link_class.tif", in / "link.tif");
    fs::copy_file(hostile / "iptc_past_end.jpg", in / "past_end.jpg");
    // The same dataset in the extended form, claiming 2^32 - 16 bytes.
    const Bytes past_end = read(hostile / "iptc_past_end.jpg");
    ASSERT_EQ(past_end[3], 0xED);
    Bytes extended(past_end.begin(), past_end.begin() + 2);
    const Bytes app13 = {0xFF, 0xED, 0, 40, 'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0,
                         '8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 12};
    extended.insert(extended.end(), app13.begin(), app13.end());
    extended.insert(extended.end(), EXTENDED.begin(), EXTENDED.end());
    extended.insert(extended.end(), {'a', 'b', 'c'});
    extended.insert(extended.end(), past_end.begin() + 40, past_end.end());
    put(in / "extended.jpg", extended);
  }

  // The datasets' headers, which no file written from them may hold.
  const Bytes PAST_END = {0x1C, 2, 25, 0xEA, 0x60};
  const Bytes EXTENDED = {0x1C, 2, 25, 0x80, 4, 0xFF, 0xFF, 0xFF, 0xF0};

  ostrel::test_support::TempFolder temp{"ostrel-damaged-cli"};
  const fs::path in = temp.path() / "in";
  // Each input with what reading it says.
  const std::vector<std::pair<std::string, std::vector<std::string>>> inputs = {
      {"cut.jpg", {CUT}},   {"desc.jpg", {DAMAGED_PROFILE}},    {"extended.jpg", {DAMAGED_IPTC}},
      {"extra.jpg", {EXTRANEOUS}}, {"garbage.avif", {DAMAGED_PROFILE}}, {"good.jpg", {}},
      {"link.tif", {DAMAGED_PROFILE}}, {"past_end.jpg", {DAMAGED_IPTC}}, {"tags.jpg", {DAMAGED_PROFILE}}};
};

TEST_F(DamagedFilesCli, InfoConvertAndRunSayWhatReadingMet) {
  for (const auto& [name, said] : inputs) {
    SCOPED_TRACE(name);
    const std::string file = (in / name).string();
    const Outcome info = run({"info", "--compact", file});
    ASSERT_EQ(info.code, 0) << info.err;
    const auto doc = ostrel::base::json::parse(info.out);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["warnings"], ostrel::base::json::Value(said));

    // convert goes band by band where it can: what the decoder meets in the rows is said all the same.
    const fs::path png = temp.path() / (name + ".png");
    const Outcome converted = run({"convert", file, png.string()});
    EXPECT_EQ(converted.code, 0) << converted.err;
    EXPECT_EQ(warning_lines(converted.err), said);
    // The damaged profile is not carried on into the file written.
    const Bytes written = read(png);
    const std::string_view iccp = "iCCP";
    EXPECT_EQ(std::search(written.begin(), written.end(), iccp.begin(), iccp.end()) != written.end(), false);

    const Outcome ran =
        run({"run", file, "--cmd", "image.adjustments.invert", "--out", (temp.path() / "r.png").string()});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(warning_lines(ran.err), said);
  }
}

// The profile as a file holds it in one piece: from 36 bytes before its signature, as long as its
// header says.
Bytes profile_in(const Bytes& file) {
  const std::string_view acsp = "acsp";
  const auto at = std::search(file.begin(), file.end(), acsp.begin(), acsp.end());
  EXPECT_NE(at, file.end());
  if (at == file.end() || at - file.begin() < 36) return {};
  const auto start = at - 36;
  const std::size_t size =
      std::size_t{start[0]} << 24 | std::size_t{start[1]} << 16 | std::size_t{start[2]} << 8 | start[3];
  return Bytes(start, start + static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, file.end() - start)));
}

bool holds(const Bytes& file, const Bytes& part) {
  return std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
}

// Profiles whose headers look whole but that cannot be a picture's (a tag table of 2^32 - 1 tags,
// a description of 2^32 - 1 characters, a device link) and IPTC datasets that run past their
// block: the document reads as untagged, says so when asked, and no file written from it carries
// the bytes.
TEST_F(DamagedFilesCli, DamagedProfilesAndIptcAreNeitherUsedNorCopied) {
  const struct {
    const char* name;
    bool profile;  // else IPTC
  } cases[] = {{"tags.jpg", true}, {"desc.jpg", true}, {"link.tif", true}, {"past_end.jpg", false},
               {"extended.jpg", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (in / c.name).string();
    const Bytes damaged = c.profile                                 ? profile_in(read(in / c.name))
                          : c.name == std::string("extended.jpg") ? EXTENDED
                                                                  : PAST_END;
    ASSERT_GE(damaged.size(), 5u);
    for (const char* ext : {"tif", "png", "jpg", "webp", "psd"}) {
      SCOPED_TRACE(ext);
      const fs::path out = temp.path() / (std::string("copy.") + ext);
      const Outcome converted = run({"convert", file, out.string()});
      ASSERT_EQ(converted.code, 0) << converted.err;
      const Bytes written = read(out);
      EXPECT_FALSE(holds(written, damaged));
      if (c.profile) {
        const std::string_view iccp = "iCCP";
        EXPECT_FALSE(holds(written, Bytes(iccp.begin(), iccp.end())));
      }
    }
    if (!c.profile) continue;
    const Outcome info = run({"run", file, "--cmd", "edit.profileInfo"});
    ASSERT_EQ(info.code, 0) << info.err;
    const auto result = ostrel::base::json::parse(info.out);
    ASSERT_TRUE(result) << info.out;
    EXPECT_EQ((*result)["result"]["profile"]["embedded"], false);
    EXPECT_EQ((*result)["result"]["profile"]["description"], "sRGB IEC61966-2.1");
  }
}

// A PSD's IPTC resource is walked as a JPEG's is: the sample photo's records saved as a PSD, one
// length then made to run past the block, are dropped and said, and not written on.
TEST_F(DamagedFilesCli, APsdsDamagedIptcIsDroppedAndSaid) {
  const fs::path psd = temp.path() / "iptc.psd";
  ASSERT_EQ(run({"convert", ostrel::sample_files::sample_path("jpeg/iptc.jpg").string(), psd.string()}).code, 0);
  Bytes bytes = read(psd);
  const Bytes keyword = {0x1C, 2, 25};
  const auto at = std::search(bytes.begin(), bytes.end(), keyword.begin(), keyword.end());
  ASSERT_NE(at, bytes.end());
  at[3] = 0x7F;
  at[4] = 0xF0;
  const Bytes header(at, at + 5);
  put(psd, bytes);
  const Outcome info = run({"info", "--compact", psd.string()});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ((*ostrel::base::json::parse(info.out))["warnings"], ostrel::base::json::Value({DAMAGED_IPTC}));
  for (const char* ext : {"jpg", "tif", "psd"}) {
    SCOPED_TRACE(ext);
    const fs::path out = temp.path() / (std::string("again.") + ext);
    const Outcome converted = run({"convert", psd.string(), out.string()});
    ASSERT_EQ(converted.code, 0) << converted.err;
    EXPECT_NE(converted.err.find("warning: " + DAMAGED_IPTC + "\n"), std::string::npos) << converted.err;
    EXPECT_FALSE(holds(read(out), header));
  }
}

// A float TIFF's one NaN is read as 0, said once by info, convert (band by band) and run, and
// spreads nowhere: blurred, every sample is a number and the square keeps its colour, where the
// NaN once took 169 samples with it and showed as a hole.
TEST_F(DamagedFilesCli, AFloatSampleThatIsNotANumberIsReadAs0AndSpreadsNowhere) {
  const std::string file = (fs::path(OSTREL_CLI_HOSTILE) / "float_tiff_one_nan.tif").string();
  const Outcome info = run({"info", "--compact", file});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ((*ostrel::base::json::parse(info.out))["warnings"], ostrel::base::json::Value({ONE_NAN}));
  const Outcome converted = run({"convert", file, (temp.path() / "copy.exr").string()});
  EXPECT_EQ(converted.code, 0) << converted.err;
  EXPECT_EQ(warning_lines(converted.err), std::vector<std::string>{ONE_NAN});
  const fs::path blurred = temp.path() / "blurred.tif";
  const Outcome ran = run(
      {"run", file, "--cmd", "filter.blur.gaussianBlur", "--params", R"({"radius":2})", "--out", blurred.string()});
  ASSERT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(warning_lines(ran.err), std::vector<std::string>{ONE_NAN});
  auto image = ostrel::codecs::decode(read(blurred));
  ASSERT_TRUE(image) << image.error().message();
  ASSERT_EQ(image->sample, ostrel::codecs::SampleType::F32);
  float least = 1.0f;
  for (std::size_t i = 0; i < image->sample_count(); ++i) {
    const float v = image->sample_normalized(i);
    ASSERT_TRUE(std::isfinite(v)) << "sample " << i;
    least = std::min(least, v);
  }
  // The zero read in place of the NaN is blurred with its neighbours of 0.5.
  EXPECT_GT(least, 0.35f);
}

// What a float file written by the program holds: its picture, with what reading it met.
ostrel::codecs::Image float_file(const fs::path& path) {
  auto image = ostrel::codecs::decode(read(path));
  EXPECT_TRUE(image) << path << ": " << image.error().message();
  if (!image) return {};
  for (const auto& w : image->warnings)
    EXPECT_FALSE(w.get_if<ostrel::codecs::DecodeWarning::NonFinite>()) << path << ": " << w.message();
  return std::move(*image);
}

// Two infinite samples read as the largest float, overshot by commands into infinities again and,
// where two met, into samples that are not numbers: every file written after holds numbers only,
// and the read's warning is the only one.
TEST(FloatResultsCli, CommandsThatOvershootTheLargestFloatWriteNumbersOnly) {
  const ostrel::test_support::TempFolder temp("ostrel-float-results");
  const std::string file = (fs::path(OSTREL_CLI_HOSTILE) / "float_tiff_two_inf_resize.tif").string();
  const std::string read_as_largest =
      "2 infinite samples were read as the largest value a 32-bit float sample holds, keeping their sign";
  struct Case {
    std::string command;
    std::string params;
    std::uint32_t side;
  };
  const Case cases[] = {
      {"image.imageSize", R"({"percent":200})", 32},
      {"image.imageSize", R"({"percent":133,"resample":"preserveDetails"})", 21},
      {"image.imageSize", R"({"percent":150,"resample":"bicubicSmoother"})", 24},
      {"image.adjustments.exposure", R"({"exposure":1})", 16},
      {"filter.sharpen.sharpen", "{}", 16},
      {"filter.sharpen.smartSharpen", "{}", 16},
      {"image.adjustments.invert", "{}", 16},
      {"filter.sharpen.unsharpMask", R"({"amount":500})", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.params);
    for (const char* ext : {"tif", "exr", "pfm"}) {
      const fs::path out = temp.path() / (std::string("out.") + ext);
      const Outcome ran = run({"run", file, "--cmd", c.command, "--params", c.params, "--out", out.string()});
      ASSERT_EQ(ran.code, 0) << ran.err;
      EXPECT_EQ(warning_lines(ran.err).front(), read_as_largest);
      EXPECT_EQ(float_file(out).width, c.side) << ext;
    }
  }
  // Saved as it was read, the largest float taken into the linear light of an EXR or a PFM.
  for (const char* ext : {"exr", "pfm"}) {
    const fs::path out = temp.path() / (std::string("copy.") + ext);
    const Outcome converted = run({"convert", file, out.string()});
    ASSERT_EQ(converted.code, 0) << converted.err;
    EXPECT_EQ(warning_lines(converted.err).front(), read_as_largest);
    float_file(out);
  }
}

// 32-bit Levels leaves channels below 0, which Shadows/Highlights once took into a NaN on every
// pixel whose luminance fell below 0 (2,773 of this photo's), black in its PNG: its EXR holds
// numbers, and its PNG is black only where Levels left no light in any channel.
TEST(FloatResultsCli, ShadowsHighlightsOfChannelsBelowZeroLeavesWhatShowsShowing) {
  const ostrel::test_support::TempFolder temp("ostrel-float-results");
  const std::vector<std::string> levels = {"run",  sample("jpeg/testorig.jpg"), "--cmd", "image.mode.bits32",
                                           "--cmd", "image.adjustments.levels",  "--params", R"({"inBlack":10})"};
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = levels;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const fs::path below = temp.path() / "levels.tif", exr = temp.path() / "lifted.exr",
                 png = temp.path() / "lifted.png";
  ASSERT_EQ(run(with({"--out", below.string()})).code, 0);
  for (const fs::path& out : {exr, png}) {
    const Outcome ran = run(with({"--cmd", "image.adjustments.shadowsHighlights", "--out", out.string()}));
    ASSERT_EQ(ran.code, 0) << ran.err;
  }
  const ostrel::codecs::Image levelled = float_file(below);
  ASSERT_FALSE(float_file(exr).pixels.empty());
  auto lifted = ostrel::codecs::decode(read(png));
  ASSERT_TRUE(lifted) << lifted.error().message();
  ASSERT_EQ(lifted->sample_count(), levelled.sample_count());
  std::size_t below_zero = 0;
  for (std::size_t i = 0; i < lifted->sample_count(); i += 3) {
    const bool black = lifted->sample_normalized(i) == 0 && lifted->sample_normalized(i + 1) == 0 &&
                       lifted->sample_normalized(i + 2) == 0;
    const bool lightless = std::max({levelled.sample_normalized(i), levelled.sample_normalized(i + 1),
                                     levelled.sample_normalized(i + 2)}) <= 0.0f;
    below_zero += levelled.sample_normalized(i) < 0 || levelled.sample_normalized(i + 1) < 0 ||
                  levelled.sample_normalized(i + 2) < 0;
    ASSERT_EQ(black, lightless) << "pixel " << i / 3;
  }
  EXPECT_GT(below_zero, 2773u);
}

// A PNG whose image stream decodes to other rows than its Adler-32 was made of: no road takes it for
// a picture, and nothing is written from it.
TEST_F(DamagedFilesCli, APngWhoseImageDataFailTheirCheckIsRefused) {
  const std::string file = (fs::path(OSTREL_CODECS_FIXTURES) / "hostile" / "png_adler_mismatch_64x48.png").string();
  const std::string said = "error: codec: Png: malformed data: the PNG's image data are damaged\n";
  const Outcome info = run({"info", "--compact", file});
  EXPECT_EQ(info.code, 1);
  EXPECT_EQ(info.err, said);
  // PNG and TIFF go band by band, PSD from the whole picture.
  for (const char* ext : {"png", "tif", "psd"}) {
    SCOPED_TRACE(ext);
    const fs::path out = temp.path() / (std::string("checked.") + ext);
    const Outcome converted = run({"convert", file, out.string()});
    EXPECT_EQ(converted.code, 1);
    EXPECT_EQ(converted.err, said);
    EXPECT_FALSE(fs::exists(out));
  }
  const fs::path out = temp.path() / "inverted.png";
  const Outcome ran = run({"run", file, "--cmd", "image.adjustments.invert", "--out", out.string()});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, said);
  EXPECT_FALSE(fs::exists(out));
}

// A 32-bit PSD's layer holds a NaN and two infinities: convert and run, which read the pixels and
// replace those samples, say so; info, which reads no layer's samples and replaces none, does not.
TEST_F(DamagedFilesCli, FloatSamplesThatAreNotNumbersAreToldByTheRoadsThatReadThem) {
  const std::string file = (fs::path(OSTREL_CLI_HOSTILE) / "psd32_nan_info_silent.psd").string();
  const std::vector<std::string> said = {
      "1 sample that is not a number was read as 0 and 2 infinite samples as the largest value a 32-bit float sample "
      "holds, keeping their sign"};
  const Outcome info = run({"info", "--compact", file});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ((*ostrel::base::json::parse(info.out))["warnings"], ostrel::base::json::Value::array());
  const Outcome converted = run({"convert", file, (temp.path() / "nan.exr").string()});
  EXPECT_EQ(converted.code, 0) << converted.err;
  EXPECT_EQ(warning_lines(converted.err), said);
  const Outcome ran = run({"run", file, "--cmd", "image.adjustments.invert", "--out", (temp.path() / "nan.tif").string()});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(warning_lines(ran.err), said);
}

// A 32-bit TIFF in the linear form of the profile it entered 32 bits with carries that profile for
// its 8- and 16-bit form; where those bytes are no profile, info, convert and run say so and which
// profile the document keeps: the file's own, which its samples are in. The intact one is read as
// the document that wrote it, its profile named in its linear form as its files carry it, and says
// nothing.
TEST_F(DamagedFilesCli, ADamagedProfileCarriedForTheDocumentAtFewerBitsIsSaid) {
  const std::string damaged =
      "the colour profile the file carries for the document at 8 and 16 bits is damaged; ignored: the document keeps "
      "the file's profile \"Adobe RGB (1998)-compatible (Zelvora Ostrel) (linear light)\", which its 32-bit samples "
      "are in";
  const struct {
    const char* name;
    std::vector<std::string> said;
    const char* profile;  // the document's, as edit.profileInfo describes it
  } cases[] = {
      {"float_tiff_carried_profile_garbage.tif", {damaged}, "Adobe RGB (1998)-compatible (Zelvora Ostrel) (linear light)"},
      {"float_tiff_carried_profile_intact.tif", {}, "Adobe RGB (1998)-compatible (Zelvora Ostrel) (linear light)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (fs::path(OSTREL_CLI_HOSTILE) / c.name).string();
    const Outcome info = run({"info", "--compact", file});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_EQ((*ostrel::base::json::parse(info.out))["warnings"], ostrel::base::json::Value(c.said));
    const Outcome converted = run({"convert", file, (temp.path() / "carried.tif").string()});
    EXPECT_EQ(converted.code, 0) << converted.err;
    EXPECT_EQ(warning_lines(converted.err), c.said);
    const Outcome ran = run({"run", file, "--cmd", "edit.profileInfo"});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(warning_lines(ran.err), c.said);
    const auto result = ostrel::base::json::parse(ran.out);
    ASSERT_TRUE(result) << ran.out;
    EXPECT_EQ((*result)["result"]["profile"]["description"], c.profile);
  }
}

TEST_F(DamagedFilesCli, TheBatchLogNamesTheFileOfEachWarning) {
  const fs::path actions = temp.path() / "invert.json";
  std::ofstream(actions) << R"([["image.adjustments.invert", {}]])";
  const Outcome o = run({"batch", "--actions", actions.string(), "--in", in.string(), "--out",
                         (temp.path() / "out").string(), "--format", "png"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("9 succeeded, 0 failed"), std::string::npos) << o.out;
  std::vector<std::string> expected;
  for (const auto& [name, said] : inputs)
    for (const std::string& text : said) expected.push_back((in / name).string() + ": " + text);
  EXPECT_EQ(warning_lines(o.err), expected);
}

// A layer whose rows above the canvas do not decode: converted by bands, as a flat file is, and
// read whole, as run reads it, the file gives one picture and the same warnings.
TEST(DamagedPsdCli, ConvertAndRunGiveOnePictureOfALayerWhoseRowsOffTheCanvasDoNotDecode) {
  const ostrel::test_support::TempFolder temp("ostrel-offcanvas");
  const fs::path psd = temp.path() / "band_offcanvas.psd";
  {
    gzFile packed = gzopen((fs::path(OSTREL_CLI_HOSTILE) / "band_offcanvas.psd.gz").c_str(), "rb");
    ASSERT_NE(packed, nullptr);
    std::ofstream out(psd, std::ios::binary);
    char buffer[65536];
    int n = 0;
    while ((n = gzread(packed, buffer, sizeof buffer)) > 0) out.write(buffer, n);
    ASSERT_EQ(n, 0);
    gzclose(packed);
  }
  const fs::path converted = temp.path() / "c.png", ran = temp.path() / "r.png";
  const Outcome c = run({"convert", psd.string(), converted.string()});
  const Outcome r = run({"run", psd.string(), "--out", ran.string()});
  ASSERT_EQ(c.code, 0) << c.err;
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read(converted), read(ran));
  const std::vector<std::string> said = warning_lines(c.err);
  EXPECT_EQ(said, warning_lines(r.err));
  EXPECT_NE(std::ranges::find(said, "layer \"top\": channel 0 could not be decoded; treated as empty"), said.end())
      << c.err;
}

// A layered TIFF whose Photoshop blocks the file's end cuts short: layer data cut by one byte or
// placed wholly past the end opens flattened, saying so, where it once opened as a plain page
// without a word; cut image resources are said and left out, the layers kept. info, convert and
// run say it alike.
TEST(DamagedLayeredTiffCli, PhotoshopBlocksCutShortByTheFilesEndAreSaid) {
  const ostrel::test_support::TempFolder temp("ostrel-cut-tiff");
  const Bytes intact = read(fs::path(OSTREL_CLI_HOSTILE) / "tiff_layers_at_end_intact.tif");
  // The little-endian first directory's entry of `tag`: where its count and offset lie.
  const auto entry = [&](std::uint16_t tag) {
    const auto u16 = [&](std::size_t at) { return std::size_t(intact[at]) | std::size_t(intact[at + 1]) << 8; };
    const std::size_t ifd = u16(4) | u16(6) << 16;
    for (std::size_t k = 0; k < u16(ifd); ++k)
      if (u16(ifd + 2 + 12 * k) == tag) return ifd + 2 + 12 * k;
    ADD_FAILURE() << "no tag " << tag;
    return std::size_t{0};
  };
  const auto put32 = [](Bytes& b, std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  ASSERT_EQ(intact[0], 'I');
  Bytes cut(intact.begin(), intact.end() - 1);
  Bytes layers_past_end = intact;
  put32(layers_past_end, entry(37724) + 8, intact.size() + 10);
  Bytes resources_cut = intact;
  put32(resources_cut, entry(34377) + 8, intact.size() - 100);
  const std::string flattened = "the PSD layer data could not be read (unexpected end of data at offset ";
  const struct {
    const char* name;
    const Bytes& bytes;
    std::size_t layers;
    std::vector<std::string> said;
  } cases[] = {
      {"intact.tif", intact, 3, {}},
      {"cut.tif", cut, 1, {flattened + "20127 (needed 1 more bytes)); opened flattened"}},
      {"layers_past_end.tif", layers_past_end, 1, {flattened + "0 (needed 20128 more bytes)); opened flattened"}},
      {"resources_cut.tif", resources_cut, 3,
       {"the PSD image resources could not be read: unexpected end of data at offset 100 (needed 60 more bytes)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = temp.path() / c.name;
    put(file, c.bytes);
    const Outcome info = run({"info", "--compact", file.string()});
    ASSERT_EQ(info.code, 0) << info.err;
    const auto doc = ostrel::base::json::parse(info.out);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["layers"].size(), c.layers);
    EXPECT_EQ((*doc)["warnings"], ostrel::base::json::Value(c.said));
    const Outcome converted = run({"convert", file.string(), (temp.path() / "c.psd").string()});
    EXPECT_EQ(converted.code, 0) << converted.err;
    EXPECT_EQ(warning_lines(converted.err), c.said);
    const Outcome ran = run({"run", file.string(), "--cmd", "image.adjustments.invert", "--out",
                             (temp.path() / "r.psd").string()});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(warning_lines(ran.err), c.said);
  }
}

}  // namespace
