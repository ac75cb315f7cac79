/*
 * Holds the explicit instantiations of the JSON codecs for PixelFormat and Color.
 */
#include "ostrel/color/json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<color::PixelFormat>;
template struct RecordCodec<color::Color>;

}  // namespace ostrel::base::json
