/*
 * Compares smart objects field by field, with psd_raw going through same_bytes. The cache counts
 * too, so objects that differ in it alone are unequal.
 */
#include "ostrel/doc/smart_object.hpp"

namespace ostrel::doc {

bool operator==(const SmartObject& a, const SmartObject& b) {
  return a.contents_id == b.contents_id && a.source == b.source && a.transform == b.transform &&
         a.smart_filters == b.smart_filters && a.cache == b.cache && same_bytes(a.psd_raw, b.psd_raw) &&
         a.filters_enabled == b.filters_enabled && a.filter_mask == b.filter_mask && a.warp == b.warp &&
         a.stack_mode == b.stack_mode && a.perspective == b.perspective;
}

}  // namespace ostrel::doc
