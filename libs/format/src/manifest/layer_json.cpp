// The layer record and its content record.

#include "manifest/counting.hpp"
#include "manifest/write_except.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/format/manifest/json.hpp"

namespace ostrel::base::json {

using format::manifest::ContentM;
using format::manifest::LayerM;

Result<LayerM> Codec<LayerM>::read(const Value& v) {
  return format::manifest::CountingRecordCodec<LayerM>::read(v);
}

void Codec<LayerM>::write(Writer& w, const LayerM& x) {
  const bool advanced_default = x.advanced == doc::AdvancedBlending{};
  format::manifest::write_except(w, x, [&](std::string_view key) {
    if (key == "excluded_channels") return x.excluded_channels == 0;
    // Full ranges change nothing, so a list of only full entries is as good as none.
    if (key == "blend_if") return x.blend_if.all_full();
    if (key == "advanced") return advanced_default;
    return false;
  });
}

void Codec<LayerM>::walk(FloatWalk& w, const LayerM& x) {
  RecordCodec<LayerM>::walk(w, x);
}

// The content is tagged by "kind", so it is read from a buffered copy of the object, and what lies
// below it (the effects of a group's layers among it) is read the way buffered content reads.
Result<ContentM> Codec<ContentM>::read(const Value& v) {
  doc::effects::json_detail::BufferedScope buffered;
  return TaggedCodec<ContentM>::read(v);
}

template struct RecordCodec<format::manifest::RasterM>;
template struct RecordCodec<format::manifest::GroupM>;
template struct RecordCodec<format::manifest::AdjustmentM>;
template struct RecordCodec<format::manifest::FillM>;
template struct RecordCodec<format::manifest::TextM>;
template struct RecordCodec<format::manifest::ShapeM>;
template struct RecordCodec<format::manifest::SmartM>;
template struct TaggedCodec<format::manifest::ContentM>;
template struct RecordCodec<format::manifest::LayerM>;

}  // namespace ostrel::base::json

namespace ostrel::format::manifest {

template struct CountingRecordCodec<LayerM>;

}  // namespace ostrel::format::manifest
