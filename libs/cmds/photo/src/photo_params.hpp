#pragma once
// The lenient readers of the photographic filters' sliders: a missing key, a value of another JSON
// type or a number that is not finite takes the default.

#include <string_view>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::cmds::photo_cmds {

// Integers and floating-point numbers alike.
double number(const base::json::Value& params, std::string_view key, double fallback);
bool flag(const base::json::Value& params, std::string_view key, bool fallback);

}  // namespace ostrel::cmds::photo_cmds
