#pragma once
// The commands that list and cancel background jobs.

#include <vector>

#include "ostrel/engine/command_spec.hpp"

namespace ostrel::engine::jobs_cmds {

// "jobs.list" and "jobs.cancel".
std::vector<CommandSpec> specs();

}  // namespace ostrel::engine::jobs_cmds
