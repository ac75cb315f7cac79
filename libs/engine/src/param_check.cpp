// Every command's parameters against its notation, before anything of the command runs: for a
// script or an agent, a misspelt key or a value of the wrong type that is quietly skipped is a
// failure reported as success.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ostrel/engine/notation.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"

namespace ostrel::engine::commands {
namespace {

using base::json::Value;

// Set while a test looks at what the handlers do with the values the type check refuses.
thread_local bool type_check_off = false;

// Keys the session reads from the params of any command: the Channels target (or the command's own
// "target", when its notation names one) and the history step a run may join.
struct SessionKey {
  std::string_view name;
  std::uint8_t types;
};
constexpr std::array<SessionKey, 2> SESSION_KEYS{{
    {"target", notation::String | notation::Object},
    {"coalesce", notation::String},
}};

// The signatures of the table's records, read once; a record from elsewhere (a test's) is read
// each time.
const notation::Signature* cached(const CommandSpec& spec) {
  const std::vector<CommandSpec>& specs = registry().specs;
  static const std::vector<notation::Signature> signatures = [&] {
    std::vector<notation::Signature> out;
    out.reserve(specs.size());
    for (const CommandSpec& s : specs) out.push_back(notation::signature(s.params));
    return out;
  }();
  if (specs.empty() || &spec < specs.data() || &spec >= specs.data() + specs.size()) return nullptr;
  return &signatures[static_cast<std::size_t>(&spec - specs.data())];
}

// The value as a message shows it: short texts and numbers as JSON, containers by their kind.
std::string shown(const Value& v) {
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  std::string text = v.dump();
  constexpr std::size_t LONGEST = 40;
  if (text.size() > LONGEST) {
    std::size_t cut = LONGEST;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "\xE2\x80\xA6";
  }
  return text;
}

std::vector<std::string> key_names(const notation::Signature& signature) {
  std::vector<std::string> names;
  names.reserve(signature.keys.size());
  for (const notation::Key& k : signature.keys) names.push_back(k.name);
  return names;
}

std::string nearest_key(const notation::Signature& signature, std::string_view key) {
  const std::string near = base::did_you_mean(base::nearest_names(key, key_names(signature)));
  return near.empty() ? near : "; " + near;
}

std::string unknown_key(const notation::Signature& signature, std::string_view key) {
  if (signature.keys.empty()) return fmt::format("unknown parameter `{}`; it takes no parameters", key);
  return fmt::format("unknown parameter `{}`; it takes {}", key, fmt::join(key_names(signature), ", ")) +
         nearest_key(signature, key);
}

const notation::Signature& signature_of(const CommandSpec& spec, std::optional<notation::Signature>& made) {
  if (const notation::Signature* signature = cached(spec)) return *signature;
  return made.emplace(notation::signature(spec.params));
}

std::optional<EngineError> refusal(const CommandSpec& spec, const notation::Signature& signature,
                                   const Value& params) {
  if (!params.is_object()) return std::nullopt;
  for (const auto& [key, value] : params.items()) {
    std::uint8_t types = 0;
    if (const notation::Key* named = signature.find(key)) {
      types = named->types;
    } else if (const auto session_key = std::ranges::find(SESSION_KEYS, key, &SessionKey::name);
               session_key != SESSION_KEYS.end()) {
      types = session_key->types;
    } else if (key.starts_with("__") || signature.open_ended || spec.worded_unknown) {
      // The session's own marks ("__kind"), what an open notation leaves to its handler, and a key
      // the command's validation refuses in its own words.
      continue;
    } else {
      return EngineError::invalid_params(spec.id, unknown_key(signature, key));
    }
    // Null is what "not given" is written as.
    if (types == 0 || value.is_null() || (types & notation::type_of(value)) != 0) continue;
    if (type_check_off || std::ranges::find(spec.worded_keys, key) != spec.worded_keys.end()) continue;
    return EngineError::invalid_params(
        spec.id, fmt::format("`{}` must be {}, not {}", key, notation::types_text(types), shown(value)));
  }
  return std::nullopt;
}

}  // namespace

std::optional<EngineError> params_refusal(const CommandSpec& spec, const Value& params) {
  std::optional<notation::Signature> made;
  return refusal(spec, signature_of(spec, made), params);
}

std::optional<EngineError> params_refusal(std::string_view id, const Value& params) {
  const CommandSpec* spec = find(id);
  if (!spec) return EngineError::unknown_command(std::string(id));
  return params_refusal(*spec, params);
}

std::string nearest_parameter(const CommandSpec& spec, std::string_view key) {
  std::optional<notation::Signature> made;
  return nearest_key(signature_of(spec, made), key);
}

namespace testing {

TypeCheckOff::TypeCheckOff() : was_(type_check_off) { type_check_off = true; }
TypeCheckOff::~TypeCheckOff() { type_check_off = was_; }

}  // namespace testing

}  // namespace ostrel::engine::commands
