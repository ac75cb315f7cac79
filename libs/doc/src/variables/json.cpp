/*
 * Reads and writes data values as flat JSON objects with the members `variable`, `kind` and
 * `value`, and emits the codecs of the other variable types. On reading, the kind selects the
 * payload type that `value` must have; on writing, the active alternative of the variant selects
 * the kind. Reading stops at the first error.
 */
#include "ostrel/doc/variables/json.hpp"

namespace ostrel::base::json {
namespace {

using doc::variables::DataValue;
using doc::variables::PixelsValue;
using doc::variables::TextValue;
using doc::variables::VisibilityValue;

// The order matters: read branches on the position in this table, and write indexes it with the
// variant's index, so it must match the order of the variant's alternatives.
constexpr std::array<std::string_view, 3> VALUE_KINDS{"visibility", "text", "pixels"};

}  // namespace

Result<DataValue> Codec<DataValue>::read(const Value& v) {
  if (!is_object(v)) return std::unexpected(invalid_type(v, "struct DataValue"));
  DataValue out;

  // Members are checked in the order variable, kind, value, which decides the error reported when
  // several are wrong. Other members are ignored.
  const Value* variable = member(v, "variable");
  if (!variable) return std::unexpected(missing_field("variable"));
  auto name = Codec<std::string>::read(*variable);
  if (!name) return std::unexpected(std::move(name.error()));
  out.variable = std::move(*name);

  const Value* kind = member(v, "kind");
  if (!kind) return std::unexpected(missing_field("kind"));
  if (!is_string(*kind)) return std::unexpected(invalid_type(*kind, "variant identifier"));
  const std::string_view tag = as_string(*kind);
  std::size_t index = 0;
  while (index < VALUE_KINDS.size() && VALUE_KINDS[index] != tag) ++index;
  if (index == VALUE_KINDS.size()) return std::unexpected(unknown_variant(tag, VALUE_KINDS));

  const Value* payload = member(v, "value");
  if (!payload) return std::unexpected(missing_field("value"));
  // Only visibility takes a boolean. The other two kinds both carry a string, so they share the
  // read below and differ only in the type that wraps it.
  if (index == 0) {
    auto b = Codec<bool>::read(*payload);
    if (!b) return std::unexpected(std::move(b.error()));
    out.value = VisibilityValue{*b};
    return out;
  }
  auto s = Codec<std::string>::read(*payload);
  if (!s) return std::unexpected(std::move(s.error()));
  if (index == 1) {
    out.value = TextValue{std::move(*s)};
  } else {
    out.value = PixelsValue{std::move(*s)};
  }
  return out;
}

void Codec<DataValue>::write(Writer& w, const DataValue& x) {
  w.begin_object();
  w.key("variable");
  w.string(x.variable);
  w.key("kind");
  w.string(VALUE_KINDS[x.value.index()]);
  w.key("value");
  std::visit(
      [&](const auto& payload) {
        using P = std::remove_cvref_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, VisibilityValue>) {
          w.boolean(payload.visible);
        } else if constexpr (std::is_same_v<P, TextValue>) {
          w.string(payload.text);
        } else {
          // This branch takes whatever type is left, so a new alternative without a path member
          // would not compile.
          w.string(payload.path);
        }
      },
      x.value);
  w.end_object();
}


template struct RecordCodec<doc::variables::Visibility>;
template struct RecordCodec<doc::variables::TextReplacement>;
template struct RecordCodec<doc::variables::PixelReplacement>;
template struct RecordCodec<doc::variables::VariableDef>;
template struct RecordCodec<doc::variables::DataSet>;
template struct RecordCodec<doc::variables::Variables>;
template struct TaggedCodec<doc::variables::VarKind>;

}  // namespace ostrel::base::json
