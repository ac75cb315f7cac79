/*
 * Opens one JSON object on a borrowed writer, fills it through chained calls and closes it when
 * the scope ends. Keys come out in call order, because each call writes straight through and
 * nothing is buffered or checked for duplicates.
 */
#pragma once
// Writing a brush record's object: keys in declared order, each value in its form.

#include <cstdint>
#include <string_view>

#include "ostrel/base/json_codec.hpp"

namespace ostrel::brush::detail {

class ObjectOut {
 public:
  explicit ObjectOut(base::json::Writer& w) : w_(w) { w_.begin_object(); }
  ~ObjectOut() { w_.end_object(); }
  // A copy would end the same object a second time when destroyed.
  ObjectOut(const ObjectOut&) = delete;
  ObjectOut& operator=(const ObjectOut&) = delete;

  ObjectOut& f32(std::string_view key, float x) {
    w_.key(key);
    w_.f32(x);
    return *this;
  }
  ObjectOut& flag(std::string_view key, bool x) {
    w_.key(key);
    w_.boolean(x);
    return *this;
  }
  ObjectOut& u64(std::string_view key, std::uint64_t x) {
    w_.key(key);
    w_.u64(x);
    return *this;
  }
  template <class T>
  ObjectOut& value(std::string_view key, const T& x) {
    w_.key(key);
    base::json::Codec<T>::write(w_, x);
    return *this;
  }

 private:
  base::json::Writer& w_;
};

}  // namespace ostrel::brush::detail
