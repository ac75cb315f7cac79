#pragma once
// The command-line spooler road: a finished print document handed to `lp` on its standard input,
// and the queues `lpstat` reports.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::print::spool {

enum class Sides : std::uint8_t { OneSided, TwoSidedLongEdge, TwoSidedShortEdge };

struct Job {
  std::string title = "Wendle";
  std::vector<std::pair<std::string, std::string>> options;  // passed as "-o key=value" when safe
  std::optional<std::string> printer;
  std::uint32_t copies = 1;
  bool collate = true;
  bool fit_to_page = false;
  bool monochrome = false;
  std::optional<Sides> sides;
};

struct Printer {
  std::string name;
  bool is_default = false;
  bool operator==(const Printer&) const = default;
};

// The text of a failed submission, ready to show: lp's own words come with their control
// characters escaped.
using Error = std::string;

std::vector<std::string> lp_args(const Job& job);
// "lp" and the words of lp_args.
std::expected<std::vector<std::string>, Error> command_preview(const Job& job);
// Runs `lp` with the document on its standard input and waits for it; the job message.
std::expected<std::string, Error> submit_with_progress(std::span<const std::uint8_t> document, const Job& job);
// lp's standard output as a message: trimmed, without lp's "(0 file(s))", control characters escaped.
std::string job_message(std::span<const std::uint8_t> stdout_bytes);

// A program with its words and the variables added to the inherited environment.
struct Command {
  std::string program;
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> env;
};
// `lpstat` with LC_ALL=C, LANG=C and SOFTWARE=Wendle.
Command lpstat_with(std::vector<std::string> words);
// What the command wrote to its standard output; none when it could not be run.
std::optional<std::string> capture(const Command& command);

// Never fails: an empty list when lpstat cannot run.
std::vector<Printer> printers();
std::vector<Printer> printers_parsed(std::string_view lpstat_pd, const std::optional<std::string>& lpstat_e);
std::vector<Printer> parse_lpstat(std::string_view text);
std::vector<std::string> parse_lpstat_e(std::string_view text);

}  // namespace ostrel::print::spool
