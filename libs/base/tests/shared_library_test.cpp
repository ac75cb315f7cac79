#include "ostrel/base/shared_library.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ostrel/base/panic.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::base {
namespace {

namespace fs = std::filesystem;

std::string panic_of(auto&& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "no panic";
}

TEST(SharedLibrary, ResolvesEntryPointsAndPanicsWithTheLoadersReason) {
  const SharedLibrary libc("C library", "libc.so.6");
  const auto length = libc.entry<decltype(&::strlen)>("strlen");
  EXPECT_EQ(length("four"), 4u);

  const std::string missing =
      panic_of([] { SharedLibrary("test library", "libostrel-no-such-library.so.9"); });
  EXPECT_TRUE(missing.starts_with("the test library libostrel-no-such-library.so.9 cannot be loaded: "))
      << missing;
  // The loader's own words follow, naming the file it could not open.
  EXPECT_NE(missing.find("libostrel-no-such-library.so.9: cannot open shared object file"), std::string::npos)
      << missing;

  EXPECT_EQ(panic_of([&] { (void)libc.symbol("ostrel_no_such_symbol"); }),
            "the C library libc.so.6 has no ostrel_no_such_symbol");
  // A file by its path is opened checked or not at all.
  EXPECT_EQ(panic_of([] { SharedLibrary("test library", "/tmp/libostrel-planted.so"); }),
            "the test library /tmp/libostrel-planted.so is a path, not a soname: it must be opened checked");
}

constexpr std::uint32_t FILE_644 = S_IFREG | 0644, DIR_755 = S_IFDIR | 0755;

TEST(SharedLibrary, RunsCodeOnlyFromWhereNobodyButRootOrTheProgramsOwnerCouldPutIt) {
  struct Case {
    std::vector<FileStanding> chain;  // the file, then its folders up to the root
    std::uint32_t program_owner;
    const char* refusal;  // nullptr: loaded
  };
  const FileStanding root_dir{"/", 0, DIR_755};
  const Case cases[] = {
      {{{"/opt/o/lib/m.so", 0, FILE_644}, {"/opt/o/lib", 0, DIR_755}, {"/opt/o", 0, DIR_755}, root_dir},
       0,
       nullptr},
      // The program's owner may own any of it: it could replace the program too.
      {{{"/home/u/lib/m.so", 1000, FILE_644},
        {"/home/u/lib", 1000, DIR_755},
        {"/home/u", 1000, S_IFDIR | 0700},
        {"/home", 0, DIR_755},
        root_dir},
       1000,
       nullptr},
      // Read-only and executable bits for all are no one's lever.
      {{{"/o/m.so", 0, S_IFREG | 0555}, {"/o", 0, S_IFDIR | 0555}, root_dir}, 0, nullptr},
      {{{"/o/m.so", 65534, FILE_644}, {"/o", 0, DIR_755}, root_dir},
       0,
       "it belongs to user 65534, not to root"},
      {{{"/o/lib/m.so", 1000, FILE_644}, {"/o/lib", 65534, DIR_755}, {"/o", 0, DIR_755}, root_dir},
       1000,
       "the folder /o/lib belongs to user 65534, neither root nor the program's owner (user 1000)"},
      // The user a program belongs to trusts root; root trusts no other user.
      {{{"/o/m.so", 1000, FILE_644}, {"/o", 0, DIR_755}, root_dir},
       0,
       "it belongs to user 1000, not to root"},
      {{{"/o/m.so", 0, S_IFREG | 0666}, {"/o", 0, DIR_755}, root_dir},
       0,
       "it is writable by others than its owner (mode 0666)"},
      {{{"/o/m.so", 0, S_IFREG | 0664}, {"/o", 0, DIR_755}, root_dir},
       0,
       "it is writable by others than its owner (mode 0664)"},
      {{{"/o/m.so", 0, FILE_644}, {"/o", 0, S_IFDIR | 0775}, root_dir},
       0,
       "the folder /o is writable by others than its owner (mode 0775)"},
      // A sticky folder lets others add entries of their own, never move ours: a tree of ours
      // inside it stands, one of theirs is refused below.
      {{{"/tmp/u/lib/m.so", 0, FILE_644},
        {"/tmp/u/lib", 0, DIR_755},
        {"/tmp/u", 0, S_IFDIR | 0700},
        {"/tmp", 0, S_IFDIR | 01777},
        root_dir},
       0,
       nullptr},
      {{{"/tmp/lib/m.so", 0, FILE_644}, {"/tmp/lib", 65534, DIR_755}, {"/tmp", 0, S_IFDIR | 01777}, root_dir},
       0,
       "the folder /tmp/lib belongs to user 65534, not to root"},
      // Without the sticky bit anyone may rename what is in the folder.
      {{{"/w/u/m.so", 0, FILE_644}, {"/w/u", 0, S_IFDIR | 0700}, {"/w", 0, S_IFDIR | 0777}, root_dir},
       0,
       "the folder /w is writable by others than its owner (mode 0777)"},
      // The nearest fault is the one told.
      {{{"/tmp/lib/m.so", 65534, S_IFREG | 0755},
        {"/tmp/lib", 65534, DIR_755},
        {"/tmp", 0, S_IFDIR | 01777},
        root_dir},
       0,
       "it belongs to user 65534, not to root"},
      {{{"/o/m.so", 0, S_IFDIR | 0755}, {"/o", 0, DIR_755}, root_dir}, 0, "it is not a regular file"},
      {{{"/o/m.so", 0, S_IFIFO | 0644}, {"/o", 0, DIR_755}, root_dir}, 0, "it is not a regular file"},
      {{{"/o/m.so", 0, FILE_644}, {"/o", 0, S_IFREG | 0755}, root_dir}, 0, "the folder /o is not a folder"},
  };
  for (const Case& c : cases) {
    const auto why = untrusted_code(c.chain, c.program_owner);
    if (c.refusal)
      EXPECT_EQ(why.value_or("loaded"), c.refusal) << c.chain.front().path;
    else
      EXPECT_EQ(why, std::nullopt) << c.chain.front().path << ": " << *why;
  }
}

// The C library's own file, as the running program mapped it.
std::string libc_file() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&::strlen), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

TEST(SharedLibrary, OpensAModuleCheckedAndRefusesOneFromAFolderOthersCanWrite) {
  const std::string libc = libc_file();
  ASSERT_FALSE(libc.empty());
  // The system's own folders pass: the very library the program runs on is found again.
  auto system = SharedLibrary::open_checked("C library", libc);
  ASSERT_TRUE(system) << system.error();
  EXPECT_EQ(system->find("strlen"), reinterpret_cast<void*>(&::strlen));

  const test_support::TempFolder temp("ostrel-module");
  const fs::path open = temp.path() / "open";
  fs::create_directories(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  fs::copy_file(libc, open / "libc-copy.so");
  struct Case {
    std::string path;
    std::string refusal;
  };
  // A user running a test program someone else built makes files the program does not trust: the
  // walk from the root stops at the first of them, the test's own folder.
  struct stat program {};
  ASSERT_EQ(::stat("/proc/self/exe", &program), 0);
  const bool trusted_copies = ::geteuid() == 0 || ::geteuid() == program.st_uid;
  const auto refusal = [&](const fs::path& path, const std::string& why) {
    return fmt::format("the test module {} is not loaded: {}", path.string(),
                       trusted_copies ? why
                                      : fmt::format("the folder {} belongs to user {}, not to root",
                                                    temp.path().string(), ::geteuid()));
  };
  // A FIFO where the module should be, alone and behind a link: opening it to read would wait for
  // a writer. Another in a folder others can write is not even looked at.
  ASSERT_EQ(::mkfifo((temp / "fifo.so").c_str(), 0644), 0);
  fs::create_symlink("fifo.so", temp / "fifo-link.so");
  ASSERT_EQ(::mkfifo((open / "fifo.so").c_str(), 0644), 0);
  std::vector<Case> cases{
      {(open / "libc-copy.so").string(),
       refusal(open / "libc-copy.so",
               fmt::format("the folder {} is writable by others than its owner (mode 0777)", open.string()))},
      {(open / "fifo.so").string(),
       refusal(open / "fifo.so",
               fmt::format("the folder {} is writable by others than its owner (mode 0777)", open.string()))},
      {temp.path().string(), refusal(temp.path(), "it is not a regular file")},
      {temp / "fifo.so", refusal(temp / "fifo.so", "it is not a regular file")},
      {temp / "fifo-link.so", refusal(temp / "fifo-link.so", "it is not a regular file")},
  };
  if (trusted_copies)
    cases.push_back(
        {temp / "none.so",
         fmt::format("the test module {} cannot be loaded: No such file or directory", temp / "none.so")});
  // Another user's folder, where the test may make one (as root; a user cannot give a file away),
  // and another user's link in a sticky folder, which anyone may add to.
  if (::geteuid() == 0) {
    const fs::path theirs = temp.path() / "theirs", sticky = temp.path() / "sticky";
    fs::create_directories(theirs);
    fs::copy_file(libc, theirs / "libc-copy.so");
    ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back(
        {(theirs / "libc-copy.so").string(),
         fmt::format("the test module {} is not loaded: the folder {} belongs to user 65534, not to root",
                     (theirs / "libc-copy.so").string(), theirs.string())});
    fs::create_directories(sticky);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    fs::create_symlink(libc, sticky / "planted.so");
    ASSERT_EQ(::lchown((sticky / "planted.so").c_str(), 65534, 65534), 0);
    cases.push_back(
        {(sticky / "planted.so").string(),
         fmt::format("the test module {} is not loaded: the link {} belongs to user 65534, not to root",
                     (sticky / "planted.so").string(), (sticky / "planted.so").string())});
  }
  for (const Case& c : cases) {
    const auto refused = SharedLibrary::open_checked("test module", c.path);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error(), c.refusal);
  }

  // Links of ours are followed, to a folder and to a file, and up through "..": each reaches the
  // library the program runs on.
  if (trusted_copies) {
    const fs::path real = temp.path() / "real";
    fs::create_directories(real);
    fs::create_symlink(fs::path(libc).parent_path(), temp / "system");
    fs::create_symlink(libc, temp / "libc-link.so");
    fs::create_symlink("../libc-link.so", real / "up.so");
    for (const fs::path& path :
         {temp.path() / "system" / fs::path(libc).filename(), temp.path() / "libc-link.so", real / "up.so"}) {
      const auto loaded = SharedLibrary::open_checked("test module", path.string());
      ASSERT_TRUE(loaded) << path << ": " << loaded.error();
      EXPECT_EQ(loaded->find("strlen"), reinterpret_cast<void*>(&::strlen)) << path;
    }
  }
}

}  // namespace
}  // namespace ostrel::base
