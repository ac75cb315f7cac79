#pragma once
// Colour pipelines: ordered stages that turn the channel values of one colour into those of
// another, evaluated in single precision on 16-value buffers. Between stages Lab travels as
// L 0..100, a and b about −128..127, and XYZ relative to a white of Y = 1 (D50 0.9642, 1, 0.8249).

#include <array>
#include <cstddef>
#include <variant>
#include <vector>

#include "ostrel/cms/clut.hpp"
#include "ostrel/cms/curve.hpp"

namespace ostrel::cms {

struct Stage {
  // Curve i forwards on channel i.
  struct Curves {
    std::vector<Curve> curves;
    friend bool operator==(const Curves&, const Curves&) = default;
  };
  // Curve i inverted on channel i.
  struct InverseCurves {
    std::vector<Curve> curves;
    friend bool operator==(const InverseCurves&, const InverseCurves&) = default;
  };
  // Output r = offset[r] + Σ m[r × cols + c] × input c, accumulated in f64.
  struct Matrix {
    std::vector<double> m;
    std::vector<double> offset;
    std::size_t rows = 0;
    std::size_t cols = 0;
    friend bool operator==(const Matrix&, const Matrix&) = default;
  };
  struct Clut {
    cms::Clut table;
    friend bool operator==(const Clut&, const Clut&) = default;
  };
  struct LabToXyz {
    friend bool operator==(const LabToXyz&, const LabToXyz&) = default;
  };
  struct XyzToLab {
    friend bool operator==(const XyzToLab&, const XyzToLab&) = default;
  };
  struct DecodeLabV4 {
    friend bool operator==(const DecodeLabV4&, const DecodeLabV4&) = default;
  };
  struct EncodeLabV4 {
    friend bool operator==(const EncodeLabV4&, const EncodeLabV4&) = default;
  };
  struct DecodeLabV2 {
    friend bool operator==(const DecodeLabV2&, const DecodeLabV2&) = default;
  };
  struct EncodeLabV2 {
    friend bool operator==(const EncodeLabV2&, const EncodeLabV2&) = default;
  };
  struct DecodeXyz {
    friend bool operator==(const DecodeXyz&, const DecodeXyz&) = default;
  };
  struct EncodeXyz {
    friend bool operator==(const EncodeXyz&, const EncodeXyz&) = default;
  };
  struct Clamp {
    friend bool operator==(const Clamp&, const Clamp&) = default;
  };

  using Value = std::variant<Curves, InverseCurves, Matrix, Clut, LabToXyz, XyzToLab, DecodeLabV4, EncodeLabV4,
                             DecodeLabV2, EncodeLabV2, DecodeXyz, EncodeXyz, Clamp>;
  Value v;

  Stage(Value value) : v(std::move(value)) {}
  // A 3 × 3 matrix from nine coefficients row by row, with zero offsets.
  static Stage matrix3(const std::array<double, 9>& m);

  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(v);
  }
  template <class T>
  const T* as() const noexcept {
    return std::get_if<T>(&v);
  }

  friend bool operator==(const Stage&, const Stage&) = default;
};

struct Pipeline {
  std::vector<Stage> stages;
  std::size_t in_channels = 0;
  std::size_t out_channels = 0;

  // Reads in_channels values and writes out_channels values (both at most 16).
  void eval(const float* in, float* out) const;
  // Drops stages that change nothing, cancels inverse encodings and merges 3 × 3 matrices.
  void optimize();
};

// The channel count a stage list leaves: the rows of its last matrix or the outputs of its last
// table, whichever comes later, else `in`.
std::size_t channels_after(const std::vector<Stage>& stages, std::size_t in);

}  // namespace ostrel::cms
