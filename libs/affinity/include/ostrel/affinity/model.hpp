#pragma once
// What the Affinity reader makes of a document: spreads (pages) holding trees of layer nodes, with
// names, visibility, opacity, blend mode, masks and a kind-specific payload, all in document
// coordinates. These are the reader's own types, apart from the program's document model of the
// same short names; the importer's builder turns them into layers.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/affinity/error.hpp"

namespace ostrel::affinity::model {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // This transform first, then `outer`.
  Affine then(const Affine& outer) const noexcept;
  Point apply(Point p) const noexcept { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  bool finite() const noexcept;
  friend bool operator==(const Affine&, const Affine&) = default;
};

// First control point, second control point, end point.
using Segment = std::array<Point, 3>;

struct SubPath {
  std::vector<Segment> segments;
  Point start;
  bool closed = false;  // an implied straight edge runs from the last end point back to `start`
  friend bool operator==(const SubPath&, const SubPath&) = default;
};

using Path = std::vector<SubPath>;

// Every segment point and start mapped; `closed` kept.
Path transformed(const Path& path, const Affine& m);

}  // namespace ostrel::affinity::model

namespace ostrel::affinity::paint {

enum class ColorModel : std::uint8_t { Rgb, Cmyk, Grey, Lab };

// c0..c4 by model: Rgb r g b alpha; Cmyk c m y k alpha; Grey grey alpha; Lab L (0..100) a b alpha.
struct Color {
  ColorModel color_model = ColorModel::Rgb;
  double c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

struct Stop {
  Color color;
  double position = 0;  // 0..1
  double midpoint = 0.5;
  friend bool operator==(const Stop&, const Stop&) = default;
};

enum class GradientShape : std::uint8_t { Linear, Radial, Conical };

struct NoPaint {
  friend bool operator==(const NoPaint&, const NoPaint&) = default;
};
struct Gradient {
  std::vector<Stop> stops;  // 1 to 1,024, stored order
  // The gradient's own space to document coordinates: (0, 0) is its start, (1, 0) its end, (0, 1)
  // gives the second axis of a radial gradient.
  model::Affine transform;
  GradientShape shape = GradientShape::Linear;
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

// None (an explicitly empty fill), Solid, Gradient.
using Paint = std::variant<NoPaint, Color, Gradient>;

struct Stroke {
  std::optional<std::vector<double>> dashes;  // document units
  double dash_phase = 0;
  Paint paint;  // a colour or a gradient
  double width = 1;
  double miter_limit = 4;
  bool behind = false;
  std::uint8_t cap = 0;    // 0 butt, 1 round, 2 square
  std::uint8_t join = 0;   // 0 miter, 1 round, 2 bevel
  std::uint8_t align = 0;  // 0 centred, 1 inside, 2 outside
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

}  // namespace ostrel::affinity::paint

namespace ostrel::affinity::model {

// 8-bit RGBA, straight alpha, rows top to bottom.
struct Raster {
  std::vector<std::uint8_t> pixels;
  Affine transform;  // raster pixels to document coordinates
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Raster&, const Raster&) = default;
};

// An embedded image file as stored, for the importer's codecs.
struct EncodedPicture {
  std::vector<std::uint8_t> file;
  Affine transform;  // the image's pixel grid (origin at its top-left corner) to document coordinates
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const EncodedPicture&, const EncodedPicture&) = default;
};

using Picture = std::variant<Raster, EncodedPicture>;

struct TextRun {
  std::optional<double> leading;  // document units; none: automatic
  std::string text;
  std::string postscript;
  std::string family;
  paint::Paint paint;
  std::int64_t weight = 400;
  double size = 12;  // document units
  double tracking = 0;
  bool italic = false;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

struct TextFrame {
  bool framed = false;  // false: artistic text
  std::array<double, 4> rect{};
  std::vector<TextRun> runs;
  double anchor_x = 0;
  double baseline = 0;
  Affine transform;
  std::uint8_t align = 0;  // 0 left, 1 centre, 2 right, 3 justified
  friend bool operator==(const TextFrame&, const TextFrame&) = default;
};

struct Scope {
  friend bool operator==(const Scope&, const Scope&) = default;
};
struct Group {
  friend bool operator==(const Group&, const Group&) = default;
};
struct Artboard {
  std::vector<paint::Paint> fills;  // 0 or 1: the background
  std::array<double, 4> bounds{};
  friend bool operator==(const Artboard&, const Artboard&) = default;
};
struct Vector {
  Path path;
  std::vector<paint::Paint> fills;
  std::vector<paint::Stroke> strokes;
  bool even_odd = false;
  friend bool operator==(const Vector&, const Vector&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};

// In this order: Scope, Group, Artboard, Vector, Text, Pixel, Empty.
using Kind = std::variant<Scope, Group, Artboard, Vector, TextFrame, Picture, Empty>;

enum class Blend : std::uint8_t {
  Normal, PassThrough, Darken, DarkerColor, Multiply, ColorBurn, Lighten, LighterColor, Screen, ColorDodge,
  LinearDodge, Overlay, SoftLight, HardLight, VividLight, PinLight, LinearLight, HardMix, Difference,
  Exclusion, Subtract, Hue, Saturation, Luminosity, Color, Average, Negation, Reflect, Glow, Erase,
};

struct Node {
  std::optional<Raster> mask;  // decoded in document coordinates
  Kind kind = Empty{};
  std::string name;
  std::vector<Node> children;  // bottom first
  std::optional<Path> clip;    // the vector mask of the attached outlines
  double opacity = 1;
  std::uint32_t tag = 0;  // the object's class
  bool visible = true;
  bool locked = false;
  Blend blend = Blend::Normal;
  friend bool operator==(const Node&, const Node&) = default;
};

struct Spread {
  std::vector<std::array<double, 4>> pages;
  std::vector<Node> children;
  std::array<double, 4> bounds{};
  bool transparent = false;
  friend bool operator==(const Spread&, const Spread&) = default;
};

struct Document {
  std::vector<Spread> spreads;        // never empty
  std::vector<std::string> warnings;  // each text once, "{} ({}×)" when repeated
  std::string producer;
  double dpi = 72;
};

// The whole file in; the container, the document stream and the object graph read.
std::expected<Document, Error> read(std::span<const std::uint8_t> bytes, const ReadLimits& limits);

}  // namespace ostrel::affinity::model
