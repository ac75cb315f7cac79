/*
 * Explicitly instantiates the JSON record codec of AdvancedBlending in this translation unit.
 */
#include "ostrel/doc/advanced_blending_json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::AdvancedBlending>;

}  // namespace ostrel::base::json
