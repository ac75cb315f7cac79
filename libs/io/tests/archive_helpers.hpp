#pragma once
// Small archives for the OpenRaster and Krita tests, built in code: a stored ZIP of named entries
// and PNG layer images of one colour.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/format/zip/zip_reader.hpp"
#include "ostrel/format/zip/zip_writer.hpp"

namespace ostrel::io::test {

using Entries = std::vector<std::pair<std::string, Bytes>>;

inline Bytes zip_of(const Entries& entries) {
  format::zip::ZipWriter zip;
  for (const auto& [name, data] : entries) {
    if (!zip.add(name, data)) throw std::runtime_error("zip entry " + name);
  }
  return *std::move(zip).finish();
}

// A w × h PNG of one RGBA colour, 8- or 16-bit.
inline Bytes png_of(std::uint32_t w, std::uint32_t h, std::vector<float> rgba,
                    codecs::SampleType sample = codecs::SampleType::U8) {
  std::vector<float> samples;
  for (std::uint32_t i = 0; i < w * h; ++i) samples.insert(samples.end(), rgba.begin(), rgba.end());
  auto image = codecs::Image::from_normalized(w, h, codecs::ChannelLayout::Rgba, sample, samples);
  return *codecs::encode(*image, codecs::Format::Png, {});
}

inline Bytes entry_of(const Bytes& archive, std::string_view name) {
  auto zip = format::zip::ZipReader::open(archive);
  if (!zip) throw std::runtime_error("not a zip");
  auto bytes = zip->read_by_name(name, 1u << 30);
  if (!bytes) throw std::runtime_error(std::string("no entry ") + std::string(name));
  return std::move(*bytes);
}

inline std::string text_of(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

}  // namespace ostrel::io::test
