// Every AV1 coding is done by a coder, a process of its own: the same file whether it may be stopped
// or not, a stop ends it at once whatever aom is doing, and what goes wrong there (memory past its
// weight, a coder stuck or not the program's own) fails the coding and nothing else.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/heif/heif.hpp"

namespace ostrel::heif {
namespace {

std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, int channels) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * channels);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  return out;
}

std::expected<std::vector<std::uint8_t>, HeifError> coded(const AvifHeader& header,
                                                          const AvifEncodeOptions& options,
                                                          const AvifWriter::Watch& watch) {
  auto writer = AvifWriter::begin(header, options);
  if (!writer) return std::unexpected(writer.error());
  if (auto ok = writer->write_rows(picture(header.width, header.height, header.alpha ? 4 : 3)); !ok)
    return std::unexpected(ok.error());
  return writer->finish(std::nullopt, watch);
}

class HeldCodings {
 public:
  HeldCodings() { hold_codings_apart_for_tests(true); }
  ~HeldCodings() { hold_codings_apart_for_tests(false); }
};

TEST(CodingApart, IsTheFileCodedHere) {
  const AvifWriter::Watch apart{[] { return false; }, {}};
  for (const bool lossless : {false, true}) {
    for (const bool alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << "lossless " << lossless << ", alpha " << alpha);
      AvifHeader header;
      header.width = 61;
      header.height = 37;
      header.alpha = alpha;
      const AvifEncodeOptions options{.quality = 60, .lossless = lossless};
      auto here = coded(header, options, {});
      ASSERT_TRUE(here) << here.error().message;
      auto there = coded(header, options, apart);
      ASSERT_TRUE(there) << there.error().message;
      EXPECT_EQ(*here, *there);
    }
  }
}

// The coding is held before it begins, so it is certainly under way when it is stopped; meanwhile
// its estimated share rises without reaching the end.
TEST(CodingApart, AStopEndsItWhileItsShareRises) {
  const HeldCodings held;
  std::vector<float> heard;
  std::atomic<bool> rose{false};
  const AvifWriter::Watch watch{[&] { return rose.load(); },
                                [&](float done) {
                                  heard.push_back(done);
                                  std::size_t rises = 0;
                                  for (std::size_t i = 1; i < heard.size(); ++i)
                                    rises += heard[i] > heard[i - 1];
                                  if (rises >= 2) rose = true;
                                }};
  AvifHeader header;
  header.width = 64;
  header.height = 64;
  auto file = coded(header, {.lossless = true}, watch);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "cancelled");
  ASSERT_GE(heard.size(), 3u);
  for (float done : heard) EXPECT_TRUE(done > 0.0f && done < 1.0f) << done;
}

}  // namespace
}  // namespace ostrel::heif

namespace ostrel::heif {
namespace {

class LimitedCodings {
 public:
  explicit LimitedCodings(std::uint64_t bytes) { limit_codings_for_tests(bytes); }
  ~LimitedCodings() { limit_codings_for_tests(0); }
};

// A coder that needs more than it was weighed at fails for memory, in words that say so, and this
// process goes on: the encoder's stopping the process on a refused allocation costs the coding only.
TEST(CodingApart, ACoderPastItsWeightFailsForMemory) {
  const LimitedCodings limited(std::uint64_t{1} << 20);
  AvifHeader header;
  header.width = 1536;
  header.height = 1536;
  auto file = coded(header, {.lossless = true}, {});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, HeifError::Kind::Memory);
  EXPECT_EQ(file.error().message, "its AV1 coder needed more than the 1 MB it was weighed at");
  limit_codings_for_tests(0);
  EXPECT_TRUE(coded(header, {.quality = 30}, {})) << "a coding within its weight is made";
}

// A coder that sends nothing for its whole allowance (held before it codes, it spends no time) is
// taken for stuck: ended, and the coding fails naming it.
TEST(CodingApart, ACoderThatSendsNothingIsStopped) {
  const HeldCodings held;
  coder_silence_for_tests(300);
  AvifHeader header;
  header.width = 64;
  header.height = 64;
  auto file = coded(header, {}, {[] { return false; }, {}});
  coder_silence_for_tests(0);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, HeifError::Kind::Encode);
  EXPECT_NE(file.error().message.find("sent nothing for 0.3 s and was stopped"), std::string::npos)
      << file.error().message;
}

// The coder is run only from where nobody but root and the program's owner could have put it, as
// the program's module is; and a program in its place that hands back nothing makes no file.
TEST(CodingApart, OnlyATrustedCoderIsRun) {
  namespace fs = std::filesystem;
  const std::string own = std::getenv("OSTREL_CODER");
  const test_support::TempFolder folder;
  const fs::path open_to_all = folder.path() / "anyone";
  fs::create_directories(open_to_all);
  fs::permissions(open_to_all, fs::perms::all);
  fs::copy_file(own, open_to_all / "ostrel-coder");
  AvifHeader header;
  header.width = 16;
  header.height = 16;
  const struct {
    std::string coder;
    HeifError::Kind kind;
    std::string says;
  } cases[] = {{(open_to_all / "ostrel-coder").string(), HeifError::Kind::Unsupported, "writable by others"},
               {"/bin/true", HeifError::Kind::Encode, "the AV1 coder handed back no file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coder);
    ::setenv("OSTREL_CODER", c.coder.c_str(), 1);
    auto file = coded(header, {}, {});
    ::setenv("OSTREL_CODER", own.c_str(), 1);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, c.kind);
    EXPECT_NE(file.error().message.find(c.says), std::string::npos) << file.error().message;
  }
  EXPECT_TRUE(coded(header, {}, {}));
}

}  // namespace
}  // namespace ostrel::heif
