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
#include "ostrel/engine/session_records.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::cmds::link_watch {

using namespace engine;


using link_stamps::FileStamp;
using link_stamps::Key;
using link_stamps::Stamps;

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

}  // namespace ostrel::cmds::link_watch
