#pragma once
// The sample files the tests read, from the folder the build names (OSTREL_TESTDATA, the
// repository's testdata/, found at run time). A sample that is not there fails the running test with its path: the
// test never goes on with empty bytes or an empty listing to trip over. For test programs only.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel/base/testing/build_paths.hpp"


namespace ostrel::sample_files {

// Thrown by the helpers below; GoogleTest reports it as the failure of the test that met it.
struct MissingSample : std::runtime_error {
  explicit MissingSample(const std::filesystem::path& path)
      : std::runtime_error("sample file missing: " + path.string() + " (the tests read their samples from " +
                           std::string(OSTREL_TESTDATA) + ")") {}
};

inline std::filesystem::path sample_folder() {
  return std::filesystem::path(OSTREL_TESTDATA);
}

// A sample file or folder by its path within the sample folder (or already under it), which must exist.
inline std::filesystem::path sample_path(const std::filesystem::path& relative) {
  std::filesystem::path path = relative.is_absolute() ? relative : sample_folder() / relative;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw MissingSample(path);
  return path;
}

// The whole sample.
inline std::vector<std::uint8_t> read_sample(const std::filesystem::path& relative) {
  const std::filesystem::path path = sample_path(relative);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MissingSample(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same as text.
inline std::string read_sample_text(const std::filesystem::path& relative) {
  const std::vector<std::uint8_t> bytes = read_sample(relative);
  return std::string(bytes.begin(), bytes.end());
}

// The regular files of a sample folder (and its subfolders with `recursive`), sorted; a folder that
// is missing or holds none fails as a missing sample.
inline std::vector<std::filesystem::path> sample_folder_files(const std::filesystem::path& folder,
                                                              bool recursive = false) {
  const std::filesystem::path path = sample_path(folder);
  std::vector<std::filesystem::path> files;
  const auto add = [&](const std::filesystem::directory_entry& entry) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  };
  if (recursive) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) add(entry);
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(path)) add(entry);
  }
  if (files.empty()) throw MissingSample(path / "*");
  std::ranges::sort(files);
  return files;
}

}  // namespace ostrel::sample_files
