#pragma once
// A loaded plug-in: its manifest and its compiled module, checked against the plug-in ABI once at
// load. Every run makes fresh instances of the module in sandboxed stores (no host functions, a
// memory bound, fuel and a deadline), so a plug-in cannot reach the machine, and a failing one
// gives an error value and leaves its input as it was. Immutable; shared between threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/plugins/error.hpp"
#include "ostrel/plugins/manifest.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::wasm {
class Module;
}

namespace ostrel::plugins {

// The budgets of loading and running; every caller loads with the defaults.
struct PluginLimits {
  std::uint64_t max_module_bytes = 33'554'432;
  std::uint64_t max_memory_bytes = 536'870'912;
  std::uint64_t band_bytes = 4'194'304;
  // What the instances that run at once may hold together, each counted at `max_memory_bytes`;
  // further held to a quarter of what the machine can give.
  std::uint64_t concurrent_memory_bytes = 2'147'483'648;
  std::uint64_t fuel = 50'000'000;        // one export call
  std::uint64_t fuel_per_sample = 4'000;  // added for a qv_filter call, per float of its band
  std::uint64_t max_call_depth = 1'024;   // raised to 16 when below
  std::uint64_t time_ms = 60'000;         // one load, one application
};

class Plugin {
 public:
  // Checks, compiles and instantiates the module once: its imports, exports, ABI version and
  // manifest. InvalidModule, Abi, Manifest, Trapped or Budget errors.
  static std::expected<Plugin, Error> load(std::span<const std::uint8_t> bytes, const PluginLimits& limits = {});

  const Manifest& manifest() const noexcept { return manifest_; }
  // The file the module was read from; empty for a module given as bytes.
  const std::string& path() const noexcept { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }
  const PluginLimits& limits() const noexcept { return limits_; }
  std::size_t module_bytes() const noexcept { return module_bytes_; }
  const std::shared_ptr<const wasm::Module>& module() const noexcept { return module_; }

  // The rectangle the filter writes on `surface`; empty when there is nothing to do.
  geom::Rect output_area(const raster::Surface& surface, const geom::Rect& canvas,
                         const raster::Surface* selection) const;
  // Runs the filter band by band over the output area on the worker pool and returns the filtered
  // surface, which shares every tile the filter did not touch. The parameters are resolved against
  // the manifest first.
  std::expected<raster::Surface, Error> apply(const raster::Surface& surface, const geom::Rect& canvas,
                                              const raster::Surface* selection,
                                              const base::json::Value& params) const;

 private:
  Manifest manifest_;
  std::string path_;
  PluginLimits limits_;
  std::size_t module_bytes_ = 0;
  std::shared_ptr<const wasm::Module> module_;
};

// One application of a plug-in over a layer whose pixels cover the canvas, with nothing selected,
// made a few tile rows at a time (as a file is written band by band): the rows come out as apply
// makes them of the whole layer, every band of the plug-in reading the same window, and all the
// calls share the one application's time budget, which the first call starts.
class BandApplication {
 public:
  // Params errors only.
  static std::expected<BandApplication, Error> start(std::shared_ptr<const Plugin> plugin,
                                                     const base::json::Value& params);
  // The layer's rows `band` ({0, y0, canvas width, y1}, y0 on a tile row, y1 one too or the canvas's
  // foot) once filtered, given `surface` holding its pixels of those rows and of the rows within the
  // overlap of them; the other tiles of `surface` are kept as they are.
  std::expected<raster::Surface, Error> rows(const raster::Surface& surface, const geom::Rect& canvas,
                                             const geom::Rect& band) const;

 private:
  struct State;
  explicit BandApplication(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace ostrel::plugins
