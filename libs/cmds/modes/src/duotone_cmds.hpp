#pragma once
// Image > Mode > Duotone: a Grayscale document printed with one to four inks, each with a colour and
// a transfer curve; the grey pixels stay as they are.

#include <cstddef>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/duotone.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::duotone_cmds {

// The first `count` (at most four) of Black, Warm Brown, Gold and Slate Blue, each with the
// identity curve.
std::vector<doc::DuotoneInk> default_inks(std::size_t count);
// The ink list of the parameters ("type" and "inks"), completed from the defaults.
engine::EngineResult<std::vector<doc::DuotoneInk>> parse_inks(const base::json::Value& params);

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::duotone_cmds
