#pragma once
// The Cryptomatte helpers beside the layer list, open to tests.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/codecs/exr.hpp"

namespace ostrel::codecs::exr_cryptomatte {

// One attribute of a part header: its name and, for a string attribute, its value, as bytes.
struct Attribute {
  std::string name;
  bool is_string = false;
  std::string value;
};
using Attributes = std::vector<Attribute>;

// The value of the string attribute "cryptomatte/{id}/{key}"; none when missing or of another type.
std::optional<std::string> attribute(const Attributes& attributes, std::string_view id, std::string_view key);
// (number, prefix) of the ID channels whose prefix, without its number, normalises to the name.
std::vector<std::pair<std::uint32_t, std::string>> layer_streams(std::span<const std::string> channels,
                                                                 std::string_view normalized_name);

}  // namespace ostrel::codecs::exr_cryptomatte
