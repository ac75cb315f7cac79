#pragma once
// A scratch folder per test, small image files written through the program's own writers, and the
// documents files hold.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "result_readers.hpp"

namespace ostrel::engine::test {

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = folder_.path();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string at(std::string_view name) const { return (dir / name).string(); }

  // A w × h RGB document of one opaque pixel layer of the colour, saved under the name.
  std::string image(std::string_view name, std::uint32_t w = 8, std::uint32_t h = 8, float r = 1, float g = 0,
                    float b = 0, color::ColorMode mode = color::ColorMode::Rgb) const {
    doc::Document d("Image", w, h, mode, color::SampleType::U8);
    doc::Layer layer = doc::Layer::raster("Layer 1", color::PixelFormat{mode, color::SampleType::U8, true});
    const std::vector<float> px =
        mode == color::ColorMode::Grayscale ? std::vector<float>{r, 1} : std::vector<float>{r, g, b, 1};
    layer.content.raster()->fill_rect(geom::Rect{0, 0, std::int32_t(w), std::int32_t(h)}, px);
    d.layers.push_back(std::move(layer));
    const std::string path = at(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto saved = file_routines::save_doc(d, path, file_routines::SaveOpts{});
    EXPECT_TRUE(saved) << error_of(saved);
    return path;
  }

  void text_file(std::string_view name, std::string_view text) const {
    std::filesystem::create_directories((dir / name).parent_path());
    std::ofstream(dir / name) << text;
  }

  ostrel::test_support::TempFolder folder_{"ostrel-scratch"};
  std::filesystem::path dir;
};

// The document a file holds.
inline doc::Document opened(const std::string& path) {
  auto bytes = file_routines::read_file(path);
  EXPECT_TRUE(bytes) << error_of(bytes);
  auto imported = file_routines::import(engine::Session(), path, *bytes);
  EXPECT_TRUE(imported) << error_of(imported);
  return std::move(imported->document);
}

}  // namespace ostrel::engine::test
