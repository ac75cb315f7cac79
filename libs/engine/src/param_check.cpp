// Every command's parameters against its notation, before anything of the command runs: for a
// script or an agent, a misspelt key or a value of the wrong type that is quietly skipped is a
// failure reported as success.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "ostrel/engine/notation.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "installation.hpp"
#include "param_census.hpp"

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

// The parts of a keys text: the notations, families and command ids joined by " + " outside
// brackets and quotes.
std::vector<std::string_view> parts_of(std::string_view text) {
  std::vector<std::string_view> out;
  int depth = 0;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && depth > 0) --depth;
    if (depth == 0 && text.substr(i).starts_with(" + ")) {
      out.push_back(text.substr(start, i - start));
      start = i + 3;
      i += 2;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

// The types of either; a key that takes any type (0) stays open.
std::uint8_t either(std::uint8_t types, std::uint8_t more) {
  return types == 0 || more == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(types | more);
}

// The keys of `more` join `into`; a key both name takes the types of either.
void merge(notation::Signature& into, const notation::Signature& more) {
  for (const notation::Key& k : more.keys) {
    const auto known = std::ranges::find(into.keys, k.name, &notation::Key::name);
    if (known == into.keys.end()) {
      into.keys.push_back(k);
    } else {
      known->types = either(known->types, k.types);
    }
  }
}

const notation::Signature& signature_of(const CommandSpec& spec, notation::Signature& storage);

// The notation's keys with what the record's keys column adds. A column that names a family of
// keys or another command's keys says which keys an open notation's "…" stands for: the command
// takes those and no others. A family no install gave leaves the notation as open as it was.
notation::Signature build(const CommandSpec& spec) {
  notation::Signature out = notation::signature(spec.params);
  if (spec.keys.empty()) return out;
  bool named_all = true;
  bool names_family = false;
  for (const std::string_view part : parts_of(spec.keys)) {
    if (part.starts_with('{')) {
      merge(out, notation::signature(part));
    } else if (part.starts_with("*:")) {
      // The types as the notation writes a key's: read through a one-key notation.
      const notation::Signature one = notation::signature("{\"k\":" + std::string(part.substr(2)) + "}");
      const std::uint8_t more = one.keys.empty() ? 0 : one.keys.front().types;
      for (notation::Key& k : out.keys) k.types = either(k.types, more);
    } else if (part.starts_with("={")) {
      for (const notation::Key& k : notation::signature(part.substr(1)).keys) {
        const auto known = std::ranges::find(out.keys, k.name, &notation::Key::name);
        if (known == out.keys.end()) {
          out.keys.push_back(k);
        } else {
          known->types = k.types;
        }
      }
    } else if (part.starts_with('-')) {
      std::erase_if(out.keys, [&](const notation::Key& k) { return k.name == part.substr(1); });
    } else if (part.starts_with('@')) {
      names_family = true;
      const std::string* family = installation::key_family(part.substr(1));
      if (!family) {
        named_all = false;
        continue;
      }
      merge(out, notation::signature(*family));
    } else {
      names_family = true;
      const CommandSpec* other = find(part);
      if (!other) {
        named_all = false;
        continue;
      }
      notation::Signature storage;
      merge(out, signature_of(*other, storage));
    }
  }
  if (names_family && named_all) out.open_ended = false;
  return out;
}

// The signatures of the table's records, each read when the command is first checked (a one-command
// run reads one notation, not all of them); a record from elsewhere (a test's) is read each time.
const notation::Signature* cached(const CommandSpec& spec) {
  const std::vector<CommandSpec>& specs = registry().specs;
  if (specs.empty() || &spec < specs.data() || &spec >= specs.data() + specs.size()) return nullptr;
  struct Signatures {
    explicit Signatures(std::size_t n) : read(std::make_unique<std::once_flag[]>(n)), of(n) {}
    std::unique_ptr<std::once_flag[]> read;
    std::vector<notation::Signature> of;
  };
  static Signatures signatures(specs.size());
  const auto k = static_cast<std::size_t>(&spec - specs.data());
  std::call_once(signatures.read[k], [&] { signatures.of[k] = build(spec); });
  return &signatures.of[k];
}

const notation::Signature& signature_of(const CommandSpec& spec, notation::Signature& storage) {
  if (const notation::Signature* signature = cached(spec)) return *signature;
  storage = build(spec);
  return storage;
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
  if (signature.keys.empty()) return fmt::format("unknown parameter `{}`; it takes no parameters", base::echoed(key));
  return fmt::format("unknown parameter `{}`; it takes {}", base::echoed(key), fmt::join(key_names(signature), ", ")) +
         nearest_key(signature, key);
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
        spec.id, fmt::format("`{}` must be {}, not {}", key, notation::types_text(types), base::json::shown(value)));
  }
  return std::nullopt;
}

}  // namespace

std::optional<EngineError> params_refusal(const CommandSpec& spec, const Value& params) {
  notation::Signature storage;
  return refusal(spec, signature_of(spec, storage), params);
}

std::optional<EngineError> params_refusal(std::string_view id, const Value& params) {
  const CommandSpec* spec = find(id);
  if (!spec) return EngineError::unknown_command(std::string(id));
  return params_refusal(*spec, params);
}

std::string nearest_parameter(const CommandSpec& spec, std::string_view key) {
  notation::Signature storage;
  return nearest_key(signature_of(spec, storage), key);
}

std::string unknown_parameter(const CommandSpec& spec, std::string_view key) {
  notation::Signature storage;
  return unknown_key(signature_of(spec, storage), key);
}

notation::Signature parameter_signature(const CommandSpec& spec) {
  notation::Signature storage;
  return signature_of(spec, storage);
}

namespace testing {

TypeCheckOff::TypeCheckOff() : was_(type_check_off) {
  type_check_off = true;
  param_census::set_probing(true);
}
TypeCheckOff::~TypeCheckOff() {
  type_check_off = was_;
  param_census::set_probing(was_);
}

}  // namespace testing

}  // namespace ostrel::engine::commands
