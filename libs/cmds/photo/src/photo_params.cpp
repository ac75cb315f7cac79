/*
 * Reads one slider or switch from a command's parameters without ever reporting an error, so a
 * caller cannot tell a value that was rejected from one that was absent: both give its fallback.
 */
#include "photo_params.hpp"

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::photo_cmds {

double number(const base::json::Value& params, std::string_view key, double fallback) {
  const base::json::Value* v = engine::params::member(params, key);
  if (!v || !v->is_number()) return fallback;
  const double d = v->get<double>();
  return std::isfinite(d) ? d : fallback;
}

bool flag(const base::json::Value& params, std::string_view key, bool fallback) {
  const base::json::Value* v = engine::params::member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

}  // namespace ostrel::cmds::photo_cmds
