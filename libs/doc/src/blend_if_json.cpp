/*
 * Explicitly instantiates the JSON record codecs of BlendRange and BlendIf.
 */
#include "ostrel/doc/blend_if_json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::BlendRange>;
template struct RecordCodec<doc::BlendIf>;

}  // namespace ostrel::base::json
