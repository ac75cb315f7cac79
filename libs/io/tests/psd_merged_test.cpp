// Sample Photoshop files drawn by our compositor, held against the merged image Photoshop stored.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/io/psd_import.hpp"

namespace ostrel::io {
namespace {

using test::Bytes;

constexpr color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};

struct Opened {
  doc::Document document;
  std::optional<psd::Rgba8Image> merged;
};

Opened open(const std::string& relative) {
  const Bytes bytes = test::read_bytes(test::testdata(relative));
  auto imported = import_with_svg_group_depth_and_interrupt(relative, bytes, SVG_GROUP_DEPTH, {});
  if (!imported) throw std::runtime_error(imported.error().message());
  Opened out{std::move(imported->document), std::nullopt};
  auto file = psd::PsdFile::from_bytes(bytes);
  if (file && !file->merged_data.empty()) {
    if (auto merged = file->composite_rgba8()) out.merged = std::move(*merged);
  }
  return out;
}

std::vector<std::uint8_t> composite(const doc::Document& d) {
  auto flat = compose::flatten_to_surface(d, RGBA8, std::nullopt);
  if (!flat) throw std::runtime_error("the composite failed");
  return flat->to_interleaved(geom::Rect::from_size(d.size.width, d.size.height));
}

// How two RGBA8 pictures of one size differ, each seen over white.
struct Difference {
  std::size_t over = 0;  // pixels off by more than the tolerance in some channel
  int most = 0;
};

Difference difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int tolerance) {
  Difference d;
  for (std::size_t p = 0; p + 3 < std::min(a.size(), b.size()); p += 4) {
    int worst = 0;
    for (std::size_t c = 0; c < 3; ++c) {
      const auto over_white = [&](const std::vector<std::uint8_t>& v) {
        return (v[p + c] * v[p + 3] + 255 * (255 - v[p + 3]) + 127) / 255;
      };
      worst = std::max(worst, std::abs(over_white(a) - over_white(b)));
    }
    d.most = std::max(d.most, worst);
    if (worst > tolerance) ++d.over;
  }
  return d;
}

TEST(PsdMerged, KnockoutGroupsMatchTheMergedImage) {
  // Four groups of four Multiply ellipses over green: isolated or passing through, knocking out or
  // not. A knockout ellipse takes its coverage once on its anti-aliased rim, so no green shows there.
  const Opened file = open("psd/knockout_isolated_groups.psd");
  ASSERT_TRUE(file.merged);
  const std::vector<std::uint8_t> ours = composite(file.document);
  const Difference d = difference(ours, file.merged->pixels, 2);
  EXPECT_EQ(d.over, 0u) << "most " << d.most;
  // The worked pixel on two rims in the isolated knockout group: the ellipses' grey.
  const std::size_t at = (52u * file.document.size.width + 63u) * 4u;
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(ours[at + c], 204, 1) << c;
}

}  // namespace
}  // namespace ostrel::io
