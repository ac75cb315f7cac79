/*
 * Reads and writes an actions file, a set of actions that each hold steps, as one strict sequence
 * of fields. parse goes down through read_action and read_step, and write puts the same fields
 * back in the same order, so a change on one side needs its twin on the other. Nothing marks where
 * a step or action begins, so an error anywhere fails the whole read; only bytes after the last
 * action are tolerated, with a warning. Counts are tested against the bytes left before memory is
 * reserved for them.
 */
#include "ostrel/psd/atn.hpp"

#include <fmt/format.h>

#include <limits>
#include <string_view>

#include "ostrel/base/utf8.hpp"

namespace ostrel::psd::atn {
namespace {

using descriptor::UnicodeString;

// The least bytes an action and a step take, with empty names and no descriptor: a count that
// promises more than the bytes left is refused before anything is reserved.
constexpr std::uint64_t kActionBytes = 15;
// Four single bytes, the event kind, a four-byte code or text length, the name length and the
// descriptor flag: 4 + 4 + 4 + 4 + 4 = 20. A field added to read_step changes this sum.
constexpr std::uint64_t kStepBytes = 20;
constexpr std::uint64_t kMaxField = std::numeric_limits<std::uint32_t>::max();

// Both factors fit 32 bits at the callers, so the product cannot overflow. For 3 steps with 50
// bytes left, 60 are needed and the error reports 10 missing.
Status room_for(const Reader& r, std::uint64_t count, std::uint64_t unit) {
  const std::uint64_t need = count * unit;
  if (r.remaining() < need) return std::unexpected(PsdError::unexpected_end(r.pos(), need - r.remaining()));
  return {};
}

// Any non-zero byte counts as set. write stores 1, so a byte of 2 does not survive a round trip.
Result<bool> flag(Reader& r) {
  auto b = r.u8();
  if (!b) return std::unexpected(b.error());
  return *b != 0;
}

Result<UnicodeString> units(Reader& r) {
  auto u = read_unicode_units(r);
  if (!u) return std::unexpected(u.error());
  return UnicodeString{std::move(*u)};
}

Result<AtnItem> read_step(Reader& r) {
  AtnItem item;
  // The order of the pointers is the order of the bytes in the file.
  bool* flags[] = {&item.expanded, &item.enabled, &item.dialog};
  for (bool* f : flags) {
    auto b = flag(r);
    if (!b) return std::unexpected(b.error());
    *f = *b;
  }
  auto options = r.u8();
  if (!options) return std::unexpected(options.error());
  item.dialog_options = *options;
  auto kind = r.array();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == code("TEXT")) {
    auto text = read_ascii(r);
    if (!text) return std::unexpected(text.error());
    item.event = AtnEvent::of_text(std::move(*text));
  } else if (*kind == code("long")) {
    auto c = r.array();
    if (!c) return std::unexpected(c.error());
    item.event = AtnEvent::of_code(*c);
  } else {
    // The kind is four bytes without a terminator, so the length has to be given.
    const std::string shown(reinterpret_cast<const char*>(kind->data()), 4);
    return std::unexpected(
        PsdError::invalid(fmt::format("unknown event kind {}", base::debug_quoted(base::utf8_lossy(shown)))));
  }
  auto name = read_ascii(r);
  if (!name) return std::unexpected(name.error());
  item.name = std::move(*name);
  auto has = r.i32();
  if (!has) return std::unexpected(has.error());
  // Here -1 announces a descriptor and 0 its absence. Any other value is refused, because it would
  // be unclear where the next step starts.
  if (*has == -1) {
    auto d = descriptor::read_descriptor(r, 0);
    if (!d) return std::unexpected(d.error());
    item.descriptor = std::move(*d);
  } else if (*has != 0) {
    return std::unexpected(PsdError::invalid(fmt::format("bad descriptor flag {}", *has)));
  }
  return item;
}

// The fixed fields with an empty name add up to the 15 bytes parse counts per action: 2 + 1 + 1 +
// 2 + 4 + 1 + 4. The steps follow directly after their count.
Result<AtnAction> read_action(Reader& r) {
  AtnAction a;
  auto key = r.u16();
  if (!key) return std::unexpected(key.error());
  a.function_key = *key;
  auto shift = flag(r);
  if (!shift) return std::unexpected(shift.error());
  a.shift = *shift;
  auto command = flag(r);
  if (!command) return std::unexpected(command.error());
  a.command = *command;
  auto color = r.u16();
  if (!color) return std::unexpected(color.error());
  a.color = *color;
  auto name = units(r);
  if (!name) return std::unexpected(name.error());
  a.name = std::move(*name);
  auto expanded = flag(r);
  if (!expanded) return std::unexpected(expanded.error());
  a.expanded = *expanded;
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  if (auto ok = room_for(r, *count, kStepBytes); !ok) return std::unexpected(ok.error());
  if (*count > kMaxSteps) return std::unexpected(PsdError::limit("too many steps in one action"));
  a.steps = descriptor::vec_for_count<AtnItem>(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto step = read_step(r);
    if (!step) return std::unexpected(step.error());
    a.steps.push_back(std::move(*step));
  }
  return a;
}

// The count is in UTF-16 units, not bytes. The cast cannot cut it, because write tests every
// length against kMaxField first; put_text relies on the same.
void put_units(Bytes& out, const UnicodeString& s) {
  put_u32(out, static_cast<std::uint32_t>(s.units.size()));
  for (std::uint16_t u : s.units) put_u16(out, u);
}

void put_text(Bytes& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  put(out, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

// Gives both kinds of event one printable form: the text as it is, or the four code bytes as
// characters.
std::string AtnEvent::id() const {
  if (kind == Kind::Text) return text;
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(code.data()), code.size()));
}

// The length counts bytes. Despite the name, other bytes than ASCII are accepted; those that are
// not valid UTF-8 are replaced, so such a string is not written back byte for byte.
Result<std::string> read_ascii(Reader& r) {
  auto n = r.u32();
  if (!n) return std::unexpected(n.error());
  auto b = r.bytes_u64(*n);
  if (!b) return std::unexpected(b.error());
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
}

Result<AtnFile> parse(ByteView bytes) {
  Reader r(bytes);
  auto version = r.u32();
  if (!version) return std::unexpected(version.error());
  if (*version != 16) {
    return std::unexpected(PsdError::unsupported(
        fmt::format("actions file version {} (only version 16, Photoshop 6 and later, is supported)", *version)));
  }
  AtnFile file;
  auto name = units(r);
  if (!name) return std::unexpected(name.error());
  file.name = std::move(*name);
  auto expanded = flag(r);
  if (!expanded) return std::unexpected(expanded.error());
  file.expanded = *expanded;
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  // Comes before the limit on the number of actions, so an impossible count is reported as missing
  // data and not as too many actions.
  if (auto ok = room_for(r, *count, kActionBytes); !ok) return std::unexpected(ok.error());
  if (*count > kMaxActions) return std::unexpected(PsdError::limit("too many actions in one set"));
  file.actions = descriptor::vec_for_count<AtnAction>(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto action = read_action(r);
    if (!action) return std::unexpected(action.error());
    file.actions.push_back(std::move(*action));
  }
  if (!r.at_end()) file.warnings.push_back(fmt::format("{} trailing bytes ignored", r.remaining()));
  return file;
}

// Builds the whole file in memory. A length that does not fit its 32-bit field gives an error
// before that field is written, and the partial output is dropped.
Result<Bytes> write(const AtnFile& file) {
  const auto too_long = [](std::uint64_t n) { return n > kMaxField; };
  if (too_long(file.actions.size())) return std::unexpected(PsdError::limit("too many actions"));
  if (too_long(file.name.units.size())) return std::unexpected(PsdError::limit("action name too long"));
  Bytes out;
  put_u32(out, 16);
  put_units(out, file.name);
  put_u8(out, file.expanded ? 1 : 0);
  put_u32(out, static_cast<std::uint32_t>(file.actions.size()));
  for (const AtnAction& a : file.actions) {
    if (too_long(a.steps.size())) return std::unexpected(PsdError::limit("too many steps"));
    if (too_long(a.name.units.size())) return std::unexpected(PsdError::limit("action name too long"));
    put_u16(out, a.function_key);
    put_u8(out, a.shift ? 1 : 0);
    put_u8(out, a.command ? 1 : 0);
    put_u16(out, a.color);
    put_units(out, a.name);
    put_u8(out, a.expanded ? 1 : 0);
    put_u32(out, static_cast<std::uint32_t>(a.steps.size()));
    for (const AtnItem& s : a.steps) {
      if (too_long(s.name.size()) || too_long(s.event.text.size()))
        return std::unexpected(PsdError::limit("action name too long"));
      put_u8(out, s.expanded ? 1 : 0);
      put_u8(out, s.enabled ? 1 : 0);
      put_u8(out, s.dialog ? 1 : 0);
      put_u8(out, s.dialog_options);
      // The kind decides which of the two event members is written; the other is ignored.
      if (s.event.kind == AtnEvent::Kind::Code) {
        put(out, code("long"));
        put(out, s.event.code);
      } else {
        put(out, code("TEXT"));
        put_text(out, s.event.text);
      }
      put_text(out, s.name);
      if (s.descriptor) {
        // The same -1 and 0 that read_step expects in front of the descriptor.
        put_i32(out, -1);
        s.descriptor->write(out);
      } else {
        put_i32(out, 0);
      }
    }
  }
  return out;
}

}  // namespace ostrel::psd::atn
