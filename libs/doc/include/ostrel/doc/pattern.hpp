#pragma once
// A named, repeatable image. Fills and effects keep a pattern's id and name and resolve them
// against a pattern list with `find`; ids of patterns built here come from their content, so the
// same pixels under the same name get the same id in every session.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/color/sample_space.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {

struct Pattern {
  std::string id;
  std::string name;  // as stored; see display_name
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  raster::Surface surface;  // the pixels from (0, 0) to (width, height); its format is the pattern's

  Pattern() = default;
  // Takes over the surface and derives the 36-character id from name, size, pixels and format.
  Pattern(std::string name, raster::Surface surface, std::uint32_t width, std::uint32_t height);

  // What its samples stand for: linear light at 32 bits, as a 32-bit document holds its pixels (a
  // pattern defined there), else untagged samples of its mode. Patterns keep no profile.
  color::SampleSpace space() const;

  // The id `Pattern(name, surface, width, height)` gets.
  static std::string content_id(std::string_view name, const raster::Surface& surface, std::uint32_t width,
                                std::uint32_t height);

  // The name as shown: trailing NULs dropped, and for a "$$$/path=Text" resource name the text
  // after the first "=" following the prefix. A view into `name`.
  static std::string_view display_name(std::string_view name) noexcept;

  // The first pattern whose id equals `id` (when not empty); else, when `name` is not empty, the
  // first whose name equals it, else the first whose display name equals its display name without
  // regard to ASCII case. Nothing when none matches.
  static const Pattern* find(std::span<const Pattern> patterns, std::string_view id,
                             std::string_view name) noexcept;

  friend bool operator==(const Pattern&, const Pattern&) = default;
};

}  // namespace ostrel::doc
