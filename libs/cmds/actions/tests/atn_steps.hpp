/*
 * Builds action descriptors from short literals and renders descriptors, and the outcome of a
 * conversion, as plain strings, so that a test compares one string with another. The one- to
 * three-letter builders nest inside `D`, and the `show` overloads call one another to walk the
 * nested result back into text. `imported` goes from a descriptor to the dumped JSON of engine
 * steps; `exported` goes the other way, through the bytes of a whole action file. Failures come
 * back as strings too, so a test sees the reason in the mismatch.
 */
#pragma once
// Test helpers for the action file converters: descriptors written compactly, a compact text of a
// descriptor to compare with, one file step through the import and one engine step through the
// export.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atn/atn.hpp"
#include "ostrel/cmds/actions/atn.hpp"
#include "ostrel/doc/text/json_box.hpp"
#include "ostrel/psd/atn.hpp"

namespace ostrel::cmds::atn_cmds::test {

using Item = std::pair<std::string_view, d::Value>;

inline Descriptor D(std::string_view cls, std::initializer_list<Item> items) {
  Descriptor out = object(cls);
  // Items are added one by one in the order written. The elements of an initializer list are
  // const, so each value is copied while the growing descriptor is moved.
  for (const Item& it : items) out = std::move(out).with(it.first, it.second);
  return out;
}
inline d::Value px(double v) { return unit("#Pxl", v); }
inline d::Value pc(double v) { return unit("#Prc", v); }
inline d::Value ang(double v) { return unit("#Ang", v); }
inline d::Value lng(std::int32_t v) { return d::val::Integer{v}; }
inline d::Value txt(std::string_view s) { return text_value(s); }
inline d::Value ob(Descriptor d) { return obj(std::move(d)); }
inline d::Value lst(std::initializer_list<d::Value> values) { return d::val::List{std::vector<d::Value>(values)}; }
inline d::Value ref(std::initializer_list<d::ReferenceItem> items) {
  return d::val::Reference{std::vector<d::ReferenceItem>(items)};
}
inline d::ReferenceItem r_enum(std::string_view cls, std::string_view type, std::string_view value) {
  return d::ref::Enumerated{class_of(cls), code(type), code(value)};
}
inline d::ReferenceItem r_name(std::string_view cls, std::string_view name) {
  return d::ref::Name{class_of(cls), d::UnicodeString::new_nul(name)};
}
inline d::ReferenceItem r_prop(std::string_view cls, std::string_view key) {
  return d::ref::Property{class_of(cls), code(key)};
}
inline d::ReferenceItem r_class(std::string_view cls) { return d::ref::ClassRef{class_of(cls)}; }
inline d::ReferenceItem r_id(std::string_view cls, std::uint32_t id) { return d::ref::Identifier{class_of(cls), id}; }
inline d::ReferenceItem r_rel(std::string_view cls, std::int32_t n) { return d::ref::Offset{class_of(cls), n}; }

// Codes with their blanks as "_", string ids in single quotes.
inline std::string show(const d::Id& id) {
  std::string s = id.bytes;
  // Returns before the blanks are replaced, so a string id keeps its own blanks and the quotes
  // mark its ends.
  if (id.kind == d::Id::Kind::String) return "'" + s + "'";
  for (char& c : s) c = c == ' ' ? '_' : c;
  return s;
}

// Declared ahead because values hold descriptors and descriptors hold values: the overload for
// values calls this one before its body appears.
inline std::string show(const Descriptor& d);

inline std::string show(const d::ReferenceItem& it) {
  // Each branch is compiled only for its own alternative, since members such as `key` or `offset`
  // exist on one type and not another. An offset of -1 on class `Lyr ` reads `rel(Lyr_,-1)`.
  return std::visit(
      [](const auto& r) -> std::string {
        using T = std::decay_t<decltype(r)>;
        const std::string cls = show(r.cls.id);
        if constexpr (std::is_same_v<T, d::ref::Property>) return fmt::format("prop({},{})", cls, show(r.key));
        if constexpr (std::is_same_v<T, d::ref::ClassRef>) return fmt::format("class({})", cls);
        if constexpr (std::is_same_v<T, d::ref::Enumerated>)
          return fmt::format("enum({},{},{})", cls, show(r.type), show(r.value));
        if constexpr (std::is_same_v<T, d::ref::Offset>) return fmt::format("rel({},{})", cls, r.offset);
        if constexpr (std::is_same_v<T, d::ref::Identifier>) return fmt::format("id({},{})", cls, r.id);
        if constexpr (std::is_same_v<T, d::ref::Index>) return fmt::format("index({},{})", cls, r.index);
        if constexpr (std::is_same_v<T, d::ref::Name>) return fmt::format("name({},\"{}\")", cls, r.name.to_string_lossy());
        return "?";
      },
      it);
}

inline std::string show(const d::Value& v) {
  // Taken before the visit because `path_text` wants the whole value, not the alternative inside
  // it; a path it cannot read shows as `path(?)`.
  if (v.as<d::val::FilePath>()) return fmt::format("path({})", path_text(&v).value_or("?"));
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, d::val::Reference>) {
          std::vector<std::string> parts;
          for (const auto& it : x.items) parts.push_back(show(it));
          return fmt::format("ref[{}]", fmt::join(parts, " "));
        } else if constexpr (std::is_same_v<T, d::val::Object>) {
          return show(x.d);
        } else if constexpr (std::is_same_v<T, d::val::GlobalObject>) {
          return "glob:" + show(x.d);
        } else if constexpr (std::is_same_v<T, d::val::List>) {
          std::vector<std::string> parts;
          for (const auto& e : x.values) parts.push_back(show(e));
          return fmt::format("[{}]", fmt::join(parts, " "));
        } else if constexpr (std::is_same_v<T, d::val::Double>) {
          return fmt::format("{}", x.v);
        } else if constexpr (std::is_same_v<T, d::val::UnitFloat>) {
          // The unit is four bytes with no terminator, so the length is given explicitly: 12.5 in
          // `#Prc` reads `12.5#Prc`.
          return fmt::format("{}{}", x.v, std::string(reinterpret_cast<const char*>(x.unit.data()), 4));
        } else if constexpr (std::is_same_v<T, d::val::Text>) {
          // A trailing `!` marks text whose last unit is not a nul, which includes text with no
          // units at all.
          const bool nul = !x.s.units.empty() && x.s.units.back() == 0;
          return fmt::format("\"{}\"{}", x.s.to_string_lossy(), nul ? "" : "!");
        } else if constexpr (std::is_same_v<T, d::val::Enumerated>) {
          return fmt::format("{}:{}", show(x.type), show(x.value));
        } else if constexpr (std::is_same_v<T, d::val::Integer>) {
          // The `i` keeps an integer apart from a double of the same value, so a wrong number type
          // fails the comparison.
          return fmt::format("{}i", x.v);
        } else if constexpr (std::is_same_v<T, d::val::Boolean>) {
          return x.v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, d::val::Type>) {
          return fmt::format("type({})", show(x.c.id));
        } else {
          return "?";
        }
      },
      v.v);
}

inline std::string show(const Descriptor& d) {
  std::vector<std::string> parts;
  // Items keep their stored order, so two descriptors that differ only in order give different
  // text.
  for (const d::Item& it : d.items) {
    parts.push_back(fmt::format("{}={}", show(it.key), show(it.value)));
  }
  // Doubled braces print as literal ones: class `Lyr ` with one item `Opct` of 12.5 percent reads
  // `Lyr_{Opct=12.5#Prc}`.
  return fmt::format("{}{{{}}}", show(d.class_id), fmt::join(parts, " "));
}

// One file step through the import: its engine steps as [[id, params], …], or "unmapped" (with
// " off" when it is switched off).
inline std::string imported(std::string_view event, const Descriptor& d) {
  const EventRow* row = event_row(event);
  if (!row) return "no row";
  FromResult r = run_from(*row, d);
  // Absent steps differ from an empty list, which goes on to be dumped as an empty array.
  if (!r.steps) return r.off ? "unmapped off" : "unmapped";
  Value out = Value::array();
  for (Step& s : *r.steps) {
    // Changes the parameters in place, so it must come before they are copied into the output.
    normalise(s.params);
    out.push_back(Value::array({s.id, s.params}));
  }
  return out.dump();
}

// One engine step through the export: "event: descriptor", or the export's refusal.
inline std::string exported(std::string_view id, const Value& params) {
  engine::Action a;
  a.name = "A";
  a.steps.push_back(engine::ActionStep{std::string(id), doc::text_styles::JsonBox(params)});
  auto file = export_actions("Set", std::span(&a, 1), {}, false);
  if (!file) return file.error();
  // Reading the written bytes back makes the text show what the file holds, not what the exporter
  // meant to write.
  auto back = psd::atn::parse(file->bytes);
  if (!back) return back.error().message();
  // Refers into `back`, which has to outlive it. Only the first step of the first action is shown.
  const psd::atn::AtnItem& s = back->actions.at(0).steps.at(0);
  std::string event = s.event.id();
  for (char& c : event) c = c == ' ' ? '_' : c;
  // A step without a descriptor shows as `-`, distinct from one whose descriptor has no items.
  return fmt::format("{}: {}", event, s.descriptor ? show(*s.descriptor) : "-");
}

}  // namespace ostrel::cmds::atn_cmds::test
