#include "ostrel/cmds/type.hpp"

#include <string>

#include "font_cmds.hpp"
#include "formatting.hpp"
#include "missing_fonts.hpp"
#include "more_install.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/text/engine.hpp"
#include "ostrel/text/psd.hpp"
#include "style_cmds.hpp"
#include "text_edit.hpp"
#include "type_cmds.hpp"
#include "type_predicates.hpp"

namespace ostrel::cmds::type {

namespace {

// Each style command forwards to its runner with its kind.
template <StyleResult (*Runner)(engine::Session&, const base::json::Value&, StyleKind), StyleKind Kind>
StyleResult forward(engine::Session& session, const base::json::Value& params) {
  return Runner(session, params, Kind);
}

template <StyleKind Kind>
void bind_kind(engine::Installer& in, const char* prefix) {
  const auto id = [&](const char* verb) { return std::string(prefix) + verb; };
  in.bind(id("new"), engine::commands::has_doc, forward<new_style, Kind>).own_words(id("new"), {"attrs"});
  in.bind(id("duplicate"), engine::commands::has_doc, forward<duplicate, Kind>)
      .own_words(id("duplicate"), {"id"});
  in.bind(id("delete"), engine::commands::has_doc, forward<delete_style, Kind>)
      .own_words(id("delete"), {"id"});
  in.bind(id("rename"), engine::commands::has_doc, forward<rename, Kind>)
      .own_words(id("rename"), {"id", "name"});
  in.bind(id("set"), engine::commands::has_doc, forward<set_options, Kind>)
      .own_words(id("set"), {"id", "attrs"});
  in.bind(id("apply"), has_target, forward<apply, Kind>).own_words(id("apply"), {"id"});
  in.bind(id("redefine"), has_target, forward<redefine, Kind>).own_words(id("redefine"), {"id"});
  in.bind(id("clearOverride"), has_target, forward<clear_override, Kind>);
  in.bind(id("list"), engine::commands::has_doc, forward<list, Kind>);
}

void bind_styles(engine::Installer& in) {
  bind_kind<StyleKind::Character>(in, "type.characterStyle.");
  bind_kind<StyleKind::Paragraph>(in, "type.paragraphStyle.");
}

// Making and editing type layers, their formatting and size, their info, rasterizing them and the
// default type styles; and the refresh other families ask for when they move or turn a text layer.
template <SizeStep Direction, int Step>
TypeResult size_step(engine::Session& session, const base::json::Value& params) {
  return step_size(session, params, Direction, static_cast<float>(Step));
}

void bind_editing(engine::Installer& in) {
  in.bind("type.create", engine::commands::has_doc, create).own_words("type.create", {"orientation", "size", "kerning", "tracking", "leading", "baselineShift",
                                  "horizontalScale", "verticalScale"});
  in.bind("type.edit", engine::commands::has_doc, edit).own_words("type.edit", {"kernPair", "size", "tracking", "leading", "baselineShift",
                                                   "horizontalScale", "verticalScale"});
  // Its own reading of kerning, sizes and tracking, the runs' too, comes before the check's.
  in.own_reader("type.edit", [](const base::json::Value& params) -> std::optional<engine::EngineError> {
    if (auto valid = validate_edit(params); !valid) return std::move(valid.error());
    return std::nullopt;
  });
  in.bind("type.setStyle", engine::commands::has_doc, set_style)
      .own_words("type.setStyle", {"layers", "leadingBy", "baselineShiftBy"});
  in.bind("type.info", engine::commands::has_doc, info);
  in.bind("type.rasterize", engine::commands::has_doc, rasterize);
  in.bind("type.rasterizeTypeLayer", has_text, rasterize_alias);
  in.bind("type.increaseSize", has_text, size_step<SizeStep::Larger, 2>);
  in.bind("type.decreaseSize", has_text, size_step<SizeStep::Smaller, 2>);
  in.bind("type.increaseSizeMore", has_text, size_step<SizeStep::Larger, 10>);
  in.bind("type.decreaseSizeMore", has_text, size_step<SizeStep::Smaller, 10>);
  in.bind("type.saveDefaultTypeStyles", has_text, save_defaults);
  in.bind("type.loadDefaultTypeStyles", has_defaults, load_defaults)
      .own_words("type.loadDefaultTypeStyles", {"layers"});
  in.services().refresh_text = refresh_layer;
  in.services().recolor_type_data = [](const doc::Document& document, doc::TextLayer& layer) {
    if (layer.psd_raw)
      layer.psd_raw = doc::share_bytes(text::psd::build_tysh(layer, std::nullopt, resolution_of(document)));
  };
  in.services().replace_text = [](doc::TextLayer& layer, std::uint64_t start, std::uint64_t end,
                                  std::string_view text) -> engine::EngineResult<void> {
    replace_text(layer, start, end, text);
    return {};
  };
}

}  // namespace

void install(engine::Installer& in) {
  // Maps by tag, whose tags and values their readers judge.
  in.key_family("FontFeatures", "{…}", features_refusal);
  in.key_family("FontVariations", "{…}", variations_refusal);
  in.key_family("character", std::string(CHARACTER_KEYS));
  in.key_family("paragraph", std::string(PARAGRAPH_KEYS));
  // A run of Edit Type: the characters it covers and the character keys it sets on them.
  std::string run(CHARACTER_KEYS);
  run.insert(1, R"("start":number,"end":number,)");
  in.key_family("TextRun", std::move(run));
  in.bind("type.fonts", engine::commands::always, list_fonts);
  in.bind("type.replaceAllMissingFonts", any_text, replace_all_missing);
  in.bind("type.resolveMissingFonts", any_text, resolve_missing);
  bind_styles(in);
  bind_editing(in);
  // Attributes, conversions, placeholder text, path text, shapes, type masks, carets and spelling.
  install_more(in);
  // convert, info and run (and the automation's open and save) report what this finds.
  in.services().missing_fonts = [](const doc::Document& document) { return missing_fonts(document); };
  // The session's preference reaches the shared text engine; the first switch with the machine's
  // fonts enabled is what starts their scan in the background.
  in.services().missing_glyph_protection = text::set_shared_missing_glyph_protection;
}

}  // namespace ostrel::cmds::type
