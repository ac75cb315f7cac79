// A save ended by SIGINT or SIGTERM half-way leaves no temporary beside its target, and the
// process still ends by that signal.

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/format/atomic/atomic_fs.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/atomic/streamed_file.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"

namespace fs = std::filesystem;
using namespace ostrel::format::atomic;

namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::ranges::sort(out);
  return out;
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A save that receives `signal_number` after its first 8 MiB reached the temporary.
void save_interrupted(const fs::path& target, int signal_number, bool streamed) {
  // Run from a background job, the test inherits SIGINT ignored, which the save rightly leaves so.
  ::signal(signal_number, SIG_DFL);
  remove_temporaries_on_termination_signals();
  const std::vector<std::uint8_t> bytes(20u << 20, 7);
  if (streamed) {
    auto file = StreamedFile::create(target);
    if (!file || !file->write(std::span(bytes).first(8u << 20))) std::_Exit(3);
    ::raise(signal_number);
  } else {
    RealFs fs;
    (void)atomic_write_with_progress(fs, 0, 0, target, bytes, [&](float) { ::raise(signal_number); });
  }
  std::_Exit(2);  // the signal did not end the process
}

TEST(InterruptedSave, TheSignalRemovesTheTemporaryAndStillEndsTheProcess) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "signal " << signal_number << (streamed ? ", streamed" : ", whole"));
      const ostrel::test_support::TempFolder temp("ostrel-interrupted");
      const fs::path dir = temp.path();
      std::ofstream(dir / "a.png", std::ios::binary) << "old";
      EXPECT_EXIT(save_interrupted(dir / "a.png", signal_number, streamed),
                  testing::KilledBySignal(signal_number), "");
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"a.png"});
      EXPECT_EQ(contents(dir / "a.png"), "old");
      fs::remove_all(dir);
    }
  }
}

TEST(InterruptedSave, OnlyTheTemporariesStillHeldAreRemoved) {
  const ostrel::test_support::TempFolder temp("ostrel-registered");
  const fs::path dir = temp.path();
  for (const char* name : {"held", "released", "moved"}) std::ofstream(dir / name) << name;
  TempRegistration held(dir / "held");
  TempRegistration released(dir / "released");
  released.release();
  TempRegistration moved;
  {
    TempRegistration first(dir / "moved");
    moved = std::move(first);
  }
  // A private folder, held before the file in it, goes once the file has; one holding a file of
  // nobody's stays with it.
  for (const char* folder : {"spool", "shared"}) fs::create_directories(dir / folder);
  std::ofstream(dir / "spool" / "stdin") << "picture";
  std::ofstream(dir / "shared" / "kept") << "kept";
  TempRegistration spool(dir / "spool");
  TempRegistration spooled(dir / "spool" / "stdin");
  TempRegistration shared(dir / "shared");
  EXPECT_TRUE(held.held());
  EXPECT_TRUE(moved.held());
  remove_registered_temporaries();
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"released", "shared"}));
  EXPECT_EQ(names_in(dir / "shared"), std::vector<std::string>{"kept"});
  fs::remove_all(dir);
}

// A file counts as put in place once it was renamed; a signal that comes while it is being renamed
// tells by the temporary whether the rename had happened.
TEST(InterruptedSave, TheFilesPutInPlaceAreCounted) {
  const ostrel::test_support::TempFolder temp("ostrel-placed");
  const fs::path dir = temp.path();
  const std::size_t before = files_put_in_place();
  {
    std::ofstream(dir / "done") << "done";
    TempRegistration done(dir / "done");
    done.renaming();
    fs::rename(dir / "done", dir / "target");
    done.renamed();
  }
  EXPECT_EQ(files_put_in_place(), before + 1);
  for (const char* name : {"not yet", "held"}) std::ofstream(dir / name) << name;
  TempRegistration renamed(dir / "renamed");  // gone: renamed over its target
  renamed.renaming();
  TempRegistration not_yet(dir / "not yet");  // still there: the rename has not happened
  not_yet.renaming();
  TempRegistration held(dir / "held");
  TempRegistration never_made(dir / "never made");  // held from before the file exists
  EXPECT_EQ(remove_registered_temporaries(), 1u);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"target"});
  EXPECT_EQ(files_put_in_place(), before + 1);
  fs::remove_all(dir);
}

}  // namespace
