// Converters written as data: a table of fields, each one descriptor item and one JSON member.
#include "atn/atn.hpp"

namespace ostrel::cmds::atn_cmds {

// A missing item, or one of the wrong value type, just leaves its member out. An enum, blend mode
// or colour of the right type that cannot be translated fails the whole table. The result may be
// an empty object.
std::optional<Value> fields_from(const Descriptor& desc, FieldTable table) {
  Value out = Value::object();
  for (const FieldSpec& f : table) {
    const d::Value* v = item(desc, f.key);
    if (!v) continue;
    switch (f.kind) {
      // The numeric kinds share one branch because JSON keeps a bare number. Their difference
      // matters in fields_to, which picks the unit or number type from the kind.
      case FieldKind::Pixels:
      case FieldKind::Percent:
      case FieldKind::Angle:
      case FieldKind::Integer:
      case FieldKind::Double:
        if (auto n = num_of(v)) out[f.json] = *n;
        break;
      case FieldKind::Bool:
        if (const auto* b = v->as<d::val::Boolean>()) out[f.json] = b->v;
        break;
      // The braces keep the case's variables in their own scope; without them, the jump to a later
      // case would cross their initialisation and not compile.
      case FieldKind::Enum: {
        const auto* e = v->as<d::val::Enumerated>();
        if (!e) break;
        const std::string value = trimmed(e->value);
        const EnumPair* found = nullptr;
        for (const EnumPair& p : f.pairs) {
          // Both sides lose their padding before the comparison, so a table may store its codes
          // padded to four characters. The first matching row wins.
          if (rtrim(p.ps) == value) {
            found = &p;
            break;
          }
        }
        if (!found) return std::nullopt;
        out[f.json] = found->json;
        break;
      }
      case FieldKind::Blend: {
        const auto* e = v->as<d::val::Enumerated>();
        if (!e) break;
        auto label = blend_label(trimmed(e->value));
        if (!label) return std::nullopt;
        out[f.json] = *label;
        break;
      }
      case FieldKind::Color: {
        const Descriptor* c = object_of(v);
        if (!c) break;
        auto hex = color_hex(*c);
        if (!hex) return std::nullopt;
        out[f.json] = *hex;
        break;
      }
    }
  }
  return out;
}

// Items are added to base in table order. Parameters that are empty or not an object return base
// as it came. Unlike fields_from, a member of the wrong JSON type is a failure here, and what was
// added so far is dropped with it.
std::optional<Descriptor> fields_to(const Value& params, FieldTable table, Descriptor base) {
  if (!params.is_object() || params.empty()) return base;
  for (const FieldSpec& f : table) {
    const Value* v = member(params, f.json);
    if (!v) continue;
    switch (f.kind) {
      case FieldKind::Pixels:
      case FieldKind::Percent:
      case FieldKind::Angle: {
        if (!v->is_number()) return std::nullopt;
        const std::string_view u = f.kind == FieldKind::Pixels ? "#Pxl" : f.kind == FieldKind::Percent ? "#Prc" : "#Ang";
        // The call consumes base, so its result has to be assigned back before the next field is
        // added.
        base = std::move(base).with(f.key, unit(u, v->get<double>()));
        break;
      }
      case FieldKind::Integer:
        if (!v->is_number()) return std::nullopt;
        base = std::move(base).with(f.key, integer(v->get<double>()));
        break;
      case FieldKind::Double:
        if (!v->is_number()) return std::nullopt;
        base = std::move(base).with(f.key, dbl(v->get<double>()));
        break;
      case FieldKind::Bool:
        if (!v->is_boolean()) return std::nullopt;
        base = std::move(base).with(f.key, boolean(v->get<bool>()));
        break;
      case FieldKind::Enum: {
        if (!v->is_string()) return std::nullopt;
        const EnumPair* found = nullptr;
        for (const EnumPair& p : f.pairs) {
          // JSON names are matched exactly, with no trimming. An unknown name fails the export.
          if (p.json == v->get_ref<const std::string&>()) {
            found = &p;
            break;
          }
        }
        if (!found) return std::nullopt;
        base = std::move(base).with(f.key, enm(f.enum_type, found->ps));
        break;
      }
      case FieldKind::Blend: {
        if (!v->is_string()) return std::nullopt;
        // Blend names go through the shared lookup instead of the field's own pairs, so the enum
        // type is fixed here and not taken from the table.
        auto ps = blend_ps(v->get_ref<const std::string&>());
        if (!ps) return std::nullopt;
        base = std::move(base).with(f.key, enm("BlnM", *ps));
        break;
      }
      case FieldKind::Color: {
        if (!v->is_string()) return std::nullopt;
        auto c = color_desc(v->get_ref<const std::string&>());
        if (!c) return std::nullopt;
        base = std::move(base).with(f.key, obj(std::move(*c)));
        break;
      }
    }
  }
  return base;
}

}  // namespace ostrel::cmds::atn_cmds
