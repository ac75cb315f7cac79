// Export files replaced as one set: a failure anywhere leaves the old files, and a process killed
// while writing leaves the old file whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ostrel/base/testing/private_nodes.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "prefs_family.hpp"

namespace ostrel::cmds::prefs_cmds {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class FileSet : public ::testing::Test {
 protected:
  ostrel::test_support::TempFolder folder_{"ostrel-files"};
  fs::path dir = folder_.path();
  void TearDown() override { fs::remove_all(dir); }
  std::string at(std::string_view name) { return (dir / name).string(); }
  std::size_t entries() { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }
};

TEST_F(FileSet, EveryFileOrNone) {
  std::ofstream(at("a.kys")) << "old a";
  const std::vector<FileEntry> ok = {{at("a.kys"), bytes_of("new a")}, {at("b.html"), bytes_of("new b")}};
  ASSERT_TRUE(write_files_atomically(ok));
  EXPECT_EQ(read(at("a.kys")), "new a");
  EXPECT_EQ(read(at("b.html")), "new b");
  EXPECT_EQ(entries(), 2u);  // no temporary or backup left

  // The second target is a folder: the first is put back, and the new file that had no
  // predecessor is removed again.
  fs::create_directories(dir / "folder");
  const std::vector<FileEntry> failing = {
      {at("a.kys"), bytes_of("newer a")}, {at("c.kys"), bytes_of("c")}, {at("folder"), bytes_of("x")}};
  auto r = write_files_atomically(failing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(at("folder") + ": ")) << r.error();
  EXPECT_EQ(read(at("a.kys")), "new a");
  EXPECT_FALSE(fs::exists(at("c.kys")));
  EXPECT_EQ(entries(), 3u);

  const std::vector<FileEntry> twice = {{at("Out.kys"), bytes_of("1")},
                                        {(dir / "." / "out.KYS").string(), bytes_of("2")}};
  EXPECT_EQ(write_files_atomically(twice).error(), at("Out.kys") + ": two exports to the same file");
  const std::vector<FileEntry> nowhere = {{at("missing/x.kys"), bytes_of("1")}};
  EXPECT_EQ(write_files_atomically(nowhere).error(), at("missing/x.kys") + ": No such file or directory");
  EXPECT_EQ(entries(), 3u);
}

// A pipe among the targets gets its bytes once the files are in place and is never moved aside; a
// pipe that fails (its reader gone at once) puts the files back; a socket is refused before any.
TEST_F(FileSet, APipeAmongTheTargetsIsWrittenIntoNotReplaced) {
  namespace ts = ostrel::test_support;
  std::ofstream(at("a.kys")) << "old a";
  ASSERT_EQ(ts::make_fifo(at("keys.pipe")), "");
  {
    ts::PipeReader reader(at("keys.pipe"));
    const std::vector<FileEntry> set = {{at("a.kys"), bytes_of("new a")}, {at("keys.pipe"), bytes_of("piped")}};
    ASSERT_TRUE(write_files_atomically(set));
    EXPECT_EQ(reader.text(), "piped");
  }
  EXPECT_EQ(read(at("a.kys")), "new a");
  EXPECT_EQ(ts::node_type(at("keys.pipe")), S_IFIFO);
  EXPECT_EQ(entries(), 2u);

  const std::string big(1u << 20, 'x');
  {
    ts::PipeReader reader(at("keys.pipe"), 1);
    const std::vector<FileEntry> set = {{at("a.kys"), bytes_of("newer a")}, {at("keys.pipe"), bytes_of(big)}};
    auto r = write_files_atomically(set);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the program reading `" + at("keys.pipe") + "` stopped before the whole file was written");
  }
  EXPECT_EQ(read(at("a.kys")), "new a");
  EXPECT_EQ(entries(), 2u);

  ASSERT_EQ(ts::make_socket(at("s.kys")), "");
  const std::vector<FileEntry> socket = {{at("a.kys"), bytes_of("x")}, {at("s.kys"), bytes_of("y")}};
  EXPECT_EQ(write_files_atomically(socket).error(),
            "cannot save `" + at("s.kys") + "`: it is a socket, not a file; nothing was written");
  EXPECT_EQ(read(at("a.kys")), "new a");
  EXPECT_EQ(ts::node_type(at("s.kys")), S_IFSOCK);
}

TEST_F(FileSet, NoFreeNameBesideTheTarget) {
  for (int n = 0; n <= 999; ++n)
    std::ofstream(at("t.kys") + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".ostrel-tmp");
  const std::vector<FileEntry> one = {{at("t.kys"), bytes_of("x")}};
  EXPECT_EQ(write_files_atomically(one).error(), at("t.kys") + ": no free name beside it");
  EXPECT_FALSE(fs::exists(at("t.kys")));
}

TEST_F(FileSet, AKillWhileWritingLeavesTheOldFileWhole) {
  const std::string target = at("keys.kys");
  std::ofstream(target) << "the old set";
  const std::string big(256u << 20, 'k');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::vector<FileEntry> set = {{target, bytes_of(big)}};
    (void)write_files_atomically(set);
    ::_exit(0);
  }
  // Kill it once its temporary has started to grow.
  for (int i = 0; i < 2000; ++i) {
    bool started = false;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().string().ends_with(".ostrel-tmp") && e.file_size() > 0) started = true;
    if (started) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string now = read(target);
  // Either the kill came first and the old file stands, or the whole new file is in place.
  EXPECT_TRUE(now == "the old set" || now.size() == big.size()) << now.size();
}

}  // namespace
}  // namespace ostrel::cmds::prefs_cmds
