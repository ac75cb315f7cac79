#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "ostrel/base/progress_watch.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::cli {
namespace {

using namespace std::chrono_literals;

// Work that ends sooner shows nothing; after it, the line follows the work this often.
constexpr auto FIRST_DRAW = 500ms;
constexpr auto REDRAW = 100ms;
// The bits of no float a report gives: nothing reported yet.
constexpr std::uint32_t NOTHING_YET = 0xffffffffu;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The characters of UTF-8 text: its bytes that begin one.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::size_t terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

struct ShowProgress::Line final : base::ProgressWatcher {
  explicit Line(std::string text) : label(std::move(text)), watch(this) {
    // The percentage and a free last column (a full line would wrap on some terminals).
    const std::size_t columns = terminal_columns(fd);
    const std::size_t room = columns > 7 ? columns - 7 : 0;
    label = std::string(base::utf8_prefix(base::utf8_lossy(label), room));
    ticker = std::jthread([this](std::stop_token stop) { follow(stop); });
  }
  ~Line() override {
    ticker.request_stop();
    wake.notify_all();
    if (ticker.joinable()) ticker.join();
    clear();
  }

  void reached(float done) noexcept override {
    if (!std::isfinite(done)) return;
    done = std::clamp(done, 0.0f, 1.0f);
    fraction.store(std::bit_cast<std::uint32_t>(done), std::memory_order_relaxed);
  }

  void follow(std::stop_token stop) {
    std::unique_lock lock(mutex);
    if (wake.wait_for(lock, stop, FIRST_DRAW, [] { return false; }); stop.stop_requested()) return;
    while (!stop.stop_requested()) {
      draw();
      wake.wait_for(lock, stop, REDRAW, [] { return false; });
    }
  }

  // With the mutex held.
  void draw() {
    const std::uint32_t bits = fraction.load(std::memory_order_relaxed);
    if (bits == NOTHING_YET) return;
    const int percent = static_cast<int>(std::bit_cast<float>(bits) * 100.0f);
    std::string text = fmt::format("{} {:3}%", label, percent);
    if (text == shown) return;
    std::string out = "\r" + text;
    const std::size_t length = characters(text);
    if (length < width) out.append(width - length, ' ');
    write_all(fd, out);
    width = std::max(width, length);
    shown = std::move(text);
  }

  void clear() {
    std::lock_guard lock(mutex);
    if (width == 0) return;
    write_all(fd, "\r" + std::string(width, ' ') + "\r");
    width = 0;
    shown.clear();
  }

  const int fd = STDERR_FILENO;
  std::string label;
  std::atomic<std::uint32_t> fraction{NOTHING_YET};
  std::mutex mutex;
  std::condition_variable_any wake;
  std::string shown;      // the text on the screen now
  std::size_t width = 0;  // the widest text drawn since the line was last cleared
  base::ProgressWatch watch;
  std::jthread ticker;
};

ShowProgress::ShowProgress(std::string label) {
  if (::isatty(STDERR_FILENO) == 1) line_ = std::make_unique<Line>(std::move(label));
}

ShowProgress::~ShowProgress() = default;

void ShowProgress::clear() {
  if (line_) line_->clear();
}

std::string shown_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < path.size()) path.remove_prefix(slash + 1);
  return base::utf8_lossy(path);
}

}  // namespace ostrel::cli
