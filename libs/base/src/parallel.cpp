#include "ostrel/base/parallel.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ostrel/base/address_space.hpp"
#include "ostrel/base/task_limits.hpp"

namespace ostrel::base {
namespace {

// The pool's own default: deep enough for every kernel handed to it.
constexpr std::size_t WORKER_STACK = std::size_t{4} << 20;
// Under an address-space limit the workers' stacks may take this share of what the limit leaves
// as the program starts; the rest is for the pictures.
constexpr std::uint64_t STACK_SHARE = 8;

// How many of `wanted` threads with stacks of `stack` bytes can run at once here: each is started
// and held until every one has been tried, then all are joined.
std::size_t startable_threads(std::size_t wanted, std::size_t stack) {
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  } gate;
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return 0;
  (void)::pthread_attr_setstacksize(&attributes, stack);
  const auto hold = [](void* g) -> void* {
    auto& gate = *static_cast<Gate*>(g);
    std::unique_lock lock(gate.mutex);
    gate.opened.wait(lock, [&] { return gate.open; });
    return nullptr;
  };
  std::vector<pthread_t> started;
  started.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, &attributes, hold, &gate) != 0) break;
    started.push_back(thread);
  }
  ::pthread_attr_destroy(&attributes);
  {
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.opened.notify_all();
  for (const pthread_t thread : started) ::pthread_join(thread, nullptr);
  return started.size();
}

// Has the pool start `threads` threads (the caller's among them) now, while the limit still
// leaves them room: the pool starts a worker only when work first asks for it, and a worker that
// cannot start then ends the process. How many came, the caller's among them; fewer when some were
// not running by the deadline.
std::size_t start_workers(std::size_t threads) {
  threads =
      std::min(threads, tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
  if (threads < 2) return 1;
  std::atomic<std::size_t> arrived{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, threads, 1),
      [&](const tbb::blocked_range<std::size_t>&) {
        thread_local bool counted = false;
        if (!counted) {
          counted = true;
          arrived.fetch_add(1);
        }
        // Each task keeps its thread until every thread has one, so that none runs two.
        while (arrived.load() < threads && std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
      },
      tbb::simple_partitioner());
  return std::max<std::size_t>(arrived.load(), 1);
}

// Under a limit on tasks, the threads the pool leaves for the program's own (the MCP server's two
// pumps, a background job, a reader's inflate-ahead, a server's connections) before it takes any:
// the pool can work on the caller's thread alone, and they cannot.
constexpr std::size_t KEPT_FOR_OTHERS = 4;
// A limit on the user's tasks this high leaves room for the pool unless the machine is out of
// threads already (the kernel's default gives each user half of the system's); a lower one (a
// `ulimit -u`, a service's) may not, and is looked at.
constexpr std::uint64_t USER_TASKS_WATCHED = 8192;
// A control group that lets this many more tasks start beyond what the pool asks is not looked at.
constexpr std::uint64_t GROUP_TASKS_SPARE = 64;

// Whether a limit on tasks may leave fewer threads than the pool and the program's own want.
bool tasks_may_run_short(std::size_t wanted) {
  if (const auto limit = user_task_limit(); limit && *limit < USER_TASKS_WATCHED) return true;
  const auto room = own_pids_room();
  return room && *room < wanted + KEPT_FOR_OTHERS + GROUP_TASKS_SPARE;
}

// The processors this process may run on, which the pool sizes itself by: read from the system
// rather than asked of the pool, so that a run that needs no pool (`--version`) leaves its library
// unopened.
std::size_t processors_here() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1U, std::thread::hardware_concurrency());
}

// Whether a limit on the address space or on tasks holds the process now.
bool limited() {
  return address_space_room() != UINT64_MAX || tasks_may_run_short(processors_here() - 1);
}

// The pool as fitted: its shape under a limit on the address space or on tasks, and the workers it
// started. Never destroyed: the pool would go back to its whole size as the process ends, starting
// the workers that do not fit.
struct Fitted {
  std::unique_ptr<tbb::global_control> threads;
  std::unique_ptr<tbb::global_control> stack;
  // Caps the pool at the threads that came, where fewer came than were asked for.
  std::unique_ptr<tbb::global_control> came;
  // Holds the pool's workers for the rest of the run. Without it they end with the last thread
  // that used the pool (a background job's), and the next job's pool starts new ones, which a
  // limit on tasks lowered meanwhile (`prlimit --nproc`, a pids group's `pids.max`) would not let
  // start: TBB ends the process when a worker cannot start.
  std::unique_ptr<tbb::task_arena> holder;
  // The threads the pool was fitted to, the caller's among them, before those that did not come.
  std::size_t asked = SIZE_MAX;
  bool tasks_short = false;
};

// Fits the pool to the limits that hold when it is first needed, or when main asks, and starts every
// worker it will ever have: none is started later, whatever limit is set on the process meanwhile.
const Fitted& fitted() {
  static const Fitted& fit = *new Fitted([] {
    Fitted out;
    const std::uint64_t room = address_space_room();
    const bool tasks_short = tasks_may_run_short(processors_here() - 1);
    const auto all = static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
    std::size_t wanted = all - 1;
    if (room != UINT64_MAX) {
      // A stack and its guard page.
      const std::uint64_t per_worker = WORKER_STACK + static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
      wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, room / STACK_SHARE / per_worker));
    }
    std::size_t workers = wanted;
    if (tasks_short) {
      // Every thread that can start now is counted, those kept for others among them.
      const std::size_t started = startable_threads(wanted + KEPT_FOR_OTHERS, WORKER_STACK);
      workers = std::min(wanted, started - std::min(KEPT_FOR_OTHERS, started));
    } else if (room != UINT64_MAX && wanted > 0) {
      workers = startable_threads(wanted, WORKER_STACK);
    }
    out.tasks_short = tasks_short;
    out.stack = std::make_unique<tbb::global_control>(tbb::global_control::thread_stack_size, WORKER_STACK);
    if (workers < all - 1)
      out.threads =
          std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, workers + 1);
    out.holder = std::make_unique<tbb::task_arena>(1, 1);
    out.holder->initialize();
    out.asked = workers + 1;
    const std::size_t came = start_workers(workers + 1);
    if (came < workers + 1)
      out.came = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, came);
    return out;
  }());
  return fit;
}

}  // namespace

void fit_pool_to_limits() {
  // Without a limit the pool is fitted where it is first used: a run that needs none leaves its
  // library unopened.
  if (limited()) (void)fitted();
}

bool threads_are_short() {
  return fitted().tasks_short;
}

namespace {

std::atomic<ParallelObserver> g_observer{nullptr};

// The observer told of one parallel call, its end also when a task threw.
class Observed {
 public:
  Observed() noexcept : observer_(g_observer.load(std::memory_order_acquire)) {
    if (observer_) observer_(true);
  }
  ~Observed() {
    if (observer_) observer_(false);
  }
  Observed(const Observed&) = delete;
  Observed& operator=(const Observed&) = delete;

 private:
  ParallelObserver observer_;
};

}  // namespace

void observe_parallel_calls(ParallelObserver observer) noexcept {
  g_observer.store(observer, std::memory_order_release);
}

void parallel_for(std::size_t count, FunctionRef<void(std::size_t)> body) {
  if (count == 0) return;
  if (count == 1) {
    body(0);
    return;
  }
  (void)fitted();
  const Observed observed;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
  });
}

void parallel_for_ranges(std::size_t count, std::size_t grain, FunctionRef<void(std::size_t, std::size_t)> body) {
  if (count == 0) return;
  if (grain == 0) grain = 1;
  if (count <= grain) {
    body(0, count);
    return;
  }
  (void)fitted();
  const Observed observed;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

struct TaskGroup::Tasks {
  tbb::task_group group;
};

// Fitted first: the pool's workers start then, and none later.
TaskGroup::TaskGroup() : tasks_(std::make_unique<Tasks>()) { (void)fitted(); }

TaskGroup::~TaskGroup() {
  try {
    tasks_->group.wait();
  } catch (...) {
    // The owner is going away without asking how its tasks ended.
  }
}

void TaskGroup::run(std::function<void()> task) { tasks_->group.run(std::move(task)); }

void TaskGroup::wait() { tasks_->group.wait(); }

std::optional<std::size_t> runnable_in_loadavg(std::string_view text) {
  // "0.71 4.00 6.30 3/512 12345": three averages, then running and all tasks.
  for (int field = 0; field < 3; ++field) {
    const std::size_t gap = text.find(' ');
    if (gap == std::string_view::npos) return std::nullopt;
    text.remove_prefix(gap + 1);
  }
  std::size_t running = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), running);
  if (error != std::errc() || end == text.data() || end == text.data() + text.size() || *end != '/')
    return std::nullopt;
  return running;
}

namespace {

// A small file of the proc file system, whole; empty where it cannot be read.
std::string_view read_proc(const char* path, char (&buffer)[512]) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string_view(buffer, static_cast<std::size_t>(n)) : std::string_view();
}

}  // namespace

std::optional<std::size_t> runnable_here() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return std::nullopt;
  std::size_t own = 0;
  char buffer[512];
  while (const dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    char path[300];
    std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
    // "tid (name) S ...": the state follows the name's last parenthesis.
    const std::string_view stat = read_proc(path, buffer);
    const std::size_t close = stat.rfind(')');
    if (close != std::string_view::npos && close + 2 < stat.size() && stat[close + 2] == 'R') ++own;
  }
  ::closedir(tasks);
  return own;
}

std::optional<std::size_t> runnable_elsewhere() {
  // The pool's idle workers spin a while before they sleep: this process's own are counted before
  // and after the machine's, and the more of the two taken as counted there.
  char buffer[512];
  const auto before = runnable_here();
  const auto all = runnable_in_loadavg(read_proc("/proc/loadavg", buffer));
  const auto after = runnable_here();
  if (!all || !before || !after) return std::nullopt;
  const std::size_t own = std::max(*before, *after);
  return *all > own ? *all - own : 0;
}

namespace {

std::atomic<std::size_t> assumed_workers{0};

// The caps of the WorkerLimits alive, which the pool's own cap of the workers that came hides.
std::mutex limits_lock;
std::multiset<std::size_t> live_limits;

}  // namespace

std::size_t worker_count() {
  if (const std::size_t assumed = assumed_workers.load(std::memory_order_relaxed)) return assumed;
  (void)fitted();
  const auto all = static_cast<std::size_t>(tbb::info::default_concurrency());
  const auto allowed = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return allowed < all ? (allowed < 1 ? 1 : allowed) : all;
}

std::size_t weighed_worker_count() {
  if (const std::size_t assumed = assumed_workers.load(std::memory_order_relaxed)) return assumed;
  const Fitted& fit = fitted();
  if (!fit.came) return worker_count();
  const auto all = static_cast<std::size_t>(tbb::info::default_concurrency());
  std::size_t width = std::min(all, fit.asked);
  {
    const std::lock_guard hold(limits_lock);
    if (!live_limits.empty()) width = std::min(width, *live_limits.begin());
  }
  return std::max<std::size_t>(width, 1);
}

WorkerLimit::WorkerLimit(std::size_t threads) : control_(nullptr) {
  // Fitted first: the pool starts its workers then, which a lower cap would hold back.
  (void)fitted();
  threads = threads < 1 ? 1 : threads;
  control_ = new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);
  const std::lock_guard hold(limits_lock);
  live_limits.insert(threads);
  threads_ = threads;
}

WorkerLimit::~WorkerLimit() {
  {
    const std::lock_guard hold(limits_lock);
    live_limits.erase(live_limits.find(threads_));
  }
  delete static_cast<tbb::global_control*>(control_);
}

AssumedWorkers::AssumedWorkers(std::size_t threads)
    : previous_(assumed_workers.exchange(threads < 1 ? 1 : threads)) {}

AssumedWorkers::~AssumedWorkers() {
  assumed_workers.store(previous_);
}

}  // namespace ostrel::base
