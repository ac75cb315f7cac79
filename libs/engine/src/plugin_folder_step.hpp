#pragma once
// The plug-in step of applying preferences, with the loader as a parameter so that tests can count
// the loads.

#include <optional>
#include <string>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/prefs.hpp"

namespace ostrel::engine::plugin_folder_step {

using Loader = base::FunctionRef<base::json::Value(const std::string& folder)>;

// With the additional folder switched on and not blank: loads it unless the trimmed folder is the
// one loaded last, and records it with the load's report. A folder the file-access policy refuses
// is neither loaded nor recorded; the refusal comes back as a warning.
std::optional<std::string> run(const Preferences& prefs, Loader load);

}  // namespace ostrel::engine::plugin_folder_step
