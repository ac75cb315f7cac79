// A 16-bit photo in a profile of pure-power curves (Adobe RGB's gamma 2.2) through 32 bits and back,
// the way users take it there: Image > Mode in one run, and through a 32-bit file saved and opened
// again. The document's linear light is linear sRGB, which mixes the channels: a 0 beside bright
// channels is carried as a few parts in 10⁹, and the curve's inverse, steepest at 0, once made
// that up to 15 16-bit levels (771 of a photo's 720,000 samples). Every 0 comes back as 0.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;
using Bytes = std::vector<std::uint8_t>;

Bytes read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 16-bit samples of a 16-bit RGB PNG, or none.
std::vector<std::uint16_t> samples_of(const fs::path& png) {
  auto image = ostrel::codecs::decode(read(png));
  if (!image || image->sample != ostrel::codecs::SampleType::U16 || image->layout != ostrel::codecs::ChannelLayout::Rgb)
    return {};
  std::vector<std::uint16_t> out(image->pixels.size() / 2);
  std::memcpy(out.data(), image->pixels.data(), image->pixels.size());
  return out;
}

TEST(DepthRoundTrip, AZeroOfAPurePowerProfileComesBackFrom32BitsAsZero) {
  const ostrel::test_support::TempFolder temp("ostrel-depth-round-trip");
  // Saturated colours: one channel clipped to 0 beside others anywhere up to full, as in a photo.
  const std::uint32_t width = 200, height = 150;
  std::vector<std::uint16_t> photo;
  for (std::uint32_t i = 0; i < width * height; ++i) {
    const std::uint16_t a = static_cast<std::uint16_t>(i * 7919u), b = static_cast<std::uint16_t>(i * 104729u + 77u);
    const std::uint16_t px[3][3] = {{0, a, b}, {a, 0, b}, {a, b, 0}};
    photo.insert(photo.end(), std::begin(px[i % 3]), std::end(px[i % 3]));
  }
  Bytes raw(photo.size() * 2);
  std::memcpy(raw.data(), photo.data(), raw.size());
  auto image = ostrel::codecs::Image::from_raw(width, height, ostrel::codecs::ChannelLayout::Rgb,
                                               ostrel::codecs::SampleType::U16, std::move(raw));
  ASSERT_TRUE(image);
  image->icc_profile = ostrel::sample_files::read_sample("icc/AdobeCompat-v2.icc");
  const auto png = ostrel::codecs::encode(*image, ostrel::codecs::Format::Png, {});
  ASSERT_TRUE(png);
  const fs::path in = temp.path() / "adobe16.png";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));

  const auto check = [&](const fs::path& back, const std::string& road) {
    const std::vector<std::uint16_t> got = samples_of(back);
    ASSERT_EQ(got.size(), photo.size()) << road;
    std::size_t zeros_moved = 0;
    for (std::size_t i = 0; i < photo.size(); ++i) zeros_moved += photo[i] == 0 && got[i] != 0;
    EXPECT_EQ(zeros_moved, 0u) << road;
  };
  const fs::path back = temp.path() / "back.png";
  const Outcome ran = run({"run", in.string(), "--cmd", "image.mode.bits32", "--cmd", "image.mode.bits16", "--out", back.string()});
  ASSERT_EQ(ran.code, 0) << ran.err;
  check(back, "Image > Mode");
  for (const char* ext : {"tif", "psd", "exr"}) {
    const fs::path file = temp.path() / (std::string("light.") + ext);
    const Outcome saved = run({"run", in.string(), "--cmd", "image.mode.bits32", "--out", file.string()});
    ASSERT_EQ(saved.code, 0) << saved.err;
    const fs::path again = temp.path() / (std::string("again_") + ext + ".png");
    const Outcome opened = run({"run", file.string(), "--cmd", "image.mode.bits16", "--out", again.string()});
    ASSERT_EQ(opened.code, 0) << opened.err;
    check(again, std::string("a 32-bit ") + ext);
  }
}

}  // namespace
