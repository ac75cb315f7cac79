#pragma once
// What each JSON-lines method takes: one table that lists the methods, the members of each and the
// engine command whose parameters make up the rest, and the one check every request meets before
// its method runs.

#include <string_view>

#include "ostrel/automation/error.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::automation::rpc {

// Refuses a method that does not exist ("unknown method `{}` (try `methods`)"), params that are
// not an object, a member the method does not take and a member of a JSON type it never reads
// ("invalid parameters for `doc.close`: unknown parameter `indx`; it takes index; did you mean
// `index`?"), and for a batch any step that would be refused so, before a step runs. Members whose
// values the method judges with words of its own ("index", "maxSide", the required texts) are left
// to it. Needs no session: it may run before the request takes the session's lock.
AutomationResult<void> check_params(std::string_view method, const base::json::Value& params);

}  // namespace ostrel::automation::rpc
