// Damaged inputs end to end: what the decoders met and a colour profile that cannot be one are
// said by info, convert, run and batch, and in the batch log each warning names its input.

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;
using Bytes = std::vector<std::uint8_t>;

const std::string CUT =
    "JPEG data ends early (the file is truncated or damaged); part of the image is missing";
const std::string EXTRANEOUS = "JPEG decoder: corrupt JPEG data: 4 extraneous bytes before marker 0xd9";
const std::string DAMAGED_PROFILE = "the colour profile is damaged; ignored";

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
    fs::copy_file(fs::path(OSTREL_CODECS_FIXTURES) / "hostile" / "icc_count_huge.jpg", in / "tags.jpg");
  }

  ostrel::test_support::TempFolder temp{"ostrel-damaged-cli"};
  const fs::path in = temp.path() / "in";
  // Each input with what reading it says.
  const std::vector<std::pair<std::string, std::vector<std::string>>> inputs = {
      {"cut.jpg", {CUT}},   {"extra.jpg", {EXTRANEOUS}}, {"garbage.avif", {DAMAGED_PROFILE}},
      {"good.jpg", {}},     {"tags.jpg", {DAMAGED_PROFILE}}};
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

// A profile whose header looks whole but whose tag table cannot be: the document reads as
// untagged, says so when asked, and no file written from it carries the bytes.
TEST_F(DamagedFilesCli, AProfileDamagedInsideIsNeitherUsedNorCopied) {
  const std::string file = (in / "tags.jpg").string();
  const Bytes original = read(in / "tags.jpg");
  Bytes profile;
  const std::string_view icc = "ICC_PROFILE";
  auto at = std::search(original.begin(), original.end(), icc.begin(), icc.end());
  ASSERT_NE(at, original.end());
  profile.assign(at + 14, at + 14 + 140);
  ASSERT_EQ(profile[36], 'a');
  for (const char* ext : {"tif", "png", "jpg", "webp"}) {
    SCOPED_TRACE(ext);
    const fs::path out = temp.path() / (std::string("tags.") + ext);
    const Outcome converted = run({"convert", file, out.string()});
    ASSERT_EQ(converted.code, 0) << converted.err;
    const Bytes written = read(out);
    EXPECT_EQ(std::search(written.begin(), written.end(), profile.begin(), profile.end()), written.end());
    const std::string_view iccp = "iCCP";
    EXPECT_EQ(std::search(written.begin(), written.end(), iccp.begin(), iccp.end()), written.end());
  }
  const Outcome info = run({"run", file, "--cmd", "edit.profileInfo"});
  ASSERT_EQ(info.code, 0) << info.err;
  const auto result = ostrel::base::json::parse(info.out);
  ASSERT_TRUE(result) << info.out;
  EXPECT_EQ((*result)["result"]["profile"]["embedded"], false);
  EXPECT_EQ((*result)["result"]["profile"]["description"], "sRGB IEC61966-2.1");
}

TEST_F(DamagedFilesCli, TheBatchLogNamesTheFileOfEachWarning) {
  const fs::path actions = temp.path() / "invert.json";
  std::ofstream(actions) << R"([["image.adjustments.invert", {}]])";
  const Outcome o = run({"batch", "--actions", actions.string(), "--in", in.string(), "--out",
                         (temp.path() / "out").string(), "--format", "png"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("5 succeeded, 0 failed"), std::string::npos) << o.out;
  std::vector<std::string> expected;
  for (const auto& [name, said] : inputs)
    for (const std::string& text : said) expected.push_back((in / name).string() + ": " + text);
  EXPECT_EQ(warning_lines(o.err), expected);
}

}  // namespace
