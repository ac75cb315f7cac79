#pragma once
// Chinese, Japanese and Korean: which of their font lists comes first for this user, the class of a
// character, the first preferred language of a binary property list, and the PingFang collection.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::text::cjk {

// Script indices of a script order.
inline constexpr std::uint8_t japanese = 0, simplified_chinese = 1, traditional_chinese = 2, korean = 3;
// A permutation of the four script indices, most preferred first.
using ScriptOrder = std::array<std::uint8_t, 4>;

enum class CharClass : std::uint8_t { han = 0, kana = 1, hangul = 2, bopomofo = 3 };

// The user's locale, from OSTREL_LOCALE, the preferences file's language list, then LC_ALL,
// LC_MESSAGES, LANG and LANGUAGE; computed on every call.
std::optional<std::string> detect_locale_now();
// The same, computed once per process on first use.
const std::optional<std::string>& detect_locale();

ScriptOrder script_order(std::optional<std::string_view> locale);
std::optional<CharClass> classify(char32_t ch);
// The first entry of the "AppleLanguages" array of a binary property list ("bplist00").
std::optional<std::string> bplist_first_language(std::span<const std::uint8_t> bytes);
// The system's PingFang collection file, when one is found.
std::optional<std::string> mac_pingfang();

}  // namespace ostrel::text::cjk
