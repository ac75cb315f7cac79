#pragma once
// Where the conversion of a manifest reads its objects while a bundle loads: every object is
// decoded within bounds, charged to the load's byte budget and checked against its hash.

#include <cstdint>
#include <expected>
#include <span>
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

  // A tile the load will ask for: its hash and its length.
  struct TileWant {
    std::string hash;
    std::uint64_t len = 0;
  };
  // Reads, decodes and checks the wanted tiles ahead, on the pool when the source can be read from
  // many threads; tile() then hands each one over as it is asked for, with the checks, the budget
  // charge and the failure it would have met reading it then. Only a run of wanted tiles from the
  // first that fits the budget untouched so far is read: nothing is allocated past the budget.
  void read_ahead(std::span<const TileWant> wanted);

  // A blob named again is answered from this load's cache: read, checked and charged once.
  std::expected<doc::SharedBytes, FormatError> blob(std::string_view hash) override;

  // Decoded bytes charged so far in this load.
  std::uint64_t expanded_bytes() const noexcept { return expanded_bytes_; }

  // What tile() checks before it opens anything: the hash's form, then the budget, charged.
  std::expected<void, FormatError> admit_tile(std::string_view hash, std::uint64_t len);
  // Reads, decodes and checks one admitted tile of `len` bytes, allocated once its entry has passed
  // its bound; `scratch` is working room kept from tile to tile. Safe on several threads at once
  // when the source is.
  // `room`, when it holds exactly `len` bytes, is decoded into instead of fresh memory: every byte
  // of it is written.
  std::expected<std::vector<std::uint8_t>, FormatError> read_tile(std::string_view hash, std::uint64_t len,
                                                                  std::vector<std::uint8_t>& scratch,
                                                                  std::vector<std::uint8_t> room = {}) const;
  const ByteSource& source() const noexcept { return *source_; }

 private:
  std::expected<void, FormatError> charge(std::uint64_t bytes);

  ByteSource* source_;
  LoadOptions options_;
  // Tiles read ahead, by hash and length, until tile() takes them.
  std::unordered_map<std::string, std::expected<std::vector<std::uint8_t>, FormatError>> ahead_;
  std::unordered_map<std::string, doc::SharedBytes> blob_cache_;
  std::uint64_t expanded_bytes_ = 0;
};

}  // namespace ostrel::format::store
