#pragma once
// The arrays of pins, paths and lights that the Blur Gallery filters and Lighting Effects take
// beside their scalar keys. Elements are read leniently: one that cannot be read is dropped without
// a message, and an array without one usable element counts as no list at all.

#include <optional>
#include <string_view>
#include <vector>

#include "ostrel/algo/filters/params.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::cmds::filters_ext {

// Each record with every field at the default its scalar key has.
algo::filters::IrisPin default_iris_pin();
algo::filters::SpinPin default_spin_pin();
algo::filters::FieldPin default_field_pin();
algo::filters::BlurPath default_path();
algo::filters::Light default_light();

// The records of the array under `key`, in array order; nothing when the params hold no such
// array or none of its elements reads. An element is an object of field keys (missing fields at
// their defaults) or an array of the fields in record order.
std::optional<std::vector<algo::filters::IrisPin>> iris_pins(const base::json::Value& params, std::string_view key);
std::optional<std::vector<algo::filters::SpinPin>> spin_pins(const base::json::Value& params, std::string_view key);
std::optional<std::vector<algo::filters::FieldPin>> field_pins(const base::json::Value& params, std::string_view key);
std::optional<std::vector<algo::filters::BlurPath>> paths(const base::json::Value& params, std::string_view key);
std::optional<std::vector<algo::filters::Light>> lights(const base::json::Value& params, std::string_view key);

}  // namespace ostrel::cmds::filters_ext
