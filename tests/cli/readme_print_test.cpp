// The README's test printer as a reader follows it: its recipe starts ippeveprinter beside a private
// D-Bus and prints to it with ostrel-cli; the job must arrive over IPP as a PDF and report no lp
// command.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doc_blocks.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/peers.hpp"

namespace readme_print {

namespace fs = std::filesystem;
using ostrel::doc_blocks::Block;

// A port nothing listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

TEST(ReadmePrinting, TheTestPrinterRecipeTakesAJobOverIpp) {
  OSTREL_NEED_PEERS("/usr/sbin/ippeveprinter", "/usr/bin/ipptool", "/usr/bin/dbus-daemon");
  const std::string readme = ostrel::doc_blocks::read_text(fs::path(OSTREL_DOCS).parent_path() / "README.md");
  std::string script;
  for (const Block& b : ostrel::doc_blocks::blocks(readme))
    if (b.info == std::vector<std::string>{"sh"} && b.text().find("ippeveprinter") != std::string::npos)
      script = b.text();
  ASSERT_FALSE(script.empty()) << "no ```sh block of the README starts ippeveprinter";
  // The recipe's port, moved to a free one so that parallel runs do not meet.
  const int port = free_port();
  ASSERT_NE(port, 0);
  // The scan goes on after each replacement: the free port may itself hold the recipe's digits.
  const std::string given = std::to_string(port);
  for (std::size_t at = 0; (at = script.find("8631", at)) != std::string::npos; at += given.size())
    script.replace(at, 4, given);

  ostrel::doc_blocks::TempFolder dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_symlink(OSTREL_CLI_PATH, dir.path() / "bin/ostrel-cli");
  std::ofstream(dir.path() / "script.sh") << script;
  // TMPDIR keeps the recipe's own folder inside the test's.
  const std::string command = "cd '" + dir.path().string() + "' && TMPDIR='" + dir.path().string() + "' PATH='" +
                              (dir.path() / "bin").string() +
                              "':\"$PATH\" /bin/sh -e script.sh > script.out 2> script.err";
  const int status = std::system(command.c_str());
  const std::string out = ostrel::doc_blocks::read_text(dir.path() / "script.out");
  const std::string err = ostrel::doc_blocks::read_text(dir.path() / "script.err");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << err;

  bool printed = false, listed = false;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(".pdf")) listed = true;
    const auto v = ostrel::base::json::parse(line);
    if (!v || !v->is_object() || !v->contains("command") || (*v)["command"] != "file.print") continue;
    printed = true;
    const auto& result = (*v)["result"];
    EXPECT_EQ(result["backend"], "ipp") << line;
    EXPECT_EQ(result["sent"], true) << line;
    EXPECT_TRUE(result["command"].is_null()) << line;
  }
  EXPECT_TRUE(printed) << out << err;
  EXPECT_TRUE(listed) << "the printer kept no PDF: " << out << err;
}

}  // namespace readme_print
