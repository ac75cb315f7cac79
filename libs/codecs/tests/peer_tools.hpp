#pragma once
// Test helpers: sample files read in place, and the peer programs (ImageMagick, dwebp, tiffinfo)
// run on files to hold our results against theirs.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::codecs::testing {

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A sample that must exist.
inline std::filesystem::path sample_path(const std::string& rel) {
  return ostrel::sample_files::sample_path(rel);
}

// Standard output of a shell command, or none when it fails.
inline std::optional<std::vector<std::uint8_t>> run(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.insert(out.end(), buf, buf + n);
  return pclose(pipe) == 0 ? std::optional(std::move(out)) : std::nullopt;
}

// A scratch file that is removed again.
struct TempFile {
  ostrel::test_support::TempFolder folder{"ostrel-codecs-test"};
  std::filesystem::path path;
  explicit TempFile(const std::string& suffix) : path(folder.path() / ("file" + suffix)) {}
  ~TempFile() { std::filesystem::remove(path); }
};

// A PAM (P7) image: width, height, depth and 8-bit samples.
struct Pam {
  std::uint32_t width = 0, height = 0, depth = 0;
  std::vector<std::uint8_t> samples;
};
inline std::optional<Pam> parse_pam(const std::vector<std::uint8_t>& bytes) {
  const std::string head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 256));
  const auto end = head.find("ENDHDR\n");
  if (head.rfind("P7\n", 0) != 0 || end == std::string::npos) return std::nullopt;
  Pam pam;
  auto field = [&](const std::string& key) -> std::uint32_t {
    const auto at = head.find(key + " ");
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(head.substr(at + key.size() + 1)));
  };
  pam.width = field("WIDTH");
  pam.height = field("HEIGHT");
  pam.depth = field("DEPTH");
  pam.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end + 7), bytes.end());
  return pam;
}

}  // namespace ostrel::codecs::testing
