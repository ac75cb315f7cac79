/*
 * Instantiates the JSON record codec for SmartFilter.
 */
#include "ostrel/doc/smart_object_json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::SmartFilter>;

}  // namespace ostrel::base::json
