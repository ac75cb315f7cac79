#pragma once
// The View-menu proof simulations (working CMYK plates, legacy Macintosh RGB, colour blindness)
// and the 32-bit preview options of a document.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::cmds::proof_cmds {

using namespace engine;

// "workingCyanPlate", …, "colorBlindnessDeuteranopia"; "profile" for tag 0.
std::string kind_word(ProofKind kind);

// Switches the active document's proof to the kind and turns Proof Colors on; plate kinds resolve
// the working CMYK profile first, and a failure to do so changes nothing.
// {"proof": word, "profile": description, "proofColors": true}
EngineResult<base::json::Value> set_kind(Session& session, ProofKind kind);
// The document's proof record after set_kind's resolution: plate kinds take `working_cmyk` under
// the identifier "working-cmyk", the others keep their profile.
base::json::Value apply_kind(ColorState& color, std::uint64_t document, ProofKind kind,
                             std::shared_ptr<const cms::Profile> working_cmyk);

// The handler of "view.thirtyTwoBitPreviewOptions".
EngineResult<base::json::Value> preview_32(Session& session, const base::json::Value& params);

// "no document open"; "32-bit Preview Options apply to 32-bit documents".
std::expected<void, std::string> is_32(const Session& session);

// The handler of the eight "view.proofSetup." rows: the kind their ids name.
EngineResult<base::json::Value> set_proof(Session& session, std::string_view id, const base::json::Value& params);

}  // namespace ostrel::cmds::proof_cmds
