#include "ostrel/format/entry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "ostrel/format/read.hpp"
#include "ostrel/format/store/load.hpp"
#include "ostrel/format/store/sources.hpp"
#include "ostrel/format/zip/zip_reader.hpp"

namespace ostrel::format {

namespace {

bool equals_folded(std::string_view text, std::string_view lower) noexcept {
  return std::ranges::equal(text, lower, [](char a, char b) {
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    return a == b;
  });
}

}  // namespace

bool is_native_extension(std::string_view extension) noexcept {
  return extension.size() == 6 && (equals_folded(extension, "qelpak") || equals_folded(extension, "ostrel"));
}

bool is_qelpak(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  const std::uint32_t signature =
      bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
  if (signature != 0x04034B50) return false;
  constexpr std::string_view MANIFEST = "manifest.json";
  if (bytes.size() >= 30 + MANIFEST.size() && (bytes[26] | (bytes[27] << 8)) == MANIFEST.size() &&
      std::memcmp(bytes.data() + 30, MANIFEST.data(), MANIFEST.size()) == 0)
    return true;
  auto reader = zip::ZipReader::open(bytes);
  return reader && reader->find(MANIFEST) != nullptr;
}

std::expected<doc::Document, FormatError> load_path_with(const std::filesystem::path& path,
                                                         const LoadOptions& options) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    auto source = store::DirSource::open(path);
    if (!source) return std::unexpected(std::move(source.error()));
    return store::load(*source, options);
  }
  auto bytes = read::read_file_with(path, read::PIECE_BYTES);
  if (!bytes) return std::unexpected(FormatError::io(std::move(bytes.error())));
  return load_from_bytes_with(*bytes, options);
}

std::expected<doc::Document, FormatError> load_from_bytes_with(std::span<const std::uint8_t> bytes,
                                                               const LoadOptions& options) {
  auto reader = zip::ZipReader::open(bytes);
  if (!reader) return std::unexpected(std::move(reader.error()));
  store::ZipSource source(*reader);
  return store::load(source, options);
}

std::expected<std::vector<std::uint8_t>, FormatError> save_to_bytes(const doc::Document& document,
                                                                    const store::SaveOptions& options) {
  store::QelpakWriter writer;
  return writer.save_zip(document, options);
}

}  // namespace ostrel::format
