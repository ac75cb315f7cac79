#pragma once
// The UTF-8 of an ICU string, through ICU's C conversion. UnicodeString::toUTF8String gives the same
// bytes, but through a sink derived from icu::ByteSink, whose type information is data of the ICU
// library: the program opens ICU when it first calls it, and can only call it.

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <string>

namespace ostrel::text {

inline std::string utf8_of(const icu::UnicodeString& u) {
  std::string out;
  if (u.isEmpty()) return out;
  // Unpaired surrogates become U+FFFD, as toUTF8String makes them.
  constexpr UChar32 replacement = 0xFFFD;
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(nullptr, 0, &length, u.getBuffer(), u.length(), replacement, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR) return out;
  out.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, &length, u.getBuffer(), u.length(), replacement, nullptr, &status);
  if (U_FAILURE(status)) out.clear();
  return out;
}

}  // namespace ostrel::text
