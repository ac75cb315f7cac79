// The TIFF encoder front: conversion to the plan, compression and predictor, the metadata that
// travels, and classic TIFF or BigTIFF (with one BigTIFF retry when a classic offset overflows).

#include <algorithm>
#include <cctype>

#include "ostrel/base/saturating.hpp"
#include "ostrel/codecs/metadata.hpp"
#include "tiff/tiff.hpp"
#include "tiff/tiff_writer.hpp"

namespace ostrel::codecs::tiff {
namespace {

constexpr std::pair<std::string_view, std::uint16_t> TEXT_TAGS[] = {{"Description", 270}, {"Make", 271},
                                                                    {"Model", 272},       {"Software", 305},
                                                                    {"DateTime", 306},    {"Artist", 315},
                                                                    {"Copyright", 33432}};

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> header(bool big) {
  if (big) return {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return {'I', 'I', 42, 0, 0, 0, 0, 0};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CodecError> encode(const Image& source, SampleType sample,
                                                            ChannelLayout layout, const EncodeOptions& options) {
  std::optional<Image> converted;
  if (source.layout != layout || source.sample != sample) converted = source.convert(layout, sample);
  const Image& image = converted ? *converted : source;
  // Compression and predictor.
  Compression compression = Compression::None;
  switch (options.tiff_compression) {
    case 1: compression = Compression::Lzw; break;
    case 2: compression = Compression::Deflate; break;
    case 3: compression = Compression::PackBits; break;
    default: break;
  }
  const bool integer = image.sample == SampleType::U8 || image.sample == SampleType::U16;
  const std::uint16_t predictor =
      (compression == Compression::Lzw || compression == Compression::Deflate) && integer ? 2 : 1;
  TagSet tags;
  const Metadata& m = image.metadata;
  std::string xmp;
  if (options.keep_metadata) {
    for (const auto& [keyword, text] : m.text) {
      const auto row = std::find_if(std::begin(TEXT_TAGS), std::end(TEXT_TAGS),
                                    [&](const auto& r) { return equals_ascii_nocase(r.first, keyword); });
      if (row == std::end(TEXT_TAGS)) continue;
      if (std::any_of(text.begin(), text.end(), [](char c) { return c == 0 || static_cast<unsigned char>(c) >= 0x80; })) {
        continue;
      }
      tags.text_tags.emplace_back(row->second, text);
    }
    if (m.xmp) {
      auto upright = orientation::upright_xmp(*m.xmp);
      xmp = upright ? std::move(*upright) : *m.xmp;
      if (m.resolution) {
        if (auto with = resolution::xmp_with_resolution(xmp, m.resolution->first, m.resolution->second)) {
          xmp = std::move(*with);
        }
      }
      tags.xmp = bytes_of(xmp);
    }
    if (m.exif) {
      std::span<const std::uint8_t> exif = *m.exif;
      if (exif.size() >= 6 && std::equal(exif.begin(), exif.begin() + 6, "Exif\0\0")) exif = exif.subspan(6);
      tags.exif = tiff_exif::read(exif);
    }
    if (m.resolution && m.resolution->first > 0 && m.resolution->second > 0) tags.resolution = m.resolution;
  }
  if (options.embed_icc && image.icc_profile) tags.icc = std::span<const std::uint8_t>(*image.icc_profile);
  if (m.image_resources) tags.photoshop_resources = std::span<const std::uint8_t>(*m.image_resources);
  if (m.image_source_data) tags.layer_data = std::span<const std::uint8_t>(*m.image_source_data);
  tags.has_alpha = has_alpha(image.layout);
  // Classic or BigTIFF, by an estimate of the file's size.
  bool big = options.tiff_bigtiff;
  if (!big) {
    using base::sat_add;
    const std::uint64_t p = image.pixels.size();
    std::uint64_t estimate = p;
    for (const auto& blob : {tags.icc, tags.xmp, tags.photoshop_resources, tags.layer_data})
      if (blob) estimate = sat_add(estimate, std::uint64_t{blob->size()});
    for (const auto& [tag, text] : tags.text_tags) estimate = sat_add(estimate, std::uint64_t{text.size()});
    if (tags.exif) {
      for (const auto* list : {&tags.exif->ifd0, &tags.exif->exif, &tags.exif->gps})
        for (const auto& f : *list) estimate = sat_add(estimate, std::uint64_t{f.value.size()} + 12);
    }
    estimate = sat_add(estimate, 16 * (p / 1048576) + 16);
    big = estimate / 1048576 > 4094;
  }
  // The attempt, and one BigTIFF retry when classic offsets overflow.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::uint8_t> out = header(big);
    auto written = write_image(out, big, compression, predictor, image, tags);
    if (written) return out;
    if (big || written.error() != SIZE_LIMITS) return std::unexpected(CodecError::encode(Format::Tiff, written.error()));
    big = true;
  }
  return std::unexpected(CodecError::encode(Format::Tiff, std::string(SIZE_LIMITS)));
}

}  // namespace ostrel::codecs::tiff
