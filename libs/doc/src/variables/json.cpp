#include "ostrel/doc/variables/json.hpp"

namespace ostrel::base::json {
namespace {

using doc::variables::DataValue;
using doc::variables::PixelsValue;
using doc::variables::TextValue;
using doc::variables::VisibilityValue;

constexpr std::array<std::string_view, 3> kValueKinds{"visibility", "text", "pixels"};

const Value* find(const Value& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<DataValue> Codec<DataValue>::read(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct DataValue"));
  DataValue out;

  const Value* variable = find(v, "variable");
  if (!variable) return std::unexpected(missing_field("variable"));
  auto name = Codec<std::string>::read(*variable);
  if (!name) return std::unexpected(std::move(name.error()));
  out.variable = std::move(*name);

  const Value* kind = find(v, "kind");
  if (!kind) return std::unexpected(missing_field("kind"));
  if (!kind->is_string()) return std::unexpected(invalid_type(*kind, "variant identifier"));
  const auto& tag = kind->get_ref<const std::string&>();
  std::size_t index = 0;
  while (index < kValueKinds.size() && kValueKinds[index] != tag) ++index;
  if (index == kValueKinds.size()) return std::unexpected(unknown_variant(tag, kValueKinds));

  const Value* payload = find(v, "value");
  if (!payload) return std::unexpected(missing_field("value"));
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

Ordered Codec<DataValue>::write(const DataValue& x, FloatStyle) {
  Ordered o = Ordered::object();
  o["variable"] = x.variable;
  o["kind"] = std::string(kValueKinds[x.value.index()]);
  std::visit(
      [&](const auto& payload) {
        using P = std::remove_cvref_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, VisibilityValue>) {
          o["value"] = payload.visible;
        } else if constexpr (std::is_same_v<P, TextValue>) {
          o["value"] = payload.text;
        } else {
          o["value"] = payload.path;
        }
      },
      x.value);
  return o;
}

}  // namespace ostrel::base::json
