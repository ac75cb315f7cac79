#pragma once
// The linked-file watch: re-renders the linked smart objects of the active document whose files
// changed on disk (size or modification time) since the document last looked at them.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::engine {

class Session;

namespace link_watch {

// What a file looked like: its size and its modification time in nanoseconds since 1970.
struct FileStamp {
  std::uint64_t size = 0;
  unsigned __int128 mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A document id and a link path exactly as the layer writes it.
struct Key {
  std::uint64_t document = 0;
  std::string path;
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept;
};

// The session's state: the stamp each document last saw of each file it links.
using Stamps = std::unordered_map<Key, FileStamp, KeyHash>;

// One linked file of a document and the smart-object layers that link it, in tree order.
struct LinkedFile {
  std::string path;
  std::vector<doc::LayerId> layers;
  friend bool operator==(const LinkedFile&, const LinkedFile&) = default;
};

// Every distinct link path of the document's smart objects, in byte order.
std::vector<LinkedFile> linked_files(const doc::Document& document);

// Renders one smart-object layer of the document being edited again from its source; whether new
// pixels were stored.
using Refresh = base::FunctionRef<EngineResult<bool>(doc::Document& document, doc::LayerId layer)>;

// The handler of "layer.smartObjects.updateChanged": {"updated": [layer ids]}.
EngineResult<base::json::Value> update_changed(Session& session, const base::json::Value& params);
// The same with the renderer given.
EngineResult<base::json::Value> update_changed_with(Session& session, Refresh refresh);

// The command's row.
CommandSpec spec();

}  // namespace link_watch
}  // namespace ostrel::engine
