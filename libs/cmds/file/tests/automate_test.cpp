/*
 * Runs the scripting, script-event, droplet, batch, contact-sheet and statistics commands through
 * `Session::execute` and compares the returned JSON, the files on disk and the session's own state
 * with exact expectations. `ok` and `refused` separate calls that must succeed from calls that
 * must fail, and most refusals are matched on their full text, so the wording of a message is part
 * of what is tested. Documents, actions, bindings and the event log build up in one session during
 * a test. Later assertions, above all those that index the log or the bindings, therefore depend
 * on the order of the earlier calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "file_test_support.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/base/testing/private_nodes.hpp"
#include "ostrel/engine/render_authorization.hpp"
#include "ostrel/io/output_format.hpp"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using test::error_of;
using test::parse;

// Reads in binary so that bytes are compared exactly as stored. A file that cannot be opened gives
// an empty string instead of an error, so a missing file shows up as a failed comparison in the
// caller.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest builds a new fixture object for each test, so no document, action or preference held
// in `s` carries over from one test to the next.
class Automate : public test::Scratch {
 protected:
  Session s;

  // Records a failure without stopping the test and returns a default `Value`, so one refused
  // command can be followed by further failed expectations. Look at the first failure, which
  // carries the id and the error text.
  Value ok(std::string_view id, Value params) {
    auto r = s.execute(id, std::move(params));
    EXPECT_TRUE(r) << id << ": " << error_of(r);
    return r ? *r : Value();
  }
  // Hands back the message so that the caller can compare all of it or search it; the id is
  // printed only if the command unexpectedly succeeds.
  std::string refused(std::string_view id, Value params) {
    auto r = s.execute(id, std::move(params));
    EXPECT_FALSE(r) << id;
    return error_of(r);
  }
  // Passes the steps through `read_actions`, so a test action has to be in a form that reader
  // accepts. `ASSERT_TRUE` leaves only this helper: on a bad action the test itself goes on
  // without it.
  void add_action(std::string name, Value steps) {
    auto read = actions_cmds::read_actions(Value::array({Value{{"name", std::move(name)}, {"steps", std::move(steps)}}}));
    ASSERT_TRUE(read) << read.error();
    // Appending fixes the action's index, which matters to steps that name an action by number.
    s.actions.actions.push_back(std::move(read->front()));
  }
};

TEST_F(Automate, BrowseRunsScriptsAndReportsTheFailingStep) {
  s.add_document(test::document_with({"A"}), std::nullopt);
  // Four lines make two steps: the `#` line and the blank line do not count, and a command may
  // stand alone or be followed by its JSON parameters.
  text_file("run.txt", "# invert twice\nimage.adjustments.invert\n\nimage.adjustments.invert {}\n");
  const Value done = ok("file.scripts.browse", Value{{"path", at("run.txt")}});
  EXPECT_EQ(done["steps"], 2);
  EXPECT_EQ(done["ok"], true);
  EXPECT_EQ(done["results"].size(), 2u);
  // A step that fails while running does not refuse the command, so `ok` is the right helper here.
  // The report ends at the failing step: three steps are given, two have results, and the third
  // never ran.
  const Value failing = ok("file.scripts.browse",
                           parse(R"({"steps":["image.adjustments.invert",["actions.stopMessage",{}],"image.adjustments.invert"]})"));
  EXPECT_EQ(failing["ok"], false);
  ASSERT_EQ(failing["results"].size(), 2u);
  EXPECT_EQ(failing["results"][1]["error"], "stopped by the action: Stop");
  // A script of nothing but a comment is valid and succeeds with zero steps.
  EXPECT_EQ(ok("file.scripts.browse", parse(R"({"script":"# nothing"})")), parse(R"({"steps":0,"ok":true,"results":[]})"));
  const std::string p = "invalid parameters for `file.scripts.browse`: ";
  // An unknown command id refuses the whole call, unlike a known command that fails when its turn
  // comes.
  EXPECT_EQ(refused("file.scripts.browse", parse(R"({"script":"no.such.command"})")),
            p + "unknown command `no.such.command` in the script");
  EXPECT_EQ(refused("file.scripts.browse", parse(R"({"script":"image.adjustments.invrt"})")),
            p + "unknown command `image.adjustments.invrt` in the script; did you mean "
                "`image.adjustments.invert`?");
  // The extension is recognised in capitals too. The test creates no such file, so the refusal
  // rests on the name alone.
  EXPECT_EQ(refused("file.scripts.browse", parse(R"({"path":"x.JSX"})")),
            p + "Zelvora Ostrel scripts are JSON or command lists (one command.id {json} per line), not Photoshop "
                "ExtendScript (.js/.jsx)");
  // A `path` that is not a string counts as no source at all, hence the message that lists the
  // three ways to give one.
  EXPECT_EQ(refused("file.scripts.browse", parse(R"({"path":5})")),
            p + "give \"path\" (a script file), \"script\" (its text) or \"steps\"");
  // A bare number as parameters is read, and refused by dispatch when it runs.
  const Value number = ok("file.scripts.browse", parse(R"({"script":"image.adjustments.invert 5"})"));
  EXPECT_EQ(number["ok"], false);
}

TEST_F(Automate, ScriptEventsRunOnNewAndClosedDocuments) {
  const std::string p = "invalid parameters for `file.scripts.scriptEventsManager`: ";
  const Value listed = ok("file.scripts.scriptEventsManager", Value());
  EXPECT_EQ(listed["enabled"], false);
  EXPECT_EQ(listed["events"].size(), 8u);
  const std::uint64_t revision = s.prefs_revision;
  // Events are already off, so this call asks for the present state and the revision counter must
  // stay where it was.
  ok("file.scripts.scriptEventsManager", parse(R"({"enabled":false})"));
  EXPECT_EQ(s.prefs_revision, revision);  // nothing changed, nothing stored

  EXPECT_EQ(refused("file.scripts.scriptEventsManager", parse(R"({"add":{"event":"newDocument","steps":["no.such"]}})")),
            p + "unknown command `no.such` in the script");
  // Only the beginning is compared, because the message goes on to list the remaining event names.
  EXPECT_TRUE(refused("file.scripts.scriptEventsManager", parse(R"({"add":{"event":"opened","steps":[]}})"))
                  .starts_with(p + "unknown event `opened` (startApplication|newDocument|"));
  // `print` is a known event, so this refusal is about the missing thing to run and not about the
  // event.
  EXPECT_EQ(refused("file.scripts.scriptEventsManager", parse(R"({"add":{"event":"print"}})")),
            p + "add needs \"script\" (a file) or \"steps\" (an action)");
  EXPECT_EQ(refused("file.scripts.scriptEventsManager", parse(R"({"remove":0})")), p + "no binding 0");
  // A binding with both runs its steps, never the file.
  const Value added = ok("file.scripts.scriptEventsManager",
                         parse(R"({"add":{"event":"newDocument","steps":["image.adjustments.invert"],"script":"/nonexistent"}})"));
  // Events were off before this call: adding a binding switches them on without being asked to.
  EXPECT_EQ(added["enabled"], true);
  // The name is taken from the script path even though the steps are what runs: `/nonexistent`
  // gives `nonexistent`.
  EXPECT_EQ(added["bindings"][0]["name"], "nonexistent");
  // This script opens and closes a document itself, so running it could raise further events and
  // start the bindings again. That makes it a test of the guard against such repeats.
  text_file("close.txt", "file.new {\"width\":4,\"height\":4}\nfile.close\n");
  // `everything` also matches a new document, and the log entry it leaves names the event that
  // really happened, `newDocument`.
  ok("file.scripts.scriptEventsManager", Value{{"add", Value{{"event", "everything"}, {"script", at("close.txt")}}}});
  EXPECT_EQ(s.prefs.prefs.script_events.bindings[1].name, "close.txt");

  // One new document starts both bindings in the order they were added, so log entry 0 belongs to
  // the steps and entry 1 to the script file.
  ok("file.new", parse(R"({"width":8,"height":8})"));
  // Both bindings ran once: the events the second one's own steps raise are dropped.
  ASSERT_EQ(s.file_menu.script_event_log.size(), 2u);
  const Value first = s.file_menu.script_event_log[0].get();
  EXPECT_EQ(first["event"], "newDocument");
  EXPECT_FALSE(first["results"][0].contains("error"));
  const Value second = s.file_menu.script_event_log[1].get();
  EXPECT_EQ(second["event"], "newDocument");
  EXPECT_EQ(second["binding"], "close.txt");
  // One result for each line of the script file, `file.new` and `file.close`.
  EXPECT_EQ(second["results"].size(), 2u);
  EXPECT_EQ(s.docs.size(), 1u);  // the script's own document closed again

  // 0.5 names the binding at 1.
  ok("file.scripts.scriptEventsManager", parse(R"({"remove":0.5,"enabled":false})"));
  ASSERT_EQ(s.prefs.prefs.script_events.bindings.size(), 1u);
  // Removing index 1 took away the `everything` binding, so the one bound to `newDocument` with
  // its own steps stays.
  EXPECT_EQ(s.prefs.prefs.script_events.bindings[0].event, "newDocument");
  ok("file.new", parse(R"({"width":8,"height":8})"));
  EXPECT_EQ(s.file_menu.script_event_log.size(), 2u);  // switched off: nothing runs
  ok("file.scripts.scriptEventsManager", parse(R"({"enabled":true})"));
  // The log holds 2 entries and one binding is left, so 40 new documents would bring it to 42. It
  // must stop at 32, which shows that the log is bounded in a long session.
  for (int i = 0; i < 40; ++i) ok("file.new", parse(R"({"width":2,"height":2})"));
  EXPECT_EQ(s.file_menu.script_event_log.size(), 32u);
  // Steps bound without a script have no file to be named after and get the name `Action`. One
  // binding was left, so the new one is at index 1.
  EXPECT_EQ(ok("file.scripts.scriptEventsManager", parse(R"({"add":{"event":"print","steps":[]}})"))["bindings"][1]["name"],
            "Action");
  // `event` and `script` placed outside `add` bind nothing and are not refused: the count stays at
  // 2.
  EXPECT_EQ(ok("file.scripts.scriptEventsManager", parse(R"({"event":"print","script":""})"))["bindings"].size(), 2u);
}

// In a session that answers to an authorisation hook, a bound script file is read only through the
// caller's file-access policy, and skipped without one.
TEST_F(Automate, ConfinedScriptEventsReadOnlyThroughTheWorkspace) {
  text_file("inside/run.txt", "image.adjustments.invert\n");
  // The binding is made before the hook is installed, so the test is about what happens when the
  // event fires, not about whether the script may be bound.
  ok("file.scripts.scriptEventsManager", Value{{"add", Value{{"event", "newDocument"}, {"script", at("inside/run.txt")}}}});
  // This hook allows each command. Its presence alone puts the session in the confined state, so
  // what stops the script below is the file-access rule and not a refused command.
  s.command_hook = std::make_shared<const CommandHookFn>(
      [](std::string_view, const Value&) -> std::expected<void, EngineError> { return {}; });

  // The new document is still made. The skipped script shows up only as an `error` in its log
  // entry.
  ok("file.new", parse(R"({"width":4,"height":4})"));
  ASSERT_EQ(s.file_menu.script_event_log.size(), 1u);
  EXPECT_NE(s.file_menu.script_event_log[0].get()["error"].get<std::string>().find("only through its workspace"),
            std::string::npos);

  const std::string inside = at("inside");
  // `inside` is captured by value so that the shared policy does not refer to a local of the test.
  // The check is a plain prefix test on the path text.
  const auto policy = std::make_shared<const file_access::PolicyFn>(
      [inside](const fs::path& path, file_access::Access) -> std::expected<void, std::string> {
        if (path.string().starts_with(inside)) return {};
        return std::unexpected(std::string("outside the automation read root"));
      });
  {
    // The inner braces limit the policy to this single call, so each later event needs a scope of
    // its own.
    file_access::Scope scope(policy);
    ok("file.new", parse(R"({"width":4,"height":4})"));
  }
  ASSERT_EQ(s.file_menu.script_event_log.size(), 2u);
  EXPECT_FALSE(s.file_menu.script_event_log[1].get().contains("error"));

  text_file("outside.txt", "image.adjustments.invert\n");
  // Writes the new path straight into the stored preference, past the command that adds bindings.
  // The refusal must therefore come from the check made when the script is read.
  s.prefs.prefs.script_events.bindings[0].script = at("outside.txt");
  {
    file_access::Scope scope(policy);
    ok("file.new", parse(R"({"width":4,"height":4})"));
  }
  // With a policy in force that says no, the message differs from the one given above when there
  // was no policy at all.
  EXPECT_NE(s.file_menu.script_event_log[2].get()["error"].get<std::string>().find("is not allowed"),
            std::string::npos);
}

TEST_F(Automate, DropletsCarryTheActionsTheirStepsCall) {
  // `A` gets index 0 and `B` index 1. `B` plays `A`, so a droplet that plays only `B` still needs
  // both.
  add_action("A", parse(R"([["image.adjustments.invert",{}]])"));
  add_action("B", parse(R"([["actions.play",{"action":"A"}]])"));
  // Four steps go in and two are kept: `file.save` and `view.zoomIn` are left out, while the
  // played action and the resize remain.
  const Value made = ok("file.automate.createDroplet",
                        Value{{"path", at("Resize")},
                              {"steps", parse(R"([["actions.play",{"action":1}],["file.save",{}],"view.zoomIn",
                                                  ["image.imageSize",{"width":4,"height":4}]])")},
                              {"format", "png"}});
  // A path without a droplet extension gets one, and the shim takes the same stem with `.command`.
  EXPECT_EQ(made["path"], at("Resize.ostreldroplet"));
  EXPECT_EQ(made["shim"], at("Resize.command"));
  EXPECT_EQ(made["steps"], 2);
  const Value droplet = base::json::parse(slurp(at("Resize.ostreldroplet"))).value();
  EXPECT_EQ(droplet["name"], "Resize");
  // The step was given as action number 1 and is stored as the name `B`. An index means something
  // only in the session that made the droplet, while a name can be looked up among the actions the
  // droplet carries.
  EXPECT_EQ(droplet["action"]["steps"][0], parse(R"(["actions.play",{"action":"B"}])"));
  // The called actions are gathered through other actions: `A` appears only inside `B` and is
  // carried all the same.
  EXPECT_EQ(droplet["calledActions"], parse(R"([{"name":"A","steps":[["image.adjustments.invert",{}]]},
                                               {"name":"B","steps":[["actions.play",{"action":"A"}]]}])"));
  // Just the option that was given is stored; no default values are written in.
  EXPECT_EQ(droplet["options"], parse(R"({"format":"png"})"));
  EXPECT_FALSE(slurp(at("Resize.ostreldroplet")).ends_with("\n"));

  // Run in a session that holds no actions: the droplet brings them.
  image("in/a.png", 8, 6);
  image("in/b.png", 6, 8);
  Session fresh;
  // One entry of the wrong type refuses the run, and the message gives its position counted from
  // zero.
  EXPECT_EQ(
      error_of(fresh.execute("file.automate.runDroplet", Value{{"droplet", at("Resize.ostreldroplet")},
                                                               {"input", Value::array({at("in"), 5})}})),
      "invalid parameters for `file.automate.runDroplet`: `input[1]` must be a string, not 5");
  auto ran = fresh.execute("file.automate.runDroplet", Value{{"droplet", at("Resize.ostreldroplet")},
                                                             {"input", Value::array({at("in")})}});
  ASSERT_TRUE(ran) << error_of(ran);
  // Without an `output` the results go into `droplet-output` inside the input folder.
  EXPECT_EQ((*ran)["output"], at("in/droplet-output"));
  EXPECT_EQ((*ran)["errors"], Value::array());
  ASSERT_EQ((*ran)["files"].size(), 2u);
  const doc::Document out = test::opened(at("in/droplet-output/a.png"));
  // The source was 8 by 6, so 4 by 4 shows that the droplet's own resize step ran, with width and
  // height both taken as given.
  EXPECT_EQ(out.size, (geom::Size{4, 4}));

  const std::string p = "invalid parameters for `file.automate.runDroplet`: ";
  // Three files for three checks: a marker without an action, neither of them, and a second marker
  // key with a string value. The last one is accepted as a droplet, as the run near the end of
  // this test shows.
  text_file("marker.json", R"({"ostrelDroplet":1})");
  text_file("empty.json", "{}");
  text_file("old.json", R"({"quorvaneDroplet":"x","action":{"steps":[]}})");
  EXPECT_EQ(refused("file.automate.runDroplet", Value{{"droplet", at("marker.json")}, {"input", at("in/a.png")}}),
            p + "droplet has no action");
  EXPECT_EQ(refused("file.automate.runDroplet", Value{{"droplet", at("empty.json")}, {"input", at("in/a.png")}}),
            p + at("empty.json") + " is not a Zelvora Ostrel droplet");
  EXPECT_EQ(refused("file.automate.runDroplet", Value{{"droplet", at("old.json")}}),
            p + "missing \"input\" (files or folders)");
  // A `droplet` that is not a string counts as missing, and `path` is not taken in its place.
  EXPECT_EQ(refused("file.automate.runDroplet", Value{{"droplet", 5}, {"path", at("old.json")}}),
            p + "missing \"droplet\"");
  EXPECT_EQ(refused("file.automate.runDroplet", Value{{"input", at("in/a.png")}}), p + "missing \"droplet\"");
  // Droplet files come from elsewhere: their nesting is bounded before anything is built of them.
  text_file("deep.json", R"({"ostrelDroplet":1,"action":{"steps":[)" + std::string(100, '[') + std::string(100, ']') +
                             "]}}");
  EXPECT_NE(refused("file.automate.runDroplet", Value{{"droplet", at("deep.json")}, {"input", at("in/a.png")}})
                .find("recursion limit exceeded"),
            std::string::npos);
  // The same file given twice leads to one output name. The first is written and the second
  // becomes an error in the report, while the command as a whole succeeds.
  const Value twice = ok("file.automate.runDroplet",
                         Value{{"droplet", at("old.json")}, {"input", Value::array({at("in/a.png"), at("in/a.png")})},
                               {"output", at("twice")}});
  EXPECT_EQ(twice["files"].size(), 1u);
  EXPECT_EQ(twice["errors"].size(), 1u);
}

// Neither of the two steps is kept in a droplet, which is why each droplet in the loop reports
// zero steps and the cases can concentrate on names.
TEST_F(Automate, DropletNamesAndShims) {
  const Value steps = parse(R"([["file.save",{}],"view.zoomIn"])");
  struct Case {
    const char* path;
    const char* written;
    const char* name;
  };
  // A path ending in `.json` or `.qvdroplet` is used as it is; other paths get `.ostreldroplet`
  // added. The match is case-sensitive: `x.JSON` becomes `x.JSON.ostreldroplet` and keeps `x.JSON`
  // as its name. Likewise `.v2` stays part of the name `photo.v2`.
  for (const Case& c : {Case{"a/b", "a/b.ostreldroplet", "b"}, Case{"a/b.json", "a/b.json", "b"},
                        Case{"a/b.qvdroplet", "a/b.qvdroplet", "b"}, Case{"photo.v2", "photo.v2.ostreldroplet", "photo.v2"},
                        Case{"x.JSON", "x.JSON.ostreldroplet", "x.JSON"}}) {
    fs::create_directories(dir / "a");
    const Value made = ok("file.automate.createDroplet", Value{{"path", at(c.path)}, {"steps", steps}, {"shim", false}});
    // With the shim turned off the key is still present and holds null.
    EXPECT_EQ(made, (Value{{"path", at(c.written)}, {"shim", nullptr}, {"steps", 0}})) << c.path;
    EXPECT_EQ(base::json::parse(slurp(at(c.written))).value()["name"], c.name) << c.path;
  }
  // Only a boolean says whether the shim is written: a word is refused before anything is.
  EXPECT_EQ(refused("file.automate.createDroplet", Value{{"path", at("Resize.json.ostreldroplet")},
                                                         {"steps", Value::array()}, {"shim", "no"}}),
            "invalid parameters for `file.automate.createDroplet`: `shim` must be a boolean, not \"no\"");
  EXPECT_FALSE(fs::exists(at("Resize.json.ostreldroplet")));
  EXPECT_FALSE(fs::exists(at("Resize.command")));
  const Value made =
      ok("file.automate.createDroplet", Value{{"path", at("Resize.json.ostreldroplet")}, {"steps", Value::array()}});
  // The shim's name loses both extensions: `Resize.json.ostreldroplet` gives `Resize.command`, not
  // `Resize.json.command`.
  EXPECT_EQ(made["shim"], at("Resize.command"));
  struct stat st {};
  ASSERT_EQ(::stat(at("Resize.command").c_str(), &st), 0);
  // `st_mode` also holds the file type, so the mask keeps just the permission bits. The execute
  // bits let the script be started directly.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // A quote in the canonical path is written as '\''.
  fs::create_directories(dir / "it's");
  ok("file.automate.createDroplet", Value{{"path", at("it's/x")}, {"steps", Value::array()}});
  // `sh` has no escape inside single quotes, so the text closes the quote, adds an escaped one and
  // opens a new one: `it's` becomes `it'\''s`. The canonical folder is used because the scratch
  // folder may itself be reached through a link.
  const std::string real = fs::canonical(dir).string() + "/it'\\''s/x.ostreldroplet";
  // The whole script is compared. `${OSTREL_CLI:-ostrel-cli}` takes the variable when it is set
  // and not empty, and the quotes round `$@` keep a file name with spaces as one argument.
  EXPECT_EQ(slurp(at("it's/x.command")),
            "#!/bin/sh\n# Zelvora Ostrel droplet: runs the action on the files given (or dropped).\n"
            "exec \"${OSTREL_CLI:-ostrel-cli}\" droplet '" + real + "' \"$@\"\n");
}

// A droplet's format is what every run of it writes: one that nothing writes is refused when the
// droplet is made, and a droplet file that holds one anyway (written by hand) is refused when run,
// before its inputs are read. A pipe in the shim's place is refused before anything is written.
TEST_F(Automate, DropletFormatsAndShimPlacesAreCheckedFirst) {
  // The list is taken from the library, so the expected text follows whatever formats the build
  // can write.
  const std::string list = "; the formats that can be written are " + io::writable_formats();
  // The message names `pgn` although `.pgn` was given: the leading dot is removed before the
  // lookup.
  EXPECT_EQ(refused("file.automate.createDroplet",
                    Value{{"path", at("Bad")}, {"steps", Value::array()}, {"format", ".pgn"}}),
            "invalid parameters for `file.automate.createDroplet`: unknown file format: pgn" + list);
  EXPECT_FALSE(fs::exists(at("Bad.ostreldroplet")));
  EXPECT_FALSE(fs::exists(at("Bad.command")));
  // What runs as "same" or names a writable format is kept as given.
  for (const Value& format : {Value("same"), Value("JPG"), Value(".tiff")}) {
    const Value made = ok("file.automate.createDroplet",
                          Value{{"path", at("Good")}, {"steps", Value::array()}, {"format", format}, {"shim", false}});
    EXPECT_EQ(base::json::parse(slurp(at("Good.ostreldroplet"))).value()["options"]["format"], format);
  }

  std::ofstream(at("hand.json")) << R"({"ostrelDroplet":1,"action":{"steps":[]},"options":{"format":"pgn"}})";
  // The message names the batch command because a droplet's run reports through it. The input does
  // not exist, so reading it first would have given a different error.
  EXPECT_EQ(refused("file.automate.runDroplet", Value{{"droplet", at("hand.json")}, {"input", at("missing.png")}}),
            "invalid parameters for `file.automate.batch`: unknown file format: pgn" + list);

  ASSERT_EQ(ostrel::test_support::make_fifo(at("Piped.command")), "");
  // Opening a pipe for writing normally blocks until something reads from it, so the refusal has
  // to come before the open or this test would hang.
  EXPECT_EQ(refused("file.automate.createDroplet", Value{{"path", at("Piped")}, {"steps", Value::array()}}),
            "cannot save `" + at("Piped.command") +
                "`: it is a pipe or device, and a droplet's script must be a file; nothing was written");
  EXPECT_FALSE(fs::exists(at("Piped.ostreldroplet")));
  // The pipe itself must still be there, neither removed nor replaced by a file.
  EXPECT_EQ(ostrel::test_support::node_type(at("Piped.command")), S_IFIFO);
}

// The shim goes beside the droplet path as given, through that folder: a link in the shim's place is
// replaced, not followed, and a droplet reached through a linked folder names its real path, bytes
// unchanged, so that the script names a file that exists.
TEST_F(Automate, ShimsNeverFollowALinkAndNameTheRealDroplet) {
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "linked");
  text_file("victim.txt", "keep");
  // `linked` leads to `real`, so this link really lies in `real`. If the shim were written through
  // it, the text would end up in `victim.txt`.
  fs::create_symlink(dir / "victim.txt", dir / "linked" / "Go.command");
  ok("file.automate.createDroplet", Value{{"path", at("linked/Go")}, {"steps", Value::array()}});
  EXPECT_EQ(slurp(dir / "victim.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "real" / "Go.command"));
  // The search text includes both single quotes, so it matches the complete argument and not just
  // part of a longer path.
  EXPECT_NE(slurp(dir / "real" / "Go.command").find("'" + fs::canonical(dir).string() + "/real/Go.ostreldroplet'"),
            std::string::npos);

  // A folder name that is not UTF-8: its bytes reach the script as they are.
  const std::string odd = std::string("caf\xE9");
  fs::create_directories(dir / odd);
  ok("file.automate.createDroplet", Value{{"path", (dir / odd / "D").string()}, {"steps", Value::array()}});
  const std::string script = slurp(dir / odd / "D.command");
  EXPECT_NE(script.find("/caf\xE9/D.ostreldroplet'"), std::string::npos);
  // These three bytes are the UTF-8 form of U+FFFD, the replacement character. Finding them would
  // mean that the path had passed through a lossy conversion and named a folder that does not
  // exist.
  EXPECT_EQ(script.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(Automate, BatchPlaysCalledActionsAndFailsTheInputWithoutOutput) {
  image("in/a.png");
  // The session holds no action `Two`, so it is found in `calledActions`. Its first step changes
  // the picture and its second stops, and the half-finished result must not be written.
  const Value result = ok("file.automate.batch",
                          Value{{"steps", parse(R"([["actions.play",{"action":"Two"}]])")},
                                {"input", Value::array({at("in/a.png")})},
                                {"output", at("out")},
                                {"calledActions", parse(R"([{"name":"Two","steps":[["image.adjustments.invert",{}],
                                                              ["actions.stopMessage",{"message":"no"}]]}])")}});
  EXPECT_EQ(result["files"], Value::array());
  ASSERT_EQ(result["errors"].size(), 1u);
  // The error names the called action and counts its steps from one.
  EXPECT_EQ(result["errors"][0]["error"], "action `Two` step 2 failed: stopped by the action: no");
  EXPECT_FALSE(fs::exists(at("out/a.png")));
  // Without calledActions the session's own actions are played.
  add_action("Mine", parse(R"([["image.adjustments.invert",{}]])"));
  const Value own = ok("file.automate.batch", Value{{"steps", parse(R"([["actions.play",{"action":"Mine"}]])")},
                                                    {"input", Value::array({at("in/a.png")})},
                                                    {"output", at("out")}});
  EXPECT_EQ(own["files"].size(), 1u);
  // Inverting turns v into 1 - v, so a first channel of 0 means that the source held 1 there and
  // that the action ran exactly once.
  EXPECT_EQ(test::pixel(*test::opened(at("out/a.png")).layers[0].surface(), 0, 0)[0], 0.0f);
}

TEST_F(Automate, ContactSheetsPlaceThumbnailsInTheirCells) {
  image("in/wide.png", 100, 50);
  // Enlarged to fill a 400 × 400 cell: 400 × 200, centred.
  const Value one = ok("file.automate.contactSheetII",
                       Value{{"input", Value::array({at("in/wide.png")})}, {"units", "pixels"}, {"width", 400},
                             {"height", 400}, {"columns", 1}, {"rows", 1}, {"caption", false},
                             {"autoSpacing", false}, {"horizontal", 0}, {"vertical", 0}});
  // `documents` holds indexes into `s.docs`; this is the first document of the session, hence 0.
  EXPECT_EQ(one, parse(R"({"documents":[0],"pages":1,"images":1,"errors":[],"width":400,"height":400})"));
  const doc::Document& sheet = s.active_doc()->document();
  // One background and one thumbnail, as captions are switched off.
  ASSERT_EQ(sheet.layers.size(), 2u);
  EXPECT_EQ(sheet.layers[1].name, "wide");
  // The rectangle is left, top, right, bottom. A height of 200 in a cell of 400 leaves 100 above
  // and below, so the thumbnail spans 100 to 300.
  EXPECT_EQ(sheet.layers[1].surface()->content_bounds(), (geom::Rect{0, 100, 400, 300}));
  EXPECT_EQ(sheet.resolution_dpi, 300.0f);

  // Five images on 2 × 2 grids: two sheets, the broken file keeping its cell empty; captions are type
  // layers under each thumbnail.
  for (const char* name : {"in/a.png", "in/b.png", "in/d.png", "in/e.png"}) image(name, 30, 20);
  text_file("in/c.png", "not a picture");
  const Value two = ok("file.automate.contactSheetII",
                       Value{{"input", at("in")}, {"units", "pixels"}, {"width", 300}, {"height", 300},
                             {"columns", 2}, {"rows", 2}, {"fontSize", 6}});
  EXPECT_EQ(two["pages"], 2);
  EXPECT_EQ(two["images"], 5);  // a, b, d, e and wide
  ASSERT_EQ(two["errors"].size(), 1u);
  EXPECT_EQ(two["errors"][0]["file"], at("in/c.png"));
  // The first sheet of this run is not document 0, since the earlier sheet is still open. The
  // index has to come from the reply.
  const doc::Document& first = s.docs[two["documents"][0].get<std::size_t>()].document();
  EXPECT_EQ(first.name, "ContactSheet-001");
  // Six files meet four cells per sheet. The first sheet takes a, b, c and d, but c cannot be
  // read, which leaves three thumbnails and 1 + 3 * 2 = 7 layers; e and wide go to the second.
  EXPECT_EQ(first.layers.size(), 1u + 3 * 2);  // background, three thumbnails with their captions
  // Each caption lies directly above its thumbnail: background at 0, first thumbnail at 1, its
  // text at 2.
  EXPECT_NE(first.layers[2].content.text(), nullptr);
  EXPECT_EQ(refused("file.automate.contactSheetII", parse(R"({"input":[]})")),
            "invalid parameters for `file.automate.contactSheetII`: no images to place");
}

TEST_F(Automate, StatisticsStacksWithTheNamedMode) {
  image("in/a.png", 8, 8, 1, 0, 0);
  image("in/b.png", 8, 8, 0, 0, 0);
  const std::string p = "invalid parameters for `file.scripts.statistics`: ";
  // The folder does not exist either, yet the message is about the mode, so the mode is checked
  // before the input is read.
  EXPECT_EQ(refused("file.scripts.statistics", parse(R"({"mode":"avg","input":"/nonexistent"})")),
            p + "unknown stack mode `avg`");
  EXPECT_EQ(refused("file.scripts.statistics", parse(R"({"mode":"mean"})")), p + "missing \"input\" (files or a folder)");
  EXPECT_EQ(refused("file.scripts.statistics", Value{{"mode", "MEAN"}, {"input", at("in")}, {"align", "yes"}}),
            p + "`align` must be a boolean, not \"yes\"");
  EXPECT_EQ(refused("file.scripts.statistics", Value{{"mode", 3}, {"input", at("in")}}),
            p + "`mode` must be a string, not 3");
  // None of the refused calls may leave a document behind. The next reply also relies on this, as
  // it expects its document at index 0.
  EXPECT_TRUE(s.docs.empty());
  const Value mean = ok("file.scripts.statistics", Value{{"mode", "MEAN"}, {"input", at("in")}});
  // The mode is matched without regard to case and reported in its standard spelling.
  EXPECT_EQ(mean["mode"], "mean");
  EXPECT_EQ(mean["images"], 2);
  EXPECT_EQ(mean["document"], 0);
  const doc::Layer* stack = s.active_doc()->document().layer(doc::LayerId{mean["layer"].get<std::uint64_t>()});
  ASSERT_NE(stack, nullptr);
  // The layer has to hold smart content, not plain pixels.
  ASSERT_NE(stack->content.smart(), nullptr);
  // `stackMode` and `paths` are accepted in place of `mode` and `input`.
  const Value deviation = ok("file.scripts.statistics", Value{{"stackMode", "standarddeviation"}, {"paths", at("in")}});
  EXPECT_EQ(deviation["mode"], "standardDeviation");
  // Without a mode the median is used.
  EXPECT_EQ(ok("file.scripts.statistics", Value{{"input", at("in")}})["mode"], "median");
}

}  // namespace
}  // namespace ostrel::engine
