#include <fmt/format.h>

#include <limits>
#include <new>

#include "ostrel/base/number_format.hpp"
#include "ostrel/format/store/fetch.hpp"
#include "ostrel/format/store/object.hpp"
#include "ostrel/format/store/object_hash.hpp"

namespace ostrel::format::store {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

FormatError hash_mismatch(std::string_view entry) {
  return FormatError::corrupt(fmt::format("{}: content does not match its hash", entry));
}

}  // namespace

std::expected<void, FormatError> LoadFetch::charge(std::uint64_t bytes) {
  expanded_bytes_ = saturating_add(expanded_bytes_, bytes);
  if (expanded_bytes_ > options_.max_total_bytes)
    return std::unexpected(FormatError::limit(
        fmt::format("bundle expands beyond {} bytes", base::format_number(options_.max_total_bytes))));
  return {};
}

std::expected<std::vector<std::uint8_t>, FormatError> LoadFetch::tile(std::string_view hash,
                                                                      std::uint64_t len) {
  if (!is_object_hash(hash))
    return std::unexpected(FormatError::corrupt(fmt::format("invalid tile hash `{}`", hash)));
  // Charged before the entry is opened, so a budget smaller than one tile reads nothing.
  if (auto charged = charge(len); !charged) return std::unexpected(charged.error());
  const std::string name = tile_entry_name(hash);
  // A frame is never much larger than its content; an entry that is refuses before decoding.
  auto frame = source_->get(name, saturating_add(saturating_add(len, len / 8), 4096));
  if (!frame) return std::unexpected(frame.error());
  auto bytes = decompress_bounded(*frame, len, len, name);
  if (!bytes) return std::unexpected(bytes.error());
  if (hash_bytes(*bytes) != hash) return std::unexpected(hash_mismatch(name));
  return bytes;
}

std::expected<doc::SharedBytes, FormatError> LoadFetch::blob(std::string_view hash) {
  if (auto it = blob_cache_.find(std::string(hash)); it != blob_cache_.end()) return it->second;
  if (!is_object_hash(hash))
    return std::unexpected(FormatError::corrupt(fmt::format("invalid blob hash `{}`", hash)));
  const std::string name = blob_entry_name(hash);
  auto frame = source_->get(name, options_.max_blob_bytes);
  if (!frame) return std::unexpected(frame.error());
  auto bytes = decompress_bounded(*frame, options_.max_blob_bytes, std::nullopt, name);
  frame->clear();
  frame->shrink_to_fit();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto charged = charge(bytes->size()); !charged) return std::unexpected(charged.error());
  if (hash_bytes(*bytes) != hash) return std::unexpected(hash_mismatch(name));
  try {
    doc::SharedBytes shared = doc::share_bytes(std::move(*bytes));
    blob_cache_.emplace(std::string(hash), shared);
    return shared;
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        FormatError::io(IoError(IoKind::OutOfMemory, "not enough memory to hold " + name)));
  }
}

}  // namespace ostrel::format::store
