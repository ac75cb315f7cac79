// Grey and stored tiles, tip shapes, base64, previews and tip pyramids.

#include "ostrel/brush/tile.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/base/panic.hpp"
#include "read.hpp"
#include "tile_json.hpp"

namespace ostrel::brush {

// The samples are moved into shared, constant storage, so copies of a tile share one buffer and
// cannot change each other. A wrong count is a caller's mistake and panics; input from JSON is
// checked earlier, in finish_tile. A tile of zero area with no samples is accepted here.
GrayTile::GrayTile(std::uint32_t width, std::uint32_t height, std::vector<std::uint16_t> samples)
    : width_(width), height_(height) {
  // Multiplied in 64 bits: in 32 bits, 65536 × 65536 would wrap to 0 and match an empty vector.
  if (static_cast<std::uint64_t>(width) * height != samples.size()) {
    base::panic(fmt::format("a {}×{} grey tile given {} samples", width, height, samples.size()));
  }
  data_ = std::make_shared<const std::vector<std::uint16_t>>(std::move(samples));
}

// A tile without a buffer gives an empty span. Otherwise the span points into the shared buffer
// and is valid as long as some copy of the tile holds it.
std::span<const std::uint16_t> GrayTile::samples() const noexcept {
  if (!data_) return {};
  return *data_;
}

// Sizes are compared first, because a 2×3 and a 3×2 tile can hold the same samples in a row.
bool operator==(const GrayTile& a, const GrayTile& b) noexcept {
  if (a.width_ != b.width_ || a.height_ != b.height_) return false;
  // Copies share their buffer, so comparing the pointers settles the usual case without walking
  // the samples. It also covers two tiles that both have no buffer.
  if (a.data_ == b.data_) return true;
  const auto sa = a.samples();
  const auto sb = b.samples();
  return std::equal(sa.begin(), sa.end(), sb.begin(), sb.end());
}

// Shrinks by a whole factor g, averaging blocks of g × g samples, so that the longer side fits in
// size. For 300×100 and size 128, g is 427 / 128 = 3 and the result is 100×34. A tile already
// small enough keeps its dimensions, though its samples are still rounded to 256 levels.
GrayTile GrayTile::preview(std::uint32_t size) const {
  const auto src = samples();
  const std::uint64_t w = width_;
  const std::uint64_t h = height_;
  // A tile with nothing to average gives a single sample of 0, so the caller always gets a preview
  // with an area.
  if (w == 0 || h == 0 || src.size() != w * h) return GrayTile(1, 1, {0});
  // A size of 0 is taken as 1, which keeps the next line from dividing by zero.
  const std::uint64_t s = std::max<std::uint32_t>(size, 1);
  // Rounded up, since rounding down would leave the longer side over the limit: 300 / 128 would
  // give 2 and a width of 150.
  const std::uint64_t g = std::max<std::uint64_t>(1, (std::max(w, h) + s - 1) / s);
  const std::uint64_t pw = (w + g - 1) / g;
  const std::uint64_t ph = (h + g - 1) / g;
  std::vector<std::uint16_t> out(pw * ph);
  for (std::uint64_t py = 0; py < ph; ++py) {
    const std::uint64_t y0 = py * g;
    // The last block may be cut short. With 100 rows and g 3, block 33 covers row 99 alone.
    const std::uint64_t y1 = std::min(y0 + g, h);
    for (std::uint64_t px = 0; px < pw; ++px) {
      const std::uint64_t x0 = px * g;
      const std::uint64_t x1 = std::min(x0 + g, w);
      // 64 bits wide because a block of more than 65537 full samples would overflow 32.
      std::uint64_t sum = 0;
      for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < x1; ++x) sum += src[y * w + x];
      }
      // Divided by the number of samples really in the block, so cut blocks at the edges are not
      // darkened.
      const std::uint64_t mean = sum / ((y1 - y0) * (x1 - x0));
      // Rounds to the nearest multiple of 257, which is an 8-bit level spread over 16 bits, with
      // both bytes equal. A mean of 1000 gives 1128 / 257 = 4 and so 1028, while 65535 stays
      // 65535.
      out[py * pw + px] = static_cast<std::uint16_t>((mean + 128) / 257 * 257);
    }
  }
  return GrayTile(static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph), std::move(out));
}

// A key is exactly 32 characters from 0-9 and a-f. Capital letters are refused, so one key has one
// spelling.
bool is_store_key(std::string_view key) noexcept {
  if (key.size() != 32) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Level 0 holds the samples on the scale 0..1, and each further level halves both sides, rounding
// up, until 1×1. A 5×3 tile gives 5×3, 3×2, 2×1 and 1×1. An empty tile panics, so callers must
// rule it out beforehand.
Mips Mips::build(const GrayTile& tile) {
  const auto src = tile.samples();
  if (tile.width() == 0 || tile.height() == 0 || src.size() != static_cast<std::uint64_t>(tile.width()) * tile.height()) {
    base::panic("a tip pyramid of an empty grey tile");
  }
  Mips m;
  MipLevel base_level{tile.width(), tile.height(), {}};
  base_level.samples.resize(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) base_level.samples[i] = static_cast<float>(src[i]) / 65535.0f;
  m.levels.push_back(std::move(base_level));
  // Goes on until both sides are 1. A side that gets there first stays, since (1 + 1) / 2 is 1, so
  // long thin tiles end at 1×1 as well.
  while (m.levels.back().width > 1 || m.levels.back().height > 1) {
    // This refers into the vector that receives the new level. It must not be used after the
    // push_back below, which may move the levels elsewhere.
    const MipLevel& last = m.levels.back();
    const std::uint32_t w = last.width;
    const std::uint32_t h = last.height;
    // Rounding up keeps the last column or row of an odd side, which rounding down would drop.
    MipLevel next{(w + 1) / 2, (h + 1) / 2, {}};
    next.samples.resize(static_cast<std::size_t>(next.width) * next.height);
    for (std::uint32_t y = 0; y < next.height; ++y) {
      for (std::uint32_t x = 0; x < next.width; ++x) {
        float sum = 0.0f;
        int n = 0;
        for (std::uint32_t dy = 0; dy < 2; ++dy) {
          for (std::uint32_t dx = 0; dx < 2; ++dx) {
            const std::uint32_t sx = 2 * x + dx;
            const std::uint32_t sy = 2 * y + dy;
            // Positions past an odd edge are left out of both the sum and n. In a level 5 wide, x
            // = 2 covers column 4 alone and takes its average from it. The first sample of a block
            // always exists, so n is at least 1.
            if (sx >= w || sy >= h) continue;
            sum += last.samples[static_cast<std::size_t>(sy) * w + sx];
            ++n;
          }
        }
        next.samples[static_cast<std::size_t>(y) * next.width + x] = sum / static_cast<float>(n);
      }
    }
    m.levels.push_back(std::move(next));
  }
  return m;
}

namespace tile {
namespace {
// The position of a character is its 6-bit value, so this order and the offsets in sextet must
// agree.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The reverse of ALPHABET. It returns -1 for other characters, '=' included, which is how
// b64_decode refuses padding in the wrong place.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// Turns three bytes into four characters and pads the last group with '='. A single byte 0xFF
// gives "/w==": its top six bits are 63, and the two left over, moved up, are 48.
std::string b64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // This is the exact final length: a started group counts in full, so 4 bytes make 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // At most 2 bytes are left by the loop. For none, neither branch runs and no padding is added.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Skips ASCII white space, then needs whole groups of four characters. Returns nullopt for a bad
// length or character, and an empty vector for an empty text, which is not an error.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
  std::string chars;
  chars.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    chars += c;
  }
  std::vector<std::uint8_t> out;
  // Measured after white space is dropped, so line breaks in the text do not affect it.
  if (chars.size() % 4 != 0) return std::nullopt;
  out.reserve(chars.size() / 4 * 3);
  for (std::size_t g = 0; g < chars.size(); g += 4) {
    // Counted back from the end of the group, so an '=' with an ordinary character after it is not
    // counted and fails in sextet.
    std::size_t pad = 0;
    while (pad < 4 && chars[g + 3 - pad] == '=') ++pad;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int s = 0;
      if (k < 4 - pad) {
        s = sextet(chars[g + k]);
        if (s < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<std::uint32_t>(s);
    }
    // The group is now 24 bits, first byte on top. One '=' leaves out the third byte and two leave
    // out the second as well: "/w==" becomes 0xFF0000 and yields the single byte 0xFF.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad == 0) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}
}  // namespace tile

namespace detail {
namespace {

// The order matters: Codec<TipShape>::read takes position 0 as round, 1 as sampled and the
// remaining one as stored.
constexpr std::array<std::string_view, 3> TIP_NAMES{"round", "sampled", "stored"};

// The data of a tile as read: base64 text, or samples on the scale 0..1.
struct DataIn {
  // When set, this takes precedence and samples stays empty. The text is still undecoded;
  // finish_tile does that.
  std::optional<std::string> text;
  std::vector<std::uint16_t> samples;
};

// Accepts a text or an array of numbers. A different type, or an element that is not a number,
// gives the same message for the whole value. Neither the base64 nor the number of samples is
// checked yet, as the width and height may not have been read.
Result<DataIn> read_data(const Value& v) {
  const Error mismatch("data did not match any variant of untagged enum DataIn");
  if (v.is_string()) return DataIn{v.get<std::string>(), {}};
  if (!v.is_array()) return std::unexpected(mismatch);
  DataIn d;
  d.samples.reserve(v.size());
  for (const Value& e : v) {
    if (!e.is_number()) return std::unexpected(mismatch);
    // Clamped before narrowing: a sample is on the scale 0..1 whatever the number.
    const float s = static_cast<float>(std::clamp(e.get<double>(), 0.0, 1.0));
    // Adding 0.5 before cutting off the fraction rounds to the nearest step: 0.5 gives 32767.5 +
    // 0.5 = 32768. The min holds the result within 16 bits.
    d.samples.push_back(static_cast<std::uint16_t>(std::min(std::trunc(s * 65535.0f + 0.5f), 65535.0f)));
  }
  return d;
}

// Brings both forms of data to 16-bit samples and checks them against the size. It runs after the
// whole record is read, because the keys of an object may come in a different order.
Result<GrayTile> finish_tile(std::uint32_t w, std::uint32_t h, DataIn data) {
  std::vector<std::uint16_t> samples;
  if (data.text) {
    auto bytes = tile::b64_decode(*data.text);
    if (!bytes) return std::unexpected(Error("invalid base64 in tile data"));
    samples.resize(bytes->size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // The low byte comes first, as write_gray_tile puts it: the bytes 0x34, 0x12 give 0x1234.
      samples[i] = static_cast<std::uint16_t>((*bytes)[2 * i] | ((*bytes)[2 * i + 1] << 8));
    }
  } else {
    samples = std::move(data.samples);
  }
  const std::uint64_t area = static_cast<std::uint64_t>(w) * h;
  // A mismatch must end here as an error, since the GrayTile constructor would panic on it. Zero
  // area is refused too, so a tile read from JSON has at least one sample, as Mips::build
  // requires.
  if (area == 0 || samples.size() != area) {
    return std::unexpected(Error(fmt::format("tile data has {} samples, expected {}×{}", samples.size(), w, h)));
  }
  return GrayTile(w, h, std::move(samples));
}

// Unwraps a result: the value goes to the slot, or the error to error with false returned. An
// empty slot therefore means the key has not been read, which the readers below use to find
// missing keys.
template <class T>
bool take(Result<T> r, std::optional<T>& slot, Error& error) {
  if (!r) {
    error = std::move(r.error());
    return false;
  }
  slot = std::move(*r);
  return true;
}

}  // namespace

// Takes an object with width, height and data, or an array of the three in that order. Unlike
// read_struct it has no defaults, so a missing part is an error in both forms.
Result<GrayTile> read_gray_tile(const Value& v) {
  std::optional<std::uint32_t> w, h;
  std::optional<DataIn> data;
  Error error;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& key = it.key();
      // Stays true for an unknown key, which is how such keys are skipped.
      bool ok = true;
      if (key == "width") ok = take(read_u32(it.value()), w, error);
      else if (key == "height") ok = take(read_u32(it.value()), h, error);
      else if (key == "data") ok = take(read_data(it.value()), data, error);
      if (!ok) return std::unexpected(std::move(error));
    }
    if (!w) return std::unexpected(base::json::missing_field("width"));
    if (!h) return std::unexpected(base::json::missing_field("height"));
    if (!data) return std::unexpected(base::json::missing_field("data"));
  } else if (v.is_array()) {
    constexpr std::string_view expected = "struct GrayTileIn with 3 elements";
    const std::size_t n = v.size();
    // The length is checked just before each element, so the error is the first problem from the
    // left: ["x"] is reported for its text, not for having one element.
    if (n < 1) return std::unexpected(length_error(0, expected));
    if (!take(read_u32(v[0]), w, error)) return std::unexpected(std::move(error));
    if (n < 2) return std::unexpected(length_error(1, expected));
    if (!take(read_u32(v[1]), h, error)) return std::unexpected(std::move(error));
    if (n < 3) return std::unexpected(length_error(2, expected));
    if (!take(read_data(v[2]), data, error)) return std::unexpected(std::move(error));
    if (n > 3) return std::unexpected(surplus_error(n));
  } else {
    return std::unexpected(type_error(v, "struct GrayTileIn"));
  }
  // All three slots are filled here, since each path above returns when one is missing or bad.
  return finish_tile(*w, *h, std::move(*data));
}

// Has the same two forms as read_gray_tile, with four required parts. The preview is a complete
// tile and goes through all of that reader's checks. The width and height are the record's own,
// separate from those of the preview.
Result<StoredTile> read_stored_tile(const Value& v) {
  std::optional<std::string> key;
  std::optional<std::uint32_t> w, h;
  std::optional<GrayTile> preview;
  Error error;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& k = it.key();
      bool ok = true;
      if (k == "key") ok = take(read_string(it.value()), key, error);
      else if (k == "width") ok = take(read_u32(it.value()), w, error);
      else if (k == "height") ok = take(read_u32(it.value()), h, error);
      else if (k == "preview") ok = take(read_gray_tile(it.value()), preview, error);
      if (!ok) return std::unexpected(std::move(error));
    }
    if (!key) return std::unexpected(base::json::missing_field("key"));
    if (!w) return std::unexpected(base::json::missing_field("width"));
    if (!h) return std::unexpected(base::json::missing_field("height"));
    if (!preview) return std::unexpected(base::json::missing_field("preview"));
  } else if (v.is_array()) {
    constexpr std::string_view expected = "struct StoredTile with 4 elements";
    const std::size_t n = v.size();
    if (n < 1) return std::unexpected(length_error(0, expected));
    if (!take(read_string(v[0]), key, error)) return std::unexpected(std::move(error));
    if (n < 2) return std::unexpected(length_error(1, expected));
    if (!take(read_u32(v[1]), w, error)) return std::unexpected(std::move(error));
    if (n < 3) return std::unexpected(length_error(2, expected));
    if (!take(read_u32(v[2]), h, error)) return std::unexpected(std::move(error));
    if (n < 4) return std::unexpected(length_error(3, expected));
    if (!take(read_gray_tile(v[3]), preview, error)) return std::unexpected(std::move(error));
    if (n > 4) return std::unexpected(surplus_error(n));
  } else {
    return std::unexpected(type_error(v, "struct StoredTile"));
  }
  // The last member, resolved, starts empty: reading brings in the preview, not the full tile.
  // While it is empty the tip and pattern writers keep the stored form.
  return StoredTile{std::move(*key), *w, *h, std::move(*preview), std::nullopt};
}

// Splits each sample into two bytes, low byte first, and writes them as base64 text. A tile read
// from an array of numbers is therefore saved as text, with its 16-bit samples unchanged.
void write_gray_tile(base::json::Writer& w, const GrayTile& t) {
  const auto s = t.samples();
  std::vector<std::uint8_t> bytes(s.size() * 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(s[i] & 0xff);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
  }
  w.begin_object();
  w.key("width");
  w.u64(t.width());
  w.key("height");
  w.u64(t.height());
  w.key("data");
  w.string(tile::b64_encode(bytes));
  w.end_object();
}

// Writes the key, the size and the preview and ignores a loaded tile. The tip and pattern codecs
// look at resolved before calling this.
void write_stored_tile(base::json::Writer& w, const StoredTile& t) {
  w.begin_object();
  w.key("key");
  w.string(t.key);
  w.key("width");
  w.u64(t.width);
  w.key("height");
  w.u64(t.height);
  w.key("preview");
  write_gray_tile(w, t.preview);
  w.end_object();
}

}  // namespace detail
}  // namespace ostrel::brush

namespace ostrel::base::json {

using brush::detail::type_error;
using brush::detail::value_error;

// Both directions share the functions used inside tips and patterns, so a tile has one JSON form
// wherever it appears.
Result<brush::GrayTile> Codec<brush::GrayTile>::read(const Value& v) { return brush::detail::read_gray_tile(v); }
void Codec<brush::GrayTile>::write(Writer& w, const brush::GrayTile& t) { brush::detail::write_gray_tile(w, t); }

Result<brush::StoredTile> Codec<brush::StoredTile>::read(const Value& v) { return brush::detail::read_stored_tile(v); }
// Called directly, this keeps the stored form even if the full tile is loaded, unlike the writer
// of TipShape.
void Codec<brush::StoredTile>::write(Writer& w, const brush::StoredTile& t) {
  brush::detail::write_stored_tile(w, t);
}

// A round tip may be the text "round" or the object with that key and null. The other two variants
// carry a tile and need the one-key object, so their bare names are refused with a message of
// their own.
Result<brush::TipShape> Codec<brush::TipShape>::read(const Value& v) {
  const auto& names = brush::detail::TIP_NAMES;
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    auto i = brush::detail::variant_index(names, name);
    if (!i) return std::unexpected(unknown_variant(name, names));
    if (*i != 0) return std::unexpected(invalid_type_text("unit variant", "newtype variant"));
    return brush::RoundTip{};
  }
  if (v.is_object()) {
    // Checked before begin() is used, since an empty object has no first entry.
    if (v.size() != 1) return std::unexpected(value_error(v, "map with a single key"));
    const auto& name = v.begin().key();
    const Value& payload = v.begin().value();
    auto i = brush::detail::variant_index(names, name);
    if (!i) return std::unexpected(unknown_variant(name, names));
    if (*i == 0) {
      // Round carries no data, so a payload other than null is an error and is not dropped
      // silently.
      if (!payload.is_null()) return std::unexpected(type_error(payload, "unit variant"));
      return brush::RoundTip{};
    }
    if (*i == 1) {
      auto t = brush::detail::read_gray_tile(payload);
      if (!t) return std::unexpected(std::move(t.error()));
      return brush::TipShape(std::move(*t));
    }
    // Position 2 is what remains after the two tests above.
    auto t = brush::detail::read_stored_tile(payload);
    if (!t) return std::unexpected(std::move(t.error()));
    return brush::TipShape(std::move(*t));
  }
  return std::unexpected(type_error(v, "string or map"));
}

// A round tip is written as bare text and the others as a one-key object. A stored tip with its
// tile loaded goes out as "sampled" without its key, so it reads back as a GrayTile.
void Codec<brush::TipShape>::write(Writer& w, const brush::TipShape& t) {
  if (std::holds_alternative<brush::RoundTip>(t)) {
    w.string("round");
    return;
  }
  // A stored tip whose full tile is loaded carries its pixels itself.
  const brush::GrayTile* inline_tile = std::get_if<brush::GrayTile>(&t);
  const auto* stored = std::get_if<brush::StoredTile>(&t);
  // Points at the tile inside t, so its samples are not copied.
  if (stored && stored->resolved) inline_tile = &*stored->resolved;
  w.begin_object();
  if (inline_tile) {
    w.key("sampled");
    brush::detail::write_gray_tile(w, *inline_tile);
  } else {
    w.key("stored");
    // Here stored is not null: the tip is neither round nor a GrayTile, so it is a StoredTile
    // whose full tile is not loaded.
    brush::detail::write_stored_tile(w, *stored);
  }
  w.end_object();
}

}  // namespace ostrel::base::json
