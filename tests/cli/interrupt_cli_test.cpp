// A save interrupted by Ctrl-C or a kill leaves neither its hidden temporary nor a target behind,
// and the program still ends by the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;

std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().ends_with(".vbsave.tmp")) found.push_back(e.path().filename().string());
  return found;
}

class InterruptedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = folder_.path();
    // Noise does not compress: its PNG takes a while to write, and its temporary grows all along.
    std::ofstream ppm(dir / "noise.ppm", std::ios::binary);
    constexpr std::uint32_t SIDE = 8000;
    ppm << "P6\n" << SIDE << " " << SIDE << "\n255\n";
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> row(SIDE * 3 / 8);
    for (std::uint32_t y = 0; y < SIDE; ++y) {
      for (auto& v : row) v = random();
      ppm.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size() * 8));
    }
  }
  void TearDown() override { fs::remove_all(dir); }
  ostrel::test_support::TempFolder folder_{"ostrel-interrupt-cli"};
  fs::path dir;
};

// All a pipe's bytes until the writer closes it.
std::string all_of_pipe(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Run from a background job, the tests inherit SIGINT ignored, and so would the program, which
// rightly leaves an ignored signal ignored; the program is given SIGINT as a terminal gives it.
class DefaultSigint {
 public:
  DefaultSigint() { ::sigaction(SIGINT, nullptr, &old_); ::signal(SIGINT, SIG_DFL); }
  ~DefaultSigint() { ::sigaction(SIGINT, &old_, nullptr); }
  DefaultSigint(const DefaultSigint&) = delete;
  DefaultSigint& operator=(const DefaultSigint&) = delete;

 private:
  struct sigaction old_ {};
};

TEST_F(InterruptedSave, LeavesNoTemporaryBehind) {
  const DefaultSigint sigint;
  struct Case {
    std::vector<std::string> words;
    int signal_number;
  };
  const std::string input = (dir / "noise.ppm").string(), output = (dir / "out.png").string();
  const Case cases[] = {
      {{"convert", input, output}, SIGINT},
      {{"convert", input, output}, SIGTERM},
      {{"run", input, "--out", output}, SIGTERM},
      // Through the session: a document made by a command, saved whole (within the pixels the
      // program's readers open, 2^30).
      {{"run", "--new", R"({"width":32768,"height":32768})", "--out", output}, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.words[0] << " " << c.words[1] << ", signal " << c.signal_number);
    Child child = spawn(c.words);
    close(child.in);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool saving = false;
    while (!(saving = !temporaries_in(dir).empty()) && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child.pid, nullptr, WNOHANG) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(saving) << "the save never began";
    ASSERT_EQ(::kill(child.pid, c.signal_number), 0);
    EXPECT_EQ(wait_for(child.pid), -c.signal_number);
    close(child.out);
    // Said also where standard error is no terminal.
    EXPECT_EQ(all_of_pipe(child.err), std::string(c.signal_number == SIGINT ? "interrupted" : "terminated") +
                                       "; nothing was written\n");
    close(child.err);
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(output));
  }
}

// SIGKILL gives a save no chance to remove its temporary; the next save of the same target does,
// on the command line and beneath a server's write root alike, and leaves the temporaries of other
// targets and of live processes alone.
TEST_F(InterruptedSave, AKilledSavesTemporaryGoesAtTheNextSave) {
  {
    std::ofstream small(dir / "small.ppm", std::ios::binary);
    small << "P6\n2 2\n255\n" << std::string(12, '\x40');
  }
  const std::string root = dir.string(), output = (dir / "out.png").string();
  const std::vector<std::string> serve = {"serve", "--automation-read-root", root, "--automation-write-root",
                                          root};
  // A server's save of `input` as out.png, beneath its roots.
  const auto served = [](const char* input) {
    return std::string(R"({"id":1,"method":"doc.open","params":{"path":")") + input + "\"}}\n" +
           R"({"id":2,"method":"doc.save","params":{"path":"out.png"}})" + "\n";
  };
  struct Road {
    const char* name;
    std::vector<std::string> killed, next;
    std::string killed_input, next_input;
  };
  const Road roads[] = {
      {"convert",
       {"convert", (dir / "noise.ppm").string(), output},
       {"convert", (dir / "small.ppm").string(), output}},
      {"serve", serve, serve, served("noise.ppm"), served("small.ppm")},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    fs::remove(output);
    Child child = spawn(road.killed);
    if (!road.killed_input.empty()) {
      ASSERT_EQ(::write(child.in, road.killed_input.data(), road.killed_input.size()),
                static_cast<ssize_t>(road.killed_input.size()));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<std::string> left;
    while ((left = temporaries_in(dir)).empty() && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child.pid, nullptr, WNOHANG) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(left.size(), 1u) << "the save never began";
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    EXPECT_EQ(wait_for(child.pid), -SIGKILL);
    close(child.in);
    close(child.out);
    close(child.err);
    EXPECT_EQ(temporaries_in(dir), left) << "a killed save cannot clean up";

    const std::string alive = ".out.png." + std::to_string(::getpid()) + "-0.vbsave.tmp";
    const std::string other = ".other.png." + std::to_string(child.pid) + "-0.vbsave.tmp";
    for (const std::string& name : {alive, other}) std::ofstream(dir / name) << "partial";
    const Outcome saved = run(road.next, road.next_input);
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(saved.out.find("\"ok\":false"), std::string::npos) << saved.out;
    std::vector<std::string> now = temporaries_in(dir);
    std::ranges::sort(now);
    EXPECT_EQ(now, (std::vector<std::string>{other, alive}));
    EXPECT_TRUE(fs::is_regular_file(output));
    for (const std::string& name : {alive, other}) fs::remove(dir / name);
  }
}

}  // namespace
