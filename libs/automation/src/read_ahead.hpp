#pragma once
// A mapped file read once from front to back by a decoder on another thread: a helper thread fills
// the page tables a few megabytes ahead of where the reader is and lets go of the pages behind it,
// so the reader takes no page faults and zaps no pages itself, and the file is never resident whole.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "ostrel/base/mapped_file.hpp"

namespace ostrel::automation {

using base::MappedFile;

// Which pages of a mapping of `length` bytes should be resident for a reader near `position`: from
// `behind` bytes before it to `ahead` bytes after it, in whole pages. Told each new position, it
// says what to let go of; then it hands out what to fill, in pieces, until the window is full.
class ReadWindow {
 public:
  struct Range {
    std::size_t from = 0, to = 0;
    bool empty() const noexcept { return from >= to; }
    bool operator==(const Range&) const = default;
  };

  ReadWindow(std::size_t length, std::size_t page, std::size_t ahead, std::size_t behind) noexcept
      : length_(length), page_(page), ahead_(ahead), behind_(behind) {}

  // The pages to let go of for the reader now at `position`. A reader that went back (a second
  // pass) has every page let go and the window filled again from its new place.
  Range move_to(std::size_t position) noexcept;
  // The next piece of the window to fill, at most `most` bytes; empty once the window is full.
  Range next_fill(std::size_t most) noexcept;
  // Nothing more is filled (the file cannot be filled ahead); pages are still let go.
  void stop_filling() noexcept { stopped_ = true; }

 private:
  std::size_t down(std::size_t at) const noexcept { return at / page_ * page_; }
  std::size_t length_, page_, ahead_, behind_;
  std::size_t kept_from_ = 0;  // the pages before are let go
  std::size_t filled_to_ = 0;  // the pages from kept_from_ to here are filled
  std::size_t wanted_to_ = 0;  // the end of the window
  bool stopped_ = false;
};

class ReadAhead {
 public:
  static constexpr std::size_t AHEAD = 2 << 20;
  static constexpr std::size_t BEHIND = 1 << 20;

  // The helper starts at the top of the file. Where no thread can be had, the reader's thread lets
  // go of the whole mapping after each band, as it would without a helper.
  explicit ReadAhead(const MappedFile& mapped, std::size_t ahead = AHEAD, std::size_t behind = BEHIND);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The reader has come about this far into the bytes.
  void reached(std::size_t position);

 private:
  void run(std::stop_token stop);

  const MappedFile& mapped_;
  ReadWindow window_;
  std::mutex lock_;
  std::condition_variable_any told_;
  std::size_t position_ = 0;
  std::uint64_t serial_ = 0;
  std::jthread helper_;
};

}  // namespace ostrel::automation
