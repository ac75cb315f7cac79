#include "front_end.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "ostrel/engine/build_info.hpp"
#include "usage.hpp"

namespace ostrel::cli {
namespace {

using Words = std::vector<std::string>;

const Subcommand& row(std::string_view name) {
  const auto it = std::ranges::find(SUBCOMMANDS, name, &Subcommand::name);
  if (it == SUBCOMMANDS.end()) throw std::logic_error("no row");
  return *it;
}

std::string usage_error(std::string_view message) {
  return "error: " + std::string(message) + "\n\n" + std::string(USAGE) + "\n";
}

// ---- Word decoding -----------------------------------------------------------------------------

Decoded flags_only(std::vector<Flag> flags) {
  return Args{{}, std::move(flags)};
}

struct DecodeCase {
  std::string_view subcommand;
  Words words;
  Decoded expected;
};

TEST(DecodeWords, Table) {
  const std::optional<std::string> none;
  const DecodeCase cases[] = {
      {"convert",
       {"in.psd", "out.png", "--format", "png", "--tiff-layers"},
       Args{{"in.psd", "out.png"}, {{"--format", "png"}, {"--tiff-layers", none}}}},
      // Attached and separate values give the same entry; an attached value may be empty or hold "=".
      {"convert", {"--format=png"}, flags_only({{"--format", "png"}})},
      {"convert", {"--quality="}, flags_only({{"--quality", ""}})},
      {"batch", {"--in=a=b"}, flags_only({{"--in", "a=b"}})},
      // A valued flag takes the next word whatever it holds.
      {"run", {"--cmd", "--help"}, flags_only({{"--cmd", "--help"}})},
      {"convert", {"--format", "-h"}, flags_only({{"--format", "-h"}})},
      {"run", {"--cmd", "--new"}, flags_only({{"--cmd", "--new"}})},
      // Repeats are kept in order.
      {"run",
       {"x", "--cmd", "a", "--params", "{}", "--cmd=b"},
       Args{{"x"}, {{"--cmd", "a"}, {"--params", "{}"}, {"--cmd", "b"}}}},
      {"batch", {"--in-place", "--in-place"}, flags_only({{"--in-place", none}, {"--in-place", none}})},
      // Positionals: lone and single hyphens, empty words, "=" without two leading hyphens or too early.
      {"convert",
       {"-", "-x", "", "a=b", "=x", "-=y", "-q=1"},
       Args{{"-", "-x", "", "a=b", "=x", "-=y", "-q=1"}, {}}},
      {"droplet",
       {"d.ostreldroplet", "a", "b", "--out", "o"},
       Args{{"d.ostreldroplet", "a", "b"}, {{"--out", "o"}}}},
      {"commands", {"--json", "--filter", "layer."}, flags_only({{"--json", none}, {"--filter", "layer."}})},
      {"mcp",
       {"--bridge=127.0.0.1:7000", "--automation-write-root", "/tmp"},
       flags_only({{"--bridge", "127.0.0.1:7000"}, {"--automation-write-root", "/tmp"}})},
      {"serve", {}, Args{}},
      // Help ends decoding at once, before later words are looked at.
      {"convert", {"--help", "a", "b"}, HelpRequested{}},
      {"convert", {"a", "-h", "--bogus"}, HelpRequested{}},
      {"info", {"--compact=1", "--help"}, UsageError{"--compact takes no value"}},
      {"convert", {"--bogus", "--help"}, UsageError{"unknown flag --bogus for convert"}},
      // Errors.
      {"convert", {"--tiff-layers=1"}, UsageError{"--tiff-layers takes no value"}},
      {"batch", {"--in-place="}, UsageError{"--in-place takes no value"}},
      {"convert", {"a", "--format"}, UsageError{"--format needs a value"}},
      {"serve", {"--port"}, UsageError{"--port needs a value"}},
      {"info", {"f", "--format", "png"}, UsageError{"unknown flag --format for info"}},
      {"info", {"--format=png"}, UsageError{"unknown flag --format for info"}},
      {"convert", {"--"}, UsageError{"unknown flag -- for convert"}},
      {"convert", {"--=x"}, UsageError{"unknown flag -- for convert"}},
      {"convert", {"--help=yes"}, UsageError{"unknown flag --help for convert"}},
      {"droplet", {"--json"}, UsageError{"unknown flag --json for droplet"}},
      {"mcp", {"--port", "1"}, UsageError{"unknown flag --port for mcp"}},
      {"serve", {"--bridge", "x"}, UsageError{"unknown flag --bridge for serve"}},
      {"run", {"--Cmd", "x"}, UsageError{"unknown flag --Cmd for run; did you mean `--cmd`?"}},
      // A misspelt flag is answered with the row's flags it most likely meant.
      {"convert",
       {"--qualty", "90"},
       UsageError{"unknown flag --qualty for convert; did you mean `--quality`?"}},
      {"convert",
       {"--fromat=png"},
       UsageError{"unknown flag --fromat for convert; did you mean `--format`?"}},
      {"batch",
       {"--inplace"},
       UsageError{"unknown flag --inplace for batch; did you mean `--in-place` or `--in`?"}},
      {"commands",
       {"--filer", "x"},
       UsageError{"unknown flag --filer for commands; did you mean `--filter`?"}},
      {"info", {"--hepl"}, UsageError{"unknown flag --hepl for info; did you mean `--help`?"}},
      {"serve",
       {"--control-tokn", "x"},
       UsageError{"unknown flag --control-tokn for serve; did you mean `--control-token` or "
                  "`--control-token-file`?"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_words(row(c.subcommand), c.words), c.expected)
        << c.subcommand << " " << testing::PrintToString(c.words);
  }
}

TEST(Args, GetTakesTheLastOccurrence) {
  const Args args{
      {}, {{"--cmd", "a"}, {"--json", std::nullopt}, {"--cmd", "b"}, {"--x", "1"}, {"--x", std::nullopt}}};
  EXPECT_EQ(args.get("--cmd"), "b");
  EXPECT_EQ(args.get("--json"), std::nullopt);
  EXPECT_EQ(args.get("--x"), std::nullopt);  // last occurrence is a switch
  EXPECT_EQ(args.get("--out"), std::nullopt);
  EXPECT_TRUE(args.has("--json"));
  EXPECT_TRUE(args.has("--x"));
  EXPECT_FALSE(args.has("--out"));
}

// ---- Whole runs ----------------------------------------------------------------------------------

struct Outcome {
  int code;
  std::string out, err;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{code " << o.code << ", out " << testing::PrintToString(o.out) << ", err "
      << testing::PrintToString(o.err) << "}";
}

Outcome run_words(const Words& words) {
  StringWriter out, err;
  const int code = run_os(words, out, err);
  return {code, out.text(), err.text()};
}

Outcome run_with_table(const Words& words, std::span<const Subcommand> table) {
  StringWriter out, err;
  const int code = run(words, out, err, table);
  return {code, out.text(), err.text()};
}

TEST(Run, Table) {
  const std::string usage(USAGE);
  const std::string version = "ostrel-cli " + engine::build_info::long_version() + "\n";
  struct Case {
    Words words;
    Outcome expected;
  };
  const Case cases[] = {
      {{}, {2, "", usage}},
      {{"help"}, {0, usage, ""}},
      {{"-h"}, {0, usage, ""}},
      {{"--help"}, {0, usage, ""}},
      {{"help", "--bogus", "nope"}, {0, usage, ""}},
      {{"version"}, {0, version, ""}},
      {{"--version", "convert", "--bogus"}, {0, version, ""}},
      {{"nope"}, {2, "", usage_error("unknown command `nope`")}},
      {{"Convert", "a", "b"}, {2, "", usage_error("unknown command `Convert`; did you mean `convert`?")}},
      {{"convrt", "a", "b"}, {2, "", usage_error("unknown command `convrt`; did you mean `convert`?")}},
      {{"comands"}, {2, "", usage_error("unknown command `comands`; did you mean `commands`?")}},
      {{"verison"}, {2, "", usage_error("unknown command `verison`; did you mean `version`?")}},
      // A flag-like slip is offered the flags the help text names, and the subcommands.
      {{"--verison"}, {2, "", usage_error("unknown command `--verison`; did you mean `--version`?")}},
      {{"-version"}, {2, "", usage_error("unknown command `-version`; did you mean `--version`?")}},
      {{"--hepl"}, {2, "", usage_error("unknown command `--hepl`; did you mean `--help`?")}},
      {{"--convert", "a", "b"}, {2, "", usage_error("unknown command `--convert`; did you mean `convert`?")}},
      {{"-V"}, {2, "", usage_error("unknown command `-V`")}},
      {{""}, {2, "", usage_error("unknown command ``")}},
      {{"convert", "--help", "a", "b"}, {0, subcommand_usage("convert"), ""}},
      {{"convert", "--bogus", "--help"}, {2, "", usage_error("unknown flag --bogus for convert")}},
      {{"info", "--compact=1"}, {2, "", usage_error("--compact takes no value")}},
      {{"run", "--cmd"}, {2, "", usage_error("--cmd needs a value")}},
      {{"run", "--"}, {2, "", usage_error("unknown flag -- for run")}},
      // "--help" as a value is not a request for help: the handler runs.
      {{"run", "--cmd", "--help"}, {1, "", "error: run needs exactly one of <file> or --new <json>\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_words(c.words), c.expected) << testing::PrintToString(c.words);
}

TEST(Run, EverySubcommandReachesItsHandler) {
  // What each handler answers when it is given nothing; the servers are left out, since they would
  // answer the test's own standard input (their end-to-end tests drive them).
  const std::map<std::string_view, std::string> without_arguments = {
      {"convert", "error: convert needs <in> <out>\n"},
      {"info", "error: info needs <file>\n"},
      {"run", "error: run needs exactly one of <file> or --new <json>\n"},
      {"batch", "error: batch needs --actions <file>\n"},
      {"droplet", "error: droplet needs <file.ostreldroplet> and inputs\n"},
  };
  for (const Subcommand& s : SUBCOMMANDS) {
    if (s.name == "mcp" || s.name == "serve") continue;
    const Outcome o = run_words({std::string(s.name)});
    if (s.name == "commands") {
      EXPECT_EQ(o.code, 0) << o.err;
      EXPECT_TRUE(o.out.starts_with("file.new ")) << o.out.substr(0, 80);
      continue;
    }
    const auto known = without_arguments.find(s.name);
    ASSERT_NE(known, without_arguments.end()) << s.name;
    EXPECT_EQ(o, (Outcome{1, "", known->second})) << s.name;
  }
}

TEST(Run, HandlerGetsArgsAndWriters) {
  static Args seen;
  static constexpr std::string_view valued[] = {"--out"};
  static constexpr std::string_view switches[] = {"--json"};
  const Subcommand table[] = {
      {"ok", valued, switches,
       [](const Args& a, Writer& out, Writer& err) -> HandlerResult {
         seen = a;
         (void)out.write("result\n");
         (void)err.write("warning: w\n");
         return {};
       }},
      {"fail",
       {},
       {},
       [](const Args&, Writer&, Writer&) -> HandlerResult { return std::unexpected("it broke"); }},
  };
  EXPECT_EQ(run_with_table({"ok", "p", "--out=o", "--json"}, table),
            (Outcome{0, "result\n", "warning: w\n"}));
  EXPECT_EQ(seen, (Args{{"p"}, {{"--out", "o"}, {"--json", std::nullopt}}}));
  // The handler's own failure is no usage error: no usage text, exit code 1.
  EXPECT_EQ(run_with_table({"fail"}, table), (Outcome{1, "", "error: it broke\n"}));
}

// Standard output whose reader went away: every write fails with EPIPE's text.
class GoneReader final : public Writer {
 public:
  WriteResult write(std::string_view) override { return std::unexpected(std::string("Broken pipe")); }
  WriteResult flush() override { return {}; }
  bool reader_gone() const override { return true; }
};

// A handler stopped by a reader that went away ends quietly, with the status the program turns into
// SIGPIPE; help and version ignore the failed write and keep their code; a failure of another kind,
// or of a handler that wrote nothing, is still said.
TEST(Run, AReaderThatWentAwayEndsTheRunQuietly) {
  const Subcommand table[] = {
      {"list", {}, {}, [](const Args&, Writer& out, Writer&) -> HandlerResult {
         if (WriteResult written = out.write("row\n"); !written) return std::unexpected(written.error());
         return {};
       }},
      {"fail", {}, {}, [](const Args&, Writer&, Writer&) -> HandlerResult { return std::unexpected("it broke"); }},
  };
  struct Case {
    Words words;
    bool gone;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"list"}, true, READER_GONE, ""},
      {{"list"}, false, 0, ""},
      {{"help"}, true, 0, ""},
      {{"--version"}, true, 0, ""},
      {{"list", "--bogus"}, true, 2, usage_error("unknown flag --bogus for list")},
  };
  for (const Case& c : cases) {
    GoneReader gone;
    StringWriter open, err;
    Writer& out = c.gone ? static_cast<Writer&>(gone) : open;
    EXPECT_EQ(run(c.words, out, err, table), c.code) << testing::PrintToString(c.words);
    EXPECT_EQ(err.text(), c.err) << testing::PrintToString(c.words);
  }
  // A handler whose own failure comes before any write is still reported when the reader is there.
  EXPECT_EQ(run_with_table({"fail"}, table), (Outcome{1, "", "error: it broke\n"}));
}

TEST(RunOs, InvalidArgumentIsReportedByNumberBeforeAnythingElse) {
  const std::string usage(USAGE);
  // Checked before the first word is looked at, and only the first bad argument is reported.
  EXPECT_EQ(run_words({"nope", "x",
                       "a\xFF"
                       "b",
                       "\xC3"}),
            (Outcome{2, "",
                     "error: argument 3 is not valid Unicode: `a\xEF\xBF\xBD"
                     "b`\n\n" +
                         usage + "\n"}));
  EXPECT_EQ(run_words({"help", "\xE2\x82"}),
            (Outcome{2, "", "error: argument 2 is not valid Unicode: `\xEF\xBF\xBD`\n\n" + usage + "\n"}));
  EXPECT_TRUE(
      run_words({"\xC0"}).err.starts_with("error: argument 1 is not valid Unicode: `\xEF\xBF\xBD`\n\n"));
}

}  // namespace
}  // namespace ostrel::cli
