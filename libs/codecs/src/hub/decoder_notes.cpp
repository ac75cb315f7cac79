/*
 * Library warnings are tidied, told apart by kind and capped here, and damaged profiles and IPTC
 * records are taken off an image with a warning in their place. DecoderNotes::add derives the kind
 * from the tidied text, so stray blanks or a final stop do not make a new kind. Its notes can be
 * handed over in several goes, since moved_ remembers how far the last one came. The free
 * functions work on the image's own warning list and avoid repeating a warning already there.
 */
#include "hub/decoder_notes.hpp"

#include <algorithm>

#include "ostrel/base/utf8.hpp"
#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/codecs/metadata.hpp"

namespace ostrel::codecs {

namespace {

constexpr std::size_t MAX_TEXT = 300;

bool upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string warning_kind(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!digit(text[i])) {
      out += text[i];
    } else if (i == 0 || !digit(text[i - 1])) {
      // Written at the first digit of a run: "marker 0xd0" and "marker 0xd1" both become "marker
      // #x#d#"-style text without their values, and runs of different length such as 9 and 10 also
      // match.
      out += '#';
    }
  }
  return out;
}

std::string tidy_library_text(std::string_view raw) {
  // Made valid UTF-8 first, because the cut below relies on whole characters.
  std::string t = base::utf8_lossy(raw);
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  const auto blank = [](char c) { return c == ' '; };
  while (!t.empty() && (blank(t.back()) || t.back() == '.')) t.pop_back();
  t.erase(t.begin(), std::find_if_not(t.begin(), t.end(), blank));
  if (t.size() >= 2 && upper(t[0]) && lower(t[1])) t[0] = static_cast<char>(t[0] - 'A' + 'a');
  if (t.size() > MAX_TEXT) {
    // Steps back over continuation bytes so that no character is split: if one fills bytes 299 and
    // 300, the cut moves to 299. The ellipsis comes on top of the limit.
    std::size_t cut = MAX_TEXT;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    t.resize(cut);
    t += "…";
  }
  return t;
}

void DecoderNotes::add(std::string_view text) {
  if (full_) return;
  std::string t = tidy_library_text(text);
  if (t.empty()) return;
  std::string kind = warning_kind(t);
  if (std::find(kinds_.begin(), kinds_.end(), kind) != kinds_.end()) return;
  // The eleventh kind is replaced by the closing note, so said_ ends with at most 11 entries.
  if (said_.size() == MAX_DECODER_WARNINGS) {
    full_ = true;
    t = "more warnings were left out";
  }
  said_.push_back(std::move(t));
  kinds_.push_back(std::move(kind));
}

void DecoderNotes::move_into(std::vector<DecodeWarning>& out) {
  for (; moved_ < said_.size(); ++moved_) out.emplace_back(DecodeWarning::Decoder{format_, said_[moved_]});
}

void note_non_finite(std::vector<DecodeWarning>& warnings, const NonFinite& seen, SampleType sample) {
  if (!seen.any()) return;
  const DecodeWarning::NonFinite now{seen.not_numbers, seen.infinite, sample};
  for (DecodeWarning& w : warnings)
    if (w.get_if<DecodeWarning::NonFinite>()) {
      // Overwritten in place, so the warning keeps its position and the counts passed in replace
      // the old ones.
      w = now;
      return;
    }
  warnings.emplace_back(now);
}

void note_damaged_profile(std::vector<DecodeWarning>& warnings) {
  const DecodeWarning damaged = DecodeWarning::DamagedProfile{};
  if (std::find(warnings.begin(), warnings.end(), damaged) == warnings.end())
    warnings.insert(warnings.begin(), damaged);
}

void drop_damaged_profile(std::optional<std::vector<std::uint8_t>>& icc_profile, ChannelLayout layout,
                          std::vector<DecodeWarning>& warnings) {
  if (!icc_profile) return;
  using K = cms::ColorSpace::Kind;
  const K space = [&] {
    switch (without_alpha(layout)) {
      case ChannelLayout::Gray:
        return K::Gray;
      case ChannelLayout::Cmyk:
        return K::Cmyk;
      case ChannelLayout::Lab:
        return K::Lab;
      default:
        return K::Rgb;
    }
  }();
  if (cms::embedded_profile_fits(*icc_profile, space)) return;
  icc_profile.reset();
  note_damaged_profile(warnings);
}

void drop_damaged_iptc(std::optional<std::vector<std::uint8_t>>& iptc, std::vector<DecodeWarning>& warnings) {
  if (!iptc || iptc::records_sound(*iptc)) return;
  iptc.reset();
  const DecodeWarning damaged = DecodeWarning::DamagedIptc{};
  if (std::find(warnings.begin(), warnings.end(), damaged) != warnings.end()) return;
  // The profile's warning stays first, so this one goes to index 1 when that is present and to the
  // front otherwise.
  const bool after_profile = !warnings.empty() && warnings.front() == DecodeWarning::DamagedProfile{};
  warnings.insert(warnings.begin() + (after_profile ? 1 : 0), damaged);
}

}  // namespace ostrel::codecs
