// Cryptomatte ID-matte layers as the part headers declare them: "cryptomatte/{id}/{key}" string
// attributes and ID channels named after the layer.

#include <openexr.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "exr/exr_core.hpp"
#include "exr/exr_cryptomatte.hpp"
#include "exr/exr_meta.hpp"

namespace ostrel::codecs::exr_cryptomatte {
namespace {

// Folds ASCII case and drops '_' and '-', so that a layer called "Crypto_Object" matches channels
// written "cryptoobject00.r". Both sides of the comparison in layer_streams must go through this.
std::string normalized(std::string_view name) {
  std::string out;
  for (char c : name) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (lower != '_' && lower != '-') out += lower;
  }
  return out;
}

// Text back to the file's bytes, one byte per character; none when a character is above U+00FF.
std::optional<std::string> to_latin1(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
      // Only the lead bytes C2 and C3 encode U+0080 to U+00FF, and their low two bits are the top
      // two bits of the character: C3 A9 gives 0xC0 | 0x29 = 0xE9.
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Reads a manifest value as a hexadecimal 32-bit hash, with optional "0x" and '+' prefixes; none
// when no digits remain or one is not hexadecimal.
std::optional<std::uint32_t> hash_of(std::string s) {
  while (s.starts_with("0x")) s.erase(0, 2);
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v << 4 | static_cast<std::uint64_t>(d);
    // Tested after each digit, so v cannot outgrow 64 bits however long the text is. Leading zeros
    // cost nothing: "00000000ff" is still 255.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<std::string> attribute(const Attributes& attributes, std::string_view id, std::string_view key) {
  // Callers hold the id as UTF-8, while attribute names are kept as the file's bytes, so the
  // wanted name is turned back into bytes before comparing.
  const auto name = to_latin1("cryptomatte/" + std::string(id) + "/" + std::string(key));
  if (!name) return std::nullopt;
  for (const auto& a : attributes) {
    // The first attribute of that name decides: if it is not a string the answer is none, even
    // when a later duplicate is one.
    if (a.name == *name) return a.is_string ? std::optional(exr::latin1(a.value)) : std::nullopt;
  }
  return std::nullopt;
}

// The caller passes the layer name already normalised. For "CryptoObject00.R" the component is
// "r", the prefix "CryptoObject00" and the number 0, and "cryptoobject" is what gets compared.
std::vector<std::pair<std::uint32_t, std::string>> layer_streams(std::span<const std::string> channels,
                                                                 std::string_view normalized_name) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (const std::string& name : channels) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string component = name.substr(dot + 1);
    for (char& c : component) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    // The red and blue channels carry the IDs and the others the coverage, so either of these two
    // is enough to establish a stream.
    if (component != "r" && component != "b" && component != "red" && component != "blue") continue;
    const std::string prefix = name.substr(0, dot);
    std::size_t digits = prefix.size();
    while (digits > 0 && prefix[digits - 1] >= '0' && prefix[digits - 1] <= '9') --digits;
    // A prefix needs both a trailing number and something before it; "CryptoObject.r" and "00.r"
    // are passed over.
    if (digits == prefix.size() || digits == 0) continue;
    std::uint64_t number = 0;
    bool fits = true;
    for (std::size_t i = digits; i < prefix.size() && fits; ++i) {
      number = number * 10 + std::uint64_t(prefix[i] - '0');
      // The loop stops at the first value beyond 32 bits, so the next multiplication by ten stays
      // far inside 64 bits.
      fits = number <= 0xFFFFFFFFu;
    }
    if (!fits || normalized(prefix.substr(0, digits)) != normalized_name) continue;
    out.emplace_back(static_cast<std::uint32_t>(number), prefix);
  }
  // Pairs sort by number first, which puts stream 2 before stream 10. Sorting also brings the
  // equal pairs from a stream's red and blue channels together, as unique needs.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::expected<std::vector<CryptomatteLayer>, CodecError> layers(std::span<const std::uint8_t> bytes,
                                                                const Limits& limits) {
  auto meta = exr::read_headers(bytes);
  if (!meta) return std::unexpected(meta.error());
  std::vector<CryptomatteLayer> out;
  for (std::size_t p = 0; p < meta->parts.size(); ++p) {
    const exr::PartHeader& h = meta->parts[p];
    const auto w = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.width(), 0xFFFFFFFFu));
    const auto ht = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.height(), 0xFFFFFFFFu));
    // The size is clamped to 32 bits beforehand, so an oversized window cannot wrap to a small
    // one. One part over the limit refuses the whole call, not just that part.
    if (auto ok = limits.check_bytes(w, ht, 8); !ok) return std::unexpected(ok.error());
    Attributes attributes;
    int32_t count = 0;
    exr::core().get_attribute_count(meta->context(), static_cast<int>(p), &count);
    for (int32_t i = 0; i < count; ++i) {
      const exr_attribute_t* a = nullptr;
      if (exr::core().get_attribute_by_index(meta->context(), static_cast<int>(p), EXR_ATTR_LIST_FILE_ORDER,
                                             i, &a) != EXR_ERR_SUCCESS ||
          !a || !a->name) {
        continue;
      }
      Attribute attr;
      attr.name.assign(a->name, a->name_length);
      // Attributes of other types are kept with is_string false, so that attribute() can tell them
      // apart by name and answer none.
      attr.is_string = a->type == EXR_ATTR_STRING && a->string;
      if (attr.is_string) attr.value.assign(a->string->str, static_cast<std::size_t>(a->string->length));
      attributes.push_back(std::move(attr));
    }
    std::vector<std::string> ids;
    for (const Attribute& a : attributes) {
      const std::string name = exr::latin1(a.name);
      // 12 is the length of "cryptomatte/". In "cryptomatte/ab12/name" the next slash is at 16,
      // which makes the id "ab12"; an empty id is skipped.
      if (name.size() < 12 || !name.starts_with("cryptomatte/")) continue;
      const std::size_t slash = name.find('/', 12);
      if (slash == std::string::npos || slash == 12) continue;
      const std::string id = name.substr(12, slash - 12);
      // A layer has several attributes under one id, so each id is kept once, in the order it
      // first appears.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    std::vector<std::string> channel_names;
    for (const exr::ChannelInfo& c : h.channels) channel_names.push_back(c.name);
    std::vector<CryptomatteLayer> part_layers;
    for (const std::string& id : ids) {
      auto name = attribute(attributes, id, "name");
      // A layer is listed only if it has a string name and at least one matching ID channel; its
      // other attributes are optional.
      if (!name) continue;
      const auto streams = layer_streams(channel_names, normalized(*name));
      if (streams.empty()) continue;
      CryptomatteLayer layer;
      layer.name = *name;
      layer.id = id;
      for (const auto& s : streams) layer.streams.push_back(s.second);
      // A manifest over 16 MiB is not parsed, yet the layer is still listed, with an empty
      // manifest.
      if (auto manifest = attribute(attributes, id, "manifest"); manifest && manifest->size() <= 16777216) {
        // With exceptions turned off, bad JSON comes back as a discarded value, which is not an
        // object and so leaves the manifest empty.
        const auto json = nlohmann::json::parse(*manifest, nullptr, false);
        if (json.is_object()) {
          layer.manifest.reserve(std::min<std::size_t>(json.size(), 1 << 20));
          for (const auto& [key, value] : json.items()) {
            if (!value.is_string()) continue;
            // The JSON maps name to hash, and the pairs are stored the other way round, hash
            // first. An entry whose hash does not parse is dropped alone.
            if (auto hash = hash_of(value.get<std::string>())) layer.manifest.emplace_back(*hash, key);
          }
        }
      }
      layer.conversion = attribute(attributes, id, "conversion");
      layer.manifest_file = attribute(attributes, id, "manif_file");
      layer.part = p;
      part_layers.push_back(std::move(layer));
    }
    // Sorting is within one part, so the result stays in part order; layers of equal name keep the
    // order of their ids in the header.
    std::stable_sort(part_layers.begin(), part_layers.end(),
                     [](const CryptomatteLayer& a, const CryptomatteLayer& b) { return a.name < b.name; });
    for (auto& l : part_layers) out.push_back(std::move(l));
  }
  return out;
}

}  // namespace ostrel::codecs::exr_cryptomatte
