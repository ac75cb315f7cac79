/*
 * Explicitly instantiates the JSON record codecs of the analysis records, from the measurement
 * scale to the notes.
 */
#include "ostrel/doc/analysis/json.hpp"

namespace ostrel::base::json {

template struct RecordCodec<doc::analysis::MeasurementScale>;
template struct RecordCodec<doc::analysis::CountGroup>;
template struct RecordCodec<doc::analysis::Ruler>;
template struct RecordCodec<doc::analysis::Measurement>;
template struct RecordCodec<doc::analysis::Note>;

}  // namespace ostrel::base::json
