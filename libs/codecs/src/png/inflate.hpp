#pragma once
// A streaming zlib (deflate) decoder written for speed: a 64-bit bit buffer refilled without
// branches, an 11-bit first-level literal/length table with sub-tables, and word-wide match copies
// that may write a little past the match into the margin kept at the end of the output buffer.
// Input arrives in segments pulled from a source (the PNG reader's IDAT chunks); output goes into a
// buffer owned here that keeps the last 32 KiB as the window, and the caller takes it in runs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ostrel::codecs::png {

class Inflater {
 public:
  // Serves the next input segment; false when there is none (the source keeps its own reason).
  using NextSegment = bool (*)(void* context, const std::uint8_t** data, std::size_t* size);

  enum class Status { Ok, End, Error, NoInput };

  // check_adler: compare the stream's Adler-32 at its end (off when the container ignores it).
  Inflater(NextSegment next, void* context, bool check_adler);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Makes at least n bytes (n <= max_run()) of output available from data(); Ok when they are,
  // End when the stream ended before (fewer are available), Error for a bad stream (message()),
  // NoInput when the source ran dry first.
  Status want(std::size_t n);
  const std::uint8_t* data() const { return out_.get() + read_; }
  std::size_t available() const { return write_ - read_; }
  void take(std::size_t n) { read_ += n; }
  // Decodes the rest of the stream, dropping its output.
  Status finish();
  bool ended() const { return state_ == State::Done; }
  // The stream ended with a check value other than its output's, which failed it (Error); what it
  // made before is still there to take.
  bool check_failed() const { return check_failed_; }
  const std::string& message() const { return message_; }
  // Input of the current segment not taken by the stream (after its end: what follows it there).
  std::size_t unused_input() const { return static_cast<std::size_t>(in_end_ - in_) + count_ / 8; }
  static constexpr std::size_t max_run() { return std::size_t{1} << 20; }
  std::uint64_t total_out() const { return total_ + write_; }

 private:
  enum class State { Header, Block, Stored, Huffman, Trailer, Done, Failed };
  Status decode_until(std::size_t target);
  Status fail(const char* message);
  bool pull();
  bool fill_bits(unsigned n);
  bool read_block_header();
  bool read_dynamic_tables();
  Status run_huffman(std::size_t target);
  Status run_stored(std::size_t target);
  void slide();

  NextSegment next_;
  void* context_;
  bool check_adler_;
  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* in_end_ = nullptr;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  State state_ = State::Header;
  bool final_block_ = false;
  bool starved_ = false;  // the source ran dry: the stream cannot go on
  bool check_failed_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t adler_ = 1;
  std::size_t adler_from_ = 0;  // output offset not yet summed
  std::unique_ptr<std::uint8_t[]> out_;
  std::size_t read_ = 0, write_ = 0;
  std::uint64_t total_ = 0;  // bytes slid out of the buffer
  std::unique_ptr<std::uint32_t[]> litlen_;
  std::unique_ptr<std::uint32_t[]> dist_;
  std::string message_;
};

}  // namespace ostrel::codecs::png
