// Reading a manifest. The text is first parsed whole, which checks its syntax and gives the
// reader's positioned messages; then its top-level members, and those of "params", are walked in
// the order written (the runtime JSON value keeps keys sorted and merges repeats, but parameters
// keep their written order and a repeated name is kept twice).
#include "ostrel/plugins/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/utf8.hpp"

namespace ostrel::plugins {
namespace {

using base::json::Value;
namespace json = base::json;

// Repeated names each take a place, since the count is of declarations rather than of distinct
// names.
constexpr std::size_t MAX_PARAMS = 64;

// Manifest errors blame what the plug-in declares about itself, while the Params errors of the
// next helper blame the values a caller hands to it.
Error manifest_error(std::string detail) { return {Error::Kind::Manifest, std::move(detail)}; }
Error params_error(std::string detail) { return {Error::Kind::Params, std::move(detail)}; }

// ---- Walking validated JSON text -----------------------------------------------------------------

std::size_t skip_ws(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
  return i;
}

std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size() && t[i] != '"'; ++i)
    if (t[i] == '\\') ++i;
  return i + 1;
}

// The end of the value that starts at i (the text is known to be valid JSON).
std::size_t skip_value(std::string_view t, std::size_t i) {
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    // Braces and brackets share one counter. That suffices because the text was parsed before, so
    // each opener is known to have its matching closer.
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      // Strings are jumped whole, so that a brace or bracket inside one does not change the depth.
      if (c == '"') {
        i = skip_string(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  // Numbers, true, false and null have no closing mark of their own; they run up to a comma, a
  // closing brace or bracket, or white space.
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\n' &&
         t[i] != '\t' && t[i] != '\r')
    ++i;
  return i;
}

// One member of an object, kept as offsets into the whole manifest text, so that errors can be
// placed in the file and the value parsed again on its own. Both end offsets are one past the last
// byte.
struct RawMember {
  std::string key;
  std::size_t key_end = 0;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
};

// The members of the object that opens at `open`, in the order written; `end` receives the
// position after its closing brace.
std::vector<RawMember> members(std::string_view t, std::size_t open, std::size_t& end) {
  // Only this object's own members are collected; nested objects are stepped over by skip_value.
  // For `{}` the loop does not run and `end` lands just behind the brace.
  std::vector<RawMember> out;
  std::size_t i = skip_ws(t, open + 1);
  while (i < t.size() && t[i] != '}') {
    // From the second round on, `i` rests on the comma that follows the previous value.
    if (t[i] == ',') i = skip_ws(t, i + 1);
    RawMember m;
    const std::size_t key_begin = i;
    m.key_end = skip_string(t, i);
    auto key = json::parse(t.substr(key_begin, m.key_end - key_begin));
    m.key = key && key->is_string() ? key->get<std::string>() : std::string();
    i = skip_ws(t, m.key_end) + 1;  // the colon
    m.value_begin = skip_ws(t, i);
    m.value_end = skip_value(t, m.value_begin);
    i = skip_ws(t, m.value_end);
    out.push_back(std::move(m));
  }
  end = i + 1;
  return out;
}

// " at line {} column {}" of a position, counted as the JSON reader counts.
std::string at(std::string_view t, std::size_t pos) {
  std::size_t line = 1, col = 0;
  for (std::size_t k = 0; k < pos && k < t.size(); ++k) {
    if (t[k] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return fmt::format(" at line {} column {}", line, col);
}

// A failure of the JSON reading step, with its position.
struct ReadFailure {
  std::string message;
  // An offset into the whole manifest text, or npos when the message needs no position added.
  std::size_t pos;
};

// Parses the member's own slice of text instead of looking the key up in the parsed document,
// where repeated keys are already merged. If the slice does not parse, a default Value stands in.
Value value_of(std::string_view t, const RawMember& m) {
  auto v = json::parse(t.substr(m.value_begin, m.value_end - m.value_begin));
  return v ? std::move(*v) : Value();
}

// ---- Parameter declarations ----------------------------------------------------------------------

constexpr std::array<std::string_view, 4> PARAM_TYPES{"number", "int", "bool", "choice"};

// A number parameter must state its min, max and default, so a missing field is an error here,
// unlike in int_field. Whole numbers are taken as well as fractions.
std::expected<double, std::string> number_field(const Value& spec, std::string_view key) {
  const Value* v = json::member(spec, key);
  if (!v) return std::unexpected(json::missing_field(key).message());
  if (!v->is_number()) return std::unexpected(json::invalid_type(*v, "f64").message());
  return v->get<double>();
}

// A missing field is no error: it yields `absent`, for which read_param passes the value the field
// already holds.
std::expected<std::int64_t, std::string> int_field(const Value& spec, std::string_view key, std::int64_t absent) {
  const Value* v = json::member(spec, key);
  if (!v) return absent;
  auto r = json::read<std::int64_t>(*v);
  if (!r) return std::unexpected(r.error().message());
  return *r;
}

// Reads one declaration by its "type" tag. Only the form of the fields is checked here; whether
// ranges and defaults make sense is left to validate.
std::expected<ParamSpec, std::string> read_param(const Value& spec) {
  if (!spec.is_object()) return std::unexpected(json::invalid_type(spec, "internally tagged enum ParamSpec").message());
  const Value* type = json::member(spec, "type");
  if (!type) return std::unexpected(json::missing_field("type").message());
  auto variant = json::detail::read_variant(*type, PARAM_TYPES);
  if (!variant) return std::unexpected(variant.error().message());
  // The number is the position in PARAM_TYPES, so the cases must stay in the order of that array;
  // `default` is its last entry, "choice".
  switch (*variant) {
    case 0: {
      NumberParam p;
      for (auto [key, out] : {std::pair{"min", &p.min}, {"max", &p.max}, {"default", &p.default_value}}) {
        auto v = number_field(spec, key);
        if (!v) return std::unexpected(v.error());
        *out = *v;
      }
      return p;
    }
    case 1: {
      IntParam p;
      for (auto [key, out] : {std::pair{"min", &p.min}, {"max", &p.max}, {"default", &p.default_value}}) {
        // `*out` still has its initial value from IntParam, which is therefore what an unstated
        // min, max or default comes to.
        auto v = int_field(spec, key, *out);
        if (!v) return std::unexpected(v.error());
        *out = *v;
      }
      return p;
    }
    case 2: {
      BoolParam p;
      if (const Value* v = json::member(spec, "default")) {
        auto b = json::read<bool>(*v);
        if (!b) return std::unexpected(b.error().message());
        p.default_value = *b;
      }
      return p;
    }
    default: {
      ChoiceParam p;
      const Value* options = json::member(spec, "options");
      if (!options) return std::unexpected(json::missing_field("options").message());
      auto list = json::read<std::vector<std::string>>(*options);
      if (!list) return std::unexpected(list.error().message());
      p.options = std::move(*list);
      // Without a default the field keeps its initial state; resolve_params then falls back on the
      // first option if it is empty.
      if (const Value* v = json::member(spec, "default")) {
        auto d = json::read<std::optional<std::string>>(*v);
        if (!d) return std::unexpected(d.error().message());
        p.default_value = std::move(*d);
      }
      return p;
    }
  }
}

// Turns the "params" member into a list in written order. Null counts as no parameters, the same
// as leaving the member out.
std::expected<std::vector<std::pair<std::string, ParamSpec>>, ReadFailure> ordered_params(std::string_view t,
                                                                                           const RawMember& m) {
  std::vector<std::pair<std::string, ParamSpec>> out;
  const Value whole = value_of(t, m);
  if (whole.is_null()) return out;
  if (!whole.is_object())
    return std::unexpected(ReadFailure{json::invalid_type(whole, "an object of parameter specs").message(), m.value_end});
  std::size_t end = 0;
  for (const RawMember& p : members(t, m.value_begin, end)) {
    // Checked before the declaration is read, so 64 are accepted and the 65th fails whatever it
    // holds.
    if (out.size() == MAX_PARAMS)
      return std::unexpected(ReadFailure{fmt::format("too many parameters (limit {})", MAX_PARAMS), p.value_end});
    // A declaration repeating one of its own fields is refused, as the record reader refuses it.
    auto spec = json::parse(t.substr(p.value_begin, p.value_end - p.value_begin), json::Duplicates::Refuse);
    if (!spec) {
      std::string message = spec.error().message();
      // The parser saw only this slice, so the position in its message counts from the start of
      // the declaration. It is cut off, and value_end lets the caller add the position in the
      // whole text. If the message has no such part, rfind gives npos, min turns that into the
      // message's length, and nothing is erased.
      message.erase(std::min(message.size(), message.rfind(" at line ")));
      return std::unexpected(ReadFailure{std::move(message), p.value_end});
    }
    auto read = read_param(*spec);
    if (!read) return std::unexpected(ReadFailure{std::move(read.error()), p.value_end});
    out.emplace_back(p.key, std::move(*read));
  }
  return out;
}

// ---- Checks --------------------------------------------------------------------------------------

bool white_space(char32_t c) {
  // The code points with Unicode's White_Space property. The first range, tab to carriage return,
  // also counts as control characters, which matters in name_ok.
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The C0 range, then DEL together with the C1 range.
bool control(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f); }

// Unicode's format characters (category Cf).
bool format_char(char32_t c) {
  // Both ends of each pair belong to the range, so a single character is written as a pair of
  // equal values.
  static constexpr std::pair<char32_t, char32_t> RANGES[] = {
      {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},     {0x6dd, 0x6dd},     {0x70f, 0x70f},
      {0x890, 0x891},     {0x8e2, 0x8e2},     {0x180e, 0x180e},   {0x200b, 0x200f},   {0x202a, 0x202e},
      {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
      {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
      {0xe0020, 0xe007f},
  };
  for (const auto& [lo, hi] : RANGES)
    if (c >= lo && c <= hi) return true;
  return false;
}

// Characters that show nothing though they are neither white space nor control or format ones.
bool blank(char32_t c) {
  // Among them are the Hangul fillers and the variation selectors. name_ok lets them stand in a
  // name but does not count them as visible.
  return c == 0x34f || c == 0x115f || c == 0x1160 || c == 0x17b4 || c == 0x17b5 || (c >= 0x180b && c <= 0x180f) ||
         c == 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xffa0 || (c >= 0xe0100 && c <= 0xe01ef);
}

// Each step moves on by the length the decoder reports, so the result has one entry per character,
// however many bytes it took.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, i, base::Utf8Invalid::Replace);
    out.push_back(c.value);
    i += c.length;
  }
  return out;
}

// White space at both ends is left out of the check and of the 64 character limit, though the name
// itself is stored as written. Because trimming comes first, a tab before "Blur" is accepted,
// while one between its letters is refused as a control character. An empty or all-space name
// leaves nothing visible and fails.
bool name_ok(std::string_view name) {
  std::vector<char32_t> cs = code_points(name);
  std::size_t b = 0, e = cs.size();
  while (b < e && white_space(cs[b])) ++b;
  while (e > b && white_space(cs[e - 1])) --e;
  bool visible = false;
  for (std::size_t i = b; i < e; ++i) {
    const char32_t c = cs[i];
    // The zero-width non-joiner and joiner are format characters that real text needs, in some
    // scripts and in joined emoji. They are let through, but a name made of them alone is still
    // refused.
    const bool joiner = c == 0x200c || c == 0x200d;
    if (control(c) || (format_char(c) && !joiner)) return false;
    if (!white_space(c) && !format_char(c) && !blank(c)) visible = true;
  }
  return visible && e - b <= 64;
}

// Only ASCII passes, so the byte length equals the number of characters. The registry uses this id
// as its key.
bool id_ok(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// A leading underscore and the names "id" and "layer" are refused, while a leading digit is fine.
// As no quote or backslash can pass, params_notation may write the name between quotes without
// escaping it.
bool param_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '_' || name == "id" || name == "layer") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Returns the first problem found, or nothing when the manifest may be used. resolve_params relies
// on what is settled here: ranges are in order and each choice has at least one option.
std::optional<Error> validate(const Manifest& m) {
  if (!id_ok(m.id))
    return manifest_error(fmt::format("invalid id {}: use 1-64 characters from A-Z a-z 0-9 . _ -", base::debug_quoted(m.id)));
  if (!name_ok(m.name)) return manifest_error("`name` must be 1-64 printable characters");
  // These lengths are in bytes, whereas `name` is measured in code points.
  if (m.version.size() > 32 || m.description.size() > 1024 || m.author.size() > 128)
    return manifest_error("`version`, `description` or `author` is too long");
  if (m.overlap > 256) return manifest_error(fmt::format("`overlap` {} exceeds {}", m.overlap, 256));
  for (const auto& [name, spec] : m.params) {
    if (!param_name_ok(name)) return manifest_error(fmt::format("invalid parameter name {}", base::debug_quoted(name)));
    const std::string bad_range = fmt::format("parameter `{}`: bad range", name);
    if (const auto* n = std::get_if<NumberParam>(&spec)) {
      // std::clamp in resolve_params is undefined when min exceeds max, so such a range must not
      // get through. Equal bounds are allowed. A default outside the range is not refused; it is
      // clamped when used, so 0 to 10 with default 20 resolves to 10.
      if (!std::isfinite(n->min) || !std::isfinite(n->max) || !std::isfinite(n->default_value) || n->min > n->max)
        return manifest_error(bad_range);
    } else if (const auto* i = std::get_if<IntParam>(&spec)) {
      if (i->min > i->max) return manifest_error(bad_range);
    } else if (const auto* c = std::get_if<ChoiceParam>(&spec)) {
      const bool bad = c->options.empty() || c->options.size() > 64 ||
                       std::any_of(c->options.begin(), c->options.end(), [](const std::string& o) {
                         // params_notation puts the options between quotes and parts them with |,
                         // so neither character may occur inside one.
                         return o.empty() || o.find('|') != std::string::npos || o.find('"') != std::string::npos;
                       });
      if (bad)
        return manifest_error(
            fmt::format("parameter `{}`: choices must be 1-64 non-empty strings without | or \"", name));
      if (c->default_value &&
          std::find(c->options.begin(), c->options.end(), *c->default_value) == c->options.end())
        return manifest_error(fmt::format("parameter `{}`: default is not one of the options", name));
    }
  }
  return std::nullopt;
}

// ---- The record ----------------------------------------------------------------------------------

constexpr std::array<std::string_view, 9> FIELDS{"id",     "name",   "version", "kind", "description",
                                                 "author", "params", "overlap", "area"};

// Fills a Manifest from the text. The full parse comes first because the walking helpers assume
// valid JSON; after that, members are handled in written order, so of several faults in them the
// earliest in the text is reported.
std::expected<Manifest, ReadFailure> read_record(std::string_view t) {
  auto doc = json::parse(t);
  // A syntax message already names its place, and npos tells Manifest::parse not to add another.
  if (!doc) return std::unexpected(ReadFailure{doc.error().message(), std::string_view::npos});
  const std::size_t open = skip_ws(t, 0);
  if (!doc->is_object())
    return std::unexpected(ReadFailure{json::invalid_type(*doc, "struct Manifest").message(), skip_value(t, open)});
  std::size_t end = 0;
  const std::vector<RawMember> raw = members(t, open, end);
  Manifest m;
  // Runs parallel to FIELDS: seen[k] says whether FIELDS[k] has occurred.
  std::array<bool, FIELDS.size()> seen{};
  for (const RawMember& member : raw) {
    const auto field = std::find(FIELDS.begin(), FIELDS.end(), member.key);
    // Unknown members are passed over, even when repeated; only the known fields must be unique.
    if (field == FIELDS.end()) continue;
    const std::size_t k = static_cast<std::size_t>(field - FIELDS.begin());
    if (seen[k]) return std::unexpected(ReadFailure{json::duplicate_field(member.key).message(), member.key_end});
    seen[k] = true;
    auto fail = [&](const json::Error& e) { return std::unexpected(ReadFailure{e.message(), member.value_end}); };
    if (member.key == "params") {
      auto params = ordered_params(t, member);
      // These failures already carry the position of the declaration at fault, so they are handed
      // on unchanged and do not go through `fail`.
      if (!params) return std::unexpected(std::move(params.error()));
      m.params = std::move(*params);
      continue;
    }
    const Value v = value_of(t, member);
    if (member.key == "kind") {
      static constexpr std::array<std::string_view, 1> KINDS{"filter"};
      // The kind is checked but not stored, as "filter" is the only one accepted.
      if (auto r = json::detail::read_variant(v, KINDS); !r) return fail(r.error());
    } else if (member.key == "area") {
      static constexpr std::array<std::string_view, 2> AREAS{"content", "canvas"};
      auto r = json::detail::read_variant(v, AREAS);
      if (!r) return fail(r.error());
      // The position in AREAS is cast straight to the enum, so Area must number its values in the
      // same order: content 0, canvas 1.
      m.area = static_cast<Area>(*r);
    } else if (member.key == "overlap") {
      auto r = json::read<std::uint32_t>(v);
      if (!r) return fail(r.error());
      m.overlap = *r;
    } else {
      auto r = json::read<std::string>(v);
      if (!r) return fail(r.error());
      // Only the text fields of FIELDS reach this branch, so what is left at the end is "author".
      // A text field added to FIELDS needs its own line here, or it would be written into the
      // author.
      std::string* out = member.key == "id"            ? &m.id
                         : member.key == "name"        ? &m.name
                         : member.key == "version"     ? &m.version
                         : member.key == "description" ? &m.description
                                                       : &m.author;
      *out = std::move(*r);
    }
  }
  // Checked after the walk, so a malformed member is reported before a missing one. The position
  // given is just behind the closing brace. The other fields may be absent and then keep the
  // initial values of Manifest.
  for (std::string_view required : {"id", "name", "kind"}) {
    const std::size_t k = static_cast<std::size_t>(std::find(FIELDS.begin(), FIELDS.end(), required) - FIELDS.begin());
    if (!seen[k]) return std::unexpected(ReadFailure{json::missing_field(required).message(), end});
  }
  return m;
}

std::string must_be(std::string_view name, std::string_view what) { return fmt::format("`{}` must be {}", name, what); }

}  // namespace

// The cheap checks come first: an oversized input is refused before any of it is decoded or
// parsed. Then read_record deals with form and validate with meaning, so a Manifest is returned
// only when both have passed.
std::expected<Manifest, Error> Manifest::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > MAX_MANIFEST_BYTES)
    return std::unexpected(manifest_error(fmt::format("manifest is {} bytes (limit {})", bytes.size(), MAX_MANIFEST_BYTES)));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!base::is_utf8(text)) return std::unexpected(manifest_error("manifest is not UTF-8"));
  auto record = read_record(text);
  if (!record) {
    const ReadFailure& f = record.error();
    // The reader's own syntax messages carry their position already.
    std::string message = f.pos == std::string_view::npos ? f.message : f.message + at(text, f.pos);
    return std::unexpected(manifest_error("manifest: " + message));
  }
  // These errors concern the finished record, not a spot in the text, so they carry no line and
  // column.
  if (auto bad = validate(*record)) return std::unexpected(std::move(*bad));
  return std::move(*record);
}

// Builds an object with a value for each declared parameter: the given one if present, otherwise
// the default. Numbers out of range are pulled to the nearest bound, while a wrong type or an
// unknown choice is an error. Keys that were not declared are ignored here; check_names is the one
// that reports them.
std::expected<Value, Error> Manifest::resolve_params(const Value& given) const {
  if (!given.is_null() && !given.is_object()) return std::unexpected(params_error("plug-in parameters must be a JSON object"));
  Value out = Value::object();
  // When a name is declared twice, both declarations check the given value, and the later one
  // overwrites the result of the earlier.
  for (const auto& [name, spec] : params) {
    const Value* v = given.is_object() ? json::member(given, name) : nullptr;
    if (const auto* n = std::get_if<NumberParam>(&spec)) {
      if (v && !v->is_number()) return std::unexpected(params_error(must_be(name, "a number")));
      // The default is clamped too, as validate does not require it to lie in the range.
      out[name] = std::clamp(v ? v->get<double>() : n->default_value, n->min, n->max);
    } else if (const auto* i = std::get_if<IntParam>(&spec)) {
      if (v && !v->is_number()) return std::unexpected(params_error(must_be(name, "a number")));
      std::int64_t r;
      if (v) {
        // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
        const double x = std::round(v->get<double>());
        // The bounds are compared as doubles before the cast, because casting a double beyond the
        // 64-bit range is undefined. With the largest int64 as max, the bound converts to 2^63, so
        // an input of 1e30 takes the max branch and only smaller values reach the cast.
        if (x <= static_cast<double>(i->min)) {
          r = i->min;
        } else if (x >= static_cast<double>(i->max)) {
          r = i->max;
        } else {
          r = static_cast<std::int64_t>(x);
        }
      } else {
        r = std::clamp(i->default_value, i->min, i->max);
      }
      out[name] = r;
    } else if (const auto* b = std::get_if<BoolParam>(&spec)) {
      if (v && !v->is_boolean()) return std::unexpected(params_error(must_be(name, "true or false")));
      out[name] = v ? v->get<bool>() : b->default_value;
    } else if (const auto* c = std::get_if<ChoiceParam>(&spec)) {
      if (v && !v->is_string()) return std::unexpected(params_error(must_be(name, "a string")));
      if (v) {
        const std::string& s = v->get_ref<const std::string&>();
        // The match is exact, including upper and lower case.
        if (std::find(c->options.begin(), c->options.end(), s) == c->options.end()) {
          std::string list;
          for (std::size_t k = 0; k < c->options.size(); ++k) list += (k ? ", " : "") + c->options[k];
          return std::unexpected(params_error(fmt::format("`{}` must be one of {}", name, list)));
        }
        out[name] = s;
      } else {
        // validate refuses an empty option list, so front() has something to return.
        out[name] = c->default_value ? *c->default_value : c->options.front();
      }
    }
  }
  return out;
}

// Reports the first key in `given` that no parameter declares, and lists the declared names.
// Anything other than an object passes, since resolve_params judges that.
std::expected<void, Error> Manifest::check_names(const Value& given) const {
  if (!given.is_object()) return {};
  // Gathers each name once, so that a parameter declared twice is not listed twice in the message.
  std::vector<std::string> names;
  for (const auto& [name, spec] : params)
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  for (const auto& [key, value] : given.items()) {
    if (std::find(names.begin(), names.end(), key) != names.end()) continue;
    if (names.empty())
      return std::unexpected(
          params_error(fmt::format("unknown parameter `{}`; the plug-in takes no parameters", base::echoed(key))));
    std::string message = fmt::format("unknown parameter `{}`; it takes {}", base::echoed(key), fmt::join(names, ", "));
    if (const std::string hint = base::did_you_mean(base::nearest_names(key, names)); !hint.empty())
      message += "; " + hint;
    return std::unexpected(params_error(std::move(message)));
  }
  return {};
}

// Writes the declarations as one compact line. An integer n with default 3 gives {"n":int=3}; its
// range is not shown, unlike that of a number, which is written min..max=default.
std::string Manifest::params_notation() const {
  std::string out = "{";
  for (std::size_t k = 0; k < params.size(); ++k) {
    const auto& [name, spec] = params[k];
    if (k) out += ',';
    out += '"' + name + "\":";
    if (const auto* n = std::get_if<NumberParam>(&spec)) {
      out += base::format_number(n->min) + ".." + base::format_number(n->max) + "=" + base::format_number(n->default_value);
    } else if (const auto* i = std::get_if<IntParam>(&spec)) {
      out += "int=" + std::to_string(i->default_value);
    } else if (const auto* b = std::get_if<BoolParam>(&spec)) {
      out += b->default_value ? "bool=true" : "bool=false";
    } else if (const auto* c = std::get_if<ChoiceParam>(&spec)) {
      std::vector<std::string> options = c->options;
      if (c->default_value) {
        const auto it = std::find(options.begin(), options.end(), *c->default_value);
        // Moves the default to the front and keeps the others in order: a, b, c with default c is
        // written "c|a|b". The first option shown is thus the one resolve_params uses when no
        // value is given, whether or not a default was declared.
        if (it != options.end()) std::rotate(options.begin(), it, it + 1);
      }
      out += '"';
      for (std::size_t i = 0; i < options.size(); ++i) out += (i ? "|" : "") + options[i];
      out += '"';
    }
  }
  return out + "}";
}

}  // namespace ostrel::plugins
