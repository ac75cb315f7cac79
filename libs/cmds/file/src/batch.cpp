// Batch and Image Processor: one fresh session per input, the recorded steps (or the fixed recipe)
// run there through the ordinary dispatch, and the result saved under the output folder. A
// register of the output names written keeps a run from overwriting its own results.
#include "batch.hpp"

#include <fmt/format.h>

#include <locale.h>
#include <algorithm>
#include <array>
#include <clocale>
#include <cwchar>
#include <cwctype>
#include <new>
#include <span>

#include "file_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/json_codec.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/io/output_format.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

constexpr std::string_view BATCH = "file.automate.batch";
constexpr std::string_view IMAGE_PROCESSOR = "file.scripts.imageProcessor";

// Steps that save, export or change the view: the batch writes the output itself.
constexpr std::array<std::string_view, 8> SKIPPED = {
    "file.save",   "file.saveAs",  "file.saveACopy",   "file.export.quickExport",
    "view.zoomIn", "view.zoomOut", "view.fitOnScreen", "view.actualPixels"};

using engine::params::bad;

// A step's failure, or a failure inside the action a Play or Conditional step played, fails the
// input.
EngineResult<void> run_steps(Session& session, const engine::StepList& steps) {
  for (const engine::ActionStep& step : steps) {
    auto result = session.execute(step.id, step.params.get());
    if (!result) return fail(std::move(result.error()));
    if (auto nested = engine::actions_cmds::nested_failure(step.id, *result))
      return fail(EngineError::failed(std::move(*nested)));
  }
  return {};
}

// What one input's import and save reported.
struct Processed {
  std::vector<std::string> opened;
  std::vector<std::string> saved;
};

// One input: read, opened in a fresh session that answers to the caller's command hook, changed
// by the steps, saved.
EngineResult<Processed> process_one(const Session& caller, const BatchInput& input, const std::string& output,
                                    const OutputClaims& claims, const SaveOpts& opts, const StepRoutine& steps) {
  if (auto refused = claims.check(output)) return fail(EngineError::failed(std::move(*refused)));
  auto bytes = read_file(input.read.path);
  if (!bytes) return fail(std::move(bytes.error()));
  Session session;
  // The caller's authorisation holds inside the run; the file-access policy is the calling
  // thread's and so holds already.
  session.command_hook = caller.command_hook;
  auto imported = import(caller, io::file_name(input.read.path), *bytes, input.read.pages);
  if (!imported) {
    if (!input.read.pages.any()) return fail(std::move(imported.error()));
    return fail(EngineError::failed(io::read_as_page(input.path, input.read, imported.error().message())));
  }
  Processed out{std::move(imported->warnings), {}};
  session.add_document(std::move(imported->document), std::filesystem::path(input.path));
  if (auto done = steps(session); !done) return fail(std::move(done.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto saved = save_doc(state->document(), output, opts);
  if (!saved) return fail(std::move(saved.error()));
  out.saved = std::move(*saved);
  return out;
}

// The run result; "inputs" holds the input of each of "files", so that a log can say which file
// became which; "warnings" holds {"file", "output", "warnings", "notices"} for each written input
// that has something to say (RunWarnings): its own warnings, and the run's notices first met there.
Value run_all(const Session& caller, const std::vector<BatchInput>& inputs,
              const std::function<std::string(std::size_t)>& output_of, std::size_t count,
              const SaveOpts& opts, const StepRoutine& steps) {
  OutputClaims claims;
  RunWarnings said;
  Value files = Value::array();
  Value written_from = Value::array();
  Value errors = Value::array();
  Value warnings = Value::array();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string output = output_of(i);
    EngineResult<Processed> done = fail(EngineError::failed(""));
    try {
      done = process_one(caller, inputs[i], output, claims, opts, steps);
    } catch (const std::bad_alloc&) {
      // This input's session is gone with its memory; the next input starts afresh.
      done = fail(EngineError::failed("not enough memory to process it; nothing was written for it"));
    }
    if (!done) {
      errors.push_back(Value{{"file", inputs[i].path}, {"error", done.error().message()}});
      continue;
    }
    claims.record(output, inputs[i].path);
    files.push_back(output);
    written_from.push_back(inputs[i].path);
    RunWarnings::Told told = said.after(std::move(done->opened), done->saved);
    if (!told.empty())
      warnings.push_back(Value{{"file", inputs[i].path},
                               {"output", output},
                               {"warnings", std::move(told.own)},
                               {"notices", std::move(told.notices)}});
  }
  return Value{{"files", std::move(files)},
               {"inputs", std::move(written_from)},
               {"errors", std::move(errors)},
               {"warnings", std::move(warnings)}};
}

EngineResult<Value> batch(Session& session, const Value& params) {
  const Value* steps_v = nullptr;
  if (params.is_object()) {
    steps_v = engine::params::member(params, "steps");
    if (!steps_v) steps_v = engine::params::member(params, "action");
  }
  if (!steps_v) return fail(bad(BATCH, "missing \"steps\""));
  if (!steps_v->is_array()) return fail(bad(BATCH, "\"steps\" must be an array"));
  auto parsed = engine::actions_cmds::parse_steps(*steps_v, BATCH, BATCH_STEP_SHAPES);
  if (!parsed) return fail(std::move(parsed.error()));
  engine::StepList steps;
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    engine::ActionStep& step = (*parsed)[i];
    if (std::find(SKIPPED.begin(), SKIPPED.end(), step.id) != SKIPPED.end()) continue;
    if (!engine::commands::find(step.id))
      return fail(bad(BATCH, fmt::format("unknown command `{}` in the action{}", base::echoed(step.id),
                                         engine::commands::nearest_ids_hint(step.id))));
    if (auto fault = engine::actions_cmds::params_fault(step))
      return fail(bad(BATCH, fmt::format("step {} {}", i + 1, *fault)));
    steps.push_back(std::move(step));
  }
  auto output = str_param(params, "output", BATCH);
  if (!output) return fail(std::move(output.error()));
  auto inputs = batch_inputs_tree(params, BATCH, *output);
  if (!inputs) return fail(std::move(inputs.error()));
  const Value* format_v = engine::params::member(params, "format");
  const std::string format = format_v && format_v->is_string() ? format_v->get<std::string>() : "same";
  if (auto ok = check_format_word(format, BATCH); !ok) return fail(std::move(ok.error()));
  // Play steps find the actions they call in the droplet that carries them, else among the
  // session's own.
  std::vector<engine::Action> called = session.actions.actions;
  if (const Value* list = engine::params::member(params, "calledActions"); list && !list->is_null()) {
    if (list->is_array() && list->size() > engine::actions_cmds::MAX_ACTIONS)
      return fail(bad(BATCH, "\"calledActions\" holds more than 4096 actions"));
    auto read = engine::actions_cmds::read_actions(*list);
    if (!read) return fail(bad(BATCH, fmt::format("\"calledActions\": {}", read.error())));
    called = std::move(*read);
  }
  // The steps of the actions the run plays are checked with the run's own, before any input.
  engine::StepList plays = steps;
  if (auto fault = engine::actions_cmds::actions_fault(engine::actions_cmds::called_actions(called, plays)))
    return fail(bad(BATCH, *fault));
  auto planned = batch_naming::plan(*inputs, *output, format, params);
  if (!planned) return fail(std::move(planned.error()));
  auto opts = SaveOpts::from_params(session, params, BATCH);
  if (!opts) return fail(std::move(opts.error()));
  const StepRoutine routine = [&steps, &called](Session& per_input) {
    per_input.actions = engine::ActionState{};
    per_input.actions.actions = called;
    return run_steps(per_input, steps);
  };
  if (*planned) return process_outputs(session, *inputs, **planned, *opts, routine);
  return process_tree(session, *inputs, *output, format, *opts, routine);
}

EngineResult<Value> image_processor(Session& session, const Value& params) {
  auto output = str_param(params, "output", IMAGE_PROCESSOR);
  if (!output) return fail(std::move(output.error()));
  auto inputs = batch_inputs_tree(params, IMAGE_PROCESSOR, *output);
  if (!inputs) return fail(std::move(inputs.error()));
  const Value* format_v = engine::params::member(params, "format");
  const std::string format = format_v && format_v->is_string() ? format_v->get<std::string>() : "jpg";
  if (auto ok = check_format_word(format, IMAGE_PROCESSOR); !ok) return fail(std::move(ok.error()));
  const auto box_side = [&](std::string_view key) -> std::optional<double> {
    const Value* v = engine::params::member(params, key);
    if (v && v->is_number() && v->get<double>() > 0) return v->get<double>();
    return std::nullopt;
  };
  const auto width = box_side("width");
  const auto height = box_side("height");
  std::optional<Value> fit;
  if (width || height)
    fit = Value{{"width", width.value_or(1e9)}, {"height", height.value_or(1e9)}, {"dontEnlarge", true}};
  const Value* convert_v = engine::params::member(params, "convertToSrgb");
  const bool convert = convert_v && convert_v->is_boolean() && convert_v->get<bool>();
  auto opts = SaveOpts::from_params(session, params, IMAGE_PROCESSOR);
  if (!opts) return fail(std::move(opts.error()));
  if (!opts->quality) opts->quality = 8.0;
  const StepRoutine routine = [&](Session& per_input) -> EngineResult<void> {
    if (convert && per_input.active_doc()->document().mode != color::ColorMode::Rgb) {
      if (auto done = per_input.execute("image.mode.rgb", Value::object()); !done)
        return fail(std::move(done.error()));
    }
    if (fit) {
      if (auto done = fit_image(per_input, *fit); !done) return fail(std::move(done.error()));
    }
    return {};
  };
  return process_tree(session, *inputs, *output, format, *opts, routine);
}

}  // namespace

std::optional<engine::EngineError> unread_action(const Value& params, std::string_view id,
                                                 std::string_view other_shape) {
  const Value* steps = engine::params::member(params, "steps");
  const Value* action = engine::params::member(params, "action");
  if (!steps || steps->is_null() || !action || action->is_null()) return std::nullopt;
  if (auto read = engine::actions_cmds::parse_steps(*action, id, other_shape); !read)
    return std::move(read.error());
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> OutputClaims::check(std::string_view output) const {
  const auto it = claims_.find(unicode_lower(output));
  if (it == claims_.end()) return std::nullopt;
  return fmt::format("not written: {} already holds the result of {} from this run (same output name)",
                     output, it->second);
}

void OutputClaims::record(std::string_view output, std::string_view input) {
  claims_.insert_or_assign(unicode_lower(output), std::string(input));
}

RunWarnings::Told RunWarnings::after(std::vector<std::string> own, const std::vector<std::string>& saved) {
  const auto shape = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool digit = text[i] >= '0' && text[i] <= '9';
      if (!digit) {
        out += text[i];
      } else if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') {
        out += '#';
      }
    }
    return out;
  };
  Told told{std::move(own), {}};
  for (const std::string& notice : saved) {
    if (std::ranges::find(told.own, notice) != told.own.end()) continue;
    // A profile or EXIF block dropped is this input's, however many inputs before had one.
    if (codecs::drops_carried_metadata(notice)) {
      told.own.push_back(notice);
    } else if (said_.insert(shape(notice)).second) {
      told.notices.push_back(notice);
    }
  }
  return told;
}

EngineResult<void> check_format_word(std::string_view format, std::string_view id) {
  // The word becomes the extension of every output name: a separator in it would put outputs in
  // other folders (and "." segments above the output folder).
  if (format.find_first_of("/\\") != std::string_view::npos || format.find('\0') != std::string_view::npos)
    return fail(bad(id, fmt::format("`format` must be a file extension, not a path: {}", format)));
  // Every output takes this extension: one that nothing writes fails the run before an input is read.
  if (format != "same")
    if (auto refused = io::output_refusal("", format)) return fail(bad(id, std::move(*refused)));
  return {};
}

std::string output_extension(std::string_view format, std::string_view input) {
  if (format == "same") {
    const std::string_view name = io::file_name(input);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string("png") : ascii_lower(name.substr(dot + 1));
  }
  while (!format.empty() && format.front() == '.') format.remove_prefix(1);
  return ascii_lower(format);
}

Value process_tree(const Session& caller, const std::vector<BatchInput>& inputs, std::string_view output,
                   std::string_view format, const SaveOpts& opts, const StepRoutine& steps) {
  const auto output_of = [&](std::size_t i) {
    const BatchInput& input = inputs[i];
    // A page of a file is named after the file and the page: `scan.tif[2]` gives `scan-page2.tif`,
    // `scan.tif[-1]` `scan-last.tif` and `scan.tif[-2]` `scan-last2.tif`.
    const io::Pages& pages = input.read.pages;
    const std::string& file = pages.page ? input.read.path : input.path;
    const std::string page = !pages.page        ? std::string()
                             : !pages.from_last ? fmt::format("-page{}", *pages.page)
                             : *pages.page == 0 ? std::string("-last")
                                                : fmt::format("-last{}", *pages.page + 1);
    const std::string name = fmt::format("{}{}.{}", stem(file), page, output_extension(format, file));
    return join(join(output, input.subfolder), name);
  };
  return run_all(caller, inputs, output_of, inputs.size(), opts, steps);
}

Value process_outputs(const Session& caller, const std::vector<BatchInput>& inputs,
                      const std::vector<std::string>& outputs, const SaveOpts& opts,
                      const StepRoutine& steps) {
  return run_all(
      caller, inputs, [&](std::size_t i) { return outputs[i]; }, std::min(inputs.size(), outputs.size()),
      opts, steps);
}

// The folder run other families lend their per-file step to: inputs first, then the output folder,
// the format and the export options, each refused in that order.
EngineResult<Value> process_files(Session& session, std::string_view id, const Value& params,
                                  const std::function<EngineResult<void>(Session&)>& step) {
  auto paths = batch_inputs(params, id);
  if (!paths) return fail(std::move(paths.error()));
  auto output = str_param(params, "output", id);
  if (!output) return fail(std::move(output.error()));
  const Value* format_v = engine::params::member(params, "format");
  const std::string format = format_v && format_v->is_string() ? format_v->get<std::string>() : "same";
  if (auto ok = check_format_word(format, id); !ok) return fail(std::move(ok.error()));
  auto opts = SaveOpts::from_params(session, params, id);
  if (!opts) return fail(std::move(opts.error()));
  std::vector<BatchInput> inputs;
  inputs.reserve(paths->size());
  for (std::string& path : *paths) {
    io::NamedPage read{path, {}};
    inputs.push_back({std::move(path), {}, std::move(read)});
  }
  return process_tree(session, inputs, *output, format, *opts, step);
}

void install_batch(engine::Installer& in) {
  using engine::commands::always;
  in.bind(BATCH, always, batch)
      .own_words(BATCH, {"steps", "input", "includeSubfolders", "output", "naming", "startingSerial",
                         "tgaBits", "dpxBits", "calledActions"})
      .own_reader(BATCH, [](const Value& params) -> std::optional<engine::EngineError> {
        return unread_action(params, BATCH, BATCH_STEP_SHAPES);
      });
  in.bind(IMAGE_PROCESSOR, always, image_processor)
      .own_words(IMAGE_PROCESSOR, {"output", "input", "includeSubfolders", "tgaBits", "dpxBits"});
  in.services().process_files = process_files;
}

}  // namespace ostrel::cmds::file_cmds
