// Stand-in until the filter commands are built: no id makes a filter, so there is no last filter
// and no filter parameters to check.
#include "ostrel/engine/filters.hpp"

#include <ranges>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::filters {

bool builds_filter(std::string_view, const base::json::Value&) { return false; }

std::optional<std::pair<std::string, base::json::Value>> last_filter(const Session& session) {
  for (const JournalEntry& entry : std::views::reverse(session.journal)) {
    if (!entry.id.starts_with("filter.") || !builds_filter(entry.id, base::json::Value())) continue;
    base::json::Value params = entry.params.get();
    if (params.is_object()) params.erase("layer");
    return std::pair{entry.id, std::move(params)};
  }
  return std::nullopt;
}

namespace validation {

EngineResult<void> validate_params(std::string_view, const base::json::Value&) { return {}; }

}  // namespace validation
}  // namespace ostrel::engine::filters
