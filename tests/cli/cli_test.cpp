#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/engine/build_info.hpp"
#include "ostrel/engine/command_table.hpp"
#include "usage.hpp"

namespace {

using namespace ostrel::cli_test;

// Standard input empty.
Outcome run_cli(std::vector<std::string> words) {
  return run(std::move(words));
}

const std::string USAGE(ostrel::cli::USAGE);

std::string usage_error(const std::string& message) {
  return "error: " + message + "\n\n" + USAGE + "\n";
}

TEST(Cli, WordsStreamsAndExitCodes) {
  const std::string version = "ostrel-cli " + ostrel::engine::build_info::long_version() + "\n";
  struct Case {
    std::vector<std::string> words;
    Outcome expected;
  };
  const Case cases[] = {
      {{}, {2, "", USAGE}},
      {{"help"}, {0, USAGE, ""}},
      {{"-h"}, {0, USAGE, ""}},
      {{"--help"}, {0, USAGE, ""}},
      {{"version"}, {0, version, ""}},
      {{"--version"}, {0, version, ""}},
      {{"version", "--bogus"}, {0, version, ""}},
      {{"frobnicate"}, {2, "", usage_error("unknown command `frobnicate`")}},
      {{"Info", "x.ostrel"}, {2, "", usage_error("unknown command `Info`; did you mean `info`?")}},
      {{"convrt", "a.psd", "b.png"},
       {2, "", usage_error("unknown command `convrt`; did you mean `convert`?")}},
      {{"convert", "a.psd", "b.png", "--bogus"}, {2, "", usage_error("unknown flag --bogus for convert")}},
      {{"convert", "a.psd", "b.jpg", "--qualty", "90"},
       {2, "", usage_error("unknown flag --qualty for convert; did you mean `--quality`?")}},
      {{"commands", "--fliter=blur"},
       {2, "", usage_error("unknown flag --fliter for commands; did you mean `--filter`?")}},
      {{"info", "--"}, {2, "", usage_error("unknown flag -- for info")}},
      {{"convert", "a.psd", "--format"}, {2, "", usage_error("--format needs a value")}},
      {{"convert", "a", "b", "--tiff-layers=yes"}, {2, "", usage_error("--tiff-layers takes no value")}},
      {{"commands", "--json="}, {2, "", usage_error("--json takes no value")}},
      // A subcommand's --help is its part of the text.
      {{"convert", "--help"}, {0, ostrel::cli::subcommand_usage("convert"), ""}},
      {{"serve", "-h", "--bogus"}, {0, ostrel::cli::subcommand_usage("serve"), ""}},
      {{"convert", "--bogus", "--help"}, {2, "", usage_error("unknown flag --bogus for convert")}},
      {{"convert", "a.psd"}, {1, "", "error: convert needs <in> <out>\n"}},
      {{"run", "--cmd", "--help"}, {1, "", "error: run needs exactly one of <file> or --new <json>\n"}},
      {{"droplet", "x.ostreldroplet"}, {1, "", "error: droplet needs at least one input file or folder\n"}},
      {{"batch", "--in", "x"}, {1, "", "error: batch needs --actions <file>\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_cli(c.words), c.expected) << testing::PrintToString(c.words);
}

TEST(Cli, VersionIsOneLine) {
  const Outcome o = run_cli({"version"});
  EXPECT_TRUE(o.out.starts_with("ostrel-cli 0.10.0 (")) << o.out;
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
}

TEST(Cli, ArgumentThatIsNotUtf8) {
  EXPECT_EQ(run_cli({"nope", "x",
                     "a\xFF"
                     "b"}),
            (Outcome{2, "",
                     "error: argument 3 is not valid Unicode: `a\xEF\xBF\xBD"
                     "b`\n\n" +
                         USAGE + "\n"}));
  EXPECT_EQ(
      run_cli({"info", "\xC3(.ostrel"}),
      (Outcome{2, "", "error: argument 2 is not valid Unicode: `\xEF\xBF\xBD(.ostrel`\n\n" + USAGE + "\n"}));
}

// A reader that went away (`ostrel-cli commands | head`): help and version ignore the failed write
// and keep their exit code; a subcommand whose output can no longer be read ends quietly, by
// SIGPIPE, as coreutils' programs do; what goes to standard error is still said there.
TEST(Cli, ClosedStandardOutput) {
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"help"}, 0, ""},
      {{"--version"}, 0, ""},
      {{"commands"}, -SIGPIPE, ""},
      {{"commands", "--json"}, -SIGPIPE, ""},
      {{"info", sample("png/alphagamma.png")}, -SIGPIPE, ""},
      {{"info", "no-such-file.png"}, 1, "error: "},
      {{"convert", "--bogus"}, 2, "error: unknown flag --bogus for convert\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    int out[2], err[2];
    check(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
    close(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> words = c.words;
    auto argv = argv_of(words);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, OSTREL_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    std::string said;
    std::array<char, 4096> chunk{};
    for (ssize_t n; (n = read(err[0], chunk.data(), chunk.size())) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      check(n > 0, "read");
      said.append(chunk.data(), std::size_t(n));
    }
    close(err[0]);
    EXPECT_EQ(wait_for(pid), c.code);
    if (c.err.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_TRUE(said.starts_with(c.err)) << said;
    }
    EXPECT_EQ(said.find("Broken pipe"), std::string::npos) << said;
  }
}

// The loader's lines for a module opened by the descriptor its check examined.
constexpr std::string_view CHECKED_MODULE = "file=/proc/self/fd/";

// The program loads the OpenEXR module it finds beside itself and no other: a path in its
// environment, which would run whatever code it names, is not read. Here it names a file that is
// no module at all, which the loader would refuse.
TEST(Cli, TakesNoOpenExrModuleFromItsEnvironment) {
  const std::string module = ::ostrel::base::testing::build_path("OSTREL_EXR_FULL_MODULE");
  const std::string foreign = sample("png/alphagamma.png");
  ::setenv("OSTREL_EXR_FULL_MODULE", foreign.c_str(), 1);
  const std::string dwab = loader_account({"info", sample("exr/compression/f16_dwab.exr")});
  ::setenv("OSTREL_EXR_FULL_MODULE", module.c_str(), 1);
  EXPECT_EQ(occurrences(dwab, foreign), 0u) << dwab;
  EXPECT_GE(occurrences(dwab, CHECKED_MODULE), 1u) << dwab;
}

// A program copied into a private folder inside one that others can write (as /tmp) looks for
// its module in that shared folder, where anyone could have put one: it runs none of it and says
// why. Here the module planted is the real one, which would read the file.
TEST(Cli, RunsNoOpenExrModuleThatOthersCouldHavePutBesideIt) {
  namespace fs = std::filesystem;
  const ::ostrel::test_support::TempFolder temp("ostrel-planted");
  const fs::path shared = temp.path() / "shared", own = shared / "own", planted = shared / "lib/ostrel-cli";
  fs::create_directories(own);
  fs::create_directories(planted);
  fs::copy_file(OSTREL_CLI_PATH, own / "ostrel-cli");
  const fs::path module = planted / "libostrel_exr_full.so";
  fs::copy_file(::ostrel::base::testing::build_path("OSTREL_EXR_FULL_MODULE"), module);
  ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
  struct Case {
    const char* how;
    std::function<void()> plant;
    std::string why;
  };
  std::vector<Case> cases{
      {"in a folder everyone may write", [&] { ASSERT_EQ(::chmod(shared.c_str(), 0777), 0); },
       fmt::format("the folder {} is writable by others than its owner (mode 0777)", shared.string())},
      // Others may add entries to a sticky folder but not move ours: a module of ours in it runs.
      {"in a sticky folder, by ourselves", [&] { ASSERT_EQ(::chmod(shared.c_str(), 01777), 0); }, ""},
      {"by a module writable by its group", [&] { ASSERT_EQ(::chmod(module.c_str(), 0775), 0); },
       "it is writable by others than its owner (mode 0775)"},
  };
  // As root, also what user nobody would plant in a folder that is shut again afterwards.
  if (::geteuid() == 0)
    cases.push_back(
        {"by user nobody",
         [&] {
           ASSERT_EQ(::chmod(module.c_str(), 0755), 0);
           for (const fs::path& p : {shared / "lib", fs::path(planted), module})
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         // Nothing in a folder of theirs is opened.
         fmt::format("the folder {} belongs to user 65534, not to root", (shared / "lib").string())});
  // A FIFO in the module's place would hold the reader's open until someone writes to it.
  cases.push_back({"by a FIFO in the module's place",
                   [&] {
                     for (const fs::path& p : {shared / "lib", fs::path(planted)})
                       ASSERT_EQ(::chown(p.c_str(), ::geteuid(), ::getegid()), 0);
                     fs::remove(module);
                     ASSERT_EQ(::mkfifo(module.c_str(), 0644), 0);
                   },
                   "it is not a regular file"});
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    c.plant();
    const std::string program = (own / "ostrel-cli").string(), err = temp / "err.txt";
    std::vector<std::string> words{"convert", sample("exr/compression/f16_b44.exr"), (own / "out.png").string()};
    auto argv = argv_of(words);
    argv.front() = const_cast<char*>(program.c_str());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const int status = wait_for(pid);
    std::ifstream said(err);
    const std::string text(std::istreambuf_iterator<char>(said), {});
    if (c.why.empty()) {
      EXPECT_EQ(status, 0) << c.how << ": " << text;
      EXPECT_TRUE(fs::exists(own / "out.png")) << c.how;
      fs::remove(own / "out.png");
      continue;
    }
    EXPECT_EQ(status, 1) << c.how;
    EXPECT_EQ(text, fmt::format("error: codec: OpenExr: the OpenEXR full reader {} is not loaded: {}\n", module.string(), c.why))
        << c.how;
    EXPECT_FALSE(fs::exists(own / "out.png")) << c.how;
  }
}

TEST(Cli, StartsOnceAndOpensTheHeifDecoderOnlyForHeif) {
  // The HEIF library brings HEVC and AV1 codecs with it; a PNG never needs them.
  const std::string png = loader_account({"info", sample("png/alphagamma.png")});
  EXPECT_EQ(occurrences(png, "transferring control:"), 1u) << png;
  EXPECT_EQ(occurrences(png, "file=libheif"), 0u) << png;
  const std::string heif = loader_account({"info", sample("heif/hopper.heif")});
  EXPECT_EQ(occurrences(heif, "transferring control:"), 1u) << heif;
  EXPECT_GE(occurrences(heif, "file=libheif.so.1"), 1u) << heif;
}

TEST(Cli, MapsTheJpegXlDecoderOnlyForJpegXlTiles) {
  // libjxl, and Highway, Brotli and lcms2 with it, are opened by the first JPEG XL raw tile: neither
  // a start nor a PNG nor a raw file of other tiles maps them.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--version"},
        std::vector<std::string>{"info", std::string(OSTREL_TESTDATA) + "/png/alphagamma.png"},
        std::vector<std::string>{"info", std::string(OSTREL_TESTDATA) + "/raw/canon_eos_6d_lossy.dng"}}) {
    const std::string account = loader_account(words);
    for (const char* library : {"file=libjxl", "file=libhwy", "file=libbrotli", "file=liblcms2"}) {
      EXPECT_EQ(occurrences(account, library), 0u) << words.back() << ": " << library << "\n" << account;
    }
  }
}

TEST(Cli, LoadsOpenExrsFullReaderOnlyForTheCompressionsThatNeedIt) {
  // A PNG maps no OpenEXR library.
  const std::string png = loader_account({"info", sample("png/alphagamma.png")});
  for (const char* library : {"file=libOpenEXR", "file=libIex", "file=libIlmThread", "file=libImath"}) {
    EXPECT_EQ(occurrences(png, library), 0u) << library << "\n" << png;
  }
  // A DWAB file needs the full reader, a ZIP file only the core one.
  const std::string dwab =
      loader_account({"info", sample("exr/compression/f16_dwab.exr")});
  EXPECT_EQ(occurrences(dwab, "transferring control:"), 1u) << dwab;
  // The build's program finds the build's module beside itself, as an installed one does, and opens
  // it by the descriptor it examined.
  EXPECT_GE(occurrences(dwab, CHECKED_MODULE), 1u) << dwab;
  EXPECT_GE(occurrences(dwab, "file=libOpenEXR-"), 1u) << dwab;
  const std::string zip =
      loader_account({"info", sample("exr/compression/f16_zip.exr")});
  EXPECT_EQ(occurrences(zip, "libostrel_exr_full.so"), 0u) << zip;
  EXPECT_GE(occurrences(zip, "file=libOpenEXRCore"), 1u) << zip;
}

// Characters, not bytes, as the listing pads them.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t chars = 0;
  for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  for (; chars < width; ++chars) out += ' ';
  return out;
}

// The listing's lines, every one ended by a line feed.
std::vector<std::string> listing_lines(const std::string& text) {
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the listing ends without a line feed";
  return lines_of(text);
}

TEST(CliCommands, ListsEveryCommandInRegistrationOrder) {
  const auto table = ostrel::engine::command_table::rows();
  const Outcome o = run_cli({"commands"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> lines = listing_lines(o.out);
  ASSERT_EQ(lines.size(), 918u);
  ASSERT_EQ(table.size(), 918u);
  for (std::size_t k = 0; k < table.size(); ++k) {
    const auto& row = table[k];
    std::string menu;
    for (const std::string& title : ostrel::engine::command_table::menu_titles(row)) {
      menu += (menu.empty() ? "" : " > ") + title;
    }
    EXPECT_EQ(lines[k], padded(row.id, 44) + " " + padded(row.label, 32) + " " + menu) << "line " << k + 1;
  }
  EXPECT_EQ(lines.front().substr(0, 9), "file.new ");
  EXPECT_EQ(lines.back().substr(0, 17), "actions.setColor ");
  // An id longer than its column pushes the label right; the single space stays.
  EXPECT_TRUE(o.out.find("\nlayer.smartObjects.stackMode.standardDeviation Standard Deviation") !=
              std::string::npos);
}

TEST(CliCommands, JsonRowsCarryEveryField) {
  namespace json = ostrel::base::json;
  const auto table = ostrel::engine::command_table::rows();
  const Outcome o = run_cli({"commands", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(o.out.starts_with("[\n  {\n    \"disabledReason\": ")) << o.out.substr(0, 80);
  const auto parsed = json::parse(o.out);
  ASSERT_TRUE(parsed.has_value());
  const json::Value& list = *parsed;
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), table.size());
  for (std::size_t k = 0; k < table.size(); ++k) {
    const auto& row = table[k];
    const json::Value& entry = list[k];
    ASSERT_EQ(entry["id"], std::string(row.id)) << k;
    EXPECT_EQ(entry["label"], std::string(row.label)) << row.id;
    EXPECT_EQ(entry["menu"], json::Value(ostrel::engine::command_table::menu_titles(row))) << row.id;
    // The notation, then the keys the command takes beyond it, where there are any.
    const std::string params = entry["params"].get<std::string>();
    EXPECT_TRUE(params.starts_with(row.params)) << row.id;
    if (params.size() > row.params.size()) {
      EXPECT_TRUE(params.substr(row.params.size()).starts_with("; also takes {")) << row.id << ": " << params;
      EXPECT_FALSE(row.keys.empty()) << row.id;
    }
    EXPECT_EQ(entry["shortcut"],
              row.shortcut.empty() ? json::Value() : json::Value(std::string(row.shortcut)))
        << row.id;
    const bool enabled = entry["enabled"].get<bool>();
    EXPECT_EQ(entry["disabledReason"].is_null(), enabled) << row.id;
    EXPECT_TRUE(entry["needsDocument"].is_boolean()) << row.id;
    EXPECT_EQ(entry.contains("keywords"), !row.keywords.empty()) << row.id;
    if (!row.keywords.empty()) { EXPECT_EQ(entry["keywords"], std::string(row.keywords)) << row.id; }
    EXPECT_EQ(entry.size(), row.keywords.empty() ? 8u : 9u) << row.id;
  }
  // Without a document: no row is left unbuilt; commands that need one say so.
  const auto at = [&](std::string_view id) -> const json::Value& {
    for (const json::Value& entry : list) {
      if (entry["id"] == std::string(id)) return entry;
    }
    throw std::runtime_error("no row " + std::string(id));
  };
  for (const json::Value& entry : list) EXPECT_NE(entry["disabledReason"], "not available in this build") << entry["id"];
  EXPECT_EQ(at("file.package")["disabledReason"], "no document open");
  EXPECT_EQ(at("file.package")["needsDocument"], true);
  EXPECT_EQ(at("image.detectFaces")["disabledReason"], "no document open");
  EXPECT_EQ(at("filter.gallery.cutout")["disabledReason"], "no document open");
  EXPECT_EQ(at("filter.gallery.cutout")["needsDocument"], true);
  EXPECT_EQ(at("jobs.list")["enabled"], true);
}

// The listing taken before the engine was split into its core and command families stays the same
// byte for byte, except for the rows whose predicates were built or mended since: Undo and Redo
// say there is nothing to step to, Deselect and Inverse say "no selection" also without a
// document, which therefore no longer counts as needing one, the rows of the layer structure
// commands, the filter commands and "plugin.run" need a document, and the other plug-in commands
// are always enabled.
std::string golden(const char* name) {
  std::ifstream in(std::string(OSTREL_CLI_GOLDEN) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("no golden file ") + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces `from` by `to` inside the pretty-printed row of `id`; the row must hold `from`.
void mend_row(std::string& listing, const std::string& id, const std::string& from, const std::string& to) {
  const std::size_t at = listing.find("\n    \"id\": \"" + id + "\",\n");
  ASSERT_NE(at, std::string::npos) << id;
  const std::size_t begin = listing.rfind("\n  {\n", at);
  const std::size_t end = listing.find("\n  }", at);
  ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << id;
  const std::size_t hit = listing.find(from, begin);
  ASSERT_TRUE(hit != std::string::npos && hit < end) << id << ": " << from;
  listing.replace(hit, from.size(), to);
}

// The row of a command built since: the reason it gives without a document, which it needs.
void mend_built(std::string& listing, const std::string& id, const std::string& reason) {
  mend_row(listing, id, "\"disabledReason\": \"not available in this build\"",
           "\"disabledReason\": \"" + reason + "\"");
  mend_row(listing, id, "\"needsDocument\": false", "\"needsDocument\": true");
}

TEST(CliCommands, ListingMatchesTheOneBeforeTheSplit) {
  const Outcome text = run_cli({"commands"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_TRUE(text.out == golden("commands.txt")) << "the text listing changed";

  std::string expected = golden("commands.json");
  const std::string unbuilt = "\"disabledReason\": \"not available in this build\"";
  mend_row(expected, "edit.undo", unbuilt, "\"disabledReason\": \"nothing to undo\"");
  mend_row(expected, "edit.redo", unbuilt, "\"disabledReason\": \"nothing to redo\"");
  for (const char* id : {"select.deselect", "select.inverse"}) {
    mend_row(expected, id, "\"disabledReason\": \"no document open\"",
             "\"disabledReason\": \"no selection\"");
    mend_row(expected, id, "\"needsDocument\": true", "\"needsDocument\": false");
  }
  const auto unbuilt_filters = {"filter.convertForSmartFilters"};
  const ostrel::base::json::Value golden_rows = ostrel::base::json::parse(expected).value();
  for (const ostrel::base::json::Value& row : golden_rows) {
    const std::string id = row["id"].get<std::string>();
    // Color to Alpha is the colour family's, whose rows the golden file already holds.
    const bool filter = id.starts_with("filter.") && id != "filter.other.colorToAlpha" &&
                        std::ranges::none_of(unbuilt_filters, [&](const char* u) { return id == u; });
    if (filter || id == "plugin.run") {
      mend_built(expected, id, "no document open");
    } else if (id.starts_with("plugin.")) {
      mend_row(expected, id, unbuilt, "\"disabledReason\": null");
      mend_row(expected, id, "\"enabled\": false", "\"enabled\": true");
    }
  }
  // The layer structure commands, built since, give their own reasons without a document.
  for (const char* id : {"layer.groupLayers",
                         "layer.select",
                         "layer.moveTo",
                         "layer.translate",
                         "layer.list",
                         "layer.new.backgroundFromLayer",
                         "select.allLayers",
                         "select.deselectLayers",
                         "select.findLayers",
                         "layer.selectLinkedLayers",
                         "layer.align.topEdges",
                         "layer.align.verticalCenters",
                         "layer.align.bottomEdges",
                         "layer.align.leftEdges",
                         "layer.align.horizontalCenters",
                         "layer.align.rightEdges",
                         "layer.linkLayers",
                         "layer.copyToDocument",
                         "layer.setLabelColor",
                         "layer.selectAbove",
                         "layer.selectBelow",
                         "layer.selectTop",
                         "layer.selectBottom",
                         "layer.addAboveToSelection",
                         "layer.addBelowToSelection",
                         "layer.setExpanded",
                         "layer.layerMask.edit"}) {
    mend_built(expected, id, "no document open");
  }
  for (const char* id : {"select.float", "select.drop"}) {
    mend_built(expected, id, "no document");
  }
  mend_built(expected, "image.detectFaces", "no document open");
  const std::pair<const char*, const char*> unbounded[] = {
      {"layer.mergeLayers", "no layer selected"},
      {"layer.new.groupFromLayers", "no layer selected"},
      {"layer.lockLayers", "no layer selected"},
      {"layer.renameLayer", "no layer selected"},
      {"layer.arrange.reverse", "select two or more layers"},
      {"layer.distribute.topEdges", "select three or more layers to distribute"},
      {"layer.distribute.verticalCenters", "select three or more layers to distribute"},
      {"layer.distribute.bottomEdges", "select three or more layers to distribute"},
      {"layer.distribute.leftEdges", "select three or more layers to distribute"},
      {"layer.distribute.horizontalCenters", "select three or more layers to distribute"},
      {"layer.distribute.rightEdges", "select three or more layers to distribute"},
      {"layer.distribute.horizontally", "select three or more layers to distribute"},
      {"layer.distribute.vertically", "select three or more layers to distribute"},
  };
  for (const auto& [id, reason] : unbounded) {
    mend_row(expected, id, unbuilt, "\"disabledReason\": \"" + std::string(reason) + "\"");
  }
  // The special adjustments are built now: they need a document, and the listing of looks does not.
  for (const char* id : {"image.adjustments.shadowsHighlights", "image.adjustments.replaceColor",
                         "image.adjustments.matchColor", "image.adjustments.hdrToning"}) {
    mend_built(expected, id, "no document open");
  }
  // The Channels panel, alpha channel, selection, Quick Mask, Apply Image and Calculations commands are
  // built now: they need a document.
  for (const char* id : {"channel.new",
                         "channel.duplicate",
                         "channel.delete",
                         "channel.rename",
                         "channel.move",
                         "channel.target",
                         "channel.setVisible",
                         "channel.list",
                         "channel.target.composite",
                         "channel.target.layerMask",
                         "channel.target.slot3",
                         "channel.target.slot4",
                         "channel.target.slot5",
                         "channel.target.slot6",
                         "channel.target.slot7",
                         "channel.target.slot8",
                         "channel.target.slot9",
                         "select.saveSelection",
                         "select.loadSelection",
                         "select.loadLuminosity",
                         "select.editInQuickMaskMode",
                         "image.applyImage",
                         "image.calculations"}) {
    mend_built(expected, id, "no document open");
  }
  // Indexed Color, Color Table and the arbitrary canvas rotation are built now: they need a document.
  for (const char* id : {"image.rotation.arbitrary", "image.mode.indexedColor", "image.mode.colorTable"}) {
    mend_built(expected, id, "no document open");
  }
  // Bitmap, Duotone and Multichannel are built now: they need a document.
  for (const char* id : {"image.mode.bitmap", "image.mode.duotone", "image.mode.multichannel"}) {
    mend_built(expected, id, "no document open");
  }
  // The smart-object rows have their predicates now: they need a document.
  for (const char* id : {"layer.smartObjects.convertToSmartObject",
                         "filter.convertForSmartFilters",
                         "layer.smartObjects.newSmartObjectViaCopy",
                         "layer.smartObjects.rasterize",
                         "layer.smartObjects.editContents",
                         "layer.smartObjects.saveContents",
                         "layer.smartObjects.replaceContents",
                         "layer.smartObjects.exportContents",
                         "layer.smartObjects.relinkToFile",
                         "layer.smartObjects.updateModifiedContent",
                         "layer.smartObjects.updateAllModifiedContent",
                         "layer.smartObjects.convertToLayers",
                         "layer.smartObjects.convertToEmbedded",
                         "layer.smartObjects.convertToLinked",
                         "layer.smartFilter.disableSmartFilters",
                         "layer.smartFilter.deleteFilterMask",
                         "layer.smartFilter.disableFilterMask",
                         "layer.smartFilter.blendingOptions",
                         "layer.smartFilter.clearSmartFilters",
                         "layer.smartFilter.setVisible",
                         "layer.smartFilter.setParams",
                         "layer.smartFilter.delete",
                         "layer.smartFilter.move",
                         "layer.smartFilter.transfer"}) {
    mend_built(expected, id, "no document open");
  }
  // Channel Options, spot channels, Split and Merge Channels, Copy and Cut are built now: they need a
  // document.
  for (const char* id : {"channel.options", "channel.newSpot", "channel.mergeSpot", "channel.split",
                         "channel.merge", "edit.copy", "edit.cut"}) {
    mend_built(expected, id, "no document open");
  }
  // The Edit menu is built now: most of it needs a document; the pastes that make one need a clip,
  // and the purges say what there is to purge.
  const std::pair<const char*, const char*> edit_rows[] = {
      {"edit.copyMerged", "no document open"},
      {"edit.paste", "the clipboard is empty"},
      {"file.newFromClipboard", "the clipboard is empty"},
      {"edit.pasteSpecial.pasteInPlace", "no document open"},
      {"layer.new.layerViaCopy", "no document open"},
      {"layer.new.layerViaCut", "no document open"},
      {"layer.mergeVisible", "no document open"},
      {"image.autoTone", "no document open"},
      {"image.autoContrast", "no document open"},
      {"image.autoColor", "no document open"},
      {"edit.toggleLastState", "no document open"},
      {"edit.transform.again", "no document open"},
      {"edit.transform.againCopy", "no document open"},
      {"view.newGuide", "no document open"},
      {"view.moveGuide", "no document open"},
      {"view.editGuide", "no document open"},
      {"view.deleteGuide", "no document open"},
      {"view.clearGuides", "no document open"},
      {"view.setRulerOrigin", "no document open"},
      {"view.resetRulerOrigin", "no document open"},
      {"edit.fade", "no document open"},
      {"edit.purge.undo", "nothing to purge"},
      {"edit.purge.clipboard", "the clipboard is empty"},
      {"edit.purge.histories", "no history to purge"},
      {"edit.purge.all", "nothing to purge"},
      {"edit.contentAwareFill", "no document open"},
      {"edit.deleteAndFillSelection", "no document open"},
      {"edit.contentAwareScale", "no document open"},
      {"edit.defineBrushPreset", "select pixels to define a brush from"},
      {"edit.defineCustomShape", "no document open"},
      {"edit.findAndReplaceText", "no document open"},
  };
  for (const auto& [id, reason] : edit_rows) {
    mend_row(expected, id, unbuilt, "\"disabledReason\": \"" + std::string(reason) + "\"");
    if (std::string_view(reason).find("document") != std::string_view::npos) {
      mend_row(expected, id, "\"needsDocument\": false", "\"needsDocument\": true");
    }
  }
  for (const char* id :
       {"edit.purge.videoCache", "edit.presets.presetManager", "edit.presets.exportImportPresets"}) {
    mend_row(expected, id, unbuilt + ",\n    \"enabled\": false",
             "\"disabledReason\": null,\n    \"enabled\": true");
  }
  // The File menu is built now: the commands on the open document need one; those that open files
  // or run over folders are always enabled.
  for (const char* id :
       {"file.closeAll", "file.closeOthers", "file.revealInFinder", "file.revert", "file.saveACopy",
        "file.placeEmbedded", "file.placeLinked", "file.fileInfo", "file.automate.fitImage",
        "file.automate.conditionalModeChange", "file.scripts.flattenAllLayerEffects",
        "file.scripts.flattenAllMasks", "file.export.layersToFiles", "file.export.colorLookupTables",
        "view.newGuidesFromShape", "view.clearCanvasGuides"}) {
    mend_built(expected, id, "no document open");
  }
  for (const char* id :
       {"file.openAs", "file.automate.batch", "file.scripts.imageProcessor", "file.automate.lensCorrection",
        "file.scripts.loadFilesIntoStack", "file.exrParts", "file.openExrParts", "file.import.wiaSupport"}) {
    mend_row(expected, id, unbuilt + ",\n    \"enabled\": false",
             "\"disabledReason\": null,\n    \"enabled\": true");
  }
  // The pixel-rule selections, colour samplers, Sample Color, the layer-mask view, Isolate Layers and
  // layer picking are built now: each gives its own reason without a document.
  const std::pair<const char*, const char*> selection_rows[] = {
      {"select.magicWand", "no document open"},
      {"select.colorRange", "no document open"},
      {"select.modify.border", "no selection"},
      {"select.modify.smooth", "no selection"},
      {"select.modify.expand", "no selection"},
      {"select.modify.contract", "no selection"},
      {"select.modify.feather", "no selection"},
      {"select.grow", "no selection"},
      {"select.similar", "no selection"},
      {"select.lasso", "no document open"},
      {"select.magneticLasso", "no document open"},
      {"view.colorSamplers.add", "no document open"},
      {"view.colorSamplers.move", "no document open"},
      {"view.colorSamplers.delete", "no document open"},
      {"view.colorSamplers.clear", "no document open"},
      {"view.colorSamplers.list", "no document open"},
      {"document.sampleColor", "no document open"},
      {"view.layerMask", "no document open"},
      {"layer.toggleMaskOverlay", "no document open"},
      {"select.isolateLayers", "no active layer"},
      {"layer.selectInRect", "no document"},
      {"layer.pickAt", "no document"},
  };
  for (const auto& [id, reason] : selection_rows) {
    mend_row(expected, id, unbuilt, "\"disabledReason\": \"" + std::string(reason) + "\"");
    // A row that asks for a selection or an active layer says so without naming the document.
    if (std::string_view(reason).find("document") != std::string_view::npos) {
      mend_row(expected, id, "\"needsDocument\": false", "\"needsDocument\": true");
    }
  }
  // The smart selections on the segmentation models and Remove Background are built now.
  for (const char* id : {"select.quick", "select.object", "select.subject", "select.focusArea", "select.sky",
                         "layer.removeBackground"}) {
    mend_built(expected, id, "no document open");
  }
  // Transform Selection and Select and Mask are built now.
  for (const auto& [id, reason] : {std::pair{"select.transformSelection", "no selection"},
                                   std::pair{"select.refineEdge", "no document open"}}) {
    mend_row(expected, id, unbuilt, "\"disabledReason\": \"" + std::string(reason) + "\"");
    if (std::string_view(reason).find("document") != std::string_view::npos) {
      mend_row(expected, id, "\"needsDocument\": false", "\"needsDocument\": true");
    }
  }
  // Rasterizing a smart object is built now: it needs a document.
  mend_built(expected, "layer.rasterize.smartObject", "no document open");
  mend_row(expected, "image.adjustments.colorLookup.list", unbuilt + ",\n    \"enabled\": false",
           "\"disabledReason\": null,\n    \"enabled\": true");
  // The fill, pattern and gradient commands are built now: most need a document; the pattern
  // library's commands work on the session's built-in patterns without one.
  for (const char* id :
       {"edit.fill", "edit.fillForeground", "edit.fillBackground", "edit.fillForegroundPreserve",
        "edit.fillBackgroundPreserve", "edit.fillHistory", "paint.bucket", "paint.gradient",
        "gradient.fill.create", "gradient.fill.set", "gradient.fill.get", "gradient.fill.stop",
        "edit.definePattern", "layer.newFillLayer.pattern", "layer.fill.pattern.set",
        "layer.fill.solidColor.set"}) {
    mend_built(expected, id, "no document open");
  }
  for (const char* id :
       {"pattern.list", "pattern.rename", "pattern.delete", "pattern.import", "pattern.export"}) {
    mend_row(expected, id, unbuilt + ",\n    \"enabled\": false",
             "\"disabledReason\": null,\n    \"enabled\": true");
  }
  // The document path, clipping path and path edit commands are built now: they need a document.
  for (const char* id :
       {"path.list", "path.info", "path.set", "path.delete", "path.rename", "path.clippingPath.set",
        "path.clippingPath.clear", "path.moveAnchors", "path.moveHandle", "path.bendSegment",
        "path.convertPoint", "path.addAnchor", "path.deleteAnchor"}) {
    mend_built(expected, id, "no document open");
  }
  // The shape layer commands, combining, rasterizing and the shape style clipboard are built now: they
  // need a document.
  for (const char* id :
       {"shape.create", "shape.edit", "shape.info", "shape.rasterize", "path.style.copyFill",
        "path.style.copyStroke", "path.style.pasteFill", "path.style.pasteStroke", "layer.rasterize.shape",
        "layer.combineShapes.unite", "layer.combineShapes.subtractFrontShape",
        "layer.combineShapes.intersectShapeAreas", "layer.combineShapes.excludeOverlappingShapes",
        "layer.combineShapes.mergeShapeComponents"}) {
    mend_built(expected, id, "no document open");
  }
  // The vector mask commands and Stroke Path are built now: they need a document.
  for (const char* id :
       {"layer.vectorMask.add", "layer.vectorMask.fromPath", "layer.vectorMask.edit",
        "layer.vectorMask.delete", "layer.rasterize.vectorMask", "layer.vectorMask.revealAll",
        "layer.vectorMask.hideAll", "layer.vectorMask.currentPath", "layer.vectorMask.enabled",
        "layer.vectorMask.linked", "layer.vectorMask.info", "path.stroke"}) {
    mend_built(expected, id, "no document open");
  }
  // Free Transform Path, Make Selection from Path and Fill Path need a document; the two selection
  // conversions need a selection.
  for (const char* id : {"path.transform", "path.toSelection", "path.fill"}) {
    mend_built(expected, id, "no document open");
  }
  for (const char* id : {"select.toWorkPath", "select.convertToShape"}) {
    mend_row(expected, id, unbuilt, "\"disabledReason\": \"no selection\"");
  }
  // The brush, pencil, painting symmetry, brush settings, preset and key commands are built now.
  for (const auto& [id, reason] :
       {std::pair{"paint.stroke", "no document open"}, std::pair{"paint.pencil", "no document open"},
        std::pair{"paint.setSymmetry", "no document open"},
        std::pair{"paint.symmetryFromPath", "no document open"},
        std::pair{"paint.symmetryDisable", "no active painting symmetry"},
        std::pair{"brush.defineFromSelection", "no document"}}) {
    mend_row(expected, id, unbuilt, "\"disabledReason\": \"" + std::string(reason) + "\"");
    if (std::string_view(reason).starts_with("no document")) {
      mend_row(expected, id, "\"needsDocument\": false", "\"needsDocument\": true");
    }
  }
  for (const char* id : {"brush.presets.list", "brush.presets.save", "brush.presets.update",
                         "brush.presets.delete", "brush.presets.setCurrent", "brush.get", "tools.setBrush",
                         "tools.decreaseBrushSize", "tools.increaseBrushSize", "tools.decreaseBrushHardness",
                         "tools.increaseBrushHardness", "tools.rotateBrush"}) {
    mend_row(expected, id, unbuilt + ",\n    \"enabled\": false",
             "\"disabledReason\": null,\n    \"enabled\": true");
  }
  // The mixer brush, colour replacement, the magic and background erasers and red eye need a document.
  for (const char* id : {"paint.mixerBrush", "paint.colorReplacement", "paint.magicEraser",
                         "paint.backgroundEraser", "paint.redEye"}) {
    mend_built(expected, id, "no document open");
  }
  // The type commands that need no layout are built now: the font list needs nothing, the missing-font
  // and style commands a document.
  mend_row(expected, "type.fonts", unbuilt, "\"disabledReason\": null");
  mend_row(expected, "type.fonts", "\"enabled\": false", "\"enabled\": true");
  for (const char* prefix : {"", "type.characterStyle.", "type.paragraphStyle."}) {
    const auto verbs =
        *prefix ? std::vector<std::string>{"new",   "duplicate", "delete",        "rename", "set",
                                           "apply", "redefine",  "clearOverride", "list"}
                : std::vector<std::string>{"type.replaceAllMissingFonts", "type.resolveMissingFonts"};
    for (const std::string& verb : verbs) {
      mend_built(expected, prefix + verb, "no document open");
    }
  }
  // The brush texture pattern is built now: the session's built-in patterns enable it without a document.
  for (const char* id : {"brush.texturePattern"}) {
    mend_row(expected, id, unbuilt + ",\n    \"enabled\": false",
             "\"disabledReason\": null,\n    \"enabled\": true");
  }
  // Making, editing, formatting, sizing and rasterizing type layers, their info and the default type
  // styles are built now: they need a document (loading defaults asks for a type layer first).
  for (const char* id : {"type.create", "type.edit", "type.setStyle", "type.info", "type.rasterize",
                         "type.rasterizeTypeLayer", "type.increaseSize", "type.decreaseSize",
                         "type.increaseSizeMore", "type.decreaseSizeMore", "type.saveDefaultTypeStyles"}) {
    mend_built(expected, id, "no document open");
  }
  mend_built(expected, "type.loadDefaultTypeStyles", "no active document");
  // The Type menu's attributes, conversions, placeholder text, path text, shapes, type masks, carets and
  // spelling: built now. Those that format the targeted type layers wait for an active document, the
  // others for an open one.
  const auto formatting = {"type.antiAlias.none",
                           "type.antiAlias.sharp",
                           "type.antiAlias.crisp",
                           "type.antiAlias.strong",
                           "type.antiAlias.smooth",
                           "type.antiAlias.windowsLcd",
                           "type.antiAlias.windows",
                           "type.orientation.horizontal",
                           "type.orientation.vertical",
                           "type.openType.standardLigatures",
                           "type.openType.contextualAlternates",
                           "type.openType.discretionaryLigatures",
                           "type.openType.swash",
                           "type.openType.oldstyle",
                           "type.openType.stylisticAlternates",
                           "type.openType.titlingAlternates",
                           "type.openType.ornaments",
                           "type.openType.ordinals",
                           "type.openType.fractions",
                           "type.warpText"};
  for (const char* id : formatting) {
    mend_built(expected, id, "no active document");
  }
  for (const char* id :
       {"type.createWorkPath", "type.convertToShape", "type.convertToParagraphText",
        "type.convertToPointText", "type.attachToPath", "type.detachFromPath", "type.updateAllTextLayers",
        "type.pasteLoremIpsum", "type.createSelection", "type.hitTest", "type.caret", "type.navigate",
        "edit.checkSpelling", "type.insertText"}) {
    mend_built(expected, id, "no document open");
  }
  // Image Size, Canvas Size, Crop, Trim, the bit depths and Duplicate are built now: they need a document.
  for (const char* id : {"image.imageSize", "image.canvasSize", "image.crop", "image.trim",
                         "image.mode.bits8", "image.mode.bits16", "image.mode.bits32", "image.duplicate"}) {
    mend_built(expected, id, "no document open");
  }
  // The slice commands are built now: they need a document; Free Transform needs an active layer.
  for (const char* id :
       {"slice.new", "slice.fromGuides", "slice.set", "slice.promote", "slice.delete", "slice.divide",
        "slice.list", "layer.newLayerBasedSlice", "view.lockSlices", "view.clearSlices"}) {
    mend_built(expected, id, "no document open");
  }
  mend_row(expected, "edit.transform", unbuilt, "\"disabledReason\": \"no active layer\"");
  // New Guide Layout's arithmetic is built now: it needs a document.
  for (const char* id : {"view.newGuideLayout"}) {
    mend_built(expected, id, "no document open");
  }
  // The Layer menu, the layer-style commands and Rasterize Layer Style are built now: all need a
  // document but the two that store and read the Layer Style dialog's defaults.
  for (const char* id : {"layer.layerStyle.dropShadow",
                         "layer.layerStyle.innerShadow",
                         "layer.layerStyle.outerGlow",
                         "layer.layerStyle.innerGlow",
                         "layer.layerStyle.stroke",
                         "layer.layerStyle.colorOverlay",
                         "layer.layerStyle.gradientOverlay",
                         "layer.layerStyle.patternOverlay",
                         "layer.layerStyle.bevelEmboss",
                         "layer.layerStyle.satin",
                         "layer.layerStyle.replace",
                         "layer.layerStyle.clear",
                         "layer.layerMask.apply",
                         "layer.layerMask.fromTransparency",
                         "layer.layerMask.hideSelection",
                         "layer.maskAllObjects",
                         "layer.matting.defringe",
                         "layer.matting.removeBlackMatte",
                         "layer.matting.removeWhiteMatte",
                         "layer.matting.colorDecontaminate",
                         "layer.smartObjects.stackMode.entropy",
                         "layer.smartObjects.stackMode.kurtosis",
                         "layer.smartObjects.stackMode.maximum",
                         "layer.smartObjects.stackMode.mean",
                         "layer.smartObjects.stackMode.median",
                         "layer.smartObjects.stackMode.minimum",
                         "layer.smartObjects.stackMode.range",
                         "layer.smartObjects.stackMode.skewness",
                         "layer.smartObjects.stackMode.standardDeviation",
                         "layer.smartObjects.stackMode.summation",
                         "layer.smartObjects.stackMode.variance",
                         "layer.smartObjects.stackMode.none",
                         "layer.smartObjects.revealInFinder",
                         "layer.layerStyle.blendingOptions",
                         "layer.layerStyle.globalLight",
                         "layer.layerStyle.createLayer",
                         "layer.layerStyle.scaleEffects",
                         "layer.layerStyle.transferEffects",
                         "layer.layerContentOptions",
                         "layer.quickExportAsPng",
                         "layer.exportAs",
                         "layer.rasterize.layerStyle",
                         "layer.setEffectsExpanded",
                         "layer.setEffectsVisible"}) {
    mend_built(expected, id, "no document open");
  }
  // Clone Stamp, Healing Brush and History Brush are built now: they need a document.
  for (const char* id : {"paint.cloneStamp", "paint.healingBrush", "paint.historyBrush"}) {
    mend_built(expected, id, "no document open");
  }
  for (const char* id : {"layer.layerStyle.makeDefault", "layer.layerStyle.defaultFor"}) {
    mend_row(expected, id, unbuilt + ",\n    \"enabled\": false",
             "\"disabledReason\": null,\n    \"enabled\": true");
  }
  // The toning and focus brushes and the Pattern Stamp are built now: they need a document.
  for (const char* id : {"paint.dodge", "paint.burn", "paint.sponge", "paint.blur", "paint.sharpen",
                         "paint.smudge", "paint.patternStamp"}) {
    mend_built(expected, id, "no document open");
  }
  // The Patch, Content-Aware Move, Spot Healing Brush and Remove are built now: they need a document.
  for (const char* id : {"paint.patch", "paint.contentAwareMove", "paint.spotHealing", "paint.remove"}) {
    mend_built(expected, id, "no document open");
  }
  // The miscellaneous layer and edit commands and the stamps are built now: they need a document.
  for (const char* id : {"edit.stroke",
                         "edit.transform.rotate180",
                         "edit.transform.rotate90Cw",
                         "edit.transform.rotate90Ccw",
                         "edit.transform.flipHorizontal",
                         "edit.transform.flipVertical",
                         "edit.pasteSpecial.pasteInto",
                         "edit.pasteSpecial.pasteOutside",
                         "select.reselect",
                         "image.adjustments.equalize",
                         "image.revealAll",
                         "layer.new.layerFromBackground",
                         "layer.layerStyle.copyLayerStyle",
                         "layer.layerStyle.pasteLayerStyle",
                         "layer.layerStyle.hideAllEffects",
                         "layer.layerStyle.showAllEffects",
                         "layer.layerMask.enabled",
                         "layer.layerMask.linked",
                         "layer.rasterize.layer",
                         "layer.rasterize.allLayers",
                         "layer.rasterize.type",
                         "layer.rasterize.fillContent",
                         "layer.delete.hiddenLayers",
                         "file.scripts.deleteAllEmptyLayers",
                         "layer.ungroupLayers",
                         "layer.hideLayers",
                         "layer.showLayers",
                         "layer.toggleLockTransparency",
                         "layer.showOnly"}) {
    mend_built(expected, id, "no document open");
  }
  for (const char* id : {"layer.stampVisible", "layer.stampDown"}) {
    mend_built(expected, id, "no document");
  }
  // The preference commands are built now and never disabled.
  for (const char* id : {"prefs.get", "prefs.set", "prefs.reset", "edit.preferences.general",
                         "edit.preferences.interface", "edit.preferences.workspace", "edit.preferences.tools",
                         "edit.preferences.historyLog", "edit.preferences.fileHandling", "edit.preferences.export",
                         "edit.preferences.performance", "edit.preferences.scratchDisks", "edit.preferences.cursors",
                         "edit.preferences.transparencyAndGamut", "edit.preferences.unitsAndRulers",
                         "edit.preferences.guidesGridAndSlices", "edit.preferences.plugIns", "edit.preferences.type",
                         "edit.preferences.enhancedControls", "edit.preferences.rawDefaults",
                         "edit.preferences.integrations", "edit.keyboardShortcuts", "edit.menus", "edit.toolbar"}) {
    mend_row(expected, id, unbuilt + ",\n    \"enabled\": false", "\"disabledReason\": null,\n    \"enabled\": true");
  }
  // Warp with its split and grid commands, the distortions and Perspective Crop are built now: the
  // warp rows need an active layer, the smart-object Warp a document, the others an open document.
  for (const char* id :
       {"edit.transform.warp", "edit.transform.splitWarpCrosswise", "edit.transform.splitWarpHorizontally",
        "edit.transform.splitWarpVertically", "edit.transform.removeWarpSplit", "edit.transform.warpGrid"}) {
    mend_row(expected, id, unbuilt, "\"disabledReason\": \"no active layer\"");
  }
  mend_built(expected, "layer.smartObjects.warp", "no document");
  for (const char* id : {"edit.puppetWarp", "layer.smartObjects.puppetWarp", "edit.perspectiveWarp",
                         "layer.smartObjects.perspectiveWarp", "image.perspectiveCrop"}) {
    mend_built(expected, id, "no document open");
  }
  // The artboard, frame, comp, note, variable, video, timeline and measurement commands, built since.
  for (const ostrel::base::json::Value& row : golden_rows) {
    const std::string id = row["id"].get<std::string>();
    const auto starts = [&](std::initializer_list<const char*> prefixes) {
      return std::ranges::any_of(prefixes, [&](const char* p) { return id.starts_with(p); });
    };
    if (id == "image.analysis.selectDataPoints" || id == "measurementLog.list" || id == "measurementLog.export") {
      mend_row(expected, id, unbuilt, "\"disabledReason\": null");
      mend_row(expected, id, "\"enabled\": false", "\"enabled\": true");
    } else if (id == "measurementLog.delete") {
      mend_row(expected, id, unbuilt, "\"disabledReason\": \"the Measurement Log is empty\"");
    } else if (id == "layer.artboard.set" || id == "view.clearSelectedArtboardGuides" || id == "layer.artboard.addBeside") {
      mend_row(expected, id, unbuilt, "\"disabledReason\": \"select an artboard (or a layer inside one)\"");
    } else if (starts({"timeline.", "layer.videoLayers.", "image.variables."}) || id == "layer.rasterize.video" ||
               id == "file.import.videoFramesToLayers" || id == "file.export.renderVideo" || id == "image.applyDataSet" ||
               id == "file.import.variableDataSets" || id == "file.export.dataSetsAsFiles" || id == "variables.list" ||
               id == "layer.new.frameFromLayers") {
      mend_built(expected, id, "no document");
    } else if (starts({"layerComp.", "count.", "notes.", "image.analysis.", "layer.new.artboard"}) ||
               id == "file.export.layerCompsToFiles" || id == "file.export.artboardsToFiles" ||
               id == "file.export.artboardsToPdf" || id == "file.import.notes" || id == "layer.new.frame") {
      mend_built(expected, id, "no document open");
    }
  }
  // The action commands (Load and Save Actions among them), Browse, the script events, the droplets,
  // Contact Sheet II and Statistics are built now: always enabled.
  for (const ostrel::base::json::Value& row : golden_rows) {
    const std::string id = row["id"].get<std::string>();
    const bool automation = id == "file.scripts.browse" || id == "file.scripts.scriptEventsManager" ||
                            id == "file.automate.createDroplet" || id == "file.automate.runDroplet" ||
                            id == "file.automate.contactSheetII" || id == "file.scripts.statistics";
    if (id.starts_with("actions.") || automation) {
      mend_row(expected, id, unbuilt, "\"disabledReason\": null");
      mend_row(expected, id, "\"enabled\": false", "\"enabled\": true");
    }
  }
  for (const char* id : {"edit.autoAlignLayers", "edit.autoBlendLayers"}) mend_built(expected, id, "no document open");
  // The web output commands are built now; Export Preferences needs no document.
  for (const char* id : {"file.export.saveForWebLegacy", "file.export.quickExport", "file.generate.imageAssets"})
    mend_built(expected, id, "no document open");
  mend_row(expected, "file.export.exportPreferences", unbuilt, "\"disabledReason\": null");
  mend_row(expected, "file.export.exportPreferences", "\"enabled\": false", "\"enabled\": true");
  // Printing, Package and Paths to Illustrator are built now: the printer queries need no document.
  for (const char* id : {"file.print", "file.printOneCopy", "file.package", "file.export.pathsToIllustrator"})
    mend_built(expected, id, "no document open");
  for (const char* id : {"file.print.printers", "file.print.page", "file.printers"}) {
    mend_row(expected, id, unbuilt, "\"disabledReason\": null");
    mend_row(expected, id, "\"enabled\": false", "\"enabled\": true");
  }
  // The panorama and HDR merges take their images from files as well: always enabled.
  for (const char* id : {"file.automate.ruvedozavi", "file.automate.mergeToHdrPro"}) {
    mend_row(expected, id, unbuilt, "\"disabledReason\": null");
    mend_row(expected, id, "\"enabled\": false", "\"enabled\": true");
  }
  mend_built(expected, "file.automate.cropAndStraightenPhotos", "no document open");
  // The brush preset group and import commands, Migrate Presets and the document and export presets
  // are built now, and always enabled.
  for (const char* id : {"brush.presets.rename", "brush.presets.move", "brush.presets.moveGroup",
                         "brush.presets.renameGroup", "brush.presets.deleteGroup", "brush.presets.importAbr",
                         "brush.presets.importImage", "edit.presets.migratePresets", "file.export.presets.list",
                         "file.export.presets.get", "file.export.presets.save", "file.export.presets.delete",
                         "document.presets.list", "document.presets.get", "document.presets.save",
                         "document.presets.delete", "document.recent.list", "document.recent.add"}) {
    mend_row(expected, id, unbuilt + ",\n    \"enabled\": false", "\"disabledReason\": null,\n    \"enabled\": true");
  }
  // The gradient, style, shape, pattern and tool preset commands, the clone sources and the gradient
  // import are built now: those that change a document need one, the others are always enabled.
  for (const ostrel::base::json::Value& row : golden_rows) {
    const std::string id = row["id"].get<std::string>();
    const bool presets = id.starts_with("gradient.presets.") || id.starts_with("style.presets.") ||
                         id.starts_with("shape.presets.") || id.starts_with("pattern.presets.") ||
                         id.starts_with("tool.presets.") || id.starts_with("cloneSource.");
    if (!presets) continue;
    if (id == "gradient.presets.apply" || id == "style.presets.apply" || id == "style.presets.new" ||
        id == "shape.presets.place" || id == "pattern.presets.apply" || id == "pattern.presets.new") {
      mend_built(expected, id, "no document open");
    } else {
      mend_row(expected, id, unbuilt + ",\n    \"enabled\": false", "\"disabledReason\": null,\n    \"enabled\": true");
    }
  }
  // The folder runs say what each written input met.
  for (const char* id : {"file.automate.batch", "file.scripts.imageProcessor", "file.automate.runDroplet"})
    mend_row(expected, id, "→ {files, errors} (an input whose output name was already written in the run goes to errors)",
             "→ {files, errors, warnings} (an input whose output name was already written in the run goes to errors; "
             "warnings: {file, output, warnings} for each written input whose reading met something, then what the "
             "output format loses, said once a run)");
  // Rows found by what they do carry the words a user searches for.
  for (const auto& row : ostrel::engine::command_table::rows()) {
    if (row.keywords.empty() || row.id == "select.rect") continue;
    const std::string id_line = "\"id\": \"" + std::string(row.id) + "\",\n";
    mend_row(
        expected, std::string(row.id), id_line,
        id_line + "    \"keywords\": " + ostrel::base::json::Value(std::string(row.keywords)).dump() + ",\n");
  }
  const Outcome json = run_cli({"commands", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  // A row names the keys its command takes beyond its notation after it (the catalog's tests hold
  // which): those rows' notations are the golden ones, followed by the keys.
  const auto listed = ostrel::base::json::parse(json.out);
  ASSERT_TRUE(listed && listed->is_array());
  for (const ostrel::base::json::Value& entry : *listed) {
    const std::string id = entry["id"].get<std::string>();
    const std::string params = entry["params"].get<std::string>();
    const std::size_t more = params.rfind("; also takes {");
    if (more == std::string::npos) continue;
    mend_row(expected, id, "\"params\": " + ostrel::base::json::Value(params.substr(0, more)).dump() + ",",
             "\"params\": " + ostrel::base::json::Value(params).dump() + ",");
  }
  if (json.out == expected) return;
  // Name the first row that differs rather than printing two listings of 370 kB.
  std::size_t at = 0;
  while (at < expected.size() && at < json.out.size() && expected[at] == json.out[at]) ++at;
  const std::size_t row = expected.find("\"id\": ", expected.rfind("\n  {\n", at));
  ADD_FAILURE() << "the JSON listing differs first at byte " << at << ", in the row "
                << expected.substr(row, expected.find('\n', row) - row);
}

TEST(CliCommands, Filters) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::string err = {};
  };
  const std::string jobs = padded("jobs.list", 44) + " " + padded("List Background Jobs", 32) + " \n" +
                           padded("jobs.cancel", 44) + " " + padded("Cancel Background Job", 32) + " \n";
  const Case cases[] = {
      {{"commands", "--filter", "JOBS."}, jobs},
      {{"commands", "stray", "--filter=jobs."}, jobs},
      // The last one counts, and the one not read is said.
      {{"commands", "--filter", "other", "--filter", "jobs."}, jobs,
       "warning: --filter given twice: only the last value `jobs.` counts\n"},
      {{"commands", "--json", "--filter", "no command has this"}, "[]\n"},
      {{"commands", "--filter", "no command has this"}, ""},
      {{"commands", "--filter", "cmd+l"}, ""},  // shortcuts are not searched
      // Each word of several, in any order, begins a word of the row.
      {{"commands", "--filter", "background list jobs"},
       padded("jobs.list", 44) + " " + padded("List Background Jobs", 32) + " \n"},
      {{"commands", "--filter", "job CANCEL"}, padded("jobs.cancel", 44) + " " + padded("Cancel Background Job", 32) + " \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_cli(c.words), (Outcome{0, c.out, c.err})) << testing::PrintToString(c.words);
  }
  const Outcome upper = run_cli({"commands", "--json", "--filter", "LAYER"});
  const Outcome lower = run_cli({"commands", "--json", "--filter", "layer"});
  EXPECT_EQ(upper, lower);
  EXPECT_GT(upper.out.size(), 1000u);
  // The marquee keywords make the rectangle selection a match.
  EXPECT_NE(run_cli({"commands", "--filter", "Marquee"}).out.find("select.rect "), std::string::npos);
}

// Commands found by what they do, through their keywords and menus: the panorama merge has an
// invented name and the type commands do not say "text".
TEST(CliCommands, FindsCommandsByWhatTheyDo) {
  const auto ids = [](const Outcome& o) {
    std::vector<std::string> found;
    for (const std::string& line : listing_lines(o.out)) found.push_back(line.substr(0, line.find(' ')));
    return found;
  };
  const auto has = [](const std::vector<std::string>& found, std::string_view id) {
    return std::ranges::find(found, id) != found.end();
  };
  EXPECT_EQ(ids(run_cli({"commands", "--filter", "panorama"})),
            std::vector<std::string>{"file.automate.ruvedozavi"});
  EXPECT_EQ(ids(run_cli({"commands", "--filter", "STITCH"})),
            std::vector<std::string>{"file.automate.ruvedozavi"});
  const std::vector<std::string> hdr = ids(run_cli({"commands", "--filter", "hdr"}));
  EXPECT_TRUE(has(hdr, "file.automate.mergeToHdrPro") && has(hdr, "image.adjustments.hdrToning"));
  EXPECT_EQ(ids(run_cli({"commands", "--filter", "exposures"})),
            std::vector<std::string>{"file.automate.mergeToHdrPro"});
  const std::vector<std::string> text = ids(run_cli({"commands", "--filter", "text"}));
  for (const char* id : {"type.edit", "type.create", "type.setStyle", "layer.rasterize.type"})
    EXPECT_TRUE(has(text, id)) << id;
  EXPECT_LT(text.size(), 918u / 4);
  EXPECT_TRUE(has(ids(run_cli({"commands", "--filter", "resize"})), "image.imageSize"));
  EXPECT_TRUE(has(ids(run_cli({"commands", "--filter", "Image > Mode"})), "image.mode.bitmap"));  // by menu
  // The same rule in JSON, with the keywords in the row.
  const auto json = ostrel::base::json::parse(run_cli({"commands", "--json", "--filter", "panorama"}).out);
  ASSERT_TRUE(json.has_value() && json->size() == 1);
  EXPECT_EQ((*json)[0]["keywords"], "panorama, stitch, photomerge");
}

}  // namespace
