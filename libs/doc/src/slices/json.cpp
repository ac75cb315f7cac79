/*
 * Instantiates the JSON record codecs for Slice and Slices.
 */
#include "ostrel/doc/slices/json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::slices::Slice>;
template struct RecordCodec<doc::slices::Slices>;

}  // namespace ostrel::base::json
