/*
 * Writes a string as compact JSON text, whose syntax supplies the quotes and escapes.
 */
#include "type_text_kit.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::type::kit {

std::string quoted(std::string_view text) { return engine::params::compact(base::json::Value(std::string(text))); }

}  // namespace ostrel::cmds::type::kit
