// Every command's parameters against its notation, before anything of the command runs: for a
// script or an agent, a misspelt key or a value of the wrong type that is quietly skipped is a
// failure reported as success.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "ostrel/engine/notation.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/params.hpp"
#include "installation.hpp"
#include "param_census.hpp"

namespace ostrel::engine::commands {
namespace {

using base::json::Value;

// Set while a test looks at what the handlers do with the values the type check refuses, and while
// one looks at what the check holds without the readers it runs first.
thread_local bool type_check_off = false;
thread_local bool readers_off = false;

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

// The Channels target as an object names its channel and nothing else.
const notation::Bounds& target_bounds() {
  static const notation::Bounds bounds = [] {
    notation::Bounds b;
    b.members = std::make_shared<const notation::Signature>(notation::signature(R"({"channel":json})"));
    return b;
  }();
  return bounds;
}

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

// What `more` bounds of a value, over what `into` bounded: each form holds for its own type.
void take_bounds(notation::Bounds& into, const notation::Bounds& more) {
  if (more.has_members()) {
    into.members = more.members;
    into.members_family = more.members_family;
    into.open_members = more.open_members;
    into.reader = more.reader;
  }
  if (more.has_list()) {
    into.element_types = more.element_types;
    into.element_members = more.element_members;
    into.element_family = more.element_family;
    into.open_elements = more.open_elements;
    into.min_elements = more.min_elements;
    into.max_elements = more.max_elements;
  }
  if (more.has_range()) {
    into.low = more.low;
    into.high = more.high;
    into.whole = more.whole;
  }
}

// The keys of `more` join `into`; a key both name takes the types of either.
void merge(notation::Signature& into, const notation::Signature& more) {
  for (const notation::Key& k : more.keys) {
    const auto known = std::ranges::find(into.keys, k.name, &notation::Key::name);
    if (known == into.keys.end()) {
      into.keys.push_back(k);
    } else {
      known->types = either(known->types, k.types);
      // A text is a hex colour where what joins says so, and stays one where it takes no other text.
      const bool other_text = !k.bounds.hex_colour && (k.types == 0 || (k.types & notation::String) != 0);
      known->bounds.hex_colour = k.bounds.hex_colour || (known->bounds.hex_colour && !other_text);
      take_bounds(known->bounds, k.bounds);
      known->places = std::max(known->places, k.places);
    }
  }
}

void resolve_families(notation::Signature& signature, int depth);

// A record's members with the families inside them given.
std::shared_ptr<const notation::Signature> resolved(const notation::Signature& members, int depth) {
  notation::Signature copy = members;
  resolve_families(copy, depth + 1);
  return std::make_shared<const notation::Signature>(std::move(copy));
}

// The members a family of keys gives a record, read with the bounds its notation writes, down to
// the records inside it (and inside the lists of records). A family no install gave leaves the
// record unchecked.
void resolve_families(notation::Signature& signature, int depth) {
  if (depth >= 8) return;
  for (notation::Key& k : signature.keys) {
    notation::Bounds& b = k.bounds;
    if (!b.members && !b.members_family.empty()) {
      if (const installation::KeyFamily* family = installation::key_family(b.members_family)) {
        const notation::Signature members = notation::signature(family->notation, notation::Reading::Bounds);
        b.reader = family->reader;
        // A family of "{…}" is a map whose members the caller names: its reader judges them.
        if (members.open_ended && members.keys.empty())
          b.open_members = true;
        else
          b.members = resolved(members, depth);
      }
    } else if (b.members) {
      b.members = resolved(*b.members, depth);
    }
    if (!b.element_members && !b.element_family.empty()) {
      if (const installation::KeyFamily* family = installation::key_family(b.element_family))
        b.element_members = resolved(notation::signature(family->notation, notation::Reading::Bounds), depth);
    } else if (b.element_members) {
      b.element_members = resolved(*b.element_members, depth);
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
      merge(out, notation::signature(part, notation::Reading::Bounds));
    } else if (part.starts_with("*:")) {
      // The types as the notation writes a key's: read through a one-key notation.
      const notation::Signature one = notation::signature("{\"k\":" + std::string(part.substr(2)) + "}");
      const std::uint8_t more = one.keys.empty() ? 0 : one.keys.front().types;
      for (notation::Key& k : out.keys) {
        k.types = either(k.types, more);
        if (more == 0 || (more & notation::String) != 0) k.bounds.hex_colour = false;
      }
    } else if (part.starts_with("={")) {
      for (const notation::Key& k : notation::signature(part.substr(1), notation::Reading::Bounds).keys) {
        const auto known = std::ranges::find(out.keys, k.name, &notation::Key::name);
        if (known == out.keys.end()) {
          out.keys.push_back(k);
        } else {
          known->types = k.types;
          take_bounds(known->bounds, k.bounds);
          known->bounds.hex_colour = k.bounds.hex_colour;
        }
      }
    } else if (part.starts_with('-')) {
      std::erase_if(out.keys, [&](const notation::Key& k) { return k.name == part.substr(1); });
    } else if (part.starts_with('@')) {
      names_family = true;
      const installation::KeyFamily* family = installation::key_family(part.substr(1));
      if (!family) {
        named_all = false;
        continue;
      }
      merge(out, notation::signature(family->notation, notation::Reading::Bounds));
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
  resolve_families(out, 0);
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

std::string unknown_member(std::string_view path, const notation::Signature& members, std::string_view key) {
  const std::vector<std::string> names = key_names(members);
  std::vector<std::string> paths;
  for (const std::string& near : base::nearest_names(key, names)) paths.push_back(fmt::format("{}.{}", path, near));
  const std::string near = base::did_you_mean(paths);
  return fmt::format("unknown parameter `{}.{}`; `{}` takes {}", path, base::echoed(key), path, fmt::join(names, ", ")) +
         (near.empty() ? near : "; " + near);
}

std::string element_count(std::size_t n) { return fmt::format("{} element{}", n, n == 1 ? "" : "s"); }

std::string length_text(const notation::Bounds& b) {
  if (b.min_elements == b.max_elements) return element_count(b.max_elements);
  if (b.max_elements == std::numeric_limits<std::size_t>::max())
    return "at least " + element_count(b.min_elements);
  if (b.min_elements == 0) return "at most " + element_count(b.max_elements);
  return fmt::format("{} to {}", b.min_elements, element_count(b.max_elements));
}

// What the bounds of the key at `path` refuse of its value: an unknown member of a record, a member
// or an element of the wrong type, a list of the wrong length, a number outside its range. The
// types of a record's members are left to a command that words wrong types itself (`worded`); the
// other bounds are written for the check alone, and no handler words them.
std::optional<std::string> bounds_refusal(const std::string& path, const notation::Bounds& b, const Value& value,
                                          bool worded);

// What a family's reader refuses of a value whose key takes the family's records: any object, and a
// value of a type the key takes in no other form (a path named by its name is none of the path
// reader's).
std::optional<std::string> read_first(const notation::Key& key, const Value& value) {
  if (!key.bounds.reader || value.is_null() || readers_off) return std::nullopt;
  if (!value.is_object() && (key.types == 0 || (key.types & notation::type_of(value)) != 0))
    return std::nullopt;
  return key.bounds.reader(value);
}

// What the members of a record refuse of the record at `path`.
std::optional<std::string> members_refusal(const std::string& path, const notation::Signature& members,
                                           const Value& record, bool worded) {
  for (const auto& [key, member] : record.items()) {
    const notation::Key* named = members.find(key);
    if (!named) return unknown_member(path, members, key);
    if (member.is_null()) continue;
    if (auto own = read_first(*named, member)) return own;
    const std::string inner = fmt::format("{}.{}", path, key);
    if (!worded && named->types != 0 && (named->types & notation::type_of(member)) == 0)
      return fmt::format("`{}` must be {}, not {}", inner, notation::types_text(named->types),
                         base::json::shown(member));
    if (auto refused = bounds_refusal(inner, named->bounds, member, worded)) return refused;
  }
  return std::nullopt;
}

std::optional<std::string> bounds_refusal(const std::string& path, const notation::Bounds& b, const Value& value,
                                          bool worded) {
  if (value.is_object() && b.members && !b.open_members) {
    if (auto refused = members_refusal(path, *b.members, value, worded)) return refused;
  }
  if (value.is_array()) {
    if (value.size() < b.min_elements || value.size() > b.max_elements)
      return fmt::format("`{}` must have {}, not {}", path, length_text(b), value.size());
    for (std::size_t k = 0; k < value.size(); ++k) {
      if (b.element_types != 0 && (b.element_types & notation::type_of(value[k])) == 0) {
        return fmt::format("`{}[{}]` must be {}, not {}", path, k, notation::types_text(b.element_types),
                           base::json::shown(value[k]));
      }
      if (b.element_members && value[k].is_object()) {
        if (auto refused = members_refusal(fmt::format("{}[{}]", path, k), *b.element_members, value[k], worded))
          return refused;
      }
    }
  }
  if (value.is_string() && b.hex_colour && !params::parse_hex(value.get_ref<const std::string&>()))
    return fmt::format("`{}` must be a colour as \"#rrggbb\" or \"#rrggbbaa\", not {}", path,
                       base::json::shown(value));
  if (value.is_number() && (b.low || b.high)) {
    const double d = value.get<double>();
    const bool inside = (!b.low || d >= *b.low) && (!b.high || d <= *b.high);
    if (!inside || (b.whole && d != std::floor(d))) {
      return fmt::format("`{}` must be {} from {} to {}, not {}", path, b.whole ? "a whole number" : "a number",
                         base::format_number(b.low.value_or(-HUGE_VAL)), base::format_number(b.high.value_or(HUGE_VAL)),
                         base::json::shown(value));
    }
  }
  return std::nullopt;
}

std::optional<EngineError> refusal(const CommandSpec& spec, const notation::Signature& signature,
                                   const Value& params) {
  if (!params.is_object()) return std::nullopt;
  // The readers' reading is the check's, not the handler's: the census hears none of it.
  const param_census::Aside aside;
  if (spec.own_reader && !readers_off) {
    if (auto own = spec.own_reader(params)) return own;
  }
  for (const auto& [key, value] : params.items()) {
    std::uint8_t types = 0;
    const notation::Key* named = signature.find(key);
    if (named) {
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
    if (value.is_null()) continue;
    const bool declared = std::ranges::find(spec.worded_keys, key) != spec.worded_keys.end();
    const bool worded = type_check_off || declared;
    // A value the family's reader refuses is the command's to refuse where its family declared it
    // words the key itself (under the label its handler gives), and refused here in the reader's
    // words otherwise.
    if (auto own = named ? read_first(*named, value) : std::nullopt) {
      if (declared) continue;
      return EngineError::invalid_params(spec.id, *own);
    }
    if (types != 0 && (types & notation::type_of(value)) == 0) {
      if (worded) continue;
      return EngineError::invalid_params(
          spec.id, fmt::format("`{}` must be {}, not {}", key, notation::types_text(types), base::json::shown(value)));
    }
    // The Channels target, whether or not the notation names it; a command that words a wrong
    // target itself words its unknown members too.
    const bool channels_target = key == "target" && !worded && (!named || !named->bounds.any());
    const notation::Bounds* bounds = channels_target ? &target_bounds() : named ? &named->bounds : nullptr;
    if (bounds && bounds->any()) {
      if (auto refused = bounds_refusal(key, *bounds, value, worded))
        return EngineError::invalid_params(spec.id, *refused);
    }
    // A list the notation writes by its places holds no more than those: what follows them would be
    // read by nothing. Fewer are the command's to judge, as is any length of a list it judges itself;
    // a length the keys table gives has been held to above.
    const bool own_length = std::ranges::find(spec.worded_lengths, key) != spec.worded_lengths.end();
    if (named && !own_length && named->places != 0 && value.is_array() && value.size() > named->places &&
        named->bounds.min_elements == 0 && named->bounds.max_elements == std::numeric_limits<std::size_t>::max()) {
      return EngineError::invalid_params(
          spec.id, fmt::format("`{}` must have {}, not {}", key, element_count(named->places), value.size()));
    }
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

ReadersOff::ReadersOff() : was_(readers_off) {
  readers_off = true;
}
ReadersOff::~ReadersOff() {
  readers_off = was_;
}

}  // namespace testing

}  // namespace ostrel::engine::commands
