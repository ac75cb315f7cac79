#pragma once
// Where the conversion of a manifest reads its objects while a bundle loads: every object is
// decoded within bounds, charged to the load's byte budget and checked against its hash.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/format/byte_source.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/load_options.hpp"

namespace ostrel::format::store {

class Fetch {
 public:
  virtual ~Fetch() = default;
  // The decoded tile payload of exactly `len` bytes.
  virtual std::expected<std::vector<std::uint8_t>, FormatError> tile(std::string_view hash,
                                                                     std::uint64_t len) = 0;
  virtual std::expected<doc::SharedBytes, FormatError> blob(std::string_view hash) = 0;
};

class LoadFetch final : public Fetch {
 public:
  // `source` must outlive the fetcher.
  LoadFetch(ByteSource& source, const LoadOptions& options) : source_(&source), options_(options) {}

  std::expected<std::vector<std::uint8_t>, FormatError> tile(std::string_view hash,
                                                             std::uint64_t len) override;
  // A blob named again is answered from this load's cache: read, checked and charged once.
  std::expected<doc::SharedBytes, FormatError> blob(std::string_view hash) override;

  // Decoded bytes charged so far in this load.
  std::uint64_t expanded_bytes() const noexcept { return expanded_bytes_; }

 private:
  std::expected<void, FormatError> charge(std::uint64_t bytes);

  ByteSource* source_;
  LoadOptions options_;
  std::unordered_map<std::string, doc::SharedBytes> blob_cache_;
  std::uint64_t expanded_bytes_ = 0;
};

}  // namespace ostrel::format::store
