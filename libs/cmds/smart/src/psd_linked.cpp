#include "psd_linked.hpp"

#include <algorithm>
#include <array>

#include "ostrel/base/utf8.hpp"

namespace ostrel::cmds::psd_linked {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint64_t be(Bytes b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// UTF-16 big-endian units; unpaired surrogates become U+FFFD.
std::string utf16_lossy(Bytes units) {
  std::string out;
  const std::size_t count = units.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const auto u = static_cast<char32_t>(be(units, 2 * i, 2));
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < count) {
      const auto low = static_cast<char32_t>(be(units, 2 * (i + 1), 2));
      if (low >= 0xDC00 && low < 0xE000) {
        base::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    base::append_utf8(out, u >= 0xD800 && u < 0xE000 ? char32_t{0xFFFD} : u);
  }
  return out;
}

struct Header {
  std::string id;
  std::string name;
  std::size_t data_at = 0;
  std::uint64_t data_len = 0;
};

// The header of one item body, or nothing when it cannot be read or the item holds no file.
std::optional<Header> item_header(Bytes body) {
  if (body.size() < 9) return std::nullopt;
  const std::size_t n = body[8];
  if (body.size() < n + 13) return std::nullopt;
  Header h;
  h.id = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(body.data() + 9), n));
  const std::uint64_t k = be(body, 9 + n, 4);
  // 13 + n + 2k, kept in 64 bits: k is at most 2^32 - 1.
  const std::uint64_t after_name = 13 + n + 2 * k;
  if (body.size() < after_name || body.size() <= after_name + 16) return std::nullopt;
  const auto name_at = static_cast<std::size_t>(13 + n);
  h.name = utf16_lossy(body.subspan(name_at, static_cast<std::size_t>(2 * k)));
  while (!h.name.empty() && h.name.back() == '\0') h.name.pop_back();
  const auto at = static_cast<std::size_t>(after_name);
  h.data_len = be(body, at + 8, 8);
  // A file-open descriptor would have to be parsed to find where the data starts; without a
  // descriptor reader the item is skipped rather than read at a guessed place.
  if (body[at + 16] != 0) return std::nullopt;
  h.data_at = at + 17;
  static constexpr std::array<std::uint8_t, 4> EMBEDDED = {'l', 'i', 'F', 'D'};
  if (!std::equal(EMBEDDED.begin(), EMBEDDED.end(), body.begin())) return std::nullopt;
  return h;
}

bool linked_key(const std::array<std::uint8_t, 4>& key) {
  static constexpr std::array<std::array<std::uint8_t, 4>, 3> KEYS = {
      {{'l', 'n', 'k', '2'}, {'l', 'n', 'k', '3'}, {'l', 'n', 'k', 'D'}}};
  return std::ranges::find(KEYS, key) != KEYS.end();
}

// Calls `visit` with each readable item of the block until it answers true.
template <typename Visit>
void walk(Bytes block, Visit&& visit) {
  std::uint64_t cursor = 8;
  while (cursor <= block.size()) {
    const std::uint64_t len = be(block, static_cast<std::size_t>(cursor - 8), 8);
    if (len > block.size() - cursor) return;
    const Bytes body = block.subspan(static_cast<std::size_t>(cursor), static_cast<std::size_t>(len));
    if (auto h = item_header(body); h && h->data_len <= body.size() - h->data_at) {
      if (visit(*h, body.subspan(h->data_at, static_cast<std::size_t>(h->data_len)))) return;
    }
    // Items are padded to a multiple of 4 from the block's start; len ≤ size, so no overflow.
    cursor = (cursor + len + 3) / 4 * 4 + 8;
  }
}

}  // namespace

std::vector<LinkedFile> parse_linked_files(Bytes block) {
  std::vector<LinkedFile> out;
  walk(block, [&](Header& h, Bytes data) {
    out.push_back(LinkedFile{std::move(h.id), std::move(h.name), {data.begin(), data.end()}});
    return false;
  });
  return out;
}

std::optional<LinkedFile> find_linked_file(std::span<const doc::PsdBlock> blocks, std::string_view id) {
  if (id.empty()) return std::nullopt;
  for (const doc::PsdBlock& block : blocks) {
    if (!linked_key(block.key) || !block.data) continue;
    std::optional<LinkedFile> found;
    walk(*block.data, [&](Header& h, Bytes data) {
      if (h.id != id) return false;
      found = LinkedFile{std::move(h.id), std::move(h.name), {data.begin(), data.end()}};
      return true;
    });
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace ostrel::cmds::psd_linked
