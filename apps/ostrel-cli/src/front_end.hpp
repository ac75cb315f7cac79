#pragma once
// The program's entry below main: argument checks, help and version, subcommand selection, word
// decoding and the handler call. Returns the process exit code: 0 success (also help, version and
// any --help), 1 the handler failed, 2 a usage error found before any handler ran, READER_GONE when
// the handler stopped because standard output's reader had gone.

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "args.hpp"
#include "subcommands.hpp"
#include "writer.hpp"

namespace ostrel::cli {

// The status a shell gives a process that SIGPIPE ended (128 + 13); main ends the process by that
// signal, as coreutils' programs end when the reader of their output goes away.
inline constexpr int READER_GONE = 141;

// The arguments without the program name, as the operating system gives them (bytes of any kind).
int run_os(std::span<const std::string> arguments, Writer& out, Writer& err);

// The same, once every argument is known to be UTF-8.
int run(std::span<const std::string> words, Writer& out, Writer& err,
        std::span<const Subcommand> table = SUBCOMMANDS);

struct HelpRequested {
  bool operator==(const HelpRequested&) const = default;
};
struct UsageError {
  std::string message;
  bool operator==(const UsageError&) const = default;
};
using Decoded = std::variant<Args, HelpRequested, UsageError>;

// Decodes the words after the subcommand name against the row's flags, in order.
Decoded decode_words(const Subcommand& row, std::span<const std::string> words);

}  // namespace ostrel::cli
