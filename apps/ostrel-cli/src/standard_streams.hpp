#pragma once
// `-` as a file, as ImageMagick and most Unix programs take it: standard input where a document or
// an actions file is read, standard output where a document is written. And the format of a target
// that names none (a pipe, a name without an extension): --format, else the input's own.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/format/atomic/temp_registry.hpp"

namespace ostrel::cli {

inline constexpr std::string_view STANDARD_STREAM = "-";

// Descriptors 0, 1 and 2 that the program was started without are opened onto /dev/null, before
// anything else opens a file: a file the program opens must never take one of those numbers, where
// whatever writes to standard output or error would write into it. Called first thing in main; `-`
// then refuses the standard stream that was closed.
void hold_standard_descriptors();

// How a message names a file given as `name`: "standard input" or "standard output" for `-`.
std::string stream_or_path(std::string_view name, bool output);

// The files `-` stands for while one subcommand runs. Standard input is read to its end into a file
// of a private folder in the system's temporary folder (TMPDIR), so that every reader takes it as
// it takes a file: mapped, read twice, sought in. Standard output that is a pipe or a terminal is
// written as the save goes; a file or anything else gets what a save wrote into that folder, at its
// own position (so `>>` appends). The folder goes with everything in it when this ends, also when a
// signal ends the program.
class StandardStreams {
 public:
  StandardStreams() = default;
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;
  ~StandardStreams();

  // The path the readers are given for `name`: standard input's copy for `-`, else `name`.
  std::expected<std::string, std::string> input(const std::string& name);
  // Whether `path` is the copy of standard input (a document opened from it has no file to go back to).
  bool is_standard_input(std::string_view path) const { return stdin_path_ && *stdin_path_ == path; }
  // The path a save is given for `name`: where standard output's bytes go for `-`, else `name`.
  std::expected<std::string, std::string> output(const std::string& name);
  // Standard output gets what the save left for it in the folder, when it went there.
  std::expected<void, std::string> finish();

 private:
  std::expected<std::filesystem::path, std::string> folder();
  std::filesystem::path folder_;
  format::atomic::TempRegistration folder_held_;
  std::optional<std::string> stdin_path_;
  format::atomic::TempRegistration stdin_held_;
  std::optional<std::string> spooled_output_;
  format::atomic::TempRegistration output_held_;
};

// The format text a save is given: --format when given; nothing when the target's extension (or
// the separator of a folder bundle) says it; else the format the input was read in, for a pipe or a
// name without an extension. `shown` is the target as typed, `input` the path read (none for a new
// document). Without any, "cannot tell the format of `{shown}`; pass a format"; an input that is not
// there is refused as reading it would be ("I/O: {input}: No such file or directory").
std::expected<std::optional<std::string>, std::string> target_format(std::string_view shown,
                                                                     const std::optional<std::string>& format,
                                                                     const std::optional<std::string>& input);

// A FIFO at `target` whose reader waits for a file that will not come (the run was refused or
// failed before writing it) is opened without waiting and closed, so that the reader sees its end
// instead of waiting for ever. Anything else at `target` is left alone.
void release_waiting_reader(std::string_view target);

// A small file read whole into memory (an actions file), up to `limit` bytes: standard input for
// `-`, else whatever `name` opens, a FIFO or a shell's `<(…)` as well as a file. More than `limit`
// fails with "{name}: … holds at most {limit} bytes", said by the caller's `what`.
std::expected<std::string, std::string> read_small_input(const std::string& name, std::size_t limit,
                                                         std::string_view what);

}  // namespace ostrel::cli
