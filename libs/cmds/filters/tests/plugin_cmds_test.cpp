// The plug-in commands: their parameter checks, installing from uploads, files and folders, listing
// and removing, and runs on pixel layers, channels and smart objects.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "error_cases.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/plugin_folder.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/plugins/registry.hpp"
#include "ostrel/raster/surface.hpp"
#include "plugin_cmds.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::plugin_cmds {
namespace {

using base::json::Value;
namespace fs = std::filesystem;

// Both NEED and the Folders test print this when a .wasm module cannot be opened, so a failed run
// says which build step is absent.
constexpr const char* FIXTURES = "the plugins_fixtures target builds the test plug-ins with clang-16";

// An absent or unreadable file gives nullopt, while an empty one gives an empty vector, so callers
// can tell the two apart.
std::optional<std::vector<std::uint8_t>> fixture(const std::string& name) {
  std::ifstream in(fs::path(OSTREL_PLUGIN_FIXTURES) / (name + ".wasm"), std::ios::binary);
  if (!in) return std::nullopt;
  // The stream buffer iterators copy raw bytes; formatted reads with >> would skip the bytes that
  // happen to be whitespace.
  return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Encodes three bytes as four characters, with = padding and CRLF line ends, so every upload made
// through install() also exercises the decoder's handling of line breaks.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // i moves in threes, so i % 57 == 54 holds for the nineteenth group of each 57 bytes; a line
  // therefore ends after 19 * 4 = 76 characters.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs up to three bytes into 24 bits, with absent bytes as zero. The bytes 0x41 0x42 0x43
    // give 0x414243, which splits into 16, 20, 9 and 3, or "QUJD".
    const std::uint32_t n = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += A[n >> 18];
    out += A[(n >> 12) & 63];
    // One leftover byte pads both last places and two leftover bytes pad only the final one: a
    // lone 0x44 becomes "RA==".
    out += i + 1 < bytes.size() ? A[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? A[n & 63] : '=';
    // Line breaks, as a mail client writes them; the decoder skips them.
    if (i % 57 == 54) out += "\r\n";
  }
  return out;
}

// Each test gets a fresh session, but the plug-in registry and the folder record belong to the
// process and outlive it. Without the cleanup in TearDown, a plug-in left by one test would show
// up in the next one's list.
class PluginCommands : public ::testing::Test {
 protected:
  // The loop removes entries while it walks the result of list(), so that result must not be the
  // registry's live container. Folders also calls this in mid-test, so it has to work more than
  // once per test.
  void TearDown() override {
    for (const auto& p : plugins::registry::list()) plugins::registry::remove(p->manifest().id);
    // The folder record is shared, so it is reset only under its own lock, which is held until the
    // function returns.
    const std::lock_guard lock(engine::plugin_folder::folder().lock);
    engine::plugin_folder::folder().record = {};
  }
  // Sends the module through the real plugin.install command as base64 and returns its
  // description. A null Value means that nothing was installed, and callers pass the result to
  // NEED before relying on the plug-in.
  Value install(const std::string& name) {
    auto bytes = fixture(name);
    // A missing module records no failure here; the null result lets NEED report it with the build
    // hint.
    if (!bytes) return Value();
    auto r = session.execute("plugin.install", Value{{"data", base64(*bytes)}});
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Value();
  }
  engine::Session session;
};

// GTEST_FAIL returns from the enclosing function, so this works only in functions returning void,
// such as test bodies. The argument is evaluated once, which lets NEED(install(...)) install a
// single time.
#define NEED(x) \
  if ((x).is_null()) GTEST_FAIL() << "no test plug-in installed: " << FIXTURES

// Pins the exact refusal texts, and with them the order of the checks, for calls that must leave
// the registry empty.
TEST_F(PluginCommands, ParameterChecks) {
  session.add_document(engine::test::document_with({"Layer 1"}), std::nullopt);
  // In these raw strings \n is a JSON escape, so the decoder sees a real line break. "QUJD\nRA="
  // decodes to ABCD despite its short padding and fails only at the module header, while "QUJDR"
  // leaves a single character, six bits, which cannot make a byte. The " /nowhere " row shows that
  // a folder path is trimmed before use.
  const cmds::test::ErrorCase cases[] = {
      {"plugin.install", "{}", "invalid parameters for `plugin.install`: give `path` (a .wasm file) or `data` (the module as base64)"},
      {"plugin.install", R"({"data":5})", "invalid parameters for `plugin.install`: `data` must be a base64 string"},
      // "data" wins over a "path" text; a "path" that is no text is refused beside it too.
      {"plugin.install", R"({"data":"QUJD\nRA=","path":7})", "invalid parameters for `plugin.install`: `path` must be a file path"},
      {"plugin.install", R"({"data":"QUJD\nRA=","path":"x.wasm"})", "not a valid plug-in module: not a WebAssembly binary (missing \\0asm header)"},
      {"plugin.install", R"({"data":"QUJD\nRA="})", "not a valid plug-in module: not a WebAssembly binary (missing \\0asm header)"},
      {"plugin.install", R"({"data":"QUJDR"})", "invalid parameters for `plugin.install`: `data` is not valid base64"},
      {"plugin.install", R"({"data":"QU*D"})", "invalid parameters for `plugin.install`: `data` is not valid base64"},
      {"plugin.install", R"({"data":"AGFzbQEAAAABBAFgAAACCQEDZW52AWYAAA=="})",
       "plug-in ABI: the module imports `env.f`, but plug-ins get no host imports (no WASI, files or network)"},
      {"plugin.install", R"({"path":""})", "invalid parameters for `plugin.install`: `path` must be a file path"},
      {"plugin.install", R"({"path":"/nowhere/x.wasm"})", "/nowhere/x.wasm: No such file or directory"},
      {"plugin.remove", "{}", "invalid parameters for `plugin.remove`: missing `id`"},
      {"plugin.remove", R"({"id":"a\"b\n"})", "no plug-in \"a\\\"b\\n\" is installed"},
      {"plugin.reload", R"({"path":"  "})", "invalid parameters for `plugin.reload`: `path` must be a folder"},
      {"plugin.reload", "{}",
       "invalid parameters for `plugin.reload`: no folder: pass `path` or set Preferences › Plug-ins › Additional Plug-ins Folder"},
      {"plugin.reload", R"({"path":" /nowhere "})", "/nowhere: No such file or directory"},
      {"plugin.run", R"({"params":{}})", "invalid parameters for `plugin.run`: missing `id` (see plugin.list)"},
      {"plugin.run", R"({"id":"blur"})", "no plug-in \"blur\" is installed"},
  };
  cmds::test::expect_errors(session, cases);
  // This length is 4 * 11184811 + 1, so the text would also fail as base64, like "QUJDR" above.
  // Getting the size message shows that the limit is checked before the text is decoded.
  const Value big{{"data", std::string(44739245, 'A')}};
  EXPECT_EQ(session.execute("plugin.install", big).error().message(),
            "invalid parameters for `plugin.install`: `data` is larger than the module limit");
  // None of the refused installs left an entry, and the null folder depends on TearDown having
  // cleared the record of any earlier test in this process.
  EXPECT_EQ(session.execute("plugin.list", Value()), Value::parse(R"({"plugins":[],"folder":null})"));
}

TEST_F(PluginCommands, Base64) {
  EXPECT_EQ(decode_base64("QUJD RA==\n"), (std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}));
  // The URL alphabet works too, and padding is optional: - is 62, _ is 63 and 8 is 60, so the 18
  // bits give 0xfb, 0xff and two spare zero bits.
  EXPECT_EQ(decode_base64("-_8"), (std::vector<std::uint8_t>{0xfb, 0xff}));
  // Empty text is a valid encoding of no bytes, so it yields an empty vector and not a failure.
  EXPECT_EQ(decode_base64(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(decode_base64("Q"));
  EXPECT_FALSE(decode_base64("QU.D"));
}

// Follows two plug-ins through the registry, one installed from data and one from a file, and
// checks what each command reports along the way.
TEST_F(PluginCommands, InstallListRemove) {
  const Value described = install("invert");
  NEED(described);
  const auto size = fixture("invert")->size();
  // Compares the whole description, so an added or renamed member fails here too. The source is
  // null because the module came as data, and its size is that of the decoded bytes, not of the
  // base64 text.
  EXPECT_EQ(described, Value::parse(R"({"id":"test.invert","name":"Invert","version":"1.0","kind":"filter",)"
                                    R"("author":"ostrel tests","description":"","params":"{\"invertAlpha\":bool=false}",)"
                                    R"("paramsSchema":{"invertAlpha":{"type":"bool","default":false}},)"
                                    R"("overlap":0,"area":"content","size":)" +
                                    std::to_string(size) + R"(,"source":null})"));
  // With "replace" false an id already in the registry is refused, even though the module is the
  // very same one.
  const Value keep{{"data", base64(*fixture("invert"))}, {"replace", false}};
  EXPECT_EQ(session.execute("plugin.install", keep).error().message(),
            "invalid parameters for `plugin.install`: a plug-in with id \"test.invert\" is already installed");
  // From a file, the plug-in names its source.
  const ostrel::test_support::TempFolder temp("ostrel-probe");
  const fs::path file = temp.path() / "probe.wasm";
  // The module is copied to a folder of the test's own, so the source path is known and the file
  // can be deleted later without touching the built fixture.
  fs::copy_file(fs::path(OSTREL_PLUGIN_FIXTURES) / "probe.wasm", file, fs::copy_options::overwrite_existing);
  auto probe = session.execute("plugin.install", Value{{"path", file.string()}, {"replace", false}});
  ASSERT_TRUE(probe) << probe.error().message();
  EXPECT_EQ((*probe)["source"], file.string());
  EXPECT_EQ((*probe)["overlap"], 8);
  // The file goes before the listing, which shows that an installed plug-in stays registered
  // without it.
  fs::remove(file);
  auto listed = session.execute("plugin.list", Value());
  ASSERT_TRUE(listed);
  ASSERT_EQ((*listed)["plugins"].size(), 2u);
  // This order fits both the order of installing and the order of the ids, so the test does not
  // settle which of them the list follows.
  EXPECT_EQ((*listed)["plugins"][0]["id"], "test.invert");
  EXPECT_EQ((*listed)["plugins"][1]["id"], "test.probe");
  // A slip in an id is told the installed one it most likely meant.
  session.add_document(engine::test::document_with({"Layer 1"}), std::nullopt);
  struct Slip {
    const char* command;
    const char* id;
    const char* message;
  };
  // The first two ids each lack one letter of an installed id and get a suggestion; "blur"
  // resembles neither plug-in, so its message ends without one.
  for (const Slip& slip : {Slip{"plugin.run", "test.invrt", "no plug-in \"test.invrt\" is installed; did you mean `test.invert`?"},
                           Slip{"plugin.remove", "test.prob", "no plug-in \"test.prob\" is installed; did you mean `test.probe`?"},
                           Slip{"plugin.run", "blur", "no plug-in \"blur\" is installed"}})
    EXPECT_EQ(session.execute(slip.command, Value{{"id", slip.id}}).error().message(), slip.message) << slip.id;
  EXPECT_EQ(session.execute("plugin.remove", Value{{"id", "test.invert"}}), Value::parse(R"({"removed":"test.invert"})"));
  EXPECT_EQ((*session.execute("plugin.list", Value()))["plugins"].size(), 1u);
}

// A successful run must add exactly one history step, labelled with the plug-in's name and not
// with the command id.
TEST_F(PluginCommands, RunsOnTheLayerAsOneStep) {
  NEED(install("invert"));
  session.add_document(engine::test::document_with({"Back", "Paint"}), std::nullopt);
  doc::Document& d = engine::test::doc_of(session);
  const doc::LayerId paint = engine::test::id_of(d, "Paint");
  d.layer_mut(paint)->content.raster()->fill_rect({0, 0, 64, 64}, std::vector<float>{0.2f, 0.4f, 0.6f, 1.0f});
  const std::size_t before = engine::test::steps(session);
  auto r = session.execute("plugin.run", Value{{"id", "test.invert"}, {"layer", "Paint"}});
  ASSERT_TRUE(r) << r.error().message();
  // The layer was given by name, but the result carries its numeric id.
  EXPECT_EQ(*r, (Value{{"layer", paint.value}, {"plugin", "test.invert"}}));
  EXPECT_EQ(engine::test::steps(session), before + 1);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Invert");
  const auto px = session.active_doc()->document().layer(paint)->content.raster()->read_region({3, 3, 4, 4});
  // Inverting 0.2 gives 0.8, and 0.6 gives 0.4. The tolerance of 0.003 is below one 8-bit step,
  // 1/255 or about 0.0039, so it allows for rounding but not for a value one step off.
  EXPECT_NEAR(px[0], 0.8f, 0.003f);
  EXPECT_NEAR(px[2], 0.4f, 0.003f);
  // Alpha stays at 1 because invertAlpha defaults to false; inverted, the pixel would be
  // transparent.
  EXPECT_EQ(px[3], 1.0f);

  // A run that fails changes nothing.
  NEED(install("trap"));
  EXPECT_EQ(session.execute("plugin.run", Value{{"id", "test.trap"}}).error().message(), "plug-in trapped: unreachable");
  // Still the count from the first run, so the trapped plug-in left no step behind.
  EXPECT_EQ(engine::test::steps(session), before + 1);
  EXPECT_EQ(session.execute("plugin.run", Value{{"id", "test.invert"}, {"params", 5}}).error().message(),
            "invalid parameters for `plugin.run`: plug-in parameters: plug-in parameters must be a JSON object");
}

// What each writer's file shows, read back: the composite of the document its reader makes.
std::vector<std::uint8_t> saved_pixel(const doc::Document& d, const std::string& name, std::int32_t x,
                                      std::int32_t y) {
  // The name is the only argument that differs between the five formats tested, and the same one
  // goes to the reader below.
  auto saved = io::export_with(d, name, {}, {});
  EXPECT_TRUE(saved) << name << ": " << saved.error().message();
  // ASSERT macros cannot be used in a function that returns a value, so each stage records its
  // failure and returns an empty vector. That never equals the four expected bytes, so the
  // caller's comparison fails as well.
  if (!saved) return {};
  auto read = io::import_with_svg_group_depth_and_interrupt(name, saved->bytes, io::SVG_GROUP_DEPTH, {});
  EXPECT_TRUE(read) << name << ": " << read.error().message();
  if (!read) return {};
  // Compositing to RGBA8 turns table indexes into colours, so indexed and full-colour files can be
  // compared by the same four bytes.
  auto composite = engine::pixels::composite_layers(read->document, engine::test::RGBA8, std::nullopt);
  EXPECT_TRUE(composite) << name;
  if (!composite) return {};
  std::array<float, 4> v{};
  composite->read_pixel(x, y, v);
  std::vector<std::uint8_t> out;
  // Rounding matters: a channel that comes back as 254.9999 must count as 255, where a plain cast
  // would cut it to 254.
  for (float f : v) out.push_back(static_cast<std::uint8_t>(std::lround(f * 255.0f)));
  return out;
}

// Guards against writers that disagree about an indexed document once its pixels have moved to
// colours its table did not hold.
TEST_F(PluginCommands, AnIndexedDocumentSavesOnePictureWhateverTheFormat) {
  NEED(install("invert"));
  // Red on the left, white on the right, in a table of red, blue, white and black.
  doc::Document d("Indexed", 16, 16, color::ColorMode::Indexed, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("Index"));
  // Rectangles end before their right and bottom edges, so the red covers columns 0 to 7 and the
  // white columns 8 to 15.
  d.layers[0].content.raster()->fill_rect({0, 0, 8, 16}, std::vector<float>{1, 0, 0, 1});
  d.layers[0].content.raster()->fill_rect({8, 0, 16, 16}, std::vector<float>{1, 1, 1, 1});
  // The table starts without cyan or yellow, so neither step could be saved properly if the table
  // stayed as it is here.
  d.color_table = doc::ColorTable{{{255, 0, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}}, std::nullopt};
  session.add_document(std::move(d), std::nullopt);

  using Px = std::vector<std::uint8_t>;
  struct Step {
    std::string command;
    Value params;
    Px left, right;
  };
  // The table follows the picture: the inverted red is cyan, the fill yellow, in every file.
  const Step steps[] = {
      {"plugin.run", Value{{"id", "test.invert"}}, {0, 255, 255, 255}, {0, 0, 0, 255}},
      {"edit.fill", Value{{"contents", "color"}, {"color", "#ffff00"}}, {255, 255, 0, 255}, {255, 255, 0, 255}},
  };
  // The steps build on one another: the fill runs on the picture already inverted, and all five
  // formats are checked after each step.
  for (const Step& step : steps) {
    auto r = session.execute(step.command, step.params);
    ASSERT_TRUE(r) << step.command << ": " << r.error().message();
    const doc::Document& now = session.active_doc()->document();
    for (const std::string name :
         {"picture.png", "picture.tif", "picture.psd", "picture.bmp", "picture.gif"}) {
      // Column 2 lies in the left half and column 13 in the right, both well away from the seam at
      // column 8.
      EXPECT_EQ(saved_pixel(now, name, 2, 5), step.left) << step.command << " " << name;
      EXPECT_EQ(saved_pixel(now, name, 13, 9), step.right) << step.command << " " << name;
    }
  }
}

// Checks how plugin.run divides its members between the host and the plug-in. The plug-in's own
// error code is the sign that a call passed the parameter checks and reached it; a wrong division
// would give a refusal text.
TEST_F(PluginCommands, WhichMembersArePluginParameters) {
  NEED(install("probe"));
  session.add_document(engine::test::document_with({"Layer 1"}), std::nullopt);
  engine::test::doc_of(session).layers[0].content.raster()->fill_rect({0, 0, 8, 8}, std::vector<float>{1, 1, 1, 1});
  // The host's own members are not the plug-in's: "mode" is, and only it.
  EXPECT_EQ(session.execute("plugin.run", Value{{"id", "test.probe"}, {"mode", "x"}, {"__note", 1}, {"channel", 2}})
                .error()
                .message(),
            "plug-in failed: qv_filter returned error code 992");
  // With "params", the other members are not looked at.
  EXPECT_EQ(session.execute("plugin.run", Value{{"id", "test.probe"}, {"mode", "nan"}, {"params", {{"mode", "y"}}}})
                .error()
                .message(),
            "plug-in failed: qv_filter returned error code 992");
  // The allowed values come from the parameters the plug-in declares, and a wrong one is refused
  // before the plug-in is called.
  EXPECT_EQ(session.execute("plugin.run", Value{{"id", "test.probe"}, {"mode", "sideways"}}).error().message(),
            "invalid parameters for `plugin.run`: plug-in parameters: `mode` must be one of shift, nan, big, x, y, "
            "width, height, channels, depth, format");
  // At the top level a member the plug-in does not declare is a slip, refused before anything runs.
  const std::uint64_t revision = session.active_doc()->revision;
  EXPECT_EQ(session.execute("plugin.run", Value{{"id", "test.probe"}, {"mdoe", "x"}}).error().message(),
            "invalid parameters for `plugin.run`: unknown parameter `mdoe`; it takes id, params, layer, mode; did you "
            "mean `mode`?");
  // So it is under "params", which holds the plug-in's parameters alone.
  EXPECT_EQ(session.execute("plugin.run", Value{{"id", "test.probe"}, {"params", {{"mdoe", "x"}}}}).error().message(),
            "invalid parameters for `plugin.run`: plug-in parameters: unknown parameter `mdoe`; it takes mode; did you "
            "mean `mode`?");
  // "layer" is accepted beside "params" but not inside it, and it is too far from "mode" to earn a
  // suggestion.
  EXPECT_EQ(session.execute("plugin.run", Value{{"id", "test.probe"}, {"params", {{"layer", 1}}}}).error().message(),
            "invalid parameters for `plugin.run`: plug-in parameters: unknown parameter `layer`; it takes mode");
  EXPECT_EQ(session.active_doc()->revision, revision);
  // The session's own members stay the session's at the top level.
  EXPECT_EQ(session.execute("plugin.run", Value{{"id", "test.probe"}, {"mode", "x"}, {"coalesce", "probe"}})
                .error()
                .message(),
            "plug-in failed: qv_filter returned error code 992");
}

// A group is refused, a pixel layer is converted, and on the resulting smart object the plug-in is
// stored as a filter entry.
TEST_F(PluginCommands, GroupsAndSmartObjects) {
  NEED(install("invert"));
  doc::Document d("Doc", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::group_layer("Group", {}));
  d.layers.push_back(engine::test::painted_layer("Red", {0, 0, 32, 32}));
  session.add_document(std::move(d), std::nullopt);
  EXPECT_EQ(session.execute("plugin.run", Value{{"id", "test.invert"}, {"layer", "Group"}}).error().message(),
            "plug-in filters need a pixel layer (active layer is a Group layer)");
  const doc::LayerId red = engine::test::id_of(engine::test::doc_of(session), "Red");
  // The conversion below gets an empty object, so it works on the active layer, which has to be
  // "Red" by then.
  session.select_layer(red);
  auto smart = session.execute("layer.smartObjects.convertToSmartObject", Value::object());
  ASSERT_TRUE(smart) << smart.error().message();
  // The id is read from the result, so the test does not assume that conversion keeps the old
  // layer's id.
  const doc::LayerId made{(*smart)["layer"].get<std::uint64_t>()};
  // No layer is named here, so the result naming the smart object also shows that it was left
  // active by the conversion.
  auto r = session.execute("plugin.run", Value{{"id", "test.invert"}, {"invertAlpha", false}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Value{{"layer", made.value}, {"plugin", "test.invert"}}));
  const doc::SmartObject& so = *session.active_doc()->document().layer(made)->content.smart();
  ASSERT_EQ(so.smart_filters.size(), 1u);
  EXPECT_EQ(so.smart_filters[0].command, "plugin.run");
  // The plug-in's parameter was given at the top level, yet it is stored under "params", apart
  // from the host's "id".
  EXPECT_EQ(so.smart_filters[0].params.get(), Value::parse(R"({"id":"test.invert","params":{"invertAlpha":false}})"));
  // The smart object is rendered through the plug-in: red becomes cyan.
  ASSERT_TRUE(so.cache);
  const auto px = so.cache->read_region({5, 5, 6, 6});
  // Pure red inverts to exact zeros and ones, so no tolerance is needed; alpha is left out of the
  // comparison.
  EXPECT_EQ(std::vector<float>(px.begin(), px.begin() + 3), (std::vector<float>{0, 1, 1}));
}

TEST_F(PluginCommands, Folders) {
  const auto invert = fixture("invert");
  ASSERT_TRUE(invert) << FIXTURES;
  const ostrel::test_support::TempFolder temp("ostrel-plugins");
  const fs::path dir = temp.path();
  // The upper-case extension checks that the folder scan finds modules whatever the case of
  // ".wasm".
  fs::copy_file(fs::path(OSTREL_PLUGIN_FIXTURES) / "invert.wasm", dir / "Invert.WASM", fs::copy_options::overwrite_existing);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // folder is scanned.
  std::ofstream(dir / "broken.wasm") << "no module";
  auto r = session.execute("plugin.reload", Value{{"path", dir.string()}});
  ASSERT_TRUE(r) << r.error().message();
  // One bad module does not fail the command: good ids go to "loaded", and each bad file is listed
  // with its own error.
  EXPECT_EQ(*r, (Value{{"folder", dir.string()},
                       {"loaded", {"test.invert"}},
                       {"failed", {{{"file", (dir / "broken.wasm").string()},
                                    {"error", "not a valid plug-in module: not a WebAssembly binary (missing \\0asm header)"}}}}}));
  EXPECT_TRUE(session.execute("plugin.remove", Value{{"id", "test.invert"}}));
  // The folder's report stays as it was loaded.
  auto listed = session.execute("plugin.list", Value());
  EXPECT_TRUE((*listed)["plugins"].empty());
  EXPECT_EQ((*listed)["folder"], *r);
  // Applying preferences loads their folder once, through the filter family's loader.
  TearDown();
  session.prefs.prefs.plug_ins.use_additional_plugins_folder = true;
  session.prefs.prefs.plug_ins.additional_plugins_folder = dir.string();
  session.apply_prefs();
  EXPECT_TRUE(plugins::registry::get("test.invert"));
  // Removing the plug-in by hand makes a second load visible, since a load would bring it back.
  plugins::registry::remove("test.invert");
  // This is the same folder but for a leading space, so applying the preferences again must not
  // count as a change and reload it.
  session.prefs.prefs.plug_ins.additional_plugins_folder = " " + dir.string();
  session.apply_prefs();
  EXPECT_FALSE(plugins::registry::get("test.invert"));
  fs::remove_all(dir);
}

TEST_F(PluginCommands, BandsOfRowsMatchTheWholeLayerFiltered) {
  // A plug-in run on a Background a few tile rows at a time, each call given only the rows of its
  // band and of the overlap around it, makes the whole layer's bytes: the same windows (the margin
  // read from the rows around the band, the canvas's edge rows repeated past it) at the same places.
  for (const char* name : {"invert", "probe", "drift"}) NEED(install(name));
  struct Case {
    Value params;
    std::int32_t w, h;
  };
  // The heights leave uneven last bands: 700 rows in steps of 256 end with rows 512 to 699, and
  // 513 rows end with a band of a single row.
  const Case cases[] = {
      {Value{{"id", "test.invert"}}, 1300, 700},
      {Value{{"id", "test.probe"}, {"mode", "shift"}}, 1300, 600},
      {Value{{"id", "test.drift"}}, 1300, 700},
      {Value{{"id", "test.drift"}}, 77, 513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    for (const color::PixelFormat format :
         {color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true},
          color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U16, true}}) {
      const geom::Rect canvas{0, 0, c.w, c.h};
      raster::Surface layer(format);
      std::vector<float> samples(canvas.area() * format.channels());
      // The samples look scattered but are the same on every run: i = 2 gives 522 / 999, about
      // 0.523. The last channel of each pixel, the alpha, is kept at 1.
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            (i + 1) % format.channels() == 0 ? 1.0f : static_cast<float>((i * 2654435761u) % 1000) / 999.0f;
      layer.write_region(canvas, samples);
      const auto plugin = plugins::registry::get(c.params["id"].get<std::string>());
      ASSERT_TRUE(plugin);
      Value given = c.params;
      // apply() is called on the plug-in itself, so it gets only the plug-in's parameters; "id"
      // was needed just to find it.
      given.erase("id");
      const auto whole = (*plugin)->apply(layer, canvas, nullptr, given);
      ASSERT_TRUE(whole) << whole.error().display();
      const auto band = band_filter("plugin.run", c.params);
      ASSERT_TRUE(band);
      // The reach tells the caller how many rows to supply around a band, so it must equal the
      // plug-in's overlap, which is 8 for the probe.
      EXPECT_EQ(band->reach, (*plugin)->manifest().overlap);
      for (const std::int32_t step : {256, 512}) {
        for (std::int32_t y0 = 0; y0 < c.h; y0 += step) {
          const geom::Rect rect{0, y0, c.w, std::min(c.h, y0 + step)};
          // Inflating grows all four sides and the intersection cuts them back to the canvas. With
          // a reach of 8, rows 256 to 511 become 248 to 519, while the columns stay as they were.
          const geom::Rect window = rect.inflate(static_cast<std::int32_t>(band->reach)).intersect(canvas);
          raster::Surface rows(format);
          // Only the window is written, so a band that depended on rows farther away would not
          // find the layer's pixels there and would differ from the whole.
          rows.write_region(window, layer.read_region(window));
          auto changed = band->change(rows, rect, canvas);
          ASSERT_TRUE(changed) << changed.error().message();
          // The samples must match exactly. Comparing inside EXPECT_TRUE also keeps a failure from
          // printing two huge vectors.
          EXPECT_TRUE(changed->to_interleaved(rect) == whole->to_interleaved(rect)) << "rows from " << y0;
        }
      }
    }
  }
  // What needs the whole layer or another target, or a plug-in not installed, goes the session's way.
  for (const Value& params :
       {Value{{"id", "test.invert"}, {"layer", 1}}, Value{{"id", "test.invert"}, {"target", "mask"}},
        Value{{"id", "test.invert"}, {"_image", Value::object()}}, Value{{"id", "test.none"}},
        Value::object(), Value{{"id", "test.probe"}, {"mode", "sideways"}},
        Value{{"id", "test.probe"}, {"params", {{"mdoe", "shift"}}}}, Value{{"id", "test.probe"}, {"mdoe", "shift"}}})
    EXPECT_FALSE(band_filter("plugin.run", params)) << params.dump();
  // The same parameters under another command id get no band filter, so the id is checked too.
  EXPECT_FALSE(band_filter("plugin.list", Value{{"id", "test.invert"}}));
  // The family offers it to the file road.
  bool offered = false;
  // Once one entry accepts, the || stops further offers from being called.
  for (const auto offer : engine::services().band_filters)
    offered = offered || offer("plugin.run", cases[0].params);
  EXPECT_TRUE(offered);
}

}  // namespace
}  // namespace ostrel::cmds::plugin_cmds
