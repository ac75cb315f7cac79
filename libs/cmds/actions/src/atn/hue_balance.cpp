// Hue/Saturation (a master entry and one entry per colour range) and Color Balance (three tone
// triples). Values cross unchanged on import and as integers on export.
#include <algorithm>
#include <array>
#include <cmath>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// The colour ranges by their number in "LclR" minus one.
constexpr std::array<std::string_view, 6> HUE_RANGES = {"reds", "yellows", "greens", "cyans", "blues", "magentas"};

// Left is the descriptor key, right the JSON member; both Color Balance converters walk these
// rows, which also fixes the order in which the lists are written.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> TONES = {
    {{"ShdL", "shadows"}, {"MdtL", "midtones"}, {"HghL", "highlights"}}};

// Without an index this builds the master entry, which carries no "LclR"; hue_sat_from tells the
// two sorts apart by that item. Failure is possible only with an index, through a bad range.
std::optional<Descriptor> hue_entry(const Value& v, std::optional<std::size_t> index) {
  Descriptor e = object("Hst2");
  if (index) {
    // The index counts from 0 and the stored number from 1, so reds at index 0 is written as 1.
    e = std::move(e).with("LclR", integer(static_cast<double>(*index + 1)));
    const Value* range = member(v, "range");
    // A range that is not an array of exactly four is left out, but four elements with a
    // non-number among them fail the export.
    if (range && range->is_array() && range->size() == 4) {
      constexpr std::array<std::string_view, 4> BOUNDS = {"BgnR", "BgnS", "EndS", "EndR"};
      for (std::size_t i = 0; i < 4; ++i) {
        if (!(*range)[i].is_number()) return std::nullopt;
        e = std::move(e).with(BOUNDS[i], integer((*range)[i].get<double>()));
      }
    }
  }
  return std::move(e)
      .with("Hue ", integer(jnum(v, "hue").value_or(0)))
      .with("Strt", integer(jnum(v, "saturation").value_or(0)))
      .with("Lght", integer(jnum(v, "lightness").value_or(0)));
}

}  // namespace

std::optional<Value> hue_sat_from(const Descriptor& desc) {
  Value out = Value::object();
  if (auto colorize = get_bool(desc, "Clrz")) out["colorize"] = *colorize;
  const d::Value* adjs = item(desc, "Adjs");
  const auto* list = adjs ? adjs->as<d::val::List>() : nullptr;
  // Without a list of adjustments the result holds at most the colorize flag, and that is not a
  // failure.
  if (!list) return out;
  for (const d::Value& e : list->values) {
    const auto* o = e.as<d::val::Object>();
    if (!o) return std::nullopt;
    Value entry = Value::object();
    if (auto x = get_num(o->d, "Hue ")) entry["hue"] = *x;
    if (auto x = get_num(o->d, "Strt")) entry["saturation"] = *x;
    if (auto x = get_num(o->d, "Lght")) entry["lightness"] = *x;
    const auto range = get_num(o->d, "LclR");
    if (!range) {
      // The master values go straight into the top-level object, which is where hue_sat_to reads
      // them. If several entries lack "LclR", later values overwrite earlier ones.
      for (const auto& [k, v] : entry.items()) out[k] = v;
      continue;
    }
    // A fraction is cut off, so 3.9 selects number 3, which is index 2, the greens. Negative
    // numbers become 0 and are refused by the next test.
    const double n = std::max(std::trunc(*range), 0.0);
    if (n < 1 || n > 6) return std::nullopt;
    const auto a = get_num(o->d, "BgnR");
    const auto b = get_num(o->d, "BgnS");
    const auto c = get_num(o->d, "EndS");
    const auto z = get_num(o->d, "EndR");
    // The four bounds make sense only together; if one is missing the entry is kept without a
    // range.
    if (a && b && c && z) entry["range"] = Value::array({*a, *b, *c, *z});
    // A range number that occurs twice replaces the earlier entry as a whole.
    out[HUE_RANGES[static_cast<std::size_t>(n) - 1]] = std::move(entry);
  }
  return out;
}

std::optional<Descriptor> hue_sat_to(const Value& params) {
  d::val::List adjs;
  auto master = hue_entry(params, std::nullopt);
  // No check is needed before the dereference, because hue_entry cannot fail without an index.
  adjs.values.push_back(obj(std::move(*master)));
  for (std::size_t i = 0; i < HUE_RANGES.size(); ++i) {
    const Value* v = member(params, HUE_RANGES[i]);
    // The master entry is written in any case, but a colour range only when the parameters hold an
    // object for it.
    if (!v || !v->is_object()) continue;
    auto e = hue_entry(*v, i);
    if (!e) return std::nullopt;
    adjs.values.push_back(obj(std::move(*e)));
  }
  return object("HStr")
      .with("presetKind", custom_preset())
      .with("Clrz", boolean(jbool(params, "colorize").value_or(false)))
      .with("Adjs", std::move(adjs));
}

std::optional<Value> color_balance_from(const Descriptor& desc) {
  Value out = Value::object();
  for (const auto& [key, name] : TONES) {
    const d::Value* v = item(desc, key);
    const auto* list = v ? v->as<d::val::List>() : nullptr;
    if (!list) continue;
    Value tone = Value::array();
    // One value that is not a number drops this tone alone; the other tones are still read. The
    // number of values is not checked.
    bool ok = true;
    for (const d::Value& e : list->values) {
      auto n = num_of(&e);
      if (!n) {
        ok = false;
        break;
      }
      tone.push_back(*n);
    }
    if (ok) out[name] = std::move(tone);
  }
  if (auto keep = get_bool(desc, "PrsL")) out["preserveLuminosity"] = *keep;
  return out;
}

std::optional<Descriptor> color_balance_to(const Value& params) {
  Descriptor out = object("ClrB");
  for (const auto& [key, name] : TONES) {
    d::val::List list;
    const Value* v = member(params, name);
    // The list is used only if its elements are all numbers. Otherwise three zeros are written, so
    // the descriptor has an entry for each tone whatever the parameters hold.
    bool numbers = v && v->is_array();
    if (numbers) {
      for (const Value& e : *v) numbers = numbers && e.is_number();
    }
    if (numbers) {
      for (const Value& e : *v) list.values.push_back(integer(e.get<double>()));
    } else {
      list.values = {integer(0), integer(0), integer(0)};
    }
    out = std::move(out).with(key, std::move(list));
  }
  // A missing flag is written as true here, whereas the import leaves it out.
  return std::move(out).with("PrsL", boolean(jbool(params, "preserveLuminosity").value_or(true)));
}

}  // namespace ostrel::cmds::atn_cmds
