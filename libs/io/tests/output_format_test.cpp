// The format of a file to be written, judged from its name and the format text before any work.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ostrel/io/output_format.hpp"

namespace ostrel::io {
namespace {

TEST(OutputFormat, AgreeingNamesPass) {
  const struct {
    const char* target;
    std::optional<const char*> format;
  } cases[] = {
      {"photo.png", std::nullopt},     {"photo.ostrel", std::nullopt}, {"photo.JPG", std::nullopt},
      {"photo.jpg", "jpeg"},           {"photo.tif", ".TIFF"},         {"a.dat", ".PNG"},
      {"notes.v2", "png"},             {"photo.psb", "psb"},           {"photo.qelpak", "ostrel"},
      {"photo.ppm", "pgm"},            {"layers/", std::nullopt},      {"bundle.png/", "ostrel"},
      {"photo", "webp"},               {"photo.apng", "png"},          {"out.exr", std::nullopt},
      // Too little to judge, or a format read but not written: the writers say those.
      {"photo", std::nullopt},         {"photo.pcx", std::nullopt},    {"photo.kra", std::nullopt},
      {".hidden", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> format =
        c.format ? std::optional<std::string_view>(*c.format) : std::nullopt;
    EXPECT_EQ(output_format_refusal(c.target, format), std::nullopt) << c.target << " " << c.format.value_or("-");
  }
}

TEST(OutputFormat, SlipsAreNamed) {
  const std::string writable = "; writable formats: " + writable_formats();
  const struct {
    const char* target;
    std::optional<const char*> format;
    std::string refusal;
  } cases[] = {
      {"x.pgn", std::nullopt, "unknown file format: x.pgn" + writable},
      {"out/x.Nope", std::nullopt, "unknown file format: out/x.Nope" + writable},
      {"x.png", "pgn", "unknown file format: pgn" + writable},
      {"x", ".XYZ", "unknown file format: xyz" + writable},
      {"z.png", "jpg", "the format `jpg` contradicts the extension of `z.png`"},
      {"z.psd", "png", "the format `png` contradicts the extension of `z.psd`"},
      {"z.psd", "psb", "the format `psb` contradicts the extension of `z.psd`"},
      {"z.ostrel", "tif", "the format `tif` contradicts the extension of `z.ostrel`"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> format =
        c.format ? std::optional<std::string_view>(*c.format) : std::nullopt;
    EXPECT_EQ(output_format_refusal(c.target, format), c.refusal) << c.target;
  }
}

TEST(OutputFormat, WritableFormatsAreThoseWritten) {
  const std::string list = writable_formats();
  EXPECT_TRUE(list.starts_with("ostrel, psd, psb, ora, pdf, png, jpg, tif, webp")) << list;
  for (const char* read_only : {"pcx", "xpm", "dds", "heic", "cin"})
    EXPECT_EQ(list.find(std::string(", ") + read_only), std::string::npos) << read_only;
}

}  // namespace
}  // namespace ostrel::io
