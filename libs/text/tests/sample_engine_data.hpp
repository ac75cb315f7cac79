#pragma once
// The EngineData texts of the sample PSD and PSB files: each type layer's text and each document
// text block, enclosed in dictionary brackets on lines of their own (as the document text block is
// read, and so that other readers, which want a delimiter after the closing brackets, take it too).
// Shared by the engine data tests and its benchmark.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ostrel/base/testing/samples.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/text/psd.hpp"

namespace ostrel::text::testing {

struct SampleEngineData {
  std::string name;  // "<file>#<layer>" or "<file>#Txt2"
  std::vector<std::uint8_t> text;
};

inline std::vector<SampleEngineData> sample_engine_data(const std::filesystem::path& testdata) {
  std::vector<SampleEngineData> out;
  std::vector<std::filesystem::path> files;
  for (const char* folder : {"psd", "psb"})
    for (const auto& path : ostrel::sample_files::sample_folder_files(testdata / folder))
      files.push_back(path);
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto file = ostrel::psd::PsdFile::from_bytes(bytes);
    if (!file) continue;
    const std::string stem = path.parent_path().filename().string() + "/" + path.filename().string();
    if (file->layer_info) {
      for (std::size_t i = 0; i < file->layer_info->records.size(); ++i) {
        for (const auto& block : file->layer_info->records[i].blocks) {
          if (std::string_view(reinterpret_cast<const char*>(block.key.data()), 4) != "TySh") continue;
          const auto tysh = psd::parse_tysh(block.data);
          if (!tysh) continue;
          const auto* v = tysh->text.descriptor.get("EngineData");
          const auto* raw = v ? v->as<ostrel::psd::descriptor::val::RawData>() : nullptr;
          if (raw) out.push_back({stem + "#" + std::to_string(i), raw->b});
        }
      }
    }
    for (const auto& block : file->global_blocks) {
      if (std::string_view(reinterpret_cast<const char*>(block.key.data()), 4) != "Txt2") continue;
      std::vector<std::uint8_t> text{'<', '<', '\n'};
      text.insert(text.end(), block.data.begin(), block.data.end());
      text.insert(text.end(), {'\n', '>', '>'});
      out.push_back({stem + "#Txt2", std::move(text)});
    }
  }
  return out;
}

}  // namespace ostrel::text::testing
