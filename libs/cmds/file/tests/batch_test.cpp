/*
 * Checks batch work at two levels: direct calls to the helpers that list inputs, plan names, claim
 * outputs and sort warnings, and whole runs of the batch, image-processor and fit-image commands
 * through `Session::execute`. A run plays its steps on every input in a session separate from the
 * caller's, so several tests check what crosses that border, such as the command hook and the file
 * policy. Trouble with one input goes into `errors` while the others continue, whereas bad
 * parameters refuse the command before an input is touched.
 */
#include "batch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include <fmt/format.h>

#include "file_test_support.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/render_authorization.hpp"
#include "ostrel/io/output_format.hpp"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;
using namespace cmds::file_cmds;
using base::json::Value;
using test::error_of;
using test::parse;

// `run` records a failure and carries on with a default `Value`. `refused` records nothing itself,
// so the caller's comparison of the returned text is the whole check.
class Batch : public test::Scratch {
 protected:
  Value run(std::string_view id, Value params) {
    auto r = s.execute(id, std::move(params));
    EXPECT_TRUE(r) << error_of(r);
    return r ? *r : Value();
  }
  std::string refused(std::string_view id, Value params) {
    return error_of(s.execute(id, std::move(params)));
  }
  Session s;
};

TEST_F(Batch, FolderListingKeepsImageFilesOnly) {
  // The extension counts in capitals too, and the listing keeps the spelling of the name.
  image("a.PNG");
  text_file("b.txt", "x");
  // By the rules of `std::filesystem` a name that is only `.png` is all stem and has no extension,
  // so it is not an image. The next entry has an image extension but is a folder.
  text_file(".png", "x");
  fs::create_directories(dir / "c.jpg");
  auto listed = list_images(dir.string());
  ASSERT_TRUE(listed) << error_of(listed);
  EXPECT_EQ(*listed, std::vector<std::string>{at("a.PNG")});
  // `rfind` with position 0 tests whether the text starts with the path. What follows comes from
  // the system and is not compared.
  EXPECT_EQ(error_of(list_images(at("none"))).rfind(at("none") + ": ", 0), 0u);
  // An explicit list keeps its order and its non-image names, and drops what is not text.
  auto given = batch_inputs(parse(R"({"input":["z.txt",3,"a.png"]})"), "x");
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, (std::vector<std::string>{"z.txt", "a.png"}));
  // A number is neither a folder nor a list, so it is reported like a missing input. The second
  // argument is the command id that the message names.
  EXPECT_EQ(error_of(batch_inputs(parse(R"({"input":5})"), "x")),
            "invalid parameters for `x`: missing \"input\" (folder or array of files)");
}

// The output folder lies inside the input folder here. Without skipping it, a second run would
// take the first run's results as new inputs.
TEST_F(Batch, SubfolderWalkIsDepthFirstAndSkipsLoopsAndTheOutput) {
  image("1.png");
  image("b/2.png");
  image("b/c/3.png");
  image("a/4.png");
  image("out/5.png");
  // The link points back to the root of the tree; a walk that followed it would come round to the
  // same files again and again.
  fs::create_directory_symlink(dir, dir / "b" / "loop");
  Value params{{"input", dir.string()}, {"includeSubfolders", true}};
  auto tree = batch_inputs_tree(params, "x", at("out"));
  ASSERT_TRUE(tree) << error_of(tree);
  std::vector<std::pair<std::string, std::string>> got;
  for (const BatchInput& i : *tree) got.emplace_back(fs::path(i.path).filename().string(), i.subfolder);
  // A folder's own files come before its subfolders, and the subfolders follow by name: the root,
  // then `a`, then `b`, then `b/c`. The second part is relative to the input folder and is empty
  // for files directly in it.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"1.png", ""}, {"4.png", "a"}, {"2.png", "b"}, {"3.png", "b/c"}}));
  // The switch must be a real boolean: 1 is refused, not read as true.
  EXPECT_EQ(error_of(batch_inputs_tree(parse(R"({"input":"x","includeSubfolders":1})"), "x", "")),
            "invalid parameters for `x`: \"includeSubfolders\" must be true or false");
  // An array input is never walked.
  auto flat = batch_inputs_tree(Value{{"input", {at("1.png")}}, {"includeSubfolders", true}}, "x", "");
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->size(), 1u);
}

TEST_F(Batch, NamingTemplates) {
  // One input with a capital extension, one from a subfolder and one with no extension, so that
  // each rule for building the output path is used.
  const std::vector<BatchInput> inputs{{"in/a.PNG", ""}, {"in/b.jpg", "sub"}, {"in/c", ""}};
  // The result has two layers. The outer one carries a refusal, the inner one is empty when no
  // naming is asked for, which is why the names are reached with two dereferences.
  const auto plan = [&](Value params, std::string_view format = "same") {
    return batch_naming::plan(inputs, "out", format, params);
  };
  auto p = plan(parse(R"({"naming":"{name}-{serial}","startingSerial":7})"));
  ASSERT_TRUE(p) << error_of(p);
  // Serials count up in input order from 7 and are padded to three digits. `same` gives the
  // input's extension in lower case, or `png` when it has none, and `b` keeps its subfolder `sub`.
  EXPECT_EQ(**p, (std::vector<std::string>{"out/a-007.png", "out/sub/b-008.jpg", "out/c-009.png"}));
  p = plan(parse(R"({"naming":"{serial}","startingSerial":1000})"), ".TIF");
  ASSERT_TRUE(p);
  // Padding is a minimum width, so 1000 keeps its four digits. An explicit format loses its dot
  // and its capitals.
  EXPECT_EQ((**p)[0], "out/1000.tif");
  // An empty template and a missing one both mean that no plan is made, and neither is an error.
  EXPECT_FALSE(*plan(parse(R"({"naming":""})")));
  EXPECT_FALSE(*plan(Value::object()));
  // The first ten characters of an ISO timestamp are the date, as in YYYY-MM-DD.
  const std::string date = now_iso().substr(0, 10);
  EXPECT_EQ((**plan(parse(R"({"naming":"x {date}"})")))[0], "out/x " + date + ".png");
  struct Bad {
    const char* params;
    const char* message;
  };
  // The upper limit is the largest 32-bit unsigned number. With three inputs a start of 4294967294
  // would need 4294967296 for the last one, so the count is checked together with the start.
  // Tokens are case-sensitive, and a control character such as U+0085 is treated like a path
  // separator.
  for (const Bad& c : {
           // No template is given in this case, so the serial is checked even when nothing would
           // use it.
           Bad{R"({"startingSerial":0})", "startingSerial must be an integer from 1 to 4294967295"},
           Bad{R"({"startingSerial":1.5,"naming":"x"})",
               "startingSerial must be an integer from 1 to 4294967295"},
           Bad{R"({"naming":null})", "naming must be a string"},
           Bad{R"({"naming":"a}b"})", "naming: unmatched closing brace"},
           Bad{R"({"naming":"a{name"})", "naming: unclosed token"},
           Bad{R"({"naming":"{Name}"})", "naming: unknown token {Name}; use {name}, {serial} or {date}"},
           Bad{R"({"naming":"{}"})", "naming: unknown token {}; use {name}, {serial} or {date}"},
           Bad{R"({"naming":"{serial}","startingSerial":4294967294})",
               "startingSerial plus the input count exceeds 4294967295"},
           Bad{R"({"naming":"{name}."})",
               "naming must produce a nonempty filename stem without a trailing dot or space"},
           Bad{R"({"naming":"{name} "})",
               "naming must produce a nonempty filename stem without a trailing dot or space"},
           Bad{R"({"naming":"a/{name}"})",
               "naming must produce a filename of at most 255 bytes without path separators or reserved "
               "characters"},
           Bad{R"({"naming":"a\u0085{name}"})",
               "naming must produce a filename of at most 255 bytes without path separators or reserved "
               "characters"},
       })
    EXPECT_EQ(error_of(plan(parse(c.params))),
              std::string("invalid parameters for `file.automate.batch`: ") + c.message)
        << c.params;
  // 256 bytes is one more than allowed. This limit applies to the template, and its message
  // differs from the one for a produced name that is too long.
  EXPECT_EQ(error_of(plan(Value{{"naming", std::string(256, 'a')}})),
            "invalid parameters for `file.automate.batch`: naming must be at most 255 bytes");
}

TEST_F(Batch, NamingThatWouldReplaceAnInputFails) {
  const std::string a = image("a.png");
  // The output folder is the input's own folder, and `{name}` with the same extension rebuilds
  // exactly the path of the source.
  auto p = batch_naming::plan({{a, ""}}, dir.string(), "same", parse(R"({"naming":"{name}"})"));
  EXPECT_EQ(error_of(p),
            "invalid parameters for `file.automate.batch`: naming would replace an input file: " + a +
                "; choose a different destination or template");
}

TEST_F(Batch, PlaysTheStepsOverEveryInputInAFreshSession) {
  image("in/a.png", 8, 8);
  image("in/B.PNG", 6, 6);
  text_file("in/c.png", "broken");
  // The three steps show the three accepted forms: an array of id and parameters, a bare id, and
  // an object with `id`. Saving is skipped, since the run writes the results itself.
  const Value result =
      run("file.automate.batch", Value{{"steps", parse(R"([["image.imageSize",{"width":4,"height":4}],
      "file.save", {"id":"image.adjustments.invert"}])")},
                                       {"input", at("in")},
                                       {"output", at("out")}});
  // Capitals sort before small letters, so `B` comes before `a`. The output extension is in lower
  // case even though the input's was not.
  EXPECT_EQ(result["files"], (Value{at("out") + "/B.png", at("out") + "/a.png"}));
  // What each of them was written from, for a log that names both.
  EXPECT_EQ(result["inputs"], (Value{at("in") + "/B.PNG", at("in") + "/a.png"}));
  // The unreadable file gets an error and appears in neither `files` nor `inputs`, so those two
  // lists keep matching entry by entry.
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_EQ(result["errors"][0]["file"], at("in") + "/c.png");
  EXPECT_EQ(test::opened(at("out/a.png")).size.width, 4u);
  // The inputs were opened elsewhere: the caller's session must hold no document after the run.
  EXPECT_TRUE(s.docs.empty());
  // Only skipped steps: every input is written unchanged in the output format.
  const Value plain = run(
      "file.automate.batch",
      Value{
          {"steps", {"file.save"}}, {"input", {at("in/a.png")}}, {"output", at("out2")}, {"format", ".JPG"}});
  EXPECT_EQ(plain["files"], Value{at("out2") + "/a.jpg"});
  EXPECT_EQ(test::opened(at("out2/a.jpg")).size.width, 8u);
}

// The two output names differ only in case. On a file system that ignores case the second would
// replace the first, so they count as the same name everywhere, and the earlier result stays.
TEST_F(Batch, OneRunNeverOverwritesItsOwnResults) {
  const std::string one = image("x/p.png");
  const std::string two = image("y/P.png");
  const Value result = run("file.automate.batch",
                           Value{{"steps", Value::array()}, {"input", {one, two}}, {"output", at("out")}});
  EXPECT_EQ(result["files"].size(), 1u);
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_EQ(result["errors"][0]["error"], "not written: " + at("out") +
                                              "/P.png already holds the result of " + one +
                                              " from this run (same output name)");
}

// `check` asks whether a name is free and `record` takes it for an input, so a caller has to do
// both, in that order. The message can name `in/a.png` only because `record` was told about it.
TEST(OutputClaims, CompareWithFullUnicodeLowerCasing) {
  OutputClaims claims;
  EXPECT_FALSE(claims.check("out/Été.png"));
  claims.record("out/Été.png", "in/a.png");
  EXPECT_EQ(claims.check("OUT/éTÉ.PNG"),
            "not written: OUT/éTÉ.PNG already holds the result of in/a.png from this run (same output name)");
  // Case is ignored but accents are not: `Ete` and `Été` are different names.
  EXPECT_FALSE(claims.check("out/Ete.png"));
}

// An input's own warnings, and the metadata of its own the format drops, come every time; what the
// format does to every picture once a run, the same notice with other numbers included, and never
// twice for one input.
TEST(RunWarnings, OwnWarningsEveryTimeFormatNoticesOncePerRun) {
  using Texts = std::vector<std::string>;
  // One object serves all the steps below, as it does for a run; what it has already told decides
  // what it tells next, so their order matters.
  RunWarnings said;
  const std::string flattened3 = "3 layer(s) flattened; layers, masks and blend modes are not kept";
  const std::string flattened12 = "12 layer(s) flattened; layers, masks and blend modes are not kept";
  const std::string font = "font 'Acme' is not installed; text may render using a fallback face";
  struct Step {
    // The first two lists go in: the input's own warnings and those from saving it. The last two
    // are expected back: what belongs to this input, and what the format does to any picture.
    Texts own, saved, told_own, told_notices;
  };
  // The second step says nothing new about the format, because `12 layer(s)` is the same notice as
  // `3 layer(s)` with another number. In the third the font warning arrives in both lists and is
  // told once, as the input's own. In the last, the resolution notice counts as the format's,
  // while EXIF, XMP and text belong to the input.
  const Step steps[] = {
      {{}, {"lossy compression", flattened3}, {}, {"lossy compression", flattened3}},
      {{"JPEG data ends early"}, {"lossy compression", flattened12}, {"JPEG data ends early"}, {}},
      {{"JPEG data ends early", font}, {font, "alpha will be discarded"}, {"JPEG data ends early", font},
       {"alpha will be discarded"}},
      {{font}, {font, "lossy compression"}, {font}, {}},
      // What this input carried and the format drops is its own, each time it comes.
      {{}, {"lossy compression", "text metadata not supported; it will be dropped"},
       {"text metadata not supported; it will be dropped"}, {}},
      {{}, {"EXIF not supported; it will be dropped", "XMP (70000 bytes) is too large for the format; it will be dropped",
            "resolution (DPI) not supported; it will be dropped", "text metadata not supported; it will be dropped"},
       {"EXIF not supported; it will be dropped", "XMP (70000 bytes) is too large for the format; it will be dropped",
        "text metadata not supported; it will be dropped"},
       {"resolution (DPI) not supported; it will be dropped"}},
  };
  for (const Step& step : steps)
    EXPECT_EQ(said.after(step.own, step.saved), (RunWarnings::Told{step.told_own, step.told_notices}));
}

TEST_F(Batch, StepFailuresFailOnlyTheirInput) {
  const std::string a = image("a.png");
  // Closing the document leaves nothing to write, so the input fails although its only step
  // succeeded.
  const Value closed =
      run("file.automate.batch", Value{{"steps", {"file.close"}}, {"input", {a}}, {"output", at("o")}});
  EXPECT_EQ(closed["errors"][0]["error"], "no active document");
  // The caller's command hook holds in every per-input session.
  s.command_hook = std::make_shared<const CommandHookFn>(
      [](std::string_view id, const Value&) -> std::expected<void, EngineError> {
        // Only this command is refused. The error can appear in the report only if the hook was
        // passed on to the session that plays the steps.
        if (id == "image.adjustments.invert") return std::unexpected(EngineError::failed("not allowed here"));
        return {};
      });
  const Value hooked =
      run("file.automate.batch",
          Value{{"steps", {"image.adjustments.invert"}}, {"input", {a}}, {"output", at("o")}});
  EXPECT_EQ(hooked["files"].size(), 0u);
  EXPECT_EQ(hooked["errors"][0]["error"], "not allowed here");
}

// Reading the input is allowed and writing the output is not, so the refusal has to come from the
// output side of the run.
TEST_F(Batch, PerInputSessionsKeepTheCallersFilePolicy) {
  const std::string a = image("in/a.png");
  const fs::path allowed = dir / "in";
  auto policy = std::make_shared<const file_access::PolicyFn>(
      [allowed](const fs::path& p, file_access::Access) -> std::expected<void, std::string> {
        if (p.string().starts_with(allowed.string())) return {};
        return std::unexpected(std::string("outside the allowed folders"));
      });
  // The scope lasts to the end of the test and is set up around the caller's command; the sessions
  // made for the inputs must come under it as well.
  file_access::Scope scope(policy);
  const Value result =
      run("file.automate.batch", Value{{"steps", Value::array()}, {"input", {a}}, {"output", at("out")}});
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_NE(result["errors"][0]["error"].get<std::string>().find("is not allowed"), std::string::npos);
  // The refusal must come before the output folder is created.
  EXPECT_FALSE(fs::exists(at("out")));
}

TEST_F(Batch, RefusesBadParametersBeforeAnyInput) {
  struct Bad {
    const char* params;
    const char* message;
  };
  // Steps are counted from one. The case with `no.such` and 7 reports the malformed second step,
  // so the form of every step is checked before any id is looked up. An unknown id is in turn
  // reported before a missing `output`, which those cases also lack.
  for (const Bad& c : {
           Bad{R"({})", "missing \"steps\""},
           Bad{R"({"steps":{}})", "\"steps\" must be an array"},
           Bad{R"({"steps":[{"params":{}}]})", "step 1: step needs \"command\""},
           Bad{R"({"steps":[[1]]})", "step 1: step id must be a string"},
           Bad{R"({"steps":[[]]})", "step 1: each step is [id, params] or {\"command\", \"params\"}"},
           Bad{R"({"steps":["no.such",7]})", "step 2: each step is [id, params] or {\"command\", \"params\"}"},
           Bad{R"({"steps":["no.such"]})", "unknown command `no.such` in the action"},
           Bad{R"({"steps":["image.invert"]})",
               "unknown command `image.invert` in the action; did you mean `image.adjustments.invert` or "
               "`layer.newAdjustmentLayer.invert`?"},
           Bad{R"({"steps":[],"input":[]})", "missing \"output\""},
           Bad{R"({"steps":[],"input":[],"output":"o","format":"../png"})",
               "`format` must be a file extension, not a path: ../png"},
           Bad{R"({"steps":[],"input":[],"output":"o","calledActions":[{"steps":[]}]})",
               "\"calledActions\": missing field `name`"},
       })
    EXPECT_EQ(refused("file.automate.batch", parse(c.params)),
              std::string("invalid parameters for `file.automate.batch`: ") + c.message)
        << c.params;
  // A null `calledActions` counts as not given, and an empty input list is a valid run that
  // returns four empty lists.
  EXPECT_EQ(run("file.automate.batch", parse(R"({"steps":[],"input":[],"output":"o","calledActions":null})")),
            parse(R"({"files":[],"inputs":[],"errors":[],"warnings":[]})"));
  Value many = Value::array();
  // 4097 is one more than the limit of 4096. The entries are otherwise well formed, so the number
  // alone causes the refusal.
  for (int i = 0; i < 4097; ++i) many.push_back(Value{{"name", "a"}, {"steps", Value::array()}});
  EXPECT_EQ(refused("file.automate.batch", Value{{"steps", Value::array()},
                                                 {"input", Value::array()},
                                                 {"output", "o"},
                                                 {"calledActions", many}}),
            "invalid parameters for `file.automate.batch`: \"calledActions\" holds more than 4096 actions");
  // The image processor applies the same rule to its format but names itself in the message.
  EXPECT_EQ(refused("file.scripts.imageProcessor",
                    Value{{"input", Value::array()}, {"output", "o"}, {"format", "a/b"}}),
            "invalid parameters for `file.scripts.imageProcessor`: `format` must be a file extension, not a "
            "path: a/b");
}

// Every output of a run is named for its format: one nothing writes is refused before an input is
// read (these inputs do not even exist), naming the formats that can be written; the words the
// batch takes ("same", an extension with dots or capitals) run.
TEST_F(Batch, RefusesAFormatNothingWritesBeforeAnyInput) {
  const std::string list = "; the formats that can be written are " + io::writable_formats();
  const Value missing = Value::array({at("missing.png")});
  for (const auto& [id, format, message] : {
           std::tuple{"file.automate.batch", "pgn", "unknown file format: pgn" + list},
           std::tuple{"file.automate.batch", ".PDN", "unsupported: PDN is import-only; save as .ostrel to preserve all layers and blend modes" + list},
           std::tuple{"file.automate.batch", "", "unknown file format: " + list},
           std::tuple{"file.scripts.imageProcessor", "heic", "HEIF cannot be written in this build" + list},
       }) {
    Value params{{"input", missing}, {"output", at("o")}, {"format", format}};
    // Only the batch command needs steps. Without them it would complain about those instead of
    // the format.
    if (std::string_view(id) == "file.automate.batch") params["steps"] = Value::array();
    EXPECT_EQ(refused(id, params), fmt::format("invalid parameters for `{}`: {}", id, message)) << format;
  }
  for (const char* format : {"same", ".PNG", "jpg", "psd", "tiff", "ostrel"}) {
    const Value done = run("file.automate.batch",
                           Value{{"steps", Value::array()}, {"input", missing}, {"output", at("o")}, {"format", format}});
    // The input does not exist, so one error for it is the sign that the format was accepted and
    // the run went on to its inputs.
    EXPECT_EQ(done["errors"].size(), 1u) << format;
  }
}

TEST_F(Batch, ImageProcessorFitsWithoutEnlargingAndConverts) {
  image("in/wide.png", 1000, 500);
  image("in/small.png", 300, 200);
  image("in/gray.png", 20, 10, 0.5f, 0.5f, 0.5f, color::ColorMode::Grayscale);
  // Only a width is given, so the height follows: 1000 by 500 scales by 0.4 to 400 by 200. The
  // picture of 300 by 200 already fits and is not enlarged. With no format given the results are
  // JPEG files.
  const Value result =
      run("file.scripts.imageProcessor",
          Value{{"input", at("in")}, {"output", at("out")}, {"width", 400}, {"convertToSrgb", true}});
  EXPECT_EQ(result["errors"], Value::array());
  EXPECT_EQ(result["files"].size(), 3u);
  const doc::Document wide = test::opened(at("out/wide.jpg"));
  EXPECT_EQ(wide.size.width, 400u);
  EXPECT_EQ(wide.size.height, 200u);
  EXPECT_EQ(test::opened(at("out/small.jpg")).size.width, 300u);
  // The conversion also changes the mode, so a grayscale input comes out as RGB.
  EXPECT_EQ(test::opened(at("out/gray.jpg")).mode, color::ColorMode::Rgb);
  // A width of 0 resizes nothing; "same" keeps each input's extension.
  const Value same =
      run("file.scripts.imageProcessor",
          Value{{"input", {at("in/wide.png")}}, {"output", at("out2")}, {"width", 0}, {"format", "same"}});
  EXPECT_EQ(same["files"], Value{at("out2") + "/wide.png"});
  EXPECT_EQ(test::opened(at("out2/wide.png")).size.width, 1000u);
}

TEST_F(Batch, FitImage) {
  struct Case {
    std::uint32_t w, h;
    const char* params;
    std::uint32_t nw, nh;
    bool changed;
  };
  // Both limits apply together: 1000 by 500 into 400 by 400 scales by 0.4 to 400 by 200. Enlarging
  // is the default here, so 300 by 200 grows to 600 by 400 unless `dontEnlarge` is set. With only
  // a width of 2, 4 by 5 halves to 2 by 2.5 and the height rounds up to 3. A negative width gives
  // one pixel, and no limits change nothing.
  for (const Case& c : {Case{1000, 500, R"({"width":400,"height":400})", 400, 200, true},
                        Case{300, 200, R"({"width":600,"height":600})", 600, 400, true},
                        Case{300, 200, R"({"width":600,"height":600,"dontEnlarge":true})", 300, 200, false},
                        Case{4, 5, R"({"width":2})", 2, 3, true}, Case{4, 5, R"({})", 4, 5, false},
                        Case{10, 10, R"({"width":-3})", 1, 1, true}}) {
    Session one;
    one.add_document(doc::Document("D", c.w, c.h, color::ColorMode::Rgb, color::SampleType::U8),
                     std::nullopt);
    // Counted after the document is added, so that only what the command itself contributes is
    // measured.
    const std::size_t steps = test::steps(one);
    auto r = one.execute("file.automate.fitImage", parse(c.params));
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ((*r)["changed"], c.changed) << c.params;
    EXPECT_EQ(one.active_doc()->document().size.width, c.nw) << c.params;
    EXPECT_EQ(one.active_doc()->document().size.height, c.nh) << c.params;
    // A call that changes nothing must not add a step, and a resize adds exactly one.
    EXPECT_EQ(test::steps(one), steps + (c.changed ? 1 : 0));
  }
}

}  // namespace
}  // namespace ostrel::engine
