// convert holds what a session holds: the document it opens and a writer that makes its file from
// the whole picture share the budget it is given, so a few bytes declaring a huge canvas are
// refused by the budget, not by the machine running out part-way.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ostrel/automation/files.hpp"
#include "ostrel/format/entry.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

namespace fs = std::filesystem;

std::string be16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// An 8-bit RGB PSD of side × side with one empty layer and no merged data.
std::string empty_psd(std::uint32_t side) {
  std::string layer = std::string(16, '\0') + be16(0) + "8BIMnorm" + std::string("\xff\0\0\0", 4);
  const std::string extra = be32(0) + be32(0) + std::string(4, '\0');
  layer += be32(static_cast<std::uint32_t>(extra.size())) + extra;
  const std::string info = be16(1) + layer;
  const std::string masks = be32(static_cast<std::uint32_t>(info.size())) + info + be32(0);
  return "8BPS" + be16(1) + std::string(6, '\0') + be16(3) + be32(side) + be32(side) + be16(8) + be16(3) + be32(0) +
         be32(0) + be32(static_cast<std::uint32_t>(masks.size())) + masks + be16(0);
}

constexpr std::uint64_t MiB = 1'048'576;

TEST(ConvertBudget, WholePictureWritersAreRefusedByTheBudget) {
  testing::TempFolder dir;
  dir.put("in.psd", empty_psd(2000));
  const doc::Document empty("empty", 2000, 2000, color::ColorMode::Rgb, color::SampleType::U8);
  auto bundle = format::save_to_bytes(empty, {});
  ASSERT_TRUE(bundle);
  dir.put("in.ostrel", std::string(bundle->begin(), bundle->end()));

  const auto convert = [&](const std::string& input, const std::string& output,
                           std::uint64_t budget) -> std::string {
    const std::string in = (dir.path() / input).string(), out = (dir.path() / output).string();
    if (auto passed = files::save_bundle_as(in, out, std::nullopt, ExportOptions{}, budget, {}))
      return *passed ? std::string("saved") : passed->error().message();
    auto converted = files::convert(in, out, std::nullopt, ExportOptions{}, budget);
    if (!converted) return converted.error().message();
    return converted->saved ? std::string("saved") : converted->saved.error().message();
  };
  for (const char* input : {"in.psd", "in.ostrel"}) {
    for (const char* ext : {"exr", "hdr", "ora", "bmp", "dpx", "fits", "pdf", "gif", "tga", "qoi"}) {
      SCOPED_TRACE(std::string(input) + " to " + ext);
      const std::string output = std::string("out.") + ext;
      const std::string refused = convert(input, output, 16 * MiB);
      EXPECT_NE(refused.find("not enough memory to save " + (dir.path() / output).string() + ": it needs "),
                std::string::npos)
          << refused;
      EXPECT_NE(refused.find(" MB and the memory budget leaves 16 MB; nothing was written"),
                std::string::npos)
          << refused;
      EXPECT_FALSE(fs::exists(dir.path() / output));
    }
  }
  // With room the same writers save.
  for (const char* input : {"in.psd", "in.ostrel"}) EXPECT_EQ(convert(input, "out.bmp", 512 * MiB), "saved") << input;
}

// The AV1 encoder holds many times the picture's samples (of an empty picture 12 to 22 bytes a
// pixel, of screen content about 100, where the samples are 4 to 8): an AVIF save is admitted for
// that, not for its samples, and refused before the encoder takes a byte, while a picture that fits
// the same smallest budget is saved.
TEST(ConvertBudget, AvifIsAdmittedForWhatItsEncoderHolds) {
  testing::TempFolder dir;
  dir.put("big.psd", empty_psd(4000));
  dir.put("small.psd", empty_psd(300));
  const struct {
    const char* input;
    bool lossless;
    bool saved;
  } cases[] = {{"big.psd", true, false},
               {"big.psd", false, false},
               {"small.psd", true, true},
               {"small.psd", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.lossless ? " lossless" : " lossy"));
    ExportOptions options;
    if (!c.lossless) options.encode.lossy_at(60);
    const fs::path out = dir.path() / "out.avif";
    auto converted =
        files::convert((dir.path() / c.input).string(), out.string(), std::nullopt, options, 256 * MiB);
    ASSERT_TRUE(converted) << converted.error().message();
    if (c.saved) {
      EXPECT_TRUE(converted->saved) << converted->saved.error().message();
      EXPECT_TRUE(fs::exists(out));
      fs::remove(out);
      continue;
    }
    ASSERT_FALSE(converted->saved);
    const std::string refused = converted->saved.error().message();
    EXPECT_NE(refused.find("not enough memory to save "), std::string::npos) << refused;
    EXPECT_NE(refused.find(" MB and the memory budget leaves "), std::string::npos) << refused;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace ostrel::automation
