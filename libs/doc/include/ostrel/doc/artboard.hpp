#pragma once
// An artboard: a top-level group that carries this record in its group content.

#include <string>
#include <utility>
#include <variant>

#include "ostrel/color/color.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {

// What is painted behind an artboard's contents. Variants in this order: White, Black,
// Transparent, Custom.
class ArtboardBackground {
 public:
  struct White {
    friend bool operator==(const White&, const White&) = default;
  };
  struct Black {
    friend bool operator==(const Black&, const Black&) = default;
  };
  struct Transparent {
    friend bool operator==(const Transparent&, const Transparent&) = default;
  };
  using Variant = std::variant<White, Black, Transparent, color::Color>;

  ArtboardBackground() = default;
  ArtboardBackground(White w) : v_(w) {}                   // NOLINT: each variant is a background
  ArtboardBackground(Black b) : v_(b) {}                   // NOLINT
  ArtboardBackground(Transparent t) : v_(t) {}             // NOLINT
  ArtboardBackground(color::Color custom) : v_(custom) {}  // NOLINT

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  const color::Color* custom() const noexcept { return std::get_if<color::Color>(&v_); }

  // "White", "Black", "Transparent" or "Custom(Color { ... })".
  std::string debug_string() const;
  friend bool operator==(const ArtboardBackground&, const ArtboardBackground&) = default;

 private:
  Variant v_{White{}};
};

struct Artboard {
  geom::Rect rect;  // document pixels
  ArtboardBackground background;
  std::string preset;  // the size preset it was made from; empty when none

  // "Artboard { rect: ..., background: White, preset: \"\" }": part of a group's identity hash.
  std::string debug_string() const;
  friend bool operator==(const Artboard&, const Artboard&) = default;
};

}  // namespace ostrel::doc
