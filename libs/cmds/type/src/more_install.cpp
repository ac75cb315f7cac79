#include "more_install.hpp"

#include <string_view>

#include "formatting.hpp"
#include "ostrel/doc/text/anti_alias.hpp"
#include "ostrel/doc/text/orientation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "type_attr_cmds.hpp"
#include "type_caret_cmds.hpp"
#include "type_convert_cmds.hpp"
#include "type_mask_cmds.hpp"
#include "type_path_cmds.hpp"
#include "type_predicates.hpp"
#include "type_shape_cmds.hpp"
#include "type_spell_cmds.hpp"

namespace ostrel::cmds::type {

namespace {

using base::json::Value;
using doc::text::AntiAlias;
using doc::text::Orientation;
using engine::EngineResult;

template <AntiAlias Mode>
EngineResult<Value> aa(engine::Session& session, const Value& params) {
  return set_aa(session, params, Mode);
}

template <Orientation O>
EngineResult<Value> orient(engine::Session& session, const Value& params) {
  return set_orientation(session, params, O);
}

template <char A, char B, char C, char D>
EngineResult<Value> feature(engine::Session& session, const Value& params) {
  static constexpr char tag[4] = {A, B, C, D};
  return toggle_opentype(session, params, std::string_view(tag, 4));
}

}  // namespace

void install_more(engine::Installer& in) {
  in.bind("type.antiAlias.none", has_format_target, aa<AntiAlias::None>);
  in.bind("type.antiAlias.sharp", has_format_target, aa<AntiAlias::Sharp>);
  in.bind("type.antiAlias.crisp", has_format_target, aa<AntiAlias::Crisp>);
  in.bind("type.antiAlias.strong", has_format_target, aa<AntiAlias::Strong>);
  in.bind("type.antiAlias.smooth", has_format_target, aa<AntiAlias::Smooth>);
  in.bind("type.antiAlias.windowsLcd", has_format_target, aa<AntiAlias::WindowsLcd>);
  in.bind("type.antiAlias.windows", has_format_target, aa<AntiAlias::Windows>);
  in.bind("type.orientation.horizontal", has_format_target, orient<Orientation::Horizontal>);
  in.bind("type.orientation.vertical", has_format_target, orient<Orientation::Vertical>);
  in.bind("type.openType.standardLigatures", has_format_target, feature<'l', 'i', 'g', 'a'>);
  in.bind("type.openType.contextualAlternates", has_format_target, feature<'c', 'a', 'l', 't'>);
  in.bind("type.openType.discretionaryLigatures", has_format_target, feature<'d', 'l', 'i', 'g'>);
  in.bind("type.openType.swash", has_format_target, feature<'s', 'w', 's', 'h'>);
  in.bind("type.openType.oldstyle", has_format_target, feature<'o', 'n', 'u', 'm'>);
  in.bind("type.openType.stylisticAlternates", has_format_target, feature<'s', 'a', 'l', 't'>);
  in.bind("type.openType.titlingAlternates", has_format_target, feature<'t', 'i', 't', 'l'>);
  in.bind("type.openType.ornaments", has_format_target, feature<'o', 'r', 'n', 'm'>);
  in.bind("type.openType.ordinals", has_format_target, feature<'o', 'r', 'd', 'n'>);
  in.bind("type.openType.fractions", has_format_target, feature<'f', 'r', 'a', 'c'>);
  in.bind("type.createWorkPath", has_text, create_work_path);
  in.bind("type.convertToShape", has_text, convert_to_shape);
  in.bind("type.convertToParagraphText", has_point_text, to_paragraph);
  in.bind("type.convertToPointText", has_box_text, to_point);
  in.bind("type.warpText", has_format_target, warp_text);
  in.bind("type.attachToPath", has_text, attach_to_path);
  in.bind("type.detachFromPath", is_path_text, detach_from_path);
  in.bind("type.updateAllTextLayers", any_text, update_all_text_layers);
  in.bind("type.pasteLoremIpsum", engine::commands::has_doc, paste_lorem);
  in.bind("type.createSelection", engine::commands::has_doc, create_selection);
  in.bind("type.hitTest", engine::commands::has_doc, type_hit_test);
  in.bind("type.caret", engine::commands::has_doc, type_caret);
  in.bind("type.navigate", engine::commands::has_doc, type_navigate);
  in.bind("edit.checkSpelling", has_type, check_spelling);
  in.bind("type.insertText", has_text_layer, insert_text);
}

}  // namespace ostrel::cmds::type
