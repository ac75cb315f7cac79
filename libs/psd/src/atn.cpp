#include "ostrel/psd/atn.hpp"

#include <fmt/format.h>

#include <limits>

#include "ostrel/base/utf8.hpp"

namespace ostrel::psd::atn {
namespace {

// The fewest bytes an action and a step can take: counts that promise more than the data holds
// fail before anything is reserved for them.
constexpr std::uint64_t kMinActionBytes = 15;
constexpr std::uint64_t kMinStepBytes = 20;

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

std::string lossy(ByteView bytes) {
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status room_for(const Reader& r, std::uint64_t count, std::uint64_t unit) {
  if (r.remaining() < count * unit) return std::unexpected(r.short_by(count * unit));
  return {};
}

Result<bool> flag(Reader& r) {
  auto b = r.u8();
  if (!b) return std::unexpected(b.error());
  return *b != 0;
}

Result<AtnItem> read_step(Reader& r) {
  AtnItem step;
  auto flags = r.array();
  if (!flags) return std::unexpected(flags.error());
  step.expanded = (*flags)[0] != 0;
  step.enabled = (*flags)[1] != 0;
  step.dialog = (*flags)[2] != 0;
  step.dialog_options = (*flags)[3];

  auto kind = r.array();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == code("TEXT")) {
    auto id = read_ascii(r);
    if (!id) return std::unexpected(id.error());
    step.event.event = std::move(*id);
  } else if (*kind == code("long")) {
    auto c = r.array();
    if (!c) return std::unexpected(c.error());
    step.event.event = *c;
  } else {
    return std::unexpected(PsdError::invalid(fmt::format("unknown event kind {}", base::debug_quoted(lossy(*kind)))));
  }

  auto name = read_ascii(r);
  if (!name) return std::unexpected(name.error());
  step.name = std::move(*name);

  auto has = r.i32();
  if (!has) return std::unexpected(has.error());
  if (*has == -1) {
    auto d = descriptor::read_descriptor(r, 0);
    if (!d) return std::unexpected(d.error());
    step.descriptor = std::move(*d);
  } else if (*has != 0) {
    return std::unexpected(PsdError::invalid(fmt::format("bad descriptor flag {}", *has)));
  }
  return step;
}

Result<AtnAction> read_action(Reader& r) {
  AtnAction a;
  auto key = r.u16();
  if (!key) return std::unexpected(key.error());
  auto shift = flag(r);
  if (!shift) return std::unexpected(shift.error());
  auto command = flag(r);
  if (!command) return std::unexpected(command.error());
  auto color = r.u16();
  if (!color) return std::unexpected(color.error());
  auto name = read_unicode_units(r);
  if (!name) return std::unexpected(name.error());
  auto expanded = flag(r);
  if (!expanded) return std::unexpected(expanded.error());
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  if (auto ok = room_for(r, *count, kMinStepBytes); !ok) return std::unexpected(ok.error());
  if (*count > MAX_STEPS) return std::unexpected(PsdError::limit("too many steps in one action"));

  a.function_key = *key;
  a.shift = *shift;
  a.command = *command;
  a.color = *color;
  a.name = std::move(*name);
  a.expanded = *expanded;
  a.steps.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto step = read_step(r);
    if (!step) return std::unexpected(step.error());
    a.steps.push_back(std::move(*step));
  }
  return a;
}

Status put_text(Bytes& out, std::string_view text) {
  if (text.size() > kMax32) return std::unexpected(PsdError::limit("action name too long"));
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  put(out, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return {};
}

Status put_units(Bytes& out, std::span<const std::uint16_t> units) {
  if (units.size() > kMax32) return std::unexpected(PsdError::limit("action name too long"));
  put_u32(out, static_cast<std::uint32_t>(units.size()));
  for (std::uint16_t u : units) put_u16(out, u);
  return {};
}

}  // namespace

std::string AtnEvent::id() const {
  if (const auto* c = std::get_if<descriptor::Code4>(&event)) return lossy(*c);
  return std::get<std::string>(event);
}

Result<std::string> read_ascii(Reader& r) {
  const Reader start = r;
  auto n = r.u32();
  if (!n) return std::unexpected(n.error());
  auto bytes = r.bytes_u64(*n);
  if (!bytes) {
    r = start;
    return std::unexpected(bytes.error());
  }
  return lossy(*bytes);
}

Result<AtnFile> parse(ByteView bytes) {
  Reader r(bytes);
  auto version = r.u32();
  if (!version) return std::unexpected(version.error());
  if (*version != VERSION)
    return std::unexpected(PsdError::unsupported(fmt::format(
        "actions file version {} (only version 16, Photoshop 6 and later, is supported)", *version)));

  AtnFile file;
  auto name = read_unicode_units(r);
  if (!name) return std::unexpected(name.error());
  auto expanded = flag(r);
  if (!expanded) return std::unexpected(expanded.error());
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  if (auto ok = room_for(r, *count, kMinActionBytes); !ok) return std::unexpected(ok.error());
  if (*count > MAX_ACTIONS) return std::unexpected(PsdError::limit("too many actions in one set"));

  file.name = std::move(*name);
  file.expanded = *expanded;
  file.actions.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto action = read_action(r);
    if (!action) return std::unexpected(action.error());
    file.actions.push_back(std::move(*action));
  }
  if (!r.at_end()) file.warnings.push_back(fmt::format("{} trailing bytes ignored", r.remaining()));
  return file;
}

Result<Bytes> write(const AtnFile& file) {
  Bytes out;
  put_u32(out, VERSION);
  if (auto ok = put_units(out, file.name); !ok) return std::unexpected(ok.error());
  put_u8(out, file.expanded ? 1 : 0);
  if (file.actions.size() > kMax32) return std::unexpected(PsdError::limit("too many actions"));
  put_u32(out, static_cast<std::uint32_t>(file.actions.size()));
  for (const AtnAction& a : file.actions) {
    put_u16(out, a.function_key);
    put_u8(out, a.shift ? 1 : 0);
    put_u8(out, a.command ? 1 : 0);
    put_u16(out, a.color);
    if (auto ok = put_units(out, a.name); !ok) return std::unexpected(ok.error());
    put_u8(out, a.expanded ? 1 : 0);
    if (a.steps.size() > kMax32) return std::unexpected(PsdError::limit("too many steps"));
    put_u32(out, static_cast<std::uint32_t>(a.steps.size()));
    for (const AtnItem& s : a.steps) {
      put_u8(out, s.expanded ? 1 : 0);
      put_u8(out, s.enabled ? 1 : 0);
      put_u8(out, s.dialog ? 1 : 0);
      put_u8(out, s.dialog_options);
      if (const auto* c = std::get_if<descriptor::Code4>(&s.event.event)) {
        put(out, code("long"));
        put(out, *c);
      } else {
        put(out, code("TEXT"));
        if (auto ok = put_text(out, std::get<std::string>(s.event.event)); !ok) return std::unexpected(ok.error());
      }
      if (auto ok = put_text(out, s.name); !ok) return std::unexpected(ok.error());
      if (s.descriptor) {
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
