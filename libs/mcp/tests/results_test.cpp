// Tool results under their budgets, the PNG downscaler and Base64.

#include <gtest/gtest.h>

#include "base64.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "results.hpp"

namespace ostrel::mcp {
namespace {

using base::json::Value;

// Builds an RGBA test image, opaque white by default, and encodes it as PNG. With `numbered`, the
// red byte of each pixel holds its row-major index, so a test can tell which source pixel
// survived; indices past 255 wrap.
std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, bool numbered = false) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4, 255);
  // `numbered` is part of the loop condition, so an image without numbers skips the loop entirely.
  for (std::uint32_t y = 0; y < h && numbered; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) px[(y * w + x) * 4] = static_cast<std::uint8_t>(y * w + x);
  }
  auto image = codecs::Image::from_raw(w, h, codecs::ChannelLayout::Rgba, codecs::SampleType::U8, std::move(px));
  return *codecs::encode(*image, codecs::Format::Png, codecs::EncodeOptions{});
}

TEST(Results, BudgetsAreMeasuredAsSent) {
  // A value whose compact text is exactly the budget passes the first measure and fails the second,
  // where its quotes gain escapes inside the result.
  const std::string body(TOOL_RESULT_LIMIT - 2, 'a');
  const ToolResult r = ok_json(Value(body));
  ASSERT_TRUE(r.is_error);
  EXPECT_EQ(r.content[0].text,
            "response encoding failed: response exceeds 8388607 bytes; operation may have completed");
  EXPECT_FALSE(ok_json(Value(std::string(1000, 'a'))).is_error);
  // The JSON value travels as a text string, so its quotes are escaped: the 7 bytes of {"a":1}
  // take 9 inside the result. That growth is why the size is measured again.
  EXPECT_EQ(*encode_tool_result(ok_json(Value{{"a", 1}})),
            R"({"resultType":"complete","content":[{"type":"text","text":"{\"a\":1}"}],"isError":false})");
  // Text that fills the limit leaves no room for the surrounding JSON, so a short fixed message
  // replaces it and the error flag stays set.
  const ToolResult huge = fail(std::string(TOOL_RESULT_LIMIT, 'x'));
  EXPECT_EQ(huge.content[0].text, "response budget exceeded; operation may have completed");
  EXPECT_TRUE(huge.is_error);
}

TEST(Results, PngCap) {
  // The cap is inclusive, and zero bytes will do because the limit concerns length, not image
  // content.
  const std::vector<std::uint8_t> at_cap(PNG_LIMIT, 0);
  const ToolResult ok = png_result(at_cap, "caption");
  ASSERT_FALSE(ok.is_error);
  EXPECT_EQ(ok.content[0].kind, Content::Kind::Image);
  EXPECT_EQ(ok.content[1].text, "caption");
  const std::vector<std::uint8_t> over(PNG_LIMIT + 1, 0);
  EXPECT_EQ(png_result(over, "caption").content[0].text, "automation PNG exceeds 5242880 bytes");
}

TEST(Results, DownscalePng) {
  auto wide = downscale_png(png_of(1000, 10), 100);
  // Two layers: the outer result says whether the call succeeded, the inner one whether a new PNG
  // was made.
  ASSERT_TRUE(wide && *wide);
  auto decoded = codecs::decode(**wide);
  EXPECT_EQ(decoded->width, 100u);
  EXPECT_EQ(decoded->height, 1u);
  // Side 0 means no limit, 1000 equals the longer edge and 4000 exceeds it. In each case the inner
  // value is empty, and nothing is enlarged.
  for (std::uint32_t side : {0u, 1000u, 4000u}) {
    auto same = downscale_png(png_of(1000, 10), side);
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
  }
  // Nearest neighbour at pixel centres: 3 × 2 to 1 × 1 takes column 1 of row 1.
  auto one = downscale_png(png_of(3, 2, true), 1);
  ASSERT_TRUE(one && *one);
  // The centre of the only target pixel maps to x = 0.5 × 3 = 1.5 and y = 0.5 × 2 = 1, hence index
  // 1 × 3 + 1 = 4.
  EXPECT_EQ(codecs::decode(**one)->pixels[0], 4);
  EXPECT_FALSE(downscale_png(png_of(9000, 10), 100));
  // Bytes that are not a PNG fail even with side 0, which asks for no scaling.
  EXPECT_FALSE(downscale_png(std::vector<std::uint8_t>{1, 2, 3}, 0));
}

TEST(Results, Base64) {
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 250, 251};
  // Lengths 0 to 5 cover empty input and every padding case: none, one and two signs.
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::span<const std::uint8_t> part(bytes.data(), n);
    const auto back = base64_decode(base64_encode(part));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::vector<std::uint8_t>(part.begin(), part.end()));
  }
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'M', 'a'}), "TWE=");
  EXPECT_FALSE(base64_decode("TWE"));     // padding is required
  // F is 000101 and two bytes use only its first four bits, leaving 01 where E leaves 00.
  EXPECT_FALSE(base64_decode("TWF="));    // trailing bits must be zero
  EXPECT_FALSE(base64_decode("TW*="));    // outside the alphabet
}

}  // namespace
}  // namespace ostrel::mcp
