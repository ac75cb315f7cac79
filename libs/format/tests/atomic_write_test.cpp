// Atomic file replacement: what lands on disk, the sentences of every failure, and that a save
// failed or stopped at any step leaves the old file whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "ended_process.hpp"
#include "ostrel/base/testing/pattern.hpp"
#include "ostrel/format/atomic/atomic_fs.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/atomic/streamed_file.hpp"

using namespace ostrel::format;
using namespace ostrel::format::atomic;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr const char* UNCHANGED = "the original file was not changed";

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ostrel-atomic-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  // Names in the folder, so a leftover temporary file shows.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

void put(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::string save(AtomicFs& fs_, const fs::path& p, std::string_view text, std::uint32_t retries = 0) {
  auto r = atomic_write_with(fs_, 0, retries, p, bytes_of(text));
  return r ? "" : r.error().message();
}

// Thrown by FaultFs to stop a save the way a crash or a kill would.
struct Killed {};

// The real file system with one operation made to fail, or to stop the save, on demand.
class FaultFs final : public AtomicFs {
 public:
  std::string fail_op;  // which operation misbehaves
  int error = EIO;      // with this system error
  bool kill = false;    // throw Killed instead of failing
  bool half = false;    // a failing write leaves half the bytes in its file first
  int times = 1 << 30;  // how many calls misbehave
  std::vector<std::string> calls;

  bool is_readonly(const fs::path& p) override { return real_.is_readonly(p); }
  std::expected<void, IoError> write_new(const fs::path& p, std::span<const std::uint8_t> b) override {
    return write_new_progress(p, b, [](float) {});
  }
  std::expected<void, IoError> write_new_progress(const fs::path& p, std::span<const std::uint8_t> b,
                                                  Progress progress) override {
    if (hit("write_new_progress")) {
      if (half) (void)real_.write_new(p, b.first(b.size() / 2));
      return fail();
    }
    return real_.write_new_progress(p, b, progress);
  }
  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    if (hit("rename")) return fail();
    return real_.rename(from, to);
  }
  std::expected<void, IoError> remove(const fs::path& p) override {
    calls.push_back("remove");
    return real_.remove(p);
  }
  std::expected<void, IoError> sync_dir(const fs::path& p) override {
    if (hit("sync_dir")) return fail();
    return real_.sync_dir(p);
  }
  void copy_permissions(const fs::path& from, const fs::path& to) override {
    if (hit("copy_permissions")) {
      (void)fail();
      return;
    }
    real_.copy_permissions(from, to);
  }

 private:
  bool hit(const std::string& op) {
    calls.push_back(op);
    if (op != fail_op || times == 0) return false;
    --times;
    return true;
  }
  std::unexpected<IoError> fail() {
    if (kill) throw Killed{};
    return std::unexpected(IoError::from_errno(error));
  }
  RealFs real_;
};

}  // namespace

TEST(AtomicWrite, ReplacesTheFileAndKeepsItsPermissionBits) {
  TempDir dir;
  const auto target = dir.path / "image.qelpak";
  put(target, "old");
  ::chmod(target.c_str(), 0640);
  RealFs real;
  EXPECT_EQ(save(real, target, "new contents"), "");
  EXPECT_EQ(contents(target), "new contents");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"image.qelpak"});

  EXPECT_EQ(save(real, target, ""), "");
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(AtomicWrite, CreatesMissingFolders) {
  TempDir dir;
  RealFs real;
  const auto target = dir.path / "a" / "b" / "c.png";
  EXPECT_EQ(save(real, target, "png"), "");
  EXPECT_EQ(contents(target), "png");
}

TEST(AtomicWrite, WritesThroughSymbolicLinksAndKeepsThem) {
  TempDir dir;
  RealFs real;
  fs::create_directory(dir.path / "real");
  put(dir.path / "real" / "file.txt", "old");
  fs::create_symlink("real/file.txt", dir.path / "link.txt");
  EXPECT_EQ(save(real, dir.path / "link.txt", "through"), "");
  EXPECT_TRUE(fs::is_symlink(dir.path / "link.txt"));
  EXPECT_EQ(contents(dir.path / "real" / "file.txt"), "through");

  // A dangling link gets the file it names.
  fs::create_symlink("real/created.txt", dir.path / "dangling");
  EXPECT_EQ(save(real, dir.path / "dangling", "made"), "");
  EXPECT_TRUE(fs::is_symlink(dir.path / "dangling"));
  EXPECT_EQ(contents(dir.path / "real" / "created.txt"), "made");

  // A chain that never ends.
  fs::create_symlink("loop-b", dir.path / "loop-a");
  fs::create_symlink("loop-a", dir.path / "loop-b");
  const std::string p = (dir.path / "loop-a").string();
  auto r = atomic_write_with(real, 0, 0, dir.path / "loop-a", bytes_of("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoKind::InvalidInput);
  EXPECT_EQ(r.error().message(), "cannot save " + p + ": " + p + ": too many levels of symbolic links");
}

TEST(AtomicWrite, RefusesReadOnlyFilesAndPathsWithoutAFileName) {
  TempDir dir;
  RealFs real;
  const auto locked = dir.path / "locked.txt";
  put(locked, "keep");
  ::chmod(locked.c_str(), 0444);
  auto r = atomic_write_with(real, 0, 0, locked, bytes_of("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoKind::PermissionDenied);
  EXPECT_EQ(r.error().message(), "cannot save " + locked.string() + ": the file is read-only; " + UNCHANGED);
  EXPECT_EQ(contents(locked), "keep");

  // One write bit is enough.
  const auto group = dir.path / "group.txt";
  put(group, "old");
  ::chmod(group.c_str(), 0020);
  EXPECT_EQ(save(real, group, "new"), "");
  ::chmod(group.c_str(), 0600);
  EXPECT_EQ(contents(group), "new");

  for (const std::string& p : {(dir.path / "..").string(), std::string("/"), dir.path.string() + "/sub/.."}) {
    auto bad = atomic_write_with(real, 0, 0, p, bytes_of("x"));
    ASSERT_FALSE(bad) << p;
    EXPECT_EQ(bad.error().kind(), IoKind::InvalidInput);
    EXPECT_EQ(bad.error().message(), p + ": not a file path");
  }
}

TEST(AtomicWrite, TemporaryNamesAreUniqueAndCutTo64Characters) {
  const ostrel::test_support::Pattern form(R"(^\.name\.([0-9]+)-([0-9]+)\.vbsave\.tmp$)");
  const std::string a = temp_name("name"), b = temp_name("name");
  const auto m1 = form.search(a), m2 = form.search(b);
  ASSERT_TRUE(m1) << a;
  ASSERT_TRUE(m2) << b;
  EXPECT_EQ((*m1)[1], std::to_string(::getpid()));
  EXPECT_EQ(std::stoull((*m2)[2]), std::stoull((*m1)[2]) + 1);

  const std::string ascii(70, 'x');
  EXPECT_TRUE(temp_name(ascii).starts_with("." + std::string(64, 'x') + "."));
  std::string accents;
  for (int i = 0; i < 70; ++i) accents += "\xC3\xA9";  // é
  const std::string t = temp_name(accents);
  EXPECT_TRUE(t.starts_with("." + accents.substr(0, 128) + ".")) << t;
  EXPECT_TRUE(temp_name("bad\xFF").starts_with(".bad\xEF\xBF\xBD."));
}

TEST(AtomicWrite, SkipsLeftoverTemporaryFilesUpToEight) {
  TempDir dir;
  RealFs real;
  const auto target = dir.path / "t.txt";
  put(target, "old");
  const auto counter = [] {
    return std::stoull(ostrel::test_support::Pattern(R"(-([0-9]+)\.vbsave\.tmp$)").search(temp_name("t.txt")).value()[1]);
  };
  const auto leftover = [&](std::uint64_t n) {
    put(dir.path / (".t.txt." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".vbsave.tmp"),
        "stale");
  };

  leftover(counter() + 1);
  EXPECT_EQ(save(real, target, "new"), "");
  EXPECT_EQ(contents(target), "new");
  EXPECT_EQ(dir.names().size(), 2u) << "the stale file stays, nothing else";

  const std::uint64_t n = counter();
  for (std::uint64_t i = 1; i <= 8; ++i) leftover(n + i);
  auto r = atomic_write_with(real, 0, 0, target, bytes_of("newer"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoKind::AlreadyExists);
  EXPECT_EQ(r.error().message(), dir.path.string() + ": could not create a temporary file");
  EXPECT_EQ(contents(target), "new");
}

TEST(AtomicWrite, FailuresAreSentencesAndLeaveNothingBehind) {
  const struct {
    const char* op;
    int error;
    const char* middle;  // between "cannot save {path}: " and "; the original file was not changed"
  } cases[] = {
      {"write_new_progress", EROFS, "the folder {dir} is not writable ({err})"},
      {"write_new_progress", EACCES, "the folder {dir} is not writable ({err})"},
      {"write_new_progress", ENOSPC, "the disk is full ({err})"},
      // Past the process's file-size limit, SIGXFSZ ignored.
      {"write_new_progress", EFBIG, "the file is larger than the file-size limit ({err})"},
      {"write_new_progress", EIO, "{err}"},
      {"rename", EXDEV, "the temporary file is on a different volume than the destination ({err})"},
      {"rename", EACCES, "the file is locked or read-only ({err})"},
      {"rename", EBUSY, "{err}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto target = dir.path / "doc.qelpak";
    put(target, "old");
    FaultFs f;
    f.fail_op = c.op;
    f.error = c.error;
    f.half = true;
    auto r = atomic_write_with(f, 0, 0, target, bytes_of("new bytes"));
    ASSERT_FALSE(r) << c.op << " " << c.error;
    EXPECT_EQ(r.error().kind(), IoError::kind_of(c.error));
    std::string middle = c.middle;
    middle.replace(middle.find("{err}"), 5, IoError::from_errno(c.error).message());
    if (auto at = middle.find("{dir}"); at != std::string::npos) middle.replace(at, 5, dir.path.string());
    EXPECT_EQ(r.error().message(), "cannot save " + target.string() + ": " + middle + "; " + UNCHANGED);
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"doc.qelpak"}) << "the temporary file is removed";
  }
}

TEST(AtomicWrite, FailuresOfTheFinishingStepsAreIgnored) {
  for (const char* op : {"copy_permissions", "sync_dir"}) {
    TempDir dir;
    const auto target = dir.path / "doc.qelpak";
    put(target, "old");
    FaultFs f;
    f.fail_op = op;
    EXPECT_EQ(save(f, target, "new"), "") << op;
    EXPECT_EQ(contents(target), "new") << op;
  }
}

TEST(AtomicWrite, AStopAtAnyStepLeavesAWholeFile) {
  // The steps of one save, in order; a stop before the rename keeps the old file, one after it has
  // the new file complete.
  const struct {
    const char* op;
    bool half;
    const char* expected;
  } cases[] = {
      {"write_new_progress", false, "old"},   {"write_new_progress", true, "old"},
      {"copy_permissions", false, "old"},     {"rename", false, "old"},
      {"sync_dir", false, "the new version"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto target = dir.path / "doc.qelpak";
    put(target, "old");
    FaultFs f;
    f.fail_op = c.op;
    f.kill = true;
    f.half = c.half;
    EXPECT_THROW((void)atomic_write_with(f, 0, 0, target, bytes_of("the new version")), Killed) << c.op;
    EXPECT_EQ(contents(target), c.expected) << c.op;
    // The next save of the same target is not disturbed by what the stopped one left.
    RealFs real;
    EXPECT_EQ(save(real, target, "after"), "") << c.op;
    EXPECT_EQ(contents(target), "after") << c.op;
  }
}

TEST(AtomicWrite, RetriesARenameRefusedForPermission) {
  TempDir dir;
  const auto target = dir.path / "doc";
  put(target, "old");
  FaultFs f;
  f.fail_op = "rename";
  f.error = EACCES;
  f.times = 2;
  EXPECT_EQ(save(f, target, "new", 2), "");
  EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "rename"), 3);
  EXPECT_EQ(contents(target), "new");

  FaultFs once;
  once.fail_op = "rename";
  once.error = EACCES;
  once.times = 2;
  const std::string e = save(once, target, "newer", 1);
  EXPECT_TRUE(e.find("the file is locked or read-only") != std::string::npos) << e;
  EXPECT_EQ(contents(target), "new");

  // Other refusals are not retried.
  FaultFs other;
  other.fail_op = "rename";
  other.error = EBUSY;
  EXPECT_NE(save(other, target, "x", 5), "");
  EXPECT_EQ(std::count(other.calls.begin(), other.calls.end(), "rename"), 1);
}

TEST(AtomicWrite, ReportsProgressOncePerChunk) {
  TempDir dir;
  RealFs real;
  std::vector<float> seen;
  const Bytes big(20u << 20, 'z');
  auto r = atomic_write_with_progress(real, 0, 0, dir.path / "big", big, [&](float f) { seen.push_back(f); });
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, (std::vector<float>{8.0f / 20.0f, 16.0f / 20.0f, 1.0f}));
  EXPECT_EQ(fs::file_size(dir.path / "big"), big.size());
  seen.clear();
  ASSERT_TRUE(
      atomic_write_with_progress(real, 0, 0, dir.path / "empty", {}, [&](float f) { seen.push_back(f); }));
  EXPECT_TRUE(seen.empty());
}

TEST(AtomicWrite, ContextPrefixesTheTextAndKeepsTheKind) {
  const IoError e = context(IoError::from_errno(ENOENT), "cannot create the folder /x");
  EXPECT_EQ(e.kind(), IoKind::NotFound);
  EXPECT_EQ(e.message(), "cannot create the folder /x: " + IoError::from_errno(ENOENT).message());
}

// A save killed outright leaves its temporary; the next save of the same target removes those of
// ended processes, by either way of writing, and nothing that another target, a live process or
// anyone else may own.
TEST(AtomicWrite, ASaveRemovesTheTemporariesKilledSavesOfItsTargetLeft) {
  const std::string dead = std::to_string(ostrel::format::test_support::ended_process());
  const std::string alive = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  const std::string long_name = std::string(70, 'l') + ".png";
  long pid_max = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  const std::string past_max = std::to_string(pid_max > 0 ? pid_max + 1 : 4'194'305);
  const struct {
    const char* how;
    std::function<std::string(const fs::path&)> save;
  } writers[] = {
      {"whole",
       [](const fs::path& p) {
         RealFs real;
         return save(real, p, "new");
       }},
      {"streamed",
       [](const fs::path& p) -> std::string {
         auto file = StreamedFile::create(p);
         if (!file) return file.error().message();
         const Bytes b = bytes_of("new");
         if (auto w = file->write(b); !w) return w.error().message();
         auto c = file->commit();
         return c ? "" : c.error().message();
       }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.how);
    TempDir dir;
    const std::vector<std::string> gone = {
        ".x.png." + dead + "-0.vbsave.tmp",
        ".x.png." + dead + "-17.vbsave.tmp",
    };
    const std::vector<std::string> kept = {
        ".x.png." + alive + "-0.vbsave.tmp",        // its process may still be writing
        ".x.png." + self + "-99.vbsave.tmp",        // so may this one
        ".y.png." + dead + "-0.vbsave.tmp",         // another target's
        ".x." + dead + "-0.vbsave.tmp",             // that of a target named "x"
        ".x.png.1." + dead + "-0.vbsave.tmp",       // that of "x.png.1"
        ".x.png." + dead + "-0.vbsave.tmp.keep",    // not a temporary
        ".x.png." + dead + "-x.vbsave.tmp",
        ".x.png." + dead + ".vbsave.tmp",
        ".x.png.-0.vbsave.tmp",
        "x.png." + dead + "-0.vbsave.tmp",
        ".x.png.0" + dead + "-0.vbsave.tmp",        // no process id temp_name writes
        ".x.png." + past_max + "-0.vbsave.tmp",
        ".x.png." + dead + "-5.vbsave.tmp",         // a save elsewhere holds it (locked below)
    };
    for (const auto& names : {gone, kept})
      for (const std::string& name : names) put(dir.path / name, "partial");
    // As a save in another pid namespace or on another host holds its temporary, whose process
    // id means nothing here.
    const int held = ::open((dir.path / (".x.png." + dead + "-5.vbsave.tmp")).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(hold_temporary(held));
    fs::create_directory(dir.path / (".x.png." + dead + "-1.vbsave.tmp"));
    fs::create_symlink("x.png", dir.path / (".x.png." + dead + "-2.vbsave.tmp"));
    // Named as ours, its process gone, but another user's: never removed, even by root (who alone
    // can give a file away here).
    const fs::path foreign = dir.path / (".x.png." + dead + "-4.vbsave.tmp");
    put(foreign, "partial");
    const bool given_away = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;

    EXPECT_EQ(w.save(dir.path / "x.png"), "");
    EXPECT_EQ(fs::exists(foreign), given_away);
    EXPECT_EQ(contents(dir.path / "x.png"), "new");
    for (const std::string& name : gone) EXPECT_FALSE(fs::exists(dir.path / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir.path / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir.path / (".x.png." + dead + "-1.vbsave.tmp")));
    EXPECT_TRUE(fs::is_symlink(dir.path / (".x.png." + dead + "-2.vbsave.tmp")));

    // A long target's temporaries carry its name cut to 64 characters, and only those are its.
    const std::string cut = "." + long_name.substr(0, 64) + "." + dead + "-3.vbsave.tmp";
    const std::string whole = "." + long_name + "." + dead + "-3.vbsave.tmp";
    put(dir.path / cut, "partial");
    put(dir.path / whole, "partial");
    EXPECT_EQ(w.save(dir.path / long_name), "");
    EXPECT_FALSE(fs::exists(dir.path / cut));
    EXPECT_TRUE(fs::exists(dir.path / whole));

    // Let go, it is a dead save's like the others.
    ::close(held);
    EXPECT_EQ(w.save(dir.path / "x.png"), "");
    EXPECT_FALSE(fs::exists(dir.path / (".x.png." + dead + "-5.vbsave.tmp")));
  }
}

// A temporary is held from just after it is made until it is the target, by either way of
// writing; a name that a clean-up removed before the lock was taken is not the writer's.
TEST(AtomicWrite, ASavesTemporaryIsHeldUntilItIsTheTarget) {
  TempDir dir;
  const auto held_by_a_save = [](const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
  };
  const auto temporary = [&] {
    for (const auto& name : dir.names())
      if (name.ends_with(".vbsave.tmp")) return dir.path / name;
    ADD_FAILURE() << "no temporary";
    return fs::path();
  };
  {
    auto file = StreamedFile::create(dir.path / "streamed.png");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(bytes_of("new")));
    EXPECT_TRUE(held_by_a_save(temporary()));
    ASSERT_TRUE(file->commit());
  }
  {
    // Stopped between the write and the rename, the whole-buffer road still holds it.
    RealFs real;
    const fs::path made = dir.path / ".whole.png.1-0.vbsave.tmp";
    ASSERT_TRUE(real.write_new(made, bytes_of("new")));
    EXPECT_TRUE(held_by_a_save(made));
    ASSERT_TRUE(real.rename(made, dir.path / "whole.png"));
    EXPECT_FALSE(held_by_a_save(dir.path / "whole.png"));
  }
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"streamed.png", "whole.png"}));

  const fs::path swept = dir.path / "swept";
  put(swept, "");
  const int fd = ::open(swept.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::remove(swept);
  EXPECT_FALSE(hold_temporary(fd));
  ::close(fd);
}
