#pragma once
// What the File menu tests share: the scratch folder and the readers of results.

#include "ostrel/base/json.hpp"
#include "ostrel/cmds/file/routines.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "scratch_folder.hpp"
#include "session_fixture.hpp"
