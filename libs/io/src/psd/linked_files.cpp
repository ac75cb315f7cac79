#include "psd/linked_files.hpp"

#include <algorithm>
#include <cctype>

#include "ostrel/format/store/object_hash.hpp"
#include "ostrel/psd/tagged.hpp"

namespace ostrel::io::psd_export::linked {
namespace {

std::size_t padded4(std::size_t n) { return (n + 3) / 4 * 4; }

psd::Code file_type(const std::string& name) {
  const std::size_t dot = name.find_last_of('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "psb") return psd::code("8BPB");
  if (ext == "psd") return psd::code("8BPS");
  if (ext == "png") return psd::code("png ");
  if (ext == "jpg" || ext == "jpeg") return psd::code("JPEG");
  if (ext == "tif" || ext == "tiff") return psd::code("TIFF");
  return psd::code("    ");
}

}  // namespace

std::vector<Item> split_items(psd::ByteView data) {
  std::vector<Item> out;
  std::size_t at = 0;
  while (at < data.size()) {
    psd::Reader r(data.subspan(at));
    const auto len = r.u64();
    if (!len || *len > r.remaining()) {
      out.push_back(Item{std::nullopt, psd::Bytes(data.begin() + at, data.end())});
      break;
    }
    const std::size_t end = std::min<std::size_t>(data.size(), at + padded4(8 + static_cast<std::size_t>(*len)));
    Item item{std::nullopt, psd::Bytes(data.begin() + at, data.begin() + end)};
    psd::Reader rec(data.subspan(at + 8, static_cast<std::size_t>(*len)));
    if (rec.skip(8)) {
      if (const auto n = rec.u8()) {
        if (const auto id = rec.bytes_u64(*n)) item.id = std::string(id->begin(), id->end());
      }
    }
    out.push_back(std::move(item));
    at = end;
  }
  return out;
}

std::vector<std::string> block_uuids(psd::ByteView data) {
  std::vector<std::string> out;
  for (const Item& item : split_items(data))
    if (item.id) out.push_back(*item.id);
  return out;
}

std::optional<psd::Bytes> rebuild_block(psd::ByteView data, const std::function<bool(const std::string&)>& keep,
                                        const std::vector<LinkedFile>* append) {
  const std::vector<Item> items = split_items(data);
  const bool all_kept = std::all_of(items.begin(), items.end(), [&](const Item& i) { return !i.id || keep(*i.id); });
  if (all_kept && (!append || append->empty())) return std::nullopt;
  psd::Bytes out;
  for (const Item& item : items)
    if (!item.id || keep(*item.id)) out.insert(out.end(), item.bytes.begin(), item.bytes.end());
  if (append)
    for (const LinkedFile& f : *append) {
      const psd::Bytes encoded = encode_linked_file(f);
      out.insert(out.end(), encoded.begin(), encoded.end());
    }
  return out;
}

psd::Bytes encode_linked_file(const LinkedFile& file) {
  psd::Bytes rec;
  psd::put(rec, psd::code("liFD"));
  psd::put_u32(rec, 7);
  const std::size_t n = std::min<std::size_t>(file.id.size(), 255);
  psd::put_u8(rec, static_cast<std::uint8_t>(n));
  rec.insert(rec.end(), file.id.begin(), file.id.begin() + static_cast<std::ptrdiff_t>(n));
  const auto units = psd::utf8_to_utf16(file.name);
  psd::put_u32(rec, static_cast<std::uint32_t>(units.size()));
  for (const auto u : units) psd::put_u16(rec, u);
  psd::put(rec, file_type(file.name));
  psd::put(rec, psd::code("\0\0\0\0"));
  const std::size_t size = file.data ? file.data->size() : 0;
  psd::put_u64(rec, size);
  psd::put_u8(rec, 0);  // no open-file descriptor
  if (file.data) rec.insert(rec.end(), file.data->begin(), file.data->end());
  psd::put_u32(rec, 0);  // no child document id
  psd::put_u64(rec, 0);  // modification time
  psd::put_u8(rec, 0);   // not locked
  psd::Bytes out;
  psd::put_u64(out, rec.size());
  out.insert(out.end(), rec.begin(), rec.end());
  out.resize(padded4(out.size()), 0);
  return out;
}

std::string uuid_from(psd::ByteView bytes) {
  const std::string hex = format::store::hash_bytes(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

psd::Bytes digest_of(psd::ByteView bytes) {
  const std::string hex = format::store::hash_bytes(bytes);
  psd::Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

}  // namespace ostrel::io::psd_export::linked
