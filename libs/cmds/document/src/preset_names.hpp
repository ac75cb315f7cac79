#pragma once
// The names of document and export presets: compared ignoring ASCII case, 1 to 255 characters once
// trimmed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/ascii_case.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/preset_state.hpp"

namespace ostrel::cmds::document_cmds {

inline bool same_preset_name(std::string_view a, std::string_view b) noexcept { return base::equal_ignoring_ascii_case(a, b); }

// The first preset of that name in a list of named presets.
template <class T>
auto find_preset(std::vector<T>& presets, std::string_view name) {
  return std::ranges::find_if(presets, [&](const T& p) { return same_preset_name(p.name, name); });
}

// The refusal of a trimmed name, counted in characters; none when it may be used.
inline std::optional<std::string> check_preset_name(std::string_view name) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < name.size(); ++chars) at += base::decode_utf8(name, at, base::Utf8Invalid::Replace).length;
  if (chars >= 1 && chars <= 255) return std::nullopt;
  return std::string("Preset names must contain 1–255 characters after trimming");
}

// A number member made whole (halves away from zero) once `fits` accepts it; a missing member or
// another kind of value stays for the record reader to refuse.
template <class Fits>
bool rounded(base::json::Value& object, std::string_view key, Fits fits) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return true;
  const double d = it->template get<double>();
  if (!fits(d)) return false;
  *it = static_cast<std::uint64_t>(std::round(d));
  return true;
}

// Removes the first preset of the requested name: {"deleted": the name as requested, trimmed}.
template <class T>
engine::EngineResult<base::json::Value> delete_preset(engine::Session& session, std::vector<T>& presets,
                                                      const base::json::Value& params, std::string_view id,
                                                      std::string_view missing) {
  auto name = engine::presets::req_str(params, "name", id);
  if (!name) return engine::fail(std::move(name.error()));
  auto at = find_preset(presets, *name);
  if (at == presets.end()) return engine::fail(engine::presets::bad(id, missing));
  presets.erase(at);
  engine::presets::mark_changed(session);
  return base::json::Value{{"deleted", *name}};
}

}  // namespace ostrel::cmds::document_cmds
