#pragma once
// The data-parallel worker pool. Tile, band and row work is handed out through these helpers; no
// other file includes the pool's headers. An exception thrown by a task (a Panic) reaches the caller
// after the other tasks have stopped.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "ostrel/base/function_ref.hpp"

namespace ostrel::base {

// Runs body(i) for every i in [0, count), in any order, on the pool.
void parallel_for(std::size_t count, FunctionRef<void(std::size_t)> body);

// Runs body(begin, end) over disjoint ranges that cover [0, count); the pool splits no range that
// is `grain` elements long or shorter.
void parallel_for_ranges(std::size_t count, std::size_t grain, FunctionRef<void(std::size_t, std::size_t)> body);

// Told on the calling thread as it starts (true) and ends (false) a parallel_for or
// parallel_for_ranges of its own, during which it runs only the tasks the pool hands it: the layer
// that runs commands knows from it that the thread holding its session is in pixel work, never half
// way through a step. Installed once, before the pool's first use; none by default.
using ParallelObserver = void (*)(bool starting) noexcept;
void observe_parallel_calls(ParallelObserver observer) noexcept;

// Tasks handed to the pool while the caller goes on with its own work, for a producer whose pieces
// come one at a time (a writer fed rows). wait() runs the tasks not yet taken on the caller's
// thread too, so that a caller that is itself one of the pool's workers cannot leave its tasks
// without a thread to run them; it returns once every task has ended, with the first exception a
// task threw. The destructor waits as well, dropping that exception.
class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void run(std::function<void()> task);
  void wait();

 private:
  struct Tasks;
  std::unique_ptr<Tasks> tasks_;
};

// Under a limit on the process's address space, gives the pool as many threads as their stacks fit
// in a share of what the limit leaves; under a limit on tasks that may run short (a low `ulimit -u`,
// a container's or a service's pids limit), as many as can start now but a few kept for the
// program's other threads; else the whole pool. Either way fewer where a thread cannot start, and
// every worker started at once and kept to the end of the run, so that none has to start later,
// when the pictures may hold the room or other threads the tasks, or a limit set on the running
// process leaves none. Done once: by main before it allocates much when such a limit holds at the
// start, else by the first use of the pool. Throws base::LibraryUnavailable when the pool's library
// cannot be loaded.
void fit_pool_to_limits();

// Whether a limit on tasks may leave the program short of threads: code that would start a pool
// of its own (a library's) had better run on the threads it has.
bool threads_are_short();

// Number of threads the pool uses, under the smallest WorkerLimit alive.
std::size_t worker_count();
// The threads the pool was fitted to, as worker_count() counts them, before any that had not come
// up by the time the pool started them was given up: the width a weight counts each worker's
// buffers by. On a loaded machine a worker may come up late, and the pool then works on fewer than
// it was fitted to, a count that differs from one process to the next; a weight of one picture is
// one figure in each, never less than what the workers hold.
std::size_t weighed_worker_count();

// The tasks of other processes that the kernel counts as runnable now: those of the whole machine
// (the first number of /proc/loadavg's fourth field) less this process's own threads that run or
// wait to (their state in /proc/self/task); nothing where they cannot be read. Work that buys time
// with more processor time asks it, so that processes run side by side, each with the whole pool,
// do not pay that time over and over.
std::optional<std::size_t> runnable_elsewhere();
// This process's threads that run or wait to, the calling one among them.
std::optional<std::size_t> runnable_here();
// The machine's runnable tasks out of the text of /proc/loadavg.
std::optional<std::size_t> runnable_in_loadavg(std::string_view text);

// Caps the pool at `threads` (at least 1) while it lives: benchmarks and tests that compare thread
// counts hold one.
class WorkerLimit {
 public:
  explicit WorkerLimit(std::size_t threads);
  ~WorkerLimit();
  WorkerLimit(const WorkerLimit&) = delete;
  WorkerLimit& operator=(const WorkerLimit&) = delete;

 private:
  void* control_;
  std::size_t threads_;
};

// While it lives, worker_count() answers `threads` (at least 1) whatever the machine holds, the pool
// itself unchanged: its tasks still run on the threads it has. For tests of roads that the pool's
// width chooses between (a transform per worker where there are enough of them, tiles where there
// are not), so that each road is tried on a machine of any size.
class AssumedWorkers {
 public:
  explicit AssumedWorkers(std::size_t threads);
  ~AssumedWorkers();
  AssumedWorkers(const AssumedWorkers&) = delete;
  AssumedWorkers& operator=(const AssumedWorkers&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace ostrel::base
