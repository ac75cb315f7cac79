// Recognising, opening and saving bundles through the library's entry points.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/zip/zip_writer.hpp"
#include "roundtrip_fixture_test.hpp"

using namespace ostrel;
using namespace ostrel::format;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

TEST(Entry, NativeExtensions) {
  // Case does not matter, but the whole text must match: a leading dot, a trailing space or a
  // missing letter is enough to fail, and so are digits that look like letters.
  const std::pair<const char*, bool> cases[] = {
      {"qelpak", true},   {"QELPAK", true},   {"Ostrel", true}, {"ostrel", true}, {"qelpa", false},
      {"qelpak ", false}, {".qelpak", false}, {"", false},      {"qelpaK", true}, {"0stre1", false},
  };
  for (const auto& [ext, want] : cases) EXPECT_EQ(is_native_extension(ext), want) << ext;
}

TEST(Entry, RecognisesArchivesHoldingAManifest) {
  zip::ZipWriter first;
  ASSERT_TRUE(first.add("manifest.json", bytes_of("{}")));
  // Finishing consumes the writer, hence the move.
  Bytes fast = *std::move(first).finish();
  // The manifest is the first entry here. A local zip header takes 30 bytes and the name
  // manifest.json 13, so the 43 bytes kept below end right after the name.
  EXPECT_TRUE(is_qelpak(fast));
  // The fast path needs no central directory.
  EXPECT_TRUE(is_qelpak(Bytes(fast.begin(), fast.begin() + 43)));

  zip::ZipWriter later;
  // Another entry comes first, so the start of the file does not show the manifest and the archive
  // has to be opened to find it.
  ASSERT_TRUE(later.add("mimetype", bytes_of("x")));
  ASSERT_TRUE(later.add("manifest.json", bytes_of("{}")));
  const Bytes slow = *std::move(later).finish();
  EXPECT_TRUE(is_qelpak(slow));
  // The end record of a zip without a comment is 22 bytes long. Cutting 30 removes all of it, and
  // the directory can no longer be found.
  EXPECT_FALSE(is_qelpak(Bytes(slow.begin(), slow.end() - 30)));  // does not open

  zip::ZipWriter other;
  ASSERT_TRUE(other.add("stack.xml", bytes_of("x")));
  EXPECT_FALSE(is_qelpak(*std::move(other).finish()));
  // Three bytes are shorter than the four-byte zip signature, so this also covers input that ends
  // early.
  EXPECT_FALSE(is_qelpak(bytes_of("PK\3")));
  EXPECT_FALSE(is_qelpak(bytes_of("{\n  \"format_version\": 1\n}")));
}

TEST(Entry, LoadErrorsNameWhatIsWrong) {
  const ostrel::test_support::TempFolder temp("ostrel-entry");
  const fs::path dir = temp.path();
  fs::create_directories(dir / "empty");

  auto missing = load_path_with(dir / "nothing.qelpak", {});
  ASSERT_FALSE(missing);
  const auto* io = missing.error().get_if<FormatError::Io>();
  ASSERT_TRUE(io);
  EXPECT_EQ(io->error.kind(), IoKind::NotFound);

  // A folder without a manifest is no bundle, named as it was given; one with a manifest that
  // names a missing tile is a damaged one.
  auto folder = load_path_with(dir / "empty", {});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), FormatError::not_a_document((dir / "empty").string()));
  EXPECT_EQ(folder.error().message(), "`" + (dir / "empty").string() + "` is a folder, not a document (no manifest.json)");

  { std::ofstream(dir / "text.qelpak") << "not a zip archive at all, but long enough"; }
  auto text = load_path_with(dir / "text.qelpak", {});
  ASSERT_FALSE(text);
  // The file exists and can be read, so the failure is one of content and not of I/O.
  EXPECT_EQ(text.error().kind(), FormatError::Kind::Corrupt);
  fs::remove_all(dir);
}

TEST(Entry, SaveToBytesAndBack) {
  const doc::Document d = bundle_test::every_kind_document();
  auto bytes = save_to_bytes(d, {});
  ASSERT_TRUE(bytes);
  // Default load options keep the stored ids, so the result can be compared with the original as a
  // whole.
  auto loaded = load_from_bytes_with(*bytes, {});
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(*loaded == d);
}

}  // namespace
