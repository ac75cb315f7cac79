#pragma once
// The state of the measurement commands (data points and recorded measurements). Only those
// commands read it; its contents are theirs.

namespace ostrel::engine {

struct AnalysisState {};

}  // namespace ostrel::engine
