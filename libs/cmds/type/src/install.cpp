#include "ostrel/cmds/type.hpp"

#include <string>

#include "font_cmds.hpp"
#include "missing_fonts.hpp"
#include "more_install.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "style_cmds.hpp"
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
  in.bind(id("new"), engine::commands::has_doc, forward<new_style, Kind>);
  in.bind(id("duplicate"), engine::commands::has_doc, forward<duplicate, Kind>);
  in.bind(id("delete"), engine::commands::has_doc, forward<delete_style, Kind>);
  in.bind(id("rename"), engine::commands::has_doc, forward<rename, Kind>);
  in.bind(id("set"), engine::commands::has_doc, forward<set_options, Kind>);
  in.bind(id("apply"), has_target, forward<apply, Kind>);
  in.bind(id("redefine"), has_target, forward<redefine, Kind>);
  in.bind(id("clearOverride"), has_target, forward<clear_override, Kind>);
  in.bind(id("list"), engine::commands::has_doc, forward<list, Kind>);
}

void bind_styles(engine::Installer& in) {
  bind_kind<StyleKind::Character>(in, "type.characterStyle.");
  bind_kind<StyleKind::Paragraph>(in, "type.paragraphStyle.");
}

}  // namespace

void install(engine::Installer& in) {
  in.bind("type.fonts", engine::commands::always, list_fonts);
  in.bind("type.replaceAllMissingFonts", any_text, replace_all_missing);
  in.bind("type.resolveMissingFonts", any_text, resolve_missing);
  bind_styles(in);
  // Attributes, conversions, placeholder text, path text, shapes, type masks, carets and spelling.
  install_more(in);
  // convert, info and run (and the automation's open and save) report what this finds.
  in.services().missing_fonts = [](const doc::Document& document) { return missing_fonts(document); };
}

}  // namespace ostrel::cmds::type
