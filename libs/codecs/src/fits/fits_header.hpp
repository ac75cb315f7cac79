#pragma once
// FITS header cards: parsing, keyword lookups, the axis list and the data size of one HDU.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::fits {

struct CardValue {
  enum class Kind : std::uint8_t { None, Quoted, Raw };
  Kind kind = Kind::None;
  std::string text;
};

struct Card {
  CardValue value;
  std::string keyword;  // the long keyword of a HIERARCH card
  std::string text;     // columns 9 to 80 of a card without a value, trailing blanks removed
  bool hierarch = false;
};

struct Header {
  std::vector<Card> cards;

  // The first non-HIERARCH card with exactly this keyword.
  const Card* find(std::string_view key) const;
  std::optional<std::int64_t> int_value(std::string_view key) const;
  std::optional<double> float_value(std::string_view key) const;
  std::optional<std::string> string_value(std::string_view key) const;
};

struct ParsedHeader {
  Header header;
  std::uint64_t data_offset = 0;  // the end of the END card rounded up to 2880
};

CardValue parse_value(std::string_view text);
Card parse_card(std::span<const std::uint8_t, 80> bytes);
std::expected<ParsedHeader, CodecError> parse_header(std::span<const std::uint8_t> data, std::uint64_t start);
std::expected<std::vector<std::uint64_t>, CodecError> axes(const Header& header);
std::expected<std::uint64_t, CodecError> data_len(const Header& header, std::int64_t bitpix);
bool is_naxis(std::string_view keyword);
// True for the keywords that describe the data rather than the picture.
bool is_structural(std::string_view keyword);

}  // namespace ostrel::codecs::fits
