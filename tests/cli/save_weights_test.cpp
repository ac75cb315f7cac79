// Saves weighed by what they hold. Each format's weight, as a save's refusal under a small memory
// preference states it, against the peak resident memory the same save reaches beside the document;
// saves admitted under a preference just above their weight, and written; one weight for a save on
// every road that writes a document; the hostile fixtures of saves past a
// preference; a smart object's source, which the PSD and layered TIFF writers no longer open whole;
// and a JPEG whose temporary folder is full.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child.hpp"
#include "limited_run.hpp"
#include "on_cpus.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/peers.hpp"

namespace {

namespace fs = std::filesystem;
namespace cli = ostrel::cli_test;
using Value = ostrel::base::json::Value;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t LIMIT = 6 * GiB;

std::vector<std::string> limited() {
  return {"prlimit", "--as=" + std::to_string(LIMIT), "--"};
}

// A confined serve session reading and writing beneath `dir`, run under `wrapper`, spoken to a
// request at a time. Each reply comes with the server's peak resident memory while it was made,
// beside what it held before (its peak set back first).
class Serve {
 public:
  explicit Serve(const fs::path& dir, std::vector<std::string> wrapper = limited())
      : child_(cli::spawn(
            {"serve", "--automation-read-root", dir.string(), "--automation-write-root", dir.string()},
            dir.string(), std::move(wrapper))) {}
  ~Serve() {
    close(child_.in);
    cli::wait_for(child_.pid);
    close(child_.out);
    close(child_.err);
  }
  Serve(const Serve&) = delete;
  Serve& operator=(const Serve&) = delete;

  struct Reply {
    Value value;
    long beside_mb = 0;
    long peak_mb = 0;
    bool ok() const { return value.is_object() && value.value("ok", false); }
    std::string error() const { return value.is_object() ? value.value("error", std::string()) : "no reply"; }
  };

  Reply call(const std::string& method, Value params) {
    const long before = cli::resident_kib(child_.pid);
    cli::reset_peak(child_.pid);
    const int id = ++last_id_;
    const std::string line =
        Value{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
    Reply out;
    // The save's coder, a process of the server's own, holds its part beside the server: the most
    // it held of its own is looked at while the request runs.
    std::atomic<long> coder_kib{0};
    std::jthread coders([&, pid = child_.pid](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
          std::ifstream children(task.path() / "children");
          for (long child = 0; children >> child;) {
            const long held = cli::status_kib(static_cast<pid_t>(child), "RssAnon:");
            if (held > coder_kib) coder_kib = held;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    if (write(child_.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return out;
    out.value = cli::reply_with_id(child_.out, buffer_, id);
    coders.request_stop();
    coders.join();
    const long peak = cli::status_kib(child_.pid, "VmHWM:") + coder_kib.load();
    out.beside_mb = (peak - before) / 1024;
    out.peak_mb = peak / 1024;
    return out;
  }
  Reply command(const std::string& id, Value params = Value::object()) {
    return call("engine.execute", {{"command", id}, {"params", std::move(params)}});
  }
  long resident_mb() const { return cli::resident_kib(child_.pid) / 1024; }

 private:
  cli::Child child_;
  std::string buffer_;
  int last_id_ = 0;
};

// The megabytes a refusal says a save needs ("it needs N MB"); -1 without one.
long needs_mb(const std::string& error) {
  constexpr std::string_view lead = "it needs ";
  const char* const end = error.data() + error.size();
  for (std::size_t at = error.find(lead); at != std::string::npos; at = error.find(lead, at + 1)) {
    const char* const digits = error.data() + at + lead.size();
    long mb = 0;
    const auto [after, failed] = std::from_chars(digits, end, mb);
    if (failed == std::errc{} && digits != end && *digits != '-' &&
        std::string_view(after, end).starts_with(" MB"))
      return mb;
  }
  return -1;
}

Value preference(int mb) {
  return {{"path", "performance.memoryUsageMb"}, {"value", mb}};
}

// A side x side document of noise of a kind: rgb8 (a Background), rgba8 (a transparent layer of grey
// at 60 %), layers8 (rgb8 and such a layer at half opacity), rgb16, rgb32, gray8, cmyk8; effects8
// (rgb8 under a layer filled with the foreground, revealed by a mask, with a Drop Shadow, and type);
// ellipse8 (rgb8 under a layer filled within an elliptic mask, with a Drop Shadow of opacity 60,
// distance 40 and size 60, and white type).
void make(Serve& serve, const std::string& kind, int side);

// side x side random colours (or greys), each held by `across` x `down` pixels, as a PPM (PGM).
void random_ppm(const fs::path& path, int side, int across, int down, bool grey = false) {
  std::ofstream out(path, std::ios::binary);
  const int n = grey ? 1 : 3;
  out << (grey ? "P5 " : "P6 ") << side << " " << side << " 255\n";
  std::uint64_t seed = 11;
  std::string row(std::size_t(side) * n, '\0');
  for (int y = 0; y < side; y += down) {
    for (int x = 0; x < side; x += across) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      for (int i = x; i < std::min(side, x + across); ++i)
        for (int c = 0; c < n; ++c) row[std::size_t(i) * n + c] = static_cast<char>(seed >> (40 + 8 * c));
    }
    for (int i = y; i < std::min(side, y + down); ++i) out.write(row.data(), std::streamsize(row.size()));
  }
}

// Documents whose layers the writers render for the file: a Background of noise under a full-canvas
// fill layer of one colour (fill8) or of a pattern (pattern8), or under a shape over the whole canvas
// (shape8); and a smart object placed from a three-layer PSD of 3000 x 2000 noise into an 800 x 600
// document, its contents edited and saved, then copied 5 or 50 times (smartdup5, smartdup50; the
// side is not used), as smart_dup50_overweight.py makes it.
bool make_layered_kind(Serve& serve, const fs::path& dir, const std::string& kind, int side) {
  if (kind.starts_with("smartdup")) {
    const fs::path noise = dir / "smart_noise.ppm", big = dir / "smart_big.psd";
    random_ppm(noise, 3000, 1, 1);
    EXPECT_TRUE(serve.call("doc.open", {{"path", noise.string()}}).ok());
    for (const auto& [id, params] : std::vector<std::pair<std::string, Value>>{
             {"layer.duplicate", Value::object()},
             {"image.adjustments.invert", Value::object()},
             {"layer.duplicate", Value::object()},
             {"filter.blur.gaussianBlur", {{"radius", 3}}}})
      EXPECT_TRUE(serve.command(id, params).ok()) << id;
    EXPECT_TRUE(serve.call("doc.save", {{"path", big.string()}}).ok());
    EXPECT_TRUE(serve.call("doc.close", Value::object()).ok());
    EXPECT_TRUE(serve.call("doc.new", {{"width", 800}, {"height", 600}}).ok());
    const Serve::Reply placed = serve.call("doc.place", {{"path", big.string()}});
    EXPECT_TRUE(placed.ok()) << placed.error();
    const Value layer = placed.ok() ? placed.value["result"]["layer"] : Value();
    EXPECT_TRUE(serve.command("layer.smartObjects.editContents", {{"layer", layer}}).ok());
    EXPECT_TRUE(serve.command("image.adjustments.invert").ok());
    EXPECT_TRUE(serve.command("layer.smartObjects.saveContents").ok());
    const std::size_t open = serve.call("session.list", Value::object()).value["result"]["documents"].size();
    EXPECT_TRUE(serve.call("doc.close", {{"index", open - 1}}).ok());
    EXPECT_TRUE(serve.call("doc.select", {{"index", open - 2}}).ok());
    for (int i = std::stoi(kind.substr(8)); i > 0; --i)
      EXPECT_TRUE(serve.command("layer.duplicate", {{"layer", layer}}).ok());
    return true;
  }
  if (kind != "fill8" && kind != "pattern8" && kind != "shape8") return false;
  make(serve, "rgb8", side);
  const Serve::Reply made =
      kind == "fill8"      ? serve.command("layer.newFillLayer.solidColor", {{"color", "#2a5ac8"}})
      : kind == "pattern8" ? serve.command("layer.newFillLayer.pattern")
                           : serve.command("shape.create", {{"kind", "rect"},
                                                            {"rect", {0, 0, side, side}},
                                                            {"fill", "#2a5ac8"}});
  EXPECT_TRUE(made.ok()) << kind << ": " << made.error();
  return true;
}

// Random colours N to a run along the rows (runsN, N from 2 to 8) or in 2 x 2 blocks (blocks2), or
// greys four to a run (grayruns4, a grey document), as bench/save_weights.py lays them out; and a
// new user's document (newuser): a Background of noise, a layer of grey at 60 % with noise at half
// opacity and a Drop Shadow, type, and a smart object placed from a picture of noise a quarter of
// its side.
bool make_file_kind(Serve& serve, const fs::path& dir, const std::string& kind, int side) {
  if (make_layered_kind(serve, dir, kind, side)) return true;
  const bool grey = kind.starts_with("gray");
  const std::string_view runs = std::string_view(kind).substr(grey ? 4 : 0);
  if ((runs.size() == 5 && runs.starts_with("runs") && runs[4] >= '2' && runs[4] <= '8') || kind == "blocks2") {
    const fs::path file = dir / (kind + (grey ? ".pgm" : ".ppm"));
    random_ppm(file, side, kind == "blocks2" ? 2 : runs[4] - '0', kind == "blocks2" ? 2 : 1, grey);
    EXPECT_TRUE(serve.call("doc.open", {{"path", file.string()}}).ok()) << kind;
    return true;
  }
  if (kind != "newuser") return false;
  const fs::path placed = dir / "placed.ppm";
  random_ppm(placed, side / 4, 1, 1);
  make(serve, "rgb8", side);
  for (const auto& [id, params] :
       std::vector<std::pair<std::string, Value>>{{"layer.new.layer", {{"opacity", 0.5}}},
                                                  {"edit.fill", {{"contents", "gray"}, {"opacity", 60}}},
                                                  {"filter.noise.addNoise", {{"amount", 50}}},
                                                  {"layer.layerStyle.dropShadow", Value::object()},
                                                  {"type.create", {{"text", "Budget"}, {"size", 200}}}})
    EXPECT_TRUE(serve.command(id, params).ok()) << id;
  EXPECT_TRUE(serve.call("doc.place", {{"path", placed.string()}}).ok());
  return true;
}

void make(Serve& serve, const std::string& kind, int side) {
  Value made{{"width", side}, {"height", side}};
  if (kind == "rgb16") made["depth"] = 16;
  if (kind == "rgb32") made["depth"] = 32;
  if (kind == "gray8") made["mode"] = "gray";
  if (kind == "cmyk8") made["mode"] = "cmyk";
  if (kind == "rgba8") made["background"] = "transparent";
  ASSERT_TRUE(serve.call("doc.new", made).ok()) << kind;
  if (kind == "rgba8") {
    ASSERT_TRUE(serve.command("edit.fill", {{"contents", "gray"}, {"opacity", 60}}).ok());
  }
  ASSERT_TRUE(serve.command("filter.noise.addNoise", {{"amount", 100}}).ok()) << kind;
  if (kind == "effects8") {
    for (const char* id : {"layer.new.layer", "select.all", "edit.fillForeground", "select.deselect",
                           "layer.layerMask.revealAll", "layer.layerStyle.dropShadow"})
      ASSERT_TRUE(serve.command(id).ok()) << id;
    ASSERT_TRUE(serve.command("type.create", {{"text", "Budget"}, {"size", 200}}).ok());
  }
  if (kind == "ellipse8") {
    for (const auto& [id, params] : std::vector<std::pair<std::string, Value>>{
             {"layer.new.layer", Value::object()},
             {"select.all", Value::object()},
             {"edit.fill", {{"contents", "color"}, {"color", "#3060c0"}}},
             {"select.rect",
              {{"x", side / 6}, {"y", side / 4}, {"width", side * 2 / 3}, {"height", side / 2}, {"ellipse", true}}},
             {"layer.layerMask.revealSelection", Value::object()},
             {"layer.layerStyle.dropShadow", {{"opacity", 60}, {"distance", 40}, {"size", 60}}},
             {"type.create", {{"text", "Budget"}, {"size", 200}, {"color", "#ffffff"}}}})
      ASSERT_TRUE(serve.command(id, params).ok()) << id;
  }
  if (kind == "layers8") {
    ASSERT_TRUE(serve.command("layer.new.layer", {{"opacity", 0.5}}).ok());
    ASSERT_TRUE(serve.command("edit.fill", {{"contents", "gray"}, {"opacity", 60}}).ok());
    ASSERT_TRUE(serve.command("filter.noise.addNoise", {{"amount", 50}}).ok());
  }
}

struct Weighed {
  long needs_mb = -1;  // the weight its refusal states
  long beside_mb = 0;  // the peak of the save that ran, beside the session before it
  std::string saved;   // the error of that save, empty when it was written
};

// A save of a document of `kind` to `target` in a session of its own: first weighed, refused under
// the least preference (256 MB) beside a filler document of 256 MB, which leaves it no room; then,
// the filler closed and the preference raised, written.
Weighed weigh_and_save(const fs::path& dir, const std::string& kind, int side, const std::string& target,
                       const Value& params, std::vector<std::string> wrapper = limited()) {
  Serve serve(dir, std::move(wrapper));
  Weighed out;
  EXPECT_TRUE(serve.call("doc.new", {{"width", 4096}, {"height", 4096}, {"depth", 32}}).ok());
  EXPECT_TRUE(serve.command("filter.noise.addNoise", {{"amount", 100}}).ok());
  if (!make_file_kind(serve, dir, kind, side)) make(serve, kind, side);
  EXPECT_TRUE(serve.command("prefs.set", preference(256)).ok());
  Value save = params;
  save["path"] = (dir / ("weighed_" + target)).string();
  const Serve::Reply refused = serve.call("doc.save", save);
  out.needs_mb = needs_mb(refused.error());
  EXPECT_FALSE(fs::exists(dir / ("weighed_" + target))) << target;
  EXPECT_TRUE(serve.call("doc.close", {{"index", 0}}).ok());
  EXPECT_TRUE(serve.command("prefs.set", preference(65536)).ok());
  save["path"] = (dir / target).string();
  const Serve::Reply saved = serve.call("doc.save", save);
  out.beside_mb = saved.beside_mb;
  if (!saved.ok()) out.saved = saved.error();
  fs::remove(dir / target);
  return out;
}

class SaveWeights : public ::testing::Test {
 protected:
  SaveWeights() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-weights-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "an address-space limit cannot hold a sanitized program, and its resident memory is not ours";
#endif
  }
  ~SaveWeights() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

// One save of the weights' tables below, a test of its own: a document's kind and side, the file
// written, the save's parameters as JSON, and whether its weight is held below too.
struct WeightCase {
  const char* kind;
  int side;
  const char* target;
  const char* params = "{}";
  bool ceiling = true;
};

// kind_file_ext, then the parameters' letters and digits: rgb8_n_webp_quality8.
std::string case_name(const ::testing::TestParamInfo<WeightCase>& info) {
  std::string name = std::string(info.param.kind) + "_" + info.param.target;
  std::ranges::replace(name, '.', '_');
  if (std::string_view(info.param.params) != "{}") name += '_';
  for (const char c : std::string_view(info.param.params))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

class SaveWeightsOf : public SaveWeights, public ::testing::WithParamInterface<WeightCase> {
 protected:
  Weighed weigh() {
    const WeightCase& c = GetParam();
    const Weighed w =
        weigh_and_save(dir, c.kind, c.side, c.target, ostrel::base::json::parse(c.params).value());
    RecordProperty("weighed_mb", std::to_string(w.needs_mb));
    RecordProperty("held_mb", std::to_string(w.beside_mb));
    return w;
  }
};

// Every format's save of 3000 x 3000 noise is weighed at no less than the peak it reaches beside the
// document, and, for the writers whose working set the picture fixes, at no more than twice that
// peak and the road's fixed part. An AVIF is weighed for the content its encoder holds most
// for (a smooth sky), which noise is not: only its floor is held.
class EachFormat : public SaveWeightsOf {};

TEST_P(EachFormat, IsWeighedAtWhatItsSaveHolds) {
  const Weighed w = weigh();
  ASSERT_GT(w.needs_mb, 0);
  ASSERT_TRUE(w.saved.empty()) << w.saved;
  // A peak read from /proc moves with the pool's timing, the more the busier the machine: each
  // worker that ran a piece late keeps its allocator's arena a little longer (seen up to 7 MB on
  // a 60 MB save beside a full test run). A weight is short only past that.
  EXPECT_LE(w.beside_mb, w.needs_mb + 10 + w.needs_mb / 32);
  if (GetParam().ceiling) {
    EXPECT_LE(w.needs_mb, w.beside_mb * 2 + 96);
  }
}

constexpr const char* QUALITY8 = R"({"quality":8})";
INSTANTIATE_TEST_SUITE_P(
    Noise, EachFormat,
    ::testing::Values(WeightCase{"rgb8", 3000, "n.png"}, WeightCase{"rgb8", 3000, "n.jpg"},
                      WeightCase{"rgb8", 3000, "n.tif"}, WeightCase{"rgb8", 3000, "n.webp"},
                      WeightCase{"rgb8", 3000, "n.webp", QUALITY8}, WeightCase{"rgb8", 3000, "n.bmp"},
                      WeightCase{"rgb8", 3000, "n.dpx"}, WeightCase{"rgb8", 3000, "n.tga"},
                      WeightCase{"rgb8", 3000, "n.fits"}, WeightCase{"rgb8", 3000, "n.qoi"},
                      WeightCase{"rgb8", 3000, "n.exr"}, WeightCase{"rgb8", 3000, "n.hdr"},
                      WeightCase{"rgb8", 3000, "n.gif"}, WeightCase{"rgb8", 3000, "n.ppm"},
                      WeightCase{"rgb8", 3000, "n.psd"}, WeightCase{"rgb8", 3000, "n.ostrel"},
                      WeightCase{"rgb8", 3000, "n.ora"}, WeightCase{"rgb8", 3000, "n.pdf"},
                      WeightCase{"rgb8", 3000, "n.tif", R"({"tiffLayers":true})"},
                      WeightCase{"rgb8", 3000, "n.avif", QUALITY8, false},
                      WeightCase{"rgba8", 3000, "n.webp"}, WeightCase{"rgba8", 3000, "n.webp", QUALITY8},
                      WeightCase{"rgba8", 3000, "n.jpg"}, WeightCase{"rgba8", 3000, "n.bmp"},
                      WeightCase{"rgba8", 3000, "n.qoi"}, WeightCase{"rgba8", 3000, "n.exr"},
                      WeightCase{"rgba8", 3000, "n.gif"}, WeightCase{"layers8", 3000, "n.webp"},
                      WeightCase{"layers8", 3000, "n.bmp"}, WeightCase{"layers8", 3000, "n.pdf"},
                      WeightCase{"rgb16", 3000, "n.webp"}, WeightCase{"rgb16", 3000, "n.dpx"},
                      WeightCase{"rgb16", 3000, "n.png"},
                      WeightCase{"rgb16", 3000, "n.avif", QUALITY8, false},
                      WeightCase{"rgb16", 3000, "n.avif", "{}", false}, WeightCase{"rgb32", 3000, "n.png"},
                      WeightCase{"rgb32", 3000, "n.fits"}, WeightCase{"rgb32", 3000, "n.exr"},
                      WeightCase{"gray8", 3000, "n.webp"}, WeightCase{"gray8", 3000, "n.hdr"},
                      WeightCase{"cmyk8", 3000, "n.png"}, WeightCase{"cmyk8", 3000, "n.jpg"}),
    case_name);

// A document whose layer shows a Drop Shadow over the whole canvas, 8000 x 8000 (325 MB before
// saving): each writer that takes it is weighed within 64 MB below the peak its save reaches beside
// the document and twice that peak and 64 MB above it. The composites render such a layer a few rows
// at a time, each part's effect maps let go after it, where whole bands' maps once filled the effect
// cache and a PSD weighed at 178 MB took 1.2 GB.
class AnEffectsDocument : public SaveWeightsOf {};

TEST_P(AnEffectsDocument, IsWeighedAtWhatEachWriterHolds) {
  const Weighed w = weigh();
  ASSERT_GT(w.needs_mb, 0);
  ASSERT_TRUE(w.saved.empty()) << w.saved;
  EXPECT_GE(w.needs_mb, w.beside_mb - 64);
  EXPECT_LE(w.needs_mb, 2 * w.beside_mb + 64);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, AnEffectsDocument,
    ::testing::Values(WeightCase{"effects8", 8000, "n.psd"}, WeightCase{"effects8", 8000, "n.psb"},
                      WeightCase{"effects8", 8000, "n.tif", R"({"tiffLayers":true})"},
                      WeightCase{"effects8", 8000, "n.tif"}, WeightCase{"effects8", 8000, "n.ostrel"},
                      WeightCase{"effects8", 8000, "n.png"}, WeightCase{"effects8", 8000, "n.jpg"},
                      WeightCase{"effects8", 8000, "n.webp", R"({"quality":80})"},
                      WeightCase{"effects8", 8000, "n.gif"}, WeightCase{"effects8", 8000, "n.pdf"},
                      WeightCase{"effects8", 8000, "n.bmp"}, WeightCase{"effects8", 8000, "n.exr"},
                      WeightCase{"effects8", 8000, "n.webp"},
                      WeightCase{"effects8", 8000, "n.avif", R"({"quality":60})"},
                      WeightCase{"effects8", 8000, "n.avif"}),
    case_name);

// The writers whose working set follows the picture or the document, weighed within a quarter of
// what their save holds beside the document, both ways: each weight within 32 MB below that peak
// and a quarter and 64 MB above it, and the save written. Random colours a few to a run (or in
// 2 x 2 blocks) at 3000², whose short runs cost a lossless coder more than noise, and a new user's
// layered document with a smart object at 6000².
class Weights : public SaveWeightsOf {};

TEST_P(Weights, AreWithinAQuarterOfWhatTheSaveHolds) {
  const Weighed w = weigh();
  ASSERT_GT(w.needs_mb, 0);
  ASSERT_TRUE(w.saved.empty()) << w.saved;
  EXPECT_GE(w.needs_mb, w.beside_mb - 32);
  EXPECT_LE(w.needs_mb, w.beside_mb * 5 / 4 + 64);
}

// Each kind of picture through each of these writers.
std::vector<WeightCase> quarter_cases() {
  std::vector<WeightCase> out;
  for (const auto& [kind, side] : std::vector<std::pair<const char*, int>>{
           {"runs3", 3000}, {"runs4", 3000}, {"blocks2", 3000}, {"newuser", 6000}}) {
    for (const auto& [target, params] :
         std::vector<std::pair<const char*, const char*>>{{"n.webp", "{}"},
                                                          {"n.webp", R"({"quality":80})"},
                                                          {"n.avif", "{}"},
                                                          {"n.avif", R"({"quality":60})"},
                                                          {"n.exr", "{}"},
                                                          {"n.psd", "{}"},
                                                          {"n.tif", R"({"tiffLayers":true})"}})
      out.push_back({kind, side, target, params});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Pictures, Weights, ::testing::ValuesIn(quarter_cases()), case_name);

// Pictures a new user makes whose content a lossless coder or a layered document's effects weigh
// by: grey noise and greys four to a run as lossless WebP (a grey picture coded through its
// palette, where it was weighed as RGB noise at 1.8 times its peak), random colours five, six and
// eight to a run as lossless AVIF (weighed short of their peak as the busy share of their pixels
// fell), and a 6000² document with a masked layer's Drop Shadow and type as lossless WebP, OpenEXR
// and PSD.
std::vector<WeightCase> content_cases() {
  return {{"gray8", 3000, "n.webp"},    {"grayruns4", 3000, "n.webp"}, {"runs5", 3000, "n.avif"},
          {"runs6", 3000, "n.avif"},    {"runs8", 3000, "n.avif"},     {"ellipse8", 6000, "n.webp"},
          {"ellipse8", 6000, "n.exr"}, {"ellipse8", 6000, "n.psd"}};
}

INSTANTIATE_TEST_SUITE_P(Content, Weights, ::testing::ValuesIn(content_cases()), case_name);
// A 32-bit document's OpenEXR file, written from its bands: its chunks and bands, not the picture
// and the file.
INSTANTIATE_TEST_SUITE_P(LinearLight, Weights, ::testing::Values(WeightCase{"rgb32", 3000, "n.exr"}),
                         case_name);

// The megabytes a refusal says the memory budget leaves ("the memory budget leaves N MB"); -1
// without one.
long leaves_mb(const std::string& error) {
  constexpr std::string_view lead = "the memory budget leaves ";
  const std::size_t at = error.find(lead);
  if (at == std::string::npos) return -1;
  long mb = -1;
  const char* const digits = error.data() + at + lead.size();
  std::from_chars(digits, error.data() + error.size(), mb);
  return mb;
}

// The layers a writer renders for the file, and copies of a smart object: weighed within a quarter
// of what their saves hold, fill layers written a row at a time into the file's channels (a 6000²
// PSD under a fill layer once took 671 MB, a pattern's 1,101 MB, weighed 431), and the copies'
// contents weighed once, as the file embeds them once (50 copies were weighed at 15,839 MB).
std::vector<WeightCase> layered_cases() {
  std::vector<WeightCase> out;
  for (const char* kind : {"fill8", "pattern8"})
    for (const auto& [target, params] : std::vector<std::pair<const char*, const char*>>{
             {"n.psd", "{}"}, {"n.tif", R"({"tiffLayers":true})"}, {"n.png", "{}"}})
      out.push_back({kind, 6000, target, params});
  out.push_back({"shape8", 6000, "n.png"});
  for (const char* kind : {"smartdup5", "smartdup50"})
    for (const auto& [target, params] : std::vector<std::pair<const char*, const char*>>{
             {"n.psd", "{}"}, {"n.tif", R"({"tiffLayers":true})"}})
      out.push_back({kind, 0, target, params});
  return out;
}

INSTANTIATE_TEST_SUITE_P(RenderedLayers, Weights, ::testing::ValuesIn(layered_cases()), case_name);

// Each of those saves, in a session of its own beside a filler document of 256 MB (so that the least
// preference leaves it no room and its refusal states its weight), under a preference that leaves
// 64 MB above that weight: written, and the process never past the preference while it writes. What
// the documents hold is the preference less what a refusal says the budget leaves, once it leaves
// anything: a light save's own refusal seldom does, and an OpenRaster file of the same document,
// which weighs more than a gigabyte at 6000², is refused to learn it.
class ARenderedLayersSave : public SaveWeightsOf {};

TEST_P(ARenderedLayersSave, IsWrittenWithinAPreference64MbAboveItsWeight) {
  const WeightCase& c = GetParam();
  Serve serve(dir);
  ASSERT_TRUE(serve.call("doc.new", {{"width", 4096}, {"height", 4096}, {"depth", 32}}).ok());
  ASSERT_TRUE(serve.command("filter.noise.addNoise", {{"amount", 100}}).ok());
  ASSERT_TRUE(make_file_kind(serve, dir, c.kind, c.side));
  Value save = ostrel::base::json::parse(c.params).value();
  save["path"] = (dir / c.target).string();
  // The preference and what a save refused under it says: the weight and what the budget leaves.
  const auto refusal = [&](long mb, const Value& params) {
    EXPECT_TRUE(serve.command("prefs.set", preference(static_cast<int>(mb))).ok());
    const Serve::Reply refused = serve.call("doc.save", params);
    EXPECT_FALSE(refused.ok()) << params["path"] << " written under " << mb << " MB";
    return std::pair{needs_mb(refused.error()), leaves_mb(refused.error())};
  };
  const auto [needs, leaves] = refusal(256, save);
  ASSERT_GT(needs, 0);
  EXPECT_FALSE(fs::exists(dir / c.target));
  long held = leaves > 0 ? 256 - leaves : -1;
  if (held < 0 && c.side >= 6000) {
    const auto [heavy, left] = refusal(1024, Value{{"path", (dir / "held.ora").string()}});
    ASSERT_GT(heavy, 0);
    if (left > 0) held = 1024 - left;
  }
  for (long mb = 256 + needs / 2 + 1; held < 0 && mb < 4096; mb += needs / 2 + 1) {
    const auto [again, left] = refusal(mb, save);
    ASSERT_EQ(again, needs) << "one save, one weight";
    if (left > 0) held = mb - left;
  }
  ASSERT_GT(held, 0) << "no refusal said what the documents hold";
  const long preference_mb = held + needs + 64;
  ASSERT_TRUE(serve.command("prefs.set", preference(static_cast<int>(preference_mb))).ok());
  const Serve::Reply saved = serve.call("doc.save", save);
  EXPECT_TRUE(saved.ok()) << "under " << preference_mb << " MB: " << saved.error();
  EXPECT_LE(saved.peak_mb, preference_mb) << "weighed " << needs << " MB";
  RecordProperty("weighed_mb", std::to_string(needs));
  RecordProperty("preference_mb", std::to_string(preference_mb));
  RecordProperty("peak_mb", std::to_string(saved.peak_mb));
  fs::remove(dir / c.target);
}

INSTANTIATE_TEST_SUITE_P(RenderedLayers, ARenderedLayersSave, ::testing::ValuesIn(layered_cases()), case_name);

// The first line a peer's command prints, with its newline; empty when it prints none or fails.
std::string peer_line(const std::string& command) {
  FILE* peer = ::popen(command.c_str(), "r");
  if (!peer) return "";
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, peer) != nullptr;
  return ::pclose(peer) == 0 && read ? std::string(line) : std::string();
}

// Fifty copies of an edited smart object (the hostile smart_dup50_overweight.py) are written at the
// default preference, where each copy once weighed the contents again ("it needs 15839 MB"): psd-tools
// finds the 51 smart objects sharing one embedded file.
TEST_F(SaveWeights, FiftyCopiesOfAnEditedSmartObjectAreWrittenAtTheDefaultPreference) {
  Serve serve(dir);
  ASSERT_TRUE(make_file_kind(serve, dir, "smartdup50", 0));
  const fs::path saved = dir / "edup.psd";
  const Serve::Reply written = serve.call("doc.save", {{"path", saved.string()}});
  ASSERT_TRUE(written.ok()) << written.error();
  RecordProperty("beside_mb", std::to_string(written.beside_mb));
  OSTREL_NEED_PEERS("psd-tools");
  const std::string count =
      "/usr/bin/python3 -c \"import sys; from psd_tools import PSDImage; "
      "so = [l for l in PSDImage.open(sys.argv[1]).descendants() if l.kind == 'smartobject']; "
      "print(len(so), len({l.smart_object.unique_id for l in so}))\" '" +
      saved.string() + "'";
  EXPECT_EQ(peer_line(count), "51 1\n");
}

// An admitted save is never refused later for memory: each save of these pictures, in a session
// of its own that holds only the picture, is tried under the least preference and, while it is
// refused, again under a preference that leaves the memory budget just above the weight the
// refusal states (each refusal says what is left, which places the next try), and is then written:
// never refused inside its writer, where its blocks pass the account's ceiling ("not enough memory
// for a … image"). The ceiling leaves the save the preference less a small allowance for what the
// process holds outside the account, whatever the documents hold, so a picture that holds little
// leaves the least slack. The light writers go at 6000², where the least preference leaves less
// than most of them weigh.
class AnAdmittedSave : public SaveWeightsOf {};

TEST_P(AnAdmittedSave, IsWrittenUnderAPreferenceJustAboveItsWeight) {
  const WeightCase& c = GetParam();
  Serve serve(dir);
  if (!make_file_kind(serve, dir, c.kind, c.side)) make(serve, c.kind, c.side);
  Value save = ostrel::base::json::parse(c.params).value();
  save["path"] = (dir / c.target).string();
  constexpr long ABOVE_MB = 2;
  long preference_mb = 256, weight_mb = -1, room_mb = -1;
  std::string outcome = "not tried";
  for (int attempt = 0; attempt < 4; ++attempt) {
    ASSERT_TRUE(serve.command("prefs.set", preference(static_cast<int>(preference_mb))).ok());
    const Serve::Reply saved = serve.call("doc.save", save);
    if (saved.ok()) {
      outcome = "written";
      break;
    }
    outcome = saved.error();
    // Only the weighing before anything is made may refuse it.
    ASSERT_TRUE(outcome.starts_with("not enough memory to save ")) << "under " << preference_mb << " MB: " << outcome;
    EXPECT_FALSE(fs::exists(dir / c.target));
    const long needs = needs_mb(outcome), leaves = leaves_mb(outcome);
    ASSERT_GT(needs, 0) << outcome;
    ASSERT_GE(leaves, 0) << outcome;
    if (weight_mb >= 0) {
      EXPECT_EQ(needs, weight_mb) << "one save, one weight";
    }
    weight_mb = needs;
    // What the documents hold is the preference less what it leaves, once it leaves anything.
    preference_mb += leaves > 0 ? needs - leaves + ABOVE_MB : needs;
    room_mb = leaves > 0 ? needs + ABOVE_MB : -1;
  }
  EXPECT_EQ(outcome, "written");
  // A save weighed at less than the least preference leaves is written at once.
  if (weight_mb > 0) {
    EXPECT_GT(room_mb, 0) << "the budget was not brought to just above the weight";
  }
  RecordProperty("weighed_mb", std::to_string(weight_mb));
  RecordProperty("preference_mb", std::to_string(preference_mb));
  fs::remove(dir / c.target);
}

// Each of the quarter's writers on each picture: at 3000², and lossy WebP, PSD and layered TIFF at
// 6000².
std::vector<WeightCase> admitted_cases() {
  std::vector<WeightCase> out = quarter_cases();
  for (WeightCase& c : out) {
    const std::string_view target = c.target, params = c.params;
    const bool light = target == "n.psd" || target == "n.tif" || (target == "n.webp" && params != "{}");
    c.side = light ? 6000 : 3000;
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Pictures, AnAdmittedSave, ::testing::ValuesIn(admitted_cases()), case_name);

// Each of the content cases under a preference that leaves the memory budget 64 MB above the
// weight its refusal states: written, and the process's peak resident memory within that
// preference.
class WithinItsPreference : public SaveWeightsOf {};

TEST_P(WithinItsPreference, IsWrittenUnderAPreference64MbAboveItsWeight) {
  const WeightCase& c = GetParam();
  Serve serve(dir);
  if (!make_file_kind(serve, dir, c.kind, c.side)) make(serve, c.kind, c.side);
  Value save = ostrel::base::json::parse(c.params).value();
  save["path"] = (dir / c.target).string();
  // Refused under the least preference and, where the documents fill it, under one above what
  // they hold: the refusal then says what the budget leaves, which places the preference.
  long preference_mb = 256, needs = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(serve.command("prefs.set", preference(static_cast<int>(preference_mb))).ok());
    const Serve::Reply refused = serve.call("doc.save", save);
    ASSERT_FALSE(refused.ok()) << "written under " << preference_mb << " MB";
    needs = needs_mb(refused.error());
    const long leaves = leaves_mb(refused.error());
    ASSERT_GT(needs, 0) << refused.error();
    ASSERT_GE(leaves, 0) << refused.error();
    if (leaves > 0) {
      preference_mb += needs - leaves + 64;
      break;
    }
    preference_mb += needs;
  }
  ASSERT_TRUE(serve.command("prefs.set", preference(static_cast<int>(preference_mb))).ok());
  const Serve::Reply saved = serve.call("doc.save", save);
  ASSERT_TRUE(saved.ok()) << "under " << preference_mb << " MB: " << saved.error();
  EXPECT_LE(saved.peak_mb, preference_mb) << "weighed " << needs << " MB";
  RecordProperty("weighed_mb", std::to_string(needs));
  RecordProperty("preference_mb", std::to_string(preference_mb));
  RecordProperty("peak_mb", std::to_string(saved.peak_mb));
  fs::remove(dir / c.target);
}

INSTANTIATE_TEST_SUITE_P(Content, WithinItsPreference, ::testing::ValuesIn(content_cases()), case_name);

// Save for Web of the same document, which renders it a band at a time for each pass over its rows,
// is weighed, before the first band, within the same bounds of what it holds beside the run that
// made the document, in every web format: the run alone, the save refused under a preference the
// document already fills, and the save written. The runs take two processors: the weight counts
// each worker's scratch, which a wide pool on a busy machine does not all hold at once.
TEST_F(SaveWeights, SaveForWebOfAnEffectsDocumentIsWeighedAtWhatItHolds) {
  const cli::OnCpus two(2);
  std::vector<std::string> made = {"run",
                                   "--new",
                                   Value{{"width", 8000}, {"height", 8000}}.dump(),
                                   "--cmd",
                                   "filter.noise.addNoise",
                                   "--params",
                                   "{\"amount\":100}"};
  for (const char* id : {"layer.new.layer", "select.all", "edit.fillForeground", "select.deselect",
                         "layer.layerMask.revealAll", "layer.layerStyle.dropShadow"})
    made.insert(made.end(), {"--cmd", id});
  made.insert(made.end(), {"--cmd", "type.create", "--params", "{\"text\":\"Budget\",\"size\":200}"});
  const auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> words = made;
    words.insert(words.end(), more.begin(), more.end());
    return cli::run_limited(LIMIT, words, dir);
  };
  const cli::Limited alone = run({});
  ASSERT_EQ(alone.code, 0) << alone.err;
  std::ostringstream table;
  for (const char* format : {"jpeg", "png24", "gif", "png8"}) {
    const std::string target = (dir / (std::string("web.") + format)).string();
    const std::vector<std::string> web = {"--cmd", "file.export.saveForWebLegacy", "--params",
                                          Value{{"format", format}, {"path", target}}.dump()};
    std::vector<std::string> refused_words = {"--cmd", "prefs.set", "--params", preference(256).dump()};
    refused_words.insert(refused_words.end(), web.begin(), web.end());
    const cli::Limited refused = run(refused_words);
    const long weight = needs_mb(refused.err);
    EXPECT_FALSE(fs::exists(target)) << format;
    const cli::Limited written = run(web);
    ASSERT_EQ(written.code, 0) << format << ": " << written.err;
    const long beside = (written.peak_kib - alone.peak_kib) / 1024;
    table << format << ": weighed " << weight << " MB, held " << beside << " MB\n";
    ASSERT_GT(weight, 0) << format << ": " << refused.err;
    EXPECT_GE(weight, beside - 64) << format;
    EXPECT_LE(weight, 2 * beside + 64) << format;
    fs::remove(target);
  }
  RecordProperty("weights", table.str());
}

// One save, one weight, whichever road writes it: a 4096 x 4096 32-bit document (256 MB of tiles)
// under a 256 MB preference, written as lossless WebP (gathered whole, then libwebp's working set)
// and as BMP (the whole-picture road), is refused on every road with the weight serve's doc.save
// gives, and nothing is written. Layer > Export As and image assets hold a copy of the layer beside
// the document, and a batch the file it opens, so their preference leaves room for it.
TEST_F(SaveWeights, EveryRoadWeighsASaveAlike) {
  const Value big{{"width", 4096}, {"height", 4096}, {"depth", 32}};
  const std::string made = big.dump();
  const std::vector<std::string> noise = {
      "--new", made, "--cmd", "filter.noise.addNoise", "--params", "{\"amount\":100}"};
  const auto run = [&](int mb, std::vector<std::string> more) {
    std::vector<std::string> words = {"run"};
    words.insert(words.end(), noise.begin(), noise.end());
    words.insert(words.end(), {"--cmd", "prefs.set", "--params", preference(mb).dump()});
    words.insert(words.end(), more.begin(), more.end());
    return cli::run_limited(LIMIT, words, dir);
  };
  // The source file batch and convert open.
  const cli::Limited source = run(65536, {"--out", (dir / "source.tif").string()});
  ASSERT_EQ(source.code, 0) << source.err;
  for (const std::string format : {"webp", "bmp"}) {
    long weighed = -1;
    {
      Serve serve(dir);
      ASSERT_TRUE(serve.call("doc.new", big).ok());
      const Serve::Reply noised = serve.command("filter.noise.addNoise", {{"amount", 100}});
      ASSERT_TRUE(noised.ok());
      // One data set, which shows the one layer.
      const Value layer = noised.value["result"]["layer"];
      ASSERT_TRUE(
          serve
              .command(
                  "image.variables.define",
                  {{"defs", Value::array({{{"name", "shown"}, {"layer", layer}, {"type", "visibility"}}})}})
              .ok());
      ASSERT_TRUE(
          serve
              .command("image.variables.dataSets",
                       {{"dataSets", Value::array({{{"name", "one"},
                                                    {"values", Value::array({{{"variable", "shown"},
                                                                              {"kind", "visibility"},
                                                                              {"value", true}}})}}})}})
              .ok());
      ASSERT_TRUE(serve.command("prefs.set", preference(256)).ok());
      const Serve::Reply saved = serve.call("doc.save", {{"path", (dir / ("s." + format)).string()}});
      weighed = needs_mb(saved.error());
      ASSERT_GT(weighed, 0) << format << ": " << saved.error();
      for (const char* method : {"doc.exportLayers", "doc.exportDataSets"}) {
        const Serve::Reply exported =
            serve.call(method, {{"dir", (dir / method).string()}, {"format", format}});
        EXPECT_EQ(needs_mb(exported.error()), weighed) << method << " " << format << ": " << exported.error();
      }
    }
    struct Road {
      std::string name;
      cli::Limited outcome;
    };
    fs::create_directories(dir / "files");
    std::vector<Road> roads = {
        {"run --out", run(256, {"--out", (dir / ("r." + format)).string()})},
        {"Layers to Files", run(256, {"--cmd", "file.export.layersToFiles", "--params",
                                      Value{{"dir", (dir / "files").string()}, {"format", format}}.dump()})},
        // The file a batch opens is weighed as it opens, beside the run's document.
        {"batch", run(800, {"--cmd", "file.automate.batch", "--params",
                            Value{{"input", Value::array({(dir / "source.tif").string()})},
                                  {"output", (dir / "files").string()},
                                  {"format", format},
                                  {"steps", Value::array()}}
                                .dump()})},
        {"Layer > Export As", run(800, {"--cmd", "layer.exportAs", "--params",
                                        Value{{"path", (dir / ("e." + format)).string()}}.dump()})},
        // convert keeps to the budget of the default preferences, which the address space bounds here.
        {"convert",
         cli::run_limited(GiB, {"convert", (dir / "source.tif").string(), (dir / ("c." + format)).string()},
                          dir)}};
    if (format == "webp") {
      roads.push_back(
          {"Quick Export", run(256, {"--cmd", "file.export.exportPreferences", "--params",
                                     "{\"quickExportFormat\":\"webp\"}", "--cmd", "file.export.quickExport",
                                     "--params", Value{{"path", (dir / "q.webp").string()}}.dump()})});
      roads.push_back(
          {"image assets", run(800, {"--cmd", "layer.renameLayer", "--params", "{\"name\":\"a.webp\"}",
                                     "--cmd", "file.generate.imageAssets", "--params",
                                     Value{{"on", true}, {"dir", (dir / "assets").string()}}.dump()})});
    }
    for (const Road& road : roads) {
      EXPECT_EQ(needs_mb(road.outcome.err + road.outcome.out), weighed)
          << road.name << " " << format << ": " << road.outcome.err << road.outcome.out;
    }
    std::vector<std::string> written;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == "." + format) written.push_back(e.path().string());
    EXPECT_TRUE(written.empty()) << format << ": " << written.front();
  }
}

// The hostile fixtures of saves past a memory preference, on serve: a 12000 x 12000 noise document
// saved as lossless WebP under 2,400 MB is refused before the writer starts, where it once took the
// server to 5.2 GB; as DPX and BMP under 2,000 MB both are written (they were refused by the weight of
// another road); a smart object of a 30000 x 60000 native document placed into a small one is saved
// as PSD and .ostrel under 2,048 MB (the PSD was refused for memory after it began). The server stays
// within the preference and 200 MB.
TEST_F(SaveWeights, HostileSavesPastAPreferenceAreRefusedOrWrittenWithinIt) {
  struct Fixture {
    const char* file;
    int preference_mb;
    std::vector<bool> written;  // of its saves, in order
  };
  for (const Fixture& fixture : {Fixture{"webp_save_past_budget.jsonl", 2400, {false}},
                                 Fixture{"dpx_bmp_refused_that_fits.jsonl", 2000, {true, true}},
                                 Fixture{"smart_object_document_save_psd.jsonl", 2048, {true, true, true}}}) {
    std::ifstream in(fs::path(OSTREL_CLI_HOSTILE) / fixture.file);
    Serve serve(dir);
    std::size_t saves = 0;
    long peak = 0;
    // A file saved may be opened or placed by a later request: all go at the end.
    std::vector<fs::path> written_files;
    for (std::string line; std::getline(in, line);) {
      Value request = ostrel::base::json::parse(line).value_or(Value());
      ASSERT_TRUE(request.is_object()) << fixture.file;
      Value params = request["params"];
      const std::string method = request["method"];
      if (method == "doc.save") params["path"] = (dir / params["path"].get<std::string>()).string();
      const Serve::Reply reply = serve.call(method, params);
      peak = std::max(peak, reply.peak_mb);
      if (method != "doc.save") {
        ASSERT_TRUE(reply.ok()) << fixture.file << " " << method << ": " << reply.error();
        continue;
      }
      ASSERT_LT(saves, fixture.written.size()) << fixture.file;
      const bool written = fixture.written[saves++];
      EXPECT_EQ(reply.ok(), written) << fixture.file << " " << params["path"] << ": " << reply.error();
      EXPECT_EQ(fs::exists(params["path"].get<std::string>()), written) << fixture.file;
      if (!written) {
        EXPECT_TRUE(reply.error().starts_with("not enough memory to save ")) << reply.error();
        EXPECT_TRUE(reply.error().ends_with("; nothing was written")) << reply.error();
      }
      EXPECT_LT(reply.peak_mb, fixture.preference_mb + 200) << fixture.file << " " << params["path"];
      written_files.push_back(params["path"].get<std::string>());
    }
    for (const fs::path& file : written_files) fs::remove(file);
    EXPECT_EQ(saves, fixture.written.size()) << fixture.file;
    RecordProperty(std::string(fixture.file) + " peak_mb", std::to_string(peak));
  }
}

// A 1-bit palette PNG of side x side pixels of one colour, deflated row by row: a few kilobytes.
std::string palette_png(std::uint32_t side) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc =
        static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
  };
  z_stream z{};
  deflateInit(&z, 9);
  std::string row(1 + (side + 7) / 8, '\0'), packed;
  std::vector<unsigned char> out(1 << 16);
  for (std::uint32_t y = 0; y < side; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, y + 1 == side ? Z_FINISH : Z_NO_FLUSH);
      packed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be32(side) + be32(side) + std::string("\x01\x03\0\0\0", 5)) +
         chunk("PLTE", "\x30\x60\x90\xff\xff\xff") + chunk("IDAT", packed) + chunk("IEND", "");
}

// A smart object placed from a 10000 x 10000 PNG into a 64 x 48 document under a 2,048 MB preference
// (the hostile smart_object_place_save_psd.jsonl, at a side whose place fits the preference): its
// PSD, layered TIFF and flat PNG each hold a few megabytes beside the document, the source's size
// read from its header, where opening it again took a gigabyte here (6 GB at 30000 x 30000). The
// PSD keeps the source's size, and reopens. Once the smart object has a filter, the source is drawn
// whole for the file, and the PSD is weighed with it: refused at once.
TEST_F(SaveWeights, ASmartObjectsSourceIsReadOnlyForWhatTheFileNeeds) {
  std::ofstream(dir / "placed.png", std::ios::binary) << palette_png(10000);
  Serve serve(dir);
  ASSERT_TRUE(serve.command("prefs.set", preference(2048)).ok());
  ASSERT_TRUE(serve.call("doc.new", {{"width", 64}, {"height", 48}}).ok());
  const Serve::Reply placed = serve.call("doc.place", {{"path", (dir / "placed.png").string()}});
  ASSERT_TRUE(placed.ok()) << placed.error();
  for (const Value& save :
       {Value{{"path", "p.psd"}}, Value{{"path", "p.tif"}, {"tiffLayers", true}}, Value{{"path", "p.png"}}}) {
    Value params = save;
    params["path"] = (dir / save["path"].get<std::string>()).string();
    const Serve::Reply saved = serve.call("doc.save", params);
    ASSERT_TRUE(saved.ok()) << params["path"] << ": " << saved.error();
    EXPECT_LT(saved.beside_mb, 64) << params["path"];
  }
  ASSERT_TRUE(serve.call("doc.open", {{"path", (dir / "p.psd").string()}}).ok());
  const Serve::Reply layers = serve.command("layer.list");
  EXPECT_NE(layers.value.dump().find("\"Smart Object\""), std::string::npos) << layers.value.dump();
  ASSERT_TRUE(serve.call("doc.select", {{"index", 0}}).ok());
  ASSERT_TRUE(serve.command("filter.blur.gaussianBlur", {{"radius", 2}}).ok());
  const Serve::Reply filtered = serve.call("doc.save", {{"path", (dir / "f.psd").string()}});
  EXPECT_FALSE(filtered.ok());
  EXPECT_GT(needs_mb(filtered.error()), 3000) << filtered.error();
  EXPECT_LT(filtered.beside_mb, 64);
  EXPECT_FALSE(fs::exists(dir / "f.psd"));
}

// A smart object whose contents are a native document goes into a PSD or a layered TIFF as a PSB made
// in memory: placed from a 30000 x 60000 canvas of one colour, each save is weighed at what that file
// takes (rows of one pixel pack to runs), within 64 MB below the peak the save reaches and twice it and
// 64 MB above, refused under a preference too small for it and written under one that holds it.
TEST_F(SaveWeights, ANativeSmartObjectIsWeighedAtThePsbItIsWrittenAs) {
  Serve serve(dir);
  ASSERT_TRUE(serve.call("doc.new", {{"width", 64}, {"height", 48}}).ok());
  ASSERT_TRUE(serve.command("image.canvasSize", {{"width", 30000}, {"height", 60000}}).ok());
  ASSERT_TRUE(serve.call("doc.save", {{"path", (dir / "big.ostrel").string()}}).ok());
  ASSERT_TRUE(serve.call("doc.close", Value::object()).ok());
  ASSERT_TRUE(serve.call("doc.new", {{"width", 64}, {"height", 48}}).ok());
  const Serve::Reply placed = serve.call("doc.place", {{"path", (dir / "big.ostrel").string()}});
  ASSERT_TRUE(placed.ok()) << placed.error();
  for (const Value& save : {Value{{"path", "p.psd"}}, Value{{"path", "p.tif"}, {"tiffLayers", true}}}) {
    Value params = save;
    params["path"] = (dir / save["path"].get<std::string>()).string();
    ASSERT_TRUE(serve.command("prefs.set", preference(256)).ok());
    const Serve::Reply refused = serve.call("doc.save", params);
    const long needs = needs_mb(refused.error());
    ASSERT_GT(needs, 0) << refused.error();
    EXPECT_FALSE(fs::exists(params["path"].get<std::string>()));
    ASSERT_TRUE(serve.command("prefs.set", preference(2048)).ok());
    const Serve::Reply saved = serve.call("doc.save", params);
    ASSERT_TRUE(saved.ok()) << params["path"] << ": " << saved.error();
    EXPECT_GE(needs, saved.beside_mb - 64) << params["path"];
    EXPECT_LE(needs, 2 * saved.beside_mb + 64) << params["path"];
    RecordProperty(save["path"].get<std::string>(), "weighed " + std::to_string(needs) + " MB, held " +
                                                        std::to_string(saved.beside_mb) + " MB");
    fs::remove(params["path"].get<std::string>());
  }
}

// A JPEG whose temporary folder is full keeps the strips' symbols it would write there in memory:
// that is weighed with the save, so 3000 x 3000 noise at the default quality (its colour kept whole)
// is weighed at the symbols more than with a folder of room, and its peak stays within what it is
// weighed at. Both folders are file systems of their own (256 MB, and 1 MB filled up), mounted where
// only the test's own processes see them; without the right to mount one the test is skipped.
TEST_F(SaveWeights, AJpegWhoseTemporaryFolderIsFullIsWeighedWithItsSymbols) {
  const auto in_folder = [&](const std::string& name, const std::string& size, bool fill) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    const std::string mount = "mount -t tmpfs -o size=" + size + " tmpfs '" + folder.string() + "'";
    const std::string filled = fill ? "cat /dev/zero > '" + folder.string() + "/fill' 2>/dev/null; " : "";
    return std::vector<std::string>{"unshare",
                                    "--mount",
                                    "--propagation",
                                    "private",
                                    "sh",
                                    "-c",
                                    mount + " && { " + filled + "TMPDIR='" + folder.string() +
                                        "' exec prlimit --as=" + std::to_string(LIMIT) + " -- \"$@\"; }",
                                    "sh"};
  };
  if (std::system(
          "unshare --mount --propagation private sh -c 'mount -t tmpfs tmpfs /mnt' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "a private file system cannot be mounted here";
  const Weighed roomy =
      weigh_and_save(dir, "rgb8", 3000, "j.jpg", Value::object(), in_folder("roomy", "256m", false));
  const Weighed filled =
      weigh_and_save(dir, "rgb8", 3000, "j.jpg", Value::object(), in_folder("full", "1m", true));
  ASSERT_TRUE(roomy.saved.empty()) << roomy.saved;
  ASSERT_TRUE(filled.saved.empty()) << filled.saved;
  // The symbols of 3000 x 3000 pixels of three components at most: 110 MB.
  EXPECT_GE(filled.needs_mb, roomy.needs_mb + 100) << roomy.needs_mb;
  EXPECT_LE(filled.beside_mb, filled.needs_mb);
  EXPECT_LE(roomy.beside_mb, roomy.needs_mb);
  RecordProperty("weighed_mb",
                 std::to_string(roomy.needs_mb) + " with room, " + std::to_string(filled.needs_mb) + " full");
  RecordProperty("held_mb", std::to_string(roomy.beside_mb) + " with room, " +
                                std::to_string(filled.beside_mb) + " full");
}

// A 4-layer 8-bit Photoshop file of side x side pixels at `path`: a layer of RGB noise stored raw,
// three layers of one grey each at half opacity and a merged image of one grey, in PackBits: three
// bytes a pixel. Written as it is made, so that this process never holds the file: a program this
// test starts afterwards reports this process's peak as its own.
void write_four_layer_psd(const fs::path& path, std::uint32_t side) {
  const auto be = [](std::uint64_t v, int n) {
    std::string out(static_cast<std::size_t>(n), '\0');
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * (n - 1 - i)));
    return out;
  };
  std::string row;  // one grey row in PackBits, the grey put in below
  for (std::uint32_t left = side; left > 0;) {
    const std::uint32_t n = std::min<std::uint32_t>(128, left);
    row += n > 1 ? static_cast<char>(257 - n) : '\0';
    row += '\0';
    left -= n;
  }
  const std::uint64_t raw_bytes = 2 + std::uint64_t{side} * side;
  const std::uint64_t packed_bytes = 2 + std::uint64_t{side} * (2 + row.size());
  std::ofstream out(path, std::ios::binary);
  const auto packed = [&](std::uint8_t grey, std::uint32_t planes) {
    out << be(1, 2);
    for (std::uint32_t i = 0; i < planes * side; ++i) out << be(row.size(), 2);
    std::string r = row;
    for (std::size_t i = 1; i < r.size(); i += 2) r[i] = static_cast<char>(grey);
    for (std::uint32_t i = 0; i < planes * side; ++i) out << r;
  };
  std::string records;
  std::uint64_t channels = 0;
  for (int layer = 0; layer < 4; ++layer) {
    records += be(0, 4) + be(0, 4) + be(side, 4) + be(side, 4) + be(4, 2);
    for (const int id : {-1, 0, 1, 2}) {
      const std::uint64_t bytes = layer == 0 && id >= 0 ? raw_bytes : packed_bytes;
      records += be(static_cast<std::uint16_t>(static_cast<std::int16_t>(id)), 2) + be(bytes, 4);
      channels += bytes;
    }
    const std::string name = "\x02L" + std::to_string(layer) + std::string(1, '\0');
    records += "8BIMnorm" + std::string(1, static_cast<char>(layer == 0 ? 255 : 128)) + std::string(3, '\0') +
               be(8 + name.size(), 4) + be(0, 4) + be(0, 4) + name;
  }
  const std::uint64_t info = 2 + records.size() + channels + (records.size() + channels) % 2;
  out << "8BPS" << be(1, 2) << std::string(6, '\0') << be(3, 2) << be(side, 4) << be(side, 4) << be(8, 2)
      << be(3, 2) << be(0, 4) << be(0, 4) << be(4 + info + 4, 4) << be(info, 4) << be(4, 2) << records;
  std::uint32_t noise = 1;
  std::string band(std::size_t{1} << 16, '\0');
  for (int layer = 0; layer < 4; ++layer) {
    for (const int id : {-1, 0, 1, 2}) {
      if (layer != 0 || id < 0) {
        packed(id < 0 ? 255 : static_cast<std::uint8_t>(40 * layer + 10 * id), 1);
        continue;
      }
      out << be(0, 2);
      for (std::uint64_t left = raw_bytes - 2; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, band.size()));
        for (std::size_t i = 0; i < n; ++i) {
          noise = noise * 1664525u + 1013904223u;
          band[i] = static_cast<char>(noise >> 24);
        }
        out.write(band.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
  }
  if ((records.size() + channels) % 2) out << '\0';
  out << be(0, 4);
  packed(128, 3);
}

// A smart object holds its source as the file: a 4000 x 4000 four-layer Photoshop file (48 MB) placed
// at 10 % into a 400 x 400 document leaves the session holding the file and the placed pixels, not the
// layers it was decoded into (once 470 MB more); its PSD is written from the bytes the session holds,
// within 64 MB beside it, and psd-tools finds the file in it unchanged; Edit Contents still opens its
// four layers. What it holds is counted with the open documents: a refusal under a 256 MB preference
// leaves no more than what the file leaves of it.
TEST_F(SaveWeights, ASmartObjectHoldsItsSourceAsTheFile) {
  const fs::path source = dir / "four.psd";
  write_four_layer_psd(source, 4000);
  const long file_mb = static_cast<long>(fs::file_size(source) >> 20);
  Serve serve(dir);
  ASSERT_TRUE(serve.call("doc.new", {{"width", 400}, {"height", 400}}).ok());
  const long before = serve.resident_mb();
  const Serve::Reply placed = serve.call("doc.place", {{"path", source.string()}, {"scale", 10}});
  ASSERT_TRUE(placed.ok()) << placed.error();
  const long composite_mb = 400 * 400 * 4 >> 20;
  EXPECT_LE(serve.resident_mb() - before, file_mb + composite_mb + 64) << "the file is " << file_mb << " MB";
  RecordProperty("held_after_place_mb", std::to_string(serve.resident_mb() - before));

  const fs::path saved = dir / "placed.psd";
  const Serve::Reply written = serve.call("doc.save", {{"path", saved.string()}});
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_LE(written.beside_mb, 64);
  RecordProperty("psd_save_beside_mb", std::to_string(written.beside_mb));
  OSTREL_NEED_PEERS("psd-tools");
  const std::string count =
      "/usr/bin/python3 -c \"import sys; from psd_tools import PSDImage; "
      "src = open(sys.argv[2], 'rb').read(); "
      "print(sum(l.smart_object.data == src for l in PSDImage.open(sys.argv[1]).descendants() "
      "if l.kind == 'smartobject'))\" '" +
      saved.string() + "' '" + source.string() + "'";
  EXPECT_EQ(peer_line(count), "1\n");

  ASSERT_TRUE(serve.command("layer.smartObjects.editContents").ok());
  const Serve::Reply layers = serve.command("layer.list");
  ASSERT_TRUE(layers.ok()) << layers.error();
  std::vector<std::string> names;
  for (const Value& layer : layers.value["result"]["layers"]) names.push_back(layer["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"L3", "L2", "L1", "L0"}));
  ASSERT_TRUE(serve.call("doc.close", Value::object()).ok());

  ASSERT_TRUE(serve.command("prefs.set", preference(256)).ok());
  const Serve::Reply refused = serve.call("doc.open", {{"path", source.string()}});
  ASSERT_FALSE(refused.ok());
  const std::string::size_type leaves = refused.error().find("the memory budget leaves ");
  ASSERT_NE(leaves, std::string::npos) << refused.error();
  EXPECT_LE(std::stol(refused.error().substr(leaves + 25)), 256 - file_mb) << refused.error();

  // Each save that carries the file is weighed at no less than what it holds beside the session: its
  // weight as a refusal states it beside a filler document that leaves no room, then its peak once
  // the filler is closed.
  for (const Value& save : {Value{{"path", "w.psd"}}, Value{{"path", "w.tif"}, {"tiffLayers", true}},
                            Value{{"path", "w.ostrel"}}}) {
    Value params = save;
    params["path"] = (dir / save["path"].get<std::string>()).string();
    ASSERT_TRUE(serve.command("prefs.set", preference(65536)).ok());
    ASSERT_TRUE(serve.call("doc.new", {{"width", 4096}, {"height", 4096}, {"depth", 32}}).ok());
    ASSERT_TRUE(serve.command("filter.noise.addNoise", {{"amount", 100}}).ok());
    ASSERT_TRUE(serve.call("doc.select", {{"index", 0}}).ok());
    ASSERT_TRUE(serve.command("prefs.set", preference(256)).ok());
    const long needs = needs_mb(serve.call("doc.save", params).error());
    ASSERT_GT(needs, 0) << params["path"];
    ASSERT_TRUE(serve.call("doc.close", {{"index", 1}}).ok());
    ASSERT_TRUE(serve.command("prefs.set", preference(65536)).ok());
    const Serve::Reply written = serve.call("doc.save", params);
    ASSERT_TRUE(written.ok()) << params["path"] << ": " << written.error();
    EXPECT_GE(needs, written.beside_mb - 32) << params["path"];
    RecordProperty(save["path"].get<std::string>(), "weighed " + std::to_string(needs) + " MB, held " +
                                                        std::to_string(written.beside_mb) + " MB");
    fs::remove(params["path"].get<std::string>());
  }
}

}  // namespace
