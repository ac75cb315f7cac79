/*
 * Turns text styles into JSON attribute objects, applies partial attribute objects over a style
 * and finds the attributes in which two styles differ. The work goes through the style's codec: a
 * style is written to an object, keys are replaced or compared there, and a merged object is read
 * back as a typed style. The style sheet link is left out of objects and diffs and ignored on
 * apply, so these functions never change a link.
 */
#include "ostrel/doc/text/style_attrs.hpp"

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/text/json.hpp"

namespace ostrel::doc::text_styles {
namespace json = base::json;

namespace {

constexpr std::string_view LINK = "style_sheet";

// The key as the debug text of a string shows it: quoted, with quotes, backslashes and control
// characters escaped, the way the reader's own messages quote strings.
std::string quoted(const std::string& key) {
  constexpr std::string_view prefix = "string ";
  return json::describe(json::Value(key)).substr(prefix.size());
}

template <StyleKind S>
json::Value object_of(const S& style) {
  json::Value o = json::value_of(style);
  o.erase(std::string(LINK));
  return o;
}

template <StyleKind S>
json::Result<S> apply_over(const S& style, const json::Value& attrs) {
  if (!attrs.is_object()) return std::unexpected(json::invalid_type(attrs, "a map"));
  json::Value o = json::value_of(style);
  // Every key is checked before any value is, so a bad key is reported over a bad value.
  for (auto it = attrs.begin(); it != attrs.end(); ++it) {
    if (it.key() == LINK) continue;
    // The written style doubles as the list of known keys, so a key that the codec does not write
    // is rejected as unknown.
    if (!o.contains(it.key())) {
      return std::unexpected(json::Error(fmt::format("unknown style attribute {}", quoted(it.key()))));
    }
  }
  for (auto it = attrs.begin(); it != attrs.end(); ++it) {
    if (it.key() != LINK) o[it.key()] = it.value();
  }
  // Bad values surface here, when the merged object is read; the input style is untouched either
  // way.
  return json::read<S>(o);
}

template <StyleKind S>
json::Value diff(const S& a, const S& b) {
  json::Value oa = object_of(a);
  json::Value ob = object_of(b);
  json::Value out = json::Value::object();
  for (auto it = oa.begin(); it != oa.end(); ++it) {
    auto other = ob.find(it.key());
    // The value is taken from `a`, so a size of 12 in `a` against 10 in `b` yields 12. A key that
    // only `b` has is not recorded.
    if (other == ob.end() || *other != it.value()) out[it.key()] = it.value();
  }
  return out;
}

}  // namespace

json::Value object(const text::CharStyle& style) {
  return object_of(style);
}
json::Value object(const text::ParagraphStyle& style) {
  return object_of(style);
}

json::Result<text::CharStyle> apply_attrs(const text::CharStyle& style, const json::Value& attrs) {
  return apply_over(style, attrs);
}
json::Result<text::ParagraphStyle> apply_attrs(const text::ParagraphStyle& style, const json::Value& attrs) {
  return apply_over(style, attrs);
}

template <StyleKind S>
json::Result<void> validate(const json::Value& attrs) {
  // A default style supplies the attributes that are not given; the merged style is dropped and
  // only the error is kept.
  auto r = apply_over(S{}, attrs);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}
template json::Result<void> validate<text::CharStyle>(const json::Value& attrs);
template json::Result<void> validate<text::ParagraphStyle>(const json::Value& attrs);

json::Value diff_attrs(const text::CharStyle& a, const text::CharStyle& b) {
  return diff(a, b);
}
json::Value diff_attrs(const text::ParagraphStyle& a, const text::ParagraphStyle& b) {
  return diff(a, b);
}

}  // namespace ostrel::doc::text_styles
