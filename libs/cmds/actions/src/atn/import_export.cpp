// Whole action sets: a file's steps through the event table into engine actions, and back.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "atn/atn.hpp"
#include "ostrel/brush/tile.hpp"
#include "ostrel/cmds/actions/atn.hpp"
#include "ostrel/doc/text/json_box.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/psd/atn.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

constexpr std::string_view DEFAULT_SET = "Zelvora Ostrel Actions";
// Id of the engine step that carries an event untranslated. import_actions stores under it and
// export_actions compares against it to choose written_back over converted, so both ends depend on
// this exact string.
constexpr std::string_view KEPT = "actions.photoshopStep";

// Appends only an index above the last one, which keeps the list ascending and free of duplicates,
// the order that the binary search over dialogs in export_actions needs. Feed it rising indices:
// after 4, adding 2 changes nothing.
void add_index(std::vector<std::uint64_t>& set, std::uint64_t i) {
  if (set.empty() || set.back() < i) set.push_back(i);
}

// Packs the event id, name and base64 descriptor bytes under the three keys that written_back
// reads. A step without a descriptor stores null there, so it stays distinct from one whose
// descriptor is empty.
engine::ActionStep kept_step(const psd::atn::AtnItem& file_step) {
  Value descriptor = nullptr;
  if (file_step.descriptor) descriptor = brush::tile::b64_encode(file_step.descriptor->to_bytes());
  Value params{{"event", file_step.event.id()}, {"name", file_step.name}, {"descriptor", std::move(descriptor)}};
  return engine::ActionStep{std::string(KEPT), doc::text_styles::JsonBox(std::move(params))};
}

// The key number of a binding "F1" to "F15" ("F+5" too), else 0.
std::uint16_t key_number(std::string_view key) {
  if (key.size() < 2 || key[0] != 'F') return 0;
  std::string_view digits = key.substr(1);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Text outside the range gives 0 rather than the nearest key: "F0" and "F16" fail the bounds,
  // and a number too long for unsigned fails through ec.
  if (ec != std::errc{} || end != digits.data() + digits.size() || n < 1 || n > 15) return 0;
  return static_cast<std::uint16_t>(n);
}

// A kept step written back from its parameters, or nothing when they do not say one.
std::optional<psd::atn::AtnItem> written_back(const Value& params) {
  const auto event = jstr(params, "event");
  if (!event) return std::nullopt;
  psd::atn::AtnItem out;
  // Four letters are a code unless they are the string id of a known event ("make", "hide"):
  // Photoshop plays those only by their id, so writing them as a code would lose the step.
  const EventRow* row = event->size() == 4 ? event_row(*event) : nullptr;
  // A row whose code is the same text still counts as a code, so the string form is chosen only
  // when string_id alone matches.
  const bool string_id = row && row->string_id == *event && row->code != *event;
  if (event->size() == 4 && !string_id) {
    std::array<std::uint8_t, 4> c{};
    std::copy(event->begin(), event->end(), c.begin());
    out.event = psd::atn::AtnEvent::of_code(c);
  } else {
    out.event = psd::atn::AtnEvent::of_text(*event);
  }
  // Without a descriptor string the item is still written, just with no descriptor. A string that
  // fails base64 decoding or descriptor parsing rejects the whole step.
  if (auto encoded = jstr(params, "descriptor")) {
    auto bytes = brush::tile::b64_decode(*encoded);
    if (!bytes) return std::nullopt;
    auto desc = Descriptor::from_bytes(*bytes);
    if (!desc) return std::nullopt;
    out.descriptor = std::move(*desc);
  }
  out.name = jstr(params, "name").value_or("");
  return out;
}

// The first row listing the command whose converter writes the step.
std::optional<psd::atn::AtnItem> converted(const engine::ActionStep& s, std::string_view set) {
  Value params = s.params.get();
  // A play or conditional step that names no set gets the name of the set being exported.
  // Parameters of another type are passed on as they are, since an array or number cannot take a
  // key.
  if ((s.id == "actions.play" || s.id == "actions.conditional") && (params.is_null() || params.is_object()) &&
      !params.contains("set")) {
    params["set"] = set;
  }
  // A converter may refuse parameters that belong to another row, so a refusal moves on instead of
  // ending the search. For example, duplicate_to refuses layer.duplicate with document "new", and
  // make_to writes it.
  for (const EventRow& row : events()) {
    if (!row.lists(s.id)) continue;
    auto desc = run_to(row, s.id, params);
    if (!desc) continue;
    psd::atn::AtnItem out;
    if (!row.code.empty()) {
      std::array<std::uint8_t, 4> c{};
      std::copy_n(row.code.begin(), 4, c.begin());
      out.event = psd::atn::AtnEvent::of_code(c);
    } else {
      out.event = psd::atn::AtnEvent::of_text(std::string(row.string_id));
    }
    out.name = row.name;
    out.descriptor = std::move(*desc);
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Imported, std::string> import_actions(std::span<const std::uint8_t> bytes) {
  auto file = psd::atn::parse(bytes);
  if (!file) return std::unexpected(file.error().message());
  Imported out;
  out.set = file->name.to_string_lossy();
  if (engine::white_space::is_blank(out.set)) out.set = DEFAULT_SET;
  for (const psd::atn::AtnAction& a : file->actions) {
    engine::Action action;
    action.name = a.name.to_string_lossy();
    action.set = out.set;
    // Here i counts file steps while at counts engine steps, and one event may yield several
    // commands: if file step 0 becomes two, file step 1 lands at engine index 2. Unsupported
    // reports the file index; disabled and dialogs hold engine indices.
    for (std::uint64_t i = 0; i < a.steps.size(); ++i) {
      const psd::atn::AtnItem& s = a.steps[i];
      const std::string event = s.event.id();
      const EventRow* row = event_row(event);
      FromResult r = unmapped();
      if (row) r = run_from(*row, s.descriptor ? *s.descriptor : event_descriptor());
      if (r.steps) {
        for (Step& st : *r.steps) {
          normalise(st.params);
          const std::uint64_t at = action.steps.size();
          action.steps.push_back(engine::ActionStep{std::move(st.id), doc::text_styles::JsonBox(std::move(st.params))});
          // The flags are repeated on each command the event yields, so a disabled event leaves
          // none of its commands enabled.
          if (!s.enabled) add_index(action.disabled, at);
          if (s.dialog) add_index(action.dialogs, at);
        }
        continue;
      }
      out.unsupported.push_back(Unsupported{action.name, event, s.name, i});
      const std::uint64_t at = action.steps.size();
      action.steps.push_back(kept_step(s));
      // Through r.off a conversion can have the kept step disabled even though the file has it
      // enabled.
      if (!s.enabled || r.off) add_index(action.disabled, at);
      if (s.dialog) add_index(action.dialogs, at);
    }
    // Bindings with Shift or Command are left out because the "F5" form has no place for a
    // modifier, and writing it without one would name a different key.
    if (a.function_key != 0 && !a.shift && !a.command)
      out.function_keys.emplace_back(action.name, fmt::format("F{}", a.function_key));
    out.actions.push_back(std::move(action));
  }
  out.warnings = std::move(file->warnings);
  return out;
}

std::expected<Exported, std::string> export_actions(std::string_view set, std::span<const engine::Action> actions,
                                                    const FunctionKeys& keys, bool skip_unsupported) {
  psd::atn::AtnFile file;
  file.name = d::UnicodeString::new_nul(set);
  file.expanded = true;
  Exported out;
  for (const engine::Action& a : actions) {
    psd::atn::AtnAction action;
    action.name = d::UnicodeString::new_nul(a.name);
    // The first binding with the action's name wins. If its key is unreadable, key_number gives 0
    // and the search still stops.
    for (const auto& [name, key] : keys) {
      if (name == a.name) {
        action.function_key = key_number(key);
        break;
      }
    }
    for (std::uint64_t i = 0; i < a.steps.size(); ++i) {
      const engine::ActionStep& s = a.steps[i];
      auto item = s.id == KEPT ? written_back(s.params.get()) : converted(s, set);
      if (!item) {
        // One step without an equivalent ends the whole export unless skipping was asked for. The
        // message counts steps from 1, while Skipped keeps the zero-based index.
        if (!skip_unsupported) {
          return std::unexpected(fmt::format(
              "step {} of `{}` (`{}`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out",
              i + 1, a.name, s.id));
        }
        out.skipped.push_back(Skipped{a.name, s.id, i});
        continue;
      }
      item->expanded = false;
      item->enabled = !a.is_disabled(i);
      item->dialog = std::binary_search(a.dialogs.begin(), a.dialogs.end(), i);
      item->dialog_options = item->dialog ? 2 : 0;
      action.steps.push_back(std::move(*item));
    }
    file.actions.push_back(std::move(action));
  }
  auto bytes = psd::atn::write(file);
  if (!bytes) return std::unexpected(bytes.error().message());
  out.bytes = std::move(*bytes);
  return out;
}

}  // namespace ostrel::cmds::atn_cmds
