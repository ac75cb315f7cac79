/*
 * Emits the timeline's JSON codec through an explicit template instantiation.
 */
#include "ostrel/doc/timeline_json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::Timeline>;

}  // namespace ostrel::base::json
