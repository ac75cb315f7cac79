// The FITS writer: one primary HDU, grey or an RGB cube of 8-bit, 16-bit or float samples, with the
// image's text pairs as cards in whichever card form keeps them whole.

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "bytes/bytes.hpp"
#include "fits/fits.hpp"
#include "fits/fits_header.hpp"
#include "fits/fits_writer.hpp"

namespace ostrel::codecs::fits {

// Replaces each character outside printable ASCII with one "?". The lead byte gives the UTF-8
// length, so a two-byte letter costs one column instead of two; a stray continuation byte gets its
// own "?".
std::string ascii(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    std::size_t step = 1;
    if (c >= 0xC0) step = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    out += (c >= 0x20 && c <= 0x7E) ? char(c) : '?';
    i += step;
  }
  return out;
}

// Tells whether a text can stand unquoted as a FITS logical or number. The number rules match
// Header::float_value, including the D exponent.
bool literal(std::string_view text) {
  if (text == "T" || text == "F") return true;
  if (text.empty()) return false;
  std::string t(text);
  for (char& c : t) {
    // The character list also keeps out words that from_chars would accept, such as "inf" and
    // "nan".
    if (std::string_view("0123456789+-.EeDd").find(c) == std::string_view::npos) return false;
    if (c == 'D' || c == 'd') c = 'E';
  }
  std::string_view s = t;
  if (s.size() > 1 && s[0] == '+' && s[1] != '+' && s[1] != '-') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v);
}

// Cuts or pads to exactly 80 bytes. The reader steps through the header in units of 80, so one
// card of another length would shift the ones after it.
void Writer::card(std::string_view text) {
  std::string c = ascii(text).substr(0, 80);
  c.resize(80, ' ');
  out.insert(out.end(), c.begin(), c.end());
}

// Writes one keyword card, plus CONTINUE cards when a string is too long for it. The keyword is
// cut or padded to 8 columns so that "= " lands in columns 9 and 10, where parse_card looks for
// it.
void Writer::value(std::string_view keyword, std::string_view text) {
  std::string prefix(keyword);
  prefix.resize(8, ' ');
  prefix += "= ";
  if (literal(text)) {
    std::string v(text);
    // Numbers and logicals are right-aligned to end in column 30: 10 columns of prefix and 20 of
    // value.
    if (v.size() < 20) v.insert(0, 20 - v.size(), ' ');
    card(prefix + v);
    return;
  }
  std::string s = ascii(text);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.pop_back();
  std::string escaped;
  for (char c : s) {
    escaped += c;
    if (c == '\'') escaped += '\'';
  }
  std::string_view rest = escaped;
  // Ten columns of prefix and two quotes leave 68 for text. A longer string gives up one of them
  // to "&", so 100 plain characters become pieces of 67 and 33.
  while (rest.size() > 68) {
    std::size_t take = 67;
    // Never cut between the two quotes of a doubled pair.
    std::size_t run = 0;
    while (run < take && rest[take - 1 - run] == '\'') ++run;
    // Pieces start on a pair boundary, so an odd run of quotes at the cut means its last quote is
    // the first half of a pair. Taking one character less moves the whole pair to the next card.
    if (run % 2 == 1) take = 66;
    card(prefix + "'" + std::string(rest.substr(0, take)) + "&'");
    rest.remove_prefix(take);
    // Two blanks in place of "= " let parse_card keep this card as text, which is the form
    // parse_header joins to the previous string.
    prefix = "CONTINUE  ";
  }
  std::string last(rest);
  // Short strings are padded to eight characters inside the quotes; parse_value strips the padding
  // again.
  if (last.size() < 8) last.resize(8, ' ');
  card(prefix + "'" + last + "'");
}

void Writer::commentary(std::string_view keyword, std::string_view text) {
  std::string key(keyword);
  key.resize(8, ' ');
  const std::string t = ascii(text);
  if (t.empty()) {
    card(key);
    return;
  }
  // Eight columns of keyword leave 72 for text, so 100 characters take two cards of 72 and 28.
  // Each repeats the keyword, and they read back as separate pairs.
  for (std::size_t i = 0; i < t.size(); i += 72) card(key + t.substr(i, 72));
}

namespace {

// Tries the forms in order: commentary, a standard keyword card, a HIERARCH card, and last a
// COMMENT holding "key = text". Only pairs named like structural keywords or CONTINUE are left
// out.
void write_pair(Writer& w, std::string_view key, std::string_view text) {
  std::string upper(key);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (upper == "COMMENT" || upper == "HISTORY") {
    w.commentary(upper, text);
    return;
  }
  // Lowercase letters are not allowed in a standard keyword, so a key such as "gain" goes on to
  // the HIERARCH form and keeps its case.
  bool standard = !key.empty() && key.size() <= 8;
  for (char c : key) standard = standard && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_');
  if (standard) {
    if (!is_structural(key) && key != "CONTINUE") w.value(key, text);
    return;
  }
  const std::string akey = ascii(key);
  const std::string prefix = "HIERARCH " + akey + " = ";
  // parse_card splits a HIERARCH card at the first equals sign and trims the keyword, so a key
  // containing that sign, or one made of blanks, would not come back.
  const bool usable = akey.find('=') == std::string::npos && akey.find_first_not_of(" \t\n\r\f\v") != std::string::npos;
  const std::string atext = ascii(text);
  std::string value;
  bool whole = true;
  if (literal(text)) {
    value = std::string(text);
  } else {
    // What is left on the card for the value with its quotes. The key "gain mode" makes a prefix
    // of 21 columns and leaves 59, enough for 57 characters without quotes in them.
    const std::size_t room = prefix.size() < 80 ? 80 - prefix.size() : 0;
    value = "'";
    for (char c : atext) {
      const std::size_t add = c == '\'' ? 2 : 1;
      // The extra 1 reserves the closing quote. Both halves of a doubled quote are counted
      // together, so the cut cannot fall between them.
      if (value.size() + add + 1 > room) break;
      value += c;
      if (c == '\'') value += '\'';
    }
    while (value.size() < 9) value += ' ';
    value += '\'';
    // The value must give back the whole text when read.
    std::string_view v = value;
    while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
    while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    std::string undone;
    for (std::size_t i = 0; i < v.size(); ++i) {
      undone += v[i];
      if (v[i] == '\'' && i + 1 < v.size() && v[i + 1] == '\'') ++i;
    }
    // Trailing blanks are left out of the comparison because reading drops them anyway. A text cut
    // short above no longer matches and goes to COMMENT cards, which have no length limit.
    std::string expect = atext;
    while (!expect.empty() && (expect.back() == ' ' || expect.back() == '\t' || expect.back() == '\n' ||
                               expect.back() == '\r' || expect.back() == '\f' || expect.back() == '\v'))
      expect.pop_back();
    whole = undone == expect;
  }
  if (usable && prefix.size() + value.size() <= 80 && whole) {
    w.card(prefix + value);
  } else {
    w.commentary("COMMENT", std::string(key) + " = " + std::string(text));
  }
}

}  // namespace

// Converts to the requested layout and sample type, writes the header, then appends the samples as
// separate big-endian planes, bottom row first. Both parts are padded to 2880 bytes.
std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& image, SampleType sample,
                                                            ChannelLayout layout, bool keep_metadata) {
  std::optional<Image> converted;
  const Image& img = image.in(layout, sample, converted);
  if (img.layout != ChannelLayout::Gray && img.layout != ChannelLayout::Rgb) {
    return std::unexpected(CodecError::encode(Format::Fits, "FITS cannot store " + std::string(debug_name(img.layout))));
  }
  if (img.sample == SampleType::F16) {
    return std::unexpected(CodecError::encode(Format::Fits, "unsupported sample F16"));
  }
  const std::uint32_t planes = channels(img.layout);
  const int bitpix = img.sample == SampleType::U8 ? 8 : img.sample == SampleType::U16 ? 16 : -32;
  Writer w;
  // The standard fixes the order of the first cards: SIMPLE, BITPIX, NAXIS, then the axis lengths.
  w.value("SIMPLE", "T");
  w.value("BITPIX", std::to_string(bitpix));
  w.value("NAXIS", planes == 3 ? "3" : "2");
  w.value("NAXIS1", std::to_string(img.width));
  w.value("NAXIS2", std::to_string(img.height));
  if (planes == 3) w.value("NAXIS3", "3");
  // FITS 16-bit integers are signed, so unsigned samples are stored less 32768, and BZERO tells
  // readers to add it back.
  if (bitpix == 16) {
    w.value("BZERO", "32768");
    w.value("BSCALE", "1");
  }
  w.value("ROWORDER", "BOTTOM-UP");
  if (keep_metadata) {
    for (const auto& [key, text] : img.metadata.text) write_pair(w, key, text);
  }
  w.card("END");
  // The header is padded with blanks and the data unit with zeros. Ten cards take 800 bytes and
  // grow to 2880.
  w.out.resize((w.out.size() + 2879) / 2880 * 2880, ' ');

  std::vector<std::uint8_t> out = std::move(w.out);
  const std::size_t bps = bytes_per_sample(img.sample);
  const std::size_t data = std::size_t(img.width) * img.height * planes * bps;
  const std::size_t base = out.size();
  out.resize(base + (data + 2879) / 2880 * 2880, 0);
  // Taken only after the resize, which may move the buffer.
  std::uint8_t* o = out.data() + base;
  const std::uint8_t* src = img.pixels.data();
  for (std::uint32_t p = 0; p < planes; ++p) {
    // Testing before decrementing lets the unsigned row count down through 0, and a height of 0
    // writes nothing.
    for (std::uint32_t y = img.height; y-- > 0;) {
      for (std::uint32_t x = 0; x < img.width; ++x) {
        const std::uint8_t* s = src + ((std::size_t(y) * img.width + x) * planes + p) * bps;
        if (bitpix == 8) {
          *o++ = *s;
        } else if (bitpix == 16) {
          // Flipping the top bit equals subtracting 32768 in 16 bits: 0 becomes 0x8000, read as
          // -32768, and 65535 becomes 32767.
          bytes::put_be16(o, std::uint16_t(bytes::load_u16(s) ^ 0x8000));
          o += 2;
        } else {
          // The float's bits are moved through an integer to be stored big-endian, so the value
          // itself is unchanged.
          std::uint32_t v;
          std::memcpy(&v, s, 4);
          bytes::put_be32(o, v);
          o += 4;
        }
      }
    }
  }
  return out;
}

}  // namespace ostrel::codecs::fits
