// An AV1 coding that may have to stop is done in a process of its own: the same file as one coded
// here, and a stop ends it at once whatever aom is doing.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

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
