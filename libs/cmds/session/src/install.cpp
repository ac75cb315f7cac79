/*
 * Ties each command id of this library to its handler and to the check that decides whether the
 * command is available: job and profile commands work without a document, the others need one, and
 * the preview options need a 32-bit one as well.
 */
#include "ostrel/cmds/session.hpp"

#include "installed_profiles.hpp"
#include "jobs_cmds.hpp"
#include "link_watch.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "proof_cmds.hpp"

namespace ostrel::cmds::session {

void install(engine::Installer& in) {
  using engine::commands::always;
  using engine::commands::has_doc;
  in.bind("jobs.list", always, jobs_cmds::list);
  in.bind("jobs.cancel", always, jobs_cmds::cancel).own_words("jobs.cancel", {"job"});
  in.bind("edit.installedProfiles", always, installed_profiles::list)
      .own_words("edit.installedProfiles", {"class", "colorSpace"});
  in.bind("layer.smartObjects.updateChanged", has_doc, link_watch::update_changed);
  // These ids share one handler, which looks the id up in PROOF_ROWS; an id added here without a
  // row there answers with an unknown-command error.
  for (const char* id : {"view.proofSetup.workingCyanPlate", "view.proofSetup.workingMagentaPlate",
                         "view.proofSetup.workingYellowPlate", "view.proofSetup.workingBlackPlate",
                         "view.proofSetup.workingCmyPlate", "view.proofSetup.legacyMacintoshRgb",
                         "view.proofSetup.colorBlindnessProtanopia",
                         "view.proofSetup.colorBlindnessDeuteranopia"}) {
    in.bind(id, has_doc, proof_cmds::set_proof);
  }
  in.bind("view.thirtyTwoBitPreviewOptions", proof_cmds::is_32, proof_cmds::preview_32);
}

}  // namespace ostrel::cmds::session
