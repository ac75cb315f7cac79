#include "png/png_reduce.hpp"

#include <cstring>

namespace ostrel::codecs::png {

namespace {

// The fewest bits a grey sample takes when every level seen is a multiple of 255 / (2^bits - 1),
// which a decoder widens back to the same 8-bit level; 8 when some level is not.
std::uint8_t grey_depth(const std::array<bool, 256>& seen) {
  bool one = true, two = true, four = true;
  for (unsigned v = 0; v < 256; ++v) {
    if (!seen[v]) continue;
    one = one && (v == 0 || v == 255);
    two = two && v % 85 == 0;
    four = four && v % 17 == 0;
  }
  return one ? 1 : two ? 2 : four ? 4 : 8;
}

std::uint8_t palette_depth(std::size_t colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

std::uint32_t slot_of(std::uint32_t key) { return (key * 0x9E3779B1u) >> 23; }

}  // namespace

Reducer::Reducer(ChannelLayout layout, std::uint32_t width)
    : layout_(layout),
      width_(width),
      channels_(channels(layout)),
      failed_(layout != ChannelLayout::Gray && layout != ChannelLayout::Rgb && layout != ChannelLayout::Rgba) {
  slots_.fill(-1);
}

int Reducer::index_of(std::uint32_t key) {
  if (key == last_key_ && last_index_ >= 0) return last_index_;
  for (std::uint32_t s = slot_of(key);; s = (s + 1) & 511u) {
    if (slots_[s] < 0) {
      if (palette_.size() == 256) return -1;
      slots_[s] = static_cast<std::int16_t>(palette_.size());
      keys_[s] = key;
      palette_.push_back({static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                          static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 24)});
    } else if (keys_[s] != key) {
      continue;
    }
    last_key_ = key;
    last_index_ = slots_[s];
    return last_index_;
  }
}

// Grey levels that fewer bits hold; false at the first that needs eight.
bool Reducer::levels(std::span<const std::uint8_t> rows) {
  for (const std::uint8_t v : rows) {
    if (v % 17 != 0) return false;
    level_seen_[v] = true;
  }
  held_.insert(held_.end(), rows.begin(), rows.end());
  return true;
}

// Pixels as palette indices; false at the first that finds the palette full.
bool Reducer::colours(std::span<const std::uint8_t> rows) {
  const std::uint8_t* p = rows.data();
  const bool alpha = channels_ == 4;
  for (std::size_t at = 0; at < rows.size(); at += channels_) {
    const std::uint32_t key = std::uint32_t{p[at]} | std::uint32_t{p[at + 1]} << 8 | std::uint32_t{p[at + 2]} << 16 |
                              std::uint32_t{alpha ? p[at + 3] : std::uint8_t{255}} << 24;
    const int i = index_of(key);
    if (i < 0) return false;
    held_.push_back(static_cast<std::uint8_t>(i));
  }
  return true;
}

bool Reducer::add(std::span<const std::uint8_t> rows) {
  if (failed_) return false;
  if (layout_ == ChannelLayout::Gray ? levels(rows) : colours(rows)) {
    rows_ += rows.size() / (std::uint64_t{width_} * channels_);
    return true;
  }
  // The rows of the calls before stay for restore.
  held_.resize(rows_ * width_);
  failed_ = true;
  return false;
}

void Reducer::restore(std::uint64_t first, std::uint64_t count, std::uint8_t* out) const {
  const std::uint64_t pixels = count * width_;
  const std::uint8_t* in = held_.data() + first * width_;
  if (layout_ == ChannelLayout::Gray) {
    std::memcpy(out, in, pixels);
    return;
  }
  for (std::uint64_t i = 0; i < pixels; ++i, out += channels_) std::memcpy(out, palette_[in[i]].data(), channels_);
}

Form Reducer::form() const {
  Form f;
  if (layout_ == ChannelLayout::Gray) {
    f.colour = 0;
    f.depth = grey_depth(level_seen_);
  } else {
    f.colour = 3;
    f.depth = palette_depth(palette_.size());
    for (const auto& c : palette_) f.plte.insert(f.plte.end(), c.begin(), c.begin() + 3);
    if (layout_ == ChannelLayout::Rgba) {
      // Up to the last entry with alpha below full; at least one, so that the file decodes with an
      // alpha channel as the picture has one.
      std::size_t n = 1;
      for (std::size_t i = 0; i < palette_.size(); ++i)
        if (palette_[i][3] != 255) n = i + 1;
      for (std::size_t i = 0; i < n; ++i) f.trns.push_back(palette_[i][3]);
    }
  }
  f.row_bytes = (std::uint64_t{width_} * f.depth + 7) / 8;
  return f;
}

std::vector<std::uint8_t> Reducer::take_rows(const Form& form) {
  std::vector<std::uint8_t> rows = std::move(held_);
  held_ = {};
  if (form.depth < 8) {
    // Packed in place, most significant bits first: byte k of a row is written only after the
    // pixels it holds, which lie at or after it, are read.
    const unsigned per = 8u / form.depth;
    const unsigned step = form.colour == 0 ? 255u / ((1u << form.depth) - 1u) : 1u;
    for (std::uint64_t y = 0; y < rows_; ++y) {
      const std::uint8_t* in = rows.data() + y * width_;
      std::uint8_t* out = rows.data() + y * form.row_bytes;
      for (std::uint64_t k = 0; k < form.row_bytes; ++k) {
        unsigned byte = 0;
        for (unsigned j = 0; j < per; ++j) {
          const std::uint64_t x = k * per + j;
          const unsigned v = x < width_ ? in[x] / step : 0u;
          byte |= v << (8 - form.depth * (j + 1));
        }
        out[k] = static_cast<std::uint8_t>(byte);
      }
    }
    rows.resize(rows_ * form.row_bytes);
  }
  return rows;
}

}  // namespace ostrel::codecs::png
