#pragma once
// The translation between Photoshop action steps (an event and its descriptor) and engine steps (a
// command id and JSON parameters): the step and converter types, the event and adjustment tables,
// and the small readers and builders every converter shares. Everything here is a pure function of
// its arguments; only the import, the export and the action file commands touch a session.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/psd/descriptor.hpp"

namespace ostrel::cmds::atn_cmds {

namespace d = psd::descriptor;
using base::json::Value;
using d::Descriptor;

// ---- Steps and converter results ----

struct Step {
  std::string id;
  Value params;
};
using StepList = std::vector<Step>;

// Steps, or no engine counterpart; `off` adds that the step does nothing to a document, so import
// keeps it switched off.
struct FromResult {
  std::optional<StepList> steps;
  bool off = false;
};

FromResult unmapped(bool off = false);
FromResult step(std::string_view id, Value params);
FromResult steps(StepList list);

using FromFn = FromResult (*)(const Descriptor& d);
using ToFn = std::optional<Descriptor> (*)(std::string_view id, const Value& params);
using AdjustFromFn = std::optional<Value> (*)(const Descriptor& d);
using AdjustToFn = std::optional<Descriptor> (*)(const Value& params);

// ---- Field tables ----

enum class FieldKind : std::uint8_t { Pixels, Percent, Angle, Integer, Double, Bool, Enum, Blend, Color };

struct EnumPair {
  std::string_view ps;
  std::string_view json;
};

struct FieldSpec {
  FieldKind kind;
  std::string_view key;
  std::string_view json;
  std::string_view enum_type = {};
  std::span<const EnumPair> pairs = {};
};

using FieldTable = std::span<const FieldSpec>;

// The fields found in the items, by the table; nothing for an enumeration, blend mode or colour the
// table cannot read.
std::optional<Value> fields_from(const Descriptor& d, FieldTable table);
// The members of the parameters appended to `base` in the table's order; nothing for a member of the
// wrong type or a value the table cannot write.
std::optional<Descriptor> fields_to(const Value& params, FieldTable table, Descriptor base);

// ---- The tables ----

struct EventRow {
  enum class Kind : std::uint8_t { Fields, Constant, Adjustment, Custom };
  std::string_view code;       // with its trailing blanks; empty for events known only by a string id
  std::string_view string_id;
  std::string_view name;       // the step name written on export
  std::string_view commands;   // the engine command ids, separated by one blank, in order
  Kind kind;
  FieldTable fields = {};
  FromFn from = nullptr;
  ToFn to = nullptr;

  bool lists(std::string_view id) const;
  std::string_view first_command() const;
};

struct AdjustmentRow {
  std::string_view cls;
  std::string_view name;
  AdjustFromFn from;
  AdjustToFn to;
};

std::span<const EventRow> events();
std::span<const AdjustmentRow> adjustments();

// The row of a file step's event id, in table order.
const EventRow* event_row(std::string_view event);
FromResult run_from(const EventRow& row, const Descriptor& d);
std::optional<Descriptor> run_to(const EventRow& row, std::string_view id, const Value& params);

const AdjustmentRow* adjustment_by_class(std::string_view cls);
const AdjustmentRow* adjustment_by_suffix(std::string_view name);
// The engine step of an adjustment descriptor: a default preset gives an empty object.
FromResult adjustment_steps(const AdjustmentRow& row, std::string_view prefix, const Descriptor& d);

// ---- Descriptor readers (the first item of the key only) ----

const d::Value* item(const Descriptor& d, std::string_view key);
std::optional<double> num_of(const d::Value* v);
std::optional<double> get_num(const Descriptor& d, std::string_view key);
std::optional<std::string> get_enum(const Descriptor& d, std::string_view key);
std::optional<std::string> get_text(const Descriptor& d, std::string_view key);
std::optional<bool> get_bool(const Descriptor& d, std::string_view key);
const std::vector<d::Value>* get_list(const Descriptor& d);
const std::vector<d::ReferenceItem>* get_ref(const Descriptor& d);
// The reference under the key, or null.
const std::vector<d::ReferenceItem>* ref_at(const Descriptor& d, std::string_view key);
// The descriptor of an 'Objc' or 'GlbO' value, or null.
const Descriptor* object_of(const d::Value* v);
// A 'UntF' value of that unit, or null.
const d::val::UnitFloat* unit_float(const d::Value* v, std::string_view unit);

// The text of an id, trailing white space removed.
std::string trimmed(const d::Id& id);
std::string rtrim(std::string_view s);
std::string text_of(const d::UnicodeString& s);

// One reference element as the converters read it.
struct Target {
  enum class Kind : std::uint8_t { Enumerated, Name, Property, Class, Offset, Other };
  Kind kind = Kind::Other;
  std::string text;
  std::int32_t offset = 0;
};
Target target(const d::ReferenceItem* item);
// The class of a reference element as trimmed text, or nothing without an element.
std::optional<std::string> ref_class(const d::ReferenceItem* item);
const d::ReferenceItem* first(const std::vector<d::ReferenceItem>* ref);

// ---- Descriptor builders ----

d::Id code(std::string_view text);
d::Value enm(std::string_view type, std::string_view value);
// The channel class: an empty display name of one NUL unit, the code "Chnl".
d::Class chnl_class();
d::Class class_of(std::string_view text);
Descriptor event_descriptor();
Descriptor object(std::string_view cls);
d::Value text_value(std::string_view text);
d::Value unit(std::string_view unit, double v);
d::Value integer(double v);
d::Value dbl(double v);
d::Value boolean(bool v);
d::Value obj(Descriptor d);
// "presetKind": the custom preset, as every adjustment descriptor written here says.
d::Value custom_preset();
// A number rounded half away from zero and clamped to the 32-bit signed range.
std::int32_t round_i32(double v);

// ---- JSON readers ----

std::optional<double> jnum(const Value& params, std::string_view key);
std::optional<std::string> jstr(const Value& params, std::string_view key);
std::optional<bool> jbool(const Value& params, std::string_view key);
const Value* member(const Value& params, std::string_view key);
// Whole floating-point numbers below 9e15 become integers, all through the value.
void normalise(Value& v);

// ---- References, blend modes and paths ----

d::Value target_ref(std::string_view cls);
d::Value name_ref(std::string_view cls, std::string_view name);
d::Value class_ref(std::string_view cls);
d::Value layer_ref(const Value& params);
d::Value channel_ref(const std::optional<std::string>& channel);
d::Value quick_mask_ref();
d::Value layer_ordinal_ref(std::string_view value);
std::optional<Value> layer_target(const std::vector<d::ReferenceItem>& ref);
bool targets_layer(const Descriptor& d);

struct BlendRow {
  std::string_view ps;
  std::string_view label;
};
std::span<const BlendRow> blend_modes();
std::optional<std::string> blend_label(std::string_view ps);
std::optional<std::string> blend_ps(std::string_view engine);

struct ChannelRow {
  std::string_view name;
  std::string_view code;
};
std::span<const ChannelRow> channel_codes();

d::Value path_value(std::string_view path);
std::optional<std::string> path_text(const d::Value* v);

// ---- Colours and patterns ----

std::optional<Descriptor> color_desc(std::string_view hex);
std::optional<std::string> color_hex(const Descriptor& d);
std::optional<Descriptor> pattern_desc(const Value& params);
std::optional<Value> pattern_params(const Descriptor& d);

// ---- Tables of the adjustment converters ----

struct NamePair {
  std::string_view ps;
  std::string_view engine;
};
std::span<const NamePair> interpolations();
std::optional<std::string> interpolation_of(std::string_view ps);
std::optional<std::string> lookup_back(std::string_view engine);
std::optional<Value> curve_points(const std::vector<d::Value>& list);

}  // namespace ostrel::cmds::atn_cmds
