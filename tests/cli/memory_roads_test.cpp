// Memory that runs short on the way to a picture. Under address-space limits from 128 MB to 2 GB
// every road either writes the right picture or refuses with the memory refusal, exit 1 (or the
// server's failed reply) and nothing in its output folder: never an abort, and never a picture of
// what could not be held, as when a layer that could not be decoded was read as empty and its
// all-zero picture written with exit 0.

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child.hpp"
#include "limited_run.hpp"
#include "mcp_client.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/shared_fixture.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::base::json::Value;
using ostrel::cli_test::Limited;
using ostrel::cli_test::run_limited;

constexpr std::uint64_t MB = std::uint64_t{1} << 20;

// One row of 8-bit RGB samples: row y of a picture.
using Rows = std::function<void(std::uint32_t y, std::uint8_t* rgb)>;

std::string be16(std::uint32_t v) {
  return {char(v >> 8), char(v)};
}
std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The byte order of Photoshop layer data: big-endian as in a PSD file, or little-endian as a
// little-endian TIFF stores it, every number so and every four-character code reversed.
struct Order {
  bool little = false;
  std::string n16(std::uint32_t v) const { return little ? std::string{char(v), char(v >> 8)} : be16(v); }
  std::string n32(std::uint32_t v) const {
    return little ? std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)} : be32(v);
  }
  std::string code(std::string_view c) const { return little ? std::string(c.rbegin(), c.rend()) : std::string(c); }
};

// The layered pictures' samples: runs of eight pixels of one value, which RLE packs four to one,
// each run's value a hash of where it lies, so that a misplaced or missing run shows.
std::uint8_t run_value(std::uint32_t x, std::uint32_t y, int channel) {
  std::uint32_t h =
      (x >> 3) * 73856093u ^ y * 19349663u ^ static_cast<std::uint32_t>(channel + 1) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return static_cast<std::uint8_t>(h ^ (h >> 15));
}

Rows runs(std::uint32_t width) {
  return [width](std::uint32_t y, std::uint8_t* rgb) {
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rgb[3 * x + c] = run_value(x, y, c);
  };
}

// Noise for the photographs: JPEG and AV1 find no runs in it.
Rows noise(std::uint32_t width) {
  return [width](std::uint32_t y, std::uint8_t* rgb) {
    std::uint64_t s = 0x9E3779B97F4A7C15ull * (y + 1);
    for (std::uint32_t i = 0; i < 3 * width; ++i) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      rgb[i] = static_cast<std::uint8_t>(s);
    }
  };
}

void write_ppm(const fs::path& path, std::uint32_t width, std::uint32_t height, const Rows& rows) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << ' ' << height << "\n255\n";
  std::vector<std::uint8_t> row(std::size_t{width} * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows(y, row.data());
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
}

// A channel's row of the layered pictures packed as Photoshop packs it (runs of 8, alpha opaque).
std::string packed_row(std::uint32_t width, std::uint32_t y, int channel) {
  std::string row;
  const std::uint32_t run = channel < 0 ? 128 : 8;
  for (std::uint32_t x = 0; x < width; x += run) {
    const std::uint32_t n = std::min(run, width - x);
    row += n > 1 ? char(257 - n) : char(0);
    row += channel < 0 ? char(255) : char(run_value(x, y, channel));
  }
  return row;
}

// The rows of channels packed as Photoshop packs them, each channel's rows after the compression
// code (1, RLE) and every row's length, written as they are made: the 96 MP picture is not held.
void write_packed(std::ofstream& out, std::uint32_t width, std::uint32_t height,
                  std::initializer_list<int> channels, bool code, Order order = {}) {
  if (code) out << order.n16(1);
  for (const int c : channels)
    for (std::uint32_t y = 0; y < height; ++y)
      out << order.n16(static_cast<std::uint32_t>(packed_row(width, y, c).size()));
  for (const int c : channels)
    for (std::uint32_t y = 0; y < height; ++y) out << packed_row(width, y, c);
}

// The layer information of one full-canvas 8-bit RGB layer of runs: its count and record (the
// length of what follows), the channels written by `channels`.
std::pair<std::string, std::uint32_t> runs_layer_records(std::uint32_t width, std::uint32_t height, Order o) {
  // Every row of a channel packs to the same length.
  const auto channel_bytes = [&](int c) {
    return static_cast<std::uint32_t>(2 + height * (2 + packed_row(width, 0, c).size()));
  };
  std::string record = o.n32(0) + o.n32(0) + o.n32(height) + o.n32(width) + o.n16(4);
  std::uint32_t data = 0;
  for (const int c : {-1, 0, 1, 2}) {
    record += o.n16(static_cast<std::uint16_t>(c)) + o.n32(channel_bytes(c));
    data += channel_bytes(c);
  }
  const std::string name(
      "\x0a"
      "Background"
      "\0",
      12);  // a Pascal string padded to four bytes
  const std::string extra = o.n32(0) + o.n32(0) + name;
  record += o.code("8BIM") + o.code("norm") + std::string("\xff\0\0\0", 4) +
            o.n32(static_cast<std::uint32_t>(extra.size())) + extra;
  return {o.n16(1) + record, 2 + static_cast<std::uint32_t>(record.size()) + data};
}

// An 8-bit RGB PSD of one full-canvas layer of runs, and its merged image.
void write_psd(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  const auto [records, info] = runs_layer_records(width, height, Order{});
  const std::uint32_t pad = info % 2;
  std::ofstream out(path, std::ios::binary);
  out << "8BPS" << be16(1) << std::string(6, '\0') << be16(3) << be32(height) << be32(width) << be16(8)
      << be16(3) << be32(0) << be32(0) << be32(4 + info + pad + 4) << be32(info + pad) << records;
  for (const int c : {-1, 0, 1, 2}) write_packed(out, width, height, {c}, true);
  out << std::string(pad, '\0') << be32(0);
  write_packed(out, width, height, {0, 1, 2}, true);
}

// A little-endian TIFF of the same document as this program saves one with its layers: the layer
// information (`info` bytes, its records and then its channels written by `layer_data`) in tag
// 37724 in little-endian form, and the flat picture a strip for each row of each plane, PackBits
// rows that `row` gives.
void write_layered_tiff(const fs::path& path, std::uint32_t width, std::uint32_t height, std::uint32_t info,
                        const std::function<void(std::ofstream&)>& layer_data,
                        const std::function<std::string(int, std::uint32_t)>& row) {
  const Order le{true};
  const std::uint32_t padded = info + (4 - info % 4) % 4;
  std::ofstream out(path, std::ios::binary);
  out << "II" << le.n16(42) << le.n32(0);
  const std::string magic("Adobe Photoshop Document Data Block", 36);
  const std::uint32_t tag_at = static_cast<std::uint32_t>(out.tellp()), tag_bytes = 36 + 12 + padded;
  out << magic << le.code("8BIM") << le.code("Layr") << le.n32(padded);
  layer_data(out);
  out << std::string(padded - info, '\0');
  std::vector<std::uint32_t> offsets, counts;
  for (int c = 0; c < 3; ++c)
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::string packed = row(c, y);
      offsets.push_back(static_cast<std::uint32_t>(out.tellp()));
      counts.push_back(static_cast<std::uint32_t>(packed.size()));
      out << packed;
    }
  const std::uint32_t bits_at = static_cast<std::uint32_t>(out.tellp());
  out << le.n16(8) << le.n16(8) << le.n16(8);
  const std::uint32_t offsets_at = static_cast<std::uint32_t>(out.tellp());
  for (const std::uint32_t o : offsets) out << le.n32(o);
  const std::uint32_t counts_at = static_cast<std::uint32_t>(out.tellp());
  for (const std::uint32_t n : counts) out << le.n32(n);
  const std::uint32_t ifd = static_cast<std::uint32_t>(out.tellp());
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    out << le.n16(tag) << le.n16(type) << le.n32(count) << le.n32(value);
  };
  const auto strips = static_cast<std::uint32_t>(offsets.size());
  out << le.n16(11);
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 3, bits_at);
  entry(259, 3, 1, 32773);
  entry(262, 3, 1, 2);
  entry(273, 4, strips, offsets_at);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, 1);
  entry(279, 4, strips, counts_at);
  entry(284, 3, 1, 2);
  entry(37724, 7, tag_bytes, tag_at);
  out << le.n32(0);
  out.seekp(4);
  out << le.n32(ifd);
}

// The PSD's layer of runs in a layered TIFF, its picture the PSD's merged image.
void write_runs_tiff(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  const Order le{true};
  const auto [records, info] = runs_layer_records(width, height, le);
  write_layered_tiff(
      path, width, height, info,
      [&, records = records](std::ofstream& out) {
        out << records;
        for (const int c : {-1, 0, 1, 2}) write_packed(out, width, height, {c}, true, le);
      },
      [width](int c, std::uint32_t y) { return packed_row(width, y, c); });
}

// A zlib stream of `count` bytes of one value, deflated a megabyte at a time.
std::string deflated(std::uint64_t count, unsigned char value) {
  z_stream z{};
  deflateInit(&z, 9);
  const std::string chunk(std::size_t{1} << 20, static_cast<char>(value));
  std::string packed;
  std::vector<unsigned char> room(std::size_t{1} << 16);
  for (std::uint64_t left = count; left > 0 || z.avail_in > 0;) {
    if (z.avail_in == 0) {
      const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, chunk.size()));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
      z.avail_in = n;
      left -= n;
    }
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = room.data();
      z.avail_out = static_cast<uInt>(room.size());
      deflate(&z, flush);
      packed.append(reinterpret_cast<char*>(room.data()), room.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return packed;
}

// An 8-bit RGB PSD of `layers` full-canvas grey layers, side x side, their channels zlib streams
// (which are inflated whole, a plane at a time), and a grey merged image: a few megabytes that
// decode to many gigabytes.
struct ZipLayers {
  std::string opaque, grey;  // the transparency's stream and the colours'
  std::string records;       // the count and the records
  std::uint32_t info = 0;    // the length of the layer information
  std::string row;           // a row of the merged image's planes, packed
};

ZipLayers zip_layers(int layers, std::uint32_t side, Order o) {
  ZipLayers z{deflated(std::uint64_t{side} * side, 255), deflated(std::uint64_t{side} * side, 0x80)};
  std::uint32_t data = 0;
  z.records = o.n16(static_cast<std::uint32_t>(layers));
  for (int i = 0; i < layers; ++i) {
    z.records += o.n32(0) + o.n32(0) + o.n32(side) + o.n32(side) + o.n16(4);
    for (const int c : {-1, 0, 1, 2}) {
      const std::uint32_t bytes = static_cast<std::uint32_t>(2 + (c < 0 ? z.opaque : z.grey).size());
      z.records += o.n16(static_cast<std::uint16_t>(c)) + o.n32(bytes);
      data += bytes;
    }
    const std::string name = "\x02L" + std::to_string(i) + '\0';  // a Pascal string padded to four bytes
    const std::string extra = o.n32(0) + o.n32(0) + name;
    z.records += o.code("8BIM") + o.code("norm") + std::string("\xff\0\0\0", 4) +
                 o.n32(static_cast<std::uint32_t>(extra.size())) + extra;
  }
  z.info = static_cast<std::uint32_t>(z.records.size()) + data;
  for (std::uint32_t x = 0; x < side; x += 128)
    z.row += {char(257 - std::min<std::uint32_t>(128, side - x)), char(0x80)};
  return z;
}

void write_zip_channels(std::ofstream& out, const ZipLayers& z, int layers, Order o) {
  for (int i = 0; i < layers; ++i)
    for (const int c : {-1, 0, 1, 2}) out << o.n16(2) << (c < 0 ? z.opaque : z.grey);
}

void write_zip_layers_psd(const fs::path& path, int layers, std::uint32_t side) {
  const ZipLayers z = zip_layers(layers, side, Order{});
  const std::uint32_t pad = z.info % 2;
  std::ofstream out(path, std::ios::binary);
  out << "8BPS" << be16(1) << std::string(6, '\0') << be16(3) << be32(side) << be32(side) << be16(8)
      << be16(3) << be32(0) << be32(0) << be32(4 + z.info + pad + 4) << be32(z.info + pad) << z.records;
  write_zip_channels(out, z, layers, Order{});
  out << std::string(pad, '\0') << be32(0) << be16(1);
  for (std::uint32_t i = 0; i < 3 * side; ++i) out << be16(static_cast<std::uint32_t>(z.row.size()));
  for (std::uint32_t i = 0; i < 3 * side; ++i) out << z.row;
}

// The same layers in a layered TIFF.
void write_zip_layers_tiff(const fs::path& path, int layers, std::uint32_t side) {
  const Order le{true};
  const ZipLayers z = zip_layers(layers, side, le);
  write_layered_tiff(
      path, side, side, z.info,
      [&](std::ofstream& out) {
        out << z.records;
        write_zip_channels(out, z, layers, le);
      },
      [&](int, std::uint32_t) { return z.row; });
}

// The pixels of a binary PPM: its header read, the rows compared one by one with `rows`, inverted
// (255 - v) when asked. Empty when they match, else what differs first.
std::string ppm_differs(const fs::path& path, std::uint32_t width, std::uint32_t height, const Rows& rows,
                        bool invert = false) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  std::uint32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (!in || magic != "P6" || w != width || h != height || max != 255)
    return "header " + magic + " " + std::to_string(w) + "x" + std::to_string(h);
  std::vector<std::uint8_t> want(std::size_t{width} * 3), got(want.size());
  for (std::uint32_t y = 0; y < height; ++y) {
    rows(y, want.data());
    if (invert)
      for (std::uint8_t& v : want) v = static_cast<std::uint8_t>(255 - v);
    if (!in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size())))
      return "short at row " + std::to_string(y);
    if (got != want) return "row " + std::to_string(y) + " differs";
  }
  return in.peek() == std::char_traits<char>::eof() ? "" : "longer than its rows";
}

// A PPM's rows as `rows` reads them, for a reference made without a limit.
Rows rows_of(const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  std::string magic;
  std::uint32_t max = 0;
  *in >> magic >> width >> height >> max;
  in->get();
  const std::streamoff start = in->tellg();
  const std::size_t row = std::size_t{width} * 3;
  return [in, start, row](std::uint32_t y, std::uint8_t* rgb) {
    in->seekg(start + static_cast<std::streamoff>(row * y));
    in->read(reinterpret_cast<char*>(rgb), static_cast<std::streamsize>(row));
  };
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The refusals of memory that could not be had, the budget's and the codecs' own.
bool memory_refusal(const std::string& text) {
  const bool refusal = text.find("not enough memory") != std::string::npos ||
                       text.find("cannot allocate") != std::string::npos;
  return refusal && text.find("internal") == std::string::npos &&
         text.find("bad_alloc") == std::string::npos && text.find("terminate") == std::string::npos;
}

struct Picture {
  std::uint32_t width = 0, height = 0;
  Rows rows;
};

// The 16 x 16 picture of the smallest input.
void tiny_rows(std::uint32_t y, std::uint8_t* rgb) {
  for (std::uint32_t i = 0; i < 48; ++i) rgb[i] = static_cast<std::uint8_t>(y * 16 + i * 5);
}

class MemoryRoads : public ::testing::Test {
 protected:
  // The inputs every test reads, made once a run: the pictures and what the codecs make of them
  // without a limit, which is the picture every limit must give.
  static bool make_inputs(const fs::path& at) {
    fs::create_directories(at / "in");
    write_ppm(at / "tiny.ppm", 16, 16, tiny_rows);
    write_ppm(at / "photo.ppm", 6000, 4000, noise(6000));
    write_ppm(at / "avif.ppm", 1500, 1000, noise(1500));
    write_psd(at / "in" / "p24.psd", 6000, 4000);
    write_runs_tiff(at / "l24.tif", 6000, 4000);
    write_psd(at / "p96.psd", 9800, 9800);
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"convert", (at / "tiny.ppm").string(), (at / "tiny.png").string()},
             {"convert", (at / "photo.ppm").string(), (at / "j24.jpg").string()},
             {"convert", (at / "j24.jpg").string(), (at / "j24.ppm").string()},
             {"convert", (at / "avif.ppm").string(), (at / "a.avif").string(), "--quality", "60"}}) {
      const auto made = ostrel::cli_test::run(words);
      EXPECT_EQ(made.code, 0) << made.err;
      if (made.code != 0) return false;
    }
    fs::remove(at / "photo.ppm");
    std::ofstream(at / "invert.json")
        << R"({"name":"invert","steps":[{"command":"image.adjustments.invert"}]})";
    std::ofstream(at / "invert.ostreldroplet")
        << R"({"ostrelDroplet":1,"action":{"steps":[{"command":"image.adjustments.invert","params":{}}]},)"
        << R"("options":{"format":"ppm"}})";
    return true;
  }
  static void SetUpTestSuite() {
    inputs = ostrel::test_support::shared_fixture("memory-roads", make_inputs);
    tiny = {16, 16, tiny_rows};
    if (!inputs.empty()) photo.rows = rows_of(inputs / "j24.ppm", photo.width, photo.height);
  }
  static void TearDownTestSuite() { photo = {}; }
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow cannot live under an address-space limit";
#endif
    ASSERT_FALSE(inputs.empty()) << "the inputs could not be made";
    work.emplace("ostrel-memory-roads");
    fs::create_directories(out());
  }
  // An input.
  static fs::path at(const std::string& name) {
    return inputs / name;
  }
  // The test's own folder, where it runs the program and writes.
  fs::path here() const {
    return work->path();
  }
  fs::path out() const {
    return here() / "out";
  }

  // Exit 0 with the right picture in `written` alone, or exit 1 with the memory refusal and an
  // empty output folder; whether it was the picture. The folder is emptied for the next run.
  bool picture_or_refusal(const Limited& r, const std::string& written,
                          const std::function<std::string()>& differs, const std::string& what) {
    bool pictured = false;
    if (r.code == 0) {
      EXPECT_EQ(names_in(out()), std::vector<std::string>{written}) << what;
      if (fs::exists(out() / written)) {
        EXPECT_EQ(differs(), "") << what;
      }
      pictured = true;
    } else {
      EXPECT_EQ(r.code, 1) << what << ": " << r.err;
      EXPECT_TRUE(memory_refusal(r.err)) << what << ": " << r.err;
      EXPECT_EQ(names_in(out()), std::vector<std::string>{}) << what;
    }
    for (const auto& entry : fs::directory_iterator(out())) fs::remove_all(entry.path());
    return pictured;
  }

  static fs::path inputs;
  static Picture tiny, photo;
  std::optional<ostrel::test_support::TempFolder> work;
};

fs::path MemoryRoads::inputs;
Picture MemoryRoads::tiny, MemoryRoads::photo;

// Every row of the table of limits and inputs: a 16 x 16 PNG, a 24 MP JPEG, 24 and 96 MP PSDs, the
// 24 MP PSD's layer in a layered TIFF, an AVIF encode and a batch over three of them. The PNG needs
// no more than 128 MB; 2 GB holds everything.
// One limit an entry, so that the limits run side by side.
class MemoryRoadsUnder : public MemoryRoads, public ::testing::WithParamInterface<std::uint64_t> {};

std::string limit_name(const ::testing::TestParamInfo<std::uint64_t>& info) {
  return std::to_string(info.param / MB) + "MB";
}

TEST_P(MemoryRoadsUnder, EveryLimitGivesTheRightPictureOrRefuses) {
  const std::uint64_t limit = GetParam();
  const Picture p24{6000, 4000, runs(6000)}, p96{9800, 9800, runs(9800)};
  const std::string avif = [&] {
    std::ifstream in(at("a.avif"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  struct Convert {
    const char* name;
    fs::path source;
    const char* written;
    std::function<std::string()> differs;
  };
  const auto ppm = [&](const Picture& p, const char* written, bool invert = false) {
    return [this, p, written, invert] {
      return ppm_differs(out() / written, p.width, p.height, p.rows, invert);
    };
  };
  const std::vector<Convert> converts = {
      {"16x16 PNG", at("tiny.png"), "tiny.ppm", ppm(tiny, "tiny.ppm")},
      {"24 MP JPEG", at("j24.jpg"), "j24.ppm", ppm(photo, "j24.ppm")},
      {"24 MP PSD", at("in/p24.psd"), "p24.ppm", ppm(p24, "p24.ppm")},
      {"24 MP layered TIFF", at("l24.tif"), "l24.ppm", ppm(p24, "l24.ppm")},
      {"96 MP PSD", at("p96.psd"), "p96.ppm", ppm(p96, "p96.ppm")},
      {"AVIF encode", at("avif.ppm"), "a.avif",
       [&] {
         std::ifstream in(out() / "a.avif", std::ios::binary);
         return std::string(std::istreambuf_iterator<char>(in), {}) == avif
                    ? ""
                    : "not the AVIF made without a limit";
       }},
  };
  const fs::path batch = here() / "batch";
  fs::create_directories(batch);
  for (const char* name : {"tiny.png", "j24.jpg"}) fs::copy_file(at(name), batch / name);
  fs::copy_file(at("in/p24.psd"), batch / "p24.psd");
  const std::vector<std::pair<std::string, std::function<std::string()>>> batched = {
      {"j24.ppm", ppm(photo, "j24.ppm", true)},
      {"p24.ppm", ppm(p24, "p24.ppm", true)},
      {"tiny.ppm", ppm(tiny, "tiny.ppm", true)}};

  const std::string under = " under " + std::to_string(limit / MB) + " MB";
  for (const Convert& c : converts) {
    std::vector<std::string> words = {"convert", c.source.string(), (out() / c.written).string()};
    if (std::string_view(c.written) == "a.avif") words.insert(words.end(), {"--quality", "60"});
    const bool pictured =
        picture_or_refusal(run_limited(limit, words, here()), c.written, c.differs, c.name + under);
    if (limit == 2048 * MB || (limit == 128 * MB && c.written == std::string("tiny.ppm"))) {
      EXPECT_TRUE(pictured) << c.name << under;
    }
  }
  // A batch: each input's picture, or its FAIL line with the refusal and nothing of its own.
  const Limited r = run_limited(limit,
                                {"batch", "--actions", at("invert.json").string(), "--in", batch.string(),
                                 "--out", out().string(), "--format", "ppm"},
                                here());
  std::size_t failed = 0;
  for (const auto& [written, differs] : batched) {
    if (fs::exists(out() / written)) {
      EXPECT_EQ(differs(), "") << written << under;
      continue;
    }
    ++failed;
    const std::string input = written.substr(0, written.size() - 4);
    const std::size_t line = r.err.find("FAIL  " + (batch / input).string());
    EXPECT_NE(line, std::string::npos) << written << under << ": " << r.err;
    if (line != std::string::npos) {
      EXPECT_TRUE(memory_refusal(r.err.substr(line, r.err.find('\n', line) - line))) << written << under;
    }
  }
  EXPECT_EQ(r.code, failed > 0 ? 1 : 0) << under << ": " << r.err;
  EXPECT_NE(r.out.find(std::to_string(batched.size() - failed) + " succeeded, " + std::to_string(failed) +
                       " failed"),
            std::string::npos)
      << under << ": " << r.out;
  if (limit == 2048 * MB) {
    EXPECT_EQ(failed, 0u) << r.err;
  }
  for (const auto& entry : fs::directory_iterator(out())) fs::remove_all(entry.path());
}

INSTANTIATE_TEST_SUITE_P(Limits, MemoryRoadsUnder,
                         ::testing::Values(128 * MB, 256 * MB, 512 * MB, 1024 * MB, 2048 * MB), limit_name);

class MemoryRoadsOfASession : public MemoryRoads, public ::testing::WithParamInterface<std::uint64_t> {};

// The roads that keep a session: run, droplet, serve and MCP open the 24 MP PSD, invert it and
// save it. Under each limit a road either writes the inverted picture or answers with the memory
// refusal and writes nothing; from 1 GB every road has the picture, under 128 MB none.
TEST_P(MemoryRoadsOfASession, NoRoadWritesAPictureAfterAFailedAllocation) {
  const std::uint64_t limit = GetParam();
  const Picture p24{6000, 4000, runs(6000)};
  const std::string in = at("in").string(), psd = at("in/p24.psd").string();
  const auto right = [&](const char* written) {
    return
        [this, p24, written] { return ppm_differs(out() / written, p24.width, p24.height, p24.rows, true); };
  };
  // A server's replies to the open, the invert and the save: each succeeded, or failed with the
  // refusal (or for want of the document a refusal left unopened); true when all succeeded. Near a
  // limit whether a step is refused depends on what the process holds at that moment, so what is
  // written follows the replies: the document as the steps before left it when the save succeeded
  // (inverted, or as it was opened after a refused invert), nothing when it failed.
  const auto served = [&](const std::vector<std::pair<bool, std::string>>& replies, const std::string& what) {
    bool all = true, refused = false;
    for (const auto& [ok, error] : replies) {
      if (ok) continue;
      EXPECT_TRUE(memory_refusal(error) || (refused && error.ends_with("no document open")))
          << what << ": " << error;
      all = false;
      refused = true;
    }
    const bool saved = replies.size() == 3 && replies[2].first;
    if (saved) {
      EXPECT_TRUE(replies[0].first) << what;
      EXPECT_EQ(names_in(out()), std::vector<std::string>{"r.ppm"}) << what;
      EXPECT_EQ(ppm_differs(out() / "r.ppm", p24.width, p24.height, p24.rows, replies[1].first), "") << what;
    } else {
      EXPECT_EQ(names_in(out()), std::vector<std::string>{}) << what;
    }
    for (const auto& entry : fs::directory_iterator(out())) fs::remove_all(entry.path());
    return all;
  };
  // From the file that cannot be read whole through the layers weighed, a layer, the document
  // admitted and the file written, to room for everything.
  const std::string under = " under " + std::to_string(limit / MB) + " MB";
  std::vector<bool> pictured;
  pictured.push_back(picture_or_refusal(
      run_limited(limit,
                  {"run", psd, "--cmd", "image.adjustments.invert", "--out", (out() / "r.ppm").string()},
                  here()),
      "r.ppm", right("r.ppm"), "run" + under));
  pictured.push_back(picture_or_refusal(
      run_limited(limit, {"droplet", at("invert.ostreldroplet").string(), psd, "--out", out().string()},
                  here()),
      "p24.ppm", right("p24.ppm"), "droplet" + under));

  const Limited serve = run_limited(
      limit, {"serve", "--automation-read-root", in, "--automation-write-root", out().string()}, here(),
      R"({"id":1,"method":"doc.open","params":{"path":"p24.psd"}})"
      "\n"
      R"({"id":2,"method":"engine.execute","params":{"command":"image.adjustments.invert"}})"
      "\n"
      R"({"id":3,"method":"doc.save","params":{"path":"r.ppm"}})"
      "\n");
  EXPECT_EQ(serve.code, 0) << under << ": " << serve.err;
  std::vector<std::pair<bool, std::string>> replies;
  for (const Value& reply : ostrel::cli_test::json_lines(serve.out))
    replies.emplace_back(reply.value("ok", false), reply.value("error", std::string()));
  EXPECT_EQ(replies.size(), 3u) << under << ": " << serve.out;
  pictured.push_back(served(replies, "serve" + under));

  // The MCP server answers calls side by side: each waits for the one before.
  ostrel::cli_test::Child child = ostrel::cli_test::spawn_limited(
      limit, {"mcp", "--automation-read-root", in, "--automation-write-root", out().string()});
  ostrel::cli_test::McpClient mcp(child);
  replies.clear();
  if (mcp.ask(1, "initialize", {{"protocolVersion", "2025-06-18"}}).contains("result")) {
    int id = 2;
    for (const auto& [tool, arguments] :
         std::vector<std::pair<const char*, Value>>{{"doc_open", {{"path", "p24.psd"}}},
                                                    {"command_run", {{"id", "image.adjustments.invert"}}},
                                                    {"doc_save", {{"path", "r.ppm"}}}}) {
      const Value result = mcp.call(id++, tool, arguments);
      const bool failed = !result.is_object() || result.value("isError", true);
      replies.emplace_back(
          !failed, failed && result.is_object() ? result["content"][0].value("text", std::string()) : "");
    }
  }
  close(child.in);
  EXPECT_EQ(ostrel::cli_test::wait_for(child.pid), 0) << under;
  close(child.out);
  close(child.err);
  EXPECT_EQ(replies.size(), 3u) << under;
  pictured.push_back(served(replies, "mcp" + under));

  if (limit == 128 * MB || limit == 1024 * MB) {
    EXPECT_EQ(pictured, std::vector<bool>(4, limit == 1024 * MB)) << under;
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, MemoryRoadsOfASession,
                         ::testing::Values(128 * MB, 192 * MB, 224 * MB, 256 * MB, 320 * MB, 384 * MB, 448 * MB,
                                           512 * MB, 768 * MB, 1024 * MB),
                         limit_name);

// Save for Web's JPEG of a flat file run alone is made from the file's rows as they are read: a
// 24 MP file's JPEG comes out of far less memory than the 92 MiB its layer takes once opened, the
// file the session road writes when a command before it keeps it there.
TEST_F(MemoryRoads, SaveForWebOfAFlatFileHoldsNoPicture) {
  const fs::path ppm = here() / "web.ppm";
  write_ppm(ppm, 6000, 4000, runs(6000));
  const auto params = [&](const char* name) {
    return R"({"format":"jpeg","quality":90,"path":")" + (out() / name).string() + "\"}";
  };
  const std::string web = "file.export.saveForWebLegacy";
  const Limited banded =
      run_limited(2048 * MB, {"run", ppm.string(), "--cmd", web, "--params", params("band.jpg")}, here());
  const Limited whole = run_limited(
      2048 * MB, {"run", ppm.string(), "--cmd", "layer.list", "--cmd", web, "--params", params("whole.jpg")},
      here());
  ASSERT_EQ(banded.code, 0) << banded.err;
  ASSERT_EQ(whole.code, 0) << whole.err;
  EXPECT_LT(banded.peak_kib, 64 * 1024);
  EXPECT_GT(whole.peak_kib, 92 * 1024);
  std::ifstream a(out() / "band.jpg", std::ios::binary), b(out() / "whole.jpg", std::ios::binary);
  const std::string band_bytes(std::istreambuf_iterator<char>(a), {});
  EXPECT_FALSE(band_bytes.empty());
  EXPECT_TRUE(band_bytes == std::string(std::istreambuf_iterator<char>(b), {}));
  RecordProperty("band_peak_kib", std::to_string(banded.peak_kib));
  RecordProperty("session_peak_kib", std::to_string(whole.peak_kib));
  for (const auto& entry : fs::directory_iterator(out())) fs::remove_all(entry.path());
  fs::remove(ppm);
}

// Save for Web of a layered document renders it a band at a time as a save does: a 4000 x 4000
// document of noise under a filled layer with a mask and a Drop Shadow, and type, comes out as JPEG,
// PNG-24, GIF and PNG-8 within 64 MB of what `--out` of its JPEG peaks at, where the effect maps of
// every band, held in the render's cache, once took 200 MB more, and the held render 48 MB more
// again.
TEST_F(MemoryRoads, SaveForWebOfALayeredDocumentTakesTheMemoryOfItsSave) {
  std::vector<std::string> made = {"run",
                                   "--new",
                                   R"({"width":4000,"height":4000})",
                                   "--cmd",
                                   "filter.noise.addNoise",
                                   "--params",
                                   R"({"amount":100})"};
  for (const char* id : {"layer.new.layer", "select.all", "edit.fillForeground", "select.deselect",
                         "layer.layerMask.revealAll", "layer.layerStyle.dropShadow"})
    made.insert(made.end(), {"--cmd", id});
  made.insert(made.end(), {"--cmd", "type.create", "--params", R"({"text":"Budget","size":120})"});
  const auto peak = [&](std::vector<std::string> more) {
    std::vector<std::string> words = made;
    words.insert(words.end(), more.begin(), more.end());
    const Limited r = run_limited(2048 * MB, words, here());
    EXPECT_EQ(r.code, 0) << r.err;
    return r.peak_kib;
  };
  const long saved = peak({"--out", (out() / "saved.jpg").string()});
  RecordProperty("out_jpg_peak_kib", std::to_string(saved));
  for (const char* format : {"jpeg", "png24", "gif", "png8"}) {
    const fs::path target = out() / (std::string("web.") + format);
    const long web = peak({"--cmd", "file.export.saveForWebLegacy", "--params",
                           Value{{"format", format}, {"path", target.string()}}.dump()});
    EXPECT_LT(web, saved + 64 * 1024) << format;
    EXPECT_GT(fs::file_size(target), 1000u) << format;
    RecordProperty(std::string(format) + "_peak_kib", std::to_string(web));
  }
  for (const auto& entry : fs::directory_iterator(out())) fs::remove_all(entry.path());
}

// A file of 27 MB whose five 20000 x 20000 layers would take more than 9 GB decoded is weighed
// whole against the budget (8 GiB by default) and refused at once, before a layer is decoded, with
// both figures; `info` lists its layers without decoding them at all. So are the same layers in a
// layered TIFF.
TEST_F(MemoryRoads, FiveHugeLayersAreRefusedBeforeOneIsDecoded) {
  for (const char* name : {"five.psd", "five.tif"}) {
    SCOPED_TRACE(name);
    const fs::path five = here() / name;
    if (five.extension() == ".psd") {
      write_zip_layers_psd(five, 5, 20000);
    } else {
      write_zip_layers_tiff(five, 5, 20000);
    }
    constexpr std::uint64_t GiB = 1024 * MB;
    const Limited convert =
        run_limited(9 * GiB, {"convert", five.string(), (out() / "five.tif").string()}, here());
    EXPECT_EQ(convert.code, 1) << convert.err;
    EXPECT_NE(convert.err.find("error: not enough memory to read the layers: decoded they take "),
              std::string::npos)
        << convert.err;
    EXPECT_NE(convert.err.find(" MB and the memory budget leaves 8192 MB"), std::string::npos) << convert.err;
    EXPECT_LT(convert.peak_kib, 300 * 1024);
    EXPECT_EQ(names_in(out()), std::vector<std::string>{});

    const Limited info = run_limited(9 * GiB, {"info", five.string(), "--compact"}, here());
    ASSERT_EQ(info.code, 0) << info.err;
    const Value described = ostrel::base::json::parse(info.out).value_or(Value());
    ASSERT_EQ(described["layers"].size(), 5u) << info.out.substr(0, 300);
    for (const Value& layer : described["layers"])
      EXPECT_EQ(layer["bounds"], Value::array({0, 0, 20000, 20000}));
    EXPECT_EQ(described["warnings"], Value::array());
    EXPECT_LT(info.peak_kib, 100 * 1024);
    RecordProperty(std::string(name) + "_convert_peak_kib", std::to_string(convert.peak_kib));
    RecordProperty(std::string(name) + "_info_peak_kib", std::to_string(info.peak_kib));
    fs::remove(five);
  }
}

}  // namespace
