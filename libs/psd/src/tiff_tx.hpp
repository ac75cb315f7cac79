#pragma once
// The state of one byte-order conversion and its field operations. Every field is read in the input
// order and written in the output order; a length-prefixed region is converted by a child that
// appends to the same output, so abandoning a region only shortens the buffer.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/psd/io.hpp"
#include "ostrel/psd/tiff_transcode.hpp"

namespace ostrel::psd::tiff::transcode {

using Code4 = std::array<std::uint8_t, 4>;

enum class Outcome : std::uint8_t { Converted, NotConverted };

class Tx {
 public:
  Tx(Bytes* out, Reader reader, std::uint64_t depth, bool in_le, bool out_le, bool psb)
      : out_(out), reader_(reader), depth_(depth), in_le_(in_le), out_le_(out_le), psb_(psb) {}

  Bytes& out() { return *out_; }
  Reader& reader() { return reader_; }
  std::vector<std::string>& warnings() { return warnings_; }
  std::uint64_t remaining() const { return reader_.remaining(); }
  bool swapped() const { return in_le_ != out_le_; }
  bool in_le() const { return in_le_; }
  bool out_le() const { return out_le_; }
  bool psb() const { return psb_; }
  std::uint64_t depth() const { return depth_; }

  // One unit of `width` bytes converted; its value read in the input order.
  Result<std::uint64_t> unit(unsigned width);
  // A number read in the input order and consumed, nothing written (length fields and counts that
  // get a placeholder).
  Result<std::uint64_t> unit_in(unsigned width);
  Result<std::uint8_t> u8();
  Result<std::uint16_t> u16() { return narrow<std::uint16_t>(unit(2)); }
  Result<std::uint32_t> i32() { return narrow<std::uint32_t>(unit(4)); }
  Status f32() { return drop(unit(4)); }
  Result<std::uint64_t> f64() { return unit(8); }
  // A four-character code; returns its canonical (big-endian) characters.
  Result<Code4> key();
  Status raw(std::uint64_t n);
  void rest();
  Status units(unsigned width, std::uint64_t n);
  void u16s_to_end();
  void u32s_to_end();
  void u16s_upto(std::uint64_t n);
  Status pascal(unsigned align);
  Status unicode();
  Status id();
  Status cls();
  // A number of `width` bytes at the reader's position, in the input order, not consumed.
  Result<std::uint64_t> peek(unsigned width) const;

  Status descriptor();
  Status versioned_descriptor();
  Status value();
  Status reference_item();
  // Whether the rest of the input is a versioned descriptor (possibly after one 32-bit unit); when
  // it is, it is left converted, else nothing is.
  bool descriptor_shaped();

  // A region behind a length field of `width` bytes; `counting` when the length counts its own field.
  template <typename F>
  Status region(unsigned width, bool counting, F&& body);
  // A region of `n` bytes without a length field of its own, converted by a child; the bytes written
  // for it are returned.
  template <typename F>
  Result<std::uint64_t> bare_region(std::uint64_t n, F&& body);

  Status blocks();
  // The walk of blocks() takes the first layer information block out into `layers` (set on the
  // top-level converter only; see transcode_blocks_leaving_channels).
  void lift_layers(std::optional<LayerBlock>* layers) { lifted_ = layers; }
  Status channel_data(std::uint64_t rows, bool four_byte_counts);
  Status rle_counts(std::uint64_t rows, unsigned width);

  void put_number(std::size_t at, std::uint64_t v, unsigned width);

 private:
  template <typename T>
  static Result<T> narrow(Result<std::uint64_t> v) {
    if (!v) return std::unexpected(v.error());
    return static_cast<T>(*v);
  }
  static Status drop(Result<std::uint64_t> v) {
    if (!v) return std::unexpected(v.error());
    return {};
  }

  Bytes* out_;
  std::optional<LayerBlock>* lifted_ = nullptr;
  std::vector<std::string> warnings_;
  Reader reader_;
  std::uint64_t depth_;
  bool in_le_;
  bool out_le_;
  bool psb_;
};

inline constexpr const char* kTooLargeFor32 = "structure too large for a 32-bit length";

template <typename F>
Status Tx::region(unsigned width, bool counting, F&& body) {
  auto stored = unit_in(width);
  if (!stored) return std::unexpected(stored.error());
  std::uint64_t len = *stored;
  if (counting) {
    if (len < 4) return std::unexpected(PsdError::invalid("length shorter than its own field"));
    len -= 4;
  }
  const std::size_t at = out_->size();
  out_->resize(at + width, 0);
  if (len > reader_.remaining()) return std::unexpected(reader_.short_by(len));
  auto sub = reader_.sub(len);
  if (!sub) return std::unexpected(sub.error());
  Tx child(out_, *sub, depth_, in_le_, out_le_, psb_);
  if (auto ok = body(child); !ok) return ok;
  child.rest();
  std::uint64_t written = out_->size() - at - width;
  if (counting) written += 4;
  if (width == 4 && written > 0xFFFFFFFFull) return std::unexpected(PsdError::limit(kTooLargeFor32));
  put_number(at, written, width);
  warnings_.insert(warnings_.end(), child.warnings_.begin(), child.warnings_.end());
  return {};
}

template <typename F>
Result<std::uint64_t> Tx::bare_region(std::uint64_t n, F&& body) {
  if (n > reader_.remaining()) return std::unexpected(reader_.short_by(n));
  auto sub = reader_.sub(n);
  if (!sub) return std::unexpected(sub.error());
  const std::size_t at = out_->size();
  Tx child(out_, *sub, depth_, in_le_, out_le_, psb_);
  if (auto ok = body(child); !ok) return std::unexpected(ok.error());
  child.rest();
  warnings_.insert(warnings_.end(), child.warnings_.begin(), child.warnings_.end());
  return out_->size() - at;
}

// The layout of "Layr", "Lr16" and "Lr32" without their channel data: the records are converted,
// the channel regions only checked and passed over; `block` gets where they lie and the row lengths
// of each that the conversion would turn.
Result<Outcome> layer_info_leaving_channels(Tx& tx, LayerBlock& block);

// The layout registered for a block key (canonical characters), if any.
using Layout = Result<Outcome> (*)(Tx&);
Layout layout_for(const Code4& key);
// Image resources converted by id.
Status resource_layout(Tx& tx, std::uint16_t id);

// The text of a key for messages: its characters, broken UTF-8 replaced.
std::string key_text(const Code4& key);

}  // namespace ostrel::psd::tiff::transcode
