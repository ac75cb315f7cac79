// What the program says when something is not as the user thought: each message names what happened
// in the user's terms (the folder, the file, the action and its step, the missing folder beneath the
// root), never an internal name; and the batch log tells what happened to each file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/base/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;
using ostrel::base::json::Value;

using Bytes = std::vector<std::uint8_t>;

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes box(const char* type, const Bytes& payload) {
  return cat({be32(static_cast<std::uint32_t>(payload.size() + 8)), Bytes(type, type + 4), payload});
}

// A Canon CR3 whose only preview is a 160 × 120 JPEG that has a frame header and nothing else: the
// sensor data is not decoded, and the preview that would stand in for it does not decode either.
Bytes cr3_with_a_broken_preview() {
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8, 0x00, 120, 0x00, 160, 1, 1, 0x11, 0, 0xFF, 0xD9};
  const Bytes preview_uuid{0xEA, 0xF4, 0x2B, 0x5E, 0x1C, 0x98, 0x4B, 0x88,
                           0xB9, 0xFB, 0xB7, 0xDC, 0x40, 0x6E, 0x4D, 0x16};
  const Bytes prvw = box("PRVW", cat({Bytes(12, 0), be32(static_cast<std::uint32_t>(jpeg.size())), jpeg}));
  return cat({box("ftyp", cat({{'c', 'r', 'x', ' '}, be32(1)})), box("uuid", cat({preview_uuid, Bytes(8, 0), prvw}))});
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MessagesCli : public ::testing::Test {
 protected:
  void put(const std::string& name, std::string_view bytes) const {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  void put(const std::string& name, const Bytes& bytes) const {
    put(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  void copy_sample(const std::string& sample_name, const std::string& name) const {
    fs::create_directories((dir / name).parent_path());
    fs::copy_file(sample(sample_name), dir / name, fs::copy_options::overwrite_existing);
  }
  // The first `fraction` of a sample: a file cut off in the middle, as a failed download leaves it.
  void cut_sample(const std::string& sample_name, const std::string& name, double fraction) const {
    const std::string whole = slurp(sample(sample_name));
    put(name, std::string_view(whole).substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * fraction)));
  }

  // Both streams as one, in the order they were written (each line is flushed as it ends).
  std::string merged(const std::string& words) const {
    const std::string command = "cd '" + dir.string() + "' && '" + std::string(OSTREL_CLI_PATH) + "' " + words + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    if (!pipe) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    ::pclose(pipe);
    return out;
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t end = text.find('\n', from);
      out.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
      if (end == std::string::npos) break;
      from = end + 1;
    }
    return out;
  }

  ostrel::test_support::TempFolder temp{"ostrel-messages-cli"};
  const fs::path dir = temp.path();
};

// Names of the program's insides that a message must never show.
void expect_no_internal_names(const std::string& text, const std::string& context) {
  for (const char* internal : {"qelpak", "::", "(NotFound)", "tuple", "std::", "invalid type: map", "panicked"})
    EXPECT_EQ(text.find(internal), std::string::npos) << context << " shows `" << internal << "`: " << text;
}

TEST_F(MessagesCli, EachFailureSaysWhatHappenedInTheUsersTerms) {
  copy_sample("png/monkey16.png", "photos/monkey.png");
  copy_sample("png/monkey16.png", "in/monkey.png");
  copy_sample("png/monkey16.png", "a.png");
  put("notes.ostrel", std::string_view("these are notes, not a document\n"));
  put("broken.cr3", cr3_with_a_broken_preview());
  put("set.json", std::string_view(R"({"actions":[{"name":"Thumb","steps":[
      ["image.imageSize",{"percent":50}],
      {"image.adjustments.invert":{}}]}]})"));
  put("list.json", std::string_view(R"([["image.imageSize",{"percent":50}], {"image.adjustments.invert":{}}])"));
  put("steps.json", std::string_view(R"([["image.adjustments.invert",{}]])"));
  const std::string no_preview = "no usable embedded JPEG preview was found to open instead";
  struct Case {
    std::vector<std::string> words;
    std::string error;  // the whole error line, or its start when `whole` is false
    bool whole = true;
  };
  const Case cases[] = {
      {{"info", "photos"}, "`photos` is a folder, not a document (no manifest.json)"},
      {{"convert", "photos", "out.png"}, "`photos` is a folder, not a document (no manifest.json)"},
      {{"run", "photos/", "--cmd", "select.all"}, "`photos/` is a folder, not a document (no manifest.json)"},
      {{"info", "notes.ostrel"}, "corrupt .ostrel document: ", false},
      {{"batch", "--actions", "a.png", "--in", "in", "--out", "out"},
       "`a.png` is not an actions file: --actions takes the steps of an action or an Actions set as JSON, or a "
       "Photoshop .atn set"},
      {{"batch", "--actions", "set.json", "--in", "in", "--out", "out"},
       R"(Actions set: action `Thumb` step 2: a step is ["command.id", {params}], not {"image.adjustments.invert":{}})"},
      {{"batch", "--actions", "list.json", "--in", "in", "--out", "out"},
       R"(invalid parameters for `batch --actions`: step 2: step needs "command")"},
      // An --in folder that cannot be listed leaves no --out folder behind.
      {{"batch", "--actions", "steps.json", "--in", "nodir", "--out", "out"}, "nodir: No such file or directory"},
      {{"batch", "--actions", "steps.json", "--in", "a.png", "--out", "out/deeper"}, "a.png: Not a directory"},
      {{"info", sample("raw/exiftool_CanonRaw_stripped.cr3")},
       "unsupported camera raw: Canon CR3 (ISO BMFF / CRX) is not decoded yet; " + no_preview},
      {{"info", "broken.cr3"},
       "unsupported camera raw: Canon CR3 (ISO BMFF / CRX) is not decoded yet; " + no_preview +
           " (the 160x120 one does not decode: ",
       false},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.words, {}, dir.string());
    const std::string context = ::testing::PrintToString(c.words);
    EXPECT_EQ(o.code, 1) << context << o.err;
    const std::string prefix = "error: " + c.error;
    if (c.whole) {
      EXPECT_EQ(o.err, prefix + "\n") << context;
    } else {
      EXPECT_TRUE(o.err.starts_with(prefix)) << context << ": " << o.err;
    }
    expect_no_internal_names(o.err, context);
  }
  EXPECT_FALSE(fs::exists(dir / "out.png"));
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A run that changed the document and was given no --out says that nothing was saved; one that only
// asked, or that saved, says nothing of the kind.
TEST_F(MessagesCli, RunWithoutOutSaysThatNothingWasSaved) {
  copy_sample("png/monkey16.png", "a.png");
  const std::string line = "warning: no --out was given, so nothing was saved\n";
  const Outcome changed = run({"run", "a.png", "--cmd", "image.adjustments.invert"}, {}, dir.string());
  EXPECT_EQ(changed.code, 0) << changed.err;
  EXPECT_EQ(changed.err, line);
  const Outcome created = run({"run", "--new", R"({"width":8,"height":8})", "--cmd", "layer.new.layer"}, {}, dir.string());
  EXPECT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.err, line);
  const Outcome asked = run({"run", "a.png", "--cmd", "layer.list"}, {}, dir.string());
  EXPECT_EQ(asked.code, 0) << asked.err;
  EXPECT_EQ(asked.err, "");
  const Outcome saved = run({"run", "a.png", "--cmd", "image.adjustments.invert", "--out", "b.png"}, {}, dir.string());
  EXPECT_EQ(saved.code, 0) << saved.err;
  EXPECT_EQ(saved.err.find("nothing was saved"), std::string::npos) << saved.err;
  EXPECT_TRUE(fs::exists(dir / "b.png"));
}

// serve refuses a save into a folder that is not there by naming that folder, and writes nothing.
TEST_F(MessagesCli, ServeNamesTheMissingOutputFolder) {
  fs::create_directories(dir / "root" / "made");
  const std::string requests =
      R"({"id":1,"method":"doc.new","params":{"width":8,"height":8}})"
      "\n"
      R"({"id":2,"method":"doc.save","params":{"path":"nofolder/out.png"}})"
      "\n"
      R"({"id":3,"method":"doc.save","params":{"path":"made/deeper/out.png"}})"
      "\n"
      R"({"id":4,"method":"doc.open","params":{"path":"gone/in.png"}})"
      "\n";
  const std::string root = (dir / "root").string();
  const Outcome o =
      run({"serve", "--automation-read-root", root, "--automation-write-root", root}, requests, dir.string());
  EXPECT_EQ(o.code, 0) << o.err;
  const std::vector<std::string> replies = lines(o.out);
  ASSERT_EQ(replies.size(), 4u) << o.out;
  const auto error_of = [&](std::size_t k) {
    const Value reply = ostrel::base::json::parse(replies[k]).value_or(Value());
    EXPECT_EQ(reply["ok"], false) << replies[k];
    return reply.value("error", std::string());
  };
  EXPECT_EQ(error_of(1),
            "I/O: automation write `nofolder/out.png` failed: the folder `nofolder` does not exist beneath the write root");
  EXPECT_EQ(error_of(2), "I/O: automation write `made/deeper/out.png` failed: the folder `made/deeper` does not exist "
                         "beneath the write root");
  EXPECT_EQ(error_of(3),
            "I/O: automation read `gone/in.png` failed: the folder `gone` does not exist beneath the read root");
  for (const std::string& reply : replies) expect_no_internal_names(reply, "serve");
  EXPECT_FALSE(fs::exists(dir / "root" / "nofolder"));
  EXPECT_FALSE(fs::exists(dir / "root" / "made" / "deeper"));
}

// The batch log: a truncated JPEG comes out `ok` and its warning follows its own line, as does the
// text of each PNG that WebP drops; what the output format does to every picture is said once for
// the run, not once per file, and names no file, since it holds for them all. The droplet, which
// runs the same loop, tells the same, with the same `ok` lines.
TEST_F(MessagesCli, BatchLogTellsWhatHappenedToEachFile) {
  copy_sample("jpeg/testorig.jpg", "in/a.jpg");
  cut_sample("jpeg/testorig.jpg", "in/b.jpg", 0.5);
  copy_sample("jpeg/gray.jpg", "in/c.jpg");
  copy_sample("png/pngsuite/ct1n0g04.png", "in/d.png");  // tEXt chunks
  copy_sample("png/pngsuite/ctzn0g04.png", "in/e.png");  // zTXt chunks
  put("steps.json", std::string_view(R"([["image.adjustments.invert",{}]])"));
  // Each warning names its input, so that a log split up (GNU parallel, grep) still says which.
  const std::string truncated =
      "warning: in/b.jpg: JPEG data ends early (the file is truncated or damaged); part of the image is missing";
  const auto text_dropped = [](const std::string& input) {
    return "warning: " + input + ": text metadata not supported; it will be dropped";
  };
  // What WebP loses, said with the first input that loses it: the compression of every one, the
  // resolution of the one whose file states one (gray.jpg's 72 ppi; testorig.jpg's JFIF gives only
  // an aspect ratio, so nothing of a resolution is lost there).
  const std::string lossy = "warning: lossy compression";
  const std::string no_dpi = "warning: resolution (DPI) not supported; it will be dropped";

  const std::vector<std::string> log =
      lines(merged("batch --actions steps.json --in in --out out --format webp --quality 80"));
  const std::vector<std::string> want = {
      "ok    in/a.jpg -> out/a.webp", lossy,
      "ok    in/b.jpg -> out/b.webp", truncated,
      "ok    in/c.jpg -> out/c.webp", no_dpi,
      "ok    in/d.png -> out/d.webp", text_dropped("in/d.png"),
      "ok    in/e.png -> out/e.webp", text_dropped("in/e.png"),
      "5 succeeded, 0 failed",
  };
  EXPECT_EQ(log, want);
  for (const char* name : {"a.webp", "b.webp", "c.webp", "d.webp", "e.webp"})
    EXPECT_TRUE(fs::exists(dir / "out" / name)) << name;

  // The same inputs through a droplet that writes WebP.
  put("Thumb.ostreldroplet",
      std::string_view(R"({"ostrelDroplet":1,"name":"Thumb","action":{"name":"Thumb","steps":[["image.adjustments.invert",{}]]},
                          "options":{"format":"webp","quality":8}})"));
  const std::vector<std::string> dropped = lines(merged("droplet Thumb.ostreldroplet in --out dropped"));
  const std::vector<std::string> want_dropped = {
      "ok    in/a.jpg -> dropped/a.webp", lossy,
      "ok    in/b.jpg -> dropped/b.webp", truncated,
      "ok    in/c.jpg -> dropped/c.webp", no_dpi,
      "ok    in/d.png -> dropped/d.webp", text_dropped("in/d.png"),
      "ok    in/e.png -> dropped/e.webp", text_dropped("in/e.png"),
  };
  EXPECT_EQ(dropped, want_dropped);
}

// The README's step form plays as it is shown.
TEST_F(MessagesCli, TheReadmesActionsSetPlays) {
  const std::string readme = slurp(fs::path(OSTREL_DOCS) / ".." / "README.md");
  const std::size_t fence = readme.find("```json\n{\"actions\"");
  ASSERT_NE(fence, std::string::npos) << "the README shows no Actions set";
  const std::size_t start = fence + 8;
  const std::string set = readme.substr(start, readme.find("```", start) - start);
  ASSERT_TRUE(ostrel::base::json::parse(set)) << set;
  put("actions.json", set);
  copy_sample("jpeg/testorig.jpg", "photos/a.jpg");
  const Outcome o = run({"batch", "--actions", "actions.json", "--action", "Thumb", "--in", "photos", "--out", "thumbs",
                         "--format", "jpg"},
                        {}, dir.string());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "ok    photos/a.jpg -> thumbs/a.jpg\n1 succeeded, 0 failed\n");
  const Outcome info = run({"info", "--compact", (dir / "thumbs" / "a.jpg").string()});
  const Value v = ostrel::base::json::parse(info.out).value_or(Value());
  EXPECT_EQ(v["width"], 320);
  EXPECT_EQ(v["height"], 240);
}

}  // namespace
