// Camera raw files as users meet them: convert develops them into a 16-bit file with the ProPhoto
// profile, info and run open them, and what cannot be decoded is refused with the decoder's text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/codecs/decode.hpp"
#include "raw_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using namespace ostrel::cli_test;

// Gives each test its own folder for made-up camera files and for what the commands write.
// GoogleTest builds a new fixture object for each test, so no files carry over from one to the
// next.
struct RawFiles : testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-raw-cli-XXXXXX").string();
    // A fatal failure in SetUp keeps the test body from running, so no test works with an unset
    // `dir`.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  // The stream is a temporary that is flushed and closed at the end of its statement, so the file
  // is complete before its path is handed to a command.
  std::string write(const char* name, const std::vector<std::uint8_t>& bytes) const {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
};

TEST_F(RawFiles, ConvertInfoAndRun) {
  const std::string dng = write("shot.dng", raw::fixture::dng({}));
  const std::string tif = (dir / "shot.tif").string();
  const Outcome converted = run({"convert", dng, tif});
  ASSERT_EQ(converted.code, 0) << converted.err;
  // The warning comes with exit code 0: developing with default settings is reported but is no
  // failure.
  EXPECT_NE(converted.err.find("warning: DNG from Ostrel Test Camera developed with default settings"), std::string::npos);
  std::ifstream in(tif, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Decoding the TIFF here makes the checks rest on the file's content and not on what the command
  // says of it.
  const auto image = codecs::decode(bytes);
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_EQ(image->width, 64u);
  EXPECT_EQ(image->sample, codecs::SampleType::U16);
  EXPECT_TRUE(image->icc_profile);

  const std::string nef = write("shot.nef", raw::fixture::nef(264, 40, raw::fixture::NefLayout::Huffman14).bytes);
  const Outcome info = run({"info", nef, "--compact"});
  ASSERT_EQ(info.code, 0) << info.err;
  const auto doc = base::json::parse(info.out);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["depth"], 16);
  // The fixture was asked for 264, so info has to report 8 fewer than that number.
  EXPECT_EQ((*doc)["width"], 256);
  // The 16 characters compared end at the D, which leaves the rest of the warning free to vary.
  EXPECT_EQ((*doc)["warnings"][0].get<std::string>().substr(0, 16), "NEF from NIKON D");

  const Outcome inverted = run({"run", nef, "--cmd", "image.adjustments.invert", "--out", (dir / "inverted.png").string()});
  EXPECT_EQ(inverted.code, 0) << inverted.err;
  EXPECT_TRUE(fs::exists(dir / "inverted.png"));

  // A lone 12-byte ftyp box: four bytes of length, four of type and the four-byte brand "crx ". No
  // image data follows, so the refusal must come from recognising the format.
  const std::string cr3 = write("shot.cr3", {0, 0, 0, 12, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' '});
  const Outcome refused = run({"convert", cr3, (dir / "x.png").string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("unsupported camera raw: Canon CR3 (ISO BMFF / CRX) is not decoded yet"), std::string::npos)
      << refused.err;
  // A refused conversion must leave no output file behind.
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

}  // namespace
