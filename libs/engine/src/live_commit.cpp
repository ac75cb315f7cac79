// Matching a stroke rendered ahead of its command against the command that arrives.

#include <algorithm>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/brush.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine {

namespace {

// What must match besides the points and the seed, which are compared on their own.
base::json::Value settings_of(const base::json::Value& params) {
  base::json::Value out = params;
  if (out.is_object()) {
    out.erase("points");
    out.erase("seed");
  }
  return out;
}

}  // namespace

bool live_matches(const LiveCommit& live, const Session& session, std::string_view id,
                  const base::json::Value& params, std::span<const paint::StrokePoint> points) {
  if (live.command != id) return false;
  const DocState* state = session.active_doc();
  if (!state || state->document().id != live.document || state->revision != live.revision) return false;
  const base::json::Value* seed = params::member(params, "seed");
  const std::optional<std::uint64_t> given = seed ? params::non_negative(*seed) : std::nullopt;
  if (given != live.seed) return false;
  if (!std::ranges::equal(points, live.points)) return false;
  return settings_of(params) == settings_of(live.params.get());
}

}  // namespace ostrel::engine
