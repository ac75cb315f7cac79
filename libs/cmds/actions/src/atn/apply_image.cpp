// Apply Image: the source layer and channel, invert, the calculation mode, opacity, scale, offset
// and preserve transparency; the source document and the mask have no place in the step.
#include <array>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// The three composite names all read as "composite", but channel_code takes the first match, so
// "composite" is written as "RGB". Keep that row ahead of the other two.
constexpr std::array<NamePair, 6> APPLY_CHANNELS = {{{"RGB", "composite"},
                                                     {"CMYK", "composite"},
                                                     {"Lab", "composite"},
                                                     {"Trsp", "transparency"},
                                                     {"Msk", "mask"},
                                                     {"fsel", "selection"}}};

// Both directions search this one table. Each engine name occurs once, so a mode that was read is
// written back with the same code.
constexpr std::array<NamePair, 16> APPLY_BLENDS = {{
    {"Nrml", "normal"},
    {"Mltp", "multiply"},
    {"Scrn", "screen"},
    {"Ovrl", "overlay"},
    {"SftL", "softLight"},
    {"HrdL", "hardLight"},
    {"CDdg", "colorDodge"},
    {"CBrn", "colorBurn"},
    {"Drkn", "darken"},
    {"Lghn", "lighten"},
    {"Dfrn", "difference"},
    {"Xclu", "exclusion"},
    {"linearBurn", "linearBurn"},
    {"linearDodge", "linearDodge"},
    {"Add ", "add"},
    {"Sbtr", "subtract"},
}};

// Only the table side is trimmed, so the value must arrive without trailing blanks. APPLY_CHANNELS
// is searched before the general channel codes and wins if both hold the same code.
std::optional<std::string> channel_name(std::string_view value) {
  for (const NamePair& c : APPLY_CHANNELS) {
    if (rtrim(c.ps) == value) return std::string(c.engine);
  }
  for (const ChannelRow& c : channel_codes()) {
    if (rtrim(c.code) == value) return std::string(c.name);
  }
  return std::nullopt;
}

// Searches in the same order as channel_name and returns the code with any blanks it has in the
// table, ready for the descriptor.
std::optional<std::string> channel_code(std::string_view name) {
  for (const NamePair& c : APPLY_CHANNELS) {
    if (c.engine == name) return std::string(c.ps);
  }
  for (const ChannelRow& c : channel_codes()) {
    if (c.name == name) return std::string(c.code);
  }
  return std::nullopt;
}

}  // namespace

// Everything is read from the "With" object: its reference gives the source channel and layer, its
// other items the settings. A reference element or mode with no engine form leaves the whole event
// unmapped, while an absent setting is simply left out of the parameters.
FromResult apply_image_from(const Descriptor& desc) {
  const Descriptor* with = object_of(item(desc, "With"));
  if (!with || with->items.empty()) return unmapped();
  const auto* ref = ref_at(*with, "T   ");
  if (!ref) return unmapped();
  Value source = Value::object();
  for (const d::ReferenceItem& it : *ref) {
    const std::string cls = *ref_class(&it);
    // ref_class trims its text, so a three-byte id "Lyr" would look the same as the code "Lyr ".
    // Checking for four raw bytes accepts only the code form.
    const bool code_class = std::visit([](const auto& r) { return r.cls.id.bytes.size() == 4; }, it);
    const Target t = target(&it);
    if (code_class && cls == "Chnl" && t.kind == Target::Kind::Enumerated) {
      auto name = channel_name(t.text);
      if (!name) return unmapped();
      source["channel"] = *name;
    } else if (code_class && cls == "Lyr" && t.kind == Target::Kind::Enumerated) {
      // "Mrgd" is the one enumerated layer with an engine name; any other relative layer ends the
      // conversion. A layer given by name takes the next branch.
      if (t.text != "Mrgd") return unmapped();
      source["layer"] = "merged";
    } else if (code_class && cls == "Lyr" && t.kind == Target::Kind::Name) {
      source["layer"] = t.text;
    } else {
      // Reached for any other class or form, such as an element for the source document. Refusing
      // the event avoids a step that reads from a different source.
      return unmapped();
    }
  }
  // Inversion belongs to the source, so it must be stored before source is moved into the
  // parameters on the next line.
  if (auto invert = get_bool(*with, "Invr")) source["invert"] = *invert;
  Value params{{"source", std::move(source)}};
  if (auto mode = get_enum(*with, "Clcl")) {
    const NamePair* row = nullptr;
    for (const NamePair& b : APPLY_BLENDS) {
      if (rtrim(b.ps) == *mode) row = &b;
    }
    // A missing mode is allowed and leaves "blending" out; a mode that is present but unlisted is
    // not.
    if (!row) return unmapped();
    params["blending"] = row->engine;
  }
  if (auto x = get_num(*with, "Scl ")) params["scale"] = *x;
  if (auto x = get_num(*with, "Ofst")) params["offset"] = *x;
  if (auto x = get_num(*with, "Opct")) params["opacity"] = *x;
  if (auto keep = get_bool(*with, "PrsT")) params["preserveTransparency"] = *keep;
  return step("image.applyImage", std::move(params));
}

// The inverse of apply_image_from, with defaults where the step is silent: channel "RGB", merged
// layers and "multiply". An unknown channel or blending name gives no descriptor.
std::optional<Descriptor> apply_image_to(std::string_view, const Value& params) {
  // Gives the reference below something lasting to bind to, so a step without "source" takes the
  // same path as one with an empty source.
  static const Value empty = Value::object();
  const Value* s = member(params, "source");
  const Value& source = s ? *s : empty;
  std::string channel = "RGB";
  if (auto name = jstr(source, "channel")) {
    auto c = channel_code(*name);
    if (!c) return std::nullopt;
    channel = *c;
  }
  d::val::Reference ref;
  // The channel goes in before the layer that holds it, since a Photoshop reference runs from the
  // inner item outwards.
  ref.items.push_back(d::ref::Enumerated{chnl_class(), code("Chnl"), code(channel)});
  if (auto layer = jstr(source, "layer"); layer && *layer != "merged") {
    ref.items.push_back(d::ref::Name{class_of("Lyr "), d::UnicodeString::new_nul(*layer)});
  } else {
    ref.items.push_back(d::ref::Enumerated{class_of("Lyr "), code("Ordn"), code("Mrgd")});
  }
  Descriptor with = event_descriptor().with("T   ", std::move(ref));
  if (auto invert = jbool(source, "invert")) with = std::move(with).with("Invr", boolean(*invert));
  const std::string blending = jstr(params, "blending").value_or("multiply");
  const NamePair* row = nullptr;
  for (const NamePair& b : APPLY_BLENDS) {
    if (b.engine == blending) row = &b;
  }
  if (!row) return std::nullopt;
  // The key "Clcl" and the enumeration type "Clcn" differ in their last letter. apply_image_from
  // finds the mode by the key.
  with = std::move(with).with("Clcl", enm("Clcn", row->ps));
  // Opacity is a percentage with a unit, so 50 is written as 50 percent, while scale and offset
  // are plain doubles. Each is written only if the step has it.
  if (auto x = jnum(params, "opacity")) with = std::move(with).with("Opct", unit("#Prc", *x));
  if (auto x = jnum(params, "scale")) with = std::move(with).with("Scl ", dbl(*x));
  if (auto x = jnum(params, "offset")) with = std::move(with).with("Ofst", dbl(*x));
  if (auto keep = jbool(params, "preserveTransparency")) with = std::move(with).with("PrsT", boolean(*keep));
  return event_descriptor().with("With", obj(std::move(with)));
}

}  // namespace ostrel::cmds::atn_cmds
