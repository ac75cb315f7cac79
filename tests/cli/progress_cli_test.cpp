// Long saves show their progress on standard error when it is a terminal (one line redrawn in place
// and cleared at the end), and print nothing more when it is a pipe.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/testing/build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;

// Runs ostrel-cli with a pseudo-terminal as its standard streams; what the terminal showed.
Outcome run_on_terminal(std::vector<std::string> words) {
  auto argv = argv_of(words);
  int master = -1;
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 40;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  check(pid >= 0, "forkpty");
  if (pid == 0) {
    ::execv(OSTREL_CLI_PATH, argv.data());
    ::_exit(127);
  }
  Outcome o{};
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      o.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child's side is closed
    }
  }
  ::close(master);
  o.code = wait_for(pid);
  return o;
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("ostrel-progress-cli-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "in");
    // Noise does not compress: its PNG takes a while to write.
    std::ofstream ppm(dir / "in" / "noise.ppm", std::ios::binary);
    constexpr std::uint32_t SIDE = 8000;
    ppm << "P6\n" << SIDE << " " << SIDE << "\n255\n";
    std::mt19937_64 random(11);
    std::vector<std::uint64_t> row(SIDE * 3 / 8);
    for (std::uint32_t y = 0; y < SIDE; ++y) {
      for (auto& v : row) v = random();
      ppm.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size() * 8));
    }
    std::ofstream(dir / "invert.json") << R"([["image.adjustments.invert", {}]])";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Progress, ALongSaveShowsOneLineOnATerminalAndNothingInAPipe) {
  struct Case {
    std::vector<std::string> words;
    std::string label;  // the line's text before its percentage
    std::string out;    // what the command prints on standard output
  };
  const std::string noise = (dir / "in" / "noise.ppm").string(), big = (dir / "big.png").string();
  const Case cases[] = {
      {{"convert", noise, big}, "saving big.png", ""},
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

    const Outcome shown = run_on_terminal(c.words);
    EXPECT_EQ(shown.code, 0) << shown.out;
    // The line is redrawn in place: a carriage return before each drawing, never a line feed.
    const std::size_t first = shown.out.find("\r" + c.label + " ");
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
    const std::string blank = tail.substr(0, tail.size() - after.size());
    EXPECT_EQ(blank.front(), '\r');
    EXPECT_EQ(blank.back(), '\r');
    EXPECT_EQ(blank.find_first_not_of(" \r"), std::string::npos) << testing::PrintToString(blank);
    fs::remove_all(dir / "out");
  }
}

}  // namespace
