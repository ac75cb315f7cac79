/*
 * Instantiates the JSON record codec for FileEncoding in this unit.
 */
#include "ostrel/doc/file_encoding_json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::FileEncoding>;

}  // namespace ostrel::base::json
