#include "front_end.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <new>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/docpath/link_folders.hpp"
#include "ostrel/engine/build_info.hpp"
#include "ostrel/format/atomic/stream_target.hpp"
#include "progress.hpp"
#include "usage.hpp"

namespace ostrel::cli {
namespace {

// The front end's own output is best effort: a closed stream must not change the exit code.
void say(Writer& w, std::string_view text) {
  (void)w.write(text);
}

void usage_error(Writer& err, std::string_view message) {
  say(err, fmt::format("error: {}\n\n{}\n", message, USAGE));
}

bool lists(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// The message of a word that names nothing here, with the names it most likely meant.
std::string unknown(std::string message, std::string_view word, std::vector<std::string> names) {
  // "--help=yes" is refused for its value, not its name: "did you mean `--help`?" would not help.
  std::erase(names, word);
  if (const std::string hint = base::did_you_mean(base::nearest_names(word, names)); !hint.empty())
    message += "; " + hint;
  return message;
}

std::string unknown_subcommand(std::string_view word, std::span<const Subcommand> table) {
  // The names the help text gives a first word: a flag-like slip ("--verison") is offered the flags,
  // since the bare words name the same, and the subcommands.
  std::vector<std::string> names;
  if (word.starts_with('-'))
    names = {"--help", "--version"};
  else
    names = {"help", "version"};
  for (const Subcommand& row : table) names.emplace_back(row.name);
  return unknown(fmt::format("unknown command `{}`", base::echoed(word)), word, std::move(names));
}

std::string unknown_flag(std::string_view flag, const Subcommand& row) {
  std::vector<std::string> names(row.valued_flags.begin(), row.valued_flags.end());
  names.insert(names.end(), row.switch_flags.begin(), row.switch_flags.end());
  names.emplace_back("--help");
  return unknown(fmt::format("unknown flag {} for {}", base::echoed(flag), row.name), flag, std::move(names));
}

// The flags whose every occurrence counts: each names one more step, parameter text or folder.
constexpr std::string_view REPEATABLE[] = {"--cmd", "--params", "--link-root"};

// "--quality given twice: only the last value `75` counts", for each other valued flag given more
// than once, in the order of its first occurrence: the earlier values are not read at all.
std::vector<std::string> repeated_flags(const Args& args) {
  std::vector<std::string> out;
  std::vector<std::string_view> told;
  for (const Flag& flag : args.flags) {
    // A switch given again changes nothing.
    if (!flag.value || lists(REPEATABLE, flag.name) || lists(told, flag.name)) continue;
    const auto times = std::ranges::count(args.flags, flag.name, &Flag::name);
    if (times < 2) continue;
    told.push_back(flag.name);
    const std::string given = times == 2 ? std::string("twice") : fmt::format("{} times", times);
    out.push_back(fmt::format("{} given {}: only the last value `{}` counts", flag.name, given,
                              base::echoed(args.get(flag.name).value_or(""))));
  }
  return out;
}

int dispatch(std::span<const std::string> words, Writer& out, Writer& err,
             std::span<const Subcommand> table) {
  if (words.empty()) {
    say(err, USAGE);
    return 2;
  }
  const std::string& first = words.front();
  if (first == "help" || first == "-h" || first == "--help") {
    say(out, USAGE);
    return 0;
  }
  if (first == "version" || first == "--version") {
    say(out, fmt::format("ostrel-cli {}\n", engine::build_info::long_version()));
    return 0;
  }
  const auto row = std::ranges::find(table, std::string_view(first), &Subcommand::name);
  if (row == table.end()) {
    usage_error(err, unknown_subcommand(first, table));
    return 2;
  }
  Decoded decoded = decode_words(*row, words.subspan(1));
  if (std::holds_alternative<HelpRequested>(decoded)) {
    say(out, subcommand_usage(row->name));
    return 0;
  }
  if (const auto* error = std::get_if<UsageError>(&decoded)) {
    usage_error(err, error->message);
    return 2;
  }
  const Args& args = std::get<Args>(decoded);
  for (const std::string& warning : repeated_flags(args)) say(err, fmt::format("warning: {}\n", warning));
  // The subcommands that open documents from anywhere with the user's rights follow a document's
  // links only beside it or beneath the folders the user names; the servers confine paths their own way.
  if (lists(row->valued_flags, "--link-root")) docpath::set_link_folders(args.all("--link-root"));
  // Every command family joins the engine before a handler looks at the command table; help, the
  // version and a usage error need none of them, so a run that only asks for those skips the install.
  cmds::catalog::install();
  // A save into a FIFO that no program reads yet waits for one, and says so.
  format::atomic::set_reader_wait_notice(say_waiting_for_reader);
  HandlerResult result;
  try {
    result = row->handler(args, out, err);
  } catch (const std::bad_alloc&) {
    // What the roads below did not turn into their own refusal: the file being written was a
    // temporary, which the unwinding removed, so no half-made picture is left in its place.
    result = std::unexpected(
        fmt::format("not enough memory to finish {}; no file was left half-written", row->name));
  }
  if (!result) {
    // `ostrel-cli commands | head`: the reader has what it wanted, and "Broken pipe" would only be
    // noise on its terminal. Help and version ignore the write instead, and keep their code.
    if (out.reader_gone()) return READER_GONE;
    say(err, fmt::format("error: {}\n", result.error()));
    return 1;
  }
  return 0;
}

}  // namespace

Decoded decode_words(const Subcommand& row, std::span<const std::string> words) {
  Args args;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-h" || word == "--help") return HelpRequested{};

    const std::size_t eq = word.find('=');
    if (eq != std::string::npos && eq >= 2 && word.starts_with("--")) {
      std::string name = word.substr(0, eq);
      if (lists(row.switch_flags, name)) return UsageError{fmt::format("{} takes no value", name)};
      if (!lists(row.valued_flags, name)) return UsageError{unknown_flag(name, row)};
      args.flags.push_back({std::move(name), word.substr(eq + 1)});
      continue;
    }

    if (lists(row.valued_flags, word)) {
      // The next word is the value whatever it looks like, even "--help".
      if (i + 1 == words.size()) return UsageError{fmt::format("{} needs a value", word)};
      args.flags.push_back({word, words[++i]});
    } else if (lists(row.switch_flags, word)) {
      args.flags.push_back({word, std::nullopt});
    } else if (word.size() >= 2 && word.starts_with("--")) {
      // A lone "--" included: it is not an end-of-flags marker here.
      return UsageError{unknown_flag(word, row)};
    } else {
      args.positionals.push_back(word);
    }
  }
  return args;
}

int run(std::span<const std::string> words, Writer& out, Writer& err, std::span<const Subcommand> table) {
  const int code = dispatch(words, out, err, table);
  (void)out.flush();
  (void)err.flush();
  return code;
}

int run_os(std::span<const std::string> arguments, Writer& out, Writer& err) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!base::is_utf8(arguments[i])) {
      say(err, fmt::format("error: argument {} is not valid Unicode: `{}`\n\n{}\n", i + 1,
                           base::utf8_lossy(arguments[i]), USAGE));
      (void)err.flush();
      return 2;
    }
  }
  return run(arguments, out, err);
}

}  // namespace ostrel::cli
