#pragma once
// The value grammars of SVG attributes and style properties: numbers, lengths with their units,
// colours, transform lists, view boxes with their aspect rule and path data. Every reader takes the
// text as the file gives it and answers nothing for what does not read, so the caller falls back to
// the property's initial value.

#include <optional>
#include <string_view>
#include <vector>

#include "render_tree.hpp"

namespace ostrel::io::svg::values {

using tree::Affine;

bool is_space(char c);
std::string_view trim(std::string_view s);

// Reads one number at the front of `s` (SVG's grammar: sign, digits, fraction, exponent) and
// removes it; nothing when no number starts there.
std::optional<double> take_number(std::string_view& s);
// Skips white space and at most one comma.
void skip_separator(std::string_view& s);
// The whole text is one number.
std::optional<double> number(std::string_view s);
// A list of numbers separated by white space and commas; nothing when any item does not read.
std::optional<std::vector<double>> number_list(std::string_view s);

enum class Unit : unsigned char { None, Px, Pt, Pc, Mm, Cm, In, Em, Ex, Percent };
struct Length {
  double value = 0;
  Unit unit = Unit::None;
};
std::optional<Length> length(std::string_view s);
std::optional<std::vector<Length>> length_list(std::string_view s);

// What lengths are resolved against: the font size (em, ex) and the viewport (percentages).
enum class Axis : unsigned char { X, Y, Other };
struct Resolve {
  double font_size = 16;
  double view_w = 100;
  double view_h = 100;
};
double to_user(const Length& l, Axis axis, const Resolve& r);

struct Rgba {
  tree::Color color;
  float alpha = 1;
};
// Named, #rgb, #rrggbb, #rgba, #rrggbbaa, rgb(), rgba(), hsl(), hsla(); `currentColor` and
// `transparent` are the caller's.
std::optional<Rgba> color(std::string_view s);

std::optional<Affine> transform_list(std::string_view s);
// A turn by an angle in degrees, clockwise on the y-down canvas, as transform's rotate() makes.
Affine rotation(double degrees);

struct ViewBox {
  double x = 0, y = 0, w = 0, h = 0;
};
std::optional<ViewBox> view_box(std::string_view s);

struct AspectRatio {
  enum class Align : unsigned char { None, Min, Mid, Max };
  Align x = Align::Mid, y = Align::Mid;
  bool slice = false;
};
AspectRatio aspect_ratio(std::string_view s);
// The transform that maps the view box into the viewport (x, y, w, h) under the aspect rule.
Affine view_box_transform(const ViewBox& vb, const AspectRatio& ar, double x, double y, double w, double h);

// Path data into segments; arcs become cubics. As the grammar says, everything up to the first
// error is kept.
tree::PathData path_data(std::string_view s);

// Appends the cubic pieces of an elliptical arc from the current point to (x, y).
void arc_to(tree::PathData& out, double x0, double y0, double rx, double ry, double angle, bool large,
            bool sweep, double x, double y);

// The exact bounds of the geometry (curve extrema included); nothing for a path without points.
std::optional<tree::Box> bounds(const tree::PathData& d);
// The path data with every point transformed; nothing when a point is not finite as stored.
std::optional<tree::PathData> transformed(const tree::PathData& d, const Affine& t);
// The bounds of a box's four corners under a transform.
tree::Box map_box(const tree::Box& b, const Affine& t);
tree::Box unite(const tree::Box& a, const tree::Box& b);

}  // namespace ostrel::io::svg::values
