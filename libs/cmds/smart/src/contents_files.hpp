#pragma once
// The commands that treat a smart object's source as a file: replace, export, relink, update from
// disk, embed and link. A change of source reaches every instance of the contents in the active
// document in one history step.

#include <span>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/smart_object.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::smart_cmds {

// Gives every instance of the layer's contents the source, re-renders them and records one step;
// the Edit Contents links of those instances go. → {"layer": id, "instances": [ids]}.
engine::EngineResult<base::json::Value> set_shared_source(engine::Session& session, doc::LayerId layer,
                                                          std::string_view label, bool keep_psd,
                                                          const doc::SmartSource& source);
// The bytes, which must open as a document, embedded in the layer and all its instances.
engine::EngineResult<base::json::Value> replace_contents_bytes(engine::Session& session, doc::LayerId layer,
                                                               std::string name, doc::SharedBytes bytes);

engine::EngineResult<base::json::Value> replace_contents(engine::Session& session,
                                                         const base::json::Value& params);
engine::EngineResult<base::json::Value> export_contents(engine::Session& session,
                                                        const base::json::Value& params);
engine::EngineResult<base::json::Value> relink_to_file(engine::Session& session,
                                                       const base::json::Value& params);
engine::EngineResult<base::json::Value> update_modified_content(engine::Session& session,
                                                                const base::json::Value& params);
engine::EngineResult<base::json::Value> update_all_modified_content(engine::Session& session,
                                                                    const base::json::Value& params);
engine::EngineResult<base::json::Value> convert_to_embedded(engine::Session& session,
                                                            const base::json::Value& params);
engine::EngineResult<base::json::Value> convert_to_linked(engine::Session& session,
                                                          const base::json::Value& params);

// The extension Export Contents compares: lower-cased, one spelling per format; none for a name
// without a dot, a name whose only dot leads, or a last component "..".
std::optional<std::string> export_extension(std::string_view path);

}  // namespace ostrel::cmds::smart_cmds
