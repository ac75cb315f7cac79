/*
 * Instantiates the JSON codecs for gradient fills, pattern fills and Fill.
 */
#include "ostrel/doc/json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::GradientFill>;
template struct RecordCodec<doc::PatternFill>;
template struct TaggedCodec<doc::Fill>;

}  // namespace ostrel::base::json
