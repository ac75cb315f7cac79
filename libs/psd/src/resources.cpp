/*
 * Reads and writes the image resource blocks of a PSD file and decodes the payloads of some known
 * ids. read_section cuts out the length-prefixed section and calls ImageResource::read until it is
 * used up, leaving payloads as raw bytes. Decoding happens later, when a caller asks parsed() for
 * a typed value, so a malformed payload does not stop the section from loading. Numbers are
 * big-endian, and the read and write sides must agree on field order and padding.
 */
#include "ostrel/psd/resources.hpp"

#include <limits>

namespace ostrel::psd {
namespace {

bool accepted_signature(const Code& c) {
  return c == code("8BIM") || c == code("AgHg") || c == code("DCSR") || c == code("MeSa") || c == code("PHUT");
}

// Widens each byte to one UTF-16 unit, which is correct for ASCII literals. The cast to an
// unsigned byte keeps values above 127 from being sign-extended.
std::vector<std::uint16_t> units_of(const char* text) {
  std::vector<std::uint16_t> out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<std::uint8_t>(*p));
  return out;
}

}  // namespace

// Takes 16 bytes in a fixed order: a 4-byte resolution and two 2-byte units, first horizontal,
// then vertical. Shorter input fails at the first missing field, and extra bytes are ignored.
Result<ResolutionInfo> ResolutionInfo::from_bytes(ByteView data) {
  Reader r(data);
  ResolutionInfo v;
  auto fail = [&](const PsdError& e) { return std::unexpected(e); };
  auto a = r.u32();
  if (!a) return fail(a.error());
  v.h_res = *a;
  auto b = r.u16();
  if (!b) return fail(b.error());
  v.h_res_unit = *b;
  auto c = r.u16();
  if (!c) return fail(c.error());
  v.width_unit = *c;
  auto d = r.u32();
  if (!d) return fail(d.error());
  v.v_res = *d;
  auto e = r.u16();
  if (!e) return fail(e.error());
  v.v_res_unit = *e;
  auto f = r.u16();
  if (!f) return fail(f.error());
  v.height_unit = *f;
  return v;
}

Result<VersionInfo> VersionInfo::from_bytes(ByteView data) {
  Reader r(data);
  VersionInfo v;
  v.version = 0;
  auto version = r.u32();
  if (!version) return std::unexpected(version.error());
  v.version = *version;
  auto flag = r.u8();
  if (!flag) return std::unexpected(flag.error());
  // Any nonzero byte counts as true, so a flag of 2 is written back as 1.
  v.has_real_merged_data = *flag != 0;
  auto writer = read_unicode_units(r);
  if (!writer) return std::unexpected(writer.error());
  v.writer = std::move(*writer);
  auto reader = read_unicode_units(r);
  if (!reader) return std::unexpected(reader.error());
  v.reader = std::move(*reader);
  auto file_version = r.u32();
  if (!file_version) return std::unexpected(file_version.error());
  v.file_version = *file_version;
  return v;
}

// Mirrors from_bytes field by field. The string prefixes count UTF-16 units rather than bytes, so
// a 5-character ASCII name is stored as the number 5 followed by 10 bytes.
Bytes VersionInfo::to_bytes() const {
  Bytes out;
  put_u32(out, version);
  put_u8(out, has_real_merged_data ? 1 : 0);
  put_u32(out, static_cast<std::uint32_t>(writer.size()));
  for (const auto u : writer) put_u16(out, u);
  put_u32(out, static_cast<std::uint32_t>(reader.size()));
  for (const auto u : reader) put_u16(out, u);
  put_u32(out, file_version);
  return out;
}

// Reads one block or nothing: on failure r goes back to where it stood, so the caller can try
// something else from the same position.
Result<ImageResource> ImageResource::read(Reader& r) {
  const Reader start = r;
  auto fail = [&](const PsdError& e) {
    r = start;
    return std::unexpected(e);
  };
  ImageResource res;
  auto sig = r.array();
  if (!sig) return fail(sig.error());
  if (!accepted_signature(*sig)) return fail(PsdError::bad_signature(*sig, "8BIM resource"));
  res.signature = *sig;
  auto id = r.u16();
  if (!id) return fail(id.error());
  res.id = *id;
  // The 2 is the same argument that write() gives write_pascal, and both must stay equal for the
  // fields after the name to line up.
  auto name = read_pascal(r, 2);
  if (!name) return fail(name.error());
  res.name = std::move(*name);
  auto len = r.u32();
  if (!len) return fail(len.error());
  auto data = r.bytes_u64(*len);
  if (!data) return fail(data.error());
  // Copies the payload, so the resource does not depend on the reader's buffer staying alive.
  res.data.assign(data->begin(), data->end());
  // An odd payload is followed by one pad byte that the length leaves out: a length of 5 consumes
  // 6 bytes. Without the skip the next signature would be read one byte early.
  if (*len % 2 == 1) {
    if (auto ok = r.skip(1); !ok) return fail(ok.error());
  }
  return res;
}

Status ImageResource::write(Bytes& out) const {
  put(out, signature);
  put_u16(out, id);
  write_pascal(out, name, 2);
  // The length field has 32 bits. When this check fails, out already holds the signature, id and
  // name, so the caller must discard that output.
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(PsdError::limit(kSectionTooLarge));
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  put(out, data);
  if (data.size() % 2 == 1) out.push_back(0);
  return {};
}

// Has three outcomes: an error for a known id with a malformed payload, an empty optional for an
// id not handled here, and otherwise the typed value.
Result<std::optional<ResourceData>> ImageResource::parsed() const {
  using namespace resource_data;
  using Out = Result<std::optional<ResourceData>>;
  const auto some = [](auto&& v) -> Out { return std::optional<ResourceData>(ResourceData(std::move(v))); };
  const auto first_u16 = [&]() -> Result<std::uint16_t> {
    // Reports how many bytes are missing, not how many the field takes: a 1-byte payload gives
    // "needed 1".
    if (data.size() < 2) return std::unexpected(PsdError::unexpected_end(0, 2 - data.size()));
    return static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  };
  const auto first_i32 = [&]() -> Result<std::int32_t> {
    if (data.size() < 4) return std::unexpected(PsdError::unexpected_end(0, 4 - data.size()));
    Reader r(data);
    // Dereferenced without a check because the size test above guarantees the four bytes.
    return *r.i32();
  };
  switch (id) {
    case 1005: {
      auto v = ResolutionInfo::from_bytes(data);
      if (!v) return std::unexpected(v.error());
      return some(*v);
    }
    case 1024: {
      auto v = first_u16();
      if (!v) return std::unexpected(v.error());
      return some(LayerState{*v});
    }
    case 1026: {
      // Two bytes per id, so 6 bytes give 3 ids, and an odd length is an error rather than a
      // dropped byte.
      if (data.size() % 2 == 1) return std::unexpected(PsdError::invalid("layer group info has odd length"));
      LayerGroups g;
      g.ids.reserve(data.size() / 2);
      for (std::size_t i = 0; i + 1 < data.size(); i += 2) g.ids.push_back(static_cast<std::uint16_t>((data[i] << 8) | data[i + 1]));
      return some(std::move(g));
    }
    case 1033:
    case 1036:
      return some(Thumbnail{data});
    // Both ids carry a single signed 32-bit number, and the id alone decides which type wraps it.
    case 1037:
    case 1049: {
      auto v = first_i32();
      if (!v) return std::unexpected(v.error());
      if (id == 1037) return some(GlobalAngle{*v});
      return some(GlobalAltitude{*v});
    }
    case 1039:
      return some(IccProfile{data});
    case 1057: {
      auto v = VersionInfo::from_bytes(data);
      if (!v) return std::unexpected(v.error());
      return some(std::move(*v));
    }
    case 1058:
      return some(Exif{data});
    case 1060:
      return some(Xmp{data});
    default:
      return std::optional<ResourceData>();
  }
}

namespace resources {

Result<std::vector<ImageResource>> read_section(Reader& r) {
  const Reader start = r;
  auto len = r.u32();
  if (!len) return std::unexpected(len.error());
  // Confines the blocks to the declared length, so a bad block length cannot run into the data
  // after the section. A length of 0 gives an empty list.
  auto body = r.sub(*len);
  if (!body) {
    const PsdError e = body.error();
    r = start;
    return std::unexpected(e);
  }
  std::vector<ImageResource> out;
  while (!body->at_end()) {
    auto res = ImageResource::read(*body);
    if (!res) {
      // One bad block fails the whole section and puts r back before the length field.
      r = start;
      return std::unexpected(res.error());
    }
    out.push_back(std::move(*res));
  }
  return out;
}

// Uses the same id that parsed() decodes as VersionInfo. The signature and name keep their default
// values.
ImageResource version_info_resource(bool has_real_merged_data) {
  VersionInfo v;
  v.version = 1;
  v.has_real_merged_data = has_real_merged_data;
  v.writer = units_of("Adobe Photoshop");
  v.reader = units_of("Adobe Photoshop 2026");
  v.file_version = 1;
  ImageResource res;
  res.id = 1057;
  res.data = v.to_bytes();
  return res;
}

}  // namespace resources
}  // namespace ostrel::psd
