#pragma once
// Fills, strokes and colours of Affinity objects: small object graphs (a fill descriptor pointing at
// a fill object, a fill object at a colour or a gradient, a line style at a line definition) read
// into the reader's paint records. Nothing here fails the read: what cannot be represented warns and
// reads as an empty fill or no stroke.

#include <array>
#include <optional>
#include <vector>

#include "ostrel/affinity/model.hpp"
#include "reader.hpp"

namespace ostrel::affinity::paint {

// How deep spot colours may refer to further spot colours.
inline constexpr int MAX_COLOR_DEPTH = 128;

std::vector<Paint> fills(Reader& r, std::uint32_t index, const model::Affine& transform);
std::vector<Stroke> stroke(Reader& r, std::uint32_t index, const model::Affine& world);
std::optional<Paint> descriptor(Reader& r, std::uint32_t index, const model::Affine& transform);
std::optional<Color> color(Reader& r, std::uint32_t index, int depth = 0);
std::array<double, 3> hsl(double h, double s, double l);
std::optional<std::vector<double>> floats(const stream::Value& value);
std::optional<std::uint32_t> current(const Reader& r, std::uint32_t index, Tag list, Tag index_tag);

inline bool is_none(const Paint& p) { return std::holds_alternative<NoPaint>(p); }

}  // namespace ostrel::affinity::paint
