/*
 * Emits the JSON codec code for VideoFile and VideoSource through explicit instantiation
 * definitions.
 */
#include "ostrel/doc/video_json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::VideoFile>;
template struct TaggedCodec<doc::VideoSource>;

}  // namespace ostrel::base::json
