#pragma once
// What each JSON-lines method takes: one table that lists the methods, the members of each and the
// engine command whose parameters make up the rest, and the one check every request meets before
// its method runs.

#include <string>
#include <string_view>

#include "ostrel/automation/error.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::automation::rpc {

// Refuses a method that does not exist (unknown_method), params that are not an object, a member
// the method does not take and a member of a JSON type it never reads ("invalid parameters for
// `doc.close`: unknown parameter `indx`; it takes index; did you mean `index`?"), and for a batch
// any step that would be refused so, or that names nothing to run ("step 1 needs `command` or
// `method`"; a step's `id`, MCP's spelling, is told to be `command`), before a step runs. Members
// whose values the method judges with words of its own ("index", "maxSide", the required texts)
// are left to it. Needs no session: it may run before the request takes the session's lock.
AutomationResult<void> check_params(std::string_view method, const base::json::Value& params);

// "unknown method `doc.opne` (try `methods`); did you mean `doc.open`?", the hint only where a
// method is that near.
std::string unknown_method(std::string_view name);

}  // namespace ostrel::automation::rpc
