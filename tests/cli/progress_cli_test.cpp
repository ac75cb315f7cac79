// Long saves and opens show their progress on standard error when it is a terminal (one line
// redrawn in place and cleared at the end), and print nothing more when it is a pipe. Each phase of
// the work has its own label and its figure never goes back; an interrupt takes the line away and
// says what was written.
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;

// A started ostrel-cli whose standard streams are a pseudo-terminal.
struct OnTerminal {
  pid_t pid = -1;
  int master = -1;
  std::string shown;  // what the terminal showed so far

  // Reads until the terminal has shown `wanted` after `from`, or the program closed its side; where
  // it was found.
  std::size_t read_until(std::string_view wanted, std::size_t from = 0) {
    for (;;) {
      if (const std::size_t at = shown.find(wanted, from); at != std::string::npos) return at;
      char buffer[65536];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        shown.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return std::string::npos;  // EIO once the child's side is closed
      }
    }
  }
  // Reads to the end; the exit code.
  int finish() {
    read_until(std::string_view("\0never", 6));
    ::close(master);
    return wait_for(pid);
  }
};

// `one_processor`: the program runs on one processor only, so that work the pool would finish
// within the line's first half second on a large machine takes long enough to be shown.
OnTerminal start_on_terminal(std::vector<std::string> words, bool one_processor = false) {
  auto argv = argv_of(words);
  OnTerminal t;
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 40;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  check(::sched_getaffinity(0, sizeof allowed, &allowed) == 0, "sched_getaffinity");
  t.pid = ::forkpty(&t.master, nullptr, nullptr, &size);
  check(t.pid >= 0, "forkpty");
  if (t.pid == 0) {
    if (one_processor) {
      int first = 0;
      while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(first, &one);
      (void)::sched_setaffinity(0, sizeof one, &one);
    }
    ::execv(OSTREL_CLI_PATH, argv.data());
    ::_exit(127);
  }
  return t;
}

// Runs ostrel-cli with a pseudo-terminal as its standard streams; what the terminal showed.
// `slowed`: the program is stopped and continued by turns, running a tenth of the time, so that
// work a fast machine finishes within the line's first half second lasts long enough to be drawn.
// Slowed, the program runs one millisecond in every `stopped` + 1.
Outcome run_on_terminal(std::vector<std::string> words, bool one_processor = false, bool slowed = false,
                        std::chrono::milliseconds stopped = std::chrono::milliseconds(9)) {
  OnTerminal t = start_on_terminal(std::move(words), one_processor);
  std::atomic<bool> done{false};
  std::thread throttle;
  if (slowed) {
    throttle = std::thread([&] {
      using namespace std::chrono_literals;
      while (!done) {
        ::kill(-t.pid, SIGSTOP);
        std::this_thread::sleep_for(stopped);
        ::kill(-t.pid, SIGCONT);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  t.read_until(std::string_view("\0never", 6));
  done = true;
  if (throttle.joinable()) throttle.join();
  ::kill(t.pid, SIGCONT);
  Outcome o{};
  o.code = t.finish();
  o.out = std::move(t.shown);
  return o;
}

// The drawings of the line in what a terminal showed, in order: the text before the percentage
// ("saving big.png: writing PNG") and the percentage.
struct Drawing {
  std::string text;
  int percent;
};
std::vector<Drawing> drawings(const std::string& shown) {
  std::vector<Drawing> found;
  for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    const std::size_t end = shown.find_first_of("\r\n", at + 1);
    std::string piece = shown.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    if (piece.size() < 5 || piece.back() != '%') continue;
    const std::size_t space = piece.find_last_of(' ', piece.size() - 2);
    const std::size_t digits = piece.find_first_not_of(' ', space);
    found.push_back({piece.substr(0, piece.find_last_not_of(' ', space) + 1),
                     std::stoi(piece.substr(digits, piece.size() - 1 - digits))});
  }
  return found;
}

// Every label's figures in the order they were drawn never go down.
void expect_never_backwards(const std::vector<Drawing>& drawn) {
  std::map<std::string, int> reached;
  for (const Drawing& d : drawn) {
    auto [at, fresh] = reached.try_emplace(d.text, d.percent);
    EXPECT_GE(d.percent, at->second) << d.text;
    at->second = std::max(at->second, d.percent);
  }
}

// What follows a line's last drawing when it is cleared: the blanks that drawing padded a shorter
// text with, then a carriage return, blanks over the whole line and the cursor back at its start.
void expect_blanks(const std::string& after_drawing) {
  const std::size_t cr = after_drawing.find('\r');
  ASSERT_NE(cr, std::string::npos) << testing::PrintToString(after_drawing);
  EXPECT_EQ(after_drawing.find_first_not_of(' '), cr) << testing::PrintToString(after_drawing);
  EXPECT_TRUE(after_drawing.size() >= cr + 2 && after_drawing.back() == '\r') << testing::PrintToString(after_drawing);
  EXPECT_EQ(after_drawing.find_first_not_of(" \r"), std::string::npos) << testing::PrintToString(after_drawing);
}

std::vector<std::string> labels_of(const std::vector<Drawing>& drawn) {
  std::vector<std::string> labels;
  for (const Drawing& d : drawn)
    if (labels.empty() || labels.back() != d.text) labels.push_back(d.text);
  return labels;
}

std::vector<std::string> temporaries_below(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string().ends_with(".vbsave.tmp")) found.push_back(e.path().filename().string());
  return found;
}

void write_noise_ppm(const fs::path& path, std::uint32_t side) {
  std::ofstream ppm(path, std::ios::binary);
  ppm << "P6\n" << side << " " << side << "\n255\n";
  std::mt19937_64 random(11);
  std::vector<std::uint64_t> row(side * 3 / 8 + 1);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (auto& v : row) v = random();
    ppm.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(side) * 3);
  }
}

class Progress : public ::testing::Test {
 protected:
  // Noise does not compress: its PNG and PSD take a while to write. Made once for all the tests.
  static void SetUpTestSuite() {
    folder.emplace("ostrel-progress-cli");
    dir = folder->path();
    fs::create_directories(dir / "in");
    write_noise_ppm(dir / "in" / "noise.ppm", 8000);
    std::ofstream(dir / "invert.json") << R"([["image.adjustments.invert", {}]])";
  }
  static void TearDownTestSuite() { folder.reset(); }
  static inline std::optional<ostrel::test_support::TempFolder> folder;
  static fs::path dir;
};
fs::path Progress::dir;

TEST_F(Progress, ALongSaveShowsOneLineOnATerminalAndNothingInAPipe) {
  struct Case {
    std::vector<std::string> words;
    std::string label;  // the line's text before its phase
    std::string out;    // what the command prints on standard output
  };
  const std::string noise = (dir / "in" / "noise.ppm").string(), big = (dir / "big.png").string();
  const Case cases[] = {
      {{"convert", noise, big}, "noise.ppm -> big.png", ""},
      {{"run", "--new", R"({"width":30000,"height":30000})", "--out", big}, "saving big.png", ""},
      {{"batch", "--actions", (dir / "invert.json").string(), "--in", (dir / "in").string(), "--out",
        (dir / "out").string(), "--format", "png"},
       "noise.ppm",
       "ok    " + noise + " -> " + (dir / "out" / "noise.png").string() + "\n1 succeeded, 0 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const Outcome piped = run(c.words);
    EXPECT_EQ(piped, (Outcome{0, c.out, ""}));

    const Outcome shown = run_on_terminal(c.words, true);
    EXPECT_EQ(shown.code, 0) << shown.out;
    // The line is redrawn in place: a carriage return before each drawing, never a line feed.
    const std::size_t first = shown.out.find("\r" + c.label);
    ASSERT_NE(first, std::string::npos) << testing::PrintToString(shown.out);
    const std::size_t percent = shown.out.find('%', first);
    ASSERT_NE(percent, std::string::npos);
    EXPECT_EQ(shown.out.find('\n', first), shown.out.find('\n', percent))
        << testing::PrintToString(shown.out);
    // Cleared at the end: blanks over the last drawing, the cursor back at the line's start, and
    // then only what standard output prints (a terminal shows its line feeds as "\r\n").
    std::string after = c.out;
    for (std::size_t at = 0; (at = after.find('\n', at)) != std::string::npos; at += 2)
      after.replace(at, 1, "\r\n");
    const std::size_t cleared = shown.out.rfind("%");
    const std::string tail = shown.out.substr(cleared + 1);
    ASSERT_GE(tail.size(), after.size() + 2) << testing::PrintToString(shown.out);
    EXPECT_EQ(tail.substr(tail.size() - after.size()), after) << testing::PrintToString(shown.out);
    expect_blanks(tail.substr(0, tail.size() - after.size()));
    fs::remove_all(dir / "out");
  }
}

// Reading, composing and writing each have their own label, and none goes back: the batch's open
// once ran to 100 % and its save began again at 0 % under the same label, and a PSD save showed
// nothing but 100 %.
TEST_F(Progress, EachPhaseHasItsOwnLabelAndNeverGoesBack) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> phases;  // labels the line must show, in this order
    std::string partly;               // a label that must be drawn short of 100 %
  };
  const std::string noise = (dir / "in" / "noise.ppm").string();
  const Case cases[] = {
      {{"convert", noise, (dir / "big.png").string()}, {"noise.ppm -> big.png: writing PNG"},
       "noise.ppm -> big.png: writing PNG"},
      {{"convert", noise, (dir / "big.psd").string()},
       {"noise.ppm -> big.psd: composing", "noise.ppm -> big.psd: writing PSD"},
       "noise.ppm -> big.psd: writing PSD"},
      {{"batch", "--actions", (dir / "invert.json").string(), "--in", (dir / "in").string(), "--out",
        (dir / "out").string(), "--format", "psd"},
       {"noise.ppm: reading Netpbm", "noise.ppm: composing", "noise.ppm: writing PSD"},
       "noise.ppm: composing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words.back());
    const Outcome shown = run_on_terminal(c.words, false, true);
    EXPECT_EQ(shown.code, 0) << shown.out;
    const std::vector<Drawing> drawn = drawings(shown.out);
    expect_never_backwards(drawn);
    const std::vector<std::string> labels = labels_of(drawn);
    // Phases that pass within the first half second are never drawn; the later ones follow in order.
    auto at = labels.begin();
    for (const std::string& phase : c.phases) {
      const auto found = std::find(at, labels.end(), phase);
      if (found == labels.end() && &phase != &c.phases.back() && at == labels.begin()) continue;
      ASSERT_NE(found, labels.end()) << phase << " in " << testing::PrintToString(labels);
      at = found;
    }
    EXPECT_TRUE(std::ranges::any_of(drawn, [&](const Drawing& d) { return d.text == c.partly && d.percent < 100; }))
        << testing::PrintToString(labels);
    fs::remove_all(dir / "out");
  }
  fs::remove(dir / "big.png");
}

// A large PSD shows its reading while its layers are decoded.
TEST_F(Progress, OpeningALargePsdShowsItsReading) {
  const std::string psd = (dir / "large.psd").string();
  ASSERT_EQ(run({"convert", (dir / "in" / "noise.ppm").string(), psd}).code, 0);
  // The reading (the file is mapped, its channels stored raw) takes tens of milliseconds on one
  // processor, short beside the line's first half second even at a tenth of its speed: the program
  // is slowed further here, and whether a redraw falls within it still depends on the machine's
  // load, so a few tries are given.
  Outcome shown;
  bool reading_drawn = false;
  for (int attempt = 0; attempt < 6 && !reading_drawn; ++attempt) {
    shown = run_on_terminal({"run", psd, "--cmd", "select.all"}, true, true, std::chrono::milliseconds(29));
    EXPECT_EQ(shown.code, 0) << shown.out;
    const std::vector<Drawing> drawn = drawings(shown.out);
    expect_never_backwards(drawn);
    reading_drawn = std::ranges::any_of(
        drawn, [](const Drawing& d) { return d.text == "opening large.psd: reading PSD" && d.percent < 100; });
  }
  EXPECT_TRUE(reading_drawn) << testing::PrintToString(shown.out);
  fs::remove(psd);
}

// Ctrl-C takes the line off the screen and says what was written: nothing during a single save,
// the files already finished during a batch. No temporary stays behind.
TEST_F(Progress, AnInterruptClearsTheLineAndSaysWhatWasWritten) {
  fs::create_directories(dir / "two");
  write_noise_ppm(dir / "two" / "a.ppm", 16);
  fs::create_hard_link(dir / "in" / "noise.ppm", dir / "two" / "noise.ppm");
  struct Case {
    std::vector<std::string> words;
    std::string label;    // of the drawing after which the signal comes
    std::string before;   // what the terminal shows before that drawing
    std::string message;  // what follows the cleared line
  };
  const std::string noise = (dir / "in" / "noise.ppm").string();
  const Case cases[] = {
      {{"convert", noise, (dir / "out" / "big.png").string()}, "noise.ppm -> big.png: writing PNG", "",
       "interrupted; nothing was written\r\n"},
      {{"run", "--new", R"({"width":30000,"height":30000})", "--out", (dir / "out" / "big.png").string()},
       "saving big.png: writing PNG", "", "interrupted; nothing was written\r\n"},
      {{"batch", "--actions", (dir / "invert.json").string(), "--in", (dir / "two").string(), "--out",
        (dir / "out").string(), "--format", "png"},
       "noise.ppm: writing PNG", "ok ", "interrupted; 1 finished file was kept, nothing else was written\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    fs::create_directories(dir / "out");
    // On one processor: the pool writes the large PNG within the line's first half second.
    OnTerminal t = start_on_terminal(c.words, true);
    const std::size_t ok = t.read_until(c.before);
    ASSERT_NE(ok, std::string::npos);
    ASSERT_NE(t.read_until("\r" + c.label, ok), std::string::npos) << testing::PrintToString(t.shown);
    ASSERT_NE(t.read_until("%", ok), std::string::npos);
    ASSERT_EQ(::kill(t.pid, SIGINT), 0);
    EXPECT_EQ(t.finish(), -SIGINT);
    // After the last drawing: blanks over it, the cursor back at the line's start, the message.
    const std::size_t last = t.shown.rfind('%');
    ASSERT_NE(last, std::string::npos);
    const std::string tail = t.shown.substr(last + 1);
    ASSERT_TRUE(tail.ends_with(c.message)) << testing::PrintToString(t.shown.substr(ok));
    expect_blanks(tail.substr(0, tail.size() - c.message.size()));
    EXPECT_EQ(temporaries_below(dir / "out"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "out" / "big.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "noise.png"));
    fs::remove_all(dir / "out");
  }
  fs::remove_all(dir / "two");
}

}  // namespace
