#pragma once
// Vector outlines of curves (a packed node list, with optional rounded corners), parametric shapes
// and compounds (their children united), in the object's own coordinates, with the fill rule flag.

#include <optional>

#include "reader.hpp"
#include "shapes.hpp"

namespace ostrel::affinity::geometry {

// Node elements (and compound children) one outline may hold.
inline constexpr std::uint64_t MAX_NODES = 4'000'000;
// Compounds inside compounds.
inline constexpr int MAX_COMPOUND_DEPTH = 128;

// `world` is the object's world transform, handed to the shape generator and, composed with each
// child's transform, to a compound's children.
std::optional<shapes::Outline> outline(Reader& r, std::uint32_t index, Tag cls, const model::Affine& world);

}  // namespace ostrel::affinity::geometry
