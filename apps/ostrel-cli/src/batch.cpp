// The batch subcommand (an action played over every image of a folder, each in a fresh session)
// and the droplet subcommand (a saved droplet run on files and folders).

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <new>

#include <fmt/core.h>

#include "actions_file.hpp"
#include "export_opts.hpp"
#include "handlers.hpp"
#include "output.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/automation/files.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cmds/catalog.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/io/output_format.hpp"
#include "progress.hpp"
#include "standard_streams.hpp"

namespace ostrel::cli {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

constexpr std::array<std::string_view, 12> DOCUMENT_EXTENSIONS = {
    "af", "psd", "psb", "pdn", "ora", "kra", "krz", "afpub", "ostrel", "qelpak", "afphoto", "afdesign"};
// The batch saves the result itself.
constexpr std::array<std::string_view, 7> SKIPPED_STEP_IDS = {"view.zoomIn",      "view.zoomOut",
                                                              "view.fitOnScreen", "view.actualPixels",
                                                              "file.save",        "file.saveAs",
                                                              "file.saveACopy"};

// What the allocator may keep free between two inputs.
constexpr std::size_t BATCH_KEEP_FREE = std::size_t{128} << 20;

// A name or message in a log line, escaped: a file named "a.jpg\nFAIL  b.jpg" must not write a line
// of its own.
std::string shown(const std::string& text) { return base::escaped_line_text(text); }
std::string shown(const fs::path& path) { return shown(path.native()); }

std::string os_text(const std::error_code& ec) { return ec.message(); }

void line(Writer& w, std::string_view text) { (void)w.write(fmt::format("{}\n", text)); }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text after the last "." of the name, unless the dot starts the name.
std::optional<std::string> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

bool is_input(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!fs::is_regular_file(entry.path(), ec)) return false;
  const std::optional<std::string> ext = extension_of(entry.path().filename().native());
  if (!ext) return false;
  const std::string lower = lower_ascii(*ext);
  if (std::ranges::find(DOCUMENT_EXTENSIONS, lower) != DOCUMENT_EXTENSIONS.end()) return true;
  return codecs::format::from_extension(fmt::format("x.{}", lower)).has_value();
}

std::vector<std::string> strings_of(const Value& reply, const char* key) {
  std::vector<std::string> out;
  if (!reply.is_object()) return out;
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_array()) return out;
  for (const Value& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// What one input's open and save reported: the input's own (what reading it met, and fonts its
// document lacks) apart from what the output format loses.
struct Processed {
  std::vector<std::string> own;
  std::vector<std::string> saved;
};

// One input in a fresh session: opened, played, saved.
std::expected<Processed, std::string> process(const LoadedActions& loaded, const fs::path& input,
                                              const fs::path& output, std::string_view format,
                                              const automation::ExportOptions& options) {
  automation::Headless headless = automation::Headless::trusted_local();
  headless.session().actions.actions = loaded.actions;
  auto opened = headless.open(input.native());
  if (!opened) return std::unexpected(opened.error().message());
  Processed out{strings_of(*opened, "warnings"), {}};
  for (const engine::ActionStep& step : loaded.steps) {
    if (std::ranges::find(SKIPPED_STEP_IDS, step.id) != SKIPPED_STEP_IDS.end()) continue;
    auto result = headless.command_start(step.id, step.params.get(), true);
    if (!result) return std::unexpected(fmt::format("`{}`: {}", base::echoed(step.id), result.error().message()));
    if (auto nested = engine::actions_cmds::nested_failure(step.id, *result))
      return std::unexpected(fmt::format("`{}`: {}", base::echoed(step.id), *nested));
    for (std::string& text : strings_of(*result, "warnings"))
      if (std::ranges::find(out.own, text) == out.own.end()) out.own.push_back(std::move(text));
  }
  // The save names the fonts again; they are the document's, not the format's.
  std::vector<std::string> fonts;
  if (const engine::DocState* state = headless.session().active_doc())
    fonts = missing_font_warnings(automation::files::missing_fonts(state->document()));
  auto saved = headless.save(std::nullopt, std::string_view(output.native()), format, options);
  if (!saved) return std::unexpected(saved.error().message());
  for (std::string& text : strings_of(*saved, "warnings")) {
    if (std::ranges::find(fonts, text) == fonts.end()) {
      out.saved.push_back(std::move(text));
    } else if (std::ranges::find(out.own, text) == out.own.end()) {
      out.own.push_back(std::move(text));
    }
  }
  return out;
}

}  // namespace

HandlerResult batch(const Args& args, Writer& out, Writer& err) {
  const std::optional<std::string> actions = args.get("--actions");
  if (!actions) return std::unexpected(std::string("batch needs --actions <file>"));
  const std::optional<std::string> in = args.get("--in");
  if (!in) return std::unexpected(std::string("batch needs --in <dir>"));
  const std::optional<std::string> out_dir = args.get("--out");
  if (!out_dir) return std::unexpected(std::string("batch needs --out <dir>"));
  // Every output is named for the format, so a format nothing writes fails the whole run: before
  // anything is read.
  if (const std::optional<std::string> format = args.get("--format"))
    if (auto refused = io::output_refusal("", *format)) return std::unexpected(std::move(*refused));
  const InterruptNotice notice;
  cmds::catalog::install();
  auto loaded = load_actions_file(*actions, args.get("--action"));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const std::string actions_shown = stream_or_path(*actions, false);
  // Every step the run plays is checked before any input is read.
  for (std::size_t i = 0; i < loaded->steps.size(); ++i) {
    const engine::ActionStep& step = loaded->steps[i];
    if (std::ranges::find(SKIPPED_STEP_IDS, step.id) != SKIPPED_STEP_IDS.end()) continue;
    if (!engine::commands::find(step.id))
      return std::unexpected(
          fmt::format("{}: step {}: {}", actions_shown, i + 1, engine::EngineError::unknown_command(step.id).message()));
    if (auto fault = engine::actions_cmds::params_fault(step))
      return std::unexpected(fmt::format("{}: step {} {}", actions_shown, i + 1, *fault));
  }
  engine::StepList plays = loaded->steps;
  if (auto fault = engine::actions_cmds::actions_fault(engine::actions_cmds::called_actions(loaded->actions, plays)))
    return std::unexpected(fmt::format("{}: {}", actions_shown, *fault));
  for (const std::string& warning : loaded->warnings) line(err, fmt::format("warning: {}", shown(warning)));
  auto options = export_opts(args);
  if (!options) return std::unexpected(std::move(options.error()));
  // Without --format every output keeps its input's format, which the flags may suit or not.
  if (const std::optional<std::string> format = args.get("--format"))
    for (const std::string& warning : unused_output_flags(args, *format, *out_dir))
      line(err, fmt::format("warning: {}", warning));

  if (!args.has("--in-place")) {
    std::error_code a, b;
    const fs::path real_in = fs::canonical(*in, a);
    const fs::path real_out = fs::canonical(*out_dir, b);
    if (!a && !b && real_in == real_out)
      return std::unexpected(fmt::format(
          "--out {} is the --in folder, so the results would replace the originals: choose another --out folder, "
          "or pass --in-place to overwrite them",
          *out_dir));
  }
  // The listing is taken once, before anything is written: a folder that cannot be listed leaves
  // no output folder behind, and outputs written into the --in folder are never inputs.
  std::error_code ec;
  std::vector<fs::path> inputs;
  fs::directory_iterator it(*in, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", *in, os_text(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_input(*it)) inputs.push_back(it->path());
  }
  std::stable_sort(inputs.begin(), inputs.end());
  fs::create_directories(*out_dir, ec);
  if (ec) return std::unexpected(os_text(ec));

  std::optional<std::string> format = args.get("--format");
  if (format && format->starts_with('.')) format->erase(0, 1);
  cmds::file_cmds::OutputClaims claims;
  cmds::file_cmds::RunWarnings said;
  std::int32_t succeeded = 0;
  std::int32_t failed = 0;
  for (const fs::path& input : inputs) {
    const std::string name = input.filename().native();
    const std::size_t dot = name.rfind('.');
    const std::string ext = format ? *format : name.substr(dot + 1);
    const fs::path output = fs::path(*out_dir) / fmt::format("{}.{}", name.substr(0, dot), ext);
    std::expected<Processed, std::string> done;
    if (auto refused = claims.check(output.native())) {
      done = std::unexpected(std::move(*refused));
    } else {
      const ShowProgress progress(shown_name(input.native()));
      try {
        done = process(*loaded, input, output, ext, *options);
      } catch (const std::bad_alloc&) {
        // This input's session is gone with its memory; the next input starts afresh.
        done = std::unexpected(std::string("not enough memory to process it; nothing was written for it"));
      }
    }
    // Each input's session is gone: what it left behind would only add to the next one's peak.
    // The allocator's free pages are the exception, up to a bound: the next input of about the
    // same size takes them again.
    automation::release_memory(BATCH_KEEP_FREE);
    if (!done) {
      ++failed;
      release_waiting_reader(output.native());
      line(err, fmt::format("FAIL  {}: {}", shown(input), shown(done.error())));
      continue;
    }
    ++succeeded;
    claims.record(output.native(), input.native());
    line(out, fmt::format("ok    {} -> {}", shown(input), shown(output)));
    // An input's own warnings name it, as the lines above do, so that a log split up (GNU parallel,
    // grep) still says which file is damaged; what the output format loses holds for every input
    // from here on, and is said once, for the run.
    const cmds::file_cmds::RunWarnings::Told told = said.after(std::move(done->own), done->saved);
    for (const std::string& warning : told.own) line(err, fmt::format("warning: {}: {}", shown(input), shown(warning)));
    for (const std::string& notice : told.notices) line(err, fmt::format("warning: {}", shown(notice)));
  }
  line(out, fmt::format("{} succeeded, {} failed", succeeded, failed));
  if (failed > 0) return std::unexpected(fmt::format("{} file(s) failed", failed));
  return {};
}

HandlerResult droplet(const Args& args, Writer& out, Writer& err) {
  if (args.positionals.empty()) return std::unexpected(std::string("droplet needs <file.ostreldroplet> and inputs"));
  if (args.positionals.size() == 1)
    return std::unexpected(std::string("droplet needs at least one input file or folder"));
  const InterruptNotice notice;
  cmds::catalog::install();
  Value params{{"droplet", args.positionals[0]},
               {"input", std::vector<std::string>(args.positionals.begin() + 1, args.positionals.end())}};
  if (const std::optional<std::string> output = args.get("--out")) params["output"] = *output;
  engine::Session session;
  auto result = session.execute("file.automate.runDroplet", std::move(params));
  if (!result) return std::unexpected(result.error().message());
  const auto text = [](const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  // What each written file met follows its line, as in batch: its own warnings naming its input,
  // the run's notices first met there without a name.
  const auto warnings_of = [&](const Value& file) {
    std::vector<std::string> said;
    const auto all = result->find("warnings");
    if (all == result->end() || !all->is_array()) return said;
    for (const Value& entry : *all) {
      if (!entry.is_object() || entry.value("output", Value()) != file) continue;
      const std::string input = text(entry.value("file", Value()));
      for (const std::string& warning : strings_of(entry, "warnings"))
        said.push_back(fmt::format("{}: {}", shown(input), shown(warning)));
      for (std::string& notice : strings_of(entry, "notices")) said.push_back(shown(notice));
      break;
    }
    return said;
  };
  const auto member_of = [&](const char* key) -> const Value* {
    const auto it = result->find(key);
    return it != result->end() && it->is_array() ? &*it : nullptr;
  };
  const Value* inputs = member_of("inputs");
  if (const Value* files = member_of("files"))
    for (std::size_t k = 0; k < files->size(); ++k) {
      const Value& file = (*files)[k];
      // Named as batch names them, input first, so that one grep finds a file's whole story.
      if (inputs && k < inputs->size()) {
        line(out, fmt::format("ok    {} -> {}", shown(text((*inputs)[k])), shown(text(file))));
      } else {
        line(out, fmt::format("ok    {}", shown(text(file))));
      }
      warn_all(err, warnings_of(file));
    }
  std::size_t count = 0;
  if (const Value* errors = member_of("errors")) {
    for (const Value& e : *errors) {
      const auto member = [&](const char* key) {
        if (!e.is_object()) return std::string();
        const auto m = e.find(key);
        return m == e.end() ? std::string() : text(*m);
      };
      line(err, fmt::format("FAIL  {}: {}", shown(member("file")), shown(member("error"))));
    }
    count = errors->size();
  }
  if (count > 0) return std::unexpected(fmt::format("{} file(s) failed", count));
  return {};
}

}  // namespace ostrel::cli
