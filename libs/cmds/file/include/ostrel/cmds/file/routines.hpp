#pragma once
// The shared file routines, under the names the File menu commands have always used for them.

#include "ostrel/file_routines/file_routines.hpp"

namespace ostrel::cmds::file_cmds {

using namespace ostrel::file_routines;

}  // namespace ostrel::cmds::file_cmds
