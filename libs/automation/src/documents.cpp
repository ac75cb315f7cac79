// Moving documents between the session and files: open, save, place, render.

#include <fmt/core.h>
#include <sys/statvfs.h>

#include <algorithm>

#include "file_routines.hpp"
#include "headless_state.hpp"
#include "ostrel/automation/budgets.hpp"
#include "ostrel/automation/files.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/atomic/buffered_sink.hpp"
#include "ostrel/format/atomic/stream_target.hpp"
#include "ostrel/io/output_format.hpp"

namespace ostrel::automation {
namespace {

// The history states let go for memory while a request that runs no command (an open, a save, a
// place) was answered, in the words of a command's reply.
std::optional<std::string> let_go_warning(const engine::Session& session) {
  const std::size_t states = engine::allocation::take_let_go_states();
  if (states == 0) return std::nullopt;
  return engine::allocation::let_go_words(session, states);
}

using base::json::Value;

AutomationError preview_too_large() {
  return AutomationError::message(fmt::format("automation PNG exceeds {} bytes", PREVIEW_PNG_BYTES));
}

AutomationResult<void> check_utf8(std::string_view path) {
  if (!base::is_utf8(path)) return fail(AutomationError::message("automation paths must be valid UTF-8"));
  return {};
}

// The name a confined read goes by: the path's last component when it is a plain name.
std::string_view name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.empty() || last == "." || last == ".." ? path : last;
}

std::string dotless_lower(std::string_view format) {
  while (format.starts_with('.')) format.remove_prefix(1);
  std::string out(format);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Value string_array(const std::vector<std::string>& texts) {
  Value array = Value::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

// How a confined save's file reaches a pipe or device beneath the write root, once it is made in a
// spool: by the waiting request, or where the save runs as a job.
using StreamWrite =
    std::function<AutomationResult<void>(std::unique_ptr<format::atomic::StreamOut>, format::atomic::Spool)>;

// A save beneath the write root, written into its temporary as it is made and weighed first.
AutomationResult<std::vector<std::string>> save_confined(
    const AuthorizedWorkspace& workspace, format::store::QelpakWriter& writer, const doc::Document& document,
    const std::string& target, std::optional<std::string_view> format, const ExportOptions& options,
    const io::ExportCallbacks& callbacks, const StreamWrite& stream_write) {
  auto stream = workspace.stream_at(target);
  if (!stream) return fail(std::move(stream.error()));
  // A pipe or device gets the file once it is made, from a spool, with the session's lock let go:
  // its reader sets the pace. The room that counts is then the spool's.
  std::optional<std::uint64_t> room;
  if (*stream) {
    struct statvfs st {};
    if (::statvfs(format::atomic::spool_folder().c_str(), &st) == 0)
      room = std::uint64_t{st.f_bavail} * std::uint64_t{st.f_frsize};
  } else {
    room = workspace.free_bytes(target);
  }
  if (auto admitted = files::admit_save(document, target, format, options, callbacks, room); !admitted)
    return fail(std::move(admitted.error()));
  if (*stream) {
    auto spool = format::atomic::Spool::open(target);
    if (!spool) return fail(AutomationError::io(spool.error().message()));
    format::atomic::BufferedSink sink(*spool);
    auto saved = files::save_into(document, target, format, options, &writer, callbacks, sink);
    if (!saved) return saved;
    if (const auto& failed = sink.flush()) return fail(AutomationError::io(*failed));
    if (auto written = stream_write(std::move(*stream), std::move(*spool)); !written)
      return fail(std::move(written.error()));
    return saved;
  }
  auto file = workspace.replace(target);
  if (!file) return fail(std::move(file.error()));
  format::atomic::BufferedSink sink(*file);
  auto saved = files::save_into(document, target, format, options, &writer, callbacks, sink);
  if (!saved) return saved;
  if (const auto& failed = sink.flush()) return fail(AutomationError::io(*failed));
  if (auto committed = file->commit(); !committed) return fail(std::move(committed.error()));
  return saved;
}

// What writing one save needs beside the document, so that it can be done on a job's thread while
// the session goes on: nothing of the session's but copies and shared handles.
struct SaveTarget {
  Filesystem filesystem = Filesystem::TrustedLocal;
  std::optional<AuthorizedWorkspace> workspace;  // Authorized
  std::shared_ptr<StreamClaims> streaming;       // Authorized
  std::string target;
  std::optional<std::string> format;
  ExportOptions options;
  bool folder = false;  // Authorized: a folder bundle
};

// The save written as the session's file access has it; the writers' warnings. `stream_write`
// takes the file to a pipe or device beneath the write root.
AutomationResult<std::vector<std::string>> write_save(const SaveTarget& to, const doc::Document& document,
                                                      format::store::QelpakWriter& writer,
                                                      const io::ExportCallbacks& callbacks,
                                                      const StreamWrite& stream_write) {
  const std::optional<std::string_view> format =
      to.format ? std::optional<std::string_view>(*to.format) : std::nullopt;
  if (to.filesystem == Filesystem::TrustedLocal)
    return files::save(document, to.target, format, to.options, &writer, callbacks);
  if (to.folder) {
    if (auto admitted = files::admit_save(document, to.target, format, to.options, callbacks, std::nullopt);
        !admitted)
      return fail(std::move(admitted.error()));
    const auto open_folder = [&] { return to.workspace->bundle_folder(to.target); };
    if (auto saved = files::save_folder(document, to.target, writer, open_folder); !saved)
      return fail(std::move(saved.error()));
    return std::vector<std::string>();
  }
  return save_confined(*to.workspace, writer, document, to.target, format, to.options, callbacks,
                       stream_write);
}

}  // namespace

AutomationResult<Value> Headless::open(std::string_view path, bool layer_pixels, const io::Pages& pages) {
  if (auto utf8 = check_utf8(path); !utf8) return fail(std::move(utf8.error()));
  AutomationResult<files::Opened> opened = fail(no_read_authority());
  // What the open documents leave of the budget: a second huge file is refused before it is decoded.
  const std::uint64_t budget = engine::allocation::documents_room(*state_->session);
  const files::BudgetWords words = [this](std::uint64_t needed) {
    return engine::allocation::preference_words(*state_->session, needed);
  };
  switch (state_->filesystem) {
    case Filesystem::TrustedLocal:
      opened = files::open(std::string(path), budget, layer_pixels, pages, words);
      break;
    case Filesystem::NoAccess:
      break;
    case Filesystem::Authorized: {
      // Mapped where it can be, as a local file is: a file the budget cannot hold is refused
      // without being read into memory first.
      auto mapped = state_->workspace->map(path);
      if (!mapped) return fail(std::move(mapped.error()));
      if (*mapped) {
        opened = files::open_mapped(name_of(path), **mapped, budget, layer_pixels, pages, words);
        if ((*mapped)->damaged())
          return fail(files::changed_while_read(base::echoed_path(path)));
        break;
      }
      auto bytes = state_->workspace->read(path);
      if (!bytes) return fail(std::move(bytes.error()));
      opened = files::open_bytes(name_of(path), *bytes, budget, layer_pixels, pages, words);
      break;
    }
  }
  if (!opened) return fail(std::move(opened.error()));

  engine::Session& session = *state_->session;
  if (auto room = engine::allocation::admit_document(session, opened->document, "opening a document"); !room)
    return fail(engine_error(room.error()));
  std::optional<std::filesystem::path> kept;
  if (auto name = file_routines::template_name(session, path)) {
    opened->document.name = std::move(*name);
  } else if (!opened->keep_no_path) {
    kept = std::filesystem::path(std::string(path));
  }
  std::vector<std::string> warnings = std::move(opened->warnings);
  for (std::string& w : file_routines::fonts_to_warnings(file_routines::missing_fonts(opened->document)))
    warnings.push_back(std::move(w));
  const doc::Document& document = opened->document;
  Value reply{{"name", document.name},
              {"width", document.size.width},
              {"height", document.size.height},
              {"layers", document.layer_count()},
              {"warnings", string_array(warnings)}};
  if (!layer_pixels) {
    Value content = Value::array();
    for (const auto& [id, rect] : opened->content_bounds)
      content.push_back(Value{{"id", id.value},
                              {"bounds", Value::array({rect.x0, rect.y0, std::int64_t{rect.x1} - rect.x0,
                                                       std::int64_t{rect.y1} - rect.y0})}});
    reply["contentBounds"] = std::move(content);
    if (const auto& rect = opened->selection_bounds)
      reply["selectionBounds"] = Value::array(
          {rect->x0, rect->y0, std::int64_t{rect->x1} - rect->x0, std::int64_t{rect->y1} - rect->y0});
  }
  reply["index"] = session.add_document(std::move(opened->document), std::move(kept));
  if (auto let_go = let_go_warning(session)) reply["warnings"].push_back(std::move(*let_go));
  return reply;
}

AutomationResult<Value> Headless::save(DocIndex index, std::optional<std::string_view> path,
                                       std::optional<std::string_view> format, const ExportOptions& options,
                                       bool wait) {
  auto resolved = state_->resolve(index);
  if (!resolved) return fail(std::move(resolved.error()));
  engine::Session& session = *state_->session;
  const std::size_t i = *resolved;
  const doc::Document& document = session.docs[i].document();

  std::string target;
  if (path) {
    target = std::string(*path);
  } else if (!session.docs[i].path) {
    return fail(AutomationError::message("document has no path; pass `path`"));
  } else {
    target = session.docs[i].path->string();
    // A path ending in a separator is the folder bundle it was saved as.
    const auto own = files::names_a_folder(target) ? std::optional<std::string>("ostrel")
                                                   : file_routines::extension(target);
    const std::string wanted = format ? dotless_lower(*format) : own.value_or("");
    if (!own || !file_routines::holds(document, *own) || wanted != *own) {
      std::string losses;
      const auto lost = file_routines::losses_at(document, target);
      for (const std::string& item : lost) losses += (losses.empty() ? "" : "; ") + item;
      return fail(AutomationError::message(
          fmt::format("pass `path`: without one, only a PSD, PSB, .ostrel or OpenRaster file that holds the "
                      "whole document is "
                      "written back, in its own format, so `{}` was left unchanged{}",
                      target, lost.empty() ? std::string() : fmt::format(" (it can't keep: {})", losses))));
    }
  }
  if (auto utf8 = check_utf8(target); !utf8) return fail(std::move(utf8.error()));
  // A slip in the format is said before a pixel is composed or a file is opened.
  if (auto refused = io::output_refusal(target, format)) return fail(AutomationError::message(std::move(*refused)));

  Confinement confinement(*state_);
  // Judged now: a write into a pipe lets other requests in, which may close the document, and a save
  // that runs as a job writes the document as it is now.
  const std::uint64_t id = document.id;
  const std::uint64_t revision = session.docs[i].revision;
  std::vector<std::string> font_warnings = file_routines::fonts_to_warnings(file_routines::missing_fonts(document));
  std::optional<std::string> saved_as = file_routines::extension(target);
  if (format) {
    saved_as = dotless_lower(*format);
  } else if (files::names_a_folder(target)) {
    saved_as = "ostrel";
  }
  const bool keeps = saved_as && !saved_as->empty() && file_routines::holds(document, *saved_as);
  SaveTarget to;
  to.filesystem = state_->filesystem;
  to.target = target;
  if (format) to.format = std::string(*format);
  to.options = options;
  switch (state_->filesystem) {
    case Filesystem::TrustedLocal:
      break;
    case Filesystem::NoAccess:
      return fail(no_write_authority());
    case Filesystem::Authorized: {
      auto folder = files::saves_a_folder(target, format);
      if (!folder) return fail(std::move(folder.error()));
      to.folder = *folder;
      // The path and the authority are judged before a pixel is composed: a refusal answers at once.
      if (!to.folder)
        if (auto allowed = state_->workspace->writable(target); !allowed)
          return fail(std::move(allowed.error()));
      to.workspace = *state_->workspace;
      to.streaming = state_->streaming;
      break;
    }
  }

  // A save that runs as a job writes while the session goes on, and ends on the session's thread.
  const bool job = !wait || watched_save_lock();
  // The document's incremental writer goes with the save that uses it, and comes back when it ends.
  std::shared_ptr<format::store::QelpakWriter> writer;
  if (!job) {
    writer = std::shared_ptr<format::store::QelpakWriter>(&state_->writers[id],
                                                          [](format::store::QelpakWriter*) {});
  } else if (auto kept = state_->writers.extract(id)) {
    writer = std::make_shared<format::store::QelpakWriter>(std::move(kept.mapped()));
  } else {
    writer = std::make_shared<format::store::QelpakWriter>();
  }
  ops::DocumentRef snapshot = session.docs[i].doc;
  Headless::State* const state = state_.get();
  auto work = [to = std::move(to), snapshot, writer, job,
               state](const io::ExportCallbacks& callbacks) -> AutomationResult<Value> {
    const StreamWrite stream_write = [&](std::unique_ptr<format::atomic::StreamOut> out,
                                         format::atomic::Spool spool) -> AutomationResult<void> {
      if (!job) return write_stream(*state, std::move(out), std::move(spool), "doc.save", to.target);
      return write_stream_here(to.streaming, std::move(out), std::move(spool), to.target, callbacks);
    };
    auto saved = write_save(to, *snapshot, *writer, callbacks, stream_write);
    if (!saved) return fail(std::move(saved.error()));
    return string_array(*saved);
  };
  auto end = [state, id, revision, keeps, target, writer, job, font_warnings = std::move(font_warnings)](
                 engine::Session& s, Value warnings) mutable -> AutomationResult<Value> {
    for (std::string& w : font_warnings) warnings.push_back(std::move(w));
    if (auto let_go = let_go_warning(s)) warnings.push_back(std::move(*let_go));
    const auto it =
        std::ranges::find_if(s.docs, [&](const engine::DocState& d) { return d.document().id == id; });
    if (job && it != s.docs.end()) state->writers.try_emplace(id, std::move(*writer));
    if (keeps && it != s.docs.end()) {
      // An edit made while a job wrote the file is not in it: the document stays changed.
      const bool edited = it->revision != revision;
      it->saved_to(std::filesystem::path(target));
      if (edited) it->saved_revision = revision;
    }
    return Value{{"path", base::utf8_lossy(target)}, {"warnings", std::move(warnings)}};
  };
  // A writer that holds the whole picture takes at most what the documents leave of the budget.
  return run_save(*state_, "doc.save", target, id, engine::allocation::works_room(session), wait,
                  std::move(work), std::move(end), snapshot);
}

AutomationResult<Value> Headless::place(DocIndex index, std::string_view path, Value options) {
  engine::Session& session = *state_->session;
  if (index) {
    if (*index >= session.docs.size()) return fail(no_document_at(*index));
    if (session.active != *index) session.set_active(static_cast<std::size_t>(*index));
  } else if (!session.active) {
    return fail(no_document_open());
  }
  if (!options.is_object()) options = Value::object();
  options["path"] = std::string(path);
  switch (state_->filesystem) {
    case Filesystem::NoAccess:
      return fail(no_read_authority());
    case Filesystem::TrustedLocal:
      return command_start("file.placeEmbedded", std::move(options), true);
    case Filesystem::Authorized:
      break;
  }
  // Mapped where it can be, as for an open: a file too large to place is not read in first.
  auto mapped = state_->workspace->map(path);
  if (!mapped) return fail(std::move(mapped.error()));
  std::vector<std::uint8_t> read;
  if (!*mapped) {
    auto bytes = state_->workspace->read(path);
    if (!bytes) return fail(std::move(bytes.error()));
    read = std::move(*bytes);
  }
  const std::span<const std::uint8_t> bytes = *mapped ? (*mapped)->bytes() : std::span<const std::uint8_t>(read);
  Confinement confinement(*state_);
  session.poll_jobs();
  if (auto free = state_->not_busy("file.placeEmbedded"); !free) return fail(std::move(free.error()));
  auto placed = file_routines::place_bytes(session, name_of(path), bytes, std::nullopt, options);
  if (*mapped && (*mapped)->damaged())
    return fail(files::changed_while_read(base::echoed_path(path)));
  if (!placed) return fail(engine_error(placed.error()));
  if (auto let_go = let_go_warning(session); let_go && placed->is_object()) {
    Value& warnings = (*placed)["warnings"];
    if (!warnings.is_array()) warnings = Value::array();
    warnings.push_back(std::move(*let_go));
  }
  return std::move(*placed);
}

AutomationResult<std::vector<std::uint8_t>> Headless::render_png(DocIndex index, std::uint32_t largest_side) {
  auto resolved = state_->resolve(index);
  if (!resolved) return fail(std::move(resolved.error()));
  const doc::Document& document = state_->session->docs[*resolved].document();
  if (state_->confined()) {
    if (auto allowed = check_preview(document.size.width, document.size.height, largest_side); !allowed)
      return fail(std::move(allowed.error()));
  }
  Confinement confinement(*state_);
  auto png = files::render_png(document, largest_side, base::thread_work_watch());
  if (!png) return fail(std::move(png.error()));
  if (state_->confined() && png->size() > PREVIEW_PNG_BYTES) return fail(preview_too_large());
  return png;
}

AutomationResult<Value> Headless::render_to(DocIndex index, std::uint32_t largest_side, std::string_view path,
                                            bool wait) {
  const auto answer = [shown = std::string(path)](std::uint64_t bytes) {
    return Value{{"bytes", bytes}, {"path", shown}};
  };
  if (wait) {
    auto bytes = render_png_to(index, largest_side, path);
    if (!bytes) return fail(std::move(bytes.error()));
    return answer(*bytes);
  }
  if (auto utf8 = check_utf8(path); !utf8) return fail(std::move(utf8.error()));
  auto resolved = state_->resolve(index);
  if (!resolved) return fail(std::move(resolved.error()));
  engine::Session& session = *state_->session;
  const engine::DocState& state = session.docs[*resolved];
  switch (state_->filesystem) {
    case Filesystem::NoAccess:
      return fail(no_write_authority());
    case Filesystem::Authorized:
      if (auto allowed =
              check_preview(state.document().size.width, state.document().size.height, largest_side);
          !allowed)
        return fail(std::move(allowed.error()));
      if (auto allowed = state_->workspace->writable(path); !allowed) return fail(std::move(allowed.error()));
      break;
    case Filesystem::TrustedLocal:
      break;
  }
  std::optional<AuthorizedWorkspace> workspace = state_->workspace;
  auto work = [snapshot = state.doc, largest_side, target = std::string(path),
               workspace =
                   std::move(workspace)](const io::ExportCallbacks& callbacks) -> AutomationResult<Value> {
    const base::WorkWatch watch = callbacks.coding_watch(0.0f, 1.0f);
    if (!workspace) {
      auto bytes = files::render_png_to(*snapshot, largest_side, target, watch);
      if (!bytes) return fail(std::move(bytes.error()));
      return Value(*bytes);
    }
    auto png = files::render_png(*snapshot, largest_side, watch);
    if (!png) return fail(std::move(png.error()));
    if (png->size() > PREVIEW_PNG_BYTES) return fail(preview_too_large());
    if (auto written = workspace->write(target, *png); !written) return fail(std::move(written.error()));
    return Value(png->size());
  };
  auto end = [answer](engine::Session&, Value bytes) -> AutomationResult<Value> {
    return answer(bytes.get<std::uint64_t>());
  };
  return run_save(*state_, "doc.render", path, state.document().id,
                  engine::allocation::works_room(session), false, std::move(work), std::move(end), state.doc);
}

AutomationResult<std::uint64_t> Headless::render_png_to(DocIndex index, std::uint32_t largest_side,
                                                        std::string_view path) {
  // A local session writes the file while it is made; any other writes what render_png made.
  if (state_->filesystem != Filesystem::TrustedLocal || !check_utf8(path)) {
    auto png = render_png(index, largest_side);
    if (!png) return fail(std::move(png.error()));
    if (auto written = write_render(path, *png); !written) return fail(std::move(written.error()));
    return png->size();
  }
  auto resolved = state_->resolve(index);
  if (!resolved) return fail(std::move(resolved.error()));
  const doc::Document& document = state_->session->docs[*resolved].document();
  Confinement confinement(*state_);
  return files::render_png_to(document, largest_side, std::string(path), base::thread_work_watch());
}

AutomationResult<void> Headless::write_render(std::string_view path, std::span<const std::uint8_t> png) {
  if (auto utf8 = check_utf8(path); !utf8) return fail(std::move(utf8.error()));
  switch (state_->filesystem) {
    case Filesystem::TrustedLocal: {
      format::atomic::RealFs fs;
      if (auto written = format::atomic::atomic_write_with(fs, 0, 0, std::string(path), png); !written)
        return fail(AutomationError::io(written.error().message()));
      return {};
    }
    case Filesystem::NoAccess:
      return fail(no_write_authority());
    case Filesystem::Authorized: {
      auto stream = state_->workspace->stream_at(path);
      if (!stream) return fail(std::move(stream.error()));
      if (!*stream) return state_->workspace->write(path, png);
      return write_stream(*state_, std::move(*stream), std::vector<std::uint8_t>(png.begin(), png.end()),
                          "doc.render", path);
    }
  }
  return {};
}

}  // namespace ostrel::automation
