#pragma once
// Runtime JSON values held by session records, behind a pointer so that widely included headers
// need only the light JSON declarations.

#include "ostrel/doc/text/json_box.hpp"

namespace ostrel::engine {

using JsonBox = doc::text_styles::JsonBox;

}  // namespace ostrel::engine
