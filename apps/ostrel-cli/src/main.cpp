#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "front_end.hpp"
#include "ostrel/base/heap_pages.hpp"
#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"
#include "standard_streams.hpp"
#include "writer.hpp"

namespace {

// The end of a run whose output's reader went away: by the signal that would have ended it had it
// not been ignored, so that a shell or a parent sees what it sees of coreutils' programs.
void end_by_sigpipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  std::raise(SIGPIPE);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened, so that none takes the number of a standard stream.
  ostrel::cli::hold_standard_descriptors();
  // Before anything allocates much and before the pool starts its threads.
  (void)ostrel::base::block_heap::enable();
  // Whether huge pages pay is the machine's free memory's to say; a test of where the advice goes
  // has it say yes, whatever memory the machine has free at the time.
  if (::secure_getenv("OSTREL_ASSUME_HUGE_PAGES_PAY")) ostrel::base::detail::assume_huge_pages_pay();
  ostrel::base::prefer_huge_pages();
  ostrel::base::memory_account::feed();
  try {
    ostrel::base::fit_pool_to_limits();
  } catch (const std::exception&) {
    // The pool's library cannot be loaded: the first command that needs the pool says so.
  }
  // A reader that goes away (`ostrel-cli help | head -1`) makes writes fail instead of killing the
  // process, so the exit code stays the one the front end chose.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit (ulimit -f) fails with EFBIG, which the save reports, removing
  // its temporary, instead of ending the process with every client of a server and the temporary left.
  std::signal(SIGXFSZ, SIG_IGN);
  // Ctrl-C or a kill during a save must not leave the save's hidden temporary beside its target.
  ostrel::format::atomic::remove_temporaries_on_termination_signals();
  ostrel::cli::FileWriter out(stdout);
  ostrel::cli::FileWriter err(stderr);
  try {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const int code = ostrel::cli::run_os(arguments, out, err);
    if (code == ostrel::cli::READER_GONE) end_by_sigpipe();
    return code;
  } catch (const std::exception& e) {
    // ostrel::base::Panic among them: a programming error ends this run, never the way a crash does.
    (void)err.print("error: {}\n", e.what());
    return 1;
  }
}
