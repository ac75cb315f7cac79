// What every command family and every test that runs commands parses: fmt, the JSON library and the
// engine's session with the document model under it.
#pragma once

#include "common.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ostrel/engine/session.hpp"
