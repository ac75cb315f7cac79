#include "read_ahead.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace ostrel::automation {

ReadWindow::Range ReadWindow::move_to(std::size_t position) noexcept {
  position = std::min(position, length_);
  // A reader at the end has read all it will: nothing is kept for it.
  const std::size_t from = position >= length_ ? length_ : down(position > behind_ ? position - behind_ : 0);
  const std::size_t to = std::min(length_, down(position + ahead_ + page_ - 1));
  wanted_to_ = std::max(to, from);
  if (from < kept_from_) {
    kept_from_ = filled_to_ = from;
    return {0, length_};
  }
  const Range drop{kept_from_, from};
  kept_from_ = from;
  filled_to_ = std::max(filled_to_, from);
  return drop;
}

ReadWindow::Range ReadWindow::next_fill(std::size_t most) noexcept {
  if (stopped_ || filled_to_ >= wanted_to_) return {};
  const Range piece{filled_to_, std::min(wanted_to_, filled_to_ + std::max(down(most), page_))};
  filled_to_ = piece.to;
  return piece;
}

namespace {

// A piece small enough that a reader who moved on is followed soon.
constexpr std::size_t FILL_PIECE = 512 << 10;

}  // namespace

ReadAhead::ReadAhead(const MappedFile& mapped, std::size_t ahead, std::size_t behind)
    : mapped_(mapped), window_(mapped.bytes().size(), MappedFile::page_size(), ahead, behind) {
  try {
    helper_ = std::jthread([this](std::stop_token stop) { run(stop); });
    ::pthread_setname_np(helper_.native_handle(), "ostrel-ahead");
  } catch (const std::system_error&) {
  }
}

ReadAhead::~ReadAhead() {
  if (!helper_.joinable()) return;
  helper_.request_stop();
  helper_.join();
}

void ReadAhead::reached(std::size_t position) {
  if (!helper_.joinable()) {
    mapped_.drop_pages();
    return;
  }
  {
    const std::lock_guard hold(lock_);
    position_ = position;
    ++serial_;
  }
  told_.notify_one();
}

void ReadAhead::run(std::stop_token stop) {
  std::uint64_t seen = 0;
  bool touch = false;  // the kernel cannot fill pages on advice: they are read a byte a page
  std::unique_lock hold(lock_);
  for (bool first = true; !stop.stop_requested(); first = false) {
    if (!first && !told_.wait(hold, stop, [&] { return serial_ != seen; })) break;
    seen = serial_;
    const ReadWindow::Range drop = window_.move_to(position_);
    hold.unlock();
    if (!drop.empty()) mapped_.drop_pages(drop.from, drop.to);
    for (;;) {
      if (stop.stop_requested() || mapped_.damaged()) break;
      {
        const std::lock_guard look(lock_);
        if (serial_ != seen) break;
      }
      const ReadWindow::Range piece = window_.next_fill(FILL_PIECE);
      if (piece.empty()) break;
      if (!touch) {
        const MappedFile::Fill filled = mapped_.fill_pages(piece.from, piece.to);
        if (filled == MappedFile::Fill::Failed) {
          // Past a shortened file's end: the reader meets the loss itself, as it would unhelped.
          window_.stop_filling();
          break;
        }
        touch = filled == MappedFile::Fill::Unsupported;
      }
      if (touch) {
        const volatile std::uint8_t* bytes = mapped_.bytes().data();
        const std::size_t page = MappedFile::page_size(), size = mapped_.bytes().size();
        for (std::size_t at = piece.from; at < std::min(piece.to, size); at += page) (void)bytes[at];
      }
    }
    hold.lock();
  }
}

}  // namespace ostrel::automation
