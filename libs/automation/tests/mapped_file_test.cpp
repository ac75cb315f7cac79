#include "ostrel/base/mapped_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "ostrel/automation/files.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {

using base::MappedFile;
namespace {

using testing::TempFolder;

TEST(MappedFile, MapsRegularFilesOnly) {
  TempFolder dir;
  dir.put("a.bin", "hello");
  dir.put("empty.bin", "");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const auto mapped = MappedFile::open(dir / "a.bin");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(std::string(mapped->bytes().begin(), mapped->bytes().end()), "hello");
  EXPECT_FALSE(mapped->damaged());
  // These go the ordinary way, which gives their ordinary errors (and a FIFO is not waited on here).
  EXPECT_FALSE(MappedFile::open(dir / "empty.bin"));
  EXPECT_FALSE(MappedFile::open(dir / "pipe"));
  EXPECT_FALSE(MappedFile::open(dir / "missing"));
  EXPECT_FALSE(MappedFile::open(dir.path().string()));
}

// A file cut short while mapped would raise SIGBUS on the next read of the lost part: the read
// finds zeros instead, and the mapping says it was damaged.
TEST(MappedFile, FileCutShortWhileMappedReadsZerosInsteadOfFaulting) {
  TempFolder dir;
  const std::string path = dir / "big.bin";
  dir.put("big.bin", std::string(3 * 65536, 'x'));
  auto mapped = MappedFile::open(path);
  ASSERT_TRUE(mapped);
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  const volatile std::uint8_t* bytes = mapped->bytes().data();
  EXPECT_EQ(bytes[2 * 65536 + 7], 0);
  EXPECT_EQ(bytes[3 * 65536 - 1], 0);
  EXPECT_TRUE(mapped->damaged());
  // Slots are reused: a fresh mapping starts undamaged.
  mapped.reset();
  dir.put("small.bin", "abc");
  const auto again = MappedFile::open(dir / "small.bin");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->damaged());
}

TEST(MappedFile, OpenReadsAMappedImageAndTheOrdinaryErrorsStay) {
  TempFolder dir;
  const std::string sample = ostrel::sample_files::sample_path("png/tRNS_null_1x1.png").string();
  const auto opened = files::open(sample);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->document.size.width, 1u);
  const auto missing = files::open(dir / "none.png");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("none.png"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::automation
