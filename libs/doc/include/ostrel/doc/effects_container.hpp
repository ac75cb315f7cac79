#pragma once
// The layer style of one layer as a whole: its effects, the master switch, the Photoshop style
// block they were read from and the point that anchors layer-aligned effects.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::doc {

struct Effects {
  bool enabled = true;                 // false: nothing is drawn, whatever the items' own flags
  std::vector<effects::Effect> items;  // stored order
  // The 'lfx2' (or lone 'lfxs') block the items came from; the Photoshop writer reuses it while
  // the items still describe it.
  SharedBytes psd_raw;
  std::optional<geom::Point> reference;  // document pixels

  // Moves the reference point with the layer's content.
  void translate(std::int32_t dx, std::int32_t dy) noexcept;

  // "Effects { enabled: true, items: [...], psd_raw: None, reference: Some((10.5, 20.0)) }"
  std::string debug_string() const;

  // Field by field in declaration order; psd_raw equal when both absent, shared or byte-equal.
  friend bool operator==(const Effects& a, const Effects& b);
};

}  // namespace ostrel::doc
