// Operations that write several files: Layers to Files, data sets as files, Render Video; and the
// data-set import. In a confined session every output goes through one ExportSequence, so an export
// leaves either all of its files or none.


#include <fmt/core.h>

#include "file_routines.hpp"
#include "headless_state.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/base/progress_watch.hpp"
#include "ostrel/cmds/video.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/variables/variables.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/format/atomic/buffered_sink.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/output_format.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;
using engine::EngineError;

// Files the export wrote, or why it stopped.
using Outcome = std::expected<std::vector<std::string>, AutomationError>;

// The shared end: commit and list the files, or remove what was written.
AutomationResult<Value> exported(std::string_view folder, Outcome outcome, ExportSequence& sequence) {
  // Cleanup runs before the failure is reported. If cleanup itself fails, its error replaces the
  // export's own, since files may then be left in the folder.
  if (!outcome) {
    if (auto cleaned = sequence.cleanup(); !cleaned) return fail(std::move(cleaned.error()));
    return fail(std::move(outcome.error()));
  }
  sequence.commit();
  Value files = Value::array();
  // The names in the outcome are relative to the folder, so `a.png` written to `out` is listed as
  // `out/a.png`.
  for (const std::string& name : *outcome) files.push_back(fmt::format("{}/{}", folder, name));
  return Value{{"count", outcome->size()}, {"files", std::move(files)}};
}

// The options (an empty object when they are not one) with one member set.
Value with_member(Value options, const char* key, std::string_view value) {
  // A null or any other non-object value becomes an object first, as a member can't be set on it
  // otherwise. A member already under this key is overwritten, so the caller's `dir` or `path`
  // argument wins over one in the options.
  if (!options.is_object()) options = Value::object();
  options[key] = std::string(value);
  return options;
}

// The format of the files an export writes, refused before the export starts when nobody writes it.
AutomationResult<void> export_format(const Value& options, std::string_view fallback) {
  // The view points either at the caller's fallback or into the string held by `options`; both
  // outlive the call. A `format` that is not a string is passed over and the fallback is checked
  // instead.
  std::string_view format = fallback;
  if (options.is_object())
    if (const auto it = options.find("format"); it != options.end() && it->is_string()) format = it->get_ref<const std::string&>();
  if (auto refused = io::output_refusal({}, format)) return fail(AutomationError::message(std::move(*refused)));
  return {};
}

// A multi-file export of the chosen document, opened. A trusted-local session runs the command
// itself and a refusal ends the export before it starts: `answer` then holds what to return.
// Otherwise the session's file-access policy stays installed on this thread for as long as this
// lives, which is the whole export, and every file goes through `sequence`.
struct MultiFileExport {
  // Leaves exactly one of `answer` and `sequence` set. Callers must test `answer` first and may
  // dereference `sequence` only when it is empty.
  MultiFileExport(Headless& headless, Headless::State& state, DocIndex index, std::string_view command,
                  std::string_view folder, Value& options, bool wait) {
    if (auto chosen = state.choose(index); !chosen) {
      answer = fail(std::move(chosen.error()));
      return;
    }
    if (state.filesystem == Filesystem::TrustedLocal) {
      // This moves from the caller's options, so they must not be read again once `answer` is set.
      answer = headless.command_start(command, with_member(std::move(options), "dir", folder), wait);
      return;
    }
    // Installed before the jobs are polled, so that whatever the poll runs on this thread already
    // falls under the policy.
    confinement.emplace(state);
    state.session->poll_jobs();
    if (state.filesystem == Filesystem::NoAccess) {
      answer = fail(no_write_authority());
      return;
    }
    auto opened = state.workspace->export_sequence(folder);
    if (!opened) {
      answer = fail(std::move(opened.error()));
      return;
    }
    sequence.emplace(std::move(*opened));
  }

  std::optional<AutomationResult<Value>> answer;
  std::optional<Confinement> confinement;
  // Declared after `confinement`, so it is destroyed first: whatever an unfinished sequence does
  // on destruction still happens with the policy installed.
  std::optional<ExportSequence> sequence;
};

AutomationError engine_failure(std::string text) { return engine_error(EngineError::failed(std::move(text))); }

// Replaces every occurrence of `key` in one pass from left to right. With text `a{n}b{n}`, key
// `{n}` and value `7`, the matches at 1 and 5 give `a7b7`. The search resumes after the key in the
// source text, so an inserted value is not searched again within the same call. The key must not
// be empty, or `start` would never advance.
std::string with_number(std::string_view text, std::string_view key, std::string_view value) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(key, start)) != std::string_view::npos; start = at + key.size()) {
    out.append(text.substr(start, at - start));
    out.append(value);
  }
  out.append(text.substr(start));
  return out;
}

// One file of an export written into the sequence as it is made, weighed first against what the
// open documents leave of the budget (the callbacks'). A writer's refusal is of the document-layer
// kind, with the writer's text alone; a failed write is the file's own error.
AutomationResult<void> export_file(ExportSequence& sequence, const io::ExportCallbacks& callbacks,
                                   const doc::Document& document, const std::string& name,
                                   std::string_view export_name, const ExportOptions& options) {
  // Weighed before the file is created, so a document refused for its size leaves no new entry in
  // the sequence.
  if (auto weighed = io::admit_save(document, name, export_name, options, callbacks); !weighed)
    return fail(AutomationError::document_layer(weighed.error().message()));
  auto file = sequence.create(name);
  if (!file) return fail(std::move(file.error()));
  format::atomic::BufferedSink sink(*file);
  auto exported = io::export_into(document, export_name, options, callbacks, sink);
  // The writer's refusal is looked at before the sink's state. Returning here skips the file's
  // commit, and the caller then cleans up the whole sequence.
  if (!exported) return fail(AutomationError::document_layer(exported.error().message()));
  // The sink may still hold the last bytes. They must reach the file before its commit, and a
  // write that failed is reported here.
  if (const auto& failed = sink.flush()) return fail(AutomationError::io(*failed));
  // This commits the single file only; the sequence as a whole is committed in `exported`, after
  // the last file.
  return file->commit();
}

// The export's failure for a file that could not be written: a writer's refusal after `label`.
AutomationError export_failure(const AutomationError& error, std::string_view label) {
  // The label is added only for this kind because its text alone does not say which file was
  // refused. Other kinds keep their full message, with the prefix their kind may add.
  if (error.kind() == AutomationError::Kind::DocumentLayer)
    return engine_failure(fmt::format("{}: {}", label, error.text()));
  return engine_failure(error.message());
}

// One file an export is to write, made on the session's thread.
struct ExportFile {
  // A copy of its own, so the writing can go on in a job without reading the session's open
  // document.
  doc::Document document;
  // `name` is the file created in the folder, while `export_name` is what the writer is given: the
  // same file name for layers, but the bare format for data sets.
  std::string name, export_name;
  ExportOptions options;
  std::string label;  // names the file in a failure
};

// The files written through the sequence, one after another, then the export's shared end: by the
// request itself, or by a job while the session goes on.
AutomationResult<Value> write_exports(Headless::State& state, std::string_view method,
                                      std::string_view folder, std::uint64_t document,
                                      ExportSequence sequence, std::vector<ExportFile> files, bool wait) {
  // The work may outlive this call, so it owns everything it uses: the folder is copied out of its
  // view and the files are moved in. The lambda's captures are const when it runs; holding the
  // sequence through a pointer still lets it be written, committed or cleaned up.
  auto work = [folder = std::string(folder), sequence = std::make_shared<ExportSequence>(std::move(sequence)),
               files = std::move(files)](const io::ExportCallbacks& callbacks) -> AutomationResult<Value> {
    const auto run = [&]() -> Outcome {
      std::vector<std::string> written;
      for (std::size_t k = 0; k < files.size(); ++k) {
        const ExportFile& file = files[k];
        // Gives each file an equal slice of the progress range: with four files, the second covers
        // 0.25 to 0.5.
        const base::ProgressShare share(static_cast<float>(k) / static_cast<float>(files.size()),
                                        static_cast<float>(k + 1) / static_cast<float>(files.size()));
        io::ExportCallbacks one = callbacks;
        if (callbacks.progress)
          one.progress = [&callbacks, k, n = files.size()](float done) {
            // Maps the progress of one file to that of the export. Half of the second of four
            // files is (1 + 0.5) / 4 = 0.375.
            callbacks.progress((static_cast<float>(k) + done) / static_cast<float>(n));
          };
        // The first failure ends the loop. Files already written are not reported, because
        // `exported` removes them through the sequence.
        if (auto put = export_file(*sequence, one, file.document, file.name, file.export_name, file.options);
            !put)
          return std::unexpected(export_failure(put.error(), file.label));
        written.push_back(file.name);
      }
      return written;
    };
    return exported(folder, run(), *sequence);
  };
  // Nothing is left to do on the session once the files are written, so the answer passes through
  // unchanged.
  auto end = [](engine::Session&, Value answer) -> AutomationResult<Value> { return answer; };
  return run_save(state, method, folder, document, engine::allocation::works_room(*state.session), wait,
                  std::move(work), std::move(end));
}

}  // namespace

// Writes one file per layer. The format is checked first, then the export is opened, the
// single-layer documents are built, and `write_exports` takes over both them and the sequence.
AutomationResult<Value> Headless::export_layers(DocIndex index, std::string_view folder, Value options,
                                                bool wait) {
  engine::Session& session = *state_->session;
  if (auto checked = export_format(options, "png"); !checked) return fail(std::move(checked.error()));
  MultiFileExport opened(*this, *state_, index, "file.export.layersToFiles", folder, options, wait);
  if (opened.answer) return std::move(*opened.answer);
  ExportSequence& sequence = *opened.sequence;

  // Gathering sits in a lambda so that each early return reaches the one cleanup below instead of
  // leaving the function with the sequence open.
  const auto run = [&]() -> std::expected<std::vector<ExportFile>, AutomationError> {
    std::string extension = "png";
    if (options.is_object() && options.contains("format") && options["format"].is_string()) {
      std::string_view text = options["format"].get_ref<const std::string&>();
      while (text.starts_with('.')) text.remove_prefix(1);
      // Leading dots are dropped and ASCII capitals lowered, so `.PNG` gives files ending in
      // `png`.
      extension.assign(text);
      for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Hidden layers are left out unless `visibleOnly` is the boolean false; a missing value or one
    // of another type keeps the default.
    const bool visible_only = !(options.is_object() && options.contains("visibleOnly") &&
                                options["visibleOnly"].is_boolean() && !options["visibleOnly"].get<bool>());
    auto opts = file_routines::save_opts_from_params(session, options, "file.export.layersToFiles");
    if (!opts) return std::unexpected(engine_error(opts.error()));
    const engine::DocState* state = session.active_doc();
    if (!state) return std::unexpected(engine_error(EngineError::no_document()));
    const doc::Document& document = state->document();
    const std::string prefix = options.is_object() && options.contains("prefix") && options["prefix"].is_string()
                                   ? options["prefix"].get<std::string>()
                                   : file_routines::stem(document.name);
    const ExportOptions export_options = file_routines::export_options(document, *opts);

    std::vector<ExportFile> files;
    std::size_t number = 0;
    // Walks the list from its last layer to its first, which fixes both the numbering and the
    // order of the files.
    for (auto layer = document.layers.rbegin(); layer != document.layers.rend(); ++layer) {
      if (visible_only && !layer->visible) continue;
      // The number is taken before adjustment layers are skipped, so they use one up, while hidden
      // layers skipped above do not. A visible layer, an adjustment and another visible layer give
      // files numbered 0 and 2.
      const std::size_t own = number++;
      if (layer->content.adjustment()) continue;
      doc::Document single = document;
      // Only the layer list is replaced; the copy keeps the document's other properties, which the
      // single layer is exported with.
      single.layers = {*layer};
      std::string name = file_routines::layer_file_name(prefix, own, layer->name, extension);
      files.push_back({std::move(single), name, name, export_options, name});
    }
    return files;
  };
  auto files = run();
  // No file has been written yet, but the opened sequence still has to be cleaned up before the
  // error is returned.
  if (!files) return exported(folder, std::unexpected(std::move(files.error())), sequence);
  // The active document can be dereferenced here because the gathering step succeeded only after
  // finding one. The sequence is moved away and must not be used afterwards.
  return write_exports(*state_, "doc.exportLayers", folder, session.active_doc()->document().id,
                       std::move(sequence), std::move(*files), wait);
}

// Writes one file per selected data set. It runs like the layer export, but settles all file names
// before copying any document, so a name clash is refused early.
AutomationResult<Value> Headless::export_data_sets(DocIndex index, std::string_view folder, Value options,
                                                   bool wait) {
  constexpr std::string_view COMMAND = "file.export.dataSetsAsFiles";
  engine::Session& session = *state_->session;
  if (auto checked = export_format(options, "png"); !checked) return fail(std::move(checked.error()));
  MultiFileExport opened(*this, *state_, index, COMMAND, folder, options, wait);
  if (opened.answer) return std::move(*opened.answer);
  ExportSequence& sequence = *opened.sequence;

  const auto run = [&]() -> std::expected<std::vector<ExportFile>, AutomationError> {
    const auto text_option = [&](const char* key, std::string fallback) {
      if (options.is_object() && options.contains(key) && options[key].is_string()) return options[key].get<std::string>();
      return fallback;
    };
    const std::string format = text_option("format", "png");
    const engine::DocState* state = session.active_doc();
    if (!state) return std::unexpected(engine_error(EngineError::no_document()));
    const doc::Document& document = state->document();
    // `selected` holds pointers into this copy, so it must stay unchanged until the last data set
    // has been applied.
    const doc::variables::Variables variables = document.variables;

    std::vector<const doc::variables::DataSet*> selected;
    if (options.is_object() && options.contains("dataSets") && options["dataSets"].is_array()) {
      const Value& wanted = options["dataSets"];
      // The document's sets drive the outer loop, so files follow the document's order, not the
      // order of the request. A name requested twice selects its set once, and a name that matches
      // nothing is ignored.
      for (const auto& set : variables.data_sets) {
        for (const Value& name : wanted) {
          if (name.is_string() && name.get_ref<const std::string&>() == set.name) {
            selected.push_back(&set);
            break;
          }
        }
      }
    } else {
      for (const auto& set : variables.data_sets) selected.push_back(&set);
    }
    // Reached by a document without data sets, and also by an empty `dataSets` array: an array
    // selects only what it names, while leaving the option out selects all.
    if (selected.empty())
      return std::unexpected(engine_error(EngineError::invalid_params(std::string(COMMAND), "no data sets to export")));

    const std::string naming = text_option("naming", "{name}");
    const std::size_t dot = document.name.rfind('.');
    // Cuts at the last dot only: `poster.v2.psd` becomes `poster.v2`.
    const std::string document_stem = dot == std::string::npos ? document.name.str() : document.name.substr(0, dot);
    std::vector<std::string> names;
    std::vector<std::string> lowered;
    for (std::size_t k = 0; k < selected.size(); ++k) {
      std::string name = with_number(naming, "{name}", file_routines::data_set_file_part(selected[k]->name));
      // The index counts selected sets from 1, padded to three digits. With naming
      // `{index}-{name}`, the second set, whose file part is `Blue`, gives `002-Blue.png`; the
      // thousandth simply has four digits.
      name = with_number(name, "{index}", fmt::format("{:03}", k + 1));
      name = with_number(name, "{document}", document_stem);
      name += "." + format;
      // Names are compared in lower case, as `Red.png` and `red.png` are the same file on a file
      // system that ignores case.
      const std::string low = engine::commands::lower_case(name);
      for (std::size_t j = 0; j < lowered.size(); ++j) {
        if (lowered[j] != low) continue;
        // One entry is added to `lowered` per selected set, so `j` also finds the earlier set for
        // the message.
        return std::unexpected(engine_error(EngineError::invalid_params(
            std::string(COMMAND),
            fmt::format("data sets `{}` and `{}` resolve to the same output `{}`; include {{index}} in `naming` to use "
                        "distinct filenames",
                        selected[j]->name, selected[k]->name, name))));
      }
      names.push_back(std::move(name));
      lowered.push_back(low);
    }
    // Every data set's copy is made first: an export that fails leaves no file, whichever set fails.
    std::vector<ExportFile> files;
    for (std::size_t k = 0; k < selected.size(); ++k) {
      // Each set is applied to a fresh copy of the document, so values set by one do not carry
      // over into the next file.
      doc::Document copy = document;
      if (auto applied = cmds::video::apply_to_doc(session, copy, variables, *selected[k]); !applied)
        return std::unexpected(engine_error(applied.error()));
      files.push_back({std::move(copy), names[k], format, ExportOptions{},
                       fmt::format("export `{}`", selected[k]->name)});
    }
    return files;
  };
  auto files = run();
  if (!files) return exported(folder, std::unexpected(std::move(files.error())), sequence);
  return write_exports(*state_, "doc.exportDataSets", folder, session.active_doc()->document().id,
                       std::move(sequence), std::move(*files), wait);
}

// Trusted-local sessions hand the path to the command and wait for it. Otherwise the file is read
// through the workspace, and only its text reaches the importer.
AutomationResult<Value> Headless::import_data_sets(DocIndex index, std::string_view path, Value options) {
  engine::Session& session = *state_->session;
  if (auto chosen = state_->choose(index); !chosen) return fail(std::move(chosen.error()));
  if (state_->filesystem == Filesystem::NoAccess) return fail(no_read_authority());
  if (state_->filesystem == Filesystem::TrustedLocal)
    return command_start("file.import.variableDataSets", with_member(std::move(options), "path", path), true);
  auto bytes = state_->workspace->read(path);
  if (!bytes) return fail(std::move(bytes.error()));
  // A view into `bytes`, which must therefore live until the import has returned.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!base::is_utf8(text))
    return fail(AutomationError::message(
        fmt::format("automation read `{}` is not valid UTF-8: invalid utf-8 sequence", path)));
  Confinement confinement(*state_);
  // Polled before the busy check, so that the check sees the state the poll leaves.
  session.poll_jobs();
  if (auto free = state_->not_busy("file.import.variableDataSets"); !free)
    return fail(std::move(free.error()));
  auto imported = cmds::video::import_data_sets_text(session, text, options);
  if (!imported) return fail(engine_error(imported.error()));
  return std::move(*imported);
}

// Renders the active document on the calling thread, for trusted-local sessions too, so every kind
// of session needs a workspace here. Unlike the exports above, files are written while the frames
// are rendered, not gathered first.
AutomationResult<Value> Headless::render_video(const Value& params,
                                               const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
  engine::Session& session = *state_->session;
  Confinement confinement(*state_);
  session.poll_jobs();
  if (state_->filesystem == Filesystem::NoAccess) return fail(no_write_authority());
  // Rendered here rather than dispatched, the command still meets the check of its parameters.
  if (auto refusal = engine::commands::params_refusal("file.export.renderVideo", params))
    return fail(engine_error(*refusal));
  if (!params.is_object() || !params.contains("dir") || !params["dir"].is_string())
    return fail(AutomationError::message("renderVideo needs `dir`"));
  if (!state_->workspace) return fail(no_write_authority());
  const std::string dir = params["dir"].get<std::string>();
  auto sequence = state_->workspace->export_sequence(dir);
  if (!sequence) return fail(std::move(sequence.error()));
  const std::string format = params.contains("format") && params["format"].is_string() ? params["format"].get<std::string>() : "png";

  const auto run = [&]() -> AutomationResult<Value> {
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(engine_error(EngineError::no_document()));
    // Joins two kinds of error: the renderer's `fill` reports engine errors, while the sequence
    // takes and returns automation errors.
    const auto write = [&](std::string_view name, cmds::video::VideoFill fill) -> engine::EngineResult<void> {
      // The render's own error (a frame that failed, a cancel) goes back as it is; a file error as
      // the render's failure.
      std::optional<EngineError> render_error;
      auto written = sequence->write_with(name, [&](ExportSequence::Put put) -> AutomationResult<void> {
        auto filled = fill([&](std::span<const std::uint8_t> bytes) -> engine::EngineResult<void> {
          // A failed write is turned into an engine error so that it can travel back through
          // `fill`, which stops or passes it on as its own result.
          if (auto ok = put(bytes); !ok) return engine::fail(EngineError::failed(ok.error().message()));
          return {};
        });
        if (filled) return {};
        // The original is kept aside because the sequence's error below carries only its message
        // and would lose the rest.
        render_error = std::move(filled.error());
        return fail(AutomationError::message(render_error->message()));
      });
      // Tested before `written`, which has also failed in this case but holds just the copied
      // text. What remains for the next line is a failure of the sequence outside `fill`.
      if (render_error) return engine::fail(std::move(*render_error));
      if (!written) return engine::fail(EngineError::failed(written.error().message()));
      return {};
    };
    auto rendered = cmds::video::render_video_with(state->document(), dir, format, write, progress);
    if (!rendered) return fail(engine_error(rendered.error()));
    return std::move(*rendered);
  };
  auto result = run();
  // The same rule as in `exported`: one failed frame removes the files written before it, and a
  // failed cleanup is reported in place of the render's error.
  if (!result) {
    if (auto cleaned = sequence->cleanup(); !cleaned) return fail(std::move(cleaned.error()));
    return result;
  }
  // Committed only once the whole render has succeeded, as cleanup is no longer the way out after
  // this.
  sequence->commit();
  return result;
}

}  // namespace ostrel::automation
