// The manual page as a reader takes it: made by the build's own script from the built program, its
// exit statuses are those the program ends with, and every example runs as it stands beside the
// files its section names.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of the page's section `name`, up to the next section.
std::vector<std::string> section(const std::string& page, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream in(page);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH ")) {
      inside = line == ".SH " + name;
      continue;
    }
    if (inside) out.push_back(line);
  }
  return out;
}

// A line of the page as the reader sees it: troff's escapes of a backslash and of a leading dot undone.
std::string shown(std::string line) {
  if (line.starts_with("\\&")) line.erase(0, 2);
  for (std::size_t at = 0; (at = line.find("\\e", at)) != std::string::npos; ++at) line.replace(at, 2, "\\");
  return line;
}

class ManualPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path page = scratch.path() / "ostrel-cli.1";
    const std::string command = "/usr/bin/python3 '" +
                                std::string(ostrel::base::testing::build_path("OSTREL_MAN_PAGE_SCRIPT")) + "' '" +
                                OSTREL_CLI_PATH + "' 1.0 '" + page.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    text = slurp(page);
    ASSERT_TRUE(text.starts_with(".TH OSTREL-CLI 1")) << text.substr(0, 200);
  }

  ostrel::test_support::TempFolder scratch{"ostrel-manual-page"};
  std::string text;
};

TEST_F(ManualPage, ExitStatusesAreTheProgramsOwn) {
  const std::vector<std::string> lines = section(text, "EXIT STATUS");
  std::vector<std::string> statuses;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] == ".TP" && lines[i + 1].starts_with(".B ")) statuses.push_back(lines[i + 1].substr(3));
  EXPECT_EQ(statuses, (std::vector<std::string>{"0", "1", "2", "130, 143", "141"}));
  // The first three as a run meets them; the signals' are the interrupt tests'.
  EXPECT_EQ(run({"--help"}).code, 0);
  EXPECT_EQ(run({"convert", "--quality", "0", "a.png", "b.png"}).code, 1);
  EXPECT_EQ(run({"convert", "--qualty", "90", "a.png", "b.png"}).code, 2);
}

// The page's NAME line describes the program in the words of --help's first line.
TEST_F(ManualPage, NameIsTheHelpTextsFirstLine) {
  const std::string help = run({"--help"}).out;
  const std::string first = help.substr(0, help.find('\n'));
  ASSERT_TRUE(first.starts_with("ostrel-cli: ")) << first;
  EXPECT_EQ(section(text, "NAME"), (std::vector<std::string>{"ostrel-cli \\- " + first.substr(12)}));
}

// Every example, run by sh in a folder that holds what the section says it needs.
TEST_F(ManualPage, EveryExampleRunsAsItStands) {
  OSTREL_NEED_PEERS("identify");
  const fs::path dir = scratch.path();
  fs::create_directories(dir / "bin");
  fs::create_symlink(OSTREL_CLI_PATH, dir / "bin/ostrel-cli");
  fs::copy_file(sample("jpeg/testorig.jpg"), dir / "photo.jpg");
  fs::copy_file(sample("png/monkey16.png"), dir / "photo.png");
  fs::copy_file(sample("psd/adj_clipped.psd"), dir / "photo.psd");
  fs::create_directories(dir / "photos");
  fs::copy_file(sample("jpeg/gray.jpg"), dir / "photos/gray.jpg");
  std::ofstream(dir / "steps.json") << R"([["image.imageSize", {"width": 320, "height": 240}]])";
  std::vector<std::string> examples;
  bool in_example = false;
  for (const std::string& line : section(text, "EXAMPLES")) {
    if (line == ".nf") {
      in_example = true;
      examples.emplace_back();
    } else if (line == ".fi") {
      in_example = false;
    } else if (in_example) {
      examples.back() += shown(line) + "\n";
    }
  }
  ASSERT_GE(examples.size(), 6u) << text;
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    std::ofstream(dir / "example.sh") << "set -e\n" << example;
    const std::string command = "cd '" + dir.string() + "' && PATH='" + (dir / "bin").string() +
                                "':\"$PATH\" /bin/sh example.sh > example.out 2> example.err";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(dir / "example.err");
  }
  // The outputs they name were written.
  for (const char* written : {"photo.tif", "inverted.jpg", "blue.png", "thumbs/gray.jpg"})
    EXPECT_TRUE(fs::exists(dir / written)) << written;
  EXPECT_NE(slurp(dir / "example.out").find("type.create"), std::string::npos) << "the last example finds no text command";
}

}  // namespace
