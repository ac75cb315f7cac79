// Saves to what is not a regular file: a pipe or character device gets the bytes in place and stays
// what it was, a socket or block device is refused by name and left alone. Only private nodes made
// in a scratch folder are used; the character and block devices need root and are skipped without.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/testing/private_nodes.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/atomic/stream_target.hpp"
#include "ostrel/format/atomic/streamed_file.hpp"

using namespace ostrel::format;
using namespace ostrel::format::atomic;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using ostrel::test_support::PipeReader;

struct Scratch {
  fs::path path;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-stream-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Scratch() { fs::remove_all(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
  }
};

// Bytes a pipe reader cannot mistake: no run of equal bytes, larger than a pipe holds.
Bytes pattern(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
  return out;
}

bool is_root() { return ostrel::test_support::can_make_devices(); }

void make_device(const fs::path& at, mode_t kind, unsigned major, unsigned minor) {
  ASSERT_EQ(ostrel::test_support::make_device(at, kind, major, minor), "");
}

void make_socket(const fs::path& at) { ASSERT_EQ(ostrel::test_support::make_socket(at), ""); }

mode_t type_of(const fs::path& p) { return ostrel::test_support::node_type(p); }

dev_t device_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_rdev;
}

// The two roads every save takes: the whole file at once, and a file made piece by piece by a
// writer that goes back over what it wrote and starts again (as the TIFF and PSD writers do).
struct Road {
  const char* name;
  std::function<std::expected<void, IoError>(const fs::path&, const Bytes&, ReaderWait)> save;
};

const Road ROADS[] = {
    {"whole",
     [](const fs::path& p, const Bytes& b, ReaderWait wait) {
       RealFs real;
       return atomic_write_with(real, 0, 0, p, b, wait);
     }},
    {"streamed",
     [](const fs::path& p, const Bytes& b, ReaderWait wait) -> std::expected<void, IoError> {
       auto file = StreamedFile::create(p, wait);
       if (!file) return std::unexpected(file.error());
       const Bytes junk = pattern(5000);
       if (auto w = file->write(junk); !w) return w;
       if (auto t = file->truncate(); !t) return t;
       Bytes head = b;
       std::fill_n(head.begin(), std::min<std::size_t>(head.size(), 16), std::uint8_t{0});
       if (auto w = file->write(head); !w) return w;
       if (auto w = file->write_at(0, std::span(b).first(std::min<std::size_t>(b.size(), 16))); !w) return w;
       return file->commit();
     }},
    // A writer that only appends: a stream target gets its bytes as they come, with no spool.
    {"straight",
     [](const fs::path& p, const Bytes& b, ReaderWait wait) -> std::expected<void, IoError> {
       auto file = StreamedFile::create(p, wait, Order::Serial);
       if (!file) return std::unexpected(file.error());
       const std::size_t third = b.size() / 3;
       for (const std::span<const std::uint8_t> piece :
            {std::span(b).first(third), std::span(b).subspan(third, third), std::span(b).subspan(2 * third)})
         if (auto w = file->write(piece); !w) return w;
       return file->commit();
     }},
};

// The far end of a pipe as a reader that holds it open: it takes nothing, or `chunk` bytes every
// `pause`, until the writer closes its end.
class HeldReader {
 public:
  HeldReader(const fs::path& fifo, std::size_t chunk, std::chrono::milliseconds pause)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (chunk > 0) thread_ = std::thread([=, this] { run(chunk, pause); });
  }
  HeldReader(const HeldReader&) = delete;
  HeldReader& operator=(const HeldReader&) = delete;
  ~HeldReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::size_t got() {
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  void run(std::size_t chunk, std::chrono::milliseconds pause) {
    std::vector<std::uint8_t> buffer(chunk);
    while (!stop_) {
      std::this_thread::sleep_for(pause);
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) got_ += static_cast<std::size_t>(n);
      if (n == 0) return;
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::size_t got_ = 0;
  std::thread thread_;
};

class ShortStallLimit {
 public:
  explicit ShortStallLimit(std::chrono::milliseconds limit) { set_stall_limit_for_tests(limit); }
  ~ShortStallLimit() { set_stall_limit_for_tests(std::chrono::milliseconds(0)); }
};

}  // namespace

// A server's write into a pipe (ReaderWait::Refuse) is bounded by a time without progress, not by
// a time in all: a reader that takes its bytes slowly gets them all, one that takes nothing is
// given up on; and a stop asked for ends the write whatever the reader does.
TEST(StreamTarget, AServersWriteGivesUpOnAReaderThatTakesNothing) {
  using std::chrono::milliseconds;
  const ShortStallLimit limit(milliseconds(300));
  struct Case {
    const char* name;
    std::size_t chunk;  // what the reader takes at a time; 0: nothing
    milliseconds pause;
    bool stop_at_once;
    std::string error;  // empty: every byte arrives; "{}" stands for the pipe's path
  };
  const Case cases[] = {
      {"a reader that takes nothing", 0, milliseconds(0), false,
       "the program reading `{}` took nothing for 0.3 seconds; nothing more was written"},
      {"a slow reader, over five times the limit in all", 65536, milliseconds(100), false, ""},
      {"a stop", 0, milliseconds(0), true, "the save to `{}` was cancelled; nothing more was written"},
  };
  const Bytes bytes = pattern(1'200'000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const fs::path fifo = dir.path / "stall.png";
    ASSERT_EQ(ostrel::test_support::make_fifo(fifo), "");
    HeldReader reader(fifo, c.chunk, c.pause);
    auto out = StreamOut::open(fifo, ReaderWait::Refuse);
    ASSERT_TRUE(out) << out.error().message();
    const auto started = std::chrono::steady_clock::now();
    auto written = c.stop_at_once ? out->write_until(bytes, [] { return true; }, [](float) {})
                                  : out->write_until(bytes, [] { return false; }, [](float) {});
    if (written) written = out->close();
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.error.empty()) {
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_EQ(reader.got(), bytes.size());
      EXPECT_GT(took, milliseconds(1500));
    } else {
      ASSERT_FALSE(written);
      std::string expected = c.error;
      expected.replace(expected.find("{}"), 2, fifo.string());
      EXPECT_EQ(written.error().message(), expected);
      EXPECT_LT(took, milliseconds(3000));
    }
    EXPECT_EQ(type_of(fifo), S_IFIFO);
  }
}

// Straight into a pipe, what was sent cannot be gone back over nor dropped; before anything was
// sent the writer may still begin again.
TEST(StreamTarget, AStraightWriteCannotGoBackOverWhatItSent) {
  Scratch dir;
  const fs::path fifo = dir.path / "out.png";
  ASSERT_EQ(ostrel::test_support::make_fifo(fifo), "");
  PipeReader reader(fifo);
  auto file = StreamedFile::create(fifo, ReaderWait::Wait, Order::Serial);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_FALSE(file->seekable());
  EXPECT_TRUE(file->truncate());
  EXPECT_FALSE(file->sent());
  ASSERT_TRUE(file->write(pattern(100)));
  EXPECT_TRUE(file->sent());
  const std::string gone_back =
      "cannot save `" + fifo.string() + "`: the writer went back over bytes already sent into it; what it got is incomplete";
  EXPECT_EQ(file->write_at(0, pattern(4)).error().message(), gone_back);
  EXPECT_EQ(file->truncate().error().message(), gone_back);
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(reader.got(), pattern(100));
}

TEST(StreamTarget, APipeGetsTheBytesInPlaceAndStaysAPipe) {
  for (const Road& road : ROADS) {
    SCOPED_TRACE(road.name);
    Scratch dir;
    const fs::path fifo = dir.path / "out.png";
    ASSERT_EQ(ostrel::test_support::make_fifo(fifo), "");
    // Reached through a link too: the node at the end of it is written, and the link kept.
    fs::create_symlink("out.png", dir.path / "link.png");
    for (const fs::path& target : {fifo, dir.path / "link.png"}) {
      const Bytes bytes = pattern(300'000);
      PipeReader reader(fifo);
      auto saved = road.save(target, bytes, ReaderWait::Wait);
      ASSERT_TRUE(saved) << saved.error().message();
      EXPECT_EQ(reader.got(), bytes);
      EXPECT_EQ(type_of(fifo), S_IFIFO);
      EXPECT_TRUE(fs::is_symlink(dir.path / "link.png"));
      // No temporary was made beside it.
      EXPECT_EQ(dir.names(), (std::vector<std::string>{"link.png", "out.png"}));
    }
  }
}

TEST(StreamTarget, CharacterDevicesAreWrittenInPlace) {
  if (!is_root()) GTEST_SKIP() << "making device nodes needs root";
  for (const Road& road : ROADS) {
    SCOPED_TRACE(road.name);
    Scratch dir;
    // The numbers of the null and full devices, as nodes of our own.
    const fs::path null = dir.path / "null";
    const fs::path full = dir.path / "full";
    make_device(null, S_IFCHR, 1, 3);
    make_device(full, S_IFCHR, 1, 7);
    const Bytes bytes = pattern(100'000);
    auto into_null = road.save(null, bytes, ReaderWait::Wait);
    EXPECT_TRUE(into_null) << into_null.error().message();
    auto into_full = road.save(full, bytes, ReaderWait::Wait);
    ASSERT_FALSE(into_full);
    EXPECT_EQ(into_full.error().message(), "no space left on `" + full.string() + "`");
    EXPECT_EQ(into_full.error().kind(), IoKind::StorageFull);
    for (const auto& [node, number] : {std::pair{null, ::makedev(1, 3)}, std::pair{full, ::makedev(1, 7)}}) {
      EXPECT_EQ(type_of(node), S_IFCHR) << node;
      EXPECT_EQ(device_of(node), number) << node;
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"full", "null"}));
  }
}

TEST(StreamTarget, SocketsAndBlockDevicesAreRefusedByName) {
  struct Case {
    const char* name;
    const char* what;
    mode_t type;
    bool needs_root;
  };
  const Case cases[] = {
      {"sock", "a socket", S_IFSOCK, false},
      {"disk", "a block device", S_IFBLK, true},
  };
  for (const Road& road : ROADS)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(road.name) + " " + c.name);
      if (c.needs_root && !is_root()) continue;
      Scratch dir;
      const fs::path node = dir.path / c.name;
      if (c.type == S_IFSOCK) {
        make_socket(node);
      } else {
        // A loop device number that nothing is attached to: the node is never opened anyway.
        make_device(node, S_IFBLK, 7, 250);
      }
      auto saved = road.save(node, pattern(1000), ReaderWait::Wait);
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(),
                "cannot save `" + node.string() + "`: it is " + c.what + ", not a file; nothing was written");
      EXPECT_EQ(type_of(node), c.type);
      EXPECT_EQ(dir.names(), std::vector<std::string>{c.name});
    }
}

TEST(StreamTarget, APipeNobodyReadsIsRefusedWhenWaitingIsNot) {
  for (const Road& road : ROADS) {
    SCOPED_TRACE(road.name);
    Scratch dir;
    const fs::path fifo = dir.path / "nobody";
    ASSERT_EQ(ostrel::test_support::make_fifo(fifo), "");
    auto saved = road.save(fifo, pattern(10), ReaderWait::Refuse);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "no program is reading the pipe `" + fifo.string() + "`; nothing was written");
    EXPECT_EQ(type_of(fifo), S_IFIFO);
  }
}

// A save into a FIFO nobody has opened waits for a reader, as a shell's `>` does, but says so after a
// second instead of looking hung; a reader that is there at once, or comes sooner, is never told of.
std::mutex told_mutex;
std::vector<std::string> told;

void tell(const fs::path& shown) noexcept {
  const std::lock_guard lock(told_mutex);
  told.push_back(shown.string());
}

TEST(StreamTarget, AWaitForAReaderIsToldAfterASecond) {
  set_reader_wait_notice(tell);
  for (const Road& road : ROADS) {
    SCOPED_TRACE(road.name);
    Scratch dir;
    const fs::path fifo = dir.path / "later";
    ASSERT_EQ(ostrel::test_support::make_fifo(fifo), "");
    struct Case {
      std::chrono::milliseconds reader_after;
      std::size_t told;
    };
    for (const Case& c : {Case{std::chrono::milliseconds(0), 0}, Case{std::chrono::milliseconds(1'600), 1}}) {
      told.clear();
      std::expected<void, IoError> saved;
      std::thread saving([&] { saved = road.save(fifo, pattern(300'000), ReaderWait::Wait); });
      std::this_thread::sleep_for(c.reader_after);
      {
        const std::lock_guard lock(told_mutex);
        EXPECT_EQ(told.size(), c.told);
        if (c.told) { EXPECT_EQ(told[0], fifo.string()); }
      }
      PipeReader reader(fifo);
      EXPECT_EQ(reader.got(), pattern(300'000));
      saving.join();
      EXPECT_TRUE(saved) << saved.error().message();
      const std::lock_guard lock(told_mutex);
      EXPECT_EQ(told.size(), c.told);
    }
  }
  set_reader_wait_notice(nullptr);
}

// A reader that goes away makes the write fail with a sentence; the SIGPIPE it raises is neither
// delivered (which would end this test program) nor left pending.
TEST(StreamTarget, AReaderThatStopsEarlyIsAnErrorNotASignal) {
  for (const Road& road : ROADS) {
    SCOPED_TRACE(road.name);
    Scratch dir;
    const fs::path fifo = dir.path / "head";
    ASSERT_EQ(ostrel::test_support::make_fifo(fifo), "");
    std::expected<void, IoError> saved;
    {
      PipeReader reader(fifo, 1000);
      saved = road.save(fifo, pattern(4'000'000), ReaderWait::Wait);
      EXPECT_EQ(reader.got().size(), 1000u);
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(),
              "the program reading `" + fifo.string() + "` stopped before the whole file was written");
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  }
}

TEST(StreamTarget, ReachSaysWhatAWriteWouldMeet) {
  Scratch dir;
  const fs::path file = dir.path / "file";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fclose(f);
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir.path / "to-fifo");
  fs::create_symlink("missing", dir.path / "dangling");
  fs::create_directory(dir.path / "folder");
  EXPECT_EQ(reach_at(file), Reach::Replace);
  EXPECT_EQ(reach_at(dir.path / "absent"), Reach::Replace);
  EXPECT_EQ(reach_at(dir.path / "dangling"), Reach::Replace);
  EXPECT_EQ(reach_at(dir.path / "folder"), Reach::Replace);
  EXPECT_EQ(reach_at(dir.path / "fifo"), Reach::Stream);
  EXPECT_EQ(reach_at(dir.path / "to-fifo"), Reach::Stream);
  // A standard stream named through /proc, as /dev/stdout is: the pipe behind it.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  EXPECT_EQ(reach_at("/proc/self/fd/" + std::to_string(ends[1])), Reach::Stream);
  ::close(ends[0]);
  ::close(ends[1]);
  // Beneath a folder a link at the name is the confined writers' own to replace.
  const int folder = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(reach_beneath(folder, "fifo", "fifo"), Reach::Stream);
  EXPECT_EQ(reach_beneath(folder, "to-fifo", "to-fifo"), Reach::Replace);
  ::close(folder);
}

namespace {

// Descriptor 1 made a private pipe's write end for as long as it lives; what went in is read on a
// thread of its own, `expected` bytes of it.
class StandardOutputPipe {
 public:
  explicit StandardOutputPipe(std::size_t expected) {
    int ends[2];
    ok_ = ::pipe2(ends, O_CLOEXEC) == 0;
    if (!ok_) return;
    read_ = ends[0];
    write_ = ends[1];
    saved_ = ::dup(STDOUT_FILENO);
    ok_ = saved_ >= 0 && ::dup2(write_, STDOUT_FILENO) == STDOUT_FILENO;
    reader_ = std::thread([this, expected] {
      std::uint8_t buffer[65536];
      while (got_.size() < expected) {
        const ssize_t n = ::read(read_, buffer, std::min(sizeof buffer, expected - got_.size()));
        if (n <= 0) break;
        got_.insert(got_.end(), buffer, buffer + n);
      }
    });
  }
  StandardOutputPipe(const StandardOutputPipe&) = delete;
  StandardOutputPipe& operator=(const StandardOutputPipe&) = delete;
  ~StandardOutputPipe() { restore(); }
  bool ok() const { return ok_; }
  int write_end() const { return write_; }
  // Descriptor 1 as it was, and everything read.
  const Bytes& restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
    if (write_ >= 0) ::close(std::exchange(write_, -1));
    if (reader_.joinable()) reader_.join();
    if (read_ >= 0) ::close(std::exchange(read_, -1));
    return got_;
  }

 private:
  bool ok_ = false;
  int read_ = -1, write_ = -1, saved_ = -1;
  Bytes got_;
  std::thread reader_;
};

}  // namespace

// The pipe that is the process's standard output, named as /dev/stdout names it, is written through
// the descriptor the process was given, never opened again by name: a pipe whose node lets nobody
// open it (another user's pipe, to a program run as someone else) takes the file all the same. The
// open file's flags, which its other holders share, stay as they were: a writer that must not stall
// puts them back, and one left non-blocking by its owner is waited on in poll().
TEST(StreamTarget, AStandardOutputPipeIsWrittenThroughItsDescriptor) {
  const Bytes bytes = pattern(300000);
  for (const bool nonblocking : {false, true}) {
    SCOPED_TRACE(nonblocking ? "left non-blocking" : "blocking");
    bool opened = false, written = false, reopened = false;
    int flags_after = 0;
    Bytes got;
    {
      // Nothing may be checked out loud while descriptor 1 is the pipe: the report would go into it.
      StandardOutputPipe pipe(bytes.size());
      if (pipe.ok()) {
        ::fchmod(pipe.write_end(), 0);
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        if (nonblocking) ::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
        if (const int by_name = ::open("/proc/self/fd/1", O_WRONLY | O_CLOEXEC); by_name >= 0) {
          reopened = true;
          ::close(by_name);
        }
        auto out = StreamOut::open("/proc/self/fd/1", nonblocking ? ReaderWait::Wait : ReaderWait::Refuse);
        opened = out.has_value();
        written = opened && out->write(bytes) && out->close();
        flags_after = ::fcntl(STDOUT_FILENO, F_GETFL);
      }
      got = pipe.restore();
    }
    // Root opens any node by name; for anyone else the test's pipe is as shut as another user's.
    if (!is_root()) {
      EXPECT_FALSE(reopened);
    }
    EXPECT_TRUE(opened);
    EXPECT_TRUE(written);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ((flags_after & O_NONBLOCK) != 0, nonblocking);
  }
}
