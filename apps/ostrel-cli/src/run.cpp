// The run subcommand: open or create one document, run engine commands on it in order, save it.

#include <algorithm>
#include <new>
#include <set>
#include <type_traits>

#include <fmt/core.h>

#include "export_opts.hpp"
#include "handlers.hpp"
#include "ostrel/automation/files.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/io/files.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/output_format.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "standard_streams.hpp"

namespace ostrel::cli {
namespace {

using base::json::Value;

// A refused allocation that the road below did not turn into its own refusal ends the run where it
// was met, in the servers' words: the file --out names is not touched.
template <class F>
auto or_no_memory(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    if constexpr (std::is_same_v<decltype(f()), HandlerResult>) {
      return std::unexpected(std::string(automation::NO_MEMORY_FOR_REQUEST));
    } else {
      return std::unexpected(automation::AutomationError::message(automation::NO_MEMORY_FOR_REQUEST));
    }
  }
}

struct Step {
  std::string id;
  Value params = Value::object();
};

// A key given twice would run the command with one of its values and the other unread.
base::json::Result<Value> parse_params(std::string_view text) {
  return base::json::parse(text, base::json::Duplicates::Refuse);
}

std::vector<std::string> strings_of(const Value& reply, const char* key) {
  std::vector<std::string> out;
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_array()) return out;
  for (const Value& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// The missing-font warnings of the active document not written before in this run.
std::vector<std::string> new_font_warnings(const automation::Headless& headless, std::set<std::string>& warned) {
  std::vector<std::string> fresh;
  const engine::DocState* state = headless.session().active_doc();
  if (!state) return fresh;
  for (std::string& text : missing_font_warnings(automation::files::missing_fonts(state->document())))
    if (warned.insert(text).second) fresh.push_back(std::move(text));
  return fresh;
}

// The steps of a run for a band road to look at; none where a --params comes before any --cmd or is
// not JSON, which the session road then says.
std::optional<std::vector<Step>> band_steps(const Args& args) {
  std::vector<Step> steps;
  for (const Flag& flag : args.flags) {
    if (flag.name == "--cmd") {
      steps.push_back(Step{flag.value.value_or("")});
    } else if (flag.name == "--params") {
      if (steps.empty()) return std::nullopt;
      auto parsed = parse_params(flag.value.value_or(""));
      if (!parsed) return std::nullopt;
      steps.back().params = std::move(*parsed);
    }
  }
  return steps;
}

// Plug-ins installed and then one command on a flat file written straight out as a flat file: where
// the command can be made a band of rows at a time, the file goes through it band by band without
// the session holding its picture, with the lines and warnings the session road gives. Nothing when
// it cannot (nothing is then written, and the session road installs the plug-ins again, which
// replaces them with the same).
std::optional<HandlerResult> band_filtered(const Args& args, const std::string& source, const std::string& output,
                                           const std::optional<std::string>& format,
                                           const automation::ExportOptions& options, automation::Headless& headless,
                                           Writer& out, Writer& err) {
  if (!base::is_utf8(source) || !base::is_utf8(output)) return std::nullopt;
  std::optional<std::vector<Step>> given = band_steps(args);
  if (!given || given->empty()) return std::nullopt;
  std::vector<Step>& steps = *given;
  std::optional<Step> step = std::move(steps.back());
  steps.pop_back();
  // An install that refuses to replace would refuse when the session road installs again.
  for (const Step& install : steps) {
    if (install.id != "plugin.install" || !install.params.is_object()) return std::nullopt;
    const auto replace = install.params.find("replace");
    if (replace != install.params.end() && !(replace->is_boolean() && replace->get<bool>()))
      return std::nullopt;
  }
  std::vector<Value> installed;
  for (Step& install : steps) {
    auto result = headless.command_start(install.id, install.params, true);
    if (!result) return std::nullopt;
    installed.push_back(Value{{"command", install.id}, {"result", std::move(*result)}});
  }
  std::optional<engine::BandFilter> band;
  for (const auto offered : engine::services().band_filters)
    if ((band = offered(step->id, step->params))) break;
  if (!band) return std::nullopt;
  io::LayerBandChange change;
  change.reach = band->reach;
  if (band->change)
    change.change = [&](const raster::Surface& rows, const geom::Rect& rect,
                        const geom::Rect& canvas) -> std::expected<raster::Surface, std::string> {
      auto changed = band->change(rows, rect, canvas);
      if (!changed) return std::unexpected(changed.error().message());
      return std::move(*changed);
    };
  change.rows = band->rows;
  if (band->resize)
    change.resize = [&](std::uint32_t width, std::uint32_t height,
                        float resolution) -> std::optional<io::BandResize> {
      std::optional<engine::BandResize> sized = band->resize(width, height, resolution);
      if (!sized) return std::nullopt;
      return io::BandResize{sized->width, sized->height, sized->resolution, std::move(sized->source_rows)};
    };
  std::optional<ShowProgress> progress(std::in_place, fmt::format("saving {}", shown_name(*args.get("--out"))));
  auto done = automation::files::convert_changed(
      source, output, format ? std::optional<std::string_view>(*format) : std::nullopt, options, change,
      engine::allocation::documents_budget(headless.session()));
  progress.reset();
  if (!done) return std::nullopt;
  if (!*done) return std::unexpected(done->error().message());
  auto& converted = **done;
  std::set<std::string> warned(converted.open_warnings.begin(), converted.open_warnings.end());
  warn_all(err, converted.open_warnings);
  for (const Value& line : installed)
    if (WriteResult written = print_json(out, line, true); !written)
      return std::unexpected(std::move(written.error()));
  Value line{{"command", step->id}, {"result", band->result(converted.layer)}};
  if (WriteResult written = print_json(out, line, true); !written) return std::unexpected(std::move(written.error()));
  std::vector<std::string> fresh;
  for (std::string& text : converted.saved)
    if (warned.insert(text).second) fresh.push_back(std::move(text));
  warn_all(err, fresh);
  return HandlerResult{};
}

// One command that only writes a file of a flat file's document, run without a save: where the
// command can make its file from the file's rows as they are read, it does, without the session
// holding the picture, with the lines and warnings the session road gives. Nothing when it cannot
// (nothing is then written, and the session road runs it).
std::optional<HandlerResult> band_exported(const Args& args, const std::string& source,
                                           automation::Headless& headless, Writer& out, Writer& err) {
  if (!base::is_utf8(source)) return std::nullopt;
  std::optional<std::vector<Step>> steps = band_steps(args);
  if (!steps || steps->size() != 1) return std::nullopt;
  const Step step = std::move(steps->front());
  std::optional<engine::BandExport> band;
  for (const auto offered : engine::services().band_exports)
    if ((band = offered(step.id, step.params))) break;
  if (!band) return std::nullopt;
  std::optional<engine::EngineResult<Value>> result;
  const auto use = [&](const doc::Document& document, const automation::files::FlatRowsFeed& rows) {
    if (!band->takes(document)) return false;
    const engine::BandExport::Feed feed = [&](codecs::BandEncoder& encoder) -> engine::EngineResult<void> {
      if (auto fed = rows(encoder); !fed)
        return engine::fail(engine::EngineError::failed(std::move(fed.error())));
      return {};
    };
    const ShowProgress progress(step.id);
    result = band->run(headless.session(), document, feed);
    return true;
  };
  const std::optional<std::vector<std::string>> opened = automation::files::with_flat_rows(source, use);
  if (!opened || !result) return std::nullopt;
  std::set<std::string> warned(opened->begin(), opened->end());
  warn_all(err, *opened);
  if (!*result)
    return std::unexpected(fmt::format("`{}`: {}", base::echoed(step.id), result->error().message()));
  std::vector<std::string> told;
  for (std::string& text : strings_of(**result, "warnings"))
    if (warned.insert(text).second) told.push_back(std::move(text));
  warn_all(err, told);
  Value line{{"command", step.id}, {"result", std::move(**result)}};
  if (WriteResult written = print_json(out, line, true); !written)
    return std::unexpected(std::move(written.error()));
  return HandlerResult{};
}

// The first step whose command refuses its params, refused before anything is opened or run.
std::optional<std::string> refused_step(const Args& args) {
  std::optional<std::string> id;
  const auto check = [&](const Value& params) -> std::optional<std::string> {
    if (!id) return std::nullopt;
    const engine::CommandSpec* spec = engine::commands::find(*id);
    if (!spec) return std::nullopt;
    if (auto refusal = engine::commands::params_refusal(*spec, params))
      return fmt::format("`{}`: {}", base::echoed(*id), refusal->message());
    return std::nullopt;
  };
  for (const Flag& flag : args.flags) {
    if (flag.name == "--cmd") {
      id = flag.value.value_or("");
      continue;
    }
    if (flag.name != "--params" || !id) continue;
    // Bad JSON is said where the steps are read.
    if (auto parsed = parse_params(flag.value.value_or("")))
      if (auto refused = check(*parsed)) return refused;
    id.reset();
  }
  return std::nullopt;
}

HandlerResult run_steps(const Args& args, Writer& out, Writer& err) {
  const InterruptNotice notice;
  auto options = export_opts(args);
  if (!options) return std::unexpected(std::move(options.error()));
  if (auto refused = refused_step(args)) return std::unexpected(std::move(*refused));
  const std::optional<std::string> named_output = args.get("--out");
  const std::optional<std::string> given_format = args.get("--format");
  // The target is checked before anything is read when it tells its format itself.
  if (named_output && (given_format || target_format(*named_output, std::nullopt, std::nullopt)))
    if (auto refused = io::output_refusal(*named_output, given_format)) return std::unexpected(std::move(*refused));
  const std::optional<std::string> created = args.get("--new");
  StandardStreams streams;
  // The document read, standard input's copy for `-`; none for a new one (or a wrong call, said below).
  std::optional<std::string> source;
  // A name may choose a page of its file (`scan.tif[2]`), which only the session's open reads.
  io::NamedPage named;
  if (args.positionals.size() == 1 && !created) {
    named = io::named_page(args.positionals[0], true);
    auto read = streams.input(named.path);
    if (!read) return std::unexpected(std::move(read.error()));
    source = std::move(*read);
  }
  const bool paged = named.pages.any();
  // A pipe or a name without an extension is written as the input is.
  std::optional<std::string> output;
  std::optional<std::string> format = given_format;
  if (named_output) {
    auto chosen = target_format(*named_output, given_format, source);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    format = std::move(*chosen);
    if (auto refused = io::output_refusal(*named_output, format)) return std::unexpected(std::move(*refused));
    auto target = streams.output(*named_output);
    if (!target) return std::unexpected(std::move(target.error()));
    output = std::move(*target);
  }
  warn_all(err, unused_output_flags(args, format, named_output));
  // The document's bytes own standard output: the result lines go beside the warnings.
  Writer& results = named_output == STANDARD_STREAM ? err : out;
  const auto format_view = [&] { return format ? std::optional<std::string_view>(*format) : std::nullopt; };
  automation::Headless headless = automation::Headless::trusted_local();
  std::set<std::string> warned;

  const bool commands = std::ranges::any_of(
      args.flags, [](const Flag& flag) { return flag.name == "--cmd" || flag.name == "--params"; });
  // The session refuses paths that are not UTF-8 before anything else: those go its way.
  if (source && !paged && !commands && output && base::is_utf8(*source) && base::is_utf8(*output)) {
    // Nothing to run: a native bundle written as another format is read band by band as convert does.
    std::optional<ShowProgress> progress(std::in_place, fmt::format("saving {}", shown_name(*named_output)));
    const auto fonts = [&](const doc::Document& document) {
      progress->clear();
      for (std::string& text : missing_font_warnings(automation::files::missing_fonts(document)))
        if (warned.insert(text).second) warn_all(err, std::vector<std::string>{std::move(text)});
    };
    if (auto passed = automation::files::save_bundle_as(*source, *output, format_view(), *options,
                                                        engine::allocation::documents_budget(headless.session()),
                                                        fonts)) {
      progress.reset();
      if (!*passed) return std::unexpected(passed->error().message());
      if (auto sent = streams.finish(); !sent) return std::unexpected(std::move(sent.error()));
      std::vector<std::string> fresh;
      for (std::string& text : **passed)
        if (warned.insert(text).second) fresh.push_back(std::move(text));
      warn_all(err, fresh);
      return {};
    }
    // A flat file written as a flat file goes band by band as convert takes it, with the warnings
    // the session's road prints: the reader's, then those of the save not said before.
    if (auto converted = automation::files::convert_flat(*source, *output, format_view(), *options,
                                                         engine::allocation::documents_budget(headless.session()))) {
      progress.reset();
      if (!*converted) return std::unexpected((*converted).error().message());
      automation::files::Converted& done = **converted;
      warned.insert(done.open_warnings.begin(), done.open_warnings.end());
      warn_all(err, done.open_warnings);
      if (!done.saved) return std::unexpected(done.saved.error().message());
      if (auto sent = streams.finish(); !sent) return std::unexpected(std::move(sent.error()));
      std::vector<std::string> fresh;
      for (std::string& text : *done.saved)
        if (warned.insert(text).second) fresh.push_back(std::move(text));
      warn_all(err, fresh);
      return {};
    }
  }
  if (source && !paged && output)
    if (auto streamed = band_filtered(args, *source, *output, format, *options, headless, results, err)) {
      if (*streamed)
        if (auto sent = streams.finish(); !sent) return std::unexpected(std::move(sent.error()));
      return std::move(*streamed);
    }
  if (source && !paged && !output)
    if (auto exported = band_exported(args, *source, headless, results, err)) return std::move(*exported);
  if (source) {
    auto opened = [&] {
      const ShowProgress progress(fmt::format("opening {}", shown_name(args.positionals[0])));
      return headless.open(*source, true, named.pages);
    }();
    if (!opened)
      return std::unexpected(io::read_as_page(args.positionals[0], named, opened.error().message()));
    // Standard input's copy is gone when the program ends: a save without a path has no file to
    // go back to.
    if (streams.is_standard_input(*source))
      if (engine::DocState* state = headless.session().active_doc()) state->path.reset();
    const std::vector<std::string> warnings = strings_of(*opened, "warnings");
    warned.insert(warnings.begin(), warnings.end());
    warn_all(err, warnings);
  } else if (args.positionals.empty() && created) {
    auto parsed = parse_params(*created);
    if (!parsed) return std::unexpected(fmt::format("bad --new JSON: {}", parsed.error().message()));
    auto made = [&] {
      const ShowProgress progress("file.new");
      return headless.command_start("file.new", std::move(*parsed), true);
    }();
    if (!made) return std::unexpected(fmt::format("--new: {}", made.error().message()));
  } else {
    return std::unexpected(std::string("run needs exactly one of <file> or --new <json>"));
  }

  std::vector<Step> steps;
  for (const Flag& flag : args.flags) {
    if (flag.name == "--cmd") {
      steps.push_back(Step{flag.value.value_or("")});
    } else if (flag.name == "--params") {
      if (steps.empty()) return std::unexpected(std::string("--params must follow a --cmd"));
      auto parsed = parse_params(flag.value.value_or(""));
      if (!parsed)
        return std::unexpected(fmt::format("bad --params JSON for `{}`: {}", base::echoed(steps.back().id), parsed.error().message()));
      steps.back().params = std::move(*parsed);
    }
  }
  if (steps.empty() && !output) return std::unexpected(std::string("run needs at least one --cmd (or --out)"));

  for (Step& step : steps) {
    auto result = [&] {
      const ShowProgress progress(step.id);
      return or_no_memory([&] { return headless.command_start(step.id, std::move(step.params), true); });
    }();
    if (!result) return std::unexpected(fmt::format("`{}`: {}", base::echoed(step.id), result.error().message()));
    if (auto nested = engine::actions_cmds::nested_failure(step.id, *result)) return std::unexpected(fmt::format("`{}`: {}", base::echoed(step.id), *nested));
    const std::vector<std::string> fresh = new_font_warnings(headless, warned);
    warn_all(err, fresh);
    // What a command could not do for all it was given (an image a panorama left out, a colour
    // table given up) is said beside its result as well as in it.
    std::vector<std::string> told;
    for (std::string& text : strings_of(*result, "warnings"))
      if (warned.insert(text).second) told.push_back(std::move(text));
    warn_all(err, told);
    Value line{{"command", step.id}, {"result", std::move(*result)}};
    if (!fresh.empty()) line["warnings"] = fresh;
    if (WriteResult written = print_json(results, line, true); !written)
      return std::unexpected(std::move(written.error()));
  }
  warn_all(err, new_font_warnings(headless, warned));
  // Commands that changed a document without --out leave nothing behind: say so, as a run that only
  // asked questions needs no such line.
  if (!output && std::ranges::any_of(headless.session().docs, [](const engine::DocState& d) { return d.dirty(); }))
    warn_all(err, std::vector<std::string>{"no --out was given, so nothing was saved"});

  if (output) {
    auto saved = [&] {
      const ShowProgress progress(fmt::format("saving {}", shown_name(*named_output)));
      return headless.save(std::nullopt, std::string_view(*output), format_view(), *options);
    }();
    if (!saved) return std::unexpected(saved.error().message());
    if (auto sent = streams.finish(); !sent) return std::unexpected(std::move(sent.error()));
    std::vector<std::string> fresh;
    for (std::string& text : strings_of(*saved, "warnings"))
      if (warned.insert(text).second) fresh.push_back(std::move(text));
    warn_all(err, fresh);
  }
  return {};
}

}  // namespace

HandlerResult run_cmds(const Args& args, Writer& out, Writer& err) {
  // The open, the save and the band-wise roads of a run without commands end in the same words; a
  // step's refusal is met in run_steps, which names the step.
  HandlerResult done = or_no_memory([&]() -> HandlerResult { return run_steps(args, out, err); });
  if (!done)
    if (const std::optional<std::string> output = args.get("--out")) release_waiting_reader(*output);
  return done;
}

}  // namespace ostrel::cli
