#pragma once
// The development of a sensor record into 16-bit RGB in ProPhoto (ROMM) primaries with a D50 white
// and a pure 1/1.8 power: white balance, colour matrix or a camera look fitted to the camera's own
// JPEG, dehaze, local tone and demosaicing, within a working-memory budget.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/raw/color.hpp"
#include "ostrel/raw/identify.hpp"
#include "ostrel/raw/sensor.hpp"

namespace ostrel::raw {

// Points in the square-root domain: (0, 0) first, (1, 1) last, x rising, y never falling.
struct ToneCurve {
  std::vector<std::pair<double, double>> points;
  // From linear-domain points; none unless they keep the rules above (at most 256).
  static std::optional<ToneCurve> from_linear(std::span<const std::pair<double, double>> points);
};

// A colour matrix (white-balanced camera RGB to XYZ D50) and tone curve that reproduce the camera's
// own rendering.
struct CameraLook {
  std::optional<ToneCurve> tone_curve;
  color::Mat3 matrix{};
  double fitted_delta_e = 0;
  double fallback_delta_e = 0;

  bool is_usable() const;
};

struct WhiteBalance {
  enum class Kind : std::uint8_t { AsShot, Auto, Custom };
  Kind kind = Kind::AsShot;
  color::Vec3 multipliers{1, 1, 1};  // Custom only; the neutral is their reciprocal
};

enum class DemosaicMethod : std::uint8_t { Bilinear, Mhc, Ahd };
// "bilinear", "mhc", "ahd".
std::string_view method_text(DemosaicMethod method);

struct ToneSettings {
  float shadows = 0, highlights = 0, clarity = 0, texture = 0;
};

struct DevelopOptions {
  WhiteBalance white_balance;
  std::optional<CameraLook> look;
  double exposure = 0;  // EV, added to the baseline exposure
  Limits limits;        // max_alloc is also the working-memory budget
  ToneSettings tone_settings;
  float dehaze = 0;
  bool orient_output = true;
  DemosaicMethod demosaic_method = DemosaicMethod::Ahd;
};

struct Developed {
  std::vector<std::uint16_t> pixels;  // RGB interleaved, rows top to bottom
  std::vector<std::string> notes;     // the decoder's warnings first
  std::optional<std::string> make, model;
  std::optional<std::string> cfa_layout;  // "RGGB", or pattern rows joined by "/"
  std::uint64_t sensor_width = 0, sensor_height = 0;
  color::Vec3 multipliers{1, 1, 1};  // the white-balance gains, the smallest 1
  double baseline_exposure = 0;
  std::uint16_t orientation = 1;
  RawKind kind = RawKind::Dng;
  std::uint32_t width = 0, height = 0;
};

std::expected<Developed, RawError> develop_sensor(const Sensor& sensor, const DevelopOptions& options);

// A development made a band of rows at a time into the caller's memory, for the developments whose
// every row depends on the sensor rows around it alone: a Bayer or a linear sensor, without dehaze,
// local tone or the sensor's black point (each measured on the whole picture). The rows are those
// develop_sensor gives before it turns the picture upright (info().orientation says how), byte for
// byte; the working buffers are sized to a band and kept from one band to the next.
class BandDevelopment {
 public:
  // develop_sensor's checks and their errors; none where the development needs the whole picture.
  // The sensor must outlive the development.
  static std::expected<std::optional<BandDevelopment>, RawError> start(const Sensor& sensor,
                                                                       const DevelopOptions& options);
  BandDevelopment(BandDevelopment&&) noexcept;
  BandDevelopment& operator=(BandDevelopment&&) noexcept;
  ~BandDevelopment();

  // All that develop_sensor gives but the pixels; the size is that of the rows.
  const Developed& info() const;
  // Rows a band should hold so that every worker has its share of it.
  std::uint32_t band_rows() const;
  // Rows [y0, y1) into `out`, width × 3 samples a row, in any order of bands.
  std::expected<void, RawError> rows(std::uint32_t y0, std::uint32_t y1, std::span<std::uint16_t> out);

 private:
  struct State;
  explicit BandDevelopment(std::unique_ptr<State> state);
  friend std::expected<Developed, RawError> develop_sensor(const Sensor& sensor,
                                                           const DevelopOptions& options);
  std::unique_ptr<State> state_;
};

// The size and working-memory checks of a develop; the number of AHD strips that may be worked at
// once (or the thread count).
std::expected<std::size_t, RawError> working_memory(std::uint64_t width, std::uint64_t height, bool cfa,
                                                    bool bayer, const DevelopOptions& options,
                                                    std::size_t threads);
// The camera neutral (largest component 1) the white balance asks for; may add a note.
std::expected<color::Vec3, RawError> resolve_neutral(const Sensor& sensor, const DevelopOptions& options,
                                                     std::vector<std::string>& notes);
color::Vec3 grey_world(const Sensor& sensor);

namespace look {
// Fits a camera look to the camera's upright 8-bit sRGB rendering of the picture; the text says
// why not when it cannot.
std::expected<CameraLook, std::string> fit_look(const Sensor& sensor, const DevelopOptions& options,
                                                std::span<const std::uint8_t> reference, std::uint32_t width,
                                                std::uint32_t height);
}  // namespace look

}  // namespace ostrel::raw
