// Revert, Close All, Close Others, Reveal in Finder, Save a Copy and Open As: the commands that act
// on open documents as wholes. Nothing here asks about unsaved changes: the engine is headless.
#include <fmt/format.h>

#include <system_error>

#include "file_cmds.hpp"
#include "open_bytes.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/engine/reveal.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::file_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// Implements the commands that close, revert, copy, reveal or open whole documents, and binds them
// to their ids at the end. can_revert decides whether Revert is available and gives the reason
// when it is not. Handlers check their parameters and targets before they change the session.
// open_as reads a file and passes its bytes to open_bytes, which imports them and adds the
// document to the session; save_a_copy works from a snapshot inside a job.
std::expected<void, std::string> can_revert(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (!state->path) return std::unexpected(std::string("the document has never been saved"));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*state->path, ec))
    return std::unexpected(fmt::format("{} is not a file on disk", state->path->string()));
  return {};
}

EngineResult<Value> revert(Session& session, const Value&) {
  engine::DocState* state = session.active_doc();
  if (!state || !state->path) return fail(EngineError::failed("the document has never been saved"));
  // Copied out of the document state, so the path does not depend on that state once the edit has
  // run.
  const std::filesystem::path saved = *state->path;
  auto bytes = read_file(saved);
  if (!bytes) return fail(std::move(bytes.error()));
  const std::string saved_text = saved.string();
  // Reading and importing both finish before the edit begins, so a missing or damaged file leaves
  // the open document as it was.
  auto imported = import(session, io::file_name(saved_text), *bytes);
  if (!imported) return fail(std::move(imported.error()));
  // Counted now because the edit moves the imported document away.
  const std::size_t layers = imported->document.layers.size();
  auto done = session.edit(
      "Revert", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        doc::Document reloaded = std::move(imported->document);
        // The open document keeps its id and name; everything else comes from the file.
        reloaded.id = document.id;
        reloaded.name = document.name;
        document = std::move(reloaded);
        // The reloaded layers replace the old ones, so the active layer is chosen anew: the last
        // in the list, or none when the list is empty.
        active = document.layers.empty() ? std::nullopt : std::optional(document.layers.back().id);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  engine::DocState* after = session.active_doc();
  // Set after the edit, from the revision the edit left behind, so that the reloaded content
  // counts as the saved state.
  after->saved_revision = after->revision;
  return Value{{"path", saved_text}, {"layers", layers}};
}

EngineResult<Value> close_all(Session& session, const Value&) {
  // Taken before the loop, which leaves docs empty.
  const std::size_t n = session.docs.size();
  while (!session.docs.empty()) session.close(session.docs.size() - 1);
  return Value{{"closed", n}};
}

EngineResult<Value> close_others(Session& session, const Value& params) {
  std::optional<std::size_t> keep;
  if (const Value* d = engine::params::member(params, "document")) {
    // A "document" that is not a non-negative number is ignored here and the active document is
    // kept, whereas reveal_in_finder refuses it.
    if (const auto n = engine::params::non_negative(*d)) keep = static_cast<std::size_t>(*n);
  }
  if (!keep) {
    if (!session.active) return fail(EngineError::no_document());
    keep = *session.active;
  }
  const std::size_t before = session.docs.size();
  // Checked before anything is closed, so a bad index closes nothing. It also means before is at
  // least 1, so the count returned below cannot wrap.
  if (*keep >= before)
    return fail(EngineError::invalid_params("file.closeOthers", fmt::format("no document {}", *keep)));
  // Runs from the end so that closing one document does not shift those still to be visited. With
  // three documents and keep 1, it closes 2, skips 1 and closes 0.
  for (std::size_t i = before; i-- > 0;) {
    if (i != *keep) session.close(i);
  }
  // The kept document is the only one left, so its index is now 0 whatever it was.
  session.set_active(0);
  return Value{{"closed", before - 1}};
}

EngineResult<Value> reveal_in_finder(Session& session, const Value& params) {
  constexpr std::string_view ID = "file.revealInFinder";
  std::size_t index = 0;
  if (const Value* d = engine::params::member(params, "document")) {
    const auto n = engine::params::non_negative(*d);
    if (!n) return fail(EngineError::invalid_params(std::string(ID), "`document` must be an index"));
    index = static_cast<std::size_t>(*n);
  } else {
    if (!session.active) return fail(EngineError::no_document());
    index = *session.active;
  }
  // The range test comes first, since the second half indexes docs. A document without a path has
  // nothing to show.
  if (index >= session.docs.size() || !session.docs[index].path)
    return fail(
        EngineError::invalid_params(std::string(ID), fmt::format("document {} has no saved file", index)));
  const Value* dry = engine::params::member(params, "dryRun");
  // Only a true boolean makes a dry run; any other value counts as false.
  return engine::reveal::show(*session.docs[index].path, dry && dry->is_boolean() && dry->get<bool>());
}

EngineResult<Value> save_a_copy(Session& session, const Value& params) {
  constexpr std::string_view ID = "file.saveACopy";
  auto path = str_param(params, "path", ID);
  if (!path) return fail(std::move(path.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Value* layers = engine::params::member(params, "layers");
  // Flattening needs "layers" to be exactly false. When it is absent or not a boolean, the layers
  // are kept.
  const bool flatten = layers && layers->is_boolean() && !layers->get<bool>();
  auto opts = SaveOpts::from_params(session, params, ID);
  if (!opts) return fail(std::move(opts.error()));
  // Written from the document as it is now, by a job when the caller does not wait.
  return session.save_job(
      "Save a Copy",
      [snapshot = state->doc, flatten, path = *path,
       opts = *opts](const engine::JobCtx&) -> EngineResult<Value> {
        // The job works on its own copy, so flattening does not reach the snapshot or the open
        // document.
        doc::Document copy = *snapshot;
        if (flatten) {
          // Composed before the clear, because it reads the layers that the clear removes.
          auto flat = compose_flat(copy);
          if (!flat) return fail(std::move(flat.error()));
          copy.layers.clear();
          copy.layers.push_back(doc::Layer("Background", doc::LayerContent(std::move(*flat))));
        }
        auto warnings = save_doc(copy, path, opts);
        if (!warnings) return fail(std::move(warnings.error()));
        return Value{{"path", path}, {"warnings", std::move(*warnings)}};
      },
      [](Session&, Value saved) -> EngineResult<Value> { return saved; });
}

EngineResult<Value> open_as(Session& session, const Value& params) {
  auto path = str_param(params, "path", "file.openAs");
  if (!path) return fail(std::move(path.error()));
  auto bytes = read_file(*path);
  if (!bytes) return fail(std::move(bytes.error()));
  std::optional<std::string> word;
  const Value* as = engine::params::member(params, "as");
  // "as" takes precedence over "format" by being present. If it is not a string, "format" is not
  // tried and the file's own name decides.
  const Value* chosen = as ? as : engine::params::member(params, "format");
  if (chosen && chosen->is_string()) word = chosen->get<std::string>();
  auto pages = pages_param(params, "file.openAs");
  if (!pages) return fail(std::move(pages.error()));
  return open_bytes(session, *path, *bytes, word, *path, *pages);
}

}  // namespace

// Flattens in the document's own working format, so the caller need not choose one.
EngineResult<raster::Surface> compose_flat(const doc::Document& document) {
  return flattened(document, working_format(document));
}

// Imports bytes as a new document. format, when given, replaces the extension in the name handed
// to the importer; path still names the document, and remembered is the file it may later be saved
// to or reverted from.
EngineResult<Value> open_bytes(Session& session, std::string_view path, std::span<const std::uint8_t> bytes,
                               const std::optional<std::string>& format,
                               const std::filesystem::path& remembered, const Pages& pages) {
  std::string name(path);
  if (format) {
    std::string_view word = *format;
    while (!word.empty() && word.front() == '.') word.remove_prefix(1);
    name = fmt::format("{}.{}", stem(path), word);
  }
  io::ExportCallbacks callbacks = import_callbacks(session);
  callbacks.pages = pages;
  auto imported = io::import_with_svg_group_depth_and_interrupt(name, bytes, io::SVG_GROUP_DEPTH, callbacks);
  if (!imported) return fail(EngineError::failed(fmt::format("{}: {}", name, imported.error().message())));
  // prefs is held in a local because aces is looked up in it and read on the line after.
  const Value prefs = session.prefs_view();
  const Value* aces = engine::prefs::get_path(prefs, "fileHandling.exrAcesCg");
  tag_exr_colorspace(aces && aces->is_boolean() && aces->get<bool>(), name, imported->document);
  std::optional<std::filesystem::path> saved;
  // A template opens under an untitled name with no saved path, so Revert is refused for it and
  // its template file is not taken as its own.
  if (auto untitled = template_name(session, path)) {
    imported->document.name = *untitled;
  } else {
    imported->document.name = std::string(io::file_name(path));
    // An import-only file keeps its name but not its path, so it too counts as never saved.
    if (!imported->import_only) saved = remembered;
  }
  auto [index, color] = session.open_document(std::move(imported->document), saved);
  // open_document has taken the document by now, so the flag is set on the session's entry through
  // the index it returned.
  session.docs[index].import_only = imported->import_only;
  return Value{{"document", index}, {"color", std::move(color)}, {"warnings", std::move(imported->warnings)}};
}

// Pairs each id with the test that makes it available and the function that runs it. Open As needs
// no document, and Revert has its own test because an open document is not enough.
void install_documents(engine::Installer& in) {
  using engine::commands::always;
  using engine::commands::has_doc;
  in.bind("file.closeAll", has_doc, close_all);
  in.bind("file.closeOthers", has_doc, close_others);
  in.bind("file.revealInFinder", has_doc, reveal_in_finder).own_words("file.revealInFinder", {"document"});
  in.bind("file.revert", can_revert, revert);
  in.bind("file.saveACopy", has_doc, save_a_copy).own_words("file.saveACopy", {"path", "tgaBits", "dpxBits"});
  in.bind("file.openAs", always, open_as).own_words("file.openAs", {"path", "page", "pagesAsLayers"});
}

}  // namespace ostrel::cmds::file_cmds
