// Print through its command ids: the page layout, PDF files read back by qpdf and drawn by
// pdftoppm, lp and lpstat as scripts first on PATH, and print servers on the loopback address.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "fake_ipp_server.hpp"
#include "real_print_servers.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/cmds/print.hpp"
#include "print_cmds.hpp"
#include "document_edits.hpp"
#include "session_test.hpp"

namespace ostrel::cmds::print_cmds {
namespace {

using base::json::Value;
namespace test = engine::test;

// Reads bytes unchanged, which the PDF and PPM data need. A file that cannot be opened gives an
// empty string, so a missing file shows up in the caller's comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Zero means the command ran and succeeded; callers compare with zero and do not decode other
// values.
int sh(const std::string& command) { return std::system(command.c_str()); }

// An environment variable set for one test, restored afterwards.
class EnvGuard {
 public:
  // A null value removes the variable for the guard's lifetime. The old value is copied first,
  // because setenv may invalidate the pointer that getenv returned.
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Guards on the same variable nest: the later one is destroyed first and puts back the earlier
  // one's value, then the earlier one restores the original.
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text, so the name must outlive the guard; the tests pass string
  // literals.
  const char* name_;
  // Empty means the variable did not exist, which is not the same as existing with an empty value.
  std::optional<std::string> old_;
};

// One layer filled edge to edge with an opaque color, red except in grayscale. The last number of
// each pixel is alpha, so grayscale takes two values, RGB four and CMYK five.
doc::Document photo(color::ColorMode mode = color::ColorMode::Rgb, std::uint32_t w = 30, std::uint32_t h = 20) {
  doc::Document d("Poster", w, h, mode, color::SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 1", color::PixelFormat{mode, color::SampleType::U8, true});
  std::vector<float> px;
  if (mode == color::ColorMode::Grayscale) px = {0.25f, 1};
  else if (mode == color::ColorMode::Cmyk) px = {0, 1, 1, 0, 1};
  else px = {1, 0, 0, 1};
  layer.content.raster()->fill_rect(geom::Rect{0, 0, std::int32_t(w), std::int32_t(h)}, px);
  d.layers.push_back(std::move(layer));
  return d;
}

// Each test starts with the red 30 by 20 photo as the active document and an empty folder for
// scripts. PATH stays untouched until a test installs its first script.
class Print : public test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    test::open(session, photo());
    bin = at("bin");
    std::filesystem::create_directories(bin);
  }
  // A script first on PATH for the rest of the test.
  void tool(const std::string& name, const std::string& body) {
    // Installing a script under the same name again overwrites it, so one test can run through
    // several behaviors of lp.
    const std::string path = bin + "/" + name;
    // The stream is a temporary that closes at the end of this statement. The file must be
    // complete and no longer open for writing before it is executed.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    // PATH is changed once, however many scripts follow. The old PATH stays behind the folder, so
    // cat, qpdf and pdftoppm are still found.
    if (!path_) path_.emplace("PATH", (bin + ":" + std::getenv("PATH")).c_str());
  }
  // An lp that keeps its words and its standard input in the scratch folder.
  void fake_lp() {
    // The script finds the scratch folder from its own location, one level above bin. Printing
    // each argument on its own line keeps the boundaries visible, and cat drains the input so that
    // the sender can finish writing.
    tool("lp", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../lp.args\"\ncat > \"$(dirname \"$0\")/../lp.pdf\"\n"
               "echo 'request id is Office-12 (0 file(s))'\n");
  }
  // qpdf exits with zero only when it finds neither errors nor warnings, so a file it merely warns
  // about fails too.
  bool qpdf_ok(const std::string& path) { return sh("qpdf --check '" + path + "' >/dev/null 2>&1") == 0; }
  // The page drawn by pdftoppm at 72 dpi: the RGB of one point from the top-left corner.
  std::array<int, 3> drawn(const std::string& pdf, int x, int y) {
    // At 72 dpi one pixel is one point, and -singlefile keeps a page number out of the output
    // name. Here y counts down from the top, whereas the layout's y counts up from the bottom.
    const std::string out = at("drawn");
    EXPECT_EQ(sh("pdftoppm -r 72 -singlefile '" + pdf + "' '" + out + "'"), 0);
    const std::string ppm = slurp(out + ".ppm");
    std::size_t at_ = 2;  // past "P6"
    int fields[3] = {};
    // Reads width, height and maximum value from the PPM header; stoi stops at the first character
    // after the digits.
    for (int& f : fields) {
      while (!std::isdigit(static_cast<unsigned char>(ppm[at_]))) ++at_;
      f = std::stoi(ppm.substr(at_));
      while (std::isdigit(static_cast<unsigned char>(ppm[at_]))) ++at_;
    }
    // One whitespace byte separates the header from the pixels, which are three bytes each in rows
    // from the top. On a page 100 wide, point (5, 5) starts 3 * (5 * 100 + 5) = 1515 bytes into
    // the data.
    const std::size_t data = at_ + 1 + std::size_t(3) * (std::size_t(y) * fields[0] + x);
    // Without the cast, a byte of 255 would come out as -1 where char is signed.
    return {static_cast<unsigned char>(ppm[data]), static_cast<unsigned char>(ppm[data + 1]),
            static_cast<unsigned char>(ppm[data + 2])};
  }
  std::string bin;
  // Set by the first script a test installs. Its destruction with the fixture restores PATH before
  // the next test.
  std::optional<EnvGuard> path_;
};

TEST(PrintLayout, PaperOrientationScaleAndPosition) {
  // At 300 dpi this is 10 by 5 inches, 720 by 360 points: wider than a letter page, so the cases
  // show what happens when the image does not fit.
  doc::Document d = photo(color::ColorMode::Rgb, 3000, 1500);
  d.resolution_dpi = 300;
  const auto lay = [&](std::string_view params) { return layout(d, Value::parse(params), "file.print"); };
  // Reads the error straight away, so it is meant for parameters that must fail.
  const auto refused = [&](std::string_view params) { return lay(params).error().message(); };
  const std::string unknown = "invalid parameters for `file.print`: unknown paper `A4 ` (letter|legal|tabloid|a3|a4|a5|4x6|5x7)";
  // The paper name is not trimmed, so the trailing space makes it unknown; its case does not
  // matter, as the next check shows.
  EXPECT_EQ(refused(R"({"paper":"A4 "})"), unknown);
  EXPECT_EQ(lay(R"({"paper":"A4"})")->paper_width, 595.28);
  // A side of exactly 36 points is still too small, while 36.5 passes below. An entry that is not
  // a number gets the same message, and a list of the wrong length gets the one about the form.
  const struct {
    const char* params;
    const char* error;
  } errors[] = {{R"({"paper":[400,36]})", "paper is too small"},
                {R"({"paper":[600,"x"]})", "paper is too small"},
                {R"({"paper":[600]})", "paper is a name or [width, height] in points"},
                {R"({"paper":5})", "paper is a name or [width, height] in points"}};
  for (const auto& e : errors) EXPECT_EQ(refused(e.params), std::string("invalid parameters for `file.print`: ") + e.error);
  EXPECT_TRUE(lay(R"({"paper":[400,36.5]})"));

  // Positions are in points from the bottom-left corner. Centered on letter, x is (612 - 720) / 2
  // = -54: an oversized image hangs over the edges unless fitting is asked for. Fitting leaves 18
  // points on each side, (612 - 36) / 720 = 0.8, or 36 with registration marks, 540 / 720 = 0.75.
  // Offsets are in inches from the top-left: top 1 gives y = 792 - 360 - 72 = 360. An unusable
  // scale counts as 100 percent, and custom paper is not turned.
  const struct {
    const char* params;
    double paper_w, paper_h, x, y, w, h, scale;
  } cases[] = {
      {"null", 612, 792, -54, 216, 720, 360, 1},
      {R"({"paper":"a4","orientation":"landscape"})", 841.89, 595.28, 60.945, 117.64, 720, 360, 1},
      {R"({"paper":[800,400],"orientation":"portrait"})", 800, 400, 40, 20, 720, 360, 1},
      {R"({"scale":0})", 612, 792, -54, 216, 720, 360, 1},
      {R"({"scale":"200"})", 612, 792, -54, 216, 720, 360, 1},
      {R"({"scale":50})", 612, 792, 126, 306, 360, 180, 0.5},
      {R"({"scaleToFit":true})", 612, 792, 18, 252, 576, 288, 0.8},
      {R"({"scaleToFit":true,"registrationMarks":true})", 612, 792, 36, 261, 540, 270, 0.75},
      {R"({"center":false})", 612, 792, 0, 432, 720, 360, 1},
      {R"({"center":false,"top":1,"left":0.5})", 612, 792, 36, 360, 720, 360, 1},
  };
  for (const auto& c : cases) {
    auto l = lay(c.params);
    // Stops here on a refusal, since the checks below read the layout.
    ASSERT_TRUE(l) << c.params;
    EXPECT_NEAR(l->paper_width, c.paper_w, 1e-9) << c.params;
    EXPECT_NEAR(l->paper_height, c.paper_h, 1e-9) << c.params;
    EXPECT_NEAR(l->x, c.x, 1e-9) << c.params;
    EXPECT_NEAR(l->y, c.y, 1e-9) << c.params;
    EXPECT_NEAR(l->width, c.w, 1e-9) << c.params;
    EXPECT_NEAR(l->height, c.h, 1e-9) << c.params;
    EXPECT_NEAR(l->scale, c.scale, 1e-12) << c.params;
  }
  // Resolutions below 1 dpi count as 1, so the width is 3000 * 72 points and not twice that.
  d.resolution_dpi = 0.5f;
  EXPECT_EQ(lay("{}")->width, 3000 * 72.0);
}

TEST_F(Print, ToAFileReadBackByQpdfAndPdftoppm) {
  const std::string pdf = at("out.pdf");
  const Value r = ok("file.print", R"({"output":")" + pdf + R"(","paper":[100,100]})");
  EXPECT_EQ(r["pdf"], pdf);
  // Naming an output file without asking to send only writes the file, so there is no command and
  // no backend to report.
  EXPECT_EQ(r["sent"], false);
  EXPECT_TRUE(r["command"].is_null());
  EXPECT_TRUE(r["backend"].is_null());
  EXPECT_EQ(r["bytes"], std::filesystem::file_size(pdf));
  // The photo is 30 by 20 points on a page of 100: (100 - 30) / 2 = 35 and (100 - 20) / 2 = 40.
  EXPECT_EQ(r["imageRect"], Value::parse("[35,40,30,20]"));
  EXPECT_EQ(r["color"], Value::parse(R"({"colorHandling":"printerManages"})"));
  ASSERT_TRUE(qpdf_ok(pdf));
  // The middle of the page lies inside the image, which spans 35 to 65 across and 40 to 60 down;
  // the corner checked next lies outside.
  EXPECT_EQ(drawn(pdf, 50, 50), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(drawn(pdf, 5, 5), (std::array<int, 3>{255, 255, 255}));
  // Mirrored for transfer printing: still the same red image, the page otherwise white.
  ok("file.print", R"({"output":")" + pdf + R"(","paper":[100,100],"emulsionDown":true,"center":false})");
  ASSERT_TRUE(qpdf_ok(pdf));
  // Uncentered, the image would cover 0 to 30 at the top left. Mirroring the page moves it to 70
  // to 100, so the red is now at the right and the left corner is blank.
  EXPECT_EQ(drawn(pdf, 95, 5), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(drawn(pdf, 5, 5), (std::array<int, 3>{255, 255, 255}));
}

TEST_F(Print, ChannelsFollowTheMode) {
  const struct {
    color::ColorMode mode;
    const char* space;
  } cases[] = {{color::ColorMode::Grayscale, "/ColorSpace /DeviceGray"},
               {color::ColorMode::Cmyk, "/ColorSpace /DeviceCMYK"},
               {color::ColorMode::Rgb, "/ColorSpace /DeviceRGB"}};
  for (const auto& c : cases) {
    // Opening a document makes it the active one, so the command prints this mode and not the
    // fixture's photo.
    test::open(session, photo(c.mode));
    const std::string pdf = at("mode.pdf");
    ok("file.print", R"({"output":")" + pdf + R"(","colorHandling":"noColorManagement"})");
    // The color space stands as plain text in the image's dictionary, so a search of the raw file
    // finds it although the pixels are compressed.
    EXPECT_NE(slurp(pdf).find(c.space), std::string::npos) << c.space;
    EXPECT_TRUE(qpdf_ok(pdf));
  }
}

TEST_F(Print, DryRunsAndWhatIsRemembered) {
  // With nothing to send, write or preview, the call would have no effect, so it is refused.
  EXPECT_EQ(error("file.print", R"({"send":false})"),
            "invalid parameters for `file.print`: send: false needs an output path or dryRun: true");
  const Value quiet = ok("file.print", R"({"send":false,"dryRun":true})");
  // A dry run that also says not to send has no lp command to show.
  EXPECT_TRUE(quiet["command"].is_null());
  // The server name cannot resolve, so the success of this call shows that a dry run does not
  // contact it.
  const Value r = ok("file.print", R"({"dryRun":true,"copies":2,"printer":"Office","printServer":"nowhere.invalid:1"})");
  EXPECT_EQ(r["command"], Value::parse(R"(["lp","-d","Office","-n","2","-t","Poster","-o","collate=true","-o","fit-to-page=false"])"));
  EXPECT_EQ(r["sent"], false);
  EXPECT_TRUE(r["spooler"].is_null());
  EXPECT_TRUE(r["pdf"].is_null());
  ASSERT_TRUE(session.last_print);
  // The settings are remembered even from a dry run, but dryRun itself is left out; otherwise a
  // later print that builds on them would silently send nothing.
  EXPECT_EQ(session.last_print->get(), Value::parse(R"({"copies":2,"printer":"Office","printServer":"nowhere.invalid:1"})"));
  EXPECT_EQ(error("file.print", R"({"dryRun":true,"colorHandling":"separations"})"),
            "invalid parameters for `file.print`: Separations printing is not supported; use ostrelManages with a CMYK printer profile");
  EXPECT_EQ(error("file.print", R"({"dryRun":true,"colorHandling":"ostrelManages"})"),
            "invalid parameters for `file.print`: \"ostrelManages\" needs a \"printerProfile\"");
  EXPECT_EQ(error("file.print", R"({"dryRun":true,"colorHandling":"mine"})"),
            "invalid parameters for `file.print`: unknown colorHandling `mine` (printerManages|ostrelManages|noColorManagement)");
  EXPECT_EQ(error("file.print", R"({"dryRun":true,"colorHandling":5})"),
            "invalid parameters for `file.print`: `colorHandling` must be a string, not 5");
  // A failed print leaves the remembered settings as they were.
  const Value before = session.last_print->get();
  EXPECT_FALSE(run("file.print", R"({"dryRun":true,"paper":"folio"})"));
  EXPECT_EQ(session.last_print->get(), before);
}

TEST_F(Print, ThroughLpAndPrintOneCopy) {
  fake_lp();
  // A fractional number of copies is rounded, here 2.5 to 3, both in the reply and in what lp is
  // given.
  const Value r = ok("file.print", R"({"copies":2.5,"printer":"Office"})");
  EXPECT_EQ(r["backend"], "lp");
  // The count of files that lp appends in parentheses is cut from the message.
  EXPECT_EQ(r["spooler"], "request id is Office-12");
  EXPECT_EQ(r["sent"], true);
  EXPECT_EQ(r["copies"], 3);
  EXPECT_EQ(slurp(at("lp.args")), "-d\nOffice\n-n\n3\n-t\nPoster\n-o\ncollate=true\n-o\nfit-to-page=false\n");
  EXPECT_TRUE(qpdf_ok(at("lp.pdf")));
  // The point is the center of a letter page, 612 / 2 by 792 / 2, where the small photo sits.
  EXPECT_EQ(drawn(at("lp.pdf"), 306, 396), (std::array<int, 3>{255, 0, 0}));

  const std::string file = at("a4.pdf");
  // This call leaves three remembered settings for the next command: five copies, A4 paper and an
  // output file.
  ok("file.print", R"({"copies":5,"paper":"a4","output":")" + file + R"("})");
  // With the file gone, its absence after the next command proves that the remembered output path
  // was not used again.
  std::filesystem::remove(file);
  // One copy wins over the number given here and over the remembered five, while the paper is
  // taken over from the last print.
  const Value one = ok("file.printOneCopy", R"({"copies":3})");
  EXPECT_EQ(one["copies"], 1);
  EXPECT_EQ(one["backend"], "lp");
  EXPECT_EQ(one["paper"], Value::parse("[595.28,841.89]"));
  EXPECT_FALSE(std::filesystem::exists(file));
  // The page size is read from what lp received on its input, so the remembered paper reached the
  // PDF itself and not just the reply.
  EXPECT_NE(slurp(at("lp.pdf")).find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
  EXPECT_NE(slurp(at("lp.args")).find("-n\n1\n"), std::string::npos);

  // Printing refused for the process: a file is still written, the spooling fails after it.
  EnvGuard off("OSTREL_NO_PRINT", "1");
  // Only sending is blocked: a dry run still works.
  EXPECT_TRUE(run("file.print", R"({"dryRun":true})"));
  EXPECT_EQ(error("file.print", R"({"output":")" + file + R"(","send":true})"),
            "printing is disabled in this process (the environment variable OSTREL_NO_PRINT is set); use dryRun: true");
  // The file was removed above, so it must have been written by the call that failed.
  EXPECT_TRUE(std::filesystem::exists(file));
  // The value 0 allows printing again, so the variable's mere presence does not block it. This
  // guard ends before the one above.
  EnvGuard on("OSTREL_NO_PRINT", "0");
  EXPECT_TRUE(run("file.print", "{}"));
}

TEST_F(Print, LpRefusalsReachTheCaller) {
  // The script fails without reading its input; its words on standard error become the whole
  // message.
  tool("lp", "echo 'lp: The printer or class does not exist.' >&2\nexit 1\n");
  EXPECT_EQ(error("file.print", "{}"), "lp: The printer or class does not exist.");
  // lp's words reach a terminal through the message: escaped as a print server's are, so they
  // can neither retitle the window nor start a line that looks like ours.
  tool("lp", "printf 'lp: error - class \\033[31mev\\033]0;pwned\\007il\\nsecond line\\n' >&2\nexit 1\n");
  // The line break inside the message shows up as a backslash and an n, while the one at the end
  // is dropped.
  EXPECT_EQ(error("file.print", "{}"), "lp: error - class \\u{1b}[31mev\\u{1b}]0;pwned\\u{7}il\\nsecond line");
  // The same escaping applies to the reply of a successful job, not only to errors.
  tool("lp", "cat >/dev/null\nprintf 'request id is \\033[2JOffice-3 (0 file(s))\\n'\n");
  EXPECT_EQ(ok("file.print", "{}")["spooler"], "request id is \\u{1b}[2JOffice-3");
  // The script closes its input but stays alive briefly and then exits with zero, so the failure
  // must come from the write and not from lp's status.
  tool("lp", "exec 0<&-\nsleep 0.1\nexit 0\n");
  // A PDF far larger than a pipe holds (noise does not deflate) meets lp's closed input: a
  // message, never SIGPIPE.
  doc::Document noisy = photo(color::ColorMode::Rgb, 1024, 1024);
  // Four floats per pixel, red, green, blue and alpha: the layer has an alpha channel.
  std::vector<float> px(std::size_t(1024) * 1024 * 4);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < px.size(); ++i) {
    // A fixed seed makes the noise the same on each run. The unsigned product wraps around by
    // design, and the top byte is used because the low bits of such a generator repeat quickly.
    seed = seed * 1664525u + 1013904223u;
    // Every fourth value is alpha and stays at 1, so the noise reaches the page unblended. The
    // color alone is 1024 * 1024 * 3 bytes, about 3 MB.
    px[i] = i % 4 == 3 ? 1.0f : static_cast<float>(seed >> 24) / 255.0f;
  }
  noisy.layers[0].content.raster()->write_region(geom::Rect{0, 0, 1024, 1024}, px);
  test::open(session, std::move(noisy));
  EXPECT_EQ(error("file.print", "{}"), "the print job could not be sent to the spooler: Broken pipe");
}

TEST_F(Print, ThroughAPrintServer) {
  using namespace ostrel::print::testing;
  FakeIppServer server([](std::size_t, const Received& r) {
    // An IPP request starts with two version bytes; the operation follows in bytes 2 and 3, high
    // byte first. The listing gets one printer, the print job gets job id 42, and other operations
    // are refused.
    const auto op = (r.body.at(2) << 8) | r.body.at(3);
    if (op == 0x4002) return http_ok(ipp_reply(0, {{4, 0x42, "printer-name", "Office"}}));
    if (op == 0x0002) return http_ok(ipp_reply(0, {{2, 0x21, "job-id", int4(42)}}));
    return http_ok(ipp_reply(0x0406, {}));
  });
  // With neither variable set, the job must fall back to the user name ostrel, which is checked in
  // the request below.
  EnvGuard user("USER", nullptr), username("USERNAME", nullptr);
  // Starts with a comma and ends with the closing brace, so callers write an open object with at
  // least one member before it.
  const std::string server_param = R"(,"printServer":")" + server.address() + R"("})";
  // The name is matched without regard to case, and the server's own spelling, Office, is used in
  // the reply and in the request path.
  const Value r = ok("file.print", R"({"printer":"office")" + server_param);
  EXPECT_EQ(r["backend"], "ipp");
  EXPECT_EQ(r["spooler"], "job 42 on Office");
  // No lp command carried the job, so none is reported; a dry run still shows what lp would run.
  EXPECT_TRUE(r["command"].is_null());
  EXPECT_EQ(ok("file.print", R"({"dryRun":true,"printer":"office")" + server_param)["command"][0], "lp");
  // Taken after the dry run. The last request is still the print job, so the dry run sent the
  // server nothing.
  const auto got = server.received();
  const std::string job(got.back().body.begin(), got.back().body.end());
  EXPECT_TRUE(got.back().head.starts_with("POST /printers/Office HTTP/1.1"));
  // The length is given because the text contains a zero byte: 20 characters of name plus the
  // two-byte length 6 of the value that follows, ostrel.
  EXPECT_NE(job.find(std::string("requesting-user-name\x00\x06", 22) + "ostrel"), std::string::npos);
  EXPECT_NE(job.find("%PDF-1.4"), std::string::npos);
  EXPECT_EQ(error("file.print", R"({"printer":"Lab")" + server_param),
            "no printer called `Lab`; the print server knows: Office");
  // A server the user named but nobody answers at is an error; the job does not go to lp instead.
  EXPECT_EQ(error("file.print", R"({"printServer":"127.0.0.1:1"})"), "no print server at 127.0.0.1:1");

  // A spooler the embedding program installed takes the job before lp.
  session.print_spooler = std::make_shared<const engine::PrintSpoolerFn>(
      [](const engine::PrintJob& job) -> std::expected<std::string, std::string> {
        // What the function returns becomes the spooler text. It includes the PDF's size, so the
        // check below shows that the whole document arrived.
        return "held " + job.document_name + " " + std::to_string(job.pdf.size());
      });
  const Value hooked = ok("file.print", "{}");
  EXPECT_EQ(hooked["backend"], "portal");
  EXPECT_TRUE(hooked["command"].is_null());
  EXPECT_EQ(hooked["spooler"], "held Poster " + std::to_string(hooked["bytes"].get<std::size_t>()));
}

// A printer name with a control character names no queue: refused before any command or request
// is made, as a dry run too. What a message repeats of a queue name or a server's words, the user's
// or the server's, has its control characters escaped, so a terminal never acts on them.
TEST_F(Print, QueueNamesWithControlCharactersAreRefusedAndEscaped) {
  using namespace ostrel::print::testing;
  // Counts the print jobs that reach the server, which tells a refusal made before sending from
  // one made by the server.
  std::size_t jobs = 0;
  FakeIppServer server([&](std::size_t, const Received& r) {
    const auto op = (r.body.at(2) << 8) | r.body.at(3);
    if (op == 0x4002)
      return http_ok(ipp_reply(0, {{4, 0x42, "printer-name", "Office"}, {4, 0x42, "printer-name", "Off\x1b[2Jice"}}));
    if (op == 0x0002) {
      ++jobs;
      // The job is refused with control characters in the server's own message, which must come
      // back escaped.
      return http_ok(ipp_reply(0x0400, {{1, 0x41, "status-message", "no\x1b]0;x\x07 way"}}));
    }
    return http_ok(ipp_reply(0x0406, {}));
  });
  const std::string server_param = R"(,"printServer":")" + server.address() + R"("})";
  // The doubled backslashes leave JSON escapes, so the parser turns them into real control
  // characters. The last name holds one from the range above 0x7f, which takes two bytes in UTF-8.
  for (const char* printer : {"bad\\u0001name", "bad\\u001b[31mname", "tab\\tname", "c1\\u009bname"}) {
    // Each name is tried as a dry run and against the server, so the check must come before the
    // two ways part.
    for (const std::string& more : {std::string(R"(,"dryRun":true})"), server_param}) {
      const std::string e = error("file.print", std::string(R"({"printer":")") + printer + "\"" + more);
      EXPECT_TRUE(e.starts_with("invalid parameters for `file.print`: the printer name `")) << e;
      EXPECT_TRUE(e.ends_with("` holds a control character")) << e;
      // The cast matters where char is signed: bytes of a multibyte character would be negative
      // there and count as below 0x20.
      for (const char c : e) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << e;
    }
  }
  // None of the refused names led to a print job.
  EXPECT_EQ(jobs, 0u);
  EXPECT_EQ(error("file.print", R"({"printer":"Lab")" + server_param),
            "no printer called `Lab`; the print server knows: Office, Off\\u{1b}[2Jice");
  EXPECT_EQ(error("file.print", R"({"printer":"office")" + server_param),
            "print server refused (0x0400): no\\u{1b}]0;x\\u{7} way");
  // The valid name did reach the server, so the counter works and the zero above means something.
  EXPECT_EQ(jobs, 1u);
}

// A private cupsd: the print chain's PDF as the server keeps it, and its queue listing.
TEST_F(Print, ThroughCups) {
  using namespace ostrel::print::testing;
  OSTREL_NEED_PEERS(CupsServer::PROGRAM);
  CupsServer cups;
  // A server that did not start reports why here, before the test relies on its address.
  ASSERT_EQ(cups.failure(), "");
  EnvGuard user("USER", "ana");
  // Only the bare member, without comma or braces, unlike the same variable in the tests above;
  // the callers add the rest.
  const std::string server_param = R"("printServer":")" + cups.address() + R"(")";
  const Value r = ok("file.print", "{" + server_param + R"(,"copies":2})");
  EXPECT_EQ(r["backend"], "ipp");
  EXPECT_TRUE(r["command"].is_null());
  const std::string spooler = r["spooler"].get<std::string>();
  // No printer was named, so the job goes to the server's default, which the listing below reports
  // as Test.
  ASSERT_TRUE(spooler.starts_with("job ") && spooler.ends_with(" on Test")) << spooler;
  // Skips the four characters of the prefix; stoul then stops at the space after the number.
  const auto id = static_cast<std::uint32_t>(std::stoul(spooler.substr(4)));
  const std::string kept = cups.document_of(id).string();
  EXPECT_TRUE(qpdf_ok(kept));
  // The photo covers 291 to 321 across and 386 to 406 down on a letter page, so this point is
  // inside it.
  EXPECT_EQ(drawn(kept, 300, 400), (std::array<int, 3>{255, 0, 0}));

  EXPECT_EQ(error("file.print", "{" + server_param + R"(,"printer":"Lab"})"),
            "no printer called `Lab`; the print server knows: Paused, Test, Pool");
  // A queue that takes no jobs is still found by name; the refusal is the server's, passed on with
  // its status code.
  EXPECT_EQ(error("file.print", "{" + server_param + R"(,"printer":"paused"})"),
            "print server refused (0x0506): Destination \"Paused\" is not accepting jobs.");
  const Value listed = ok("file.printers", "{" + server_param + "}");
  EXPECT_EQ(listed["default"], "Test");
  EXPECT_EQ(listed["printers"][0], Value::parse(R"({"name":"Paused","info":"Paused","state":"stopped",)"
                                                R"("acceptingJobs":false,"default":false,"class":false})"));
  // The third entry is Pool, a class of printers, listed among the ordinary queues and told apart
  // by this flag.
  EXPECT_EQ(listed["printers"][2]["class"], true);
}

// A driverless printer, ippeveprinter, with no CUPS before it: it is listed as the one printer it
// is, and the print chain's PDF reaches it.
TEST_F(Print, ThroughALoneIppPrinter) {
  using namespace ostrel::print::testing;
  OSTREL_NEED_PEERS(IppEvePrinter::PROGRAM, IppEvePrinter::BUS);
  IppEvePrinter printer("Office");
  ASSERT_EQ(printer.failure(), "");
  EnvGuard user("USER", "ana");
  const std::string server_param = R"("printServer":")" + printer.address() + R"(")";
  const Value listed = ok("file.printers", "{" + server_param + "}");
  EXPECT_EQ(listed["server"], printer.address());
  // The only printer is still not marked as default, yet the print below, which names none, goes
  // to it.
  EXPECT_EQ(listed["printers"], Value::parse(R"([{"name":"Office","info":"Office","state":"idle",)"
                                             R"("acceptingJobs":true,"default":false,"class":false}])"));
  const Value r = ok("file.print", "{" + server_param + "}");
  EXPECT_EQ(r["backend"], "ipp");
  EXPECT_TRUE(r["command"].is_null());
  const std::string spooler = r["spooler"].get<std::string>();
  ASSERT_TRUE(spooler.starts_with("job ") && spooler.ends_with(" on Office")) << spooler;
  const auto id = static_cast<std::uint32_t>(std::stoul(spooler.substr(4)));
  std::filesystem::path kept;
  // The server may answer before the document is stored, so the file is polled for, at most 200
  // times 50 ms or about ten seconds.
  for (int i = 0; i < 200 && kept.empty(); ++i) {
    kept = printer.document_of(id);
    if (kept.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Separates a document that never arrived from one that arrived damaged.
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(qpdf_ok(kept.string()));
  EXPECT_EQ(drawn(kept.string(), 300, 400), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(error("file.print", "{" + server_param + R"(,"printer":"Lab"})"),
            "no printer called `Lab`; the print server knows: Office");
}

TEST_F(Print, PrinterQueries) {
  // Answers two questions: with -e the names, one per line, otherwise the status text that ends
  // with the default destination.
  tool("lpstat", "if [ \"$1\" = -e ]; then printf 'Office\\nLab\\n'; else echo 'printer Office is idle.'; "
                 "echo 'system default destination: Office'; fi\n");
  fake_lp();
  EXPECT_EQ(ok("file.printers"), Value::parse(R"({"default":"Office","printers":[{"default":true,"name":"Office"},)"
                                              R"({"default":false,"name":"Lab"}],"server":null})"));
  // Listing treats an unreachable server as a note and an empty list, where printing reports an
  // error. The local printers from lpstat are not offered in its place.
  EXPECT_EQ(ok("file.printers", R"({"printServer":"127.0.0.1:1"})"),
            Value::parse(R"({"default":null,"note":"no print server at 127.0.0.1:1","printers":[],"server":null})"));
  EXPECT_EQ(ok("file.print.printers"), Value::parse(R"({"printers":[],"supported":false})"));
  EXPECT_EQ(error("file.print.page", R"({"printer":"  "})"), "printing to a printer needs Windows here");
  // Unreadable settings are reported before the platform is considered, so this message wins over
  // the one above.
  EXPECT_EQ(error("file.print.page", R"({"printer":"X","printerSettings":"zz"})"),
            "invalid parameters for `file.print`: printer settings are damaged; choose Print Settings again");
}

TEST_F(Print, HugeCmykCanvasIsRefusedBeforeItIsRead) {
  // 2^30 by 2^30 pixels are 2^60, or 2^62 bytes at four channels, so the size must be judged by
  // arithmetic before anything is allocated. The document has no layers, so creating it costs
  // little.
  doc::Document huge("Huge", 1u << 30, 1u << 30, color::ColorMode::Cmyk, color::SampleType::U8);
  test::open(session, std::move(huge));
  // A dry run gets the same refusal, so the memory check does not depend on sending.
  const std::string e = error("file.print", R"({"dryRun":true})");
  EXPECT_TRUE(e.starts_with("not enough memory for printing")) << e;
}

}  // namespace
}  // namespace ostrel::cmds::print_cmds
