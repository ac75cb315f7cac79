/*
 * Binds command ids to their handlers on the installer, pairing each with a predicate on the
 * session. The anti-alias, orientation and OpenType commands share one handler per group, and
 * small templates fix the mode, direction or feature tag, so each id gets its own plain function
 * with the common signature. Most bindings also name the parameter words the command reads. The id
 * is written twice in those, once for bind and once for own_words, and the two must match.
 */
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

// The mode is a template argument, so aa<AntiAlias::Sharp> is an ordinary function that bind can
// take without any captured state.
template <AntiAlias Mode>
EngineResult<Value> aa(engine::Session& session, const Value& params) {
  return set_aa(session, params, Mode);
}

// Works as aa does, with the direction fixed at compile time and the rest left to set_orientation.
template <Orientation O>
EngineResult<Value> orient(engine::Session& session, const Value& params) {
  return set_orientation(session, params, O);
}

// Four characters stand for one OpenType feature tag: feature<'l', 'i', 'g', 'a'> hands "liga" to
// toggle_opentype.
template <char A, char B, char C, char D>
EngineResult<Value> feature(engine::Session& session, const Value& params) {
  // Static storage keeps the view valid whatever the callee does with it. The array has no closing
  // zero, so the view must be given its length of 4.
  static constexpr char tag[4] = {A, B, C, D};
  return toggle_opentype(session, params, std::string_view(tag, 4));
}

}  // namespace

// A new command needs its predicate, its handler and the words its handler reads. Formatting
// commands take "layers", while commands that work on one text take "layer".
void install_more(engine::Installer& in) {
  in.bind("type.antiAlias.none", has_format_target, aa<AntiAlias::None>)
      .own_words("type.antiAlias.none", {"layers"});
  in.bind("type.antiAlias.sharp", has_format_target, aa<AntiAlias::Sharp>)
      .own_words("type.antiAlias.sharp", {"layers"});
  in.bind("type.antiAlias.crisp", has_format_target, aa<AntiAlias::Crisp>)
      .own_words("type.antiAlias.crisp", {"layers"});
  in.bind("type.antiAlias.strong", has_format_target, aa<AntiAlias::Strong>)
      .own_words("type.antiAlias.strong", {"layers"});
  in.bind("type.antiAlias.smooth", has_format_target, aa<AntiAlias::Smooth>)
      .own_words("type.antiAlias.smooth", {"layers"});
  in.bind("type.antiAlias.windowsLcd", has_format_target, aa<AntiAlias::WindowsLcd>)
      .own_words("type.antiAlias.windowsLcd", {"layers"});
  in.bind("type.antiAlias.windows", has_format_target, aa<AntiAlias::Windows>)
      .own_words("type.antiAlias.windows", {"layers"});
  in.bind("type.orientation.horizontal", has_format_target, orient<Orientation::Horizontal>)
      .own_words("type.orientation.horizontal", {"layers"});
  in.bind("type.orientation.vertical", has_format_target, orient<Orientation::Vertical>)
      .own_words("type.orientation.vertical", {"layers"});
  // The tag in the template arguments is what reaches the text; the id is only the command's name.
  // Changing one does not change the other.
  in.bind("type.openType.standardLigatures", has_format_target, feature<'l', 'i', 'g', 'a'>)
      .own_words("type.openType.standardLigatures", {"layers"});
  in.bind("type.openType.contextualAlternates", has_format_target, feature<'c', 'a', 'l', 't'>)
      .own_words("type.openType.contextualAlternates", {"layers"});
  in.bind("type.openType.discretionaryLigatures", has_format_target, feature<'d', 'l', 'i', 'g'>)
      .own_words("type.openType.discretionaryLigatures", {"layers"});
  in.bind("type.openType.swash", has_format_target, feature<'s', 'w', 's', 'h'>)
      .own_words("type.openType.swash", {"layers"});
  in.bind("type.openType.oldstyle", has_format_target, feature<'o', 'n', 'u', 'm'>)
      .own_words("type.openType.oldstyle", {"layers"});
  in.bind("type.openType.stylisticAlternates", has_format_target, feature<'s', 'a', 'l', 't'>)
      .own_words("type.openType.stylisticAlternates", {"layers"});
  in.bind("type.openType.titlingAlternates", has_format_target, feature<'t', 'i', 't', 'l'>)
      .own_words("type.openType.titlingAlternates", {"layers"});
  in.bind("type.openType.ornaments", has_format_target, feature<'o', 'r', 'n', 'm'>)
      .own_words("type.openType.ornaments", {"layers"});
  in.bind("type.openType.ordinals", has_format_target, feature<'o', 'r', 'd', 'n'>)
      .own_words("type.openType.ordinals", {"layers"});
  in.bind("type.openType.fractions", has_format_target, feature<'f', 'r', 'a', 'c'>)
      .own_words("type.openType.fractions", {"layers"});
  in.bind("type.createWorkPath", has_text, create_work_path).own_words("type.createWorkPath", {"layer"});
  in.bind("type.convertToShape", has_text, convert_to_shape).own_words("type.convertToShape", {"layer"});
  // The two conversions have opposite predicates: this one asks for point text and the next for
  // box text.
  in.bind("type.convertToParagraphText", has_point_text, to_paragraph)
      .own_words("type.convertToParagraphText", {"layer"});
  in.bind("type.convertToPointText", has_box_text, to_point).own_words("type.convertToPointText", {"layer"});
  in.bind("type.warpText", has_format_target, warp_text).own_words("type.warpText", {"layers"});
  in.bind("type.attachToPath", has_text, attach_to_path)
      .own_words("type.attachToPath", {"layer", "start", "flip"});
  in.bind("type.detachFromPath", is_path_text, detach_from_path).own_words("type.detachFromPath", {"layer"});
  // Binds no parameter words.
  in.bind("type.updateAllTextLayers", any_text, update_all_text_layers);
  // These commands ask only for an open document at this point, so their handlers must deal with a
  // missing type layer themselves.
  in.bind("type.pasteLoremIpsum", engine::commands::has_doc, paste_lorem)
      .own_words("type.pasteLoremIpsum", {"layer"});
  in.bind("type.createSelection", engine::commands::has_doc, create_selection)
      .own_words("type.createSelection", {"layer", "removeLayer", "operation", "antialias", "kerning", "tracking",
                                          "leading", "baselineShift", "horizontalScale", "verticalScale"});
  in.bind("type.hitTest", engine::commands::has_doc, type_hit_test)
      .own_words("type.hitTest", {"x", "layer", "y"});
  in.bind("type.caret", engine::commands::has_doc, type_caret).own_words("type.caret", {"index", "layer"});
  in.bind("type.navigate", engine::commands::has_doc, type_navigate)
      .own_words("type.navigate", {"index", "layer", "move", "x"});
  // Spelling gives a reader function, spelling_refusal, in place of a word list.
  in.bind("edit.checkSpelling", has_type, check_spelling).own_reader("edit.checkSpelling", spelling_refusal);
  in.bind("type.insertText", has_text_layer, insert_text).own_words("type.insertText", {"layer", "text"});
}

}  // namespace ostrel::cmds::type
