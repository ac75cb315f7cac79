#pragma once
// Windows printer settings (a DEVMODE record) as the print commands receive them, in hexadecimal.
// Only their validation exists here: printing through a Windows driver needs Windows.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::print::winprint {

inline constexpr std::string_view NEEDS_WINDOWS = "printing to a printer needs Windows here";

struct DevMode {
  std::vector<std::uint8_t> bytes;

  static std::expected<DevMode, std::string> from_hex(std::string_view text);
  static std::expected<DevMode, std::string> from_bytes(std::vector<std::uint8_t> bytes);
};

}  // namespace ostrel::print::winprint
