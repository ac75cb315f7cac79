#pragma once
// The warnings a platform decoder (libjpeg, libpng, libtiff, libheif) gives while it reads one
// file, gathered for the image's warnings, and the drop of an embedded profile that cannot be one.
// The libraries print their warnings to stderr when left alone; ours say them with the result, so
// that a picture decoded past damage never comes out as if it were whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/codecs/finite.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {

// A hostile file can make a decoder warn once per marker, strip or chunk: past this many kinds of
// warning one more says the rest were left out.
inline constexpr std::size_t MAX_DECODER_WARNINGS = 10;

class DecoderNotes {
 public:
  explicit DecoderNotes(Format format) noexcept : format_(format) {}

  // One warning in the library's words. One of a kind already said (the same text but for its
  // numbers: "5 extraneous bytes before marker 0xd0", then 0xd1 … at every restart marker of a
  // damaged scan) adds nothing; nor does any past the cap.
  void add(std::string_view text);
  // Whether further warnings are only dropped, so a caller may spare itself their formatting.
  bool full() const noexcept { return full_; }
  // The warnings added since the last call, appended to `out` in the order they came.
  void move_into(std::vector<DecodeWarning>& out);

 private:
  Format format_;
  std::vector<std::string> said_;
  std::vector<std::string> kinds_;  // said_ with each run of digits as one '#'
  std::size_t moved_ = 0;
  bool full_ = false;
};

// What makes two warnings one of a kind: the text with each run of digits as one '#'.
std::string warning_kind(std::string_view text);

// A library's warning text in the house's wording: valid UTF-8 on one line, no final stop, a
// leading capital lowered where a word (not a name such as "JPEG") begins, at most a few hundred
// bytes.
std::string tidy_library_text(std::string_view text);

// The one warning of a file's float samples that were not numbers or infinite, given when the first
// of them is met and brought up to date with the counts of every later band.
void note_non_finite(std::vector<DecodeWarning>& warnings, const NonFinite& seen, SampleType sample);

// The damaged-profile warning, once, first among the warnings: the profile belongs to the header
// and comes before anything the pixels met, on the whole road and the banded one alike.
void note_damaged_profile(std::vector<DecodeWarning>& warnings);
// Drops an embedded profile that is not a whole profile of the colours of `layout`
// (cms::embedded_profile_fits), with that warning: the picture is then read as untagged, and
// nothing written from it may claim the profile.
void drop_damaged_profile(std::optional<std::vector<std::uint8_t>>& icc_profile, ChannelLayout layout,
                          std::vector<DecodeWarning>& warnings);
// Drops IPTC records that do not walk to their end (iptc::records_sound), with that warning after
// the profile's: nothing written from the picture may carry them to a program that trusts them.
void drop_damaged_iptc(std::optional<std::vector<std::uint8_t>>& iptc, std::vector<DecodeWarning>& warnings);

}  // namespace ostrel::codecs
