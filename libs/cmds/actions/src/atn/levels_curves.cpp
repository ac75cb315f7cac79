// Levels and Curves: one entry per channel in Photoshop, the composite at the top level and one
// member per channel in the engine. The Levels event also carries Auto Tone and Auto Contrast.
#include <cmath>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// One "Adjs" entry: its channel key (none for the composite) and its descriptor.
struct Entry {
  std::optional<std::string> channel;
  // Points into the descriptor given to per_channel and owns nothing, so that descriptor must
  // outlive the entries.
  const Descriptor* d;
};

// Works all or nothing: one entry with a missing or unknown channel fails the list, so an
// adjustment is not imported with some of its channels lost.
std::optional<std::vector<Entry>> per_channel(const Descriptor& desc) {
  const d::Value* v = item(desc, "Adjs");
  const auto* list = v ? v->as<d::val::List>() : nullptr;
  if (!list) return std::nullopt;
  std::vector<Entry> out;
  for (const d::Value& e : list->values) {
    const auto* o = e.as<d::val::Object>();
    if (!o) return std::nullopt;
    const auto* ref = ref_at(o->d, "Chnl");
    const d::ReferenceItem* it = first(ref);
    if (!it || !std::holds_alternative<d::ref::Enumerated>(*it)) return std::nullopt;
    const std::string value = target(it).text;
    // A reference to the targeted channel is read as the composite, just like an explicit "Cmps".
    // Both leave channel empty, which put and curves_from take as the top level.
    if (value == "Trgt" || value == "Cmps") {
      out.push_back(Entry{std::nullopt, &o->d});
      continue;
    }
    const ChannelRow* row = nullptr;
    for (const ChannelRow& c : channel_codes()) {
      if (rtrim(c.code) == value) row = &c;
    }
    if (!row) return std::nullopt;
    out.push_back(Entry{std::string(row->name), &o->d});
  }
  return out;
}

// Element `i` of a number list, when it is a finite number.
std::optional<double> element(const d::Value* v, std::size_t i) {
  const auto* list = v ? v->as<d::val::List>() : nullptr;
  if (!list || i >= list->values.size()) return std::nullopt;
  return num_of(&list->values[i]);
}

// Composite members are copied straight into out, beside the channel names, while a channel's
// members are nested under its name. A repeated composite entry therefore merges member by member,
// but a repeated channel replaces the earlier one.
void put(Value& out, const Value& entry, const std::optional<std::string>& channel) {
  if (!channel) {
    for (const auto& [k, v] : entry.items()) out[k] = v;
  } else {
    out[*channel] = entry;
  }
}

Descriptor levels_entry(const std::optional<std::string>& channel, const Value& v) {
  Descriptor e = object("LvlA").with("Chnl", channel_ref(channel));
  // Photoshop's list needs both ends, so one given end is completed from the default: inBlack 20
  // alone becomes 20 and 255. With neither given the key is left out, which keeps "not set" apart
  // from "set to the defaults".
  const auto pair = [&v](std::string_view lo, std::string_view hi, double lo_default, double hi_default) {
    const auto a = jnum(v, lo);
    const auto b = jnum(v, hi);
    if (!a && !b) return std::optional<d::Value>{};
    d::val::List list;
    list.values = {integer(a.value_or(lo_default)), integer(b.value_or(hi_default))};
    return std::optional<d::Value>{std::move(list)};
  };
  if (auto in = pair("inBlack", "inWhite", 0, 255)) e = std::move(e).with("Inpt", std::move(*in));
  if (auto gamma = jnum(v, "gamma")) e = std::move(e).with("Gmm ", dbl(*gamma));
  if (auto out = pair("outBlack", "outWhite", 0, 255)) e = std::move(e).with("Otpt", std::move(*out));
  return e;
}

Descriptor with_preset(std::string_view cls) { return object(cls).with("presetKind", custom_preset()); }

// One malformed point rejects the whole curve, as dropping it would change the shape. Numbers
// after the first two in a point are ignored, and an empty array gives an empty point list.
std::optional<Descriptor> curve_entry(const std::optional<std::string>& channel, const Value& v) {
  if (!v.is_array()) return std::nullopt;
  d::val::List points;
  for (const Value& p : v) {
    if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) return std::nullopt;
    points.values.push_back(
        obj(object("Pnt ").with("Hrzn", dbl(p[0].get<double>())).with("Vrtc", dbl(p[1].get<double>()))));
  }
  return object("CrvA").with("Chnl", channel_ref(channel)).with("Crv ", std::move(points));
}

}  // namespace

std::optional<Value> levels_from(const Descriptor& desc) {
  // An automatic correction has no fixed values to read. The test is repeated here, besides
  // levels_event_from, so that a direct call does not return empty settings as if they were real
  // ones.
  if (get_bool(desc, "Auto") == true) return std::nullopt;
  auto entries = per_channel(desc);
  if (!entries) return std::nullopt;
  Value out = Value::object();
  for (const Entry& e : *entries) {
    Value v = Value::object();
    const d::Value* in = item(*e.d, "Inpt");
    const d::Value* outp = item(*e.d, "Otpt");
    // Absent values are left out rather than filled with defaults, and levels_entry supplies them
    // again where a pair needs completing.
    if (auto x = element(in, 0)) v["inBlack"] = *x;
    if (auto x = element(in, 1)) v["inWhite"] = *x;
    if (auto x = element(outp, 0)) v["outBlack"] = *x;
    if (auto x = element(outp, 1)) v["outWhite"] = *x;
    if (auto x = get_num(*e.d, "Gmm ")) v["gamma"] = *x;
    put(out, v, e.channel);
  }
  return out;
}

std::optional<Descriptor> levels_to(const Value& params) {
  d::val::List adjs;
  // The composite entry is written even when the parameters set nothing at the top level; it then
  // holds just its channel reference.
  adjs.values.push_back(obj(levels_entry(std::nullopt, params)));
  for (const ChannelRow& c : channel_codes()) {
    const Value* v = member(params, c.name);
    // A channel member that is not an object is passed over, whereas curves_to fails on a channel
    // value it cannot use.
    if (v && v->is_object()) adjs.values.push_back(obj(levels_entry(std::string(c.name), *v)));
  }
  return with_preset("Lvls").with("Adjs", std::move(adjs));
}

FromResult levels_event_from(const Descriptor& desc) {
  // Automatic commands are settled before any entries are read, because their events need no
  // "Adjs" list. If both flags are set, Auto Tone wins.
  if (get_bool(desc, "Auto") == true) return step("image.autoTone", Value::object());
  if (get_bool(desc, "AuCo") == true) return step("image.autoContrast", Value::object());
  auto params = levels_from(desc);
  if (!params) return unmapped();
  return step("image.adjustments.levels", std::move(*params));
}

std::optional<Descriptor> levels_event_to(std::string_view id, const Value& params) {
  if (id == "image.autoContrast") return event_descriptor().with("AuCo", boolean(true));
  if (id == "image.autoTone") return event_descriptor().with("Auto", boolean(true));
  return levels_to(params);
}

std::optional<Value> curves_from(const Descriptor& desc) {
  auto entries = per_channel(desc);
  if (!entries) return std::nullopt;
  Value out = Value::object();
  for (const Entry& e : *entries) {
    const d::Value* crv = item(*e.d, "Crv ");
    const auto* list = crv ? crv->as<d::val::List>() : nullptr;
    if (!list) return std::nullopt;
    auto points = curve_points(list->values);
    if (!points) return std::nullopt;
    // The composite curve goes under "points", the member that curves_to reads back. A repeated
    // channel overwrites the earlier curve.
    out[e.channel.value_or("points")] = std::move(*points);
  }
  return out;
}

std::optional<Descriptor> curves_to(const Value& params) {
  d::val::List adjs;
  // Unlike Levels, the composite is written only when given, so parameters with just one channel
  // produce a single entry. Any curve that cannot be written fails the whole conversion.
  if (const Value* points = member(params, "points")) {
    auto e = curve_entry(std::nullopt, *points);
    if (!e) return std::nullopt;
    adjs.values.push_back(obj(std::move(*e)));
  }
  for (const ChannelRow& c : channel_codes()) {
    const Value* v = member(params, c.name);
    if (!v) continue;
    auto e = curve_entry(std::string(c.name), *v);
    if (!e) return std::nullopt;
    adjs.values.push_back(obj(std::move(*e)));
  }
  return with_preset("Crvs").with("Adjs", std::move(adjs));
}

}  // namespace ostrel::cmds::atn_cmds
