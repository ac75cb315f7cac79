/*
 * Turns floating-point values into text in three layouts, plain, debug and JSON, and widens a
 * float through its decimal text. Each layout deals with non-finite values and zero first, takes
 * the sign off, then has the remaining magnitude split into digits and a power of ten. From that
 * split the text is built either positionally or with an exponent. No state is shared between
 * calls.
 */
#include "ostrel/base/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ostrel::base {
namespace {

// Shortest round-trip decimal of a finite, non-zero magnitude: value = digits × 10^exp10.
struct Decimal {
  std::string digits;
  int exp10 = 0;
};

template <class F>
Decimal shortest(F v) {
  // F stays float for a float, so 0.1f gives the digit 1 and not the longer tail of its double
  // value.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = s.find('e');
  Decimal d;
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  // atoi takes the plus sign that to_chars writes, as in "e+02"; from_chars would reject it.
  int sci = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // Moves the point from after the first digit to after the last: 1.5 gives digits 15 and sci 0,
  // so exp10 is -1.
  d.exp10 = sci - static_cast<int>(d.digits.size()) + 1;
  return d;
}

// Plain positional text of digits × 10^exp10; `point_zero` appends ".0" to integral values.
std::string positional(const Decimal& d, bool point_zero) {
  int n = static_cast<int>(d.digits.size());
  // Where the point falls, counted from the first digit: 0.0015 is 15 and -4, so kk is -2 and two
  // zeros follow "0.".
  int kk = n + d.exp10;
  std::string out;
  if (d.exp10 >= 0) {
    out = d.digits + std::string(static_cast<std::size_t>(d.exp10), '0');
    if (point_zero) out += ".0";
  } else if (kk > 0) {
    out = d.digits.substr(0, static_cast<std::size_t>(kk)) + "." + d.digits.substr(static_cast<std::size_t>(kk));
  } else {
    out = "0." + std::string(static_cast<std::size_t>(-kk), '0') + d.digits;
  }
  return out;
}

std::string exponential(const Decimal& d) {
  int kk = static_cast<int>(d.digits.size()) + d.exp10;
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  out += "e" + std::to_string(kk - 1);
  return out;
}

template <class F>
std::string display(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string sign = std::signbit(v) ? "-" : "";
  if (v == 0) return sign + "0";
  return sign + positional(shortest(v), false);
}

template <class F>
std::string debug(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string sign = std::signbit(v) ? "-" : "";
  if (v == 0) return sign + "0.0";
  F a = std::fabs(v);
  Decimal d = shortest(v);
  if (a < F(1e-4) || a >= F(1e16)) return sign + exponential(d);
  return sign + positional(d, true);
}

// The JSON writer's float layout: positional while the decimal exponent stays within `max_kk`
// digits left of the point and four zeros right of it, else one digit, fraction and exponent.
template <class F>
std::string json_text(F v, int max_kk) {
  if (!std::isfinite(v)) return "null";
  std::string sign = std::signbit(v) ? "-" : "";
  if (v == 0) return sign + "0.0";
  Decimal d = shortest(v);
  int kk = static_cast<int>(d.digits.size()) + d.exp10;
  // For a double, 1e15 has kk 16 and stays positional while 1e16 becomes "1e16"; 0.00001 has kk -4
  // and stays, 1e-6 does not.
  if ((d.exp10 >= 0 && kk <= max_kk) || (kk > 0 && kk <= max_kk) || (kk > -5 && kk <= 0)) {
    return sign + positional(d, true);
  }
  return sign + exponential(d);
}

}  // namespace

std::string format_number(double v) { return display(v); }
std::string format_number(float v) { return display(v); }
std::string format_debug(double v) { return debug(v); }
std::string format_debug(float v) { return debug(v); }
std::string format_json_number(double v) { return json_text(v, 16); }
std::string format_json_number(float v) { return json_text(v, 13); }

// Goes through the shortest text, so 0.1f becomes the double 0.1, where a plain cast would give
// 0.10000000149011612.
double shortest_f32_as_f64(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return d;
}

}  // namespace ostrel::base
