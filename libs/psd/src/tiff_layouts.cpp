// The byte-order layouts of the tagged blocks, the layer and mask information and the image
// resources: for every structure, which fields are numbers of which width, in which order.
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "ostrel/base/utf8.hpp"
#include "ostrel/psd/layer.hpp"

#include "tiff_tx.hpp"

namespace ostrel::psd::tiff::transcode {
namespace {

using R = Result<Outcome>;
constexpr Outcome kDone = Outcome::Converted;

bool is(const Code4& k, const char (&s)[5]) { return k == code(s); }

// Evaluates a Status or Result once, drops its value and returns its error from the enclosing
// function. Inside a lambda it leaves just that lambda, so a nested layout hands its error to the
// call that ran it. Where the value is needed, the code tests the Result by hand instead.
#define TRY(expr)                                               \
  do {                                                          \
    if (auto tx_ok_ = (expr); !tx_ok_) return std::unexpected(tx_ok_.error()); \
  } while (0)

// Height of a rectangle: 0 when upside down, the largest value when the difference overflows.
std::uint64_t height_of(std::uint32_t top, std::uint32_t bottom) {
  // Both edges are read as signed and widened before the subtraction, which in 32 bits could
  // overflow: top -2147483648 and bottom 2147483647 differ by 4294967295, which is then cut to
  // 2147483647.
  const std::int64_t h = std::int64_t{static_cast<std::int32_t>(bottom)} - static_cast<std::int32_t>(top);
  if (h < 0) return 0;
  return static_cast<std::uint64_t>(std::min<std::int64_t>(h, std::numeric_limits<std::int32_t>::max()));
}

// Four 32-bit units (top, left, bottom, right); returns the height.
Result<std::uint64_t> rect(Tx& tx) {
  std::uint32_t v[4];
  for (auto& x : v) {
    auto u = tx.i32();
    if (!u) return std::unexpected(u.error());
    x = *u;
  }
  return height_of(v[0], v[2]);
}

Status units(Tx& tx, unsigned width, std::uint64_t n) { return tx.units(width, n); }

// Bytes after the descriptor are left in the reader; Tx::blocks copies them unchanged once a
// layout reports Converted. The same holds for the other block layouts that stop before the end of
// their body.
R vdesc(Tx& tx) {
  TRY(tx.versioned_descriptor());
  return kDone;
}
R u32_vdesc(Tx& tx) {
  TRY(tx.i32());
  return vdesc(tx);
}
R u16_vdesc(Tx& tx) {
  TRY(tx.u16());
  return vdesc(tx);
}
R key_vdesc(Tx& tx) {
  TRY(tx.key());
  return vdesc(tx);
}
R key_u32_vdesc(Tx& tx) {
  TRY(tx.key());
  TRY(tx.i32());
  return vdesc(tx);
}
// The string has no padding (alignment 1), so the numbers after it may start at an odd offset. The
// order and width of each step must match the data, since a wrong width shifts all the fields that
// follow.
R placed_layer(Tx& tx) {
  TRY(tx.key());
  TRY(tx.i32());
  TRY(tx.pascal(1));
  TRY(units(tx, 4, 4));
  TRY(units(tx, 8, 8));
  TRY(tx.i32());
  return vdesc(tx);
}
R type_tool(Tx& tx) {
  TRY(tx.u16());
  TRY(units(tx, 8, 6));
  TRY(tx.u16());
  TRY(tx.versioned_descriptor());
  TRY(tx.u16());
  TRY(tx.versioned_descriptor());
  TRY(units(tx, 4, 4));
  return kDone;
}
R one_u32(Tx& tx) {
  TRY(tx.i32());
  return kDone;
}
R one_u16(Tx& tx) {
  TRY(tx.u16());
  return kDone;
}
// The first number may stand alone. Two keys follow if 8 more bytes are there, and another number
// if 4 more are, so bodies of 4, 12 and 16 bytes are converted in full.
R section(Tx& tx) {
  TRY(tx.i32());
  if (tx.remaining() >= 8) {
    TRY(tx.key());
    TRY(tx.key());
    if (tx.remaining() >= 4) TRY(tx.i32());
  }
  return kDone;
}
R one_key(Tx& tx) {
  TRY(tx.key());
  return kDone;
}
R unicode_name(Tx& tx) {
  TRY(tx.unicode());
  return kDone;
}
// Converts at most N 16-bit units and accepts a shorter body, so a block cut after fewer fields is
// not an error.
template <int N>
R u16s_upto(Tx& tx) {
  tx.u16s_upto(N);
  return kDone;
}
R u16s_to_end(Tx& tx) {
  tx.u16s_to_end();
  return kDone;
}
R u32s_to_end(Tx& tx) {
  tx.u32s_to_end();
  return kDone;
}
// The two single bytes have no byte order, but they must be stepped over one by one: read as a
// 16-bit unit they would change places.
R hue_saturation(Tx& tx) {
  TRY(tx.u16());
  TRY(tx.u8());
  TRY(tx.u8());
  tx.u16s_to_end();
  return kDone;
}
R exposure(Tx& tx) {
  TRY(tx.u16());
  for (int i = 0; i < 3; ++i) TRY(tx.f32());
  return kDone;
}
// Takes 8-byte numbers while a whole one is left; an empty body is valid and converts nothing.
R reference_point(Tx& tx) {
  while (tx.remaining() >= 8) TRY(tx.f64());
  return kDone;
}
R levels(Tx& tx) {
  TRY(tx.u16());
  int converted = 0;
  // Counts the units after the first so that the key below is looked for just at its fixed place,
  // after 2 + 145 * 2 = 292 bytes. A shorter body ends the loop early and has no key.
  while (converted < 145 && tx.remaining() >= 2) {
    TRY(tx.u16());
    ++converted;
  }
  // The key must be turned as one unit of four: bytes ABCD have to become DCBA, while two 16-bit
  // units would give BADC.
  if (converted == 145 && tx.remaining() >= 4) TRY(tx.key());
  tx.u16s_to_end();
  return kDone;
}
// The first number selects the field widths: version 2 has five 16-bit units and a 32-bit one,
// version 3 has four 32-bit units. Another version is an error, because its widths are not known
// and a guess would scramble the numbers.
R photo_filter(Tx& tx) {
  auto v = tx.u16();
  if (!v) return std::unexpected(v.error());
  if (*v == 2) {
    TRY(units(tx, 2, 5));
    TRY(tx.i32());
  } else if (*v == 3) {
    TRY(units(tx, 4, 4));
  } else {
    return std::unexpected(PsdError::unsupported(fmt::format("photo filter version {}", *v)));
  }
  TRY(tx.u8());
  return kDone;
}
// For bodies that need no reordering. Reporting Converted without reading makes Tx::blocks copy
// the whole body as it stands, whereas a key with no entry in the table is tested for a descriptor
// when the byte order changes.
R copied(Tx&) { return kDone; }

Status path_records(Tx& tx) {
  // A record is 26 bytes: a 16-bit selector and 24 bytes whose widths depend on it. Each case must
  // consume exactly 24, for instance 12 * 2, 6 * 4 or 5 * 4 + 4, or the next selector is read from
  // the wrong place. A tail under 26 bytes is left unread.
  while (tx.remaining() >= 26) {
    auto s = tx.u16();
    if (!s) return std::unexpected(s.error());
    switch (*s) {
      case 0:
      case 3:
        TRY(units(tx, 2, 12));
        break;
      case 1:
      case 2:
      case 4:
      case 5:
        TRY(units(tx, 4, 6));
        break;
      case 7:
        TRY(units(tx, 4, 5));
        TRY(tx.raw(4));
        break;
      case 8:
        TRY(tx.u16());
        TRY(tx.raw(22));
        break;
      default:
        // An unlisted selector keeps its 24 bytes as stored, so the walk stays in step with the
        // records after it.
        TRY(tx.raw(24));
    }
  }
  return {};
}

R vector_mask(Tx& tx) {
  TRY(tx.i32());
  TRY(tx.i32());
  TRY(path_records(tx));
  return kDone;
}

Status pattern(Tx& tx) {
  TRY(tx.i32());
  // Kept because the value 2 announces a 768-byte table after the strings.
  auto mode = tx.i32();
  if (!mode) return std::unexpected(mode.error());
  TRY(tx.u16());
  TRY(tx.u16());
  TRY(tx.unicode());
  TRY(tx.pascal(1));
  if (*mode == 2) {
    TRY(tx.raw(768));
    if (tx.remaining() >= 4) {
      auto next = tx.peek(4);
      // Four further bytes may follow the table. They are taken to be there when the next number
      // is not 3, the value expected at the field after them, and are copied without reordering.
      if (next && *next != 3) TRY(tx.raw(4));
    }
  }
  TRY(tx.i32());
  return tx.region(4, false, [](Tx& list) -> Status {
    auto height = rect(list);
    if (!height) return std::unexpected(height.error());
    auto channels = list.i32();
    if (!channels) return std::unexpected(channels.error());
    // There are two slots more than the channel number says: 24 gives 26. The sum is made in 64
    // bits, since 0xFFFFFFFF + 2 would wrap to 1 in 32, and is then capped; the loop also stops
    // when under 4 bytes remain.
    const std::uint64_t slots = std::uint64_t{*channels} + 2 > 0xFFFFFFFFull ? 0xFFFFFFFFull : *channels + 2ull;
    for (std::uint64_t i = 0; i < slots && list.remaining() >= 4; ++i) {
      auto written = list.i32();
      if (!written) return std::unexpected(written.error());
      // A slot marked 0 is just this number; no length follows it, so the next slot starts at
      // once.
      if (*written == 0) continue;
      auto len = list.peek(4);
      if (!len) return std::unexpected(len.error());
      // A zero length has no body to open as a region, so the length alone is converted.
      if (*len == 0) {
        TRY(list.i32());
        continue;
      }
      TRY(list.region(4, false, [](Tx& ch) -> Status {
        TRY(ch.i32());
        auto rows = rect(ch);
        if (!rows) return std::unexpected(rows.error());
        TRY(ch.u16());
        auto k = ch.u8();
        if (!k) return std::unexpected(k.error());
        // Code 1 means the data starts with one length per row, and those are numbers to convert.
        // They are 2 bytes wide here even in PSB data, and their number comes from the channel's
        // own rectangle, not the pattern's.
        if (*k == 1) return ch.rle_counts(*rows, 2);
        return {};
      }));
    }
    return {};
  });
}

R patterns(Tx& tx) {
  while (tx.remaining() >= 4) {
    // The stored length is peeked, not read, because region() reads it itself while the padding
    // after the pattern still depends on it.
    auto len = tx.peek(4);
    if (!len) return std::unexpected(len.error());
    if (*len == 0) {
      TRY(tx.i32());
      continue;
    }
    TRY(tx.region(4, false, [](Tx& p) { return pattern(p); }));
    // Pads to a multiple of 4: length 10 gives 2 bytes, length 12 gives 0. Taking no more than
    // what remains accepts a last pattern without its padding.
    const std::uint64_t pad = (4 - *len % 4) % 4;
    TRY(tx.raw(std::min<std::uint64_t>(tx.remaining(), pad)));
  }
  return kDone;
}

R annotations(Tx& tx) {
  TRY(tx.u16());
  TRY(tx.u16());
  auto n = tx.i32();
  if (!n) return std::unexpected(n.error());
  // The count is not believed beyond the data: the loop ends once there is no room for another
  // 4-byte length, so a huge count costs nothing.
  for (std::uint32_t i = 0; i < *n && tx.remaining() >= 4; ++i) {
    TRY(tx.region(4, true, [](Tx& a) -> Status {
      TRY(a.key());
      TRY(a.u8());
      TRY(a.u8());
      TRY(a.u16());
      TRY(units(a, 4, 8));
      TRY(units(a, 2, 5));
      // The strings pad to an even size with their length byte included: 4 characters take 5 bytes
      // and 1 of padding.
      for (int s = 0; s < 3; ++s) TRY(a.pascal(2));
      return a.region(4, true, [](Tx& d) -> Status {
        TRY(d.key());
        TRY(d.i32());
        return {};
      });
    }));
  }
  return kDone;
}

// Two lists may follow each other: one driven by a bitmap, then an optional one that starts with a
// key and has its own count. A point is two 16-bit units, so 3 points take 6 units or 12 bytes.
R curves(Tx& tx) {
  TRY(tx.u8());
  TRY(tx.u16());
  auto bitmap = tx.i32();
  if (!bitmap) return std::unexpected(bitmap.error());
  for (int bit = 0; bit < 32; ++bit) {
    // One curve is stored for each set bit, lowest first; bitmap 5 means two curves, for bits 0
    // and 2. Clear bits take no space in the data.
    if ((*bitmap >> bit & 1u) == 0) continue;
    if (tx.remaining() < 2) return kDone;
    auto points = tx.u16();
    if (!points) return std::unexpected(points.error());
    TRY(units(tx, 2, 2ull * *points));
  }
  // The second list needs 10 bytes for its head: key 4, version 2, count 4. With fewer left, the
  // body counts as complete.
  if (tx.remaining() < 10) return kDone;
  TRY(tx.key());
  TRY(tx.u16());
  auto count = tx.i32();
  if (!count) return std::unexpected(count.error());
  for (std::uint32_t i = 0; i < *count && tx.remaining() >= 4; ++i) {
    TRY(tx.u16());
    auto points = tx.u16();
    if (!points) return std::unexpected(points.error());
    TRY(units(tx, 2, 2ull * *points));
  }
  return kDone;
}

R gradient_map(Tx& tx) {
  auto version = tx.u16();
  if (!version) return std::unexpected(version.error());
  TRY(tx.u8());
  TRY(tx.u8());
  // Version 3 puts a key before the name; reading it in another version would take the name's
  // length for a key.
  if (*version == 3) TRY(tx.key());
  TRY(tx.unicode());
  auto stops = tx.u16();
  if (!stops) return std::unexpected(stops.error());
  // A stop takes 4 + 4 + 6 * 2 = 20 bytes and an entry of the next list 4 + 4 + 2 = 10. Each loop
  // ends early when a whole entry no longer fits, whatever its count says.
  for (std::uint32_t i = 0; i < *stops && tx.remaining() >= 20; ++i) {
    TRY(tx.i32());
    TRY(tx.i32());
    TRY(units(tx, 2, 6));
  }
  auto alphas = tx.u16();
  if (!alphas) return std::unexpected(alphas.error());
  for (std::uint32_t i = 0; i < *alphas && tx.remaining() >= 10; ++i) {
    TRY(tx.i32());
    TRY(tx.i32());
    TRY(tx.u16());
  }
  // The closing fields are optional one at a time, so a body that ends between them is still
  // converted.
  for (int i = 0; i < 4; ++i) {
    if (tx.remaining() < 2) return kDone;
    TRY(tx.u16());
  }
  if (tx.remaining() >= 4) TRY(tx.i32());
  tx.u16s_to_end();
  return kDone;
}

R linked_files(Tx& tx) {
  while (tx.remaining() >= 8) {
    // The item length is 8 bytes wide whether or not the data is PSB. It is peeked so that the
    // padding to 4 can be worked out after region() has consumed the item.
    auto len = tx.peek(8);
    if (!len) return std::unexpected(len.error());
    TRY(tx.region(8, false, [](Tx& it) -> Status {
      auto type = it.key();
      if (!type) return std::unexpected(type.error());
      auto version = it.i32();
      if (!version) return std::unexpected(version.error());
      TRY(it.pascal(1));
      TRY(it.unicode());
      TRY(it.key());
      TRY(it.key());
      // This 8-byte number is needed again below as the count of file bytes to copy, in liFD items
      // and in liFE items of version 2.
      auto data_len = it.f64();
      if (!data_len) return std::unexpected(data_len.error());
      auto has_desc = it.u8();
      if (!has_desc) return std::unexpected(has_desc.error());
      if (*has_desc != 0) TRY(it.versioned_descriptor());
      const std::uint32_t v = *version;
      // What follows the descriptor depends on both type and version, so the order of these tests
      // matters: the first branch must catch liFE from version 4 on before the plain liFE branch
      // does.
      if (is(*type, "liFE") && v >= 4) {
        TRY(it.i32());
        TRY(it.raw(4));
        TRY(it.f64());
        TRY(it.f64());
      } else if (is(*type, "liFE")) {
        TRY(it.f64());
      } else if (is(*type, "liFA")) {
        TRY(it.raw(8));
      } else if (is(*type, "liFD")) {
        TRY(it.raw(*data_len));
      }
      // The trailing fields build up with the version: a string from 5, an 8-byte number from 6,
      // one byte from 7. A liFE item of version 2 ends with its file bytes instead.
      if (v >= 5) {
        TRY(it.unicode());
        if (v >= 6) TRY(it.f64());
        if (v >= 7) TRY(it.u8());
      } else if (is(*type, "liFE") && v == 2) {
        TRY(it.raw(*data_len));
      }
      return {};
    }));
    const std::uint64_t pad = (4 - *len % 4) % 4;
    TRY(tx.raw(std::min<std::uint64_t>(tx.remaining(), pad)));
  }
  return kDone;
}

Status legacy_effect(Tx& e, const Code4& k) {
  // A colour is five 16-bit units, 10 bytes, which is where the size tests below come from: 10 for
  // one more colour, 11 for a byte and a colour, 20 for two colours.
  auto colour = [&e] { return units(e, 2, 5); };
  if (is(k, "cmnS")) {
    TRY(e.i32());
    TRY(e.u8());
    TRY(e.u16());
  } else if (is(k, "dsdw") || is(k, "isdw")) {
    // The fixed part is 5 * 4 + 10 + 4 + 4 + 3 = 41 bytes; a body of 51 or more also has the
    // second colour. The last 3 are single bytes and keep their order.
    TRY(units(e, 4, 5));
    TRY(colour());
    TRY(e.key());
    TRY(e.key());
    TRY(e.raw(3));
    if (e.remaining() >= 10) TRY(colour());
  } else if (is(k, "oglw") || is(k, "iglw")) {
    TRY(units(e, 4, 3));
    TRY(colour());
    TRY(e.key());
    TRY(e.key());
    TRY(e.raw(2));
    if (is(k, "oglw") && e.remaining() >= 10) TRY(colour());
    if (is(k, "iglw") && e.remaining() >= 11) {
      TRY(e.u8());
      TRY(colour());
    }
  } else if (is(k, "bevl")) {
    TRY(units(e, 4, 4));
    for (int i = 0; i < 4; ++i) TRY(e.key());
    TRY(colour());
    TRY(colour());
    TRY(e.raw(6));
    if (e.remaining() >= 20) {
      TRY(colour());
      TRY(colour());
    }
  } else if (is(k, "sofi")) {
    TRY(e.i32());
    TRY(e.key());
    TRY(e.key());
    TRY(colour());
    TRY(e.raw(2));
    if (e.remaining() >= 10) TRY(colour());
  }
  return {};
}

R legacy_effects(Tx& tx) {
  TRY(tx.u16());
  auto n = tx.u16();
  if (!n) return std::unexpected(n.error());
  // An effect needs at least 12 bytes: signature, key and length of 4 each. The loop stops at the
  // count or when less than that is left.
  for (std::uint32_t i = 0; i < *n && tx.remaining() >= 12; ++i) {
    TRY(tx.key());
    auto k = tx.key();
    if (!k) return std::unexpected(k.error());
    const Code4 key = *k;
    TRY(tx.region(4, false, [&key](Tx& e) { return legacy_effect(e, key); }));
  }
  return kDone;
}

Status effects_plane(Tx& tx, std::uint64_t rows) {
  // The true asks for 4-byte row lengths even when the data is not PSB, unlike the channel data of
  // layers.
  return tx.region(8, false, [rows](Tx& p) { return p.channel_data(rows, true); });
}

R filter_effects(Tx& tx) {
  TRY(tx.i32());
  TRY(tx.region(8, false, [](Tx& list) -> Status {
    while (list.remaining() > 0) {
      TRY(list.pascal(1));
      TRY(list.i32());
      TRY(list.region(8, false, [](Tx& item) -> Status {
        auto rows = rect(item);
        if (!rows) return std::unexpected(rows.error());
        TRY(item.i32());
        auto m = item.i32();
        if (!m) return std::unexpected(m.error());
        // Bounds the loop to 66 slots and keeps *m + 2 from wrapping in 32 bits.
        if (*m > 64) return std::unexpected(PsdError::limit("filter effects: too many channels"));
        for (std::uint32_t c = 0; c < *m + 2; ++c) {
          auto written = item.i32();
          if (!written) return std::unexpected(written.error());
          if (*written != 0) TRY(effects_plane(item, *rows));
        }
        return {};
      }));
      // The list may end right after an item, without the byte that says whether one more
      // rectangle and plane follow.
      if (list.remaining() == 0) break;
      auto extra = list.u8();
      if (!extra) return std::unexpected(extra.error());
      if (*extra != 0) {
        auto rows = rect(list);
        if (!rows) return std::unexpected(rows.error());
        TRY(effects_plane(list, *rows));
      }
    }
    return {};
  }));
  return kDone;
}

R metadata_settings(Tx& tx) {
  // The count is read without being written, because items may be dropped. Four bytes are held at
  // count_at and filled in at the end: of 3 items with one dropped, the number written is 2.
  auto n = tx.unit_in(4);
  if (!n) return std::unexpected(n.error());
  const std::size_t count_at = tx.out().size();
  tx.out().resize(count_at + 4, 0);
  // The smallest item is 16 bytes: two keys, one byte, 3 bytes of filler and a 4-byte length. The
  // count has at most 32 bits, so the product fits in 64.
  const std::uint64_t need = 16 * *n;
  if (tx.remaining() < need) return std::unexpected(tx.reader().short_by(need));
  std::uint64_t written = 0;
  for (std::uint64_t i = 0; i < *n; ++i) {
    const std::size_t item_at = tx.out().size();
    TRY(tx.key());
    auto k = tx.key();
    if (!k) return std::unexpected(k.error());
    TRY(tx.u8());
    TRY(tx.raw(3));
    const Code4 key = *k;
    auto data = tx.region(4, false, [&key](Tx& d) -> Status {
      if (is(key, "cinf") || is(key, "cust") || is(key, "cmls") || is(key, "mlst") || is(key, "sgrp") ||
          is(key, "tmln")) {
        return d.versioned_descriptor();
      }
      if (is(key, "mdyn")) {
        d.u32s_to_end();
        return {};
      }
      // Without a change of order an unknown item can stay as it is. With one it must parse as a
      // descriptor, and descriptor_shaped has then already written the converted form.
      if (!d.swapped() || d.descriptor_shaped()) return {};
      return std::unexpected(PsdError::unsupported(
          fmt::format("metadata item {}", base::debug_quoted(key_text(key)))));
    });
    if (!data) {
      // When the order stays the same a failure ends the block. When it changes just this item
      // goes: the output is cut back to where it began, a warning is added, and the count leaves
      // it out.
      if (!tx.swapped()) return std::unexpected(data.error());
      tx.out().resize(item_at);
      tx.warnings().push_back(fmt::format("shmd item {} dropped: {}", key_text(key), data.error().message()));
      continue;
    }
    ++written;
  }
  tx.put_number(count_at, written, 4);
  return kDone;
}

// Row counts for the two mask channels, used by each_channel: mask for channel id -2, real for id
// -3. Both stay 0 when the record has no such rectangle.
struct MaskHeights {
  std::uint64_t mask = 0;
  std::uint64_t real = 0;
};

Status real_part(Tx& m, MaskHeights& h) {
  // The part is two single bytes and a 16-byte rectangle; with under 18 bytes left it is absent
  // and its height stays 0.
  if (m.remaining() < 18) return {};
  TRY(m.u8());
  TRY(m.u8());
  auto rows = rect(m);
  if (!rows) return std::unexpected(rows.error());
  h.real = *rows;
  return {};
}

Status mask_data(Tx& m, MaskHeights& h) {
  const std::uint64_t len = m.remaining();
  if (len == 0) return {};
  if (len < 4) return std::unexpected(PsdError::unexpected_end(0, 4 - len));
  // Taken before the rectangle is read, since real_before_parameters below is given the mask data
  // from its first byte.
  const ByteView stored = m.reader().rest();
  auto rows = rect(m);
  if (!rows) return std::unexpected(rows.error());
  h.mask = *rows;
  TRY(m.u8());
  auto flags = m.u8();
  if (!flags) return std::unexpected(flags.error());
  // In the 20-byte form 16 + 2 bytes are used and 2 remain, too few for more fields, so the walk
  // ends here.
  if (m.remaining() < 3) return {};
  if ((*flags & 16u) == 0) return real_part(m, h);
  // The optional second rectangle can stand before or after the parameters, so real_part runs
  // exactly once, on one side or the other.
  const bool real_first = LayerMask::real_before_parameters(stored);
  if (real_first) TRY(real_part(m, h));
  auto p = m.u8();
  if (!p) return std::unexpected(p.error());
  // Adds up what the set bits promise, 1 or 8 bytes each, before converting any of it: 10 (bits 2
  // and 8) needs 16 bytes, 15 needs 18.
  const std::uint64_t need = (*p & 1u ? 1 : 0) + (*p & 2u ? 8 : 0) + (*p & 4u ? 1 : 0) + (*p & 8u ? 8 : 0);
  if (m.remaining() < need) return std::unexpected(m.reader().short_by(need));
  if (*p & 1u) TRY(m.u8());
  if (*p & 2u) TRY(m.f64());
  if (*p & 4u) TRY(m.u8());
  if (*p & 8u) TRY(m.f64());
  if (!real_first) TRY(real_part(m, h));
  return {};
}

// The id is signed, so 0xFFFE is -2 and 0xFFFD is -3. The length counts the 2-byte compression
// code at the start of the data.
struct ChannelEntry {
  std::int16_t id;
  std::uint64_t length;
};

struct RecordShape {
  std::vector<ChannelEntry> channels;
  std::uint64_t height = 0;
  MaskHeights mask;
};

// The count and every record, converted, with what the channel data after them needs: the
// records' channel lists and heights. A count of 0 leaves no records.
Status layer_records(Tx& tx, std::vector<RecordShape>& records) {
  auto count = tx.u16();
  if (!count) return std::unexpected(count.error());
  // A negative count stands for the same number of records: 0xFFFF is -1, thus one record.
  // Widening before the negation lets -32768 become 32768.
  const std::int16_t signed_count = static_cast<std::int16_t>(*count);
  const std::uint64_t n = signed_count < 0 ? static_cast<std::uint64_t>(-std::int32_t{signed_count})
                                           : static_cast<std::uint64_t>(signed_count);
  if (n == 0) return {};
  // A record without channels takes at least 34 bytes: rectangle 16, channel count 2, signature 4,
  // key 4, four single bytes and a 4-byte length. Checking this first keeps reserve() within what
  // the data can hold.
  if (tx.remaining() < 34 * n) return std::unexpected(tx.reader().short_by(34 * n));
  records.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    RecordShape rec;
    auto height = rect(tx);
    if (!height) return std::unexpected(height.error());
    rec.height = *height;
    auto k = tx.u16();
    if (!k) return std::unexpected(k.error());
    if (*k > 64) return std::unexpected(PsdError::limit("too many channels in layer"));
    rec.channels.reserve(*k);
    for (unsigned c = 0; c < *k; ++c) {
      auto id = tx.u16();
      if (!id) return std::unexpected(id.error());
      // The length is written out here, long before the channel data itself, so that data must
      // keep its size when converted; layer_info checks this.
      auto len = tx.unit(tx.psb() ? 8 : 4);
      if (!len) return std::unexpected(len.error());
      rec.channels.push_back(ChannelEntry{static_cast<std::int16_t>(*id), *len});
    }
    auto sig = tx.key();
    if (!sig) return std::unexpected(sig.error());
    if (!is(*sig, "8BIM")) return std::unexpected(PsdError::bad_signature(*sig, "8BIM (layer blend mode)"));
    TRY(tx.key());
    TRY(tx.raw(4));
    MaskHeights& heights = rec.mask;
    // The extra data holds the mask, a second part with no field converted, a name padded to 4,
    // and then tagged blocks. That last call goes back into Tx::blocks, so layouts can nest.
    TRY(tx.region(4, false, [&heights](Tx& extra) -> Status {
      TRY(extra.region(4, false, [&heights](Tx& m) { return mask_data(m, heights); }));
      TRY(extra.region(4, false, [](Tx&) -> Status { return {}; }));
      TRY(extra.pascal(4));
      return extra.blocks();
    }));
    records.push_back(std::move(rec));
  }
  return {};
}

// Each channel's data in turn, as `each` converts or passes over one of `length` bytes and `rows`.
template <typename F>
Status each_channel(const std::vector<RecordShape>& records, F&& each) {
  for (const RecordShape& rec : records) {
    for (const ChannelEntry& ch : rec.channels) {
      if (ch.length == 0) continue;
      // Data that is present starts with a 2-byte compression code, so 1 byte cannot be valid.
      // Callers may rely on a length of at least 2.
      if (ch.length == 1) return std::unexpected(PsdError::invalid("channel data length 1"));
      const std::uint64_t rows = ch.id == -3 ? rec.mask.real : ch.id == -2 ? rec.mask.mask : rec.height;
      TRY(each(ch.length, rows));
    }
  }
  return {};
}

// The channel data comes after all the records, in their order, so the lists and heights have to
// be gathered first and the data walked in a second pass.
R layer_info(Tx& tx) {
  std::vector<RecordShape> records;
  TRY(layer_records(tx, records));
  TRY(each_channel(records, [&tx](std::uint64_t length, std::uint64_t rows) -> Status {
    auto written = tx.bare_region(length, [rows](Tx& c) { return c.channel_data(rows, false); });
    if (!written) return std::unexpected(written.error());
    if (*written != length) {
      return std::unexpected(PsdError::invalid("byte-order conversion changed a structure's length"));
    }
    return {};
  }));
  return kDone;
}

struct Entry {
  Code4 key;
  Layout layout;
};

constexpr Code4 k(const char (&s)[5]) { return code(s); }

// Maps a block key to the function that converts its body. Listed keys are walked even when the
// byte order stays the same, so a body that does not fit its layout is then an error, while an
// unlisted one is copied. Layr, Lr16 and Lr32 are also named in is_layer_key.
const Entry kLayouts[] = {
    {k("Layr"), layer_info},      {k("Lr16"), layer_info},      {k("Lr32"), layer_info},
    {k("CgEd"), vdesc},           {k("GdFl"), vdesc},           {k("GenI"), vdesc},
    {k("OCIO"), vdesc},           {k("PtFl"), vdesc},           {k("PxSD"), vdesc},
    {k("SoCo"), vdesc},           {k("artb"), vdesc},           {k("artd"), vdesc},
    {k("blwh"), vdesc},           {k("cinf"), vdesc},           {k("cust"), vdesc},
    {k("extn"), vdesc},           {k("pths"), vdesc},           {k("vibA"), vdesc},
    {k("vstk"), vdesc},           {k("CAI "), u32_vdesc},       {k("lfx2"), u32_vdesc},
    {k("lfxs"), u32_vdesc},       {k("lmfx"), u32_vdesc},       {k("vogk"), u32_vdesc},
    {k("clrL"), u16_vdesc},       {k("vscg"), key_vdesc},       {k("SoLd"), key_u32_vdesc},
    {k("SoLE"), key_u32_vdesc},   {k("PlLd"), placed_layer},    {k("TySh"), type_tool},
    {k("lyid"), one_u32},         {k("lyvr"), one_u32},         {k("lspf"), one_u32},
    {k("sn2P"), one_u32},         {k("vowv"), one_u32},         {k("lsct"), section},
    {k("lsdk"), section},         {k("lnsr"), one_key},         {k("luni"), unicode_name},
    {k("post"), one_u16},         {k("thrs"), one_u16},         {k("LMsk"), u16s_upto<6>},
    {k("lclr"), u16s_upto<4>},    {k("brit"), u16s_upto<3>},    {k("blnc"), u16s_upto<9>},
    {k("FMsk"), u16s_to_end},     {k("mixr"), u16s_to_end},     {k("selc"), u16s_to_end},
    {k("brst"), u32s_to_end},     {k("hue2"), hue_saturation},  {k("expA"), exposure},
    {k("fxrp"), reference_point}, {k("levl"), levels},          {k("phfl"), photo_filter},
    {k("clbl"), copied},          {k("iOpa"), copied},          {k("infx"), copied},
    {k("knko"), copied},          {k("lmgm"), copied},          {k("tsly"), copied},
    {k("vmgm"), copied},          {k("Txt2"), copied},          {k("nvrt"), copied},
    {k("vmsk"), vector_mask},     {k("vsms"), vector_mask},     {k("Patt"), patterns},
    {k("Pat2"), patterns},        {k("Pat3"), patterns},        {k("Anno"), annotations},
    {k("curv"), curves},          {k("grdm"), gradient_map},    {k("lnk2"), linked_files},
    {k("lnk3"), linked_files},    {k("lnkD"), linked_files},    {k("lnkE"), linked_files},
    {k("lrFX"), legacy_effects},  {k("FEid"), filter_effects},  {k("FXid"), filter_effects},
    {k("shmd"), metadata_settings},
};

}  // namespace

// Takes the place of layer_info for the one block that is lifted out: the records are converted
// into the output as usual, but the channel data is just measured and noted in the block. It
// expects little-endian input.
Result<Outcome> layer_info_leaving_channels(Tx& tx, LayerBlock& block) {
  std::vector<RecordShape> records;
  TRY(layer_records(tx, records));
  const ByteView from = tx.reader().rest();
  std::uint64_t total = 0;
  const unsigned width = tx.psb() ? 4 : 2;
  // Every region must lie in the body, as the conversion of its data would find; no byte of it is
  // read but a PackBits code, so the data stays where it lies. The conversion turns as many row
  // lengths as the record gives the channel rows, and as whole ones fit.
  TRY(each_channel(records, [&](std::uint64_t length, std::uint64_t rows) -> Status {
    if (length > tx.remaining()) return std::unexpected(tx.reader().short_by(length));
    const ByteView region = tx.reader().rest();
    // Tests for compression code 1 in little-endian order. Both bytes exist, as each_channel has
    // refused length 1 and skipped 0.
    const bool rle = region[0] == 1 && region[1] == 0;
    // With length 102 and 2-byte row lengths at most 50 fit, so 60 rows give 50 and 40 rows give
    // 40. Other data gets 0, which keeps this list in step with the channels that have data.
    block.little_endian_rows.push_back(rle ? std::min(rows, (length - 2) / width) : 0);
    total += length;
    return tx.reader().skip(length);
  }));
  block.channels = from.first(static_cast<std::size_t>(total));
  return kDone;
}

#undef TRY

// Returns null for a key without an entry; Tx::blocks then decides by the byte orders whether to
// copy the body or try it as a descriptor.
Layout layout_for(const Code4& key) {
  for (const Entry& e : kLayouts) {
    if (e.key == key) return e.layout;
  }
  return nullptr;
}

Status resource_layout(Tx& tx, std::uint16_t id) {
  // Reduces a Result of whatever type to a Status, since TRY is no longer defined here.
  auto fail = [](auto r) -> Status {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  switch (id) {
    case 1005:
      for (unsigned w : {4u, 2u, 2u, 4u, 2u, 2u}) {
        if (auto ok = fail(tx.unit(w)); !ok) return ok;
      }
      return {};
    case 1024:
    case 1026:
      tx.u16s_to_end();
      return {};
    case 1032: {
      for (int i = 0; i < 3; ++i) {
        if (auto ok = fail(tx.i32()); !ok) return ok;
      }
      auto guides = tx.i32();
      if (!guides) return std::unexpected(guides.error());
      // A guide is a 4-byte number and one byte. Since 5 bytes are known to remain, neither read
      // can fail and the results are dropped.
      for (std::uint32_t g = 0; g < *guides && tx.remaining() >= 5; ++g) {
        (void)tx.i32();
        (void)tx.u8();
      }
      return {};
    }
    case 1037:
    case 1049:
      return fail(tx.i32());
    case 1057:
      if (auto ok = fail(tx.i32()); !ok) return ok;
      if (auto ok = fail(tx.u8()); !ok) return ok;
      if (auto ok = tx.unicode(); !ok) return ok;
      if (auto ok = tx.unicode(); !ok) return ok;
      return fail(tx.i32());
    case 1069:
      if (auto ok = fail(tx.u16()); !ok) return ok;
      tx.u32s_to_end();
      return {};
    default:
      // Ids 2000 to 2997 and 2999 hold path records; 2998 does not. For other ids no field is
      // converted and the call succeeds.
      if ((id >= 2000 && id <= 2997) || id == 2999) return path_records(tx);
      return {};
  }
}


}  // namespace ostrel::psd::tiff::transcode
