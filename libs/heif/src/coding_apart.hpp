#pragma once
// The AV1 encoder codes a picture in one call that reports nothing and cannot be stopped, for
// minutes on some pictures, and it stops the whole process where one of its allocations fails. So
// every AV1 coding is done by a coder: a fresh process of the program's coder program (never a fork
// of this one, whose other threads may hold locks at that moment which nobody would ever let go of
// in the copy), handed the picture in a shared file and handing the coded file back through it. A
// refused allocation, a crash or a stop then costs the coding and nothing else, and a coding that
// must stop is ended at once.
//
// The coder's memory is this process's too: it holds what the coding is weighed at in the memory
// account for the coder's life, and the coder runs under a ceiling of that weight, so that a coding
// that would take more fails for memory instead of taking the machine.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "ostrel/base/memory_account.hpp"
#include "ostrel/heif/heif.hpp"

namespace ostrel::heif::detail {

using Coded = std::expected<std::vector<std::uint8_t>, HeifError>;

// What a coder is told of the coding.
struct CodingPlan {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t alpha = 0;
  std::uint8_t wide = 0;      // 16-bit samples handed over, AVIF_HIGH_BITS stored in the planes
  std::uint8_t lossless = 0;
  std::uint8_t ycbcr = 0;     // the planes are 4:2:0 YCbCr (and alpha), else one interleaved RGB(A)
  std::uint8_t quality = 80;
  std::uint8_t tuned = 0;     // speed and block_copies set, else the library's defaults
  std::uint8_t block_copies = 1;
  std::uint8_t hold = 0;      // a test's: wait before coding until stopped
  std::int32_t speed = 6;
  std::uint32_t threads = 1;
  std::uint64_t limit = 0;    // the bytes the coder may hold; none when 0
};

// A span of the shared file.
struct Piece {
  std::uint64_t at = 0;
  std::uint64_t size = 0;
  std::uint8_t present = 0;
};

// The start of the shared file: the plan, the metadata and the planes' places.
struct SharedHead {
  char magic[8] = {};
  std::uint32_t version = 0;
  std::uint32_t head_size = 0;
  CodingPlan plan;
  Piece icc, exif, xmp;
  std::uint32_t planes = 0;
  Piece plane[4];
  std::uint64_t stride[4] = {};
  std::uint32_t plane_width[4] = {};  // samples of a row
  std::uint32_t plane_height[4] = {};
};

// The picture as a coder takes it: a file of memory shared with the coder, made as the first rows
// come, which the rows are written into.
class SharedPicture {
 public:
  static std::expected<SharedPicture, HeifError> make(const AvifHeader& header, bool ycbcr);
  SharedPicture(SharedPicture&& other) noexcept;
  SharedPicture& operator=(SharedPicture&& other) noexcept;
  SharedPicture(const SharedPicture&) = delete;
  SharedPicture& operator=(const SharedPicture&) = delete;
  ~SharedPicture();

  std::uint8_t* plane(int i) const { return map_ + head().plane[i].at; }
  std::size_t stride(int i) const { return static_cast<std::size_t>(head().stride[i]); }
  const SharedHead& head() const { return *reinterpret_cast<const SharedHead*>(map_); }
  // The plan written into the head, and the mapping let go: from now on the file is the coder's.
  void seal(const CodingPlan& plan) noexcept;
  // What the account holds for the picture's pages, for whoever knows when they go.
  base::memory_account::Charge take_charge() noexcept { return std::move(charge_); }
  int fd() const noexcept { return fd_; }
  std::uint64_t bytes() const noexcept { return size_; }

 private:
  SharedPicture(int fd, std::uint8_t* map, std::size_t size, base::memory_account::Charge charge) noexcept
      : fd_(fd), map_(map), size_(size), charge_(std::move(charge)) {}
  void unmap() noexcept;
  int fd_ = -1;
  std::uint8_t* map_ = nullptr;
  std::size_t size_ = 0;
  base::memory_account::Charge charge_;  // the picture's pages, while this process holds them
};

// Codes the picture in a coder as `watch` asks; `expected_seconds` is how long the coding is
// reckoned to take, for the estimate of its share done.
Coded code_apart(SharedPicture picture, const CodingPlan& plan, const AvifWriter::Watch& watch,
                 double expected_seconds);

// The coder's own work (avif_writer.cpp): the file from the shared file's head and planes, made
// with the library; `taken` is called once the picture is the library's, when the shared file's
// pages may go.
Coded code_shared(const SharedHead& head, std::span<const std::uint8_t> file, void (*taken)());

// The estimate told after `elapsed` seconds of a coding reckoned at `expected` seconds: near the
// time itself at first (0.45 at half the reckoning, 0.6 at it), then ever slower toward 0.9, which
// it never reaches however long the coding takes: a share that is only estimated leaves the rest of
// the work its own, and never says that the work is nearly done.
float coding_share(double elapsed, double expected) noexcept;

// What a test has asked of codings (heif.hpp).
struct TestCodings {
  bool hold = false;
  std::uint64_t limit = 0;
  std::uint32_t silence_ms = 0;
};
TestCodings test_codings() noexcept;

}  // namespace ostrel::heif::detail
