// Hostile inputs under an address-space limit: tiny files that declare huge canvases, and commands
// asked for more than the machine holds. Each must answer at once with an error or a result that
// costs what its content needs, never the pixels it declares, and never "internal error".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "limited_run.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::cli_test::Limited;
using ostrel::cli_test::run_limited;

void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// A zlib stream of `bytes` zeros, deflated a piece at a time: about a thousandth of them.
std::string deflated_zeros(std::uint64_t bytes) {
  z_stream z{};
  deflateInit(&z, 9);
  const std::string zeros(std::size_t{1} << 24, '\0');
  std::string packed;
  std::vector<unsigned char> out(1 << 16);
  for (std::uint64_t left = bytes;;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= take;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(take);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&z);
  return packed;
}

// A side × side RGBA picture of nothing (its rows and their filter bytes all zeros): a few hundred
// kilobytes.
std::string png_bomb(std::uint32_t side) {
  const std::string packed = deflated_zeros(std::uint64_t{side} * (1 + std::uint64_t{side} * 4));
  const std::string ihdr = be32(side) + be32(side) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) +
         png_chunk("IEND", "");
}

// A GIF whose logical screen is side × side and whose one frame is a single pixel.
std::string gif_screen(std::uint16_t side) {
  std::string g = "GIF89a";
  g += {char(side & 255), char(side >> 8), char(side & 255), char(side >> 8), '\0', '\0', '\0'};
  g += std::string(",\0\0\0\0\1\0\1\0\0", 10);
  g += std::string("\2\2\x44\1\0;", 6);
  return g;
}

// A 32-bit (or `depth`-bit) RGB PSD of side × side with one empty layer and no merged data: under a
// hundred bytes.
std::string float_psd(std::uint32_t side, std::uint16_t depth = 32) {
  const auto be16 = [](unsigned v) { return std::string{char(v >> 8), char(v)}; };
  std::string layer = std::string(16, '\0') + be16(0) + "8BIMnorm" + std::string("\xff\0\0\0", 4);
  const std::string extra = be32(0) + be32(0) + std::string(4, '\0');
  layer += be32(static_cast<std::uint32_t>(extra.size())) + extra;
  const std::string info = be16(1) + layer;
  const std::string masks = be32(static_cast<std::uint32_t>(info.size())) + info + be32(0);
  return "8BPS" + be16(1) + std::string(6, '\0') + be16(3) + be32(side) + be32(side) + be16(depth) + be16(3) +
         be32(0) + be32(0) + be32(static_cast<std::uint32_t>(masks.size())) + masks + be16(0);
}

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// A pipe at `path` whose reading end this test holds and drains, so that a writer opens it at once
// and never waits on it: a target that no free-space check can refuse, since a pipe has no size.
class PipeTarget {
 public:
  explicit PipeTarget(fs::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) == 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) drain_ = std::thread([this] { drain(); });
  }
  ~PipeTarget() {
    taken();
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  PipeTarget(const PipeTarget&) = delete;
  PipeTarget& operator=(const PipeTarget&) = delete;
  bool ready() const { return fd_ >= 0; }
  const fs::path& path() const { return path_; }
  // What was written into it, once its writers are done.
  std::uint64_t taken() {
    done_ = true;
    if (drain_.joinable()) drain_.join();
    return bytes_;
  }

 private:
  void drain() {
    char piece[65536];
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd_, piece, sizeof piece);
      if (n > 0) {
        bytes_ += static_cast<std::uint64_t>(n);
      } else {
        // No writer has it open (yet, or any more).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    for (ssize_t n; (n = ::read(fd_, piece, sizeof piece)) > 0;) bytes_ += static_cast<std::uint64_t>(n);
  }

  fs::path path_;
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::uint64_t bytes_ = 0;
  std::thread drain_;
};

class MemoryLimits : public ::testing::Test {
 protected:
  MemoryLimits() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-memory-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for its shadow as the program starts,
    // so no address-space limit lets a sanitized program run, and its resident memory is not ours.
    GTEST_SKIP() << "an address-space limit cannot hold a sanitized program";
#endif
  }
  ~MemoryLimits() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A native document of side × side transparent pixels and no content, or an empty path (with the
  // failure reported) when it could not be made.
  fs::path empty_bundle(int side) {
    const fs::path bundle = dir / "empty.ostrel";
    const std::string size = "{\"width\":" + std::to_string(side) + ",\"height\":" + std::to_string(side) +
                             ",\"background\":\"transparent\"}";
    const Limited made = run_limited(GiB, {"run", "--new", size, "--out", bundle.string()}, dir);
    EXPECT_EQ(made.code, 0) << made.err;
    return made.code == 0 ? bundle : fs::path();
  }
  fs::path dir;
};

// A few bytes that declare a huge canvas cost the tiles that hold something, not a buffer of every
// pixel: opened and saved as a document well inside a limit far below the declared pixels.
TEST_F(MemoryLimits, TinyFilesDeclaringHugeCanvasesCostTheirTiles) {
  put(dir / "bomb.png", png_bomb(16384));
  put(dir / "screen.gif", gif_screen(23000));
  put(dir / "wide.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="1e9" height="1e9"><rect width="9" height="9"/></svg>)");
  put(dir / "view.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1e30 1e30"><rect width="9" height="9"/></svg>)");
  for (const char* name : {"bomb.png", "screen.gif", "wide.svg", "view.svg"}) {
    const Limited r = run_limited(GiB, {"convert", (dir / name).string(), (dir / "out.ostrel").string()}, dir);
    EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    EXPECT_LT(r.peak_kib, 400 * 1024) << name;
    RecordProperty(std::string(name) + "_peak_kib", std::to_string(r.peak_kib));
  }
}

// A float document composites and encodes in bands as an 8-bit one does, as a PNG and as a PSD,
// whose raw float planes (256 MB for 4000 x 4000) go into the file band by band too.
TEST_F(MemoryLimits, FloatDocumentsExportInBands) {
  put(dir / "float.psd", float_psd(8000));
  const Limited png = run_limited(GiB, {"convert", (dir / "float.psd").string(), (dir / "out.png").string()}, dir);
  EXPECT_EQ(png.code, 0) << png.err;
  EXPECT_LT(png.peak_kib, 400 * 1024);
  RecordProperty("float_png_peak_kib", std::to_string(png.peak_kib));
  put(dir / "smaller.psd", float_psd(4000));
  const Limited psd = run_limited(GiB, {"convert", (dir / "smaller.psd").string(), (dir / "out.psd").string()}, dir);
  EXPECT_EQ(psd.code, 0) << psd.err;
  EXPECT_LT(psd.peak_kib, 200 * 1024);
  ASSERT_TRUE(fs::exists(dir / "out.psd"));
  EXPECT_GT(fs::file_size(dir / "out.psd"), std::uintmax_t{4000} * 4000 * 16);
  RecordProperty("float_psd_peak_kib", std::to_string(psd.peak_kib));
}

// Every writer that makes its file from the whole picture is admitted before it takes a byte of it
// (Netpbm files, .pfm and .pam among them, and PSD files stream from the bands):
// a hundred bytes declaring 30000 x 30000 (3.6 GB of 8-bit samples, 14.4 GB of float) are refused at
// once with the bytes the writer would hold, and formats the system only reads, or sides past a
// format's limit, are refused before anything is composited. Nothing is left behind.
TEST_F(MemoryLimits, WholePictureWritersAreAdmittedBeforeTheyAllocate) {
  put(dir / "float.psd", float_psd(30000));
  put(dir / "eight.psd", float_psd(30000, 8));
  struct Case {
    const char* extension;
    const char* refusal;
  };
  const std::string memory = "not enough memory to save ";
  const char* const held = " MB and the memory budget leaves ";
  const Case cases[] = {{"exr", held},  {"hdr", held},  {"fits", held},    {"dpx", held},  {"pdf", held},
                        {"gif", held},  {"tga", held},  {"bmp", held},     {"qoi", held},  {"ora", held},
                        {"ico", "256"}, {"webp", "16384"}, {"pcx", "PCX"}, {"xpm", "XPM"},
                        {"dds", "DDS"}, {"heic", ""},   {"avif", held}};
  for (const char* source : {"float.psd", "eight.psd"}) {
    for (const Case& c : cases) {
      const fs::path target = dir / (std::string("out.") + c.extension);
      const Limited r = run_limited(4 * GiB, {"convert", (dir / source).string(), target.string()}, dir);
      EXPECT_EQ(r.code, 1) << source << " to " << c.extension << ": " << r.err;
      // On a machine whose disk cannot hold the file either, the free-space check answers first; it
      // too refuses before anything is made.
      const bool no_room = r.err.find(" MB free; the original file was not changed") != std::string::npos;
      // Its 16-bit samples would take a DPX file of the float picture past 4 GiB, which the format
      // cannot hold whatever the memory.
      const bool past_format = std::string_view(c.extension) == "dpx" && std::string_view(source) == "float.psd";
      const std::string_view refusal = past_format ? "image too large for a DPX file (4 GiB)" : c.refusal;
      if (!no_room) {
        EXPECT_NE(r.err.find(refusal), std::string::npos) << source << " to " << c.extension << ": " << r.err;
        if (refusal.find("MB") != std::string_view::npos) {
          EXPECT_NE(r.err.find(memory), std::string::npos) << source << " to " << c.extension << ": " << r.err;
        }
      }
      EXPECT_EQ(r.err.find("internal"), std::string::npos) << r.err;
      EXPECT_LT(r.peak_kib, 300 * 1024) << source << " to " << c.extension << ": " << r.err;
      EXPECT_FALSE(fs::exists(target)) << c.extension;
    }
  }
}

// An empty canvas of the largest size costs its tiles, not its pixels: its PSB (5.6 GB of packed
// empty rows) is written band by band in a fraction of them. Here a file-size limit of 256 MB cuts
// it short, which the save reports as it reports any failed write, leaving nothing behind; where
// the disk cannot hold the file, its free-space check answers first.
TEST_F(MemoryLimits, EmptyHugeCanvasesAreWrittenBandByBand) {
  const fs::path bundle = empty_bundle(300000);
  ASSERT_FALSE(bundle.empty());
  const Limited psd = run_limited(2 * GiB, {"convert", bundle.string(), (dir / "out.psd").string()}, dir, {},
                                  std::uint64_t{256} << 20);
  EXPECT_EQ(psd.code, 1) << psd.err;
  if (psd.err.find(" MB free; the original file was not changed") == std::string::npos) {
    EXPECT_NE(psd.err.find("file-size limit"), std::string::npos) << psd.err;
  }
  EXPECT_EQ(psd.err.find("not enough memory"), std::string::npos) << psd.err;
  EXPECT_LT(psd.peak_kib, 300 * 1024);
  EXPECT_FALSE(fs::exists(dir / "out.psd"));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".vbsave.tmp"), std::string::npos) << entry.path();
  RecordProperty("empty_canvas_psd_peak_kib", std::to_string(psd.peak_kib));
}

// convert gives the document and its writer the budget a session gives its documents (8 GiB by
// default), not what the machine or the process's limit allows: under a limit above the budget,
// the 98-byte 30000 x 30000 PSD is refused for every writer that holds more than the budget for it
// (the whole picture and more beside it), with the bytes it needs and the budget. Each writes into a
// pipe, which no free-space check can refuse first, and nothing reaches it. (A PSD holds bands,
// whatever the canvas: see EmptyHugeCanvasesAreWrittenBandByBand. BMP, DPX, FITS and Targa hold the
// picture and their file beside it, some 7 GB, which the budget takes.)
TEST_F(MemoryLimits, ConvertKeepsToTheDocumentBudget) {
  const fs::path hostile = OSTREL_CLI_HOSTILE;
  const std::string budget = " MB and the memory budget leaves 8192 MB; nothing was written";
  for (const char* ext : {"exr", "hdr", "ora", "pdf", "gif", "qoi"}) {
    PipeTarget target(dir / (std::string("out.") + ext));
    ASSERT_TRUE(target.ready()) << ext;
    const Limited r =
        run_limited(9 * GiB, {"convert", (hostile / "psd100_8bit.psd").string(), target.path().string()}, dir);
    EXPECT_EQ(r.code, 1) << ext << ": " << r.err;
    EXPECT_NE(r.err.find("not enough memory to save " + target.path().string() + ": it needs "), std::string::npos)
        << ext << ": " << r.err;
    EXPECT_NE(r.err.find(budget), std::string::npos) << ext << ": " << r.err;
    EXPECT_LT(r.peak_kib, 300 * 1024) << ext;
    EXPECT_EQ(target.taken(), 0u) << ext;
  }
}

// A file whose size is known in advance is held against the free space of its disk: the empty
// 300000 x 300000 native document (2.5 KB) would make files of 270 GB and more. Each is refused at
// once with both figures, the old file keeps its bytes and nothing is left beside it. The file
// size limit only guards the disk should the refusal ever be missed.
TEST_F(MemoryLimits, FilesLargerThanTheDiskAreRefusedBeforeAByteIsWritten) {
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.c_str(), &st), 0);
  if (std::uint64_t{st.f_bavail} * st.f_frsize >= 250 * GiB) GTEST_SKIP() << "the temporary folder's disk has room";
  const fs::path source = fs::path(OSTREL_CLI_HOSTILE) / "native_300k_empty.ostrel";
  // A BMP or DPX file of this canvas is past what the format holds, which is said first; the other
  // files are past the sides the program's readers open, which is said before the memory and the
  // disk are weighed (the PSB of it meets the disk: Methods.ASaveIsJudgedBeforeItsPixelsAreMade).
  // All before anything is made.
  const std::string unreadable =
      "the file would be one this program cannot open: limit exceeded: dimensions 300000x300000 exceed max "
      "262144x262144";
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"tif", {unreadable}},
      {"bmp", {"the file would exceed the 4 GiB a BMP file can hold"}},
      {"pam", {unreadable}},
      {"pfm", {unreadable}},
      {"dpx", {"image too large for a DPX file (4 GiB)"}},
      {"fits", {unreadable}}};
  for (const auto& [ext, said] : cases) {
    const fs::path target = dir / (std::string("out.") + ext);
    put(target, "the old file");
    const Limited r = run_limited(2 * GiB, {"convert", source.string(), target.string()}, dir, {}, 64 << 20);
    EXPECT_EQ(r.code, 1) << ext << ": " << r.err;
    for (const std::string& words : said) EXPECT_NE(r.err.find(words), std::string::npos) << ext << ": " << r.err;
    std::ifstream kept(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the old file") << ext;
    std::size_t beside = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      beside += entry.path().filename().string().find(".vbsave.tmp") != std::string::npos;
    EXPECT_EQ(beside, 0u) << ext;
    fs::remove(target);
  }
}

// The packed rows of an empty canvas's merged image are a sixty-fourth of its planes: they are kept
// at their size, not at the worst case the packer reserves for them, so a 40000 x 40000 PSB of
// nothing (100 MB of merged image, 6.4 GB of planes) is written well inside a 3 GiB address space.
TEST_F(MemoryLimits, EmptyCanvasMergedImageHoldsItsPackedRows) {
  const fs::path bundle = empty_bundle(40000);
  ASSERT_FALSE(bundle.empty());
  const Limited psb = run_limited(3 * GiB, {"convert", bundle.string(), (dir / "out.psb").string()}, dir);
  EXPECT_EQ(psb.code, 0) << psb.err;
  EXPECT_LT(psb.peak_kib, 600 * 1024);
  ASSERT_TRUE(fs::exists(dir / "out.psb"));
  EXPECT_GT(fs::file_size(dir / "out.psb"), std::uintmax_t{100'000'000});
  RecordProperty("empty_canvas_psb_peak_kib", std::to_string(psb.peak_kib));
}

// Image Size of a flat file written out flat holds a window of the picture's rows, never its tiles:
// half and twice the side of a 3000 × 2000 photo (18 MB of samples, up to 72 MB out) in little more
// than the file's own memory, where the session road holds the picture several times over.
TEST_F(MemoryLimits, ImageSizeOfAFlatFileHoldsAWindowOfRows) {
  std::string ppm = "P6\n3000 2000\n255\n";
  const std::size_t header = ppm.size();
  ppm.resize(header + std::size_t{3000} * 2000 * 3);
  for (std::size_t i = header; i < ppm.size(); ++i) ppm[i] = static_cast<char>((i * 7 + i / 9000) & 255);
  put(dir / "in.ppm", ppm);
  for (const std::string params : {R"({"percent":50})", R"({"percent":200})"}) {
    const Limited sized = run_limited(
        4 * GiB,
        {"run", (dir / "in.ppm").string(), "--cmd", "image.imageSize", "--params", params, "--out",
         (dir / "out.ppm").string()},
        dir);
    EXPECT_EQ(sized.code, 0) << sized.err;
    EXPECT_LT(sized.peak_kib, 100 * 1024) << params;
    RecordProperty("image_size_peak_kib", std::to_string(sized.peak_kib));
  }
}

// Commands asked for more than the limit leaves either finish inside it or refuse at once with the
// memory error; none runs out of memory part-way and none answers "internal error".
TEST_F(MemoryLimits, CommandsAdmitTheirWorkingSetBeforeTheyRun) {
  // Cutting a huge canvas down to a corner keeps only what the corner holds.
  Limited cut = run_limited(2 * GiB,
                            {"run", "--new", R"({"width":300000,"height":300000})", "--cmd", "image.canvasSize",
                             "--params", R"({"width":100,"height":100,"anchor":"topLeft"})"},
                            dir);
  EXPECT_EQ(cut.code, 0) << cut.err;
  EXPECT_NE(cut.out.find(R"("width":100)"), std::string::npos) << cut.out;

  // Content-Aware Scale of 4000 x 4000 to 150 % needs several gigabytes; refused before it starts.
  Limited scale = run_limited(GiB + GiB / 2,
                              {"run", "--new", R"({"width":4000,"height":4000})", "--cmd", "edit.contentAwareScale",
                               "--params", R"({"scaleX":150,"scaleY":150})"},
                              dir);
  EXPECT_NE(scale.code, 0);
  EXPECT_NE(scale.err.find("not enough memory for Content-Aware Scale"), std::string::npos) << scale.err;
  EXPECT_LT(scale.seconds, 20);

  // A point text of a million characters is millions of pixels wide, past any canvas side: its layer
  // holds what the canvas shows of it, up to the margin right of the canvas.
  const std::string line = R"({"id":1,"method":"doc.new","params":{"width":500,"height":500}})" "\n"
                           R"({"id":2,"method":"engine.execute","params":{"command":"type.create","params":{"x":0,"y":50,"text":")" +
                           std::string(1'000'000, 'a') + "\"}}}\n";
  Limited text = run_limited(4 * GiB, {"serve"}, dir, line);
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find(R"("id":2,"ok":true)"), std::string::npos) << text.out.substr(0, 400);
  EXPECT_NE(text.out.find(R"(,1014,)"), std::string::npos) << text.out.substr(0, 400);
  EXPECT_LT(text.peak_kib, 1024 * 1024);
  RecordProperty("million_character_text_peak_kib", std::to_string(text.peak_kib));
}

// Sixteen type layers of 200 letters at 1000 pt beside a 64 x 64 canvas (each some 150,000 pixels
// wide) hold what the canvas and its margin show of them: a few tiles each, not half a gigabyte.
TEST_F(MemoryLimits, TypeLayersHoldWhatTheCanvasShowsOfThem) {
  std::ifstream in(fs::path(OSTREL_CLI_HOSTILE) / "type_1000pt_x16.jsonl", std::ios::binary);
  const std::string requests{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(requests.empty());
  const Limited r = run_limited(4 * GiB, {"serve"}, dir, requests);
  EXPECT_EQ(r.code, 0) << r.err;
  std::size_t ok = 0;
  for (std::size_t at = r.out.find(R"("ok":true)"); at != std::string::npos; at = r.out.find(R"("ok":true)", at + 1)) ++ok;
  EXPECT_EQ(ok, 18u) << r.out.substr(0, 600);
  EXPECT_NE(r.out.find(R"("bounds":[59,-514,578,69])"), std::string::npos) << r.out.substr(0, 600);
  EXPECT_LT(r.peak_kib, 200 * 1024);
  RecordProperty("type_1000pt_x16_peak_kib", std::to_string(r.peak_kib));
}

// A session on serve or MCP under an address-space limit, spoken to a request at a time in serve's
// words (MCP is asked through the matching tools); each reply comes with the server's peak resident
// memory while it was made, from /proc, the peak set back before the request.
class Road {
 public:
  using Value = ostrel::base::json::Value;
  struct Reply {
    bool ok = false;
    std::string error;
    Value result;
    long peak_kib = 0;
  };

  // `roots`: the folder both automation roots are, for requests that name files; none trusts local paths.
  explicit Road(bool mcp, const fs::path& roots = {})
      : mcp_(mcp), child_(ostrel::cli_test::spawn_limited(4 * GiB, words(mcp, roots))) {
    if (mcp_) {
      EXPECT_TRUE(exchange("initialize", {{"protocolVersion", "2025-06-18"}}).contains("result"));
    }
  }
  ~Road() {
    close(child_.in);
    EXPECT_EQ(ostrel::cli_test::wait_for(child_.pid), 0) << name();
    close(child_.out);
    close(child_.err);
  }
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  const char* name() const { return mcp_ ? "mcp" : "serve"; }

  static std::vector<std::string> words(bool mcp, const fs::path& roots) {
    std::vector<std::string> out = {mcp ? "mcp" : "serve"};
    if (!roots.empty())
      out.insert(out.end(), {"--automation-read-root", roots.string(), "--automation-write-root", roots.string()});
    return out;
  }

  // A serve request ("engine.execute", "doc.new", "doc.close", "session.list").
  Reply request(const std::string& method, const Value& params) {
    ostrel::cli_test::reset_peak(child_.pid);
    Reply out;
    if (!mcp_) {
      const Value reply = exchange(method, params);
      out.ok = reply.value("ok", false);
      out.error = reply.value("error", std::string());
      if (reply.contains("result")) out.result = reply["result"];
    } else {
      static const std::map<std::string, std::string> tools = {{"engine.execute", "command_run"},
                                                               {"doc.new", "doc_new"},
                                                               {"doc.open", "doc_open"},
                                                               {"doc.place", "doc_place"},
                                                               {"doc.save", "doc_save"},
                                                               {"doc.close", "doc_close"},
                                                               {"session.list", "session_list"}};
      Value arguments = params;
      if (method == "engine.execute") {
        arguments = {{"id", params["command"]}, {"params", params.value("params", Value::object())}};
      }
      const Value reply =
          exchange("tools/call", {{"name", tools.at(method)}, {"arguments", std::move(arguments)}})["result"];
      const std::string text = reply.is_object() ? reply["content"][0].value("text", std::string()) : "no reply";
      out.ok = reply.is_object() && !reply.value("isError", true);
      if (out.ok) {
        out.result = ostrel::base::json::parse(text).value_or(Value());
      } else {
        out.error = text;
      }
    }
    out.peak_kib = ostrel::cli_test::status_kib(child_.pid, "VmHWM:");
    return out;
  }
  Reply command(const std::string& id, const Value& params = Value::object()) {
    return request("engine.execute", {{"command", id}, {"params", params}});
  }
  // The active document's entry of the session list.
  Value document() {
    const Reply list = request("session.list", Value::object());
    for (const Value& d : list.result.value("documents", Value::array()))
      if (d.value("index", -1) == list.result.value("active", -2)) return d;
    return Value();
  }

 private:
  Value exchange(const std::string& method, Value params) {
    const int id = ++last_id_;
    Value message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (mcp_) message["jsonrpc"] = "2.0";
    const std::string text = message.dump() + "\n";
    EXPECT_EQ(write(child_.in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return ostrel::cli_test::reply_with_id(child_.out, buffer_, id);
  }

  bool mcp_;
  ostrel::cli_test::Child child_;
  std::string buffer_;
  int last_id_ = 0;
};

constexpr long BUDGET_KIB = 2048 * 1024;

// A refusal by a limit, at once: never memory that ran out part-way ("not enough memory for
// `command`", a bare "not enough memory") and never an internal error.
bool limit_refusal(const std::string& error) {
  const bool limit = error.starts_with("not enough memory for ") || error.find("too large") != std::string::npos;
  return limit && !error.starts_with("not enough memory for `") && error.find("internal") == std::string::npos;
}

// The two requests of the sparse-canvas fixtures on serve and MCP under their 2,048 MB budget: Add Noise
// over a 30000 x 60000 canvas that stores one shared tile (7.2 GB once every position has its own) is
// refused before it makes a tile, in the budget's words, and the document is as it was; a crop that
// grows a 30000 x 30000 canvas to 30000 x 300000 keeps sharing that tile and finishes inside the budget.
TEST_F(MemoryLimits, SparseCanvasFixturesAreRefusedOrFitTheBudget) {
  struct Fixture {
    const char* file;
    bool refused;
  };
  for (const Fixture& fixture : {Fixture{"sparse_canvas_noise.jsonl", true}, Fixture{"crop_grows_past_budget.jsonl", false}}) {
    std::ifstream in(fs::path(OSTREL_CLI_HOSTILE) / fixture.file);
    std::vector<Road::Value> requests;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) requests.push_back(ostrel::base::json::parse(line).value_or(Road::Value()));
    ASSERT_EQ(requests.size(), 5u) << fixture.file;
    for (const bool mcp : {false, true}) {
      Road road(mcp);
      const std::string what = std::string(fixture.file) + " on " + road.name();
      for (std::size_t i = 0; i < 3; ++i) {
        const Road::Reply set_up = road.request(requests[i]["method"], requests[i]["params"]);
        ASSERT_TRUE(set_up.ok) << what << ": " << set_up.error;
      }
      const Road::Value before = road.document();
      const Road::Reply reply = road.request(requests[3]["method"], requests[3]["params"]);
      EXPECT_LT(reply.peak_kib, BUDGET_KIB) << what;
      RecordProperty(what + " peak_kib", std::to_string(reply.peak_kib));
      if (fixture.refused) {
        EXPECT_FALSE(reply.ok) << what;
        EXPECT_TRUE(reply.error.starts_with("not enough memory for Add Noise: it needs ")) << what << ": " << reply.error;
        EXPECT_NE(reply.error.find(" MB and the memory budget leaves "), std::string::npos) << what << ": " << reply.error;
        EXPECT_NE(reply.error.find(" MB of the 2048 MB memory preference, and a preference of "), std::string::npos)
            << what << ": " << reply.error;
        EXPECT_TRUE(reply.error.ends_with(" MB would admit it; the document was not changed")) << what << ": " << reply.error;
        EXPECT_EQ(road.document(), before) << what;
      } else {
        ASSERT_TRUE(reply.ok) << what << ": " << reply.error;
        EXPECT_EQ(reply.result.value("documentHeight", 0), 300000) << what;
        EXPECT_EQ(road.document().value("height", 0), 300000) << what;
      }
    }
  }
}

// A Photoshop file without layers of side x side whose merged image is RGB zeros in PackBits, as
// Photoshop packs it: 42 MB at 30000, written a row at a time.
void write_flat_psd(const fs::path& path, std::uint32_t side) {
  const auto be16 = [](unsigned v) { return std::string{char(v >> 8), char(v)}; };
  std::string row;
  for (std::uint32_t x = 0; x < side; x += 128) {
    const std::uint32_t n = std::min<std::uint32_t>(128, side - x);
    row += char(257 - n);
    row += '\0';
  }
  std::ofstream out(path, std::ios::binary);
  out << "8BPS" << be16(1) << std::string(6, '\0') << be16(3) << be32(side) << be32(side) << be16(8) << be16(3)
      << be32(0) << be32(0) << be32(0) << be16(1);
  const std::string lengths = be16(static_cast<unsigned>(row.size()));
  for (std::uint32_t r = 0; r < 3 * side; ++r) out << lengths;
  for (std::uint32_t r = 0; r < 3 * side; ++r) out << row;
}

// A flat RGB TIFF of side x side of one colour, its strips of 256 rows deflated.
void write_flat_tiff(const fs::path& path, std::uint32_t side) {
  const auto le16 = [](unsigned v) { return std::string{char(v), char(v >> 8)}; };
  const auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const auto deflated = [&](std::uint32_t rows) {
    std::string raw;
    for (std::size_t i = 0; i < std::size_t{side} * rows; ++i) raw += "\xC8\x1E\x28";
    std::string out(::compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf size = static_cast<uLongf>(out.size());
    ::compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
  };
  const std::string full = deflated(256), last = side % 256 ? deflated(side % 256) : full;
  const std::uint32_t strips = (side + 255) / 256;
  std::string offsets, counts;
  std::uint32_t at = 8;
  for (std::uint32_t i = 0; i < strips; ++i) {
    const std::uint32_t size = static_cast<std::uint32_t>((i + 1 == strips ? last : full).size());
    offsets += le32(at);
    counts += le32(size);
    at += size;
  }
  const std::uint32_t tables = at, depths = tables + 8 * strips, ifd = depths + 6;
  const auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
    return le16(tag) + le16(type) + le32(count) + (type == 3 && count == 1 ? le16(value) + le16(0) : le32(value));
  };
  std::ofstream out(path, std::ios::binary);
  out << "II*" << '\0' << le32(ifd);
  for (std::uint32_t i = 0; i < strips; ++i) out << (i + 1 == strips ? last : full);
  out << offsets << counts << le16(8) << le16(8) << le16(8) << le16(10) << entry(256, 4, 1, side)
      << entry(257, 4, 1, side) << entry(258, 3, 3, depths) << entry(259, 3, 1, 8) << entry(262, 3, 1, 2)
      << entry(273, 4, strips, tables) << entry(277, 3, 1, 3) << entry(278, 4, 1, 256)
      << entry(279, 4, strips, tables + 4 * strips) << entry(284, 3, 1, 1) << le32(0);
}

// Opens and places are weighed from what the header says before a row is decoded: the 109 KB
// palette PNG and a 42 MB Photoshop file without layers, each declaring 30000 x 30000 opaque pixels
// (3,481 MB of tiles), are refused at once under a 2,048 MB preference by serve's doc.open and
// doc.place and by MCP's doc_open and Place Embedded, in the readers' words, the server far below
// the pictures, and the document placed into keeps its one layer. They once took 6 GB each.
TEST_F(MemoryLimits, OpensAndPlacesAreWeighedFromTheHeader) {
  const std::string palette = "png_palette_30000_open_unweighed.png";
  fs::copy_file(fs::path(OSTREL_CLI_HOSTILE) / palette, dir / palette);
  write_flat_psd(dir / "flat.psd", 30000);
  const std::string refusal = "not enough memory to read the image: decoded it takes 3481 MB and the memory budget "
                              "leaves ";
  constexpr long MB_KIB = 1024;
  for (const bool mcp : {false, true}) {
    Road road(mcp, dir);
    ASSERT_TRUE(road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", 2048}}).ok);
    for (const std::string& file : {palette, std::string("flat.psd")}) {
      const std::string what = file + " on " + road.name();
      const Road::Reply opened = road.request("doc.open", {{"path", file}});
      EXPECT_FALSE(opened.ok) << what;
      EXPECT_NE(opened.error.find(refusal + "2048 MB"), std::string::npos) << what << ": " << opened.error;
      EXPECT_LT(opened.peak_kib, 150 * MB_KIB) << what;
      RecordProperty(what + " peak_kib", std::to_string(opened.peak_kib));
    }
    ASSERT_TRUE(road.request("doc.new", {{"width", 64}, {"height", 48}}).ok);
    const Road::Value before = road.document();
    const Road::Reply placed = road.request("doc.place", {{"path", palette}});
    EXPECT_FALSE(placed.ok) << road.name();
    EXPECT_NE(placed.error.find(refusal), std::string::npos) << road.name() << ": " << placed.error;
    EXPECT_LT(placed.peak_kib, 150 * MB_KIB) << road.name();
    RecordProperty(std::string("place on ") + road.name() + " peak_kib", std::to_string(placed.peak_kib));
    EXPECT_EQ(road.document(), before) << road.name();
  }
}

// A description reads a file's header and its rows a band at a time into no tile, and an opaque
// palette PNG converts band by band as the other PNGs do: the 20000 x 20000 palette PNG becomes a
// JPEG in tens of megabytes, where its whole decode took 2.7 GB, and `info` of 30000 x 30000 (the
// palette PNG, a Photoshop file without layers) and of 20000 x 20000 (an RGB PNG, a JPEG, a flat
// TIFF) holds no picture, where each took 1.5 to 9 GB: every layer's bounds are the canvas.
TEST_F(MemoryLimits, FlatFilesAreConvertedAndDescribedInBands) {
  const fs::path hostile = OSTREL_CLI_HOSTILE;
  const Limited jpeg = run_limited(
      4 * GiB, {"convert", (hostile / "png_palette_20000_convert_whole.png").string(), (dir / "p.jpg").string()}, dir);
  ASSERT_EQ(jpeg.code, 0) << jpeg.err;
  EXPECT_LT(jpeg.peak_kib, 64 * 1024);
  RecordProperty("palette_to_jpeg_peak_kib", std::to_string(jpeg.peak_kib));
  const Limited png = run_limited(4 * GiB, {"convert", (dir / "p.jpg").string(), (dir / "p.png").string()}, dir);
  ASSERT_EQ(png.code, 0) << png.err;
  write_flat_tiff(dir / "p.tif", 20000);
  write_flat_psd(dir / "flat.psd", 30000);
  const std::pair<fs::path, int> files[] = {{hostile / "png_palette_30000_open_unweighed.png", 30000},
                                            {dir / "flat.psd", 30000},
                                            {dir / "p.png", 20000},
                                            {dir / "p.jpg", 20000},
                                            {dir / "p.tif", 20000}};
  for (const auto& [file, side] : files) {
    const Limited info = run_limited(4 * GiB, {"info", file.string(), "--compact"}, dir);
    ASSERT_EQ(info.code, 0) << file << ": " << info.err;
    const ostrel::base::json::Value described = ostrel::base::json::parse(info.out).value_or(ostrel::base::json::Value());
    EXPECT_EQ(described["width"], side) << file;
    ASSERT_EQ(described["layers"].size(), 1u) << file;
    EXPECT_EQ(described["layers"][0]["bounds"], ostrel::base::json::Value::array({0, 0, side, side})) << file;
    EXPECT_LT(info.peak_kib, 200 * 1024) << file;
    RecordProperty(file.filename().string() + "_info_peak_kib", std::to_string(info.peak_kib));
  }
}

// Every command that writes whole layers, on serve and MCP, on a 30000 x 60000 canvas that stores one
// shared tile, under a 2,048 MB budget: every filter and adjustment of the command list, the turns and
// flips, Flatten Image, a crop and a Canvas Size that grow the canvas again, Image Size, and the mode
// and depth changes. Each is refused by a limit, leaving the document as it was, or finishes with the
// server's peak inside the budget. Arbitrary rotation finishes inside it too, but resamples every
// position of the turned canvas for many seconds: it is left out.
// The sweep goes a road and a kind of command at a time, each its own test, so that no one of them
// takes minutes.
struct SweepPart {
  bool mcp;
  // The commands of the table whose ids begin so, or, when empty, the whole-canvas commands below.
  const char* prefix;
  // Of those, every `shares`-th from the `share`-th: the filters are many.
  int share = 0;
  int shares = 1;
};

class MemoryLimitsSweep : public MemoryLimits, public ::testing::WithParamInterface<SweepPart> {};

TEST_P(MemoryLimitsSweep, WholeLayerCommandsOnASparseCanvasAreRefusedOrFitTheBudget) {
  using Value = Road::Value;
  const std::map<std::string, Value> given = {
      {"image.crop", {{"x", -100}, {"y", -100}, {"width", 30200}, {"height", 300000}}},
      {"image.canvasSize", {{"width", 30000}, {"height", 300000}}},
      {"image.imageSize", {{"width", 15000}}},
      {"filter.distort.displace", {{"mapDocument", 0}}},
      {"filter.filterGallery", {{"effects", Value::array({{{"filter", "cutout"}}})}}},
      {"filter.liquify",
       {{"strokes", Value::array({{{"tool", "forwardWarp"}, {"points", Value::array({{10, 10}, {500, 500}})}}})}}},
      {"filter.vanishingPoint",
       {{"planes", Value::array({{{"corners", Value::array({{0, 0}, {100, 0}, {100, 100}, {0, 100}})}}})}}},
      {"filter.cameraRaw", {{"exposure", 1}}},
      // Adjustments that change white, so that each has pixels to write.
      {"image.adjustments.brightnessContrast", {{"brightness", -50}}},
      {"image.adjustments.levels", {{"outWhite", 200}}},
      {"image.adjustments.curves", {{"points", Value::array({{0, 0}, {255, 200}})}}},
      {"image.adjustments.exposure", {{"exposure", -1}}},
      {"image.adjustments.vibrance", {{"saturation", -50}}},
      {"image.adjustments.hueSaturation", {{"lightness", -50}}},
      {"image.adjustments.colorBalance", {{"midtones", Value::array({50, 0, 0})}}},
      {"image.adjustments.channelMixer", {{"red", Value::array({50, 0, 0, 0})}}},
      {"image.adjustments.selectiveColor", {{"colors", "whites"}, {"cyan", 50}}},
      {"image.adjustments.colorLookup", {{"lut", "warm"}}},
  };
  // Not pixel work on the canvas: a listing, and the repeat of a filter none of these leaves behind.
  const std::vector<std::string> left_out = {"image.adjustments.colorLookup.list", "filter.lastFilter"};
  const SweepPart part = GetParam();
  Road road(part.mcp);
  ASSERT_TRUE(road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", 2048}}).ok);
  std::vector<std::string> ids;
  if (*part.prefix) {
    // The table as serve lists it.
    const Road::Reply listed = Road(false).request("engine.commands", Value::object());
    for (const Value& c : listed.result) {
      const std::string id = c.value("id", std::string());
      if (id.starts_with(part.prefix) && std::ranges::find(left_out, id) == left_out.end()) ids.push_back(id);
    }
    // The list holds at least every command the sweep gives parameters of.
    for (const auto& [id, params] : given) {
      if (!id.starts_with(part.prefix)) continue;
      ASSERT_NE(std::ranges::find(ids, id), ids.end()) << "the command list lacks " << id;
    }
  } else {
    ids = {"image.imageRotation.flipCanvasHorizontal",
           "image.imageRotation.flipCanvasVertical",
           "image.imageRotation.180",
           "image.imageRotation.90cw",
           "image.imageRotation.90ccw",
           "layer.flattenImage",
           "image.crop",
           "image.canvasSize",
           "image.imageSize",
           "image.autoTone",
           "image.autoContrast",
           "image.autoColor",
           "image.mode.grayscale",
           "image.mode.cmyk",
           "image.mode.lab",
           "image.mode.multichannel",
           "image.mode.indexedColor",
           "image.mode.bits16",
           "image.mode.bits32"};
  }
  std::vector<std::string> shared;
  for (std::size_t i = static_cast<std::size_t>(part.share); i < ids.size(); i += static_cast<std::size_t>(part.shares))
    shared.push_back(ids[i]);
  ids = std::move(shared);
  const auto sparse_canvas = [&] {
    ASSERT_TRUE(road.request("doc.new", {{"width", 64}, {"height", 48}}).ok);
    ASSERT_TRUE(road.command("image.canvasSize", {{"width", 30000}, {"height", 60000}}).ok);
  };
  sparse_canvas();
  std::ostringstream table;
  for (const std::string& id : ids) {
    const std::string what = id + " on " + road.name();
    const Value before = road.document();
    const auto params = given.find(id);
    const Road::Reply reply = road.command(id, params == given.end() ? Value::object() : params->second);
    table << id << ' ' << (reply.ok ? "done" : "refused") << ' ' << reply.peak_kib / 1024 << " MB\n";
    EXPECT_LT(reply.peak_kib, BUDGET_KIB) << what;
    if (reply.ok) {
      ASSERT_TRUE(road.request("doc.close", Value::object()).ok) << what;
      sparse_canvas();
      continue;
    }
    EXPECT_TRUE(limit_refusal(reply.error)) << what << ": " << reply.error;
    EXPECT_EQ(road.document(), before) << what;
  }
  RecordProperty(std::string(road.name()) + " sweep", table.str());
}

INSTANTIATE_TEST_SUITE_P(RoadsAndKinds, MemoryLimitsSweep,
                         ::testing::Values(SweepPart{false, "filter.", 0, 3}, SweepPart{false, "filter.", 1, 3},
                                           SweepPart{false, "filter.", 2, 3}, SweepPart{false, "image.adjustments."},
                                           SweepPart{false, ""}, SweepPart{true, "filter.", 0, 3},
                                           SweepPart{true, "filter.", 1, 3}, SweepPart{true, "filter.", 2, 3},
                                           SweepPart{true, "image.adjustments."}, SweepPart{true, ""}),
                         [](const ::testing::TestParamInfo<SweepPart>& info) {
                           const std::string kind = *info.param.prefix == 0 ? "WholeCanvas"
                                                    : std::string_view(info.param.prefix) == "filter."
                                                        ? "Filters"
                                                        : "Adjustments";
                           const std::string share =
                               info.param.shares > 1 ? std::to_string(info.param.share + 1) : std::string();
                           return std::string(info.param.mcp ? "Mcp" : "Serve") + kind + share;
                         });

// Under the least memory preference, a 3000 × 2000 noise document and thirty ordinary filters, each
// of which leaves a state of the document's size behind: the older states give way to the filters'
// work inside the preference, and the process stays within it beside the document's pixels (and what
// any process holds of its own), where the states kept beside it once took it to twice as much.
// Every filter is done, run as a job with the session let go (serve) or with it held (MCP); the
// current state, the state before it and undo are kept.
TEST_F(MemoryLimits, TheHistoryGivesWayWithinThePreferenceBesideItsDocuments) {
  using Value = Road::Value;
  constexpr long MIB = 1024;
  const long preference = 256;
  const long pixels_kib = 3000L * 2000 * 4 / 1024;
  const std::vector<std::pair<std::string, Value>> filters = {
      {"filter.blur.gaussianBlur", {{"radius", 5}}},
      {"filter.sharpen.unsharpMask", {{"amount", 200}, {"radius", 3}}},
      {"image.adjustments.invert", Value::object()},
      {"filter.noise.addNoise", {{"amount", 20}, {"seed", 3}}},
      {"filter.blur.boxBlur", {{"radius", 9}}},
      {"image.adjustments.levels", {{"gamma", 1.5}}},
      {"filter.stylize.emboss", Value::object()},
      {"filter.blur.motionBlur", {{"distance", 30}}},
      {"image.adjustments.hueSaturation", Value::object()},
      {"filter.other.highPass", {{"radius", 10}}}};
  // The states a reply says it let go: "the oldest history state was let go …", "{n} of the oldest
  // history states were let go …", each to keep within the preference.
  const auto let_go = [&](const Road::Reply& reply) {
    std::size_t states = 0;
    if (!reply.result.is_object()) return states;
    for (const Value& warning : reply.result.value("warnings", Value::array())) {
      const std::string text = warning.get<std::string>();
      if (text.find("let go") == std::string::npos) continue;
      EXPECT_TRUE(text.ends_with(" to keep within the memory preference of 256 MB")) << text;
      if (text.starts_with("the oldest history state was let go")) {
        states += 1;
      } else if (const std::size_t of = text.find(" of the oldest history states were let go");
                 of != std::string::npos) {
        states += std::stoul(text.substr(0, of));
      } else {
        ADD_FAILURE() << text;
      }
    }
    return states;
  };
  for (const bool mcp : {false, true}) {
    Road road(mcp);
    ASSERT_TRUE(road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", preference}}).ok);
    ASSERT_TRUE(road.request("doc.new", {{"width", 3000}, {"height", 2000}}).ok);
    const Road::Reply noise = road.command("filter.noise.addNoise", {{"amount", 100}});
    ASSERT_TRUE(noise.ok);
    long peak_kib = 0;
    std::size_t told = let_go(noise);
    for (int round = 0; round < 3; ++round) {
      for (const auto& [id, params] : filters) {
        const Road::Reply done = road.command(id, params);
        EXPECT_TRUE(done.ok) << id << " on " << road.name() << ": " << done.error;
        peak_kib = std::max(peak_kib, done.peak_kib);
        told += let_go(done);
      }
    }
    EXPECT_LT(peak_kib, (preference + 128) * MIB + pixels_kib) << road.name();
    RecordProperty(std::string(road.name()) + " peak", std::to_string(peak_kib / MIB) + " MB");
    // Of the 32 states the session made ("Open", the noise and 30 filters), those the history no
    // longer holds are those the replies said they let go.
    const Road::Reply seen = road.command("document.inspect");
    const std::size_t states = seen.result.value("history", Value::array()).size();
    EXPECT_GE(states, 3u) << road.name();
    EXPECT_LT(states, 32u) << road.name();
    EXPECT_EQ(told + states, 32u) << road.name();
    RecordProperty(std::string(road.name()) + " states let go", std::to_string(told));
    EXPECT_TRUE(road.command("history.undo").ok) << road.name();
  }
}

// Opening or placing a file past the memory preference says what the open documents hold of it and
// the preference that would admit the file, and under that preference the file is opened and placed;
// a preference past the machine's memory is taken with a warning that says so.
TEST_F(MemoryLimits, APreferenceSaysWhatItHoldsAndWhatWouldAdmit) {
  using Value = Road::Value;
  for (const bool mcp : {false, true}) {
    Road road(mcp, dir);
    // One tile of white shared by every position in the document, 256 MB of tiles once opened.
    ASSERT_TRUE(road.request("doc.new", {{"width", 8000}, {"height", 8000}}).ok) << road.name();
    ASSERT_TRUE(road.request("doc.save", {{"path", "white.png"}}).ok) << road.name();
    ASSERT_TRUE(road.request("doc.close", Value::object()).ok) << road.name();
    const Road::Reply least =
        road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", 256}});
    ASSERT_TRUE(least.ok) << road.name();
    EXPECT_FALSE(least.result.contains("warnings")) << least.result.dump();
    ASSERT_TRUE(road.request("doc.new", {{"width", 2000}, {"height", 2000}}).ok) << road.name();
    ASSERT_TRUE(road.command("filter.noise.addNoise", {{"amount", 100}}).ok) << road.name();
    // The preference a refusal names as one that would admit the file: the open and the place (which
    // holds a composite beside the file's layers) each name their own.
    const auto admitting = [&](const Road::Reply& refused, long preference) -> long {
      const std::string words =
          " MB of the " + std::to_string(preference) + " MB memory preference, and a preference of ";
      EXPECT_FALSE(refused.ok) << road.name();
      EXPECT_NE(refused.error.find("; the open documents hold "), std::string::npos) << refused.error;
      EXPECT_TRUE(refused.error.ends_with(" MB would admit it")) << refused.error;
      const std::size_t at = refused.error.find(words);
      return at == std::string::npos ? 0 : std::stol(refused.error.substr(at + words.size()));
    };
    const long to_open = admitting(road.request("doc.open", {{"path", "white.png"}}), 256);
    const long to_place = admitting(road.request("doc.place", {{"path", "white.png"}}), 256);
    ASSERT_GT(to_open, 256) << road.name();
    ASSERT_GT(to_place, to_open) << road.name();

    ASSERT_TRUE(road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", to_open}}).ok);
    const Road::Reply opened = road.request("doc.open", {{"path", "white.png"}});
    EXPECT_TRUE(opened.ok) << road.name() << ": " << opened.error;
    ASSERT_TRUE(road.request("doc.close", Value::object()).ok) << road.name();
    ASSERT_TRUE(road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", to_place}}).ok);
    const Road::Reply placed = road.request("doc.place", {{"path", "white.png"}});
    EXPECT_TRUE(placed.ok) << road.name() << ": " << placed.error;

    const Road::Reply most =
        road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", 1048576}});
    ASSERT_TRUE(most.ok) << road.name();
    const std::uint64_t machine =
        std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
    if (machine < (std::uint64_t{1048576} << 20)) {
      ASSERT_EQ(most.result.value("warnings", Value::array()).size(), 1u) << most.result.dump();
      const std::string warning = most.result["warnings"][0];
      EXPECT_TRUE(warning.starts_with("performance.memoryUsageMb is 1048576 MB, more than this machine's "))
          << warning;
      EXPECT_TRUE(warning.ends_with(" MB of memory: the open documents are held to the machine's memory"))
          << warning;
    }
  }
}

// A command, a filter and a type layer refused for memory say what they need, what the open
// documents hold of the preference and the preference that would admit them, and that the document
// was not changed: Add Noise past what the preference leaves (at its door), Add Noise that its door
// admitted and the memory account then refused a block of (inside, where all that is known is that
// it needed more), and a type layer beside a document that holds the whole preference, which is made
// under the preference its refusal names.
TEST_F(MemoryLimits, ACommandAFilterAndATypeLayerSayWhatTheyNeedAndWhatWouldAdmitThem) {
  using Value = Road::Value;
  const std::string unchanged = "; the document was not changed";
  for (const bool mcp : {false, true}) {
    Road road(mcp);
    const auto refused = [&](const Road::Reply& reply, const std::string& lead, long preference) {
      EXPECT_FALSE(reply.ok) << road.name();
      EXPECT_TRUE(reply.error.starts_with(lead)) << road.name() << ": " << reply.error;
      EXPECT_NE(reply.error.find(" MB of the " + std::to_string(preference) +
                                 " MB memory preference, and a preference of "),
                std::string::npos)
          << road.name() << ": " << reply.error;
      EXPECT_TRUE(reply.error.ends_with(" MB would admit it" + unchanged)) << road.name() << ": " << reply.error;
      constexpr std::string_view words = ", and a preference of ";
      const std::size_t at = reply.error.find(words);
      const std::string rest = at == std::string::npos ? "0" : reply.error.substr(at + words.size());
      return std::stol(rest.starts_with("more than ") ? rest.substr(10) : rest);
    };
    ASSERT_TRUE(road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", 256}}).ok);
    // Canvases of one shared white tile: Add Noise gives every position a tile of its own.
    for (const auto& [side, lead] : std::vector<std::pair<int, std::string>>{
             {8000, "not enough memory for Add Noise: it needs 256 MB and the memory budget leaves "},
             {7900, "not enough memory for Add Noise: it needs more than "}}) {
      ASSERT_TRUE(road.request("doc.new", {{"width", side}, {"height", side}}).ok) << road.name();
      const Value before = road.document();
      const long admitting = refused(road.command("filter.noise.addNoise", {{"amount", 100}}), lead, 256);
      EXPECT_GT(admitting, 256) << road.name();
      EXPECT_EQ(road.document(), before) << road.name();
      ASSERT_TRUE(road.request("doc.close", Value::object()).ok) << road.name();
    }
    ASSERT_TRUE(road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", 8192}}).ok);
    ASSERT_TRUE(road.request("doc.new", {{"width", 8200}, {"height", 8200}}).ok) << road.name();
    ASSERT_TRUE(road.command("filter.noise.addNoise", {{"amount", 100}}).ok) << road.name();
    ASSERT_TRUE(road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", 256}}).ok);
    const Value before = road.document();
    const long admitting = refused(road.command("type.create", {{"text", "Budget"}, {"size", 72}}),
                                   "not enough memory for rendering the text: it needs 1 MB and the memory budget "
                                   "leaves 0 MB; the open documents hold ",
                                   256);
    EXPECT_EQ(road.document(), before) << road.name();
    ASSERT_TRUE(road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", admitting}}).ok);
    const Road::Reply made = road.command("type.create", {{"text", "Budget"}, {"size", 72}});
    EXPECT_TRUE(made.ok) << road.name() << ": " << made.error;
  }
}

// One table over the roads that open, place, change and save documents, each under a small memory
// preference: every step is refused in a limit's words, or done with the process's peak inside the
// preference beside the documents' own pixels (and what any process holds of its own). The document
// holds a noise layer, a layer filled whole with a pixel mask and a Drop Shadow, and a type layer;
// its saves in every format run in two orders, and each format is written or refused alike in both,
// whatever an earlier save left in the caches.
TEST_F(MemoryLimits, EveryRoadIsRefusedOrFitsThePreferenceBesideItsDocuments) {
  using Value = Road::Value;
  constexpr long MIB = 1024;
  // What the process holds whatever it does: its code, its small blocks and stacks.
  constexpr long OWN_KIB = 128 * MIB;
  const long preference = 256;  // the least the preference takes
  const int side = 4000;
  // The noise layer's tiles; the filled layer shares one tile, the mask reveals all, the type is small.
  const long pixels_kib = long{(side + 255) / 256} * ((side + 255) / 256) * 256;
  const std::vector<std::string> formats = {"psd", "psb", "png", "jpg", "tif", "exr", "webp", "bmp", "tga", "ora"};
  for (const bool mcp : {false, true}) {
    std::map<std::string, bool> written;
    for (const bool reversed : {false, true}) {
      if (mcp && reversed) continue;
      const fs::path folder = dir / (std::string(mcp ? "mcp" : "serve") + (reversed ? "-reversed" : ""));
      fs::create_directories(folder);
      Road road(mcp, folder);
      ASSERT_TRUE(road.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", preference}}).ok);
      ASSERT_TRUE(road.request("doc.new", {{"width", side}, {"height", side}}).ok);
      for (const auto& [id, params] : std::vector<std::pair<std::string, Value>>{
               {"filter.noise.addNoise", {{"amount", 100}}},
               {"layer.new.layer", Value::object()},
               {"select.all", Value::object()},
               {"edit.fillForeground", Value::object()},
               {"select.deselect", Value::object()},
               {"layer.layerMask.revealAll", Value::object()},
               {"layer.layerStyle.dropShadow", Value::object()},
               {"type.create", {{"text", "Budget"}, {"size", 120}}}}) {
        const Road::Reply made = road.command(id, params);
        ASSERT_TRUE(made.ok) << id << " on " << road.name() << ": " << made.error;
      }
      std::vector<std::string> order = formats;
      if (reversed) std::ranges::reverse(order);
      for (const std::string& format : order) {
        const std::string what = format + " on " + road.name() + (reversed ? ", reversed" : "");
        const Road::Reply saved = road.request("doc.save", {{"path", "budget." + format}});
        EXPECT_LT(saved.peak_kib, preference * MIB + pixels_kib + OWN_KIB) << what;
        if (!saved.ok) {
          EXPECT_TRUE(saved.error.starts_with("not enough memory")) << what << ": " << saved.error;
        }
        if (const auto seen = written.find(format); seen != written.end()) {
          EXPECT_EQ(saved.ok, seen->second) << what << " (" << saved.error << ")";
        } else {
          written[format] = saved.ok;
        }
        EXPECT_EQ(fs::exists(folder / ("budget." + format)), saved.ok) << what;
        RecordProperty(what, std::string(saved.ok ? "written " : "refused ") + std::to_string(saved.peak_kib / MIB) + " MB");
      }
    }
  }
  // `run` makes the same document with the preference as its first command and writes it, or has
  // Save for Web render it for the web, each format its own way (the servers give that command no
  // paths of its own).
  struct Written {
    std::string file;
    std::optional<std::string> web;
  };
  for (const Written& w : {Written{"run.png"}, Written{"run.psd"}, Written{"run.jpg"}, Written{"web.jpg", "jpeg"},
                           Written{"web.png", "png24"}, Written{"web.gif", "gif"}}) {
    std::vector<std::string> words = {"run", "--new", R"({"width":)" + std::to_string(side) + R"(,"height":)" + std::to_string(side) + "}",
                                      "--cmd", "prefs.set", "--params",
                                      R"({"path":"performance.memoryUsageMb","value":)" + std::to_string(preference) + "}"};
    for (const char* id : {"filter.noise.addNoise", "layer.new.layer", "select.all", "edit.fillForeground", "select.deselect",
                           "layer.layerMask.revealAll", "layer.layerStyle.dropShadow"})
      words.insert(words.end(), {"--cmd", id});
    const fs::path target = dir / w.file;
    if (w.web) {
      words.insert(words.end(), {"--cmd", "file.export.saveForWebLegacy", "--params",
                                 Value{{"format", *w.web}, {"path", target.string()}}.dump()});
    } else {
      words.insert(words.end(), {"--out", target.string()});
    }
    const Limited r = run_limited(4 * GiB, words, dir);
    EXPECT_LT(r.peak_kib, preference * MIB + pixels_kib + OWN_KIB) << w.file;
    if (r.code != 0) {
      EXPECT_EQ(r.code, 1) << w.file << ": " << r.err;
      EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << w.file << ": " << r.err;
    }
    EXPECT_EQ(fs::exists(target), r.code == 0) << w.file;
    RecordProperty("run " + w.file, std::string(r.code == 0 ? "written " : "refused ") + std::to_string(r.peak_kib / MIB) + " MB");
  }
}


// A 16 x 16 grey PNG with these chunks before its image data.
std::string png_with(const std::string& chunks) {
  std::string rows;
  for (int y = 0; y < 16; ++y) rows += '\0' + std::string(16, char(y * 16));
  uLongf size = compressBound(rows.size());
  std::string idat(size, '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(rows.data()), rows.size());
  idat.resize(size);
  const std::string ihdr = be32(16) + be32(16) + std::string("\x08\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + chunks + png_chunk("IDAT", idat) +
         png_chunk("IEND", "");
}

std::string le16(std::uint16_t v) { return {char(v & 255), char(v >> 8)}; }


// What a file claims is borne out by its bytes before anything is allocated for it, at the default
// budget: text chunks that inflate to 190 MiB or 1 GiB are left out with a warning naming them, a
// profile whose header claims 2 GB over 580 bytes is dropped as damaged, and 30000 x 30000 GIF,
// Targa, QOI and PCX pictures of a few hundred bytes are refused at the header in their readers'
// words. Each once cost 0.5 to 7 GB; now `info` and `convert` stay small and write small files.
TEST_F(MemoryLimits, WhatAFileClaimsIsBorneOutBeforeItIsAllocated) {
  const fs::path hostile = OSTREL_CLI_HOSTILE;
  const std::string zeros = deflated_zeros(GiB);
  put(dir / "ztxt_1gib.png", png_with(png_chunk("zTXt", std::string("Comment\0\0", 9) + zeros)));
  put(dir / "itxt_1gib.png", png_with(png_chunk("iTXt", std::string("Comment\0\1\0\0\0", 12) + zeros)));
  const std::string qoi_runs(100, '\xFD');
  put(dir / "runs_30000.qoi", "qoif" + be32(30000) + be32(30000) + std::string("\x03\x00", 2) + qoi_runs +
                                  std::string("\0\0\0\0\0\0\0\1", 8));
  std::string pcx(128, '\0');
  pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[65] = 3;
  pcx.replace(8, 2, le16(29999));
  pcx.replace(10, 2, le16(29999));
  pcx.replace(66, 2, le16(30000));
  put(dir / "runs_30000.pcx", pcx + std::string(400, '\xFF'));
  struct Case {
    fs::path file;
    const char* said;  // the warning, or the refusal
    bool refused;
  };
  const Case cases[] = {
      {hostile / "png_ztxt_bomb_190mb.png", "the zTXt chunk \"Comment\" was left out: its text passes 8000000 bytes",
       false},
      {dir / "ztxt_1gib.png", "the zTXt chunk \"Comment\" was left out: its text passes 8000000 bytes", false},
      {dir / "itxt_1gib.png", "the iTXt chunk \"Comment\" was left out: its text passes 8000000 bytes", false},
      {hostile / "png_iccp_size_claims_2gb.png", "the colour profile is damaged; ignored", false},
      {hostile / "gif_30000_35_bytes.gif", "Gif: malformed data: Image EOF detected before image complete", true},
      {hostile / "tga_rle_30000_418_bytes.tga", "Tga: malformed data: TGA pixel data is truncated", true},
      {dir / "runs_30000.qoi", "Qoi: malformed data: QOI data is truncated", true},
      {dir / "runs_30000.pcx", "Pcx: malformed data: truncated pixel RLE", true},
  };
  constexpr long MB_KIB = 1024;
  for (const Case& c : cases) {
    const std::string name = c.file.filename().string();
    const Limited info = run_limited(4 * GiB, {"info", c.file.string(), "--compact"}, dir);
    EXPECT_EQ(info.code, c.refused ? 1 : 0) << name << ": " << info.err;
    if (c.refused) {
      EXPECT_NE(info.err.find(c.said), std::string::npos) << name << ": " << info.err;
    } else {
      const auto described = ostrel::base::json::parse(info.out).value_or(ostrel::base::json::Value());
      EXPECT_EQ(described["warnings"], ostrel::base::json::Value::array({c.said})) << name << ": " << info.out;
    }
    EXPECT_LT(info.peak_kib, 150 * MB_KIB) << name;
    RecordProperty(name + "_info_peak_kib", std::to_string(info.peak_kib));
    for (const char* extension : {".png", ".ostrel", ".tif"}) {
      const fs::path out = dir / (std::string("out") + extension);
      const Limited convert = run_limited(4 * GiB, {"convert", c.file.string(), out.string()}, dir);
      EXPECT_EQ(convert.code, c.refused ? 1 : 0) << name << " to " << extension << ": " << convert.err;
      EXPECT_NE(convert.err.find(c.said), std::string::npos) << name << " to " << extension << ": " << convert.err;
      EXPECT_LT(convert.peak_kib, 300 * MB_KIB) << name << " to " << extension;
      RecordProperty(name + "_to_" + (extension + 1) + "_peak_kib", std::to_string(convert.peak_kib));
      std::error_code ec;
      EXPECT_EQ(fs::exists(out), !c.refused) << name << " to " << extension;
      if (fs::exists(out)) {
        EXPECT_LT(fs::file_size(out, ec), std::uintmax_t{8} << 20) << name << " to " << extension;
      }
      fs::remove(out, ec);
    }
  }
}

// Text kept within what each chunk may hold can still come to more than a native bundle's manifest
// may be: eight chunks of 7,999,000 zeros, each written \u0000 in the manifest. The save refuses it
// with the load's limit, before it makes the manifest, and leaves no file, where it once wrote a
// bundle its own load refused.
TEST_F(MemoryLimits, NoBundleIsWrittenThatItsLoadRefuses) {
  const std::string zeros = deflated_zeros(7999000);
  std::string chunks;
  for (int i = 0; i < 8; ++i) chunks += png_chunk("zTXt", "Part" + std::to_string(i) + std::string("\0\0", 2) + zeros);
  put(dir / "text.png", png_with(chunks));
  const Limited saved = run_limited(4 * GiB, {"convert", (dir / "text.png").string(), (dir / "t.ostrel").string()}, dir);
  EXPECT_EQ(saved.code, 1) << saved.err;
  EXPECT_NE(saved.err.find("limit exceeded: the manifest would be at least "), std::string::npos) << saved.err;
  EXPECT_NE(saved.err.find(" bytes (max 268435456)"), std::string::npos) << saved.err;
  EXPECT_FALSE(fs::exists(dir / "t.ostrel"));
  EXPECT_LT(saved.peak_kib, 300 * 1024);
  RecordProperty("text_to_bundle_peak_kib", std::to_string(saved.peak_kib));
}

// The same claims on serve's and MCP's opens and places: each file opens with its warning or is
// refused in its reader's words, the server far below what the file claims, and answers on.
TEST_F(MemoryLimits, ClaimsAreBorneOutOnServeAndMcp) {
  const fs::path hostile = OSTREL_CLI_HOSTILE;
  const std::pair<const char*, const char*> files[] = {
      {"png_ztxt_bomb_190mb.png", "the zTXt chunk \"Comment\" was left out: its text passes 8000000 bytes"},
      {"png_iccp_size_claims_2gb.png", "the colour profile is damaged; ignored"},
      {"gif_30000_35_bytes.gif", "Gif: malformed data: Image EOF detected before image complete"},
      {"tga_rle_30000_418_bytes.tga", "Tga: malformed data: TGA pixel data is truncated"},
  };
  for (const auto& [file, said] : files) fs::copy_file(hostile / file, dir / file);
  constexpr long MB_KIB = 1024;
  for (const bool mcp : {false, true}) {
    Road road(mcp, dir);
    for (const auto& [file, said] : files) {
      const std::string what = std::string(file) + " on " + road.name();
      const bool refused = std::string_view(file).ends_with(".gif") || std::string_view(file).ends_with(".tga");
      const Road::Reply opened = road.request("doc.open", {{"path", file}});
      EXPECT_EQ(opened.ok, !refused) << what << ": " << opened.error;
      if (refused) {
        EXPECT_NE(opened.error.find(said), std::string::npos) << what << ": " << opened.error;
      } else {
        EXPECT_EQ(opened.result["warnings"], Road::Value::array({said})) << what << ": " << opened.result.dump();
      }
      EXPECT_LT(opened.peak_kib, 150 * MB_KIB) << what;
      RecordProperty(what + " peak_kib", std::to_string(opened.peak_kib));
    }
    for (const char* file : {"gif_30000_35_bytes.gif", "png_iccp_size_claims_2gb.png"}) {
      const Road::Reply placed = road.request("doc.place", {{"path", file}});
      EXPECT_EQ(placed.ok, std::string_view(file).ends_with(".png")) << file << " on " << road.name() << ": " << placed.error;
      EXPECT_LT(placed.peak_kib, 150 * MB_KIB) << file << " on " << road.name();
    }
    EXPECT_TRUE(road.request("session.list", Road::Value::object()).ok) << road.name();
  }
}

}  // namespace
