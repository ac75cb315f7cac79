// The output check made before any input is read: what it lets through must be what the writers
// write, and what it refuses it names with the formats that can be written.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "ostrel/io/output_format.hpp"

namespace ostrel::io {
namespace {

// The extensions in writable_formats(), aliases included.
std::vector<std::string> listed() {
  std::vector<std::string> out;
  std::string word;
  for (const char c : writable_formats() + ",") {
    if (c == ',' || c == ' ' || c == '(' || c == ')') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

}  // namespace

// The list is the writers' own: every extension in it writes a file, by name and by format text.
TEST(OutputFormat, EveryListedFormatIsWritten) {
  const std::vector<std::string> extensions = listed();
  ASSERT_GE(extensions.size(), 30u);
  const doc::Document d = test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 4, 3, {0.2f, 0.4f, 0.6f, 1.0f});
  for (const std::string& ext : extensions) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(output_refusal("out." + ext), std::nullopt);
    EXPECT_EQ(output_refusal("", ext), std::nullopt);
    auto written = export_with(d, "out." + ext, ExportOptions{}, ExportCallbacks{});
    EXPECT_TRUE(written) << written.error().message();
  }
}

TEST(OutputFormat, AcceptsWhatTheCommandLineAndTheBatchAccept) {
  struct Case {
    std::string_view target;
    std::optional<std::string_view> format;
  };
  const Case cases[] = {
      {"out.dat", "png"},        // a name that names no format takes the one asked for
      {"a.dat", ".PNG"},         // leading dots and letter case go
      {"photo.JPG", std::nullopt},
      {"photo.jpeg", "jpg"},     // two names of one format
      {"scan.tiff", "tif"},
      {"doc.qelpak", "ostrel"},  // the native bundle under either name
      {"bundle/", std::nullopt}, // a folder bundle
      {"bundle/", "ostrel"},
      {"/dev/fd/1", "png"},      // a stream named without an extension
      {"", "..tif"},             // the batch's format word alone
      {"", "PSD"},
  };
  for (const Case& c : cases) EXPECT_EQ(output_refusal(c.target, c.format), std::nullopt) << c.target;
}

TEST(OutputFormat, RefusalsNameTheWritableFormats) {
  const std::string list = "; the formats that can be written are " + writable_formats();
  struct Case {
    std::string_view target;
    std::optional<std::string_view> format;
    std::string message;
  };
  const Case cases[] = {
      {"x.pgn", std::nullopt, "unknown file format: x.pgn" + list},
      {"", ".PGN", "unknown file format: pgn" + list},
      {"", "", "unknown file format: " + list},
      {"out/x.svg", std::nullopt, "unknown file format: out/x.svg" + list},
      {"x.kra", std::nullopt,
       "unsupported: Krita files are import-only; save as .ora to open the layers in Krita, or .ostrel to keep everything" + list},
      {"x.pdn", std::nullopt, "unsupported: PDN is import-only; save as .ostrel to preserve all layers and blend modes" + list},
      {"", "afphoto", "unsupported: Affinity export is not implemented; save a new PSD, PNG or .ostrel copy" + list},
      {"", "pcx", "PCX cannot be written in this build" + list},
      {"a.png", "heic", "HEIF cannot be written in this build" + list},
      {"/dev/fd/1", std::nullopt, "cannot tell the format of `/dev/fd/1`; pass a format"},
      {"x.png", "jpg",
       "the format `jpg` (JPEG) contradicts the name `x.png`, whose extension is PNG's; leave the format out or "
       "name the file for it"},
      {"a.psd", ".psb",
       "the format `.psb` (PSB) contradicts the name `a.psd`, whose extension is PSD's; leave the format out or "
       "name the file for it"},
      {"a.kra", "ora",
       "the format `ora` (OpenRaster) contradicts the name `a.kra`, whose extension is Krita's; leave the format "
       "out or name the file for it"},
  };
  for (const Case& c : cases) EXPECT_EQ(output_refusal(c.target, c.format), c.message) << c.target;
}

}  // namespace ostrel::io
