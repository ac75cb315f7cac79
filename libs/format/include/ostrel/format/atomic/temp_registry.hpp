#pragma once
// The temporary files of replacements under way, in a fixed table that a signal handler may read:
// a program ended by a signal in the middle of a save removes them on its way out instead of
// leaving a hidden file as large as what it was writing beside the target.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace ostrel::format::atomic {

// Holds one temporary in the table for as long as it lives; moving it moves the entry. A temporary
// folder is removed after the files, once they have left it empty. An entry
// that does not fit (a name too long, a table full of saves under way) is simply not held: the
// save goes on, and a later save in that folder removes what a killed one left.
class TempRegistration {
 public:
  TempRegistration() noexcept = default;
  // By path: kept as an absolute path, so a change of working folder does not move it.
  explicit TempRegistration(const std::filesystem::path& temp) noexcept;
  // By name in the open folder `folder_fd`, which must stay open while the entry is held.
  TempRegistration(int folder_fd, std::string_view name) noexcept;
  TempRegistration(TempRegistration&& other) noexcept;
  TempRegistration& operator=(TempRegistration&& other) noexcept;
  TempRegistration(const TempRegistration&) = delete;
  TempRegistration& operator=(const TempRegistration&) = delete;
  ~TempRegistration();

  // Drops the entry, once the temporary was removed.
  void release() noexcept;
  // Marks the entry before the temporary is renamed over its target, and drops it once it was:
  // the file counts as put in place (files_put_in_place) and, if a signal comes in between, the
  // handler tells whether the rename had happened.
  void renaming() noexcept;
  void renamed() noexcept;
  bool held() const noexcept { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// Names a save under way (a server's "saving `photo.avif` (job 3)") for as long as it lives, in a
// fixed table of its own that a signal handler may read: a server ended by a signal says which saves
// it left unfinished. A name too long is cut; one that finds the table full is not held.
class SaveUnderWay {
 public:
  SaveUnderWay() noexcept = default;
  explicit SaveUnderWay(std::string_view name) noexcept;
  SaveUnderWay(SaveUnderWay&& other) noexcept;
  SaveUnderWay& operator=(SaveUnderWay&& other) noexcept;
  SaveUnderWay(const SaveUnderWay&) = delete;
  SaveUnderWay& operator=(const SaveUnderWay&) = delete;
  ~SaveUnderWay();

 private:
  int slot_ = -1;
};

// Calls `each` with the name of every save under way. Async-signal-safe when `each` is.
void for_each_save_under_way(void (*each)(std::string_view name) noexcept) noexcept;
// The work a thread's temporaries belong to (a job of a server), for as long as one lives on it:
// entries taken meanwhile are that work's, which remove_temporaries_of finds. Zero is nobody's.
class TempOwner {
 public:
  explicit TempOwner(std::uint64_t work) noexcept;
  ~TempOwner();
  TempOwner(const TempOwner&) = delete;
  TempOwner& operator=(const TempOwner&) = delete;
  // A number for a work of its own, never zero and never given twice.
  static std::uint64_t next() noexcept;

 private:
  std::uint64_t previous_;
};

// Removes the temporaries of `work` that are not being renamed over their targets, for a work
// that is stopped and does not end in time: its entries stay taken by it, and the rename it may
// still come to finds no file to put in place. How many were removed.
std::size_t remove_temporaries_of(std::uint64_t work) noexcept;

// Removes every temporary the table holds; how many of those being renamed were found already in
// place. Async-signal-safe: it only reads the table and calls unlinkat, so a handler of SIGINT or
// SIGTERM may call it before the signal ends the process.
std::size_t remove_registered_temporaries() noexcept;

// The files this process has put in place (renamed over their targets) so far. Async-signal-safe.
std::size_t files_put_in_place() noexcept;

// Called by the handler below once the temporaries are gone, before the signal ends the process,
// with the files this process put in place (a rename the signal came upon may be counted twice).
// It must be async-signal-safe. None: the handler says nothing.
using TerminationNotice = void (*)(int signal_number, std::size_t files_put_in_place) noexcept;
void set_termination_notice(TerminationNotice notice) noexcept;

// The signals whose default action ends the process and that come from outside it (a user, a
// shell, a timer, a limit): SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGPOLL and SIGPWR.
std::span<const int> termination_signals() noexcept;

// Installs, for each of those, a handler that removes the registered temporaries, calls the
// termination notice and then lets the signal end the process as it would have (its default
// action, so the exit status still tells the signal). A signal ignored or handled when this is
// called is left as it is.
void remove_temporaries_on_termination_signals() noexcept;

}  // namespace ostrel::format::atomic
