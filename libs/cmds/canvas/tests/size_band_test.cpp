#include <gtest/gtest.h>

#include "image_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/services.hpp"

namespace ostrel::cmds::image_cmds {
namespace {

using base::json::Value;

// What the row road makes of Image Size's params on a 400 × 300 picture at 72 ppi: the size and the
// resolution it writes, or none where the session road must run.
TEST(ImageSizeBand, TakesTheParamsItCanMakeRowByRow) {
  struct Case {
    const char* params;
    std::uint32_t width = 0, height = 0;  // 0: the road is given up
    std::optional<float> resolution;
  };
  const Case cases[] = {
      {R"({"percent":50})", 200, 150, std::nullopt},
      {R"({"width":101})", 101, 76, std::nullopt},
      {R"({"width":800,"height":601,"resolution":300,"resample":"bilinear"})", 800, 601, 300.0f},
      {R"({"resolution":144,"keepPrintSize":true})", 800, 600, 144.0f},
      {R"({"resolution":20000,"resample":"none","width":10})", 400, 300, 10000.0f},
      {R"({"percent":50,"resample":"automatic"})", 200, 150, std::nullopt},
      {R"({"percent":50,"resample":"preserveDetails"})", 200, 150, std::nullopt},
      {R"({"percent":200,"resample":"preserveDetails"})"},
      {R"({"percent":200,"resample":"automatic"})"},
      {R"({"width":300000,"height":300000})"},
      {R"({"percent":-1})"},
      {R"({"width":-5})"},
      {R"({"height":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const auto band = image_size_band("image.imageSize", *base::json::parse(c.params));
    ASSERT_TRUE(band);
    ASSERT_TRUE(band->resize && band->rows && band->result);
    const std::optional<engine::BandResize> sized = band->resize(400, 300, 72.0f);
    if (c.width == 0) {
      EXPECT_FALSE(sized);
      continue;
    }
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->width, c.width);
    EXPECT_EQ(sized->height, c.height);
    EXPECT_EQ(sized->resolution, c.resolution);
    EXPECT_EQ(band->result(doc::LayerId{2}), (Value{{"width", c.width}, {"height", c.height}}));
    const auto [first, last] = sized->source_rows(0, c.height);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(last, 300u);
  }
  // Another command, params that are not an object, and keys the command does not read.
  EXPECT_FALSE(image_size_band("image.canvasSize", *base::json::parse(R"({"percent":50})")));
  EXPECT_FALSE(image_size_band("image.imageSize", *base::json::parse("[50]")));
  EXPECT_FALSE(image_size_band("image.imageSize", *base::json::parse(R"({"percent":50,"layer":2})")));
}

}  // namespace
}  // namespace ostrel::cmds::image_cmds
