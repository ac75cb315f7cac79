/*
 * Turns JSON arrays of pins, paths and lights into typed records by means of one constexpr table
 * per record type. Each table pairs a key with a reader function, and its order also gives the
 * meaning of positions when an element is written as an array. The public functions hand their
 * table and default record to list, which has element fill a fresh copy of the defaults for each
 * entry. A field that is present but unreadable drops its whole element, while a missing one keeps
 * its default.
 */
#include "blur_gallery.hpp"

#include <array>
#include <functional>

#include "ostrel/base/json.hpp"
#include "readers.hpp"

namespace ostrel::cmds::filters_ext {
namespace {

using algo::filters::BlurPath;
using algo::filters::FieldPin;
using algo::filters::IrisPin;
using algo::filters::Light;
using algo::filters::LightKind;
using algo::filters::SpinPin;
using base::json::Value;

// One field: its key and how a JSON value is stored into the record (false drops the element).
template <class T>
struct Field {
  std::string_view key;
  // A plain function pointer keeps the record usable in constexpr tables, so readers cannot carry
  // state.
  bool (*read)(const Value& v, T& record);
};

// Takes integers and fractions alike but refuses booleans, null and numeric text, leaving out
// untouched. There is no range check, so limits are up to the users of the records.
bool number(const Value& v, float& out) {
  if (!v.is_number()) return false;
  out = static_cast<float>(v.get<double>());
  return true;
}

// The member is a template argument, so each field gets its own captureless function that fits
// Field::read.
template <class T, float T::*M>
bool number_field(const Value& v, T& r) {
  return number(v, r.*M);
}

// The match is exact, including case, and the index found becomes the enum value, so the names
// must stay in enumerator order from zero.
bool kind_field(const Value& v, Light& r) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  const auto& names = base::EnumNames<LightKind>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (s == names[i]) {
      r.kind = static_cast<LightKind>(i);
      return true;
    }
  }
  return false;
}

// A bad third component returns false after two were written; that does no harm because element
// discards the record.
bool color_field(const Value& v, Light& r) {
  if (!v.is_array() || v.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!number(v[i], r.color[i])) return false;
  }
  return true;
}

// Points are gathered aside and then replace the default ones instead of adding to them. One
// malformed point rejects the whole path, but an empty array reads as a path without points.
bool points_field(const Value& v, BlurPath& r) {
  if (!v.is_array()) return false;
  algo::filters::Points points;
  for (const Value& item : v) {
    std::pair<float, float> p;
    if (!item.is_array() || item.size() != 2 || !number(item[0], p.first) || !number(item[1], p.second)) return false;
    points.push_back(p);
  }
  r.points = std::move(points);
  return true;
}

// Row order is part of the input format: [0.4, 0.6, 0.2] sets x, y and radiusX. A row inserted in
// the middle would shift the meaning of stored arrays.
constexpr std::array<Field<IrisPin>, 8> IRIS{{
    {"x", number_field<IrisPin, &IrisPin::x>},
    {"y", number_field<IrisPin, &IrisPin::y>},
    {"radiusX", number_field<IrisPin, &IrisPin::radius_x>},
    {"radiusY", number_field<IrisPin, &IrisPin::radius_y>},
    {"angle", number_field<IrisPin, &IrisPin::angle>},
    {"roundness", number_field<IrisPin, &IrisPin::roundness>},
    {"feather", number_field<IrisPin, &IrisPin::feather>},
    {"blur", number_field<IrisPin, &IrisPin::blur>},
}};
constexpr std::array<Field<SpinPin>, 6> SPIN{{
    {"x", number_field<SpinPin, &SpinPin::x>},
    {"y", number_field<SpinPin, &SpinPin::y>},
    {"radiusX", number_field<SpinPin, &SpinPin::radius_x>},
    {"radiusY", number_field<SpinPin, &SpinPin::radius_y>},
    {"angle", number_field<SpinPin, &SpinPin::angle>},
    {"blurAngle", number_field<SpinPin, &SpinPin::blur_angle>},
}};
constexpr std::array<Field<FieldPin>, 3> FIELD{{
    {"x", number_field<FieldPin, &FieldPin::x>},
    {"y", number_field<FieldPin, &FieldPin::y>},
    {"blur", number_field<FieldPin, &FieldPin::blur>},
}};
constexpr std::array<Field<BlurPath>, 3> PATH{{
    {"points", points_field},
    {"speed", number_field<BlurPath, &BlurPath::speed>},
    {"taper", number_field<BlurPath, &BlurPath::taper>},
}};
// The colour is one nested array in the ninth position, so a full positional light has 13 entries,
// not 15.
constexpr std::array<Field<Light>, 13> LIGHT{{
    {"kind", kind_field},
    {"x", number_field<Light, &Light::x>},
    {"y", number_field<Light, &Light::y>},
    {"z", number_field<Light, &Light::z>},
    {"targetX", number_field<Light, &Light::target_x>},
    {"targetY", number_field<Light, &Light::target_y>},
    {"angle", number_field<Light, &Light::angle>},
    {"elevation", number_field<Light, &Light::elevation>},
    {"color", color_field},
    {"intensity", number_field<Light, &Light::intensity>},
    {"cone", number_field<Light, &Light::cone>},
    {"hotspot", number_field<Light, &Light::hotspot>},
    {"radius", number_field<Light, &Light::radius>},
}};

// The record comes in by value, filled with defaults, and is edited in place, so a failed read
// leaves nothing behind for the next element.
template <class T, std::size_t N>
std::optional<T> element(const Value& v, const std::array<Field<T>, N>& fields, T record) {
  if (v.is_object()) {
    // The loop walks the table and not the object, so unknown or misspelt keys are ignored without
    // dropping the element.
    for (const Field<T>& f : fields) {
      const auto it = v.find(f.key);
      if (it != v.end() && !f.read(*it, record)) return std::nullopt;
    }
    return record;
  }
  if (v.is_array()) {
    // A shorter array keeps defaults for its tail, down to an empty one that yields the plain
    // default record; a longer one is refused, such as four values for a field pin.
    if (v.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!fields[i].read(v[i], record)) return std::nullopt;
    }
    return record;
  }
  return std::nullopt;
}

template <class T, std::size_t N>
std::optional<std::vector<T>> list(const Value& params, std::string_view key, const std::array<Field<T>, N>& fields,
                                   const T& defaults) {
  const Value* array = filters::read::member(params, key);
  if (!array || !array->is_array()) return std::nullopt;
  std::vector<T> out;
  for (const Value& v : *array) {
    if (auto r = element(v, fields, defaults)) out.push_back(std::move(*r));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// The braces fill members in declaration order, so these defaults depend on the layout of the
// structs as well as on their values.
IrisPin default_iris_pin() { return {0.5f, 0.5f, 0.35f, 0.25f, 0, 0, 0.5f, 15}; }
SpinPin default_spin_pin() { return {0.5f, 0.5f, 0.3f, 0.3f, 0, 15}; }
FieldPin default_field_pin() { return {0.5f, 0.5f, 15}; }
// A level line from (0.2, 0.5) to (0.8, 0.5), used when an element gives no points of its own.
BlurPath default_path() { return {{{0.2f, 0.5f}, {0.8f, 0.5f}}, 50, 0}; }
Light default_light() {
  return {LightKind::Spot, 0.25f, 0.2f, 0.6f, 0.5f, 0.55f, 135, 45, {1, 1, 1}, 75, 45, 50, 0.8f};
}

std::optional<std::vector<IrisPin>> iris_pins(const Value& params, std::string_view key) {
  return list(params, key, IRIS, default_iris_pin());
}
std::optional<std::vector<SpinPin>> spin_pins(const Value& params, std::string_view key) {
  return list(params, key, SPIN, default_spin_pin());
}
// For example, [{"blur": 30}, [0.1, "a"]] gives one pin at (0.5, 0.5) with blur 30; the second
// element fails on its text value and is left out.
std::optional<std::vector<FieldPin>> field_pins(const Value& params, std::string_view key) {
  return list(params, key, FIELD, default_field_pin());
}
std::optional<std::vector<BlurPath>> paths(const Value& params, std::string_view key) {
  return list(params, key, PATH, default_path());
}
std::optional<std::vector<Light>> lights(const Value& params, std::string_view key) {
  return list(params, key, LIGHT, default_light());
}

}  // namespace ostrel::cmds::filters_ext
