/*
 * Writes the monitor profile's status as JSON, with the outcome of the detection nested inside it.
 * Every status key is written each time: an unset optional text becomes a default Value and its
 * key stays.
 */
#include "ostrel/engine/color_state.hpp"

#include "ostrel/base/json.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

Value optional_text(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

const char* word(MonitorDetection::State state) {
  switch (state) {
    case MonitorDetection::State::Unsupported:
      return "unsupported";
    case MonitorDetection::State::Pending:
      return "pending";
    case MonitorDetection::State::Failed:
      return "failed";
    case MonitorDetection::State::Found:
      return "found";
    case MonitorDetection::State::Retained:
      return "retained";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "unsupported";
}

}  // namespace

Value to_json(const MonitorDetection& detection) {
  Value out{{"state", word(detection.state)}};
  // These two states alone carry a reason, so a found detection gives just {"state":"found"}.
  if (detection.state == MonitorDetection::State::Failed ||
      detection.state == MonitorDetection::State::Retained) {
    out["reason"] = detection.reason;
  }
  return out;
}

Value to_json(const MonitorStatus& status) {
  return Value{{"requested", status.requested},
               {"source", status.source},
               {"display", optional_text(status.display)},
               {"profile", status.profile},
               {"profileName", optional_text(status.profile_name)},
               {"fingerprint", status.fingerprint},
               {"detection", to_json(status.detection)},
               {"reason", optional_text(status.reason)}};
}

}  // namespace ostrel::engine
