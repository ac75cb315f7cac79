/*
 * Turns hexadecimal text or raw bytes into a DevMode only when the record's own size fields add up
 * to the byte count; from_hex decodes and hands over to from_bytes, so both ways in pass the same
 * checks.
 */
#include "ostrel/print/devmode.hpp"

namespace ostrel::print::winprint {
namespace {

constexpr std::string_view DAMAGED = "printer settings are damaged; choose Print Settings again";

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::expected<DevMode, std::string> DevMode::from_hex(std::string_view text) {
  // 2097152 digits make 1048576 bytes, the limit of from_bytes, so the reserve below stays
  // bounded. Empty text passes here and is then refused as too short.
  if (text.size() % 2 != 0 || text.size() > 2097152) return std::unexpected(std::string(DAMAGED));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex(text[i]), lo = hex(text[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(std::string(DAMAGED));
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return from_bytes(std::move(bytes));
}

std::expected<DevMode, std::string> DevMode::from_bytes(std::vector<std::uint8_t> bytes) {
  // Guarantees that bytes 68 to 71 exist before they are read below.
  if (bytes.size() < 72) return std::unexpected(std::string("printer settings are too short"));
  if (bytes.size() > 1048576) return std::unexpected(std::string(DAMAGED));
  // dmSize and dmDriverExtra of the wide-character record, little-endian.
  const std::size_t size = bytes[68] | (bytes[69] << 8);
  const std::size_t extra = bytes[70] | (bytes[71] << 8);
  // For example, a size of 220 with 100 extra needs exactly 320 bytes.
  if (size < 156 || size + extra != bytes.size()) return std::unexpected(std::string(DAMAGED));
  return DevMode{std::move(bytes)};
}

}  // namespace ostrel::print::winprint
