#pragma once
// The pattern library of the session and the lookup every command with a `pattern` parameter
// follows; the seven generated patterns a session starts with; pattern fill layers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/pattern.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::pattern_cmds {

using engine::EngineResult;

// The seven built-in patterns, freshly generated, in library order.
std::vector<doc::Pattern> builtin();

// The pattern the `pattern` parameter names (engine::params::find_pattern) (a string; anything else is the
// empty key); "no pattern "{}" (see pattern.list)" for the command when nothing is found.
EngineResult<doc::Pattern> resolve_param(const engine::Session& session, std::string_view command,
                                         const base::json::Value& params);
// Appends a copy unless the document holds a pattern with the same id.
void ensure_in_doc(doc::Document& document, const doc::Pattern& pattern);
// The position in the library a request's `pattern` names.
EngineResult<std::size_t> library_index(const std::vector<doc::Pattern>& library, std::string_view command,
                                        const base::json::Value& params);
// The name Define Pattern gives when none is asked for.
std::string default_name(const engine::Session& session);
base::json::Value info(const doc::Pattern& pattern, bool in_document, bool in_library);
std::expected<void, std::string> has_pattern(const engine::Session& session);

// Where a request lays the tile: scale (1 = 100 %), angle in degrees, link, phase.
struct Placement {
  float scale = 1.0f;
  float angle = 0.0f;
  bool link = true;
  std::pair<float, float> phase{0.0f, 0.0f};
};
// `reads_link` false: the caller anchors the pattern itself, and "link" is none of its keys.
Placement placement(const base::json::Value& params, bool reads_link = true);

void install(engine::Installer& installer);
// Pattern fill layers and the brush texture.
void install_fill_layers(engine::Installer& installer);
// Define Pattern, Import and Export Patterns.
void install_files(engine::Installer& installer);

}  // namespace ostrel::cmds::pattern_cmds
