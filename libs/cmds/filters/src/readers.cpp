/*
 * Turns loosely typed filter parameters into plain values, giving the caller's fallback, or
 * nothing, where a member is missing or has the wrong type. The readers look a key up through
 * `member`, test the JSON type and then convert, so a wrong type costs the default and not an
 * error. Integers and seeds come in two families that part ways on large and negative numbers, and
 * swapping one for the other changes the seed a filter runs with. Colours pass through
 * `colour_value`, which serves text and arrays alike. No state is kept between calls.
 */
#include "readers.hpp"

#include <cmath>
#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::filters::read {

const Value* member(const Value& params, std::string_view key) { return engine::params::member(params, key); }

float f(const Value& params, std::string_view key, float fallback) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) return fallback;
  return static_cast<float>(v->get<double>());
}

// The fallback is clamped like a given value. A number beyond float range arrives from `f` as an
// infinity and lands on the nearer bound: 1e300 with bounds 0 and 100 gives 100.
float clamped(const Value& params, std::string_view key, float fallback, float lo, float hi) {
  float v = f(params, key, fallback);
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return v;
}

bool boolean(const Value& params, std::string_view key, bool fallback) {
  const Value* v = member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// The result is the index into `words`, so the order of that list is part of the contract with the
// caller, and an index above 255 would not fit the return type. If a word is listed twice, the
// first one wins.
std::uint8_t keyword(const Value& params, std::string_view key, std::span<const std::string_view> words,
                     std::uint8_t fallback) {
  const Value* v = member(params, key);
  if (!v || !v->is_string()) return fallback;
  const auto& s = v->get_ref<const std::string&>();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (s == words[i]) return static_cast<std::uint8_t>(i);
  }
  return fallback;
}

bool is(const Value& params, std::string_view key, std::string_view word) {
  const Value* v = member(params, key);
  return v && v->is_string() && v->get_ref<const std::string&>() == word;
}

// 3000000000 gives 2147483647, 2.5 gives 3 and -2.5 gives -3.
std::int32_t core_int(const Value& params, std::string_view key, std::int32_t fallback) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) return fallback;
  if (v->is_number_unsigned()) {
    const std::uint64_t u = v->get<std::uint64_t>();
    // Past the signed 64-bit maximum a cast to `int64_t` would turn negative and clamp to the low
    // end; going through double keeps the sign, so the result saturates at the high end.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return base::saturating_cast<std::int32_t>(static_cast<double>(u));
    return base::clamp_cast<std::int32_t>(static_cast<std::int64_t>(u));
  }
  if (v->is_number_integer()) return base::clamp_cast<std::int32_t>(v->get<std::int64_t>());
  return base::saturating_cast<std::int32_t>(std::round(v->get<double>()));
}

// 4000000000 is kept whole, where `core_int` would stop at 2147483647. What fails both range tests
// goes through `core_int`: 5000000000 becomes 2147483647, 7.5 becomes 8, and -1 wraps to
// 4294967295 in the last cast.
std::uint32_t core_seed(const Value& params) {
  const Value* v = member(params, "seed");
  if (v && v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0 &&
      v->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v->get<std::int64_t>());
  return static_cast<std::uint32_t>(core_int(params, "seed", 0));
}

std::optional<std::int64_t> ext_int(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const std::uint64_t u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return base::saturating_cast<std::int64_t>(std::round(v->get<double>()));
}

// The casts keep the low 32 bits instead of clamping: 4294967301 gives 5, where `core_seed` gives
// 2147483647. -1 gives 4294967295 in both.
std::uint32_t ext_seed(const Value& params) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ext_int(params, "seed").value_or(0)));
}

namespace {

// UTF-8 bytes after the first of a character have the bit form 10xxxxxx.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One hexadecimal pair of "#RRGGBB", read as an unsigned number: a leading '+' is allowed, and a
// pair that cuts a character in two, or is no number, reads as 0.
float hex_pair(std::string_view s, std::size_t at) {
  // The size guard matters for the last pair: at position 5 of a seven-byte text, `at + 2` is 7,
  // one past the end.
  if (continuation(static_cast<unsigned char>(s[at])) ||
      (at + 2 < s.size() && continuation(static_cast<unsigned char>(s[at + 2]))))
    return 0.0f;
  std::string_view pair = s.substr(at, 2);
  if (pair.front() == '+') pair.remove_prefix(1);
  if (pair.empty()) return 0.0f;
  unsigned value = 0;
  for (const char c : pair) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return 0.0f;
    }
    // "80" runs 8, then 8 * 16 + 0 = 128, and returns 128 / 255, about 0.502; "+7" has lost its
    // sign above and gives 7 / 255.
    value = value * 16 + d;
  }
  return static_cast<float>(value) / 255.0f;
}

}  // namespace

// The length is counted in bytes, and a bad pair costs just its own channel: "#zz8000" reads as 0,
// 0.502, 0. In an array, an element that is no number counts as 0, a fourth that is missing or no
// number leaves alpha at 1, and later ones are ignored. Nothing is clamped, so 2.0 stays 2.0.
std::optional<Quad> colour_value(const Value* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s.size() != 7 || s.front() != '#') return std::nullopt;
    return Quad{hex_pair(s, 1), hex_pair(s, 3), hex_pair(s, 5), 1.0f};
  }
  if (v->is_array() && v->size() >= 3) {
    Quad q{0, 0, 0, 1};
    for (std::size_t i = 0; i < 3; ++i) {
      const Value& e = (*v)[i];
      q[i] = e.is_number() ? static_cast<float>(e.get<double>()) : 0.0f;
    }
    if (v->size() >= 4 && (*v)[3].is_number()) q[3] = static_cast<float>((*v)[3].get<double>());
    return q;
  }
  return std::nullopt;
}

Quad colour(const Value& params, std::string_view key, const Quad& fallback) {
  return colour_value(member(params, key)).value_or(fallback);
}

// The fallback text goes through the same comparisons as a given one. An unknown string does not
// bring the fallback back: "mirror" with the fallback "repeat" gives Wrap.
algo::filters::UndefinedAreas undefined(const Value& params, std::string_view fallback) {
  const Value* v = member(params, "undefinedAreas");
  const std::string_view text = v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : fallback;
  if (text == "repeat") return algo::filters::UndefinedAreas::Repeat;
  if (text == "transparent") return algo::filters::UndefinedAreas::Transparent;
  return algo::filters::UndefinedAreas::Wrap;
}

}  // namespace ostrel::cmds::filters::read
