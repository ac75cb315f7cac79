// The error texts of the bundle, the load options every caller passes, and whole-file reads with
// their memory check.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ostrel/format/error.hpp"
#include "ostrel/format/load_options.hpp"
#include "ostrel/format/read.hpp"

using namespace ostrel::format;

namespace {

// Owns a new directory and deletes it with everything inside when the test ends, also when an
// ASSERT returns early.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a string it may change
    // and not a constant.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-read-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// Makes bytes that reveal misplaced pieces. With i * 31 alone the sequence would repeat every 256
// bytes; the added i >> 8 shifts each such block by one, so byte 0 is 0 and byte 256 is 1. The
// whole repeats after 65,536 bytes.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  return v;
}

}  // namespace

TEST(FormatError, EachVariantShowsItsSentence) {
  const struct {
    FormatError error;
    const char* text;
  } cases[] = {
      {FormatError::corrupt("missing `manifest.json`"), "corrupt .ostrel document: missing `manifest.json`"},
      {FormatError::unsupported("encrypted zip entries"),
       "unsupported .ostrel feature: encrypted zip entries"},
      {FormatError::too_new(7, 1), "bundle written by a newer version (format 7, this build reads up to 1)"},
      {FormatError::limit("bundle expands beyond 10 bytes"),
       "limit exceeded: bundle expands beyond 10 bytes"},
      {FormatError::non_finite("document.layers[2].opacity"),
       "`document.layers[2].opacity` is NaN or infinite, which an .ostrel document cannot hold; reset that "
       "value "
       "and save again"},
      {FormatError::io(IoError(IoKind::NotFound, "No such file or directory")),
       "I/O: No such file or directory"},
      {FormatError::json(ostrel::base::json::Error("missing field `format_version`")),
       "manifest JSON: missing field `format_version`"},
      {FormatError::not_a_document("photos"), "`photos` is a folder, not a document (no manifest.json)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
  // The largest 32-bit version number must print as unsigned and not as -1.
  EXPECT_EQ(FormatError::too_new(4294967295u, 1).message(),
            "bundle written by a newer version (format 4294967295, this build reads up to 1)");
  EXPECT_EQ(FormatError::corrupt("x").kind(), FormatError::Kind::Corrupt);
  EXPECT_EQ(FormatError::json({}).kind(), FormatError::Kind::Json);
}

TEST(FormatError, SystemErrorsKeepTheirKindAndNumber) {
  // Takes the number as an argument instead of reading errno, so the test need not provoke a full
  // disk.
  const IoError e = IoError::from_errno(ENOSPC);
  EXPECT_EQ(e.kind(), IoKind::StorageFull);
  EXPECT_EQ(e.raw_os_error(), ENOSPC);
  EXPECT_FALSE(e.message().empty());
  EXPECT_EQ(IoError::kind_of(EROFS), IoKind::ReadOnlyFilesystem);
  EXPECT_EQ(IoError::kind_of(EACCES), IoKind::PermissionDenied);
  EXPECT_EQ(IoError::kind_of(EXDEV), IoKind::CrossesDevices);
  EXPECT_EQ(IoError::kind_of(EFBIG), IoKind::FileTooLarge);
  // Changing the words keeps the kind and the system's number, so a caller can still tell a full
  // disk from other failures after the text was made friendlier.
  const IoError reworded = e.with_text("cannot save a: the disk is full");
  EXPECT_EQ(reworded.kind(), IoKind::StorageFull);
  EXPECT_EQ(reworded.raw_os_error(), ENOSPC);
}

TEST(LoadOptions, DefaultsAreTheLimitsEveryCallerPasses) {
  // The byte limits are 256 MiB, 1 GiB and 16 GiB. The pixel limit is 300,000 squared, so a square
  // canvas at the side limit meets both exactly.
  const LoadOptions o;
  EXPECT_EQ(o.max_manifest_bytes, 268'435'456u);
  EXPECT_EQ(o.max_blob_bytes, 1'073'741'824u);
  EXPECT_EQ(o.max_total_bytes, 17'179'869'184u);
  EXPECT_EQ(o.max_pixels, 90'000'000'000u);
  EXPECT_EQ(o.max_side, 300'000u);
  EXPECT_TRUE(o.keep_ids);
}

// What a save is about to write passes where a load takes it, every limit met exactly, and is
// refused a byte or a pixel past, with the load's own words where it has them.
TEST(LoadOptions, ASaveIsHeldToWhatItsLoadTakes) {
  const LoadOptions o;
  // Every size sits exactly on its limit, which shows that the limits are inclusive; 300,000 by
  // 300,000 is 90,000,000,000 pixels.
  const BundleSizes fits{o.max_manifest_bytes, o.max_blob_bytes, o.max_total_bytes, 300'000, 300'000};
  EXPECT_TRUE(check_loadable(fits));
  // Returns the error text, or "written" when the sizes pass, so that a missing refusal shows up
  // as a readable mismatch.
  const auto refused = [&](BundleSizes s) {
    auto r = check_loadable(s);
    return r ? std::string("written") : r.error().message();
  };
  // Starts again from the fitting sizes, as does every later case, so one value at a time is past
  // its limit.
  BundleSizes s = fits;
  s.manifest_bytes += 1;
  EXPECT_EQ(refused(s), "limit exceeded: the manifest would be at least 268435457 bytes (max 268435456)");
  s = fits;
  s.largest_blob += 1;
  EXPECT_EQ(refused(s), "limit exceeded: a blob of 1073741825 bytes exceeds 1073741824 bytes");
  s = fits;
  s.expanded_bytes += 1;
  EXPECT_EQ(refused(s), "limit exceeded: bundle expands beyond 17179869184 bytes");
  s = fits;
  // This canvas is over the pixel limit too, at 90,000,300,000. The text expected is about the
  // side, so the side has to be checked first.
  s.width = 300'001;
  EXPECT_EQ(refused(s), "limit exceeded: canvas 300001x300000 exceeds 300000 pixels per side");
  s = fits;
  // An empty canvas counts as corruption and not as a limit that was exceeded.
  s.height = 0;
  EXPECT_EQ(refused(s), "corrupt .ostrel document: canvas size 300000x0 is empty");
}

// Units change at powers of 1000, and the unit is picked before rounding: 999,999 bytes are
// 999.999 KB, which prints as 1000.00 KB and not as 1.00 MB. Terabytes are the last unit, so
// larger sizes just get more digits.
TEST(ReadSizeText, DecimalUnitsUpToTerabytes) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},
      {999, "999 bytes"},
      {1000, "1.00 KB"},
      {999'999, "1000.00 KB"},
      {1'500'000, "1.50 MB"},
      {1'500'000'000, "1.50 GB"},
      {2'000'000'000'000'000, "2000.00 TB"},
      {18'446'744'073'709'551'615ull, "18446744.07 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(read::size_text(c.n), c.text) << c.n;
}

TEST(ReadBufferFor, ReservesExactlyOrReportsOutOfMemory) {
  auto empty = read::buffer_for(0);
  ASSERT_TRUE(empty);
  // A file of size 0 must not cost an allocation.
  EXPECT_EQ(empty->capacity(), 0u);
  auto some = read::buffer_for(1234);
  ASSERT_TRUE(some);
  // The memory is reserved but holds no elements yet, so the reader can append what it gets.
  EXPECT_TRUE(some->empty());
  EXPECT_GE(some->capacity(), 1234u);

  // Beyond max_size no allocation is attempted at all, so this also holds under sanitizers.
  auto huge = read::buffer_for(18'446'744'073'709'551'615ull);
  ASSERT_FALSE(huge);
  // Running out of memory comes back as an error with the requested size in its text, and no
  // exception leaves the function.
  EXPECT_EQ(huge.error().kind(), IoKind::OutOfMemory);
  EXPECT_EQ(huge.error().message(), "not enough memory to read the whole file (18446744.07 TB)");
#if !defined(__SANITIZE_ADDRESS__)
  // More than the address space: the allocation itself fails.
  auto petabytes = read::buffer_for(2'000'000'000'000'000);
  // Left out under AddressSanitizer, which by default ends the process on a request this large
  // instead of letting it fail.
  ASSERT_FALSE(petabytes);
  EXPECT_EQ(petabytes.error().message(), "not enough memory to read the whole file (2000.00 TB)");
#endif
}

TEST(ReadFile, ReadsWholeFilesInAnyPieceSize) {
  TempDir dir;
  const auto path = dir.path / "data.bin";
  // 100,003 is not a multiple of 4096: 24 pieces make 98,304 bytes and 1,699 remain, so the last
  // read is a short one.
  const auto bytes = pattern(100'003);
  {
    // The enclosing block closes the stream, which flushes the data before the first read.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A piece size of 0 must still read the file to its end, and 1 goes byte by byte. The result may
  // not depend on the piece.
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, read::PIECE_BYTES}) {
    auto got = read::read_file_with(path, piece);
    ASSERT_TRUE(got) << piece;
    EXPECT_EQ(*got, bytes) << piece;
  }
  std::ofstream(dir.path / "empty").close();
  auto empty = read::read_file_with(dir.path / "empty", read::PIECE_BYTES);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ReadFile, ReadsPastTheSizeSeenAtOpen) {
  // A pipe reports size 0 and delivers its bytes only while it is read, like a file that grows.
  TempDir dir;
  const auto fifo = dir.path / "growing";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto bytes = pattern(300'000);
  // Opening a pipe for reading waits until someone opens it for writing, so the writer needs its
  // own thread.
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    // 300,000 bytes go out as six chunks of 50,000. The total must stay a multiple of the chunk,
    // because the length written is fixed and would otherwise run past the end of the vector.
    for (std::size_t at = 0; at < bytes.size(); at += 50'000)
      out.write(reinterpret_cast<const char*>(bytes.data() + at), 50'000).flush();
  });
  auto got = read::read_file_with(fifo, read::PIECE_BYTES);
  // Joined before the assertion, since a failing ASSERT returns from the test and destroying a
  // thread that was not joined ends the process.
  writer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, bytes);
}

TEST(ReadFile, SystemFailuresComeBackUnchanged) {
  TempDir dir;
  auto missing = read::read_file_with(dir.path / "nothing", read::PIECE_BYTES);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoKind::NotFound);
  // The system's own number must survive next to the kind, so that callers can report the exact
  // cause.
  EXPECT_EQ(missing.error().raw_os_error(), ENOENT);
  // Linux lets a directory be opened for reading and fails with EISDIR when its bytes are read, so
  // an open that succeeds does not yet mean a file.
  auto folder = read::read_file_with(dir.path, read::PIECE_BYTES);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), IoKind::IsADirectory);
}
