#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>

#include "file_routines.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/io/output_format.hpp"
#include "temp_folder.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;
namespace fs = std::filesystem;

class Methods : public ::testing::Test {
 protected:
  Methods() : shared(Headless::confined(workspace(root))) {}

  static AuthorizedWorkspace workspace(const testing::TempFolder& folder) {
    fs::create_directories(folder.path() / "in");
    fs::create_directories(folder.path() / "out");
    return AuthorizedWorkspace::open(folder / "in", folder / "out").value();
  }

  // The reply to one request line, as compact JSON text.
  std::string ask(std::string_view line) {
    return base::json::to_text(rpc::respond(shared, line), base::json::Layout::Compact);
  }
  Value result(std::string_view line) {
    Value reply = rpc::respond(shared, line);
    EXPECT_EQ(reply["ok"], true) << line << " → " << reply.dump();
    return reply["result"];
  }
  static std::string error(std::string_view text, std::string_view id = "null") {
    return R"({"error":")" + std::string(text) + R"(","id":)" + std::string(id) + R"(,"ok":false})";
  }

  testing::TempFolder root;
  SharedHeadless shared;
};

TEST_F(Methods, EnvelopeErrors) {
  EXPECT_TRUE(ask("{").starts_with(R"({"error":"bad JSON: )")) << ask("{");
  EXPECT_EQ(ask("[1]"), error("missing `method`"));
  EXPECT_EQ(ask(R"({"id":3,"method":5})"), error("missing `method`", "3"));
  EXPECT_EQ(ask(R"({"id":7,"method":"nope"})"), error("unknown method `nope` (try `methods`)", "7"));
  EXPECT_EQ(ask(R"({"id":8,"method":"doc.opne"})"),
            error("unknown method `doc.opne` (try `methods`); did you mean `doc.open`?", "8"));
  EXPECT_EQ(ask(R"({"id":9,"method":"engine.exeucte"})"),
            error("unknown method `engine.exeucte` (try `methods`); did you mean `engine.execute`?", "9"));
  EXPECT_EQ(ask(R"({"method":"methods"})"),
            R"({"id":null,"ok":true,"result":["engine.execute","jobs.list","jobs.cancel","engine.commands",)"
            R"("session.list","doc.open","doc.place","doc.new","doc.save","doc.exportLayers","doc.exportDataSets",)"
            R"("doc.importDataSets","doc.inspect","doc.render","doc.select","doc.close","batch","methods"]})");
}

// The server's command list filters with the rule of every listing: keywords and menus count, and
// an unknown command is answered with the ids it most likely meant.
TEST_F(Methods, CommandsFoundByWhatTheyDo) {
  const Value panorama = result(R"({"method":"engine.commands","params":{"filter":"Panorama"}})");
  ASSERT_EQ(panorama.size(), 1u);
  EXPECT_EQ(panorama[0]["id"], "file.automate.ruvedozavi");
  bool type_edit = false;
  for (const Value& row : result(R"({"method":"engine.commands","params":{"filter":"text"}})"))
    type_edit = type_edit || row["id"] == "type.edit";
  EXPECT_TRUE(type_edit);
  EXPECT_EQ(ask(R"({"id":2,"method":"engine.execute","params":{"command":"autoContrast"}})"),
            error("unknown command `autoContrast`; did you mean `image.autoContrast`?", "2"));
}

TEST_F(Methods, ParameterErrorsComeFirst) {
  const std::string bad_index = "`index` must be a non-negative integer";
  for (const char* index : {"-1", "1.5", "\"0\"", "true", "[]"})
    EXPECT_EQ(ask(std::string(R"({"id":1,"method":"doc.inspect","params":{"index":)") + index + "}}"),
              error(bad_index, "1"));
  EXPECT_EQ(ask(R"({"id":1,"method":"doc.inspect","params":{"index":null}})"), error("no document open", "1"));
  EXPECT_EQ(ask(R"({"id":1,"method":"doc.select"})"), error("doc.select needs `index`", "1"));
  EXPECT_EQ(ask(R"({"id":1,"method":"doc.select","params":{"index":-2}})"), error(bad_index, "1"));
  EXPECT_EQ(ask(R"({"id":1,"method":"doc.select","params":{"index":0}})"), error("no document at index 0", "1"));
  for (const char* side : {"4294967296", "-1", "null", "\"8\""})
    EXPECT_EQ(ask(std::string(R"({"id":2,"method":"doc.render","params":{"maxSide":)") + side + "}}"),
              error("maxSide must be an unsigned 32-bit integer", "2"));
  EXPECT_EQ(ask(R"({"id":3,"method":"doc.save","params":{"tgaBits":16,"dpxBits":9}})"),
            error("invalid parameters for `doc.save`: `tgaBits` must be 24 or 32, got 16", "3"));
  EXPECT_EQ(ask(R"({"id":4,"method":"engine.execute","params":{"command":5}})"),
            error("engine.execute needs `command`", "4"));
  EXPECT_EQ(ask(R"({"id":5,"method":"doc.open","params":{"path":7}})"), error("doc.open needs `path`", "5"));
  EXPECT_EQ(ask(R"({"id":6,"method":"doc.exportLayers"})"), error("doc.exportLayers needs `dir`", "6"));
}

// A member a method does not take, or one of a type it never reads, is refused by name before the
// method does anything: the document a misspelt index meant is not closed or saved in place of the
// active one, and a misspelt option is not left out of a command that then answers ok.
TEST_F(Methods, MembersAreCheckedBeforeAnythingRuns) {
  result(R"({"method":"doc.new","params":{"width":8,"height":8,"name":"first"}})");
  result(R"({"method":"doc.new","params":{"width":8,"height":8,"name":"second"}})");
  result(R"({"method":"doc.select","params":{"index":0}})");
  const std::string invalid = "invalid parameters for ";
  const std::string save_takes =
      "it takes index, path, format, quality, tiffLayers, tgaBits, dpxBits, jpegSubsampling, wait";
  const struct {
    std::string line;
    std::string error;
    bool whole = true;  // else the error starts so
  } cases[] = {
      {R"({"method":"doc.close","params":{"indx":1}})",
       invalid + "`doc.close`: unknown parameter `indx`; it takes index; did you mean `index`?"},
      {R"({"method":"doc.close","params":1})", invalid + "`doc.close`: params must be a JSON object"},
      {R"({"method":"doc.save","params":{"path":"z.png","indx":1}})",
       invalid + "`doc.save`: unknown parameter `indx`; " + save_takes + "; did you mean `index`?"},
      {R"({"method":"doc.save","params":{"paht":"z.png"}})",
       invalid + "`doc.save`: unknown parameter `paht`; " + save_takes + "; did you mean `path`?"},
      {R"({"method":"doc.save","params":{"path":"z.jpg","quality":80.5}})",
       invalid + "`doc.save`: `quality` must be a non-negative whole number, not 80.5"},
      {R"({"method":"doc.save","params":{"path":"z.jpg","quality":-5}})",
       invalid + "`doc.save`: `quality` must be a non-negative whole number, not -5"},
      {R"({"method":"doc.save","params":{"path":"z.tif","tiffLayers":"yes"}})",
       invalid + "`doc.save`: `tiffLayers` must be a boolean, not \"yes\""},
      {R"({"method":"doc.render","params":{"maxside":4}})",
       invalid + "`doc.render`: unknown parameter `maxside`; it takes index, maxSide, path, wait; did you "
                 "mean `maxSide`?"},
      {R"({"method":"doc.render","params":{"path":5}})",
       invalid + "`doc.render`: `path` must be a string, not 5"},
      {R"({"method":"doc.inspect","params":{"indx":0}})",
       invalid + "`doc.inspect`: unknown parameter `indx`; it takes index; did you mean `index`?"},
      {R"({"method":"doc.open","params":{"path":"a.png","pth":"b.png"}})",
       invalid +
           "`doc.open`: unknown parameter `pth`; it takes path, page, pagesAsLayers; did you mean `path`?"},
      {R"({"method":"doc.place","params":{"path":"a.png","scal":50}})",
       invalid +
           "`doc.place`: unknown parameter `scal`; it takes path, index, page, pagesAsLayers, scale, fit, "
           "smartObject, center; did you mean `scale`?"},
      {R"({"method":"doc.place","params":{"path":"a.png","fit":"yes"}})",
       invalid + "`doc.place`: `fit` must be a boolean, not \"yes\""},
      {R"({"method":"doc.exportLayers","params":{"dir":"l","fromat":"jpg"}})",
       invalid + "`doc.exportLayers`: unknown parameter `fromat`; it takes dir, index, wait, output, format, "
                 "prefix, visibleOnly, quality, tiffLayers, tgaBits, dpxBits; did you mean `format`?"},
      {R"({"method":"doc.importDataSets","params":{"path":"s.csv","delimeter":";"}})",
       invalid +
           "`doc.importDataSets`: unknown parameter `delimeter`; it takes path, index, delimiter; did you "
           "mean `delimiter`?"},
      {R"({"method":"engine.execute","params":{"command":"image.imageSize","parms":{"percent":50}}})",
       invalid + "`engine.execute`: unknown parameter `parms`; it takes command, params, wait; did you mean "
                 "`params`?"},
      {R"({"method":"engine.execute","params":{"command":"image.adjustments.invert","wiat":false}})",
       invalid + "`engine.execute`: unknown parameter `wiat`; it takes command, params, wait; did you mean "
                 "`wait`?"},
      {R"({"method":"engine.execute","params":{"command":"image.adjustments.invert","wait":"no"}})",
       invalid + "`engine.execute`: `wait` must be a boolean, not \"no\""},
      {R"({"method":"engine.commands","params":{"filtr":"blur"}})",
       invalid + "`engine.commands`: unknown parameter `filtr`; it takes filter; did you mean `filter`?"},
      {R"({"method":"engine.commands","params":{"filter":5}})",
       invalid + "`engine.commands`: `filter` must be a string, not 5"},
      {R"({"method":"session.list","params":{"all":true}})",
       invalid + "`session.list`: unknown parameter `all`; it takes no parameters"},
      {R"({"method":"jobs.list","params":{"job":1}})",
       invalid + "`jobs.list`: unknown parameter `job`; it takes no parameters"},
      {R"({"method":"methods","params":{"x":1}})",
       invalid + "`methods`: unknown parameter `x`; it takes no parameters"},
      {R"({"method":"jobs.cancel","params":{"jbo":1}})",
       invalid + "`jobs.cancel`: unknown parameter `jbo`; it takes job; did you mean `job`?"},
      {R"({"method":"doc.new","params":{"widht":8}})", invalid + "`file.new`: unknown parameter `widht`",
       false},
      {R"({"method":"batch","params":{"steps":[],"stopOnErr":false}})",
       invalid + "`batch`: unknown parameter `stopOnErr`; it takes steps, stopOnError; did you mean "
                 "`stopOnError`?"},
      {R"({"method":"batch","params":{"steps":[],"stopOnError":"no"}})",
       invalid + "`batch`: `stopOnError` must be a boolean, not \"no\""},
      // A batch with a step that would be refused so runs none of its steps.
      {R"({"method":"batch","params":{"steps":[{"method":"doc.close"},{"command":"image.adjustments.invert","parms":{}}]}})",
       invalid +
           "`batch`: step 1: unknown parameter `parms`; it takes command, method, params, wait; did you mean "
           "`params`?"},
      {R"({"method":"batch","params":{"steps":[{"method":"doc.close"},{"method":"doc.close","params":{"indx":1}}]}})",
       "step 1: " + invalid + "`doc.close`: unknown parameter `indx`; it takes index; did you mean `index`?"},
      {R"({"method":"batch","params":{"steps":[{"method":"doc.close"},{"method":"session.list","wait":true}]}})",
       invalid + "`batch`: step 1: unknown parameter `wait`; it takes command, method, params"},
      // MCP's command_batch names a step's command `id`: the same slip here is told its spelling.
      {R"({"method":"batch","params":{"steps":[{"method":"doc.close"},{"id":"image.adjustments.invert"}]}})",
       invalid +
           "`batch`: step 1: unknown parameter `id`; it takes command, method, params, wait; did you mean "
           "`command`?"},
      {R"({"method":"batch","params":{"steps":[{"method":"doc.close"},{"params":{}}]}})",
       "step 1 needs `command` or `method`"},
      {R"({"method":"batch","params":{"steps":[{"method":"doc.close"},"doc.close"]}})",
       "step 1 needs `command` or `method`"},
      {R"({"method":"batch","params":{"steps":[{"method":"doc.close"},{"command":"image.imageSize","params":{"percnt":50}}]}})",
       "step 1: " + invalid + "`image.imageSize`: unknown parameter `percnt`; it takes ", false},
      // A key given twice: one of its values would go unread.
      {R"({"method":"engine.execute","params":{"command":"filter.blur.gaussianBlur","params":{"radius":"x","radius":1}}})",
       "duplicate field `radius` at line 1 column ", false},
      {R"({"method":"doc.save","params":{"path":"a.png","path":"b.png"}})",
       "duplicate field `path` at line 1 column ", false},
  };
  for (const auto& c : cases) {
    const Value reply = rpc::respond(shared, c.line);
    ASSERT_EQ(reply["ok"], false) << c.line;
    const std::string text = reply["error"].get<std::string>();
    if (c.whole) {
      EXPECT_EQ(text, c.error) << c.line;
    } else {
      EXPECT_TRUE(text.starts_with(c.error)) << c.line << "\n" << text;
    }
  }
  // Nothing ran: both documents are open, the first active, unchanged, and nothing was written.
  const engine::Session& session = shared.headless.session();
  ASSERT_EQ(session.docs.size(), 2u);
  EXPECT_EQ(session.active, 0u);
  EXPECT_EQ(session.docs[0].document().size.width, 8u);
  EXPECT_FALSE(session.docs[0].dirty());
  EXPECT_TRUE(fs::is_empty(root.path() / "out"));
  // The reply to a refused request keeps its id.
  EXPECT_EQ(rpc::respond(shared, R"({"id":"k","method":"doc.close","params":{"indx":1}})")["id"], "k");
}

// What the methods are documented to take stays taken: null for a member left unset, the index
// rule, qualities out of range, a step whose "command" is no text running its "method".
TEST_F(Methods, DocumentedFormsAreTaken) {
  result(R"({"method":"doc.new","params":{"width":8,"height":8,"name":"card"}})");
  result(R"({"method":"doc.save","params":{"path":"card.png"}})");
  fs::copy_file(root.path() / "out/card.png", root.path() / "in/card.png");
  for (const char* line : {
           R"({"method":"doc.inspect","params":{"index":null}})",
           R"({"method":"doc.inspect","params":null})",
           R"({"method":"doc.render","params":{"maxSide":0,"index":0}})",
           R"({"method":"doc.render","params":{"maxSide":16,"path":null}})",
           R"({"method":"doc.save","params":{"path":"q0.jpg","quality":0}})",
           R"({"method":"doc.save","params":{"path":"q250.webp","quality":250,"format":null}})",
           R"({"method":"doc.save","params":{"path":"layers.tif","tiffLayers":true,"index":0}})",
           R"({"method":"doc.save","params":{"path":"plain.tga","tgaBits":null,"dpxBits":null}})",
           R"({"method":"doc.save","params":{"path":"card.dat","format":".PNG"}})",
           R"({"method":"doc.place","params":{"path":"card.png","index":0,"scale":50,"center":[4,4]}})",
           R"({"method":"engine.execute","params":{"command":"image.adjustments.invert","params":null,"wait":null}})",
           R"({"method":"engine.execute","params":{"command":"image.imageSize","params":{"percent":200},"wait":true}})",
           R"({"method":"engine.commands","params":{"filter":null}})",
           R"({"method":"jobs.list"})",
           R"({"method":"jobs.list","params":{}})",
           R"({"method":"jobs.cancel","params":{"job":null}})",
           R"({"method":"session.list","params":null})",
           R"({"method":"doc.exportLayers","params":{"dir":"layers","format":"png","prefix":"p","visibleOnly":true}})",
           R"({"method":"batch","params":{"stopOnError":null,"steps":[{"command":5,"method":"session.list"},)"
           R"({"command":"image.adjustments.invert","wait":true,"params":{}},{"method":"doc.inspect","params":{"index":0}}]}})",
           R"({"method":"doc.select","params":{"index":0}})",
           R"({"method":"doc.close","params":{"index":null}})",
       }) {
    const Value reply = rpc::respond(shared, line);
    EXPECT_EQ(reply["ok"], true) << line << " → " << reply.dump();
  }
}

// A save or an export in a format nobody writes, or one that contradicts the target's extension, is
// refused before anything is composed or written.
TEST_F(Methods, TargetFormatsAreCheckedFirst) {
  result(R"({"method":"doc.new","params":{"width":8,"height":8}})");
  const std::string writable = "; the formats that can be written are " + io::writable_formats();
  const struct {
    const char* line;
    std::string error;
  } cases[] = {
      {R"({"method":"doc.save","params":{"path":"x.pgn"}})", "unknown file format: x.pgn" + writable},
      {R"({"method":"doc.save","params":{"path":"x.png","format":"pgn"}})", "unknown file format: pgn" + writable},
      {R"({"method":"doc.save","params":{"path":"z.png","format":"jpg"}})",
       *io::output_refusal("z.png", "jpg")},
      {R"({"method":"doc.exportLayers","params":{"dir":"l","format":"pgn"}})", "unknown file format: pgn" + writable},
      {R"({"method":"doc.exportDataSets","params":{"dir":"d","format":"jpgg"}})",
       "unknown file format: jpgg" + writable},
  };
  for (const auto& c : cases) EXPECT_EQ(rpc::respond(shared, c.line)["error"], c.error) << c.line;
  EXPECT_TRUE(fs::is_empty(root.path() / "out"));
}

// What can be refused without the session is refused without taking its lock: a request held up
// by another's long run is not what answers a slip.
TEST_F(Methods, RefusalsNeedNotWaitForTheSession) {
  std::unique_lock busy(shared.mutex);
  auto refused = std::async(std::launch::async, [&] {
    return rpc::respond(shared, R"({"id":1,"method":"engine.execute","params":{"command":"image.adjustments.invrt"}})");
  });
  auto misspelt = std::async(std::launch::async, [&] {
    return rpc::respond(shared, R"({"id":2,"method":"doc.close","params":{"indx":0}})");
  });
  auto waiting = std::async(std::launch::async, [&] { return rpc::respond(shared, R"({"id":3,"method":"session.list"})"); });
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(refused.get()["error"],
            "unknown command `image.adjustments.invrt`; did you mean `image.adjustments.invert`?");
  ASSERT_EQ(misspelt.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(misspelt.get()["ok"], false);
  // The one that needs the session waits for it, and is answered once it is free.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  busy.unlock();
  EXPECT_EQ(waiting.get()["ok"], true);
  // A confined session's refusal of a command for its paths stays the answer, known id or not.
  EXPECT_EQ(rpc::respond(shared, R"({"method":"engine.execute","params":{"command":"file.opne"}})")["error"],
            "automation command `file.opne` uses ambient filesystem paths and is disabled; use capability-scoped "
            "document methods");
}

TEST_F(Methods, OpenDocumentsStayWithinTheMemoryBudget) {
  result(R"({"method":"doc.new","params":{"width":256,"height":256,"name":"tile"}})");
  result(R"({"method":"doc.save","params":{"path":"tile.ostrel"}})");
  fs::copy_file(root.path() / "out/tile.ostrel", root.path() / "in/tile.ostrel");
  // One white tile and its table entry each; three such documents fit in 1 MiB, a fourth does not.
  shared.headless.session().prefs.prefs.performance.memory_usage_mb = 1;
  result(R"({"method":"doc.open","params":{"path":"tile.ostrel"}})");
  result(R"({"method":"doc.open","params":{"path":"tile.ostrel"}})");
  // The refusal says what the open documents hold of the preference, and the preference that would
  // take the document too.
  const std::string refused = error(
      "not enough memory for opening a document: it needs 1 MB; the open documents hold 1 MB of the 1 MB "
      "memory "
      "preference, and a preference of 82 MB would admit it; the document was not changed",
      "4");
  EXPECT_EQ(ask(R"({"id":4,"method":"doc.open","params":{"path":"tile.ostrel"}})"), refused);
  EXPECT_EQ(shared.headless.session().docs.size(), 3u);
  EXPECT_EQ(
      ask(R"({"id":4,"method":"doc.new","params":{"width":256,"height":256}})"),
      error("not enough memory for creating a document: it needs 1 MB; the open documents hold 1 MB of the 1 "
            "MB memory preference, and a preference of 82 MB would admit it; the document was not changed",
            "4"));
  // A closed document gives its room back; an empty canvas of any size costs next to nothing.
  result(R"({"method":"doc.close","params":{"index":0}})");
  result(R"({"method":"doc.open","params":{"path":"tile.ostrel"}})");
  result(R"({"method":"doc.new","params":{"width":300000,"height":300000,"background":"transparent"}})");
  EXPECT_EQ(shared.headless.session().docs.size(), 4u);
}

// A layered file is weighed against what the open documents leave of the budget before one of its
// layers is decoded: the second of two files that the budget holds one of is refused at once, with
// both figures, and the session keeps the first alone.
TEST_F(Methods, ALayeredFileIsWeighedAgainstWhatTheOpenDocumentsLeave) {
  result(R"({"method":"doc.new","params":{"width":512,"height":512,"name":"white"}})");
  result(R"({"method":"doc.save","params":{"path":"white.psd"}})");
  result(R"({"method":"doc.close","params":{"index":0}})");
  fs::copy_file(root.path() / "out/white.psd", root.path() / "in/white.psd");
  // Its layer takes four tiles of 256 KiB decoded: one such file fits in 2 MiB, two do not.
  shared.headless.session().prefs.prefs.performance.memory_usage_mb = 2;
  result(R"({"method":"doc.open","params":{"path":"white.psd"}})");
  EXPECT_EQ(
      ask(R"({"id":2,"method":"doc.open","params":{"path":"white.psd"}})"),
      error(
          "not enough memory to read the layers: decoded they take 1 MB and the memory budget leaves 0 MB; "
          "the "
          "open documents hold 2 MB of the 2 MB memory preference, and a preference of 83 MB would admit it",
          "2"));
  EXPECT_EQ(shared.headless.session().docs.size(), 1u);
}

// A save is judged before its pixels are made: a path the policy refuses, or a workspace without
// write authority, answers with its refusal and never composes (a composite of this float canvas
// would be refused for its memory first), and a writer that would hold the whole picture is refused
// for the bytes it needs, with nothing written.
TEST_F(Methods, ASaveIsJudgedBeforeItsPixelsAreMade) {
  result(
      R"({"method":"doc.new","params":{"width":300000,"height":300000,"depth":32,"background":"transparent"}})");
  const std::string rejected = "automation path rejected: ";
  EXPECT_EQ(ask(R"({"id":1,"method":"doc.save","params":{"path":"/elsewhere/x.exr"}})"),
            error(rejected + "absolute paths must be inside the automation root: `/elsewhere/x.exr`", "1"));
  EXPECT_EQ(ask(R"({"id":2,"method":"doc.save","params":{"path":"../x.psd"}})"),
            error(rejected + "parent traversal is not allowed: `../x.psd`", "2"));
  const std::string no_folder = ask(R"({"id":3,"method":"doc.save","params":{"path":"missing/x.bmp"}})");
  EXPECT_NE(no_folder.find("automation write `missing/x.bmp` failed: the folder `missing` does not exist beneath the "
                           "write root"),
            std::string::npos)
      << no_folder;
  // A file its format cannot hold is refused for that, whatever memory there is.
  EXPECT_NE(ask(R"({"id":4,"method":"doc.save","params":{"path":"x.bmp"}})")
                .find("the file would exceed the 4 GiB a BMP file can hold"),
            std::string::npos);
  // So is a file past the sides the program's readers open, which it would not open again.
  for (const char* target : {"x.exr", "x.qoi", "x.pfm", "x.pam"}) {
    const std::string reply =
        ask(std::string(R"({"id":4,"method":"doc.save","params":{"path":")") + target + "\"}}");
    EXPECT_NE(reply.find("the file would be one this program cannot open: limit exceeded: dimensions 300000x300000 "
                         "exceed max 262144x262144"),
              std::string::npos)
        << target << ": " << reply;
  }
  // Weighed before anything is made or created, whether the writer holds the whole picture or goes
  // band by band (a band of a canvas this wide is 256 rows of floats).
  for (const char* target : {"x.pdf", "x.ora"}) {
    const std::string reply =
        ask(std::string(R"({"id":4,"method":"doc.save","params":{"path":")") + target + "\"}}");
    EXPECT_NE(reply.find(std::string("not enough memory to save ") + target + ": it needs "),
              std::string::npos)
        << target << ": " << reply;
    EXPECT_NE(reply.find(" MB and the memory budget leaves "), std::string::npos) << target << ": " << reply;
  }
  // A PSB is written from the tiles band by band, whatever the canvas: what stops this one is the
  // room its file needs on the disk, also weighed before anything is made.
  const std::string psd = ask(R"({"id":5,"method":"doc.save","params":{"path":"x.psd"}})");
  EXPECT_NE(psd.find("cannot save x.psd: the file needs at least "), std::string::npos) << psd;
  EXPECT_TRUE(fs::is_empty(root.path() / "out"));

  testing::TempFolder other;
  fs::create_directories(other.path() / "in");
  SharedHeadless read_only(Headless::confined(AuthorizedWorkspace::open(other / "in", std::nullopt).value()));
  rpc::respond(
      read_only,
      R"({"method":"doc.new","params":{"width":300000,"height":300000,"depth":32,"background":"transparent"}})");
  EXPECT_EQ(base::json::to_text(
                rpc::respond(read_only, R"({"id":6,"method":"doc.save","params":{"path":"x.exr"}})"),
                base::json::Layout::Compact),
            error("automation filesystem access is not granted: write authority is absent", "6"));
}

TEST_F(Methods, DocumentsThroughTheRoots) {
  result(R"({"method":"doc.new","params":{"width":40,"height":30,"name":"card"}})");
  EXPECT_EQ(ask(R"({"id":1,"method":"doc.save"})"), error("document has no path; pass `path`", "1"));
  const Value saved = result(R"({"method":"doc.save","params":{"path":"card.ostrel"}})");
  EXPECT_EQ(saved, base::json::parse(R"({"path":"card.ostrel","warnings":[]})").value());
  EXPECT_TRUE(fs::exists(root.path() / "out/card.ostrel"));
  // Nothing may be read from the write root, nor written outside it.
  EXPECT_EQ(ask(R"({"id":1,"method":"doc.open","params":{"path":"card.ostrel"}})"),
            error("I/O: automation read `card.ostrel` failed: No such file or directory", "1"));
  fs::copy_file(root.path() / "out/card.ostrel", root.path() / "in/card.ostrel");
  const Value opened = result(R"({"method":"doc.open","params":{"path":"card.ostrel"}})");
  EXPECT_EQ(opened["index"], 1);
  EXPECT_EQ(opened["width"], 40);
  // A document opened from a native bundle is written back to its own path, beneath the write root.
  EXPECT_EQ(result(R"({"method":"doc.save","params":{"index":1}})")["path"], "card.ostrel");

  const std::string rejected = "automation path rejected: ";
  EXPECT_EQ(ask(R"({"id":2,"method":"doc.open","params":{"path":"../out/card.ostrel"}})"),
            error(rejected + "parent traversal is not allowed: `../out/card.ostrel`", "2"));
  EXPECT_EQ(ask(R"({"id":3,"method":"doc.save","params":{"path":"/etc/x.ostrel"}})"),
            error(rejected + "absolute paths must be inside the automation root: `/etc/x.ostrel`", "3"));
  fs::create_symlink("/etc/passwd", root.path() / "in/passwd.png");
  EXPECT_EQ(ask(R"({"id":4,"method":"doc.open","params":{"path":"passwd.png"}})"),
            error(rejected + "symbolic links are not followed: `passwd.png`", "4"));
  ASSERT_EQ(::mkfifo((root.path() / "in/pipe.ostrel").c_str(), 0600), 0);
  EXPECT_EQ(ask(R"({"id":5,"method":"doc.open","params":{"path":"pipe.ostrel"}})"),
            error("automation read path is not a regular file: `pipe.ostrel`", "5"));

  const Value preview = result(R"({"method":"doc.render","params":{"maxSide":16}})");
  EXPECT_EQ(preview["mime"], "image/png");
  EXPECT_TRUE(preview["base64"].get<std::string>().starts_with("iVBORw0KGgo"));
  EXPECT_EQ(result(R"({"method":"doc.render","params":{"maxSide":16,"path":"p.png"}})")["path"], "p.png");
  EXPECT_TRUE(fs::exists(root.path() / "out/p.png"));

  EXPECT_EQ(result(R"({"method":"doc.close","params":{"index":0}})")["documents"].size(), 1u);
  EXPECT_EQ(result(R"({"method":"doc.close"})")["documents"].size(), 0u);
  EXPECT_EQ(ask(R"({"id":6,"method":"doc.inspect"})"), error("no document open", "6"));
}

TEST_F(Methods, ConfinedPreviewsAreCheckedBeforeRendering) {
  result(R"({"method":"doc.new","params":{"width":9000,"height":9000}})");
  EXPECT_EQ(ask(R"({"id":1,"method":"doc.render","params":{"maxSide":256}})"),
            error("automation preview source exceeds 67108864 pixels", "1"));
}

TEST_F(Methods, Batches) {
  EXPECT_EQ(result(R"({"method":"batch","params":{"steps":[]}})"),
            base::json::parse(R"({"completed":0,"failed":0,"results":[]})").value());
  std::string many = R"({"id":9,"method":"batch","params":{"steps":[)";
  for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + R"({"method":"session.list"})";
  EXPECT_EQ(ask(many + "]}}"), error("batch contains 257 steps; maximum is 256", "9"));
  EXPECT_EQ(ask(R"({"id":1,"method":"batch","params":{"steps":{}}})"), error("batch needs `steps`", "1"));

  const Value mixed = result(
      R"({"method":"batch","params":{"stopOnError":false,"steps":[{"method":"batch"},)"
      R"({"command":5,"method":"methods"},{"command":"file.new","params":{"width":8,"height":8}},)"
      R"({"method":"doc.select","params":{"index":3}}]}})");
  EXPECT_EQ(mixed["completed"], 2);
  EXPECT_EQ(mixed["failed"], 2);
  EXPECT_EQ(mixed["results"][0], base::json::parse(R"({"error":"nested batch","ok":false})").value());
  EXPECT_EQ(mixed["results"][1]["result"].size(), 18u);
  EXPECT_EQ(mixed["results"][3]["error"], "no document at index 3");
  // A step that names nothing to run can never run: the batch it is in is refused before any step.
  EXPECT_EQ(ask(R"({"id":4,"method":"batch","params":{"stopOnError":false,"steps":[{"method":"methods"},{}]}})"),
            error("step 1 needs `command` or `method`", "4"));

  const Value stopped = result(R"({"method":"batch","params":{"steps":[{"method":"nope"},{"method":"methods"}]}})");
  EXPECT_EQ(stopped["results"].size(), 1u);
  EXPECT_EQ(stopped["failed"], 1);

  // A reply that does not fit what is left ends the batch, whatever stopOnError says.
  const Value over = shared.headless
                         .batch_with_budget(base::json::parse(R"({"stopOnError":false,"steps":[{"method":"methods"},)"
                                                              R"({"method":"engine.commands"},{"method":"methods"}]})")
                                                .value(),
                                            1000, false)
                         .value();
  EXPECT_EQ(over["results"].size(), 2u);
  EXPECT_EQ(over["failed"], 1);
  EXPECT_TRUE(over["results"][1]["error"].get<std::string>().starts_with(
      "batch response budget exceeded; current step may have completed: response encoding failed: response exceeds"));
}

TEST_F(Methods, RenderVideoWritesBeneathTheWriteRoot) {
  const auto render = [&](std::string_view params) {
    return ask(std::string(R"({"id":1,"method":"engine.execute","params":{"command":"file.export.renderVideo","params":)") +
               std::string(params) + "}}");
  };
  result(R"({"method":"doc.new","params":{"width":5,"height":3,"name":"poster.psd"}})");
  EXPECT_EQ(render(R"({"format":"png"})"), error("renderVideo needs `dir`", "1"));
  EXPECT_EQ(render(R"({"dir":"../x"})"), error("automation path rejected: parent traversal is not allowed: `../x`", "1"));
  // Rendered by the server itself, the command's parameters are still checked: a misspelt format
  // is not a PNG sequence.
  EXPECT_TRUE(render(R"({"dir":"v","fromat":"gif"})")
                  .starts_with(R"({"error":"invalid parameters for `file.export.renderVideo`: unknown parameter `fromat`)"))
      << render(R"({"dir":"v","fromat":"gif"})");
  EXPECT_FALSE(fs::exists(root.path() / "out/v"));

  // Without a timeline: one frame, at 30 frames a second a delay of 3 hundredths.
  EXPECT_EQ(render(R"({"dir":"anim","format":"GIF"})"), R"({"id":1,"ok":true,"result":{"file":"anim/poster.gif","frames":1}})");
  std::ifstream in(root.path() / "out/anim/poster.gif", std::ios::binary);
  const std::vector<std::uint8_t> gif{std::istreambuf_iterator<char>(in), {}};
  const auto frames = codecs::decode_gif_frames(gif, {});
  ASSERT_TRUE(frames) << frames.error().message();
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ((*frames)[0].delay_ms, 30u);
  EXPECT_EQ((*frames)[0].image.width, 5u);
  EXPECT_EQ((std::vector<std::uint8_t>((*frames)[0].image.pixels.begin(), (*frames)[0].image.pixels.begin() + 4)),
            (std::vector<std::uint8_t>{255, 255, 255, 255}));

  EXPECT_EQ(render(R"({"dir":"seq","format":"Png"})"), R"({"id":1,"ok":true,"result":{"dir":"seq","frames":1}})");
  EXPECT_TRUE(fs::is_regular_file(root.path() / "out/seq/poster_0000.Png"));

  result(R"({"method":"doc.new","params":{"width":10000,"height":10000,"name":"big"}})");
  EXPECT_EQ(render(R"({"dir":"big","format":"gif"})"),
            error("10000 × 10000 is too large to render as an animated GIF (limit 67108864 pixels per frame)", "1"));
  EXPECT_TRUE(fs::is_empty(root.path() / "out/big"));
}

TEST(Headless, TrustedSessionsUseLocalPaths) {
  testing::TempFolder dir;
  Headless headless = Headless::trusted_local();
  ASSERT_TRUE(headless.command_start("file.new", base::json::parse(R"({"width":20,"height":10})").value(), true));
  const std::string target = dir / "x.qelpak";
  ASSERT_TRUE(headless.save(std::nullopt, target, std::nullopt, ExportOptions{}));
  // A native save records the path: the next save without one writes back.
  EXPECT_FALSE(headless.session().docs[0].dirty());
  EXPECT_TRUE(headless.save(std::nullopt, std::nullopt, std::nullopt, ExportOptions{}));
  EXPECT_EQ(headless.save(std::nullopt, std::nullopt, "png", ExportOptions{}).error().message(),
            "pass `path`: without one, only a PSD, PSB, .ostrel or OpenRaster file that holds the whole document is "
            "written back, in its own format, so `" +
                target + "` was left unchanged");
  EXPECT_EQ(headless.save(std::nullopt, dir / "notes", std::nullopt, ExportOptions{}).error().message(),
            "cannot tell the format of `" + (dir / "notes") + "`; pass a format");
  EXPECT_EQ(headless.open(dir / "x.qelpak").value()["index"], 1);
  EXPECT_EQ(headless.select(5).error().message(), "no document at index 5");
  EXPECT_EQ(headless.open("a\xFF.png").error().message(), "automation paths must be valid UTF-8");
  const Value list = headless.command_list();
  EXPECT_EQ(list.size(), engine::commands::registry().specs.size());
}

}  // namespace
}  // namespace ostrel::automation

namespace ostrel::automation {
namespace {

// An Edit Contents child that cannot be written back still closes, and the close says what was lost.
TEST(Headless, ClosingAChildWhoseWriteBackFailsWarns) {
  Headless headless = Headless::no_access();
  engine::Session& session = headless.session();
  const std::size_t parent = session.add_document(doc::Document("Parent", 8, 8, color::ColorMode::Rgb,
                                                                color::SampleType::U8),
                                                  std::nullopt);
  doc::Document child("Child", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  child.layers.push_back(doc::Layer::raster("L", color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true}));
  const std::size_t at = session.add_document(std::move(child), std::nullopt);
  session.smart_children.push_back({session.docs[at].document().id, session.docs[parent].document().id, 0, 4242});
  ASSERT_TRUE(session.edit("Change", [](doc::Document& d, std::optional<doc::LayerId>&) -> engine::EngineResult<void> {
    d.layers[0].name = "changed";
    return {};
  }));
  auto closed = headless.close(DocIndex{static_cast<std::uint64_t>(at)});
  ASSERT_TRUE(closed) << closed.error().message();
  EXPECT_EQ((*closed)["warnings"],
            (Value{"the edited contents of \"Child\" were not written back to the smart object: the smart object's "
                   "instances were removed"}));
  EXPECT_EQ(session.docs.size(), 1u);
}

}  // namespace
}  // namespace ostrel::automation
