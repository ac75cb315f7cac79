/*
 * Keeps a JSON value behind an owning pointer, with copies that duplicate the value and moves that
 * take the pointer, so a moved-from box is left empty and reads as JSON null.
 */
#include "ostrel/doc/text/json_box.hpp"

#include <nlohmann/json.hpp>

namespace ostrel::doc::text_styles {
namespace {

const base::json::Value& null_value() {
  static const base::json::Value null;
  return null;
}

}  // namespace

JsonBox::JsonBox() : v_(std::make_unique<base::json::Value>()) {}
JsonBox::JsonBox(const base::json::Value& v) : v_(std::make_unique<base::json::Value>(v)) {}
JsonBox::JsonBox(base::json::Value&& v) : v_(std::make_unique<base::json::Value>(std::move(v))) {}
JsonBox::JsonBox(const JsonBox& other) : v_(std::make_unique<base::json::Value>(other.get())) {}
JsonBox::JsonBox(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(const JsonBox& other) {
  if (this != &other) v_ = std::make_unique<base::json::Value>(other.get());
  return *this;
}
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept = default;
JsonBox::~JsonBox() = default;

JsonBox JsonBox::object() {
  return JsonBox(base::json::Value::object());
}

const base::json::Value& JsonBox::get() const {
  // Copying and comparing come through here as well, so both work on a moved-from box.
  return v_ ? *v_ : null_value();
}

base::json::Value& JsonBox::get() {
  // An empty box first gets a null of its own, so the shared one is never handed out for writing.
  if (!v_) v_ = std::make_unique<base::json::Value>();
  return *v_;
}

bool operator==(const JsonBox& a, const JsonBox& b) {
  return a.get() == b.get();
}

}  // namespace ostrel::doc::text_styles
