#pragma once
// The one entry from a camera raw file's bytes to its sensor record: the kind is identified, the
// kinds that are not decoded are refused, and one maker decoder reads the file. Each decoder checks
// the budget before it allocates; memory that cannot be had is the budget's error too.

#include <cstdint>
#include <expected>
#include <span>

#include "ostrel/raw/identify.hpp"
#include "ostrel/raw/sensor.hpp"

namespace ostrel::raw {

std::expected<Sensor, RawError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);

}  // namespace ostrel::raw
