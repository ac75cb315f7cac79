#pragma once
// The service slots as they are before any family fills them.

#include "ostrel/engine/services.hpp"

namespace ostrel::engine {

Services default_services();

}  // namespace ostrel::engine
