#pragma once
// The render tree of a parsed SVG drawing: what the parser makes of the XML, CSS and element model and
// what the renderer and the layered import read. Everything is resolved before it gets here: styles
// are cascaded and inherited, lengths are in user units, `use`, nested `svg`, `symbol`, `switch` and
// markers are expanded into groups, shapes are path data, text is laid out into outlines, and every
// paint server, clip path, mask and filter region given in objectBoundingBox units is mapped into the
// user space of the element that uses it. A node never refers to its parent; shared definitions are
// held by shared_ptr and never change after parsing.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostrel/geom/point.hpp"

namespace ostrel::io::svg::tree {

using geom::Affine;

// An axis-aligned box in the user space of the node that holds it; width and height are never
// negative.
struct Box {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const Box&) const = default;
};

enum class Segment : std::uint8_t { Move, Line, Quad, Cubic, Close };

// Path geometry. `points` holds x, y pairs: one point for Move and Line, two for Quad (control,
// end), three for Cubic (control 1, control 2, end), none for Close.
struct PathData {
  std::vector<Segment> segments;
  std::vector<float> points;
};

struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Color&) const = default;
};

enum class Spread : std::uint8_t { Pad, Reflect, Repeat };

struct Stop {
  float offset = 0;  // 0..1, never decreasing along the list
  Color color;
  float opacity = 1;
};

// Coordinates and transform in the user space of the element painted.
struct LinearGradient {
  std::string id;
  float x1 = 0, y1 = 0, x2 = 1, y2 = 0;
  Affine transform;
  Spread spread = Spread::Pad;
  std::vector<Stop> stops;  // at least two (a single stop or none becomes a solid colour or no paint)
};

struct RadialGradient {
  std::string id;
  float cx = 0.5f, cy = 0.5f, r = 0.5f;
  float fx = 0.5f, fy = 0.5f, fr = 0;
  Affine transform;
  Spread spread = Spread::Pad;
  std::vector<Stop> stops;
};

struct Group;

// A pattern tile: `rect` in the painted element's user space (after `transform`), content in tile
// space with the viewBox and patternContentUnits already applied by its root group's transform.
struct Pattern {
  std::string id;
  Box rect;
  Affine transform;
  std::shared_ptr<const Group> root;
};

using Paint = std::variant<Color, std::shared_ptr<const LinearGradient>,
                           std::shared_ptr<const RadialGradient>, std::shared_ptr<const Pattern>>;

enum class FillRule : std::uint8_t { NonZero, EvenOdd };
enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, MiterClip, Round, Bevel };

struct Fill {
  Paint paint;
  float opacity = 1;
  FillRule rule = FillRule::NonZero;
};

struct Stroke {
  Paint paint;
  float width = 1;               // > 0
  std::vector<float> dasharray;  // empty: solid; else an even count of non-negative lengths, sum > 0
  float dashoffset = 0;
  float miterlimit = 4;  // >= 1
  float opacity = 1;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
};

struct Path {
  std::string id;
  bool visible = true;
  std::optional<Fill> fill;
  std::optional<Stroke> stroke;
  bool stroke_first = false;  // paint-order: stroke below the fill
  bool anti_alias = true;     // shape-rendering other than crispEdges
  PathData data;
  Box bbox;                        // of the geometry, without the stroke
  std::optional<Box> stroke_bbox;  // with the stroke, when there is one
};

// A raster image embedded as a data URL, decoded to straight sRGB RGBA bytes.
struct Image {
  std::string id;
  bool visible = true;
  Box view;                 // where the pixels land, preserveAspectRatio applied
  std::optional<Box> clip;  // the viewport the image is cut to, when the aspect ratio slices
  bool smooth = true;       // image-rendering other than pixelated / optimizeSpeed
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4
};

// Laid-out text: the chunks as written and the outlines as paths, in the coordinate system given by
// `transform` (the text element's absolute transform from the root).
struct Text {
  std::string id;
  std::vector<std::string> chunks;
  Affine transform;
  std::optional<Box> bbox;                // of the outlines, without stroke, in the text's own space
  std::shared_ptr<const Group> outlines;  // never null
};

enum class BlendMode : std::uint8_t {
  Normal,
  Multiply,
  Screen,
  Overlay,
  Darken,
  Lighten,
  ColorDodge,
  ColorBurn,
  HardLight,
  SoftLight,
  Difference,
  Exclusion,
  Hue,
  Saturation,
  Color,
  Luminosity
};

struct ClipPath {
  std::string id;
  Affine transform;                      // clipPathUnits applied
  std::shared_ptr<const ClipPath> clip;  // the clip path's own clip path
  std::shared_ptr<const Group> root;     // never null
};

enum class MaskKind : std::uint8_t { Luminance, Alpha };

struct Mask {
  std::string id;
  Box rect;  // the mask region in the masked element's user space
  MaskKind kind = MaskKind::Luminance;
  std::shared_ptr<const Mask> mask;   // the mask's own mask
  std::shared_ptr<const Group> root;  // maskContentUnits applied; never null
};

namespace filter {

enum class ColorSpace : std::uint8_t { SRGB, LinearRGB };

struct SourceGraphic {};
struct SourceAlpha {};
struct Reference {
  std::string name;  // the `result` of an earlier primitive of the same filter
};
using Input = std::variant<SourceGraphic, SourceAlpha, Reference>;

struct GaussianBlur {
  Input input;
  float std_x = 0, std_y = 0;
};
struct Offset {
  Input input;
  float dx = 0, dy = 0;
};
struct Flood {
  Color color;
  float opacity = 1;
};
struct Merge {
  std::vector<Input> inputs;
};
struct ColorMatrix {
  enum class Kind : std::uint8_t { Matrix, Saturate, HueRotate, LuminanceToAlpha };
  Input input;
  Kind kind = Kind::Matrix;
  std::array<float, 20> matrix{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  float value = 0;  // saturation (0..1) or hue rotation in degrees
};
struct Composite {
  enum class Op : std::uint8_t { Over, In, Out, Atop, Xor, Arithmetic };
  Input in1, in2;
  Op op = Op::Over;
  float k1 = 0, k2 = 0, k3 = 0, k4 = 0;
};
struct Blend {
  Input in1, in2;
  BlendMode mode = BlendMode::Normal;
};
struct TransferFunction {
  enum class Kind : std::uint8_t { Identity, Table, Discrete, Linear, Gamma };
  Kind kind = Kind::Identity;
  std::vector<float> table;
  float slope = 1, intercept = 0, amplitude = 1, exponent = 1, offset = 0;
};
struct ComponentTransfer {
  Input input;
  TransferFunction r, g, b, a;
};
struct Morphology {
  bool dilate = false;  // erode otherwise
  Input input;
  float rx = 0, ry = 0;
};
struct Tile {
  Input input;
};
// feImage of an element or a data URL, already turned into a group drawn in the filter's user space.
struct ImageContent {
  std::shared_ptr<const Group> root;
};
struct DisplacementMap {
  enum class Channel : std::uint8_t { R, G, B, A };
  Input in1, in2;
  float scale = 0;
  Channel x = Channel::A, y = Channel::A;
};
struct Turbulence {
  float base_x = 0, base_y = 0;
  std::uint32_t octaves = 1;
  float seed = 0;
  bool stitch = false;
  bool fractal_noise = false;  // turbulence otherwise
};
struct ConvolveMatrix {
  Input input;
  std::uint32_t columns = 3, rows = 3;
  std::vector<float> kernel;  // columns × rows
  float divisor = 1, bias = 0;
  std::uint32_t target_x = 1, target_y = 1;
  enum class Edge : std::uint8_t { Duplicate, Wrap, None } edge = Edge::Duplicate;
  bool preserve_alpha = false;
};
struct DistantLight {
  float azimuth = 0, elevation = 0;
};
struct PointLight {
  float x = 0, y = 0, z = 0;
};
struct SpotLight {
  float x = 0, y = 0, z = 0, at_x = 0, at_y = 0, at_z = 0, exponent = 1;
  std::optional<float> cone;
};
using Light = std::variant<DistantLight, PointLight, SpotLight>;
struct DiffuseLighting {
  Input input;
  float surface_scale = 1, diffuse = 1;
  Color color{255, 255, 255};
  Light light;
};
struct SpecularLighting {
  Input input;
  float surface_scale = 1, specular = 1, exponent = 1;
  Color color{255, 255, 255};
  Light light;
};
struct DropShadow {
  Input input;
  float dx = 2, dy = 2, std_x = 2, std_y = 2;
  Color color;
  float opacity = 1;
};

using Kind = std::variant<GaussianBlur, Offset, Flood, Merge, ColorMatrix, Composite, Blend,
                          ComponentTransfer, Morphology, Tile, ImageContent, DisplacementMap, Turbulence,
                          ConvolveMatrix, DiffuseLighting, SpecularLighting, DropShadow>;

struct Primitive {
  Box rect;  // the primitive subregion in user space
  ColorSpace color_space = ColorSpace::LinearRGB;
  std::string result;
  Kind kind;
};

}  // namespace filter

struct Filter {
  std::string id;
  Box rect;  // the filter region in user space
  std::vector<filter::Primitive> primitives;
};

struct Node;

struct Group {
  std::string id;
  Affine transform;
  float opacity = 1;
  BlendMode blend = BlendMode::Normal;
  bool isolate = false;
  std::shared_ptr<const ClipPath> clip;
  std::shared_ptr<const Mask> mask;
  std::vector<std::shared_ptr<const Filter>> filters;
  std::optional<Box> bbox;        // of what the children draw, without strokes, in the group's space
  std::optional<Box> layer_bbox;  // everything it draws, strokes and filter regions included
  std::vector<Node> children;
};

struct Node {
  std::variant<Group, Path, Image, Text> value;
};

// A parsed drawing: its size in CSS pixels and the root group (the viewBox transform is the root's).
struct Tree {
  float width = 100;
  float height = 100;
  Group root;
};

}  // namespace ostrel::io::svg::tree
