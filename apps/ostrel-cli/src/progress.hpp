#pragma once
// The share done of long work (a save, an open, a command's job), shown on standard error while the
// work goes on, when standard error is a terminal: one line redrawn in place and cleared when the
// work ends, so nothing of it stays on the screen and nothing ever reaches a file or a pipe. Work
// that names its phases ("reading PSD", "writing PNG") shows each after the label, from its own
// start; within one phase the figure never goes back.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::cli {

class ShowProgress {
 public:
  // `label` says what is being done ("saving out.png"). What the work on this thread reports while
  // this lives is shown after a moment; quick work shows nothing.
  explicit ShowProgress(std::string label);
  ~ShowProgress();
  ShowProgress(const ShowProgress&) = delete;
  ShowProgress& operator=(const ShowProgress&) = delete;

  // Takes the line off the screen before the caller writes to standard error; the next report
  // brings it back.
  void clear();

  struct Line;

 private:
  std::unique_ptr<Line> line_;  // none when standard error is no terminal
};

// While it lives, a signal that ends the program (Ctrl-C, a kill, a hang-up) takes the progress
// line off the screen and says on standard error what was written: nothing, or the files finished
// before it. For the subcommands that write files; others end by the signal without a word.
class InterruptNotice {
 public:
  InterruptNotice() noexcept;
  ~InterruptNotice();
  InterruptNotice(const InterruptNotice&) = delete;
  InterruptNotice& operator=(const InterruptNotice&) = delete;
};

// While it lives, a signal that ends the program (Ctrl-C, a kill) says on standard error each save a
// server had under way, which the ending cancels with its target left as it was (its temporary goes
// with the others). With none under way it says nothing.
class CancelledSavesNotice {
 public:
  CancelledSavesNotice() noexcept;
  ~CancelledSavesNotice();
  CancelledSavesNotice(const CancelledSavesNotice&) = delete;
  CancelledSavesNotice& operator=(const CancelledSavesNotice&) = delete;
};

// Says on standard error that a save waits for a program to open the FIFO `shown` for reading,
// taking the progress line off the screen first: the reader-wait notice of the stream targets.
void say_waiting_for_reader(const std::filesystem::path& shown) noexcept;

// The last piece of a path (a folder's own name for one ending in "/"), as a label names it.
std::string shown_name(std::string_view path);

}  // namespace ostrel::cli
