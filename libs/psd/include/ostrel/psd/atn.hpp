#pragma once
// Photoshop action files (.atn, version 16): one action set, its actions and their steps, each step
// an event with optional parameters. Read and written byte for byte; what an event means is left to
// the callers, which look events up by `AtnEvent::id`.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/io.hpp"
#include "ostrel/psd/psd_error.hpp"

namespace ostrel::psd::atn {

inline constexpr std::uint32_t VERSION = 16;
inline constexpr std::uint64_t MAX_ACTIONS = 10'000;
inline constexpr std::uint64_t MAX_STEPS = 100'000;

// A four-character event code (stored as "long") or a textual event id (stored as "TEXT").
struct AtnEvent {
  std::variant<descriptor::Code4, std::string> event;

  // The code's four bytes as UTF-8 with invalid bytes replaced, or the textual id.
  std::string id() const;
  friend bool operator==(const AtnEvent&, const AtnEvent&) = default;
};

struct AtnItem {
  bool expanded = false;
  bool enabled = true;
  bool dialog = false;
  std::uint8_t dialog_options = 0;  // kept as stored
  AtnEvent event;
  std::string name;  // the display name, as stored
  std::optional<descriptor::Descriptor> descriptor;
  friend bool operator==(const AtnItem&, const AtnItem&) = default;
};

struct AtnAction {
  std::vector<std::uint16_t> name;  // UTF-16 units as stored, a terminating 0 unit included
  std::uint16_t function_key = 0;
  bool shift = false;
  bool command = false;
  std::uint16_t color = 0;
  bool expanded = false;
  std::vector<AtnItem> steps;
  friend bool operator==(const AtnAction&, const AtnAction&) = default;
};

struct AtnFile {
  std::vector<std::uint16_t> name;
  bool expanded = false;
  std::vector<AtnAction> actions;
  std::vector<std::string> warnings;  // notes from reading; not written
  friend bool operator==(const AtnFile&, const AtnFile&) = default;
};

Result<AtnFile> parse(ByteView bytes);
Result<Bytes> write(const AtnFile& file);
// A 4-byte length and that many bytes, as UTF-8 with invalid bytes replaced.
Result<std::string> read_ascii(Reader& r);

}  // namespace ostrel::psd::atn
