// Open, Close, Place, Paste, Clear, Purge and Reset.
#include <array>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// The left column is compared as it stands with what get_enum returns, so "Al" is stored without a
// padding space. The right column is the step id. purge_from and purge_to read the same rows, so
// one new row serves both directions.
constexpr std::array<NamePair, 4> PURGE = {{{"Al", "edit.purge.all"},
                                            {"Clpb", "edit.purge.clipboard"},
                                            {"Hsty", "edit.purge.histories"},
                                            {"Undo", "edit.purge.undo"}}};

// The first item of a string-id key; a four-character key of the same bytes does not count.
const d::Value* string_item(const Descriptor& desc, std::string_view key) {
  // The result points into desc and must not outlive it. With duplicate keys the earliest item
  // wins.
  for (const d::Item& it : desc.items) {
    if (it.key.kind == d::Id::Kind::String && it.key.bytes == key) return &it.value;
  }
  return nullptr;
}

}  // namespace

FromResult open_from(const Descriptor& desc) {
  auto path = path_text(item(desc, "null"));
  if (!path) return unmapped();
  return step("file.openAs", Value{{"path", *path}});
}

// The step id is ignored. Without a text "path" there is nothing to open, so no descriptor is
// written.
std::optional<Descriptor> open_to(std::string_view, const Value& params) {
  auto path = jstr(params, "path");
  if (!path) return std::nullopt;
  return event_descriptor().with("null", path_value(*path));
}

FromResult close_from(const Descriptor& desc) {
  // Saving becomes a step of its own, placed before the close because the document must still be
  // open to be saved. A missing "Svng", or a value other than "Ys", gives the plain close.
  if (get_enum(desc, "Svng") == "Ys") return steps({{"file.save", Value::object()}, {"file.close", Value::object()}});
  return step("file.close", Value::object());
}

std::optional<Descriptor> close_to(std::string_view, const Value&) {
  // The answer is fixed at "N": close_from turns a saving close into a separate file.save step, so
  // the close itself has nothing left to save.
  return event_descriptor().with("Svng", enm("YsN ", "N"));
}

FromResult place_from(const Descriptor& desc) {
  auto path = path_text(item(desc, "null"));
  if (!path) return unmapped();
  Value params{{"path", *path}};
  // The width alone supplies the scale and "Hght" is not read. place_to writes the one number to
  // both, so a scale of 50 comes out as 50 percent each way.
  if (auto scale = get_num(desc, "Wdth")) params["scale"] = *scale;
  // get_bool gives an optional, and comparing it with true makes a missing "Lnkd" count as
  // embedded.
  return step(get_bool(desc, "Lnkd") == true ? "file.placeLinked" : "file.placeEmbedded", std::move(params));
}

std::optional<Descriptor> place_to(std::string_view id, const Value& params) {
  auto path = jstr(params, "path");
  if (!path) return std::nullopt;
  Descriptor out = event_descriptor().with("null", path_value(*path)).with("FTcs", enm("QCSt", "Qcsa"));
  if (auto scale = jnum(params, "scale"))
    out = std::move(out).with("Wdth", unit("#Prc", *scale)).with("Hght", unit("#Prc", *scale));
  return std::move(out).with("Lnkd", boolean(id == "file.placeLinked")).with("Antl", boolean(true));
}

FromResult paste_from(const Descriptor& desc) {
  const d::Value* v = string_item(desc, "inPlace");
  // A missing "inPlace", one that is not a boolean and one that is false all end as the ordinary
  // paste.
  const auto* b = v ? v->as<d::val::Boolean>() : nullptr;
  return step(b && b->v ? "edit.pasteSpecial.pasteInPlace" : "edit.paste", Value::object());
}

std::optional<Descriptor> paste_to(std::string_view id, const Value&) {
  Descriptor out = event_descriptor();
  if (id == "edit.pasteSpecial.pasteInPlace") out = std::move(out).with("inPlace", boolean(true));
  return std::move(out).with("AntA", enm("Annt", "Anno"));
}

FromResult clear_from(const Descriptor& desc) {
  const auto* ref = ref_at(desc, "null");
  // No reference at all means the plain clear. A reference that is there but empty, or that names
  // something other than the quick mask property, is unmapped.
  if (!ref) return step("edit.clear", Value::object());
  const Target t = target(first(ref));
  if (!first(ref)) return unmapped();
  if (t.kind == Target::Kind::Property && t.text == "QucM")
    return step("select.editInQuickMaskMode", Value{{"on", false}});
  return unmapped();
}

std::optional<Descriptor> clear_to(std::string_view id, const Value& params) {
  // The optional is compared with false, so a missing "on" fails the test just as true does. Other
  // ids, edit.clear among them, get no descriptor from this converter.
  if (id != "select.editInQuickMaskMode" || jbool(params, "on") != false) return std::nullopt;
  return event_descriptor().with("null", quick_mask_ref());
}

FromResult purge_from(const Descriptor& desc) {
  if (auto value = get_enum(desc, "null")) {
    for (const NamePair& p : PURGE) {
      if (p.ps == *value) return step(p.engine, Value::object());
    }
  }
  return unmapped(true);
}

std::optional<Descriptor> purge_to(std::string_view id, const Value&) {
  for (const NamePair& p : PURGE) {
    if (p.engine == id) return event_descriptor().with("null", enm("PrgI", p.ps));
  }
  return std::nullopt;
}

FromResult reset_from(const Descriptor& desc) {
  const Target t = target(first(ref_at(desc, "null")));
  if (t.kind == Target::Kind::Property && t.text == "Clrs") return step("tools.defaultColors", Value::object());
  return unmapped(true);
}

std::optional<Descriptor> reset_to(std::string_view, const Value&) {
  d::val::Reference r;
  // The reference holds a single property item, whose code "Clrs" is the text reset_from looks
  // for.
  r.items.push_back(d::ref::Property{class_of("Clr "), code("Clrs")});
  return event_descriptor().with("null", std::move(r));
}

}  // namespace ostrel::cmds::atn_cmds
