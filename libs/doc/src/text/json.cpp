#include "ostrel/doc/text/json.hpp"

#include <cmath>

namespace ostrel::base::json {
namespace {

Ordered to_ordered(const Value& v) {
  switch (v.type()) {
    case Value::value_t::array: {
      Ordered a = Ordered::array();
      for (const auto& e : v) a.push_back(to_ordered(e));
      return a;
    }
    case Value::value_t::object: {
      // A runtime object iterates in byte order, which is the order the stored form keeps.
      Ordered o = Ordered::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = to_ordered(it.value());
      return o;
    }
    case Value::value_t::boolean:
      return v.get<bool>();
    case Value::value_t::number_unsigned:
      return v.get<std::uint64_t>();
    case Value::value_t::number_integer:
      return v.get<std::int64_t>();
    case Value::value_t::number_float: {
      double d = v.get<double>();
      return std::isfinite(d) ? Ordered(d) : Ordered();
    }
    case Value::value_t::string:
      return v.get<std::string>();
    default:
      return Ordered();
  }
}

void walk_value(FloatWalk& w, const Value& v) {
  if (v.is_number_float()) {
    w.check(v.get<double>());
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end() && !w.failed(); ++it) {
      w.push_key(it.key());
      walk_value(w, it.value());
      w.pop();
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size() && !w.failed(); ++i) {
      w.push_index(i);
      walk_value(w, v[i]);
      w.pop();
    }
  }
}

}  // namespace

Result<doc::text_styles::JsonBox> Codec<doc::text_styles::JsonBox>::read(const Value& v) {
  return doc::text_styles::JsonBox(v);
}

Ordered Codec<doc::text_styles::JsonBox>::write(const doc::text_styles::JsonBox& x, FloatStyle) {
  return to_ordered(x.get());
}

void Codec<doc::text_styles::JsonBox>::walk(FloatWalk& w, const doc::text_styles::JsonBox& x) {
  walk_value(w, x.get());
}

Result<doc::text_styles::JsonBox> AttrObjectCodec::read(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  return doc::text_styles::JsonBox(v);
}

}  // namespace ostrel::base::json
