// Channel Mixer (one weight set per output channel) and Selective Color (one CMYK adjustment per
// colour range). Percentages are written as unrounded "#Prc" unit floats.
#include <array>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Translates Channel Mixer and Selective Color settings between action descriptors and JSON
// parameters, in both directions. The readers gather each group of four values through
// four_numbers, and the writers emit each group through percents. Reader and writer walk the same
// tables, so a code and its JSON name are paired in one place. In the JSON, a weight is known by
// its position alone, which the key arrays fix.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> MIXER_CHANNELS = {
    {{"Rd  ", "red"}, {"Grn ", "green"}, {"Bl  ", "blue"}, {"Gry ", "gray"}}};
// The order here is the order of the JSON array: [80, 10, 10, 5] puts 80 under "Rd  " and 5 under
// "Cnst". Reordering the keys would change the meaning of stored parameters.
constexpr std::array<std::string_view, 4> MIXER_WEIGHTS = {"Rd  ", "Grn ", "Bl  ", "Cnst"};

// Codes stand without padding, because selective_from compares them with the trimmed result of
// get_enum. On writing, enm pads "Rds" back to "Rds ".
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> SELECTIVE_RANGES = {{
    {"Rds", "reds"},
    {"Yllw", "yellows"},
    {"Grns", "greens"},
    {"Cyns", "cyans"},
    {"Bls", "blues"},
    {"Mgnt", "magentas"},
    {"Whts", "whites"},
    {"Ntrl", "neutrals"},
    {"Blks", "blacks"},
}};
constexpr std::array<std::string_view, 4> INKS = {"Cyn ", "Mgnt", "Yllw", "Blck"};

// Yields four numbers whatever the descriptor holds, so positions stay aligned when a key is
// absent: with "Grn " missing, the second element is 0.
Value four_numbers(const Descriptor& d, const std::array<std::string_view, 4>& keys) {
  Value out = Value::array();
  for (std::string_view k : keys) out.push_back(get_num(d, k).value_or(0.0));
  return out;
}

// Four percentages from the array's first elements; missing or non-numbers give 0.
Descriptor percents(Descriptor d, const std::array<std::string_view, 4>& keys, const Value& v) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const double x = i < v.size() && v[i].is_number() ? v[i].get<double>() : 0.0;
    d = std::move(d).with(keys[i], unit("#Prc", x));
  }
  return d;
}

}  // namespace

std::optional<Value> channel_mixer_from(const Descriptor& desc) {
  Value out = Value::object();
  for (const auto& [key, name] : MIXER_CHANNELS) {
    // A channel without an object is left out of the result, not reported as four zeros.
    if (const Descriptor* c = object_of(item(desc, key))) out[name] = four_numbers(*c, MIXER_WEIGHTS);
  }
  if (auto mono = get_bool(desc, "Mnch")) out["monochrome"] = *mono;
  return out;
}

std::optional<Descriptor> channel_mixer_to(const Value& params) {
  Descriptor out = object("ChnM").with("presetKind", custom_preset());
  for (const auto& [key, name] : MIXER_CHANNELS) {
    const Value* v = member(params, name);
    if (v && v->is_array()) out = std::move(out).with(key, obj(percents(object("ChMx"), MIXER_WEIGHTS, *v)));
  }
  return std::move(out).with("Mnch", boolean(jbool(params, "monochrome").value_or(false)));
}

std::optional<Value> selective_from(const Descriptor& desc) {
  Value out = Value::object();
  // An enumerated method other than "Absl" reads as relative; without one, the "method" key is
  // left out.
  if (const d::Value* m = item(desc, "Mthd"); m && m->as<d::val::Enumerated>())
    out["method"] = trimmed(m->as<d::val::Enumerated>()->value) == "Absl" ? "absolute" : "relative";
  const d::Value* v = item(desc, "ClrC");
  const auto* list = v ? v->as<d::val::List>() : nullptr;
  // Without a list of ranges the result is still valid and holds at most the method.
  if (!list) return out;
  for (const d::Value& e : list->values) {
    const auto* o = e.as<d::val::Object>();
    // One unreadable entry or unknown range rejects the whole adjustment, so no partly read one is
    // returned.
    if (!o || o->d.items.empty()) return std::nullopt;
    const auto range = get_enum(o->d, "Clrs");
    if (!range) return std::nullopt;
    const std::pair<std::string_view, std::string_view>* row = nullptr;
    for (const auto& r : SELECTIVE_RANGES) {
      if (r.first == *range) row = &r;
    }
    if (!row) return std::nullopt;
    // A range listed twice keeps the values of its later entry.
    out[row->second] = four_numbers(o->d, INKS);
  }
  return out;
}

std::optional<Descriptor> selective_to(const Value& params) {
  d::val::List entries;
  for (const auto& [ps, name] : SELECTIVE_RANGES) {
    const Value* v = member(params, name);
    if (!v || !v->is_array()) continue;
    entries.values.push_back(obj(percents(object("ClrC").with("Clrs", enm("Clrs", ps)), INKS, *v)));
  }
  // A missing or unknown method compares unequal and is written as relative.
  const bool absolute = jstr(params, "method") == "absolute";
  return object("SlcC")
      .with("presetKind", custom_preset())
      .with("Mthd", enm("CrcM", absolute ? "Absl" : "Rltv"))
      .with("ClrC", std::move(entries));
}

}  // namespace ostrel::cmds::atn_cmds
