/*
 * Reads a brush file into an AbrFile. The version word picks one of two readers: read_legacy walks
 * a counted list of length-prefixed brushes for versions 1 and 2, and read_sections walks tagged
 * sections for versions 6 to 10. Both decode tip bitmaps through read_sample_body and share one
 * State, whose byte budget covers the pixels of the whole file. Most damage to a single brush, tip
 * or section becomes a warning and reading goes on, while an exhausted budget ends the read.
 * Folders are resolved last, since they are matched by position to the brushes collected before.
 */
#include "ostrel/psd/abr.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "ostrel/base/utf8.hpp"
#include "ostrel/psd/compression.hpp"

namespace ostrel::psd::abr {
namespace {

namespace d = descriptor;

// Unwraps a Result into a local, or returns its error from the enclosing function. It expands to
// several statements and declares two names, var and var_r, so it cannot be the body of an if
// without braces, and a name serves once per scope.
#define TRY(var, expr)                                   \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r

constexpr std::uint32_t MAX_NAME_UNITS = 4096;

std::string lossy(ByteView bytes) {
  return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Tells the end of the shared byte budget from other limits, such as an overlong name, by a word
// in the message. read_sample_body puts that word there, so rewording its text would turn a fatal
// error into a mere warning per tip.
bool budget_error(const PsdError& e) {
  return e.kind() == PsdError::Kind::Limit && e.text().find("MAX_TOTAL_BYTES") != std::string_view::npos;
}

// A tag that would run past the end counts as absent, so a caller may probe an offset beyond the
// data.
bool is_8bim(ByteView bytes, std::uint64_t at) {
  return at + 4 <= bytes.size() && std::memcmp(bytes.data() + at, "8BIM", 4) == 0;
}

// What one read collects, besides the file's own records.
struct State {
  AbrFile file;
  // Decoded bytes the file may still claim. Samples and embedded patterns draw on the same amount,
  // and nothing is given back.
  std::uint64_t budget = MAX_TOTAL_BYTES;
  void warn(std::string w) { file.warnings.push_back(std::move(w)); }
};

// ---- Versions 1 and 2 ----

Result<LegacyBrush> computed(Reader& r) {
  TRY(misc, r.u32());
  (void)misc;
  TRY(spacing, r.u16());
  TRY(diameter, r.u16());
  TRY(roundness, r.u16());
  TRY(angle, r.i16());
  TRY(hardness, r.u16());
  // The tip takes its values in another order than the file stores them: roundness is read second
  // but passed last. A computed brush has no name or antialias byte, hence the empty string and
  // the fixed true.
  return LegacyBrush{std::string(), ComputedTip{diameter, hardness, angle, roundness}, spacing, true};
}

// Only version 2 stores a name between the spacing and the antialias byte, so reading a version 1
// brush with the wrong version would shift every later field.
Result<LegacyBrush> sampled(Reader& r, std::uint16_t version, std::uint64_t& budget) {
  TRY(misc, r.u32());
  (void)misc;
  TRY(spacing, r.u16());
  std::string name;
  if (version == 2) {
    TRY(units, r.u32());
    if (units > MAX_NAME_UNITS) return std::unexpected(PsdError::limit("abr name length"));
    // Checked before the vector is sized, so a forged count reserves nothing. It also makes the
    // unchecked reads below valid: 10 units need 20 bytes, and with 19 left 19 / 2 = 9 is less
    // than 10.
    if (r.remaining() / 2 < units) return std::unexpected(r.short_by(std::uint64_t{units} * 2));
    std::vector<std::uint16_t> text(units);
    for (std::uint16_t& u : text) u = *r.u16();
    while (!text.empty() && text.back() == 0) text.pop_back();
    name = utf16_to_utf8(text);
  }
  TRY(antialias, r.u8());
  if (auto skipped = r.skip(8); !skipped) return std::unexpected(skipped.error());
  TRY(sample, read_sample_body(r, std::string(), budget));
  return LegacyBrush{std::move(name), std::move(sample), spacing, antialias != 0};
}

// Walks the brushes by their stored lengths. A brush body that runs past the file ends the walk
// and keeps what was read so far, while a brush that fails to parse inside its own bytes is
// skipped.
Status read_legacy(ByteView bytes, std::uint16_t version, State& s) {
  if (bytes.size() < 4) return std::unexpected(PsdError::unexpected_end(0, 4 - bytes.size()));
  const std::uint16_t count = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
  std::uint64_t at = 4;
  // The counter is wider than the 16-bit count, so that it can pass 65535 and end the loop.
  for (std::uint32_t m = 1; m <= count; ++m) {
    if (at >= bytes.size()) {
      s.warn(fmt::format("file ends after {} of {} brushes", m - 1, count));
      break;
    }
    Reader header(bytes);
    (void)header.skip(at);
    TRY(type, header.u16());
    TRY(length, header.u32());
    if (header.remaining() < length) {
      s.warn(fmt::format("brush {}: truncated", m));
      break;
    }
    Reader data(header.rest().first(length));
    // Moved on before the brush is parsed, so each continue below lands on the next brush however
    // much of this one was consumed. The 6 is the two-byte type plus the four-byte length.
    at += 6 + std::uint64_t{length};
    // A Result needs some value to start with; both branches that reach the test below replace
    // this one.
    Result<LegacyBrush> brush = std::unexpected(PsdError::invalid(""));
    if (type == 1) {
      brush = computed(data);
    } else if (type == 2) {
      brush = sampled(data, version, s.budget);
    } else {
      s.warn(fmt::format("brush {}: unknown brush type {} skipped", m, type));
      continue;
    }
    if (!brush) {
      // With the budget gone there is no point in going on, so this one error is passed up instead
      // of becoming a warning.
      if (budget_error(brush.error())) return std::unexpected(brush.error());
      s.warn(fmt::format("brush {}: {}; skipped", m, brush.error().message()));
      continue;
    }
    s.file.legacy.push_back(std::move(*brush));
  }
  return {};
}

// ---- Versions 6 to 10 ----

Status read_samples(ByteView data, std::uint16_t subversion, State& s) {
  if (data.size() < 4) return {};
  Reader r(data);
  while (r.remaining() >= 4) {
    if (s.file.samples.size() >= MAX_TIPS) {
      s.warn("too many sampled tips; the rest were skipped");
      break;
    }
    const std::uint32_t length = *r.u32();
    if (length == 0) break;
    // Entries are padded to four bytes, so a length of 5 takes 8. The padding of the last entry
    // may be missing, which is why the extent is cut to what remains; only an extent below the
    // length itself means truncation.
    const std::uint64_t extent = std::min<std::uint64_t>((std::uint64_t{length} + 3) / 4 * 4, r.remaining());
    const std::size_t number = s.file.samples.size() + 1;
    if (extent < length) {
      s.warn(fmt::format("sampled tip {}: truncated", number));
      break;
    }
    // Taking the entry out of r moves r to the next one, so a tip that fails below can be skipped
    // without resynchronising.
    Reader entry = *r.sub(extent);
    const auto tip = [&]() -> Result<AbrSample> {
      TRY(id_len, entry.u8());
      // The id length byte is itself part of the extent, so at most extent - 1 bytes can follow
      // it. With an extent of 8 and an id length of 9, the error reports 2 bytes missing.
      if (id_len >= extent) return std::unexpected(PsdError::unexpected_end(1, id_len - extent + 1));
      TRY(id, entry.bytes_u64(id_len));
      const std::uint64_t skip = subversion == 1 ? 10 : 264;
      if (entry.remaining() < skip)
        return std::unexpected(PsdError::unexpected_end(1 + id_len, skip - entry.remaining()));
      (void)entry.skip(skip);
      return read_sample_body(entry, lossy(id), s.budget);
    }();
    if (!tip) {
      if (budget_error(tip.error())) return std::unexpected(tip.error());
      s.warn(fmt::format("sampled tip {}: {}; skipped", number, tip.error().message()));
      continue;
    }
    s.file.samples.push_back(std::move(*tip));
  }
  return {};
}

// Appends the brush descriptors in list order. List entries that are not objects are passed over,
// so the count that read_folders compares with is that of the brushes kept.
void read_descriptors(ByteView data, State& s) {
  Reader r(data);
  auto root = d::VersionedDescriptor::read(r);
  if (!root) {
    s.warn(fmt::format("brush settings (desc) unreadable: {}", root.error().message()));
    return;
  }
  const d::Value* brushes = root->descriptor.get("Brsh");
  const auto* list = brushes ? brushes->as<d::val::List>() : nullptr;
  if (!list) {
    s.warn("brush settings (desc) hold no brush list");
    return;
  }
  const std::size_t n = std::min(list->values.size(), MAX_BRUSHES);
  for (std::size_t i = 0; i < n; ++i)
    if (const auto* o = list->values[i].as<d::val::Object>()) s.file.brushes.push_back(o->d);
}

void read_patterns(ByteView data, State& s) {
  // Patterns get their own budget, cut to what the samples have left. Afterwards the shared budget
  // drops by the part used: if decoded falls from 100 to 70, 30 is taken off.
  patterns::PatternBudget budget{std::min(s.budget, patterns::MAX_DECODED_BYTES),
                                 std::min(s.budget, patterns::MAX_PADDED_PATTERN_BYTES)};
  const std::uint64_t before = budget.decoded;
  auto list = patterns::parse_pattern_block_with(data, budget);
  if (!list) {
    s.warn(fmt::format("embedded patterns unreadable: {}", list.error().message()));
    return;
  }
  for (patterns::PsdPattern& p : *list) s.file.patterns.push_back(std::move(p));
  s.budget -= before - budget.decoded;
}

// Gives a folder a name that is never empty: a missing name, one that is not text, or one that is
// blank after trimming becomes "Group".
std::string folder_name(const d::Descriptor& group) {
  if (const d::Value* name = group.get("Nm  "))
    if (const auto* text = name->as<d::val::Text>()) {
      std::string n = text->s.to_string_lossy();
      const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
      while (!n.empty() && is_space(n.back())) n.pop_back();
      std::size_t lead = 0;
      while (lead < n.size() && is_space(n[lead])) ++lead;
      n.erase(0, lead);
      n = std::string(base::utf8_prefix(n, 255));
      if (!n.empty()) return n;
    }
  return "Group";
}

// Replays the flat list of folder starts, presets and folder ends with a stack, and gives the n-th
// preset's path to the n-th brush. Brushes must therefore have been read already.
void read_folders(ByteView data, State& s) {
  Reader r(data);
  auto root = d::VersionedDescriptor::read(r);
  if (!root) {
    s.warn(fmt::format("brush folders (phry) unreadable: {}; brushes imported without folders",
                       root.error().message()));
    return;
  }
  const d::Value* hierarchy = root->descriptor.get("hierarchy");
  const auto* list = hierarchy ? hierarchy->as<d::val::List>() : nullptr;
  if (!list) {
    s.warn("brush folders (phry) hold no hierarchy; brushes imported without folders");
    return;
  }
  const std::size_t brushes = s.file.brushes.size();
  std::vector<std::string> stack;
  // Counts open folders beyond MAX_FOLDER_DEPTH that were not pushed. Their ends are taken off
  // here first, so two folders too many absorb two ends and the third end pops a real folder.
  std::size_t overflow = 0;
  std::size_t presets = 0;
  std::vector<std::vector<std::string>> paths;
  paths.reserve(std::min(brushes, MAX_BRUSHES));
  std::uint64_t total = 0;
  bool stray = false, merged = false, refused = false;
  for (const d::Value& v : list->values) {
    const auto* o = v.as<d::val::Object>();
    if (!o) continue;
    const d::Id& cls = o->d.class_id;
    if (cls.matches("Grup")) {
      if (stack.size() < MAX_FOLDER_DEPTH) {
        stack.push_back(folder_name(o->d));
      } else {
        ++overflow;
        merged = true;
      }
    } else if (cls.matches("groupEnd")) {
      if (overflow > 0)
        --overflow;
      else if (!stack.empty())
        stack.pop_back();
      else
        stray = true;
    } else if (cls.matches("preset")) {
      ++presets;
      if (paths.size() < brushes) {
        std::uint64_t size = 0;
        for (const std::string& name : stack) size += name.size() + 24;
        // Each brush stores a full copy of its path, so deep folders with many brushes multiply;
        // the total is capped. Once one path is refused all later ones stay empty, even if they
        // would fit.
        if (!refused && total + size <= MAX_FOLDER_BYTES) {
          paths.push_back(stack);
          total += size;
        } else {
          refused = true;
          paths.emplace_back();
        }
      }
    }
  }
  if (stray) s.warn("brush folders (phry): a folder end without a folder was ignored");
  if (merged)
    s.warn(fmt::format("brush folders nested deeper than {} levels were merged into their parent",
                       MAX_FOLDER_DEPTH));
  if (refused) s.warn("brush folders (phry) too large; the remaining brushes were imported at the top level");
  if (presets != brushes)
    s.warn(fmt::format(
        "brush folders (phry) list {} brushes but the file holds {}; {}", presets, brushes,
        presets < brushes ? "the rest were imported at the top level" : "the extra entries were ignored"));
  // Brushes the list did not reach get an empty path, which means the top level, so paths and
  // brushes stay the same length.
  paths.resize(brushes);
  if (std::ranges::any_of(paths, [](const auto& p) { return !p.empty(); })) s.file.folders = std::move(paths);
}

Status read_sections(ByteView bytes, State& s) {
  if (bytes.size() < 4) return std::unexpected(PsdError::unexpected_end(0, 4 - bytes.size()));
  const std::uint16_t subversion = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
  if (subversion != 1 && subversion != 2)
    return std::unexpected(PsdError::unsupported(fmt::format("brush file subversion {}", subversion)));
  s.file.subversion = subversion;
  if (bytes.size() < 16) return {};
  std::optional<ByteView> hierarchy;
  std::uint64_t at = 4;
  // Twelve bytes are the least a section takes: tag, key and length. The subtraction cannot wrap,
  // because at stays within the data: end is cut to the size, and padding is added only when a tag
  // is found behind it.
  while (bytes.size() - at > 11) {
    if (!is_8bim(bytes, at)) {
      s.warn(fmt::format("unexpected data at offset {} ignored", at));
      break;
    }
    Reader header(bytes.subspan(static_cast<std::size_t>(at + 4)));
    TRY(key, header.array());
    TRY(length, header.u32());
    const std::string key_text = lossy(key);
    const std::uint64_t start = at + 12;
    std::uint64_t end = start + length;
    bool last = false;
    if (end > bytes.size()) {
      s.warn(fmt::format("section {} truncated", key_text));
      end = bytes.size();
      last = true;
    }
    const ByteView data =
        bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    std::uint64_t next = end;
    // Padding is not present in every file, so it is detected. For a length of 5 the next tag is
    // looked for right after the data, and 3 bytes further only when it is missing there.
    if (length % 4 != 0) {
      const std::uint64_t pad = 4 - length % 4;
      if (!is_8bim(bytes, end) && is_8bim(bytes, end + pad)) next = end + pad;
    }
    if (key_text == "samp") {
      if (auto ok = read_samples(data, subversion, s); !ok) return ok;
    } else if (key_text == "desc") {
      read_descriptors(data, s);
    } else if (key_text == "patt") {
      read_patterns(data, s);
    } else if (key_text == "phry") {
      // Kept for after the loop, since this section may come before the one that holds the
      // brushes. If it occurs twice, the last one counts.
      hierarchy = data;
    } else if (key_text != "lPdc") {
      s.warn(fmt::format("section {} ignored", key_text));
    }
    if (last) break;
    at = next;
  }
  if (hierarchy) read_folders(*hierarchy, s);
  return {};
}

}  // namespace

// Scales samples to 0..1 by the largest value of their depth. Sixteen-bit samples are big-endian
// byte pairs, so 0xFF 0xFF gives 65535 / 65535 = 1.
std::vector<float> AbrSample::to_unit() const {
  std::vector<float> out;
  if (depth == 16) {
    out.resize(data.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<float>((data[2 * i] << 8) | data[2 * i + 1]) / 65535.0f;
  } else {
    out.resize(data.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(data[i]) / 255.0f;
  }
  return out;
}

std::expected<AbrSample, PsdError> read_sample_body(Reader& r, std::string id, std::uint64_t& budget) {
  TRY(top, r.i32());
  TRY(left, r.i32());
  TRY(bottom, r.i32());
  TRY(right, r.i32());
  // Widened first, because the difference of two 32-bit bounds can exceed 32 bits, as with a right
  // of 2147483647 and a left of -1.
  const std::int64_t width = std::int64_t{right} - left;
  const std::int64_t height = std::int64_t{bottom} - top;
  if (width < 1 || height < 1)
    return std::unexpected(PsdError::invalid(fmt::format("brush sample bounds {}\u00D7{}", width, height)));
  if (width > MAX_EDGE || height > MAX_EDGE)
    return std::unexpected(PsdError::limit("brush sample larger than MAX_EDGE"));
  TRY(depth, r.u16());
  if (depth != 8 && depth != 16)
    return std::unexpected(PsdError::invalid(fmt::format("brush sample depth {}", depth)));
  TRY(compression, r.u8());
  if (compression > 1)
    return std::unexpected(PsdError::unsupported(fmt::format("brush sample compression {}", compression)));
  const std::uint64_t size =
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * (depth / 8);
  // Charged before anything is decoded, so the declared size is refused without an allocation. A
  // 300 by 200 tip at depth 16 costs 120000 bytes, and they stay spent if decoding then fails.
  if (budget < size) return std::unexpected(PsdError::limit("abr samples exceed MAX_TOTAL_BYTES"));
  budget -= size;
  const PlaneLayout layout{1, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), depth,
                           false};
  TRY(pixels, decode_planes(compression_from_code(compression), r.rest(), layout));
  (void)r.skip(r.remaining());
  return AbrSample{std::move(id), std::move(pixels), static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(height), depth};
}

std::expected<AbrFile, PsdError> parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return std::unexpected(PsdError::unexpected_end(0, 2 - bytes.size()));
  const std::uint16_t version = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  State s;
  s.file.version = version;
  Status read;
  if (version == 1 || version == 2) {
    read = read_legacy(bytes, version, s);
  } else if (version >= 6 && version <= 10) {
    read = read_sections(bytes, s);
  } else {
    return std::unexpected(PsdError::unsupported(fmt::format("brush file version {}", version)));
  }
  if (!read) return std::unexpected(read.error());
  // Patterns alone do not make a brush file. The first warning is added to the error, as it
  // usually tells why nothing was readable.
  if (s.file.legacy.empty() && s.file.samples.empty() && s.file.brushes.empty()) {
    std::string text = "the brush file holds no readable brushes";
    if (!s.file.warnings.empty()) text += fmt::format(" ({})", s.file.warnings.front());
    return std::unexpected(PsdError::invalid(std::move(text)));
  }
  // The member has to be moved explicitly; returning it by name would copy all the pixel data.
  return std::move(s.file);
}

#undef TRY

}  // namespace ostrel::psd::abr
