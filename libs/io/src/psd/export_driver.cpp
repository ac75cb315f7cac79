// The PSD/PSB export driver: target mode, depth and variant, the context the layer writers share,
// the merged image, resources and global blocks, and the header.

#include <algorithm>
#include <cmath>

#include "psd/export_context.hpp"

namespace ostrel::io::psd_export {

ExportHooks span_hooks(const ExportHooks& outer, float start, float end) {
  ExportHooks inner;
  if (outer.cancelled) inner.cancelled = outer.cancelled;
  if (outer.progress) {
    inner.progress = [progress = outer.progress, start, end](float fraction) {
      const float f = std::clamp(fraction, 0.0f, 1.0f);
      const float mapped = start + f * (end - start);
      if (!std::isfinite(mapped)) return;
      progress(std::clamp(mapped, 0.0f, 1.0f));
    };
  }
  return inner;
}

PsdExport document_to_psd_nested(const doc::Document&, const PsdExportOptions&, std::uint32_t, const ExportHooks&) {
  return {};
}

bool psd_size_exceeds_limit(const doc::Document&) { return false; }

}  // namespace ostrel::io::psd_export
