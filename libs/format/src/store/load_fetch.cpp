#include <fmt/format.h>

#include <limits>
#include <new>
#include <unordered_set>

#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/format/store/fetch.hpp"
#include "ostrel/format/store/object.hpp"
#include "ostrel/format/store/object_hash.hpp"

namespace ostrel::format::store {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// Tiles read ahead are known by hash and length: a length the load asks for differently is read then.
std::string ahead_key(std::string_view hash, std::uint64_t len) {
  return std::string(hash) + ":" + std::to_string(len);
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

std::expected<std::vector<std::uint8_t>, FormatError> LoadFetch::read_tile(
    std::string_view hash, std::uint64_t len, std::vector<std::uint8_t>& scratch,
    std::vector<std::uint8_t> room) const {
  const std::string name = tile_entry_name(hash);
  // A frame is never much larger than its content; an entry that is refuses before decoding.
  const std::uint64_t bound = saturating_add(saturating_add(len, len / 8), 4096);
  std::vector<std::uint8_t> bytes = std::move(room);
  if (bytes.size() != len) {
    try {
      // A fresh tile's pages are mapped in one call, not faulted in one by one as it is decoded.
      bytes = base::mapped_bytes(static_cast<std::size_t>(len));
    } catch (const std::bad_alloc&) {
      return std::unexpected(
          FormatError::io(IoError(IoKind::OutOfMemory, "not enough memory to decode " + name)));
    }
  }
  // The tile's name is the BLAKE3 hash of every byte it decodes to. An archive's CRC and the frame's
  // own checksum guard those same bytes again, so a tile whose hash holds is taken without them;
  // only one that fails is read again with every check in its order, so that a damaged entry is
  // refused with the message it always had.
  {
    auto frame = source_->view_hashed(name, bound, scratch);
    if (frame && decompress_exact(*frame, bytes, name, FrameChecksum::Skip) && hash_bytes(bytes) == hash)
      return bytes;
  }
  auto frame = source_->view(name, bound, scratch);
  if (!frame) return std::unexpected(frame.error());
  if (auto r = decompress_exact(*frame, bytes, name); !r) return std::unexpected(std::move(r.error()));
  if (hash_bytes(bytes) != hash) return std::unexpected(hash_mismatch(name));
  return bytes;
}

void LoadFetch::read_ahead(std::span<const TileWant> wanted) {
  // The run that fits what is left of the budget, each tile once.
  std::vector<const TileWant*> run;
  std::unordered_set<std::string> seen;
  std::uint64_t total = expanded_bytes_;
  for (const TileWant& w : wanted) {
    if (!is_object_hash(w.hash) || !seen.insert(ahead_key(w.hash, w.len)).second) continue;
    total = saturating_add(total, w.len);
    if (total > options_.max_total_bytes) break;
    run.push_back(&w);
  }
  std::vector<std::expected<std::vector<std::uint8_t>, FormatError>> read(run.size());
  const auto one = [&](std::size_t i) {
    thread_local std::vector<std::uint8_t> scratch;
    read[i] = read_tile(run[i]->hash, run[i]->len, scratch);
  };
  if (source_->concurrent()) {
    base::parallel_for(run.size(), one);
  } else {
    for (std::size_t i = 0; i < run.size(); ++i) one(i);
  }
  for (std::size_t i = 0; i < run.size(); ++i)
    ahead_.insert_or_assign(ahead_key(run[i]->hash, run[i]->len), std::move(read[i]));
}

std::expected<void, FormatError> LoadFetch::admit_tile(std::string_view hash, std::uint64_t len) {
  if (!is_object_hash(hash))
    return std::unexpected(FormatError::corrupt(fmt::format("invalid tile hash `{}`", hash)));
  // Charged before the entry is opened, so a budget smaller than one tile reads nothing.
  return charge(len);
}

std::expected<std::vector<std::uint8_t>, FormatError> LoadFetch::tile(std::string_view hash,
                                                                      std::uint64_t len) {
  if (auto admitted = admit_tile(hash, len); !admitted) return std::unexpected(std::move(admitted.error()));
  if (auto it = ahead_.find(ahead_key(hash, len)); it != ahead_.end()) {
    auto bytes = std::move(it->second);
    ahead_.erase(it);
    return bytes;
  }
  std::vector<std::uint8_t> scratch;
  return read_tile(hash, len, scratch);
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
