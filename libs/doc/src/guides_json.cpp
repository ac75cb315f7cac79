/*
 * Instantiates the JSON record codecs for GuideColor and Guides.
 */
#include "ostrel/doc/guides_json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::GuideColor>;
template struct RecordCodec<doc::Guides>;

}  // namespace ostrel::base::json
