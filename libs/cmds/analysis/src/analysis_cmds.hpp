#pragma once
// What the analysis commands share: the data-point catalogue, the scale, the ruler readout, the
// count groups' view, the log's rows and the compound step.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
namespace analysis {
struct MeasurementScale;
struct Measurement;
struct Ruler;
}  // namespace analysis
}  // namespace ostrel::doc

namespace ostrel::algo::measure {
struct Feature;
}

namespace ostrel::engine {
class Session;
struct LogRow;
}  // namespace ostrel::engine

namespace ostrel::cmds::analysis {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

// ---- The data points ----

struct DataPoint {
  std::string_view key;
  std::string_view name;
};
// The 21 data points in column order.
extern const std::array<DataPoint, 21> CATALOGUE;
// The sources in their fixed order.
inline constexpr std::array<std::string_view, 3> SOURCES = {"selection", "ruler", "count"};
// The keys a source can record, in catalogue order ("count" for any source but the first two).
std::vector<std::string> available(std::string_view source);
// The keys recorded for the source at this index of SOURCES.
std::vector<std::string> data_points(const Session& session, std::size_t source);

// ---- Numbers ----

// v rounded to four decimals, halves away from zero.
double round4(double v);
// The number, or null when it is not finite.
Value finite(double v);

// ---- The scale ----

// logical ÷ pixel length, or 1 for a pixel length that is not above 0.
double length_factor(const doc::analysis::MeasurementScale& scale);
// "100 pixels = 2.5400 cm"
std::string scale_text(const doc::analysis::MeasurementScale& scale);
Value scale_json(const doc::analysis::MeasurementScale& scale);

// ---- Shared readouts ----

// X, Y, W, H, the angle and the two arm lengths of a ruler, in pixels and logical units.
Value ruler_info(const doc::analysis::Ruler& ruler, const doc::analysis::MeasurementScale& scale);
Value count_json(const doc::analysis::Measurement& measurement);
// The active document's snapshot; "no active document" without one.
EngineResult<const doc::Document*> active_document(const Session& session);
// A changed copy of the active document's ruler (or other unrecorded mark) installed without a
// history step; a clean document stays clean.
void replace_marks(Session& session, doc::Document changed);

// ---- The Measurement Log ----

Value row_json(const engine::LogRow& row);
// The catalogue keys that at least one of the rows has, in catalogue order.
std::vector<std::string> log_columns(const std::vector<const engine::LogRow*>& rows);
std::string log_csv(const std::vector<const engine::LogRow*>& rows);
// The feature's values written into the row under their data-point keys.
void feature_values(Value& row, const algo::measure::Feature& feature, std::uint64_t count, double factor);

// ---- The compound step ----

// Runs the body, which may edit and dispatch other commands, and keeps all it did as one history
// step labelled `label`; when the body fails, the document state is put back as it was.
EngineResult<Value> compound(Session& session, std::string_view label,
                             base::FunctionRef<EngineResult<Value>(Session&)> body);

// ---- Handlers ----

EngineResult<Value> set_scale(Session& session, const Value& params);
EngineResult<Value> select_data_points(Session& session, const Value& params);
EngineResult<Value> record_measurements(Session& session, const Value& params);
EngineResult<Value> ruler_tool(Session& session, const Value& params);
EngineResult<Value> count_tool(Session& session, const Value& params);
EngineResult<Value> place_scale_marker(Session& session, const Value& params);
EngineResult<Value> straighten_layer(Session& session, const Value& params);
EngineResult<Value> analysis_info(Session& session, const Value& params);
EngineResult<Value> count_add(Session& session, const Value& params);
EngineResult<Value> count_remove(Session& session, const Value& params);
EngineResult<Value> count_move(Session& session, const Value& params);
EngineResult<Value> count_clear(Session& session, const Value& params);
EngineResult<Value> count_new_group(Session& session, const Value& params);
EngineResult<Value> count_delete_group(Session& session, const Value& params);
EngineResult<Value> count_set_group(Session& session, const Value& params);
EngineResult<Value> log_list(Session& session, const Value& params);
EngineResult<Value> log_delete(Session& session, const Value& params);
EngineResult<Value> log_export(Session& session, const Value& params);

// ---- Enabled predicates ----

// "no document open", "no ruler line"
std::expected<void, std::string> has_ruler(const Session& session);
// "the Measurement Log is empty"
std::expected<void, std::string> has_log(const Session& session);

}  // namespace ostrel::cmds::analysis
