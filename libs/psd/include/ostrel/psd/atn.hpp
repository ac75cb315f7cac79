#pragma once
// Photoshop action files (.atn, version 16): one action set, its actions and their steps, each step
// an event with an optional action descriptor. The records hold the file's fields as stored, so an
// unchanged file is written back byte for byte; what the events mean is the action importer's.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::psd::atn {

// Bounds of a file being read, checked before the lists are built.
inline constexpr std::uint32_t kMaxActions = 10'000;
inline constexpr std::uint32_t kMaxSteps = 100'000;

// What a step does: a four-character event code (stored as "long") or a textual event id ("TEXT").
struct AtnEvent {
  enum class Kind : std::uint8_t { Code, Text };
  Kind kind = Kind::Code;
  std::array<std::uint8_t, 4> code{};
  std::string text;  // a textual id, decoded as read

  static AtnEvent of_code(const std::array<std::uint8_t, 4>& c) { return AtnEvent{Kind::Code, c, {}}; }
  static AtnEvent of_text(std::string t) { return AtnEvent{Kind::Text, {}, std::move(t)}; }
  // The code's four bytes as UTF-8 with invalid bytes replaced (trailing blanks kept), or the id.
  std::string id() const;
  friend bool operator==(const AtnEvent&, const AtnEvent&) = default;
};

struct AtnItem {
  bool expanded = false;
  bool enabled = true;
  bool dialog = false;
  std::uint8_t dialog_options = 0;  // kept as stored
  AtnEvent event;
  std::string name;  // the step's display name
  std::optional<descriptor::Descriptor> descriptor;
  friend bool operator==(const AtnItem&, const AtnItem&) = default;
};

struct AtnAction {
  descriptor::UnicodeString name;  // as stored, a terminating NUL unit included
  std::uint16_t function_key = 0;
  bool shift = false;
  bool command = false;
  std::uint16_t color = 0;
  bool expanded = false;
  std::vector<AtnItem> steps;
  friend bool operator==(const AtnAction&, const AtnAction&) = default;
};

struct AtnFile {
  descriptor::UnicodeString name;
  bool expanded = false;
  std::vector<AtnAction> actions;
  std::vector<std::string> warnings;  // notes from reading
  friend bool operator==(const AtnFile&, const AtnFile&) = default;
};

// The whole file or the first fault; bytes after the last action are only a warning.
Result<AtnFile> parse(ByteView bytes);
// A version 16 file; refused when a count or a length does not fit its 32-bit field.
Result<Bytes> write(const AtnFile& file);
// A 4-byte length and that many bytes, as UTF-8 with invalid bytes replaced.
Result<std::string> read_ascii(Reader& r);

}  // namespace ostrel::psd::atn
