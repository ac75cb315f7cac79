#pragma once
// Tone curves: the response curves of matrix/TRC and gray profiles and the curve sets of lookup
// tables, decoded from 'curv' and 'para' elements, evaluated in double precision and inverted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/cms/cms_error.hpp"

namespace ostrel::cms {

class Curve {
 public:
  struct Identity {
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  // y = x^g, extended to negative x as −(−x)^g.
  struct Gamma {
    double g = 1.0;
    friend bool operator==(const Gamma&, const Gamma&) = default;
  };
  // One of the ICC parametric function types 1 to 4 (larger kinds behave as 4); the parameters g,
  // a, b, c, d, e, f, those a kind does not use 0.
  struct Parametric {
    std::uint16_t kind = 1;
    std::array<double, 7> params{};
    friend bool operator==(const Parametric&, const Parametric&) = default;
  };
  // Samples at evenly spaced x from 0 to 1, interpolated linearly.
  struct Table {
    std::vector<float> t;
    friend bool operator==(const Table&, const Table&) = default;
  };
  using Value = std::variant<Identity, Gamma, Parametric, Table>;

  Curve() = default;
  Curve(Value v) : v_(std::move(v)) {}
  // Each made in its place: a variant made first and moved in is one GCC cannot follow through the
  // move of every alternative, and warns of as maybe uninitialized.
  static Curve gamma(double g) {
    Curve c;
    c.v_.emplace<Gamma>(g);
    return c;
  }
  static Curve table(std::vector<float> t) {
    Curve c;
    c.v_.emplace<Table>(std::move(t));
    return c;
  }

  const Value& value() const noexcept { return v_; }
  bool is_identity() const noexcept { return std::holds_alternative<Identity>(v_); }
  const Table* as_table() const noexcept { return std::get_if<Table>(&v_); }

  double eval64(double x) const;
  double eval_inverse64(double y) const;
  // The single-precision evaluation of pipelines: tables interpolated in f32 (inputs clamped to
  // 0..1), the other kinds through eval64.
  float eval32(float x) const;
  float eval_inverse32(float y) const;

  friend bool operator==(const Curve&, const Curve&) = default;

 private:
  Value v_;
};

// A curve element ('curv' or 'para') at the start of `bytes`, with the byte length its encoding
// occupies.
std::expected<std::pair<Curve, std::size_t>, CmsError> parse_curve(std::span<const std::uint8_t> bytes);

// The parametric function of type `kind` (0 to 4; larger kinds as 4) at x.
double para(std::uint16_t kind, const std::array<double, 7>& p, double x);
// Its closed-form inverse at y, where one exists.
std::optional<double> para_inverse(std::uint16_t kind, const std::array<double, 7>& p, double y);
// The position (0..1) whose table value is y.
float table_inverse(std::span<const float> t, float y);
// A table interpolated at x in f32; x is not clamped beyond the table's last index.
float table_eval(std::span<const float> t, float x);

}  // namespace ostrel::cms
