#pragma once
// The nesting bound of manifest JSON, checked on the raw text before it is parsed (loading) and on
// the written text (saving), so that every bundle that saves also loads.

#include <cstddef>
#include <cstdint>
#include <span>

#include "ostrel/format/error.hpp"

namespace ostrel::format::store {

inline constexpr std::size_t MAX_JSON_DEPTH = 367;

// True when brackets and braces outside string literals nest deeper than `limit`. Nothing else of
// the JSON is validated.
bool nested_deeper_than(std::span<const std::uint8_t> text, std::size_t limit) noexcept;

// "manifest JSON nested deeper than 367 levels"
FormatError json_too_deep();

}  // namespace ostrel::format::store
