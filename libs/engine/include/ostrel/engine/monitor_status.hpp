#pragma once
// What is known about the display profile, as the colour commands report it ("monitorStatus" of
// "edit.colorSettings", "status" of each display).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine {

// The state of the platform's display-profile detection; Failed and Retained carry why.
struct MonitorDetection {
  enum class State : std::uint8_t { Unsupported, Pending, Failed, Found, Retained };
  State state = State::Unsupported;
  std::string reason;  // Failed and Retained only

  static MonitorDetection failed(std::string why) { return {State::Failed, std::move(why)}; }
  static MonitorDetection retained(std::string why) { return {State::Retained, std::move(why)}; }
  friend bool operator==(const MonitorDetection&, const MonitorDetection&) = default;
};

struct MonitorStatus {
  std::string requested;
  std::string source;
  std::optional<std::string> display;
  std::string profile;
  std::optional<std::string> profile_name;
  std::string fingerprint;
  MonitorDetection detection;
  std::optional<std::string> reason;
  friend bool operator==(const MonitorStatus&, const MonitorStatus&) = default;
};

// {"state": "failed", "reason": …}; "reason" only for failed and retained.
base::json::Value to_json(const MonitorDetection& detection);
// Every key; absent optional values as null.
base::json::Value to_json(const MonitorStatus& status);

}  // namespace ostrel::engine
