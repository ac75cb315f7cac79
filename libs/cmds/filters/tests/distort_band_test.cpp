// The distortions' band offering: which commands and params the file road takes band by band, and
// that the road then runs to its end on a picture of several bands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "distort_band.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/io/files.hpp"

namespace ostrel::cmds::filters::distort_band {
namespace {

using base::json::Value;

// A binary PPM of w × h with a pattern that every distortion moves.
std::vector<std::uint8_t> ppm(std::uint32_t w, std::uint32_t h) {
  const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<std::uint8_t> out(header.begin(), header.end());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      out.push_back(static_cast<std::uint8_t>(x * 7 + y));
      out.push_back(static_cast<std::uint8_t>((x / 13 + y / 11) % 2 ? 230 : 20));
      out.push_back(static_cast<std::uint8_t>(y * 3));
    }
  return out;
}

// The file road fed by a band filter, as `run` feeds it.
io::LayerBandChange change_of(engine::BandFilter& band) {
  io::LayerBandChange change;
  change.rows = band.rows;
  change.resize = [&band](std::uint32_t w, std::uint32_t h, float dpi) -> std::optional<io::BandResize> {
    auto sized = band.resize(w, h, dpi);
    if (!sized) return std::nullopt;
    return io::BandResize{sized->width, sized->height, sized->resolution, sized->source_rows};
  };
  return change;
}

TEST(DistortBandFilter, TheFileRoadTakesTheDistortionsBandByBand) {
  const ostrel::test_support::TempFolder temp("ostrel-distort-band");
  const std::filesystem::path dir = temp.path();
  // Tall enough for several bands of a PPM target, whose bands are small.
  const std::vector<std::uint8_t> source = ppm(700, 2000);
  struct Case {
    const char* id;
    const char* params;
  };
  const Case cases[] = {
      {"filter.distort.twirl", R"({"angle":120})"},
      {"filter.distort.twirl", R"({"angle":0})"},
      {"filter.distort.pinch", R"({"amount":100})"},
      {"filter.distort.spherize", R"({"mode":"horizontalOnly"})"},
      {"filter.distort.ripple", "{}"},
      {"filter.distort.wave", R"({"undefinedAreas":"repeat"})"},
      {"filter.distort.polarCoordinates", "{}"},
      {"filter.distort.zigZag", R"({"amount":50})"},
      {"filter.distort.shear", R"({"amount":40,"undefinedAreas":"repeat"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.params);
    std::optional<engine::BandFilter> band = band_filter(c.id, Value::parse(c.params));
    ASSERT_TRUE(band && band->resize && band->rows);
    const io::LayerBandChange change = change_of(*band);
    const auto done = io::convert_flat_file_changed("in.ppm", source, dir / "out.ppm", "out.ppm", {}, change);
    ASSERT_TRUE(done && *done && (*done)->saved && (*done)->layer);
    EXPECT_TRUE(std::filesystem::exists(dir / "out.ppm"));
    std::filesystem::remove(dir / "out.ppm");
  }
  std::filesystem::remove_all(dir);
  // Another layer or target, undefined areas left transparent, params refused and other filters go
  // the session's way.
  for (const auto& [id, params] : std::vector<std::pair<const char*, const char*>>{
           {"filter.distort.twirl", R"({"layer":1})"},
           {"filter.distort.twirl", R"({"target":"mask"})"},
           {"filter.distort.twirl", R"({"angle":"x"})"},
           {"filter.distort.wave", R"({"undefinedAreas":"transparent"})"},
           {"filter.distort.shear", R"({"undefinedAreas":"transparent"})"},
           {"filter.distort.displace", R"({"mapPath":"m.png"})"},
           {"filter.blur.gaussianBlur", R"({"radius":2})"}})
    EXPECT_FALSE(band_filter(id, Value::parse(params))) << id << " " << params;
  // The family offers it to the file road.
  bool offered = false;
  for (const auto offer : engine::services().band_filters)
    offered = offered || offer("filter.distort.twirl", Value::object());
  EXPECT_TRUE(offered);
}

}  // namespace
}  // namespace ostrel::cmds::filters::distort_band
