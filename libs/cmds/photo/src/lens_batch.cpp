// Lens Correction over a folder: every file opened in a session of its own, flattened when it has
// layers, corrected and written under the output folder; the open documents are never touched.
#include "lens_batch.hpp"

#include "lens_cmds.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::photo_cmds {

using base::json::Value;
using engine::EngineResult;

EngineResult<Value> lens_batch(engine::Session& session, const Value& params) {
  // Unlike the interactive command, each file's own EXIF focal length picks its profile unless the
  // params say otherwise. The run's own keys (inputs, output and save options) are not the filter's.
  Value filter = params.is_object() ? params : Value::object();
  engine::params::reads_as_params(filter, params);
  for (const char* key : {"input", "files", "output", "format", "quality", "tiffLayers", "tgaBits", "dpxBits"})
    filter.erase(key);
  if (!filter.contains("profile")) filter["profile"] = "auto";
  // A key or a value type the filter would refuse fails the run before any file is read, under the
  // run's own name, rather than failing every file one by one.
  if (auto refusal = engine::commands::params_refusal("filter.lensCorrection", filter)) {
    const auto* refused = refusal->get_if<engine::EngineError::InvalidParams>();
    return fail(refused ? engine::EngineError::invalid_params("file.automate.lensCorrection", refused->message)
                        : std::move(*refusal));
  }
  // So is a line to straighten along that is no line, which the filter words as it reads it.
  if (auto line = straighten_param("file.automate.lensCorrection", filter); !line)
    return fail(std::move(line.error()));
  const auto step = [&filter](engine::Session& per_file) -> EngineResult<void> {
    const engine::DocState* state = per_file.active_doc();
    if (state && state->document().layers.size() > 1) {
      if (auto flat = per_file.execute("layer.flattenImage", Value::object()); !flat) return fail(std::move(flat.error()));
    }
    if (auto done = per_file.execute("filter.lensCorrection", filter); !done) return fail(std::move(done.error()));
    return {};
  };
  return engine::services().process_files(session, "file.automate.lensCorrection", params, step);
}

}  // namespace ostrel::cmds::photo_cmds
