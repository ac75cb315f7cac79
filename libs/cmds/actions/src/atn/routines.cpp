// The readers and builders of descriptor items and JSON parameters that every converter shares.
#include <cmath>
#include <limits>

#include "atn/atn.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::cmds::atn_cmds {

// Supplies the shared steps of every conversion: wrapping results, reading typed values out of
// descriptors, building descriptor items, and reading JSON parameters. The descriptor readers rest
// on item and report a missing key and a value of the wrong type alike, as nullopt or null, so
// converters can chain them without checking first. Codes are trimmed when read and padded to four
// characters when built, which is why converters compare against unpadded text. Readers that
// return pointers point into the caller's descriptor, which must outlive them.
FromResult unmapped(bool off) { return FromResult{std::nullopt, off}; }

// Wraps one command as a list of one, so that callers handle single and multiple steps alike.
FromResult step(std::string_view id, Value params) {
  StepList list;
  list.push_back(Step{std::string(id), std::move(params)});
  return FromResult{std::move(list), false};
}

FromResult steps(StepList list) { return FromResult{std::move(list), false}; }

// ---- Descriptor readers ----

const d::Value* item(const Descriptor& d, std::string_view key) { return d.get(key); }

// Accepts any of the four numeric kinds and drops the unit, so a caller that cares whether a
// number is a percentage must also ask unit_float.
std::optional<double> num_of(const d::Value* v) {
  if (!v) return std::nullopt;
  double x = 0;
  if (const auto* f = v->as<d::val::Double>()) {
    x = f->v;
  } else if (const auto* u = v->as<d::val::UnitFloat>()) {
    x = u->v;
  } else if (const auto* i = v->as<d::val::Integer>()) {
    x = i->v;
  } else if (const auto* l = v->as<d::val::LargeInteger>()) {
    // Integers beyond 2^53 may lose their lowest digits in a double.
    x = static_cast<double>(l->v);
  } else {
    return std::nullopt;
  }
  // Infinities and NaN count as missing, which spares the converters' arithmetic from them.
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<double> get_num(const Descriptor& d, std::string_view key) { return num_of(item(d, key)); }

// The trailing padding is gone from the result: a stored "Grn " comes back as "Grn".
std::optional<std::string> get_enum(const Descriptor& d, std::string_view key) {
  const d::Value* v = item(d, key);
  if (!v) return std::nullopt;
  if (const auto* e = v->as<d::val::Enumerated>()) return trimmed(e->value);
  return std::nullopt;
}

std::optional<std::string> get_text(const Descriptor& d, std::string_view key) {
  const d::Value* v = item(d, key);
  if (!v) return std::nullopt;
  if (const auto* t = v->as<d::val::Text>()) return t->s.to_string_lossy();
  return std::nullopt;
}

// Keeps three cases apart: true, false and not there. Converters use this to leave a parameter out
// when the descriptor does not state it.
std::optional<bool> get_bool(const Descriptor& d, std::string_view key) {
  const d::Value* v = item(d, key);
  if (!v) return std::nullopt;
  if (const auto* b = v->as<d::val::Boolean>()) return b->v;
  return std::nullopt;
}

// Reads the fixed key "Pts ", the points of a polygon.
const std::vector<d::Value>* get_list(const Descriptor& d) {
  const d::Value* v = item(d, "Pts ");
  if (!v) return nullptr;
  if (const auto* l = v->as<d::val::List>()) return &l->values;
  return nullptr;
}

const std::vector<d::ReferenceItem>* ref_at(const Descriptor& d, std::string_view key) {
  const d::Value* v = item(d, key);
  if (!v) return nullptr;
  if (const auto* r = v->as<d::val::Reference>()) return &r->items;
  return nullptr;
}

const std::vector<d::ReferenceItem>* get_ref(const Descriptor& d) { return ref_at(d, "From"); }

// Both object kinds hold a descriptor, and callers need not know which one was stored.
const Descriptor* object_of(const d::Value* v) {
  if (!v) return nullptr;
  if (const auto* o = v->as<d::val::Object>()) return &o->d;
  if (const auto* g = v->as<d::val::GlobalObject>()) return &g->d;
  return nullptr;
}

const d::val::UnitFloat* unit_float(const d::Value* v, std::string_view unit) {
  if (!v) return nullptr;
  const auto* u = v->as<d::val::UnitFloat>();
  // The unit is four raw bytes without a terminator, so the view must be given its length. A
  // requested unit of another length cannot match.
  if (!u || std::string_view(reinterpret_cast<const char*>(u->unit.data()), 4) != unit) return nullptr;
  return u;
}

std::string rtrim(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t at = 0; at < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, at, base::Utf8Invalid::Replace);
    at += c.length;
    // The end moves forward only past a character that is not white, so inner spaces survive and
    // the trailing run is cut: "Rd  " stops at 2 and gives "Rd", and text of nothing but white
    // space gives an empty string.
    if (!engine::white_space::detail::is_white(c.value)) end = at;
  }
  return std::string(s.substr(0, end));
}

std::string trimmed(const d::Id& id) { return rtrim(base::utf8_lossy(id.bytes)); }

std::string text_of(const d::UnicodeString& s) { return s.to_string_lossy(); }

// Flattens the reference variants into one struct. A null item, or a variant not handled below,
// leaves the default Target. Enumerated values and property keys are trimmed, but a name is kept
// whole, as its trailing spaces may belong to it.
Target target(const d::ReferenceItem* it) {
  Target t;
  if (!it) return t;
  std::visit(
      [&t](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, d::ref::Enumerated>) {
          t.kind = Target::Kind::Enumerated;
          t.text = trimmed(r.value);
        } else if constexpr (std::is_same_v<T, d::ref::Name>) {
          t.kind = Target::Kind::Name;
          t.text = r.name.to_string_lossy();
        } else if constexpr (std::is_same_v<T, d::ref::Property>) {
          t.kind = Target::Kind::Property;
          t.text = trimmed(r.key);
        } else if constexpr (std::is_same_v<T, d::ref::ClassRef>) {
          t.kind = Target::Kind::Class;
        } else if constexpr (std::is_same_v<T, d::ref::Offset>) {
          t.kind = Target::Kind::Offset;
          t.offset = r.offset;
        }
      },
      *it);
  return t;
}

std::optional<std::string> ref_class(const d::ReferenceItem* it) {
  if (!it) return std::nullopt;
  // The visitor is generic, so every variant must have a class. A non-null item therefore gives a
  // value, which select_from and set_from rely on when they dereference the result.
  return std::visit([](const auto& r) { return trimmed(r.cls.id); }, *it);
}

// Folds a missing list and an empty one into null, which target and ref_class both accept.
const d::ReferenceItem* first(const std::vector<d::ReferenceItem>* ref) {
  return ref && !ref->empty() ? &ref->front() : nullptr;
}

// ---- Descriptor builders ----

d::Id code(std::string_view text) {
  std::string padded(text);
  // Short codes are filled with spaces, "Bl" becoming "Bl  ", while longer ids such as
  // "linearBurn" pass unchanged.
  if (padded.size() < 4) padded.resize(4, ' ');
  return d::Id::make(padded);
}

d::Value enm(std::string_view type, std::string_view value) { return d::val::Enumerated{code(type), code(value)}; }

d::Class class_of(std::string_view text) { return d::Class{d::UnicodeString::new_nul(""), code(text)}; }

d::Class chnl_class() { return class_of("Chnl"); }

// The class id is the literal "null", which is the same key under which many events store their
// target reference.
Descriptor event_descriptor() { return Descriptor{{}, d::Id::make("null"), {}}; }

Descriptor object(std::string_view cls) { return Descriptor{{}, code(cls), {}}; }

d::Value text_value(std::string_view text) { return d::val::Text{d::UnicodeString::new_nul(text)}; }

d::Value unit(std::string_view u, double v) {
  d::Code4 c{};
  // A unit shorter than four characters leaves zero bytes at the end, not spaces, and extra
  // characters are ignored.
  for (std::size_t i = 0; i < 4 && i < u.size(); ++i) c[i] = static_cast<std::uint8_t>(u[i]);
  return d::val::UnitFloat{c, v};
}

std::int32_t round_i32(double v) {
  // NaN has to be caught first, since it fails both range comparisons and would reach the cast.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The limits are tested before the cast, because converting a double outside the range of the
  // integer type is undefined. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3, while
  // 1e12 gives the largest int32.
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

d::Value custom_preset() {
  return d::val::Enumerated{d::Id::make("presetKindType"), d::Id::make("presetKindCustom")};
}

// Fractions are rounded and values out of range are clamped by round_i32, so a caller may pass any
// double.
d::Value integer(double v) { return d::val::Integer{round_i32(v)}; }
d::Value dbl(double v) { return d::val::Double{v}; }
d::Value boolean(bool v) { return d::val::Boolean{v}; }
d::Value obj(Descriptor desc) { return d::val::Object{std::move(desc)}; }

// ---- JSON readers ----

const Value* member(const Value& params, std::string_view key) {
  // Anything but an object has no members, so the typed readers below can be called on any JSON
  // value.
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  // A key whose value is JSON null still gives a pointer; the typed readers then turn it down by
  // its type.
  return it == params.end() ? nullptr : &*it;
}

// Numbers stored as text are not converted; they count as missing.
std::optional<double> jnum(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double x = v->get<double>();
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<std::string> jstr(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> jbool(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Rewrites whole floats as integers in place, through all nested arrays and objects: 100.0 becomes
// 100, while 0.5 stays as it is.
void normalise(Value& v) {
  if (v.is_array() || v.is_object()) {
    for (Value& e : v) normalise(e);
    return;
  }
  if (!v.is_number_float()) return;
  const double x = v.get<double>();
  // The bound lies just under 2^53, about 9.007e15, up to which a double holds every whole number
  // exactly. The finite and size tests also keep the cast within the range of int64.
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9e15) v = static_cast<std::int64_t>(x);
}

}  // namespace ostrel::cmds::atn_cmds
