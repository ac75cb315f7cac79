#include "progress.hpp"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel/base/progress_watch.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"

namespace ostrel::cli {
namespace {

using namespace std::chrono_literals;

// Work that ends sooner shows nothing; after it, the line follows the work this often.
constexpr auto FIRST_DRAW = 500ms;
constexpr auto REDRAW = 100ms;
// The bits of no float a report gives: nothing reported yet.
constexpr std::uint32_t NOTHING_YET = 0xffffffffu;

// What a signal handler reads: the width of the line standing on the screen (0: none), whether the
// program is ending by a signal (then nothing more is drawn), and how many notices are set.
std::atomic<std::size_t> standing_width{0};
std::atomic<bool> ending_by_signal{false};
std::atomic<int> notices_set{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

// Async-signal-safe: write(2) only.
void write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// "\r", `width` blanks and "\r", from fixed memory: a signal handler writes it.
void write_blanks(int fd, std::size_t width) noexcept {
  static constexpr char BLANKS[] =
      "                                                                                                ";
  constexpr std::size_t RUN = sizeof BLANKS - 1;
  write_all(fd, "\r");
  for (; width > 0; width -= std::min(width, RUN)) write_all(fd, std::string_view(BLANKS, std::min(width, RUN)));
  write_all(fd, "\r");
}

// Decimal digits of `n` at the end of `out`; where they begin. Async-signal-safe.
char* decimal(std::size_t n, char* end) noexcept {
  do {
    *--end = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  return end;
}

// The program is ending by `signal_number`, its temporaries removed: the line goes, then what was
// written is said. Runs in a signal handler.
void say_what_was_written(int signal_number, std::size_t written) noexcept {
  const int saved = errno;
  ending_by_signal.store(true);
  if (const std::size_t width = standing_width.exchange(0); width > 0) write_blanks(STDERR_FILENO, width);
  if (notices_set.load() > 0) {
    write_all(STDERR_FILENO, signal_number == SIGINT ? "interrupted; " : "terminated; ");
    if (written == 0) {
      write_all(STDERR_FILENO, "nothing was written\n");
    } else {
      char digits[24];
      char* const end = digits + sizeof digits;
      write_all(STDERR_FILENO, std::string_view(decimal(written, end), end));
      write_all(STDERR_FILENO, written == 1 ? " finished file was kept, nothing else was written\n"
                                            : " finished files were kept, nothing else was written\n");
    }
  }
  errno = saved;
}

// What a signal that ends a server is called in what it says: set by the handler before it names
// the saves.
std::atomic<const char*> ending_word{"terminated"};
static_assert(std::atomic<const char*>::is_always_lock_free);

void say_cancelled_save(std::string_view name) noexcept {
  write_all(STDERR_FILENO, ending_word.load());
  write_all(STDERR_FILENO, "; ");
  write_all(STDERR_FILENO, name);
  write_all(STDERR_FILENO, " was cancelled, its target left as it was\n");
}

// The server is ending by `signal_number`, its temporaries removed. Runs in a signal handler.
void say_cancelled_saves(int signal_number, std::size_t) noexcept {
  const int saved = errno;
  ending_word.store(signal_number == SIGINT ? "interrupted" : "terminated");
  format::atomic::for_each_save_under_way(say_cancelled_save);
  errno = saved;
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

float float_of(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

}  // namespace

struct ShowProgress::Line final : base::ProgressWatcher {
  explicit Line(std::string text) : label(base::utf8_lossy(text)), columns(terminal_columns(fd)), watch(this) {
    format::atomic::set_termination_notice(say_what_was_written);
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
    const float from = float_of(phase_from.load(std::memory_order_relaxed));
    const float to = float_of(phase_to.load(std::memory_order_relaxed));
    float local = to > from ? (done - from) / (to - from) : (done >= to ? 1.0f : 0.0f);
    if (!std::isfinite(local)) return;
    local = std::clamp(local, 0.0f, 1.0f);
    // Non-negative floats order like their bits: the largest share reported in the phase stays.
    const std::uint32_t bits = bits_of(local);
    std::uint32_t seen = fraction.load(std::memory_order_relaxed);
    while ((seen == NOTHING_YET || seen < bits) &&
           !fraction.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
    }
  }

  void entered(std::string_view name, float from, float to) noexcept override {
    if (!std::isfinite(from) || !std::isfinite(to)) return;
    std::lock_guard lock(mutex);
    try {
      phase_from.store(bits_of(from), std::memory_order_relaxed);
      phase_to.store(bits_of(to), std::memory_order_relaxed);
      if (name == phase) return;
      // A phase met again goes on from where it was, never from below it.
      const std::uint32_t reached_bits = fraction.load(std::memory_order_relaxed);
      const auto at = [&](std::string_view which) {
        return std::ranges::find_if(phases_met, [&](const auto& met) { return met.first == which; });
      };
      if (reached_bits != NOTHING_YET) {
        if (auto met = at(phase); met != phases_met.end()) {
          met->second = std::max(met->second, reached_bits);
        } else {
          phases_met.emplace_back(phase, reached_bits);
        }
      }
      phase.assign(name);
      const auto met = at(phase);
      fraction.store(met != phases_met.end() ? met->second : bits_of(0.0f), std::memory_order_relaxed);
    } catch (...) {
      // Without room for the name the phase goes on under the one before.
    }
  }

  void follow(std::stop_token stop) {
    // A signal that ends the program is handled on another thread, never in the middle of a drawing.
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal_number : format::atomic::termination_signals()) sigaddset(&ending, signal_number);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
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
    const int percent = static_cast<int>(float_of(bits) * 100.0f);
    // The percentage and a free last column (a full line would wrap on some terminals).
    const std::size_t room = columns > 6 ? columns - 6 : 0;
    const std::string named = phase.empty() ? label : fmt::format("{}: {}", label, phase);
    std::string text = fmt::format("{} {:3}%", base::utf8_prefix(named, room), percent);
    if (text == shown) return;
    std::string out = "\r" + text;
    const std::size_t length = characters(text);
    if (length < width) out.append(width - length, ' ');
    width = std::max(width, length);
    // Told before the drawing, so that a signal coming during it clears all of it.
    standing_width.store(width);
    if (ending_by_signal.load()) return;
    write_all(fd, out);
    shown = std::move(text);
  }

  void clear() {
    std::lock_guard lock(mutex);
    if (width == 0) return;
    if (standing_width.exchange(0) > 0) write_all(fd, "\r" + std::string(width, ' ') + "\r");
    width = 0;
    shown.clear();
  }

  const int fd = STDERR_FILENO;
  const std::string label;
  const std::size_t columns;
  // The share done of the phase under way, and the part of the work's own share it covers.
  std::atomic<std::uint32_t> fraction{NOTHING_YET};
  std::atomic<std::uint32_t> phase_from{bits_of(0.0f)};
  std::atomic<std::uint32_t> phase_to{bits_of(1.0f)};
  std::mutex mutex;
  std::condition_variable_any wake;
  std::string phase;  // none before the work names one
  std::vector<std::pair<std::string, std::uint32_t>> phases_met;  // and the share each reached
  std::string shown;      // the text on the screen now
  std::size_t width = 0;  // the widest text drawn since the line was last cleared
  base::ProgressWatch watch;
  std::jthread ticker;
};

ShowProgress::ShowProgress(std::string label) {
  if (::isatty(STDERR_FILENO) != 1) return;
  try {
    line_ = std::make_unique<Line>(std::move(label));
  } catch (const std::system_error&) {
    // No thread to draw it with (a limit on tasks): the run goes on without the line.
  }
}

ShowProgress::~ShowProgress() = default;

void ShowProgress::clear() {
  if (line_) line_->clear();
}

InterruptNotice::InterruptNotice() noexcept {
  format::atomic::set_termination_notice(say_what_was_written);
  notices_set.fetch_add(1);
}

InterruptNotice::~InterruptNotice() {
  notices_set.fetch_sub(1);
}

CancelledSavesNotice::CancelledSavesNotice() noexcept {
  format::atomic::set_termination_notice(say_cancelled_saves);
}

CancelledSavesNotice::~CancelledSavesNotice() {
  format::atomic::set_termination_notice(nullptr);
}

void say_waiting_for_reader(const std::filesystem::path& shown) noexcept {
  try {
    const std::string text =
        fmt::format("waiting for a program to read `{}`\n", base::escaped_line_text(shown.native()));
    if (const std::size_t width = standing_width.exchange(0); width > 0) write_blanks(STDERR_FILENO, width);
    write_all(STDERR_FILENO, text);
  } catch (...) {
    // Without room for the line the wait goes on unsaid.
  }
}

std::string shown_name(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < path.size()) path.remove_prefix(slash + 1);
  return base::utf8_lossy(path);
}

}  // namespace ostrel::cli
