/*
 * Turns the active document into a Duotone by giving it an ink list; no pixel is written here.
 * parse_inks reads the parameters into exactly as many inks as the chosen type asks for, filling
 * gaps from default_inks, and duotone stores the list inside one session edit. The parameters are
 * parsed before the document is looked up, so within the handler a malformed request is refused
 * ahead of a missing document.
 */
#include "duotone_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "mode_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::duotone_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

constexpr std::string_view ID = "image.mode.duotone";

EngineError bad(std::string message) { return mode_cmds::bad(ID, std::move(message)); }

}  // namespace

std::vector<doc::DuotoneInk> default_inks(std::size_t count) {
  static const doc::DuotoneInk DEFAULTS[] = {
      doc::DuotoneInk("Black", {0.0f, 0.0f, 0.0f}),
      doc::DuotoneInk("Warm Brown", {0.62f, 0.38f, 0.18f}),
      doc::DuotoneInk("Gold", {0.86f, 0.68f, 0.18f}),
      doc::DuotoneInk("Slate Blue", {0.27f, 0.38f, 0.58f}),
  };
  // The cap keeps the copied range inside the array: a count of 7 gives four inks, a count of 0 an
  // empty list.
  const std::size_t n = std::min(count, std::size(DEFAULTS));
  return {DEFAULTS, DEFAULTS + n};
}

EngineResult<std::vector<doc::DuotoneInk>> parse_inks(const Value& params) {
  // A missing or non-string "type" means two inks; only an unknown word is refused.
  std::size_t count = 2;
  const Value* type = engine::params::member(params, "type");
  if (type && type->is_string()) {
    static constexpr std::pair<std::string_view, std::size_t> TYPES[] = {
        {"monotone", 1}, {"duotone", 2}, {"tritone", 3}, {"quadtone", 4}};
    const std::string& word = type->get_ref<const std::string&>();
    const auto* found = std::ranges::find(TYPES, std::string_view(word), &std::pair<std::string_view, std::size_t>::first);
    if (found == std::end(TYPES)) return fail(bad(fmt::format("type `{}` (monotone|duotone|tritone|quadtone)", base::echoed(word))));
    count = found->second;
  }

  std::vector<doc::DuotoneInk> inks;
  if (!engine::params::has(params, "inks")) {
    inks = default_inks(count);
  } else {
    const Value& given = *engine::params::member(params, "inks");
    if (!given.is_array())
      return fail(bad("inks: [{\"name\",\"color\":\"#rrggbb\",\"curve\":[[in,out],…] (0..100)}, …]"));
    // All four defaults are fetched whatever the count, because entry i starts as default i:
    // {"color":"#ff0000"} in second place is still named Warm Brown. Entries past the count are
    // read too, so a bad curve in the third entry of a duotone is still an error.
    const std::vector<doc::DuotoneInk> defaults = default_inks(4);
    const std::size_t visited = std::min<std::size_t>(given.size(), 4);
    for (std::size_t i = 0; i < visited; ++i) {
      doc::DuotoneInk ink = defaults[i];
      const Value& e = given[i];
      if (e.is_object()) {
        if (const auto n = e.find("name"); n != e.end() && n->is_string()) ink.name = n->get<std::string>();
        if (const auto c = e.find("color"); c != e.end()) {
          // A colour that cannot be read leaves the default ink's colour in place. Bytes become
          // fractions, so 128 is stored as about 0.502.
          if (const auto rgb = mode_cmds::parse_color(*c)) {
            for (std::size_t k = 0; k < 3; ++k) ink.color[k] = static_cast<float>((*rgb)[k]) / 255.0f;
          }
        }
        if (const auto c = e.find("curve"); c != e.end() && c->is_array()) {
          std::vector<doc::adjust::CurvePoint> points;
          for (const Value& p : *c) {
            // A point of the wrong shape is skipped, whereas a well-formed point outside 0..100
            // fails the whole command.
            if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) continue;
            const auto in = static_cast<float>(p[0].get<double>());
            const auto out = static_cast<float>(p[1].get<double>());
            const auto ok = [](float v) { return std::isfinite(v) && v >= 0.0f && v <= 100.0f; };
            if (!ok(in) || !ok(out)) return fail(bad("curve points must be finite numbers 0..100"));
            points.push_back({in / 100.0f, out / 100.0f});
          }
          // With fewer than two usable points the ink keeps the curve it started with.
          if (points.size() >= 2) {
            // The points may come in any order. Those that share an input keep the order in which
            // they were given.
            std::ranges::stable_sort(points, {}, &doc::adjust::CurvePoint::input);
            ink.curve = std::move(points);
          }
        }
      }
      inks.push_back(std::move(ink));
    }
  }
  // The type decides the final length. Three inks given for a duotone lose the third; one ink
  // given for a tritone is followed by Warm Brown and Gold.
  if (inks.size() > count) inks.resize(count);
  const std::vector<doc::DuotoneInk> fill = default_inks(count);
  for (std::size_t i = inks.size(); i < count; ++i) inks.push_back(fill[i]);
  return inks;
}

namespace {

EngineResult<Value> duotone(Session& session, const Value& params) {
  auto inks = parse_inks(params);
  if (!inks) return fail(std::move(inks.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  // The names are collected before the edit, because the edit moves the ink list into the
  // document.
  Value names = Value::array();
  for (const doc::DuotoneInk& ink : *inks) names.push_back(ink.name);
  auto done = session.edit("Duotone", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    d.mode = color::ColorMode::Duotone;
    d.duotone = doc::Duotone{std::move(*inks), nullptr};
    d.color_table.reset();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"inks", std::move(names)}};
}

}  // namespace

void install(engine::Installer& in) { in.bind(ID, mode_cmds::duotone_enabled, duotone); }

}  // namespace ostrel::cmds::duotone_cmds
