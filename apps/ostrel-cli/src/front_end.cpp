#include "front_end.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "ostrel/base/utf8.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/docpath/link_folders.hpp"
#include "ostrel/engine/build_info.hpp"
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
    usage_error(err, fmt::format("unknown command `{}`", first));
    return 2;
  }
  Decoded decoded = decode_words(*row, words.subspan(1));
  if (std::holds_alternative<HelpRequested>(decoded)) {
    say(out, USAGE);
    return 0;
  }
  if (const auto* error = std::get_if<UsageError>(&decoded)) {
    usage_error(err, error->message);
    return 2;
  }
  const Args& args = std::get<Args>(decoded);
  // The subcommands that open documents from anywhere with the user's rights follow a document's
  // links only beside it or beneath the folders the user names; the servers confine paths their own way.
  if (lists(row->valued_flags, "--link-root")) docpath::set_link_folders(args.all("--link-root"));
  // Every command family joins the engine before a handler looks at the command table; help, the
  // version and a usage error need none of them, so a run that only asks for those skips the install.
  cmds::catalog::install();
  HandlerResult result = row->handler(args, out, err);
  if (!result) {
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
      if (!lists(row.valued_flags, name))
        return UsageError{fmt::format("unknown flag {} for {}", name, row.name)};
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
      return UsageError{fmt::format("unknown flag {} for {}", word, row.name)};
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
