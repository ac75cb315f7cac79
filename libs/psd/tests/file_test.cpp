#include "ostrel/psd/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ostrel/psd/pixels.hpp"
#include "print_error.hpp"

namespace ostrel::psd {
namespace {

namespace fs = std::filesystem;

Bytes slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> samples() {
  std::vector<fs::path> out;
  for (const char* dir : {"psd", "psb"}) {
    const fs::path root = fs::path(OSTREL_TESTDATA) / dir;
    if (!fs::is_directory(root)) continue;
    for (const auto& e : fs::directory_iterator(root)) {
      const auto ext = e.path().extension();
      if (ext == ".psd" || ext == ".psb") out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool decode_always(const PsdFile&) { return true; }
bool never(const PsdFile&) { return false; }

TEST(PsdFiles, EverySampleParsesAndWritesBackByteForByte) {
  const auto files = samples();
  ASSERT_GT(files.size(), 50u);
  for (const auto& path : files) {
    const Bytes bytes = slurp(path);
    const bool bad = path.filename().string().starts_with("bad_");
    auto read = PsdFile::from_bytes_and_merged_recovering(bytes, decode_always, never);
    if (bad) {
      // A hostile file either reads or is refused; it never crashes or hangs.
      if (read) (void)read->file.to_bytes();
      continue;
    }
    ASSERT_TRUE(read) << path << ": " << read.error().message();
    ASSERT_TRUE(read->merged) << path;
    EXPECT_TRUE(*read->merged) << path << ": " << read->merged->error().message();
    auto back = read->file.to_bytes();
    ASSERT_TRUE(back) << path << ": " << back.error().message();
    EXPECT_TRUE(*back == bytes) << path << " written back differs (" << back->size() << " vs " << bytes.size() << ")";
    // Every layer channel decodes.
    if (read->file.layer_info) {
      for (const auto& rec : read->file.layer_info->records) {
        for (const auto& r : rec.decode_channels(read->file.header.depth, read->file.header.psb)) {
          EXPECT_TRUE(r) << path << " layer " << rec.display_name() << ": " << r.error().message();
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::psd
