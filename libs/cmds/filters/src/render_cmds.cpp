#include "render_cmds.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <variant>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::render_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;

constexpr std::array<std::string_view, 34> TREE_NAMES{
    "Oak",          "Maple",         "Pine",          "Palm",         "Birch",         "Weeping Willow",
    "Cherry Blossom", "Bamboo",      "Cypress",       "Baobab",       "Ginkgo",        "Spruce",
    "Bare Winter Tree", "Apple",     "Acacia",        "Poplar",       "Elm",           "Magnolia",
    "Banana",       "Bonsai",        "Jacaranda",     "Autumn Maple", "Golden Autumn", "Olive",
    "Fir",          "Cedar",         "Lemon",         "Wisteria",     "Young Sapling", "Dead Tree",
    "Coconut Palm", "Shrub",         "Plum Blossom",  "Cloud Pine"};
constexpr std::array<std::string_view, 16> FRAME_MOTIFS{
    "vineWithFlowers", "vineWithLeaves", "ivy",   "roses",    "daisies",    "berries", "bamboo", "waves",
    "zigzag",          "dots",           "rope",  "scallops", "doubleLine", "snowflakes", "stars", "hearts"};
constexpr std::string_view FLAME_TYPES =
    "oneFlameAlongPath|multipleFlamesAlongPath|multipleFlamesPathDirections|multipleFlamesVariousLength|candleLight|"
    "multipleFlamesOneDirection";

// What a record member accepts.
struct Float {};
struct U32 {};
struct Bool {};
struct Colour {};
struct Keyword {
  std::string_view words;  // joined by '|'
};
using Kind = std::variant<Float, U32, Bool, Colour, Keyword>;
struct Member {
  std::string_view key;
  Kind kind;
};

constexpr Member FLAME[] = {{"flameType", Keyword{FLAME_TYPES}},
                            {"length", Float{}},
                            {"randomizeLength", Bool{}},
                            {"width", Float{}},
                            {"angle", Float{}},
                            {"interval", Float{}},
                            {"adjustIntervalForLoops", Bool{}},
                            {"color", Colour{}},
                            {"turbulent", Float{}},
                            {"jag", Float{}},
                            {"opacity", Float{}},
                            {"flameLines", Float{}},
                            {"flameBottomAlignment", Float{}},
                            {"flameStyle", Keyword{"normal|violent|flat"}},
                            {"flameShape", Keyword{"parallel|toCenter|spread|oval|pointed"}},
                            {"randomizeShapes", Bool{}},
                            {"seed", U32{}},
                            {"quality", U32{}}};
constexpr Member TREE[] = {{"baseTreeType", U32{}},     {"lightDirection", U32{}},    {"leavesAmount", Float{}},
                           {"leavesSize", Float{}},     {"branchesHeight", Float{}},  {"branchesThickness", Float{}},
                           {"defaultLeaves", Bool{}},   {"leavesColor", Colour{}},    {"customBranchColor", Bool{}},
                           {"branchesColor", Colour{}}, {"flatShading", Bool{}},      {"seed", U32{}},
                           {"x", Float{}},              {"y", Float{}},               {"size", Float{}}};
constexpr Member FRAME[] = {{"frame", U32{}},      {"margin", Float{}},    {"size", Float{}},
                            {"arrangement", Float{}}, {"lines", U32{}},     {"thickness", Float{}},
                            {"fade", Float{}},     {"vineColor", Colour{}}, {"flowerColor", Colour{}},
                            {"leafColor", Colour{}}, {"seed", U32{}}};

std::string describe(const Value& v) {
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.get<std::uint64_t>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.get<std::int64_t>());
  if (v.is_number_float()) return fmt::format("floating point `{}`", base::json::to_text(v, base::json::Layout::Compact));
  if (v.is_string()) return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "null";
}

// The record's reading: "invalid parameters: " and what the first bad member is.
EngineResult<void> read_record(const Value& map, std::span<const Member> members) {
  for (const Member& m : members) {
    const auto it = map.find(m.key);
    if (it == map.end()) continue;
    const Value& v = *it;
    std::string expected;
    if (std::holds_alternative<Float>(m.kind)) {
      if (v.is_number()) continue;
      expected = "f32";
    } else if (std::holds_alternative<U32>(m.kind)) {
      if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xffffffffu) continue;
      if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 0xffffffffll) continue;
      expected = "u32";
    } else if (std::holds_alternative<Bool>(m.kind)) {
      if (v.is_boolean()) continue;
      expected = "a boolean";
    } else if (std::holds_alternative<Colour>(m.kind)) {
      if (v.is_array() && v.size() == 4 && std::ranges::all_of(v, [](const Value& e) { return e.is_number(); }))
        continue;
      expected = "an array of 4 numbers";
    } else {
      const std::string_view words = std::get<Keyword>(m.kind).words;
      if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        std::string_view rest = words;
        bool found = false;
        while (!rest.empty() && !found) {
          const std::size_t bar = rest.find('|');
          found = rest.substr(0, bar) == s;
          rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
        }
        if (found) continue;
        std::string list;
        for (char c : words) list += c == '|' ? std::string("`, `") : std::string(1, c);
        return fail(EngineError::failed(
            fmt::format("invalid parameters: unknown variant `{}`, expected one of `{}` at `{}`", s, list, m.key)));
      }
      expected = "a keyword";
    }
    return fail(EngineError::failed(
        fmt::format("invalid parameters: invalid type: {}, expected {} at `{}`", describe(v), expected, m.key)));
  }
  return {};
}

std::string fold(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '-' || c == '_') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

int hex_pair(std::string_view s) {
  int v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return 0;
    v = v * 16 + d;
  }
  return v;
}

// The generators of the render effects are a later subsystem.
EngineResult<Value> decline(const engine::Session& session, std::string_view name) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  return fail(EngineError::failed(fmt::format("{} is not available in this build", name)));
}

}  // namespace

Value normalized(const Value& params, std::initializer_list<std::string_view> colour_keys) {
  Value copy = params.is_object() ? params : Value::object();
  for (const char* key : {"layer", "newLayer", "path"}) copy.erase(key);
  for (std::string_view key : colour_keys) {
    const auto it = copy.find(key);
    if (it == copy.end()) continue;
    const Value v = std::move(*it);
    copy.erase(it);
    std::array<float, 4> c{0, 0, 0, 1};
    if (v.is_array() && v.size() >= 3) {
      for (std::size_t i = 0; i < 3; ++i) c[i] = v[i].is_number() ? static_cast<float>(v[i].get<double>()) : 0.0f;
      if (v.size() > 3 && v[3].is_number()) c[3] = static_cast<float>(v[3].get<double>());
    } else if (v.is_string() && v.get_ref<const std::string&>().size() == 7 && v.get_ref<const std::string&>()[0] == '#') {
      const std::string_view s = v.get_ref<const std::string&>();
      for (std::size_t i = 0; i < 3; ++i) c[i] = static_cast<float>(hex_pair(s.substr(1 + 2 * i, 2))) / 255.0f;
    } else {
      continue;
    }
    Value out = Value::array();
    for (float f : c) out.push_back(f);
    copy[std::string(key)] = std::move(out);
  }
  return copy;
}

void index_param(Value& map, std::string_view key, std::span<const std::string_view> names) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return;
  const std::string wanted = fold(it->get_ref<const std::string&>());
  std::uint64_t position = 1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (fold(names[i]) == wanted) {
      position = i + 1;
      break;
    }
  }
  *it = position;
}

void whole_numbers(Value& map, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number_float()) continue;
    const double d = it->get<double>();
    if (!std::isfinite(d)) continue;
    const double r = std::round(d);
    if (r >= 0 && r <= 18446744073709551615.0) {
      *it = static_cast<std::uint64_t>(r);
    } else if (r >= -9223372036854775808.0 && r < 0) {
      *it = static_cast<std::int64_t>(r);
    }
  }
}

EngineResult<Value> run_flame(engine::Session& session, const Value& params) {
  Value map = normalized(params, {"color"});
  if (const auto custom = map.find("useCustomColor"); custom != map.end()) {
    if (custom->is_boolean() && !custom->get<bool>()) map.erase("color");
    map.erase("useCustomColor");
  }
  if (const auto q = map.find("quality"); q != map.end()) {
    if (q->is_number()) {
      *q = static_cast<std::uint64_t>(std::clamp(q->get<double>(), 0.0, 4.0));
    } else if (q->is_string()) {
      const std::string& s = q->get_ref<const std::string&>();
      *q = std::uint64_t{s == "draft" ? 0u : s == "low" ? 1u : s == "high" ? 3u : s == "fine" ? 4u : 2u};
    }
  }
  whole_numbers(map, {"seed"});
  if (auto ok = read_record(map, FLAME); !ok) return fail(std::move(ok.error()));
  return decline(session, "Flame");
}

EngineResult<Value> run_tree(engine::Session& session, const Value& params) {
  Value map = normalized(params, {"leavesColor", "branchesColor"});
  index_param(map, "baseTreeType", TREE_NAMES);
  if (map.contains("leavesColor") && !map.contains("defaultLeaves")) map["defaultLeaves"] = false;
  if (map.contains("branchesColor") && !map.contains("customBranchColor")) map["customBranchColor"] = true;
  whole_numbers(map, {"baseTreeType", "lightDirection", "seed"});
  if (auto ok = read_record(map, TREE); !ok) return fail(std::move(ok.error()));
  return decline(session, "Tree");
}

EngineResult<Value> run_frame(engine::Session& session, const Value& params) {
  Value map = normalized(params, {"vineColor", "flowerColor", "leafColor"});
  index_param(map, "frame", FRAME_MOTIFS);
  whole_numbers(map, {"frame", "lines", "seed"});
  if (auto ok = read_record(map, FRAME); !ok) return fail(std::move(ok.error()));
  return decline(session, "Picture Frame");
}

}  // namespace ostrel::cmds::render_cmds
