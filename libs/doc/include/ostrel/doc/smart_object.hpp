#pragma once
// The content of a smart-object layer: contents embedded as a file's bytes or linked by path,
// placed by an affine transform (and optionally a warp or a projective matrix) and run through a
// stack of smart filters. Rendering and editing belong to the smart-object commands; these are the
// records they and the file formats share. Copies share the embedded bytes, the raw Photoshop data
// and every tile.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/color/blend.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/doc/stack_mode.hpp"
#include "ostrel/doc/text/json_box.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/warp.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

// Variants in this order: Embedded, Linked.
class SmartSource {
 public:
  // The bytes of an embedded file.
  struct Embedded {
    std::string file_name;
    SharedBytes blob;
    // The blob compares by identity or bytes.
    friend bool operator==(const Embedded& a, const Embedded& b) noexcept {
      return a.file_name == b.file_name && same_bytes(a.blob, b.blob);
    }
  };
  // A file outside the document.
  struct Linked {
    std::string path;
    friend bool operator==(const Linked&, const Linked&) = default;
  };
  using Variant = std::variant<Embedded, Linked>;

  SmartSource() = default;
  SmartSource(Embedded e) : v_(std::move(e)) {}  // NOLINT: each variant is a source
  SmartSource(Linked l) : v_(std::move(l)) {}    // NOLINT

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  const Embedded* embedded() const noexcept { return std::get_if<Embedded>(&v_); }
  const Linked* linked() const noexcept { return std::get_if<Linked>(&v_); }

  friend bool operator==(const SmartSource&, const SmartSource&) = default;

 private:
  Variant v_{Embedded{}};
};

// One non-destructive filter: a filter command run with its parameters, blended over its input.
// The parameters stay the JSON value the filter command reads; only that command interprets them.
struct SmartFilter {
  std::string command;  // "filter.blur.gaussianBlur"
  text_styles::JsonBox params;
  color::blend::BlendMode blend = color::blend::BlendMode::Normal;
  float opacity = 1;
  bool visible = true;

  friend bool operator==(const SmartFilter&, const SmartFilter&) = default;
};

struct SmartObject {
  // Smart objects that are instances of one another share it; an edit of the contents is written
  // back to every smart object of the document with the same value.
  std::uint64_t contents_id = 0;
  SmartSource source;
  geom::Affine transform;                  // placement of the contents in the document
  std::vector<SmartFilter> smart_filters;  // applied in this order
  std::optional<raster::Surface> cache;    // the last rendering, placed and filtered
  SharedBytes psd_raw;                     // as read from a Photoshop file
  bool filters_enabled = true;             // switch for the whole filter stack
  std::optional<LayerMask> filter_mask;
  std::optional<geom::Warp> warp;
  std::optional<StackMode> stack_mode;
  std::optional<std::array<double, 9>> perspective;  // 3 × 3 projective placement, row by row

  // Field by field; shared bytes equal when both absent, shared or byte-equal.
  friend bool operator==(const SmartObject& a, const SmartObject& b);
};

}  // namespace ostrel::doc
