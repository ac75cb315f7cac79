#include "deep_stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

namespace ostrel::io::svg::detail {
namespace {

// The text layout beneath the SVG library keeps state per thread that is never given back when a
// thread ends (a font map, fontconfig's caches), so a fresh thread per call would leak a little
// with every drawing. Calls run on a few threads that live as long as the process instead; a call
// that finds them all busy gets a thread of its own as before.
constexpr std::size_t KEPT_THREADS = 4;
// Left mapped beneath the idle loop's frame when a call's stack pages are handed back.
constexpr std::size_t KEPT_BELOW = 256 * 1024;

// Stacks come in powers of two from the base size, so that one thread serves the drawings of
// nearby sizes.
std::size_t stack_class(std::size_t bytes) noexcept {
  if (bytes <= STACK_BASE) return STACK_BASE;
  if (bytes > STACK_MAX) return bytes;
  return std::bit_ceil(bytes);
}

struct Call {
  const std::function<void()>* work = nullptr;
  std::exception_ptr error;
};

void run_call(Call& call) {
  try {
    (*call.work)();
  } catch (...) {
    call.error = std::current_exception();
  }
}

// Starts a thread with `bytes` of stack; false when the system gives none.
bool start_thread(std::size_t bytes, void* (*body)(void*), void* arg, pthread_t& thread) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool started = pthread_attr_setstacksize(&attr, bytes) == 0 && pthread_create(&thread, &attr, body, arg) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

class Runner {
 public:
  explicit Runner(std::size_t stack) : stack_(stack) {}
  std::size_t stack() const noexcept { return stack_; }

  bool start() {
    if (!start_thread(stack_, &Runner::body, this, thread_)) return false;
    pthread_setname_np(thread_, "ostrel-svg");
    return true;
  }

  // Runs one call and waits for it; the runner is the caller's alone meanwhile.
  void run(Call& call) {
    std::unique_lock hold(lock_);
    call_ = &call;
    changed_.notify_all();
    changed_.wait(hold, [&] { return call_ == nullptr; });
  }

  // Ends an idle runner's thread and waits for it.
  void stop() {
    {
      const std::lock_guard hold(lock_);
      quit_ = true;
    }
    changed_.notify_all();
    pthread_join(thread_, nullptr);
  }

 private:
  static void* body(void* arg) {
    static_cast<Runner*>(arg)->loop();
    return nullptr;
  }

  void loop() {
    std::uintptr_t low = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* address = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &address, &size) == 0) low = reinterpret_cast<std::uintptr_t>(address);
      pthread_attr_destroy(&attr);
    }
    std::unique_lock hold(lock_);
    for (;;) {
      changed_.wait(hold, [&] { return call_ != nullptr || quit_; });
      if (quit_) return;
      hold.unlock();
      run_call(*call_);
      hand_back_stack(low);
      hold.lock();
      call_ = nullptr;
      changed_.notify_all();
    }
  }

  // A deep drawing touched stack pages this thread would keep for the rest of the process: they
  // go back to the system (a later call finds fresh zero pages there).
  static void hand_back_stack(std::uintptr_t low) {
    if (low == 0) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    volatile char here = 0;
    const auto at = reinterpret_cast<std::uintptr_t>(&here);
    // One page above the lowest address: the guard lies beneath it on some systems.
    const std::uintptr_t from = low + page;
    if (at < from + KEPT_BELOW) return;
    const std::uintptr_t to = (at - KEPT_BELOW) & ~(page - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }

  std::size_t stack_;
  pthread_t thread_{};
  std::mutex lock_;
  std::condition_variable changed_;
  Call* call_ = nullptr;
  bool quit_ = false;
};

class Runners {
 public:
  // A runner with at least `bytes` of stack taken for the caller, or none when every kept thread
  // is busy or none can be started.
  Runner* take(std::size_t bytes) {
    const std::lock_guard hold(lock_);
    Runner* best = nullptr;
    for (Slot& slot : slots_)
      if (!slot.busy && slot.runner->stack() >= bytes && (!best || slot.runner->stack() < best->stack()))
        best = slot.runner;
    if (!best) {
      const std::size_t wanted = stack_class(bytes);
      if (slots_.size() >= KEPT_THREADS) {
        // An idle thread too small for this drawing makes room for one that is not.
        const auto idle = std::ranges::find_if(slots_, [](const Slot& s) { return !s.busy; });
        if (idle == slots_.end()) return nullptr;
        idle->runner->stop();
        delete idle->runner;
        slots_.erase(idle);
      }
      auto* fresh = new Runner(wanted);
      if (!fresh->start()) {
        delete fresh;
        return nullptr;
      }
      slots_.push_back({fresh, false});
      best = fresh;
    }
    for (Slot& slot : slots_)
      if (slot.runner == best) slot.busy = true;
    return best;
  }

  void give_back(Runner* runner) {
    const std::lock_guard hold(lock_);
    for (Slot& slot : slots_)
      if (slot.runner == runner) slot.busy = false;
  }

 private:
  struct Slot {
    Runner* runner;
    bool busy;
  };
  std::mutex lock_;
  std::vector<Slot> slots_;
};

// Never destroyed: its threads wait for work until the process ends. A child made by fork has
// none of them, and starts with a pool of its own.
std::atomic<Runners*> kept{nullptr};

Runners& runners() {
  static const bool made = [] {
    kept.store(new Runners());
    return pthread_atfork(nullptr, nullptr, [] { kept.store(new Runners()); }) == 0;
  }();
  (void)made;
  return *kept.load();
}

void* run_once(void* arg) {
  run_call(*static_cast<Call*>(arg));
  return nullptr;
}

}  // namespace

bool run_with_stack(std::size_t bytes, const std::function<void()>& work) {
  Call call{&work, nullptr};
  if (Runner* runner = runners().take(bytes)) {
    runner->run(call);
    runners().give_back(runner);
  } else {
    pthread_t thread;
    if (!start_thread(bytes, run_once, &call, thread)) return false;
    pthread_join(thread, nullptr);
  }
  if (call.error) std::rethrow_exception(call.error);
  return true;
}

}  // namespace ostrel::io::svg::detail
