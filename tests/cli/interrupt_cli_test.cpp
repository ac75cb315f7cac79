// A save interrupted by Ctrl-C or a kill leaves neither its hidden temporary nor a target behind,
// and the program still ends by the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"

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
    dir = fs::temp_directory_path() / ("ostrel-interrupt-cli-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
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
  fs::path dir;
};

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
      // Through the session: a document made by a command, saved whole.
      {{"run", "--new", R"({"width":40000,"height":40000})", "--out", output}, SIGINT},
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
    close(child.err);
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(output));
  }
}

}  // namespace
