// A parameter that the command's notation does not name, or a value of the wrong type, is refused
// with the command's own words through every door: run (the session's road and the band-by-band
// one), serve, MCP, batch and droplets, before anything is changed, read or written.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "mcp_client.hpp"
#include "ostrel/base/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;
using ostrel::base::json::Value;

// Runs the built program as a child process and compares its exit code, output streams and replies
// with the exact refusals expected. The fixture gives a test its own folder with two inputs, so a
// file that is absent afterwards shows that the refusal came before any writing. The serve tests
// send all their requests in one input and match replies by position, so the order in which lines
// are appended decides which index is checked later. The MCP tests instead talk to a living child
// one call at a time, and must close its input before they wait for it. The text here is shared by
// the run and serve tests, which hold both to the same words.
const std::string REFUSAL =
    "invalid parameters for `image.imageSize`: unknown parameter `percnt`; it takes width, height, percent, "
    "resolution, keepPrintSize, resample; did you mean `percent`?";

// A new instance is made for each test, so files written by one test can't satisfy or spoil the
// checks of another.
class ParamsCli : public ::testing::Test {
 protected:
  // The folder `in` has to be made first, since copy_file doesn't create the folders above its
  // target. The batch and droplet tests take the whole folder as input, the run tests only a.png.
  void SetUp() override {
    fs::create_directories(dir / "in");
    fs::copy_file(sample("png/pngsuite/basn2c08.png"), dir / "in" / "a.png");
    fs::copy_file(sample("jpeg/gray.jpg"), dir / "in" / "b.jpg");
  }

  // Joins a name to the test's folder without asking whether it exists, so it serves for inputs,
  // for files about to be written and for outputs that must stay absent.
  std::string at(std::string_view name) const { return (dir / name).string(); }

  // Must stay declared above `dir`: members are initialised in the order of declaration, and `dir`
  // reads its path from this one.
  ostrel::test_support::TempFolder temp{"ostrel-params-cli"};
  const fs::path dir = temp.path();
};

TEST_F(ParamsCli, RunRefusesAMisspeltKeyAndWritesNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // The expected text carries the command twice for run: once as the prefix `error: ...` names the
  // failing command, and once inside the refusal itself.
  const Case cases[] = {
      // A new document: the session's road.
      {{"run", "--new", R"({"width":64,"height":64})", "--cmd", "image.imageSize", "--params", R"({"percnt":50})",
        "--out", at("new.png")},
       "error: `image.imageSize`: " + REFUSAL + "\n"},
      // A flat file to a flat file, which a resize goes through band by band.
      {{"run", at("in/a.png"), "--cmd", "image.imageSize", "--params", R"({"percnt":50})", "--out", at("band.png")},
       "error: `image.imageSize`: " + REFUSAL + "\n"},
      {{"run", at("in/a.png"), "--cmd", "image.imageSize", "--params", R"({"percent":"50"})", "--out", at("band.png")},
       "error: `image.imageSize`: invalid parameters for `image.imageSize`: `percent` must be a positive number\n"},
      {{"run", at("in/a.png"), "--cmd", "image.adjustments.levels", "--params", R"({"gama":1.5})", "--out",
        at("band.png")},
       "error: `image.adjustments.levels`: invalid parameters for `image.adjustments.levels`: unknown parameter "
       "`gama`; it takes inBlack, gamma, inWhite, outBlack, outWhite, red, green, blue, eyedropper, gray, cyan, "
       "magenta, yellow, black, lightness, a, b; did you mean `gamma`?\n"},
  };
  // `words[1]` labels a failure with `--new` or the input's path, which tells which road was
  // taken.
  for (const Case& c : cases) {
    const Outcome o = run(c.words);
    EXPECT_EQ(o.code, 1) << c.words[1];
    // Compares the end rather than the whole, so other lines may come before the error, but
    // nothing may follow its newline.
    EXPECT_TRUE(o.err.ends_with(c.error)) << o.err;
    EXPECT_EQ(o.out, "");
  }
  // Checked once after the loop: the three cases that name band.png share it, so its absence here
  // covers them all.
  EXPECT_FALSE(fs::exists(at("new.png")));
  EXPECT_FALSE(fs::exists(at("band.png")));
  // The key spelt right does the work.
  const Outcome done =
      run({"run", at("in/a.png"), "--cmd", "image.imageSize", "--params", R"({"percent":50})", "--out", at("half.png")});
  // The control for the refusals above: with only the spelling changed, the same command, input
  // and kind of output must succeed.
  EXPECT_EQ(done.code, 0) << done.err;
  const Outcome info = run({"info", "--compact", at("half.png")});
  // a.png is 32 pixels wide, so 50 percent gives 16. Should the reply not parse, value_or supplies
  // an empty Value, and the comparison fails with the raw output shown.
  EXPECT_EQ(ostrel::base::json::parse(info.out).value_or(Value())["width"], 16) << info.out;
}

// The lists and colours that once ran as a plain success with elements of the wrong type are
// refused by the element over serve; the one spelt right still runs; an operation no shape has is
// repeated by its first bytes only.
TEST_F(ParamsCli, ServeRefusesListElementsAndColoursOfTheWrongType) {
  // The fixture holds one request per line and is sent as it stands. It has to end with a newline,
  // because the next request is appended directly behind it.
  std::ifstream fixture(fs::path(OSTREL_CLI_HOSTILE) / "list_elements_unchecked.jsonl");
  std::string input((std::istreambuf_iterator<char>(fixture)), std::istreambuf_iterator<char>());
  // A fixture that can't be opened reads as empty text; stopping here names that cause instead of
  // a puzzling count of replies further down.
  ASSERT_FALSE(input.empty());
  input += Value{{"id", 13},
                 {"method", "engine.execute"},
                 {"params", {{"command", "shape.create"}, {"params", {{"rect", {4, 4, 20, 20}}}}}}}
               .dump() +
           "\n";
  // The operation's name is 150000 bytes long, so a message that repeated it whole would be at
  // least that long.
  input += Value{{"id", 14},
                 {"method", "engine.execute"},
                 {"params", {{"command", "shape.edit"}, {"params", {{"op", std::string(150000, 'Q')}}}}}}
               .dump() +
           "\n";
  const Outcome served = run({"serve"}, input);
  const std::vector<Value> replies = json_lines(served.out);
  // An ASSERT, since the fixed indices below would otherwise reach past the end. The fixture
  // accounts for 12 replies and the two appended requests for the rest, 14 in all.
  ASSERT_EQ(replies.size(), 14u) << served.out.substr(0, 400);
  const std::string refused[] = {
      "`keywords[0]` must be a string, not 1",  "`keywords[0]` must be a string, not an object",
      "`rect` must have 4 elements, not 2",     "`rect[0]` must be a number, not an object",
      "`colors[0]` must be a string, not 1",    "`offset[0]` must be a number, not an object",
      "`channels[0]` must be a boolean, not 1", "`foreground` must be a string or an array, not an object",
  };
  // The first three replies are successes, which puts the eight worded refusals at indices 3 to
  // 10.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(replies[k]["ok"], true) << replies[k].dump();
  for (std::size_t k = 0; k < std::size(refused); ++k) {
    // The offset skips the three successes: k = 0 reads replies[3] and k = 7 reads replies[10].
    const Value& reply = replies[3 + k];
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    // is_string comes first so that a reply without a textual error fails the expectation instead
    // of going on to get a string from it. Only the end is compared, which leaves the command's
    // prefix open.
    EXPECT_TRUE(reply["error"].is_string() && reply["error"].get<std::string>().ends_with(refused[k]))
        << reply.dump();
  }
  // The fixture's last request must be refused too, but its wording isn't held. The two replies
  // after it answer the appended requests 13 and 14.
  EXPECT_EQ(replies[11]["ok"], false) << replies[11].dump();
  EXPECT_EQ(replies[12]["ok"], true) << replies[12].dump();
  const std::string op = replies[13]["error"].get<std::string>();
  EXPECT_TRUE(op.starts_with("invalid parameters for `shape.edit`: unknown op `QQQQ")) << op.substr(0, 100);
  // Some of the 150000 letters are repeated, as the line above requires, but the whole message
  // must stay below 400 bytes.
  EXPECT_LT(op.size(), 400u);
}

// Lists longer than the places their notation names are refused over serve, naming the length; the
// notation's own length runs, and a list too short keeps its command's words.
TEST_F(ParamsCli, ServeRefusesListsLongerThanTheirPlaces) {
  std::ifstream fixture(fs::path(OSTREL_CLI_HOSTILE) / "tuple_extra_elements.jsonl");
  std::string input((std::istreambuf_iterator<char>(fixture)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(input.empty());
  // One list of exactly the right length for each command in the over-long refusals below except
  // `select.object`, so a check that counted one place too few would fail here.
  const std::pair<const char*, Value> taken[] = {
      {"shape.create", {{"rect", {1, 2, 30, 40}}}},
      {"count.add", {{"point", {5, 6}}}},
      {"cloneSource.set", {{"source", {1, 2}}, {"offset", {3, 4}}}},
      {"type.create", {{"text", "a"}, {"box", {0, 0, 10, 10}}}},
      {"image.analysis.rulerTool", {{"start", {1, 1}}, {"end", {9, 9}}, {"protractor", {1, 8}}}},
      {"layer.newFillLayer.pattern", {{"phase", {1, 2}}}},
  };
  // The fixture accounts for ten replies, so the six appended requests carry ids 11 to 16 and are
  // answered at indices 10 to 15.
  int id = 11;
  for (const auto& [command, params] : taken)
    input += Value{{"id", id++}, {"method", "engine.execute"}, {"params", {{"command", command}, {"params", params}}}}
                 .dump() +
             "\n";
  const Outcome served = run({"serve"}, input);
  const std::vector<Value> replies = json_lines(served.out);
  ASSERT_EQ(replies.size(), 16u) << served.out.substr(0, 400);
  // In the order of the fixture's requests from the second on. The last two entries are the lists
  // that are too short: their words come from the command and state no count.
  const std::string refused[] = {
      "`shape.create`: `rect` must have 4 elements, not 5",
      "`count.add`: `point` must have 2 elements, not 3",
      "`cloneSource.set`: `offset` must have 2 elements, not 3",
      "`type.create`: `box` must have 4 elements, not 6",
      "`select.object`: `rect` must have 4 elements, not 7",
      "`image.analysis.rulerTool`: `protractor` must have 2 elements, not 8",
      "`layer.newFillLayer.pattern`: `phase` must have 2 elements, not 3",
      "`shape.create`: `rect`: [x, y, w, h] is required",
      "`count.add`: pass `x` and `y`",
  };
  EXPECT_EQ(replies[0]["ok"], true) << replies[0].dump();
  for (std::size_t k = 0; k < std::size(refused); ++k) {
    const Value& reply = replies[1 + k];
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    // Compares the whole message, so the command's name and the key are held along with the count.
    EXPECT_EQ(reply["error"], "invalid parameters for " + refused[k]) << reply.dump();
  }
  // Starts behind the ten replies to the fixture: index 10 answers the first entry of `taken`,
  // index 15 the last.
  for (std::size_t k = 10; k < replies.size(); ++k) EXPECT_EQ(replies[k]["ok"], true) << replies[k].dump();
}

// Colours and short lists that once ran as a plain success, with a colour or a place the command
// chose itself, are refused naming the key; the forms their notations write still run.
TEST_F(ParamsCli, ServeRefusesColoursAndListsTheNotationDoesNotWrite) {
  std::ifstream fixture(fs::path(OSTREL_CLI_HOSTILE) / "artboard_colour_extra.jsonl");
  std::string input((std::istreambuf_iterator<char>(fixture)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(input.empty());
  // Appends to `input` through the captured reference, so the order of the calls is the order of
  // the requests and of the replies read below.
  const auto line = [&](int id, std::string_view command, Value params) {
    input += Value{{"id", id}, {"method", "engine.execute"}, {"params", {{"command", command}, {"params", params}}}}
                 .dump() +
             "\n";
  };
  // Makes the text that the type.edit cases work on, so it must be sent before them. Its reply is
  // replies[3], behind the three from the fixture.
  line(4, "type.create", {{"text", "ab"}, {"x", 2}, {"y", 20}});
  struct Case {
    std::string_view command;
    Value params;
    std::string_view refusal;  // empty: it runs
  };
  // The order matters because all cases run in one session: the accepted type.edit requests come
  // before the accepted artboards, so no artboard from this table has been added when the text is
  // edited.
  const Case cases[] = {
      {"type.edit", {{"move", {7}}}, "`move` must have 2 elements, not 1"},
      {"type.edit", {{"point", {1}}}, "`point` must have 2 elements, not 1"},
      {"type.edit", {{"box", {1, 2, 3}}}, "`box` must have 4 elements, not 3"},
      {"layer.new.artboard", {{"background", "custom"}, {"color", {0.1, 0.2}}}, "`color` must have 3 to 4 elements, not 2"},
      {"layer.new.artboard", {{"background", "custom"}, {"color", "red"}},
       "`color` must be a colour as \"#rrggbb\" or \"#rrggbbaa\", not \"red\""},
      {"type.edit", {{"move", {1, 2}}}, ""},
      {"type.edit", {{"point", {3, 4}}}, ""},
      {"type.edit", {{"box", {0, 0, 30, 10}}}, ""},
      {"layer.new.artboard", {{"background", "custom"}, {"color", {0.1, 0.2, 0.3}}}, ""},
      {"layer.new.artboard", {{"background", "custom"}, {"color", {0.1, 0.2, 0.3, 1}}}, ""},
      {"layer.new.artboard", {{"background", "custom"}, {"color", "#336699"}}, ""},
      {"layer.new.artboard", {{"background", "custom"}, {"color", "#336699cc"}}, ""},
  };
  int id = 5;
  for (const Case& c : cases) line(id++, c.command, c.params);
  const Outcome served = run({"serve"}, input);
  const std::vector<Value> replies = json_lines(served.out);
  // Four replies precede the cases, three from the fixture and one for type.create; with the
  // twelve cases that makes 16.
  ASSERT_EQ(replies.size(), 4u + std::size(cases)) << served.out.substr(0, 400);
  EXPECT_EQ(replies[0]["ok"], true);
  // These two come from the fixture, and only the start of their message is held: the command and
  // the key `color`.
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(replies[k]["ok"], false) << replies[k].dump();
    EXPECT_TRUE(replies[k]["error"].get<std::string>().starts_with("invalid parameters for `layer.new.artboard`: `color` must "))
        << replies[k].dump();
  }
  EXPECT_EQ(replies[3]["ok"], true) << replies[3].dump();
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    // Case k was sent with id 5 + k and is answered at index 4 + k, since ids begin at 1 and
    // indices at 0.
    const Value& reply = replies[4 + k];
    if (cases[k].refusal.empty()) {
      EXPECT_EQ(reply["ok"], true) << cases[k].command << " " << reply.dump();
    } else {
      EXPECT_EQ(reply["error"], fmt::format("invalid parameters for `{}`: {}", cases[k].command, cases[k].refusal))
          << reply.dump();
    }
  }
  // Merge to HDR Pro reads files, which serve leaves to the command line.
  const Outcome hdr = run({"run", "--new", R"({"width":8,"height":8})", "--cmd", "file.automate.mergeToHdrPro",
                           "--params", R"({"useOpenDocuments":true,"exposures":[3,"x"]})"});
  EXPECT_EQ(hdr.code, 1);
  // The first exposure, 3, is a number, so the message must point at index 1, counted from zero.
  EXPECT_TRUE(hdr.err.ends_with("`exposures[1]` must be a number, not \"x\"\n")) << hdr.err;
}

// Sends the misspelt key between making a document and using it again, so that both the refusal
// and the state it leaves behind can be seen.
TEST_F(ParamsCli, ServeAndMcpAnswerWithTheRefusal) {
  const std::string serve_lines =
      Value{{"id", 1}, {"method", "doc.new"}, {"params", {{"width", 8}, {"height", 8}}}}.dump() + "\n" +
      Value{{"id", 2},
            {"method", "engine.execute"},
            {"params", {{"command", "image.imageSize"}, {"params", {{"percnt", 50}}}}}}
          .dump() +
      "\n" + R"({"id":3,"method":"doc.inspect"})" + "\n";
  const Outcome served = run({"serve"}, serve_lines);
  EXPECT_EQ(served.code, 0) << served.err;
  const std::vector<Value> replies = json_lines(served.out);
  ASSERT_EQ(replies.size(), 3u) << served.out;
  // Compares the whole object, so a reply that carried a result or any other member beside the
  // refusal would fail.
  EXPECT_EQ(replies[1], (Value{{"id", 2}, {"ok", false}, {"error", REFUSAL}}));
  // The document is still 8 pixels wide, and the session goes on answering after a refused
  // request.
  EXPECT_EQ(replies[2]["result"]["width"], 8);

  // MCP.
  Child child = spawn({"mcp"});
  McpClient mcp(child);
  ASSERT_TRUE(mcp.ask(1, "initialize", {{"protocolVersion", "2025-06-18"}}).contains("result"));
  // A document has to be open before the command is sent, so that the refusal can't be mistaken
  // for a complaint about a missing one.
  EXPECT_EQ(mcp.call(2, "doc_new", {{"width", 8}, {"height", 8}})["isError"], false);
  const Value refused = mcp.call(3, "command_run", {{"id", "image.imageSize"}, {"params", {{"percnt", 50}}}});
  EXPECT_EQ(refused["isError"], true);
  // Searches the serialised reply, which keeps the check independent of where in the result the
  // text lies.
  EXPECT_NE(refused.dump().find("unknown parameter `percnt`"), std::string::npos) << refused.dump();
  EXPECT_NE(refused.dump().find("did you mean `percent`?"), std::string::npos) << refused.dump();
  // Closing the input tells the server that no more requests will come. Waiting first could block
  // for ever, with the server waiting for a request and the test for its end.
  close(child.in);
  EXPECT_EQ(wait_for(child.pid), 0);
  close(child.out);
  close(child.err);
}

TEST_F(ParamsCli, BatchAndDropletsRefuseABadStepBeforeAnyInput) {
  // The bad step stands second, behind a valid one, so a program that checked each step only on
  // reaching it would already have begun on an input. The temporary stream closes at the end of
  // the statement, so the file is complete before batch reads it.
  std::ofstream(at("steps.json")) << R"([["image.adjustments.invert",{}],["image.imageSize",{"percnt":50}]])";
  std::ofstream(at("set.json")) << R"({"actions":[{"name":"Half","steps":[["image.imageSize",{"percnt":50}]]}]})";
  const Outcome steps = run({"batch", "--actions", at("steps.json"), "--in", at("in"), "--out", at("out1")});
  EXPECT_EQ(steps.code, 1);
  EXPECT_EQ(steps.out, "");
  // Steps are counted from one in the message: the second entry of the list is `step 2`.
  EXPECT_EQ(steps.err, "error: " + at("steps.json") + ": step 2 (`image.imageSize`): unknown parameter `percnt`; "
                       "it takes width, height, percent, resolution, keepPrintSize, resample; did you mean `percent`?\n");
  const Outcome set =
      run({"batch", "--actions", at("set.json"), "--action", "Half", "--in", at("in"), "--out", at("out2")});
  EXPECT_EQ(set.code, 1);
  EXPECT_EQ(set.out, "");
  // The count starts again within the action, so the only step of `Half` is step 1.
  EXPECT_NE(set.err.find("action `Half` step 1 (`image.imageSize`): unknown parameter `percnt`"), std::string::npos)
      << set.err;

  // A droplet with such a step is refused as it is made, and one made by hand refuses before any input.
  const Value create{{"path", at("Half")},
                     {"steps", ostrel::base::json::parse(R"([["image.imageSize",{"percnt":50}]])").value()},
                     {"output", at("out3")}};
  const Outcome made =
      run({"run", "--new", R"({"width":4,"height":4})", "--cmd", "file.automate.createDroplet", "--params", create.dump()});
  EXPECT_EQ(made.code, 1);
  EXPECT_NE(made.err.find("step 1 (`image.imageSize`): unknown parameter `percnt`"), std::string::npos) << made.err;
  // The path was given without an extension, so the file to look for is the name with
  // `.ostreldroplet` added.
  EXPECT_FALSE(fs::exists(at("Half.ostreldroplet")));
  // Written directly, because createDroplet refuses to make such a file and the check on opening
  // one would never be reached.
  std::ofstream(at("Hand.ostreldroplet"))
      << Value{{"ostrelDroplet", 1},
               {"action", {{"steps", ostrel::base::json::parse(R"([["image.imageSize",{"percnt":50}]])").value()}}},
               {"options", {{"output", at("out4")}}}}
             .dump();
  const Outcome dropped = run({"droplet", at("Hand.ostreldroplet"), at("in")});
  EXPECT_EQ(dropped.code, 1);
  EXPECT_NE(dropped.err.find("step 1 (`image.imageSize`): unknown parameter `percnt`"), std::string::npos)
      << dropped.err;
  EXPECT_EQ(dropped.out, "");
  // A folder that was made but left empty is accepted as well as one that was never made. The
  // order of the two tests matters: is_empty throws for a path that doesn't exist.
  for (const char* out : {"out1", "out2", "out3", "out4"}) EXPECT_TRUE(!fs::exists(at(out)) || fs::is_empty(at(out))) << out;
}

// A key given twice would run the command with one of its values and leave the other unread: every
// door refuses it by name, before any input is read or any output written.
TEST_F(ParamsCli, AKeyGivenTwiceIsRefusedInEveryDoor) {
  // Kept as text, since a Value object holds one value per key and would lose the duplicate. The
  // first value is of the wrong type and the second a number, so a reader that quietly kept the
  // last would see nothing wrong.
  const std::string twice = R"({"radius":"x","radius":1})";
  struct Case {
    std::vector<std::string> words;
    std::string input;  // for serve
    std::string said;   // found in the error output, or in serve's reply
  };
  std::ofstream(at("twice.json")) << R"([["filter.blur.gaussianBlur",)" + twice + "]]";
  std::ofstream(at("Twice.ostreldroplet"))
      << R"({"ostrelDroplet":1,"action":{"steps":[["filter.blur.gaussianBlur",)" + twice +
             R"(]]},"options":{"output":")" + at("out3") + R"("}})";
  // The expected texts stop after `column `, which leaves the position in the line open while
  // still holding the key and the line number.
  const Case cases[] = {
      {{"run", "--new", R"({"width":8,"height":8})", "--cmd", "filter.blur.gaussianBlur", "--params", twice, "--out",
        at("new.png")},
       "",
       "error: bad --params JSON for `filter.blur.gaussianBlur`: duplicate field `radius` at line 1 column "},
      {{"run", at("in/a.png"), "--cmd", "filter.blur.gaussianBlur", "--params", twice, "--out", at("band.png")},
       "",
       "error: bad --params JSON for `filter.blur.gaussianBlur`: duplicate field `radius` at line 1 column "},
      {{"run", "--new", R"({"width":8,"width":9,"height":8})", "--out", at("new.png")}, "",
       "error: bad --new JSON: duplicate field `width` at line 1 column "},
      {{"batch", "--actions", at("twice.json"), "--in", at("in"), "--out", at("out1")}, "",
       "duplicate field `radius` at line 1 column "},
      {{"droplet", at("Twice.ostreldroplet"), at("in")}, "", "duplicate field `radius` at line 1 column "},
      {{"serve"},
       R"({"id":1,"method":"doc.new","params":{"width":8,"height":8}})" "\n"
       R"({"id":2,"method":"engine.execute","params":{"command":"filter.blur.gaussianBlur","params":)" + twice + "}}\n",
       R"({"error":"duplicate field `radius` at line 1 column )"},
  };
  for (const Case& c : cases) {
    // For every door but serve the input is empty, as their JSON arrives in the words or in a
    // file.
    const Outcome o = run(c.words, c.input);
    // Serve answers on standard output, refusals included; the others report on standard error.
    const std::string& said = c.words[0] == "serve" ? o.out : o.err;
    EXPECT_NE(said.find(c.said), std::string::npos) << c.words[0] << ": " << said;
    // Serve is left out because its standard output holds the replies, and its first request,
    // doc.new, is a valid one.
    if (c.words[0] != "serve") {
      EXPECT_EQ(o.code, 1) << c.words[0];
      EXPECT_EQ(o.out, "") << c.words[0];
    }
  }
  EXPECT_FALSE(fs::exists(at("new.png")));
  EXPECT_FALSE(fs::exists(at("band.png")));
  // `out1` is the batch's folder and `out3` the one named inside the droplet; the droplet's own
  // words give no output.
  for (const char* out : {"out1", "out3"}) EXPECT_TRUE(!fs::exists(at(out)) || fs::is_empty(at(out))) << out;
}

// The servers judge the format of what they are asked to write before they write: a format nobody
// writes is named with those that are, and a format that contradicts the path is refused.
TEST_F(ParamsCli, ServerSavesAreJudgedByTheirFormatFirst) {
  // Made beforehand so that it can be named as the write root and so that is_empty has a folder to
  // look into at the end.
  fs::create_directories(dir / "out");
  Child child = spawn({"mcp", "--automation-read-root", at("in"), "--automation-write-root", at("out")});
  McpClient mcp(child);
  ASSERT_TRUE(mcp.ask(1, "initialize", {{"protocolVersion", "2025-06-18"}}).contains("result"));
  EXPECT_EQ(mcp.call(2, "doc_new", {{"width", 8}, {"height", 8}})["isError"], false);
  // Three ways to be wrong: an unknown extension with no format given, a known format that
  // disagrees with the extension, and an unknown format given outright for a folder of layers.
  const struct {
    const char* tool;
    Value arguments;
    std::string text;
  } cases[] = {
      {"doc_save", {{"path", "x.pgn"}}, "unknown file format: x.pgn; the formats that can be written are ostrel, qelpak, psd, psb, ora, pdf, png"},
      {"doc_export", {{"path", "x.png"}, {"format", "jpg"}}, "the format `jpg` (JPEG) contradicts the name `x.png`, whose extension is PNG's"},
      {"doc_export_layers", {{"dir", "layers"}, {"format", "pgn"}}, "unknown file format: pgn; the formats that can be written are "},
  };
  // Ids 1 and 2 were used by initialize and doc_new, so the cases carry on with 3, 4 and 5.
  int id = 3;
  for (const auto& c : cases) {
    const Value result = mcp.call(id++, c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true) << c.tool;
    EXPECT_NE(result.dump().find(c.text), std::string::npos) << c.tool << ": " << result.dump();
  }
  close(child.in);
  EXPECT_EQ(wait_for(child.pid), 0);
  close(child.out);
  close(child.err);
  // Looked at only after the server has ended, so a file written as late as its shutdown would be
  // caught too.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
