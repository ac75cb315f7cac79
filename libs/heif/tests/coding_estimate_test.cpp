// An AV1 coding tells nothing of its own progress: its share done is estimated from the time it has
// taken against the time it is reckoned to take, which follows the picture's size, content and the
// threads the encoder can use.

#include <gtest/gtest.h>

#include "coding_apart.hpp"
#include "ostrel/heif/heif.hpp"

namespace ostrel::heif {
namespace {

// Near the time itself while the coding is within its reckoning, then slower, and never past 0.9
// however long it runs: an estimate never says the work is nearly done.
TEST(CodingEstimate, FollowsTheTimeAndNeverNearsTheEnd) {
  const struct {
    double elapsed;
    float share;
  } cases[] = {{0, 0}, {-1, 0}, {5, 0.45f}, {10, 0.6f}, {20, 0.72f}};
  for (const auto& c : cases) EXPECT_NEAR(detail::coding_share(c.elapsed, 10), c.share, 1e-6) << c.elapsed;
  float before = 0;
  for (double elapsed = 0.5; elapsed < 1e6; elapsed *= 1.5) {
    const float share = detail::coding_share(elapsed, 10);
    EXPECT_GT(share, before) << elapsed;
    EXPECT_LT(share, 0.9f) << elapsed;
    before = share;
  }
  EXPECT_GT(before, 0.89f);
}

// Busy pictures take aom four times as long as flat ones; the threads share a picture's tiles, and
// only those.
TEST(CodingEstimate, FollowsTheContentAndTheTiles) {
  AvifHeader header;
  header.width = header.height = 4000;
  const AvifEncodeOptions lossless{.lossless = true, .threads = 1};
  const AvifWriter::Content noise{.copies = false, .busy = 1.0f}, flat{.copies = true, .busy = 0.0f};
  EXPECT_NEAR(AvifWriter::expected_seconds(header, lossless, noise), 16 * 0.6, 0.01);
  EXPECT_NEAR(AvifWriter::expected_seconds(header, lossless), 16 * 0.6, 0.01);
  EXPECT_NEAR(AvifWriter::expected_seconds(header, lossless, flat), 16 * 0.15, 0.01);
  // 4000² is cut into two tiles: two threads halve it, more do no more.
  for (const unsigned threads : {2u, 8u}) {
    const AvifEncodeOptions shared{.lossless = true, .threads = threads};
    EXPECT_NEAR(AvifWriter::expected_seconds(header, shared, noise), 16 * 0.6 / 2, 0.01) << threads;
  }
  header.width = header.height = 2000;
  EXPECT_NEAR(AvifWriter::expected_seconds(header, AvifEncodeOptions{.lossless = true, .threads = 8}, noise),
              4 * 0.6, 0.01);
}

}  // namespace
}  // namespace ostrel::heif
