#pragma once
// The full slice set of a document as web output and the slice commands see it: stored slices
// clipped to the canvas plus the auto slices, in reading order, numbered and named.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/doc/slices/slice.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc::slices {

struct ResolvedSlice {
  std::string name;                 // the stored name, or the generated one
  std::optional<std::uint32_t> id;  // absent for an auto slice
  std::uint64_t number = 0;         // 1-based position in the resolved order
  geom::Rect rect;                  // clipped to the canvas
  SliceOrigin origin = SliceOrigin::Auto;
  SliceKind kind = SliceKind::Image;

  friend bool operator==(const ResolvedSlice&, const ResolvedSlice&) = default;
};

// The stem of generated slice names, from a document name: the part before the last ".", with
// every character that is not a letter, a number or "-" replaced by "_"; "Untitled" when empty.
std::string base_name(std::string_view document_name);

// The resolved slice set of a document with that name, canvas size and stored slices. Stored
// slices that miss the canvas are left out.
std::vector<ResolvedSlice> resolve(std::string_view document_name, geom::Size canvas, const Slices& slices);

}  // namespace ostrel::doc::slices
