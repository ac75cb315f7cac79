/*
 * Binds the four web export commands to their handlers: export preferences can run without a
 * document, the other three are bound with has_doc, and the banded Save for Web is also added to
 * the services' list of band exports.
 */
#include "ostrel/cmds/web.hpp"

#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/services.hpp"
#include "web_cmds.hpp"

namespace ostrel::cmds::web {

void install(engine::Installer& in) {
  using namespace web_cmds;
  in.bind(SAVE_FOR_WEB, engine::commands::has_doc, save_for_web)
      .own_words(SAVE_FOR_WEB, {"colorTable", "colorTableEdits"});
  in.services().band_exports.push_back(&save_for_web_band);
  // Its values are the preferences command's to refuse, in that command's words.
  in.bind(EXPORT_PREFERENCES, engine::commands::always, export_preferences)
      .own_words(EXPORT_PREFERENCES, EXPORT_KEYS);
  in.bind(QUICK_EXPORT, engine::commands::has_doc, quick_export);
  in.bind(IMAGE_ASSETS, engine::commands::has_doc, image_assets);
}

}  // namespace ostrel::cmds::web
