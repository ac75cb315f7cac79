/*
 * Decodes a rectangle of a tiled, planar bitmap into an 8-bit RGBA raster. `decode` checks size,
 * format and budget, then `plan_plane` lists the tiles that touch the rectangle for each channel,
 * `fill_planes` reads them from the archive into one buffer per channel, and a last pass
 * interleaves the buffers into pixels. `mask` admits only grey bitmaps and runs the same path over
 * their full extent. Unsupported content warns and yields an empty optional, while structural
 * damage, failed reads and an exhausted budget are errors.
 */
#include "raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "ostrel/base/parallel.hpp"

namespace ostrel::affinity::raster {
namespace {

using stream::Array;
using stream::Value;

constexpr std::uint64_t MAX_PIXELS = 67'108'864;
// A tile is 256 rows of 256 bytes, not pixels, so at 16 bits per sample it spans only 128 pixels
// across.
constexpr std::size_t TILE = 65536;
constexpr std::size_t WRAPPED_TILE = 65558;

struct Format {
  // Also the number of planes, with alpha counted where the format has it: five for CMYK, one for
  // grey.
  unsigned channels = 0;
  unsigned bytes = 1;  // per sample
  enum class Model { Rgba, Cmyk, Grey } model = Model::Rgba;
};

std::optional<Format> format_of(std::uint16_t code) {
  switch (code) {
    case 0: return Format{4, 1, Format::Model::Rgba};
    case 1: return Format{4, 2, Format::Model::Rgba};
    case 4: return Format{5, 1, Format::Model::Cmyk};
    case 6: return Format{1, 1, Format::Model::Grey};
    case 7: return Format{1, 2, Format::Model::Grey};
    default: return std::nullopt;
  }
}

std::optional<std::uint16_t> format_code(const Reader& r, std::uint32_t bitmap) {
  const Value* v = r.stream.field(bitmap, tag("Frmt"));
  if (const auto* p = v ? v->as<stream::Pair>() : nullptr) return p->first;
  return std::nullopt;
}

// A per-plane count field ("TWi1"): a non-negative integer, or none.
std::optional<std::uint64_t> plane_count(const Reader& r, std::uint32_t bitmap, const char (&name)[4], unsigned d) {
  // Planes are numbered from 1 in field names. A single digit is enough because no format has more
  // than five channels.
  const char full[5] = {name[0], name[1], name[2], static_cast<char>('0' + d), 0};
  const Value* v = r.stream.field(bitmap, tag(full));
  if (!v) return std::nullopt;
  if (const auto* u = v->as<std::uint64_t>()) return *u;
  if (const auto* i = v->as<std::int64_t>(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

const Value* plane_field(const Reader& r, std::uint32_t bitmap, const char (&name)[4], unsigned d) {
  const char full[5] = {name[0], name[1], name[2], static_cast<char>('0' + d), 0};
  return r.stream.field(bitmap, tag(full));
}

// A fraction as a byte: clamped, scaled and rounded half away from zero. Every 8-bit sample v comes
// back as v from v / 255, so those samples are copied as they are.
inline std::uint8_t to_byte(double v) {
  // For example, 0.5 scales to 127.5 and becomes 128.
  v = std::clamp(v, 0.0, 1.0) * 255.0;
  return static_cast<std::uint8_t>(std::min(std::round(v), 255.0));
}

// What one tile of a plane brings: a state 2 fill or a stored tile, with the part of the rectangle
// it covers.
struct Placed {
  unsigned plane = 0;
  std::uint64_t row = 0, col = 0;            // tile row and column
  // Both ranges are half-open and measured from the bitmap's origin, not the rectangle's;
  // `fill_planes` subtracts the rectangle's corner when it writes.
  std::uint64_t y0 = 0, y1 = 0, b0 = 0, b1 = 0;  // plane rows and bytes inside the rectangle
  std::int64_t entry = -1;                   // index into the names; -1: all bytes 255
};

// The tiles of every plane in order, up to the first structural fault, which is kept to be
// reported after the tiles before it have been read.
struct Plan {
  std::vector<Placed> tiles;
  // These are views, so the text they refer to must outlive the plan.
  std::vector<std::string_view> names;  // distinct entries, in order of first use
  std::vector<std::uint32_t> uses;      // per name
  std::optional<Error> fault;
};

void plan_plane(Reader& r, std::uint32_t bitmap, unsigned d, const Rect& rect, unsigned bps, std::uint64_t bmp_w,
                std::uint64_t bmp_h, Plan& plan, std::map<std::string_view, std::size_t>& index) {
  // Without stored counts, the tile grid is derived from the bitmap size, rounded up: 300 pixels
  // of 2 bytes are 600 bytes, which need 3 tiles across.
  const std::uint64_t tw = plane_count(r, bitmap, "TWi", d).value_or((bmp_w * bps + 255) / 256);
  const std::uint64_t th = plane_count(r, bitmap, "THi", d).value_or((bmp_h + 255) / 256);
  const Value* states_v = plane_field(r, bitmap, "Sta", d);
  const Array* states = states_v ? states_v->as<Array>() : nullptr;
  // A plane without states adds no tiles and no fault, so its samples stay 0.
  if (!states) return;
  std::vector<std::uint32_t> tiles;
  if (const Value* idx = plane_field(r, bitmap, "Idx", d))
    if (const auto* a = idx->as<Array>())
      for (const Value& item : a->items) tiles.push_back(item.object().value_or(UINT32_MAX));
  std::uint64_t product = 0;
  // On overflow the product saturates, and the length of the state list alone then limits the
  // loop.
  if (__builtin_mul_overflow(tw, th, &product)) product = UINT64_MAX;
  const std::uint64_t count = std::min<std::uint64_t>(states->items.size(), product);
  const std::uint64_t across = std::max<std::uint64_t>(tw, 1);
  const std::uint64_t bx0 = std::uint64_t{rect[0]} * bps, bx1 = std::uint64_t{rect[2]} * bps;
  std::size_t next_tile = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Value& sv = states->items[static_cast<std::size_t>(i)];
    // A state of another type, or one above 255, is read as 255 and so ends up as an unknown state
    // below.
    const std::uint64_t state = sv.as<std::uint64_t>() ? std::min<std::uint64_t>(*sv.as<std::uint64_t>(), 255) : 255;
    // States 0 and 1 place nothing, which leaves the zeros the plane was filled with.
    if (state <= 1) continue;
    if (state == 3) {
      r.warn("32-bit pixel layers");
      continue;
    }
    if (state == 5) {
      r.warn("pixel layers drawn from an embedded image (left empty)");
      continue;
    }
    if (state != 2 && state != 4) {
      plan.fault = Error::damaged("unknown pixel tile state");
      return;
    }
    Placed t;
    t.plane = d - 1;
    t.row = i / across;
    t.col = i % across;
    // Clips the tile to the rectangle: with rows 300 to 600 wanted, tile row 1 covers 256 to 512
    // and contributes 300 to 512. Columns work the same way, in bytes.
    t.y0 = std::max<std::uint64_t>(t.row * 256, rect[1]);
    t.y1 = std::min<std::uint64_t>(t.row * 256 + 256, rect[3]);
    t.b0 = std::max<std::uint64_t>(t.col * 256, bx0);
    t.b1 = std::min<std::uint64_t>(t.col * 256 + 256, bx1);
    const bool inside = t.y0 < t.y1 && t.b0 < t.b1;
    if (state == 4) {
      // A stored tile uses up its tile object even where it lies outside the rectangle.
      if (next_tile >= tiles.size()) {
        plan.fault = Error::damaged("missing pixel tile");
        return;
      }
      const std::uint32_t tile = tiles[next_tile++];
      const Value* data = tile == UINT32_MAX ? nullptr : r.stream.field(tile, tag("Data"));
      const auto* name = data ? data->as<stream::EntryName>() : nullptr;
      if (!name) {
        plan.fault = Error::damaged("pixel tile without data");
        return;
      }
      if (!inside) continue;
      // A new entry gets the next free number, so numbers rise in order of first use.
      // `fill_planes` relies on that to read entries in consecutive batches.
      const auto [at, added] = index.try_emplace(name->name, plan.names.size());
      if (added) {
        plan.names.push_back(name->name);
        plan.uses.push_back(0);
      }
      ++plan.uses[at->second];
      t.entry = static_cast<std::int64_t>(at->second);
    }
    if (inside) plan.tiles.push_back(t);
  }
}

// The tile bytes of an entry: 65,536 bytes, or the same wrapped in a one-field stream.
std::expected<std::vector<std::uint8_t>, Error> tile_bytes(std::vector<std::uint8_t> bytes) {
  // The wrapped form has 21 bytes before the tile and one after it: the erase drops the front, the
  // resize cuts the last byte, and 65,558 becomes 65,536.
  if (bytes.size() == WRAPPED_TILE && bytes[0] == 0x00 && bytes[1] == 0xFF && bytes[2] == 0x4B && bytes[3] == 0x53) {
    bytes.erase(bytes.begin(), bytes.begin() + 21);
    bytes.resize(TILE);
  } else if (bytes.size() != TILE) {
    return std::unexpected(Error::damaged("pixel tile size"));
  }
  return bytes;
}

// Reads the planned tiles in order, a batch of entries at a time, into the planes. An entry is kept
// only while tiles still to come use it, so a tile shared by several positions is read once.
std::expected<void, Error> fill_planes(Reader& r, const Plan& plan, const Rect& rect, unsigned bps,
                                       std::vector<std::vector<std::uint8_t>>& planes) {
  // One batch brings in at most 64 tiles of 64 KiB, or 4 MiB.
  constexpr std::size_t BATCH = 64;
  const std::uint64_t row_len = std::uint64_t{rect[2] - rect[0]} * bps;
  const std::uint64_t bx0 = std::uint64_t{rect[0]} * bps;
  std::vector<std::vector<std::uint8_t>> held(plan.names.size());
  std::vector<std::uint32_t> left = plan.uses;
  std::size_t next_name = 0;
  for (const Placed& t : plan.tiles) {
    // Because entries are numbered by first use, a tile can be at most one entry past those
    // already read, so a single batch is enough to supply it.
    if (t.entry >= 0 && static_cast<std::size_t>(t.entry) >= next_name) {
      const std::size_t end = std::min(plan.names.size(), next_name + BATCH);
      auto read = r.archive->read_each(std::span(plan.names).subspan(next_name, end - next_name));
      if (!read) return std::unexpected(read.error());
      for (std::size_t k = 0; k < read->size(); ++k) {
        auto tile = tile_bytes(std::move((*read)[k]));
        if (!tile) return std::unexpected(tile.error());
        held[next_name + k] = std::move(*tile);
      }
      next_name = end;
    }
    const std::uint8_t* source = t.entry >= 0 ? held[static_cast<std::size_t>(t.entry)].data() : nullptr;
    std::uint8_t* plane = planes[t.plane].data();
    for (std::uint64_t y = t.y0; y < t.y1; ++y) {
      // The target is addressed relative to the rectangle, the source relative to the tile. With
      // 8-bit samples and a left edge of 300, tile column 1 starts at b0 = 300: it writes to byte
      // 0 of the row and reads from byte 300 - 256 = 44.
      std::uint8_t* to = plane + (y - rect[1]) * row_len + (t.b0 - bx0);
      if (source) {
        std::memcpy(to, source + (y - t.row * 256) * 256 + (t.b0 - t.col * 256), t.b1 - t.b0);
      } else {
        std::memset(to, 255, t.b1 - t.b0);
      }
    }
    // `left` counts down the uses still to come. `shrink_to_fit` follows because `clear` alone
    // keeps the capacity.
    if (t.entry >= 0 && --left[static_cast<std::size_t>(t.entry)] == 0) {
      held[static_cast<std::size_t>(t.entry)].clear();
      held[static_cast<std::size_t>(t.entry)].shrink_to_fit();
    }
  }
  // Reported last, so a read error or a wrong size in an earlier tile takes precedence over the
  // planning fault.
  if (plan.fault) return std::unexpected(*plan.fault);
  return {};
}

}  // namespace

// Zero stands for a missing field, another type, a negative number and a value beyond 32 bits
// alike, so callers can't tell these from a stored 0.
std::uint32_t dimension(const Reader& r, std::uint32_t bitmap, Tag t) {
  const Value* v = r.stream.field(bitmap, t);
  if (!v) return 0;
  if (const auto* u = v->as<std::uint64_t>()) return *u <= UINT32_MAX ? static_cast<std::uint32_t>(*u) : 0;
  if (const auto* i = v->as<std::int64_t>()) return *i >= 0 && *i <= INT64_C(4294967295) ? static_cast<std::uint32_t>(*i) : 0;
  return 0;
}

std::expected<std::optional<model::Raster>, Error> decode(Reader& r, std::uint32_t bitmap, const Rect& rect,
                                                          const model::Affine& transform) {
  // The rectangle is left, top, right, bottom, with the last two exclusive. An empty one gives no
  // raster and no warning, and the check keeps the differences below from wrapping.
  if (rect[0] >= rect[2] || rect[1] >= rect[3]) return std::nullopt;
  const std::uint64_t w = rect[2] - rect[0], h = rect[3] - rect[1];
  const std::uint64_t pixels = w * h;
  if (pixels > MAX_PIXELS) {
    r.warn("pixel layers larger than 64 megapixels");
    return std::nullopt;
  }
  const auto code = format_code(r, bitmap);
  const auto fmt = code ? format_of(*code) : std::nullopt;
  if (!fmt) {
    r.warn("pixel layers in grey, Lab or 32-bit formats");
    return std::nullopt;
  }
  if (fmt->model == Format::Model::Cmyk) r.warn("CMYK pixel layers (converted to RGB without the document's colour profile)");
  // The check covers the channel planes plus 4 output bytes per pixel: 8 bytes for 8-bit RGBA, 12
  // for 16-bit. Only the output is then charged, since the planes are released on return. As the
  // charge is never more than the cost, the budget can't wrap below zero.
  const std::uint64_t cost = pixels * (std::uint64_t{fmt->bytes} * fmt->channels + 4);
  if (cost > r.pixel_budget) return std::unexpected(Error::limit("decoded pixel layers exceed the pixel budget"));
  r.pixel_budget -= pixels * 4;

  const std::uint64_t bmp_w = dimension(r, bitmap, tag("BmpW")), bmp_h = dimension(r, bitmap, tag("BmpH"));
  Plan plan;
  std::map<std::string_view, std::size_t> index;
  // Planning stops at the first plane with a fault; the tiles found up to then are still read.
  for (unsigned d = 1; d <= fmt->channels && !plan.fault; ++d) plan_plane(r, bitmap, d, rect, fmt->bytes, bmp_w, bmp_h, plan, index);
  std::vector<std::vector<std::uint8_t>> planes(fmt->channels);
  // Zero is the value of every byte that no tile covers, so an RGBA area without tiles comes out
  // fully transparent.
  for (auto& p : planes) p.assign(static_cast<std::size_t>(pixels * fmt->bytes), 0);
  if (auto ok = fill_planes(r, plan, rect, fmt->bytes, planes); !ok) return std::unexpected(ok.error());

  model::Raster out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  // Shifts by the rectangle's corner first, so the raster's pixel (0, 0) lands where that pixel
  // lies in the full bitmap.
  out.transform = model::Affine{1, 0, 0, 1, static_cast<double>(rect[0]), static_cast<double>(rect[1])}.then(transform);
  out.pixels.resize(static_cast<std::size_t>(pixels * 4));
  // An 8-bit sample converts to itself; 16-bit ones through a table of every value.
  static const std::vector<std::uint8_t> wide = [] {
    std::vector<std::uint8_t> t(65536);
    for (std::size_t v = 0; v < t.size(); ++v) t[v] = to_byte(static_cast<double>(v) / 65535.0);
    return t;
  }();
  // Sample size and colour model are template arguments, so the branches on them are settled at
  // compile time and not repeated for each pixel.
  const auto run = [&]<unsigned Bps, Format::Model M>() {
    const std::uint8_t* p[5] = {};
    for (std::size_t c = 0; c < planes.size(); ++c) p[c] = planes[c].data();
    const auto byte = [&](unsigned plane, std::size_t at) -> std::uint8_t {
      if constexpr (Bps == 1) {
        return p[plane][at];
      } else {
        // 16-bit samples are stored low byte first.
        return wide[p[plane][2 * at] | p[plane][2 * at + 1] << 8];
      }
    };
    std::uint8_t* result = out.pixels.data();
    // Each range writes only the pixels of its own rows and merely reads the planes, so the ranges
    // need no locking.
    base::parallel_for_ranges(static_cast<std::size_t>(h), 16, [&](std::size_t y0, std::size_t y1) {
      for (std::size_t at = y0 * w; at < y1 * w; ++at) {
        std::uint8_t* px = result + at * 4;
        if constexpr (M == Format::Model::Rgba) {
          px[0] = byte(0, at);
          px[1] = byte(1, at);
          px[2] = byte(2, at);
          px[3] = byte(3, at);
        } else if constexpr (M == Format::Model::Cmyk) {
          // Ink is subtracted from white and then darkened by black: no cyan with black at 51
          // gives 1 * 0.8, a red of 204. The fifth plane is alpha and is copied as it is.
          const double k = p[3][at] / 255.0;
          px[0] = to_byte((1 - p[0][at] / 255.0) * (1 - k));
          px[1] = to_byte((1 - p[1][at] / 255.0) * (1 - k));
          px[2] = to_byte((1 - p[2][at] / 255.0) * (1 - k));
          px[3] = p[4][at];
        } else {
          // Grey formats have no alpha plane, so every pixel is opaque, including those no tile
          // covers.
          px[0] = px[1] = px[2] = byte(0, at);
          px[3] = 255;
        }
      }
    });
  };
  switch (*code) {
    case 0: run.template operator()<1, Format::Model::Rgba>(); break;
    case 1: run.template operator()<2, Format::Model::Rgba>(); break;
    case 4: run.template operator()<1, Format::Model::Cmyk>(); break;
    case 6: run.template operator()<1, Format::Model::Grey>(); break;
    // Only code 7 can get here, as `format_of` has already turned away all codes without a case.
    default: run.template operator()<2, Format::Model::Grey>(); break;
  }
  return out;
}

std::expected<std::optional<model::Raster>, Error> mask(Reader& r, std::uint32_t mask_object,
                                                        const model::Affine& transform) {
  const auto bitmap = r.stream.obj(mask_object, tag("Bitm"));
  if (!bitmap || !r.stream.at(*bitmap)) return std::nullopt;
  const std::uint32_t w = dimension(r, *bitmap, tag("BmpW")), h = dimension(r, *bitmap, tag("BmpH"));
  const auto code = format_code(r, *bitmap);
  // Only the two single-channel grey codes pass, at 8 or 16 bits. A missing bitmap returned above
  // without a warning, whereas a missing size or another format warns.
  if (w == 0 || h == 0 || !code || (*code != 6 && *code != 7)) {
    r.warn("pixel masks in an unknown format (imported without them)");
    return std::nullopt;
  }
  return decode(r, *bitmap, {0, 0, w, h}, transform);
}

}  // namespace ostrel::affinity::raster
