// Smoothing, dab placement and per-dab dynamics.

#include "ostrel/paint/dynamics.hpp"

namespace ostrel::paint {

double unit_random(std::uint64_t, std::uint64_t, std::uint64_t) noexcept {
  return 0.0;
}
float control_value(brush::Control, std::uint32_t, const StepInput&) noexcept {
  return 1.0f;
}
brush::BrushSettings sanitised(brush::BrushSettings brush) {
  return brush;
}

Smoother::Smoother(const brush::Smoothing& settings, float zoom) : settings_(settings), zoom_(zoom) {}
void Smoother::push(const StrokePoint& p, std::vector<StrokePoint>& out) {
  out.push_back(p);
}
std::optional<StrokePoint> Smoother::catch_up_on_end() {
  return std::nullopt;
}

StrokeWalker::StrokeWalker(bool spacing_off, std::optional<double> build_up_interval,
                           std::optional<double> snap)
    : build_up_interval_(build_up_interval), spacing_off_(spacing_off), snap_(snap) {}
void StrokeWalker::steps(const StrokePoint&, base::FunctionRef<double(const StrokePoint&)>,
                         std::vector<StepInput>&) {}
std::optional<StepInput> StrokeWalker::finish() {
  return std::nullopt;
}
void StrokeWalker::emit(const StrokePoint&, std::vector<StepInput>&) {}

DabBuilder::DabBuilder(const brush::BrushSettings& brush) : brush_(&brush), seed_(brush.seed) {}
void DabBuilder::build(const StepInput&, std::vector<Dab>&) {}
double DabBuilder::step_len(const StrokePoint&) const noexcept {
  return 1.0;
}
std::array<float, 4> DabBuilder::dynamic_color(const StepInput&, std::uint64_t,
                                               std::uint64_t) const noexcept {
  return brush_->color;
}

DualBuilder::DualBuilder(const brush::BrushSettings& brush) : brush_(&brush) {}
void DualBuilder::build(const StepInput&, std::vector<Dab>&) {}
double DualBuilder::spacing() const noexcept {
  return 1.0;
}

DabGenerator::DabGenerator(const brush::BrushSettings& brush, float zoom)
    : brush_(std::make_unique<brush::BrushSettings>(sanitised(brush))),
      smoother_(brush_->smoothing, zoom),
      walker_(false, std::nullopt, std::nullopt),
      builder_(*brush_) {}
void DabGenerator::push(std::span<const StrokePoint>, std::vector<Dab>&, std::vector<Dab>&) {}
void DabGenerator::walk(std::span<const StrokePoint>, std::vector<Dab>&, std::vector<Dab>&) {}
void DabGenerator::finish(std::vector<Dab>&, std::vector<Dab>&) {}
void DabGenerator::walk_point(StrokePoint, std::vector<Dab>&, std::vector<Dab>&) {}

}  // namespace ostrel::paint
