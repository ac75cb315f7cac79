#pragma once
// The manifest a plug-in module carries: what the plug-in is called, the parameters it takes and
// the area it works on. Reading, resolving and describing are pure functions of their inputs.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/plugins/error.hpp"

namespace ostrel::plugins {

constexpr std::size_t MAX_MANIFEST_BYTES = 65536;

struct NumberParam {
  double min = 0;
  double max = 0;
  double default_value = 0;
};
struct IntParam {
  std::int64_t min = -1'000'000;
  std::int64_t max = 1'000'000;
  std::int64_t default_value = 0;
};
struct BoolParam {
  bool default_value = false;
};
struct ChoiceParam {
  std::vector<std::string> options;
  std::optional<std::string> default_value;
};
using ParamSpec = std::variant<NumberParam, IntParam, BoolParam, ChoiceParam>;

enum class Area : std::uint8_t { Content, Canvas };

struct Manifest {
  std::string id;
  std::string name;  // as written, white space around it kept
  std::string version;
  std::string description;
  std::string author;
  std::vector<std::pair<std::string, ParamSpec>> params;  // in the order written; a name may repeat
  std::uint32_t overlap = 0;
  Area area = Area::Content;

  // Manifest errors only.
  static std::expected<Manifest, Error> parse(std::span<const std::uint8_t> bytes);
  // The call's parameters with every declared one present, clamped and defaulted, keys in byte
  // order; Params errors only.
  std::expected<base::json::Value, Error> resolve_params(const base::json::Value& given) const;
  // Every member of the call's parameters names a declared parameter: a slip ("strenght") is refused
  // with the declared names and the nearest of them, as an engine command refuses a key it does not
  // take; Params errors only. resolve_params drops such members, as the parameters stored with a
  // smart filter by another version of the plug-in need.
  std::expected<void, Error> check_names(const base::json::Value& given) const;
  // `{"radius":0..100=5,"mode":"soft|hard"}`
  std::string params_notation() const;
};

}  // namespace ostrel::plugins
