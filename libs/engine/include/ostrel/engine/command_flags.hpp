#pragma once
// What the session does differently for a command, as its row of the command table declares it. The
// session core tests these flags and never compares command ids, so a family's commands get the
// session's special treatment from their rows alone. libs/engine/table/commands.tsv says what each
// flag means; the names there are these enumerators written in lower case with dashes.

#include <cstdint>

namespace ostrel::engine {

enum class CommandFlag : std::uint32_t {
  AdjustmentKind = 1u << 0,
  Routed = 1u << 1,
  HiddenTarget = 1u << 2,
  MaskFill = 1u << 3,
  StrictKeys = 1u << 4,
  NamedLayerAdmits = 1u << 5,
  IfPresent = 1u << 6,
  FadeSource = 1u << 7,
  JobFree = 1u << 8,
  ReplayAlways = 1u << 9,
  ReplayNever = 1u << 10,
  PrintJob = 1u << 11,
  NewDocumentEvent = 1u << 12,
  CloseDocumentEvent = 1u << 13,
  JournalLayerByName = 1u << 14,
  KeepsFloating = 1u << 15,
  ReturnsFloating = 1u << 16,
  DiscardsFloating = 1u << 17,
};

class CommandFlags {
 public:
  constexpr CommandFlags() noexcept = default;
  constexpr CommandFlags(CommandFlag flag) noexcept : bits_(static_cast<std::uint32_t>(flag)) {}  // NOLINT

  constexpr bool has(CommandFlag flag) const noexcept { return (bits_ & static_cast<std::uint32_t>(flag)) != 0; }
  constexpr std::uint32_t bits() const noexcept { return bits_; }

  friend constexpr CommandFlags operator|(CommandFlags a, CommandFlags b) noexcept {
    CommandFlags out;
    out.bits_ = a.bits_ | b.bits_;
    return out;
  }
  friend constexpr bool operator==(CommandFlags, CommandFlags) = default;

 private:
  std::uint32_t bits_ = 0;
};

constexpr CommandFlags operator|(CommandFlag a, CommandFlag b) noexcept {
  return CommandFlags(a) | CommandFlags(b);
}

}  // namespace ostrel::engine
