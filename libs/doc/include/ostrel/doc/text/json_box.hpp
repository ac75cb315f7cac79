#pragma once
// A JSON value held by a record, behind a pointer so that the record's header needs only the light
// JSON declarations. A copy is deep; equality is JSON value equality.

#include <memory>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::doc::text_styles {

class JsonBox {
 public:
  JsonBox();  // null
  explicit JsonBox(const base::json::Value& v);
  explicit JsonBox(base::json::Value&& v);
  JsonBox(const JsonBox& other);
  JsonBox(JsonBox&& other) noexcept;
  JsonBox& operator=(const JsonBox& other);
  JsonBox& operator=(JsonBox&& other) noexcept;
  ~JsonBox();

  // An empty JSON object.
  static JsonBox object();

  const base::json::Value& get() const;
  base::json::Value& get();

  friend bool operator==(const JsonBox& a, const JsonBox& b);

 private:
  // Empty only after a move; reads as null then.
  std::unique_ptr<base::json::Value> v_;
};

}  // namespace ostrel::doc::text_styles
