#include "ostrel/base/task_limits.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace ostrel::base {
namespace {

namespace fs = std::filesystem;

TEST(TaskLimits, FindsTheProcesssGroupInThePidsHierarchy) {
  struct Case {
    const char* proc_cgroup;
    std::optional<PidsGroup> group;
  };
  const fs::path v1 = "/cg/pids", v2 = "/cg2";
  const Case cases[] = {
      // Version 1 names the controller; the unified line beside it has no pids files.
      {"12:pids:/user.slice/u.scope\n1:name=systemd:/user.slice\n0::/user.slice\n",
       PidsGroup{v1, "/cg/pids/user.slice/u.scope"}},
      {"5:cpu,pids,memory:/docker/abc\n", PidsGroup{v1, "/cg/pids/docker/abc"}},
      {"0::/system.slice/ostrel.service\n", PidsGroup{v2, "/cg2/system.slice/ostrel.service"}},
      {"0::/", PidsGroup{v2, "/cg2/"}},
      // A group's name may hold colons.
      {"0::/a:b", PidsGroup{v2, "/cg2/a:b"}},
      {"8:pidsx:/a\n4:memory:/b\n", std::nullopt},
      {"not a cgroup line\n\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto group = pids_group(c.proc_cgroup, v1, v2);
    ASSERT_EQ(group.has_value(), c.group.has_value()) << c.proc_cgroup;
    if (!group) continue;
    EXPECT_EQ(group->root, c.group->root) << c.proc_cgroup;
    EXPECT_EQ(group->folder, c.group->folder) << c.proc_cgroup;
  }
}

TEST(TaskLimits, TheRoomIsTheTightestOfEveryGroupUpToTheRoot) {
  const test_support::TempFolder temp("ostrel-pids");
  const fs::path root = temp.path() / "pids";
  const fs::path leaf = root / "outer" / "inner";
  fs::create_directories(leaf);
  const auto put = [](const fs::path& file, const char* text) { std::ofstream(file) << text; };
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, const char*>> files;
    fs::path group;
    std::optional<std::uint64_t> room;
  };
  const Case cases[] = {
      {"no limit anywhere", {{leaf / "pids.max", "max\n"}, {leaf / "pids.current", "3\n"}}, leaf, std::nullopt},
      {"the group's own",
       {{leaf / "pids.max", "20\n"}, {leaf / "pids.current", "5\n"}},
       leaf,
       15},
      {"an outer group's tighter",
       {{leaf / "pids.max", "20\n"}, {leaf / "pids.current", "5\n"}, {root / "outer" / "pids.max", "100\n"},
        {root / "outer" / "pids.current", "92\n"}},
       leaf,
       8},
      // A group moved into past its limit has no room, not a wrapped-around lot of it.
      {"more than the limit", {{leaf / "pids.max", "4\n"}, {leaf / "pids.current", "9\n"}}, leaf, 0},
      {"a limit that is no number", {{leaf / "pids.max", "ten\n"}}, leaf, std::nullopt},
      // A group named out of the hierarchy reads the root's files alone.
      {"outside the root",
       {{leaf / "pids.max", "20\n"}, {root / "pids.max", "50\n"}, {root / "pids.current", "1\n"}},
       root / ".." / "elsewhere",
       49},
  };
  for (const Case& c : cases) {
    for (const fs::path& folder : {root, root / "outer", leaf})
      for (const char* name : {"pids.max", "pids.current"}) fs::remove(folder / name);
    for (const auto& [file, text] : c.files) put(file, text);
    EXPECT_EQ(pids_room(PidsGroup{root, c.group}), c.room) << c.name;
  }
}

// Every index run once on the pool under a limit of `tasks` on the user's processes and threads
// (as user nobody when run as root, whom the limit does not hold), the pool then no stronger than
// the limit: the exit code says.
[[noreturn]] void run_under_task_limit(rlim_t tasks) {
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer looks from a thread of its own, for which the pool leaves no room under the
  // limit: it looks now, and not again as the process ends.
  __lsan_do_leak_check();
#endif
  const rlimit limit{tasks, tasks};
  if (::setrlimit(RLIMIT_NPROC, &limit) != 0) std::exit(2);
  if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
    std::exit(3);
  std::vector<std::atomic<int>> hits(20000);
  parallel_for(hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); });
  const bool once = std::ranges::all_of(hits, [](const std::atomic<int>& h) { return h.load() == 1; });
  std::exit(once && worker_count() <= std::max<rlim_t>(tasks, 1) ? 0 : 1);
}

// A limit on tasks below the pool's size used to end the process when a worker could not start;
// the pool now takes the threads there are, down to none beside the caller's. Each case runs in a
// fresh process, whose pool has not started yet; what the user runs elsewhere only leaves less.
TEST(Parallel, ThePoolRunsOnTheThreadsATaskLimitLeaves) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const rlim_t tasks : {rlim_t{1}, rlim_t{3}, rlim_t{6}, rlim_t{12}})
    EXPECT_EXIT(run_under_task_limit(tasks), ::testing::ExitedWithCode(0), "") << tasks;
}

// The pool used by a thread that then ends, as a server's background job does; a limit of `tasks`
// set meanwhile, as `prlimit --nproc` or a pids group's `pids.max` set on a running server does;
// the pool used again by another thread: the exit code says whether every index ran each time.
[[noreturn]] void run_after_the_limit_drops(rlim_t tasks) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  std::vector<std::atomic<int>> hits(20000);
  const auto count = [&] { parallel_for(hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); }); };
  std::thread(count).join();
  const rlimit limit{tasks, tasks};
  if (::setrlimit(RLIMIT_NPROC, &limit) != 0) std::exit(2);
  if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
    std::exit(3);
  // No thread can start now: the job runs on the one calling and the workers there are.
  count();
  const bool twice = std::ranges::all_of(hits, [](const std::atomic<int>& h) { return h.load() == 2; });
  std::exit(twice ? 0 : 1);
}

// The pool's workers used to end with the last thread that used the pool, and the next use started
// new ones, which a limit lowered in between did not let start: the process ended (status 134) at
// a server's next filter. The workers started when the pool was fitted stay to the end of the run.
TEST(Parallel, ALimitLoweredOnceThePoolHasRunStopsNoLaterJob) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const rlim_t tasks : {rlim_t{1}, rlim_t{5}, rlim_t{8}, rlim_t{12}})
    EXPECT_EXIT(run_after_the_limit_drops(tasks), ::testing::ExitedWithCode(0), "") << tasks;
}

TEST(Parallel, TheRunnableTasksAreReadFromTheLoadAverages) {
  const struct {
    const char* text;
    std::optional<std::size_t> running;
  } cases[] = {
      {"0.71 4.00 6.30 3/512 12345\n", 3},
      {"12.50 11.02 9.87 17/2048 99", 17},
      {"0.00 0.00 0.00 1/1 1", 1},
      {"0.71 4.00 6.30 x/512 12345", std::nullopt},
      {"0.71 4.00 6.30 3", std::nullopt},
      {"0.71 4.00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(runnable_in_loadavg(c.text), c.running) << c.text;
  // Threads of this process that spin are its own, not the machine's others: the calling thread
  // and the four spinning are counted here whatever else the machine runs.
  std::atomic<bool> go{true};
  std::atomic<int> started{0};
  std::vector<std::thread> spinning;
  for (int i = 0; i < 4; ++i)
    spinning.emplace_back([&] {
      started.fetch_add(1);
      while (go.load()) {
      }
    });
  while (started.load() < 4) std::this_thread::yield();
  const auto here = runnable_here();
  const auto elsewhere = runnable_elsewhere();
  go.store(false);
  for (std::thread& t : spinning) t.join();
  ASSERT_TRUE(here);
  EXPECT_GE(*here, 5u);
  EXPECT_TRUE(elsewhere);
}

}  // namespace
}  // namespace ostrel::base
