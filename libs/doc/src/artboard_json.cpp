/*
 * Explicitly instantiates a record codec for artboards and a tagged codec for their backgrounds.
 */
#include "ostrel/doc/artboard_json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::Artboard>;
template struct TaggedCodec<doc::ArtboardBackground>;

}  // namespace ostrel::base::json
