#include "link_watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/services.hpp"

namespace ostrel::cmds::link_watch {
namespace {

using base::json::Value;

constexpr std::string_view ID = "layer.smartObjects.updateChanged";
constexpr std::string_view STEP_LABEL = "Update Modified Content";

// Size and modification time, following symbolic links. Only metadata is read: a check that finds
// nothing changed costs one query per file.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  // The path comes from inside the document: a confined session may not even learn whether it exists.
  if (!file_access::check(path, file_access::Access::Read)) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000)
    return std::nullopt;
  const auto ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
                  static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
  return FileStamp{static_cast<std::uint64_t>(st.st_size), ns};
}

bool busy(const Session& session, std::uint64_t document) {
  return std::ranges::any_of(session.running_jobs(),
                             [&](const JobInfo& job) { return job.document == document; });
}

struct Changed {
  const LinkedFile* file;
  FileStamp stamp;
};

}  // namespace

std::vector<LinkedFile> linked_files(const doc::Document& document) {
  std::map<std::string, std::vector<doc::LayerId>, std::less<>> by_path;
  for (const doc::WalkEntry& entry : document.walk()) {
    const doc::SmartObject* smart = entry.layer->content.smart();
    if (!smart) continue;
    if (const auto* linked = smart->source.linked()) by_path[linked->path].push_back(entry.layer->id);
  }
  std::vector<LinkedFile> out;
  out.reserve(by_path.size());
  for (auto& [path, layers] : by_path) out.push_back(LinkedFile{path, std::move(layers)});
  return out;
}

EngineResult<Value> update_changed(Session& session, const Value&) {
  return update_changed_with(session, [](doc::Document& document, doc::LayerId layer) {
    return services().refresh_smart(document, layer);
  });
}

EngineResult<Value> update_changed_with(Session& session, Refresh refresh) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::uint64_t id = state->document().id;
  const std::optional<std::filesystem::path> document_path = state->path;
  const std::vector<LinkedFile> files = linked_files(state->document());

  std::vector<std::optional<FileStamp>> now;
  now.reserve(files.size());
  for (const LinkedFile& file : files) {
    const auto resolved = link_path::resolve(file.path, document_path);
    now.push_back(resolved ? stamp_of(*resolved) : std::nullopt);
  }

  Value updated = Value::array();
  // A job on this document will replace it later: look again once it has ended.
  if (busy(session, id)) return Value{{"updated", std::move(updated)}};

  Stamps& stamps = session.link_watch;
  std::map<std::string, FileStamp, std::less<>> previous;
  for (auto it = stamps.begin(); it != stamps.end();) {
    const std::uint64_t owner = it->first.document;
    if (owner == id) {
      previous.emplace(it->first.path, it->second);
      it = stamps.erase(it);
    } else if (std::ranges::none_of(session.docs,
                                    [&](const DocState& s) { return s.document().id == owner; })) {
      it = stamps.erase(it);
    } else {
      ++it;
    }
  }

  std::vector<Changed> changed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto before = previous.find(files[i].path);
    const std::optional<FileStamp>& current = now[i];
    if (before == previous.end()) {
      // First sighting: only remembered.
      if (current) stamps[Key{id, files[i].path}] = *current;
      continue;
    }
    // Until a re-render succeeds the old stamp stays, so that a file that changed but could not be
    // rendered is tried again rather than taken as seen.
    stamps[Key{id, files[i].path}] = before->second;
    if (current && *current != before->second) changed.push_back(Changed{&files[i], *current});
  }

  for (const Changed& c : changed) {
    auto step = session.edit(
        STEP_LABEL, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
          for (doc::LayerId layer : c.file->layers) {
            EngineResult<bool> stored = refresh(document, layer);
            if (!stored) return fail(std::move(stored.error()));
            if (!*stored) return fail(EngineError::failed("the linked file yields no pixels"));
          }
          return {};
        });
    // A file that could not be rendered keeps its layers' old pixels and is not listed.
    if (!step) continue;
    stamps[Key{id, c.file->path}] = c.stamp;
    for (doc::LayerId layer : c.file->layers) updated.push_back(layer.value);
  }
  return Value{{"updated", std::move(updated)}};
}

}  // namespace ostrel::cmds::link_watch
