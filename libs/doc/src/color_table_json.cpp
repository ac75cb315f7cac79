/*
 * Explicitly instantiates the JSON record codec of ColorTable.
 */
#include "ostrel/doc/color_table_json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::ColorTable>;

}  // namespace ostrel::base::json
