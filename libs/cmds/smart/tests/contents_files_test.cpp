/*
 * Exercises the commands that replace, relink, embed, link, export and update smart object
 * contents, using real files in a temporary folder. Most tests build a document of smart layers
 * with known contents, run a command through a session, and then compare the returned value, the
 * document, the history label and the bytes on disk. Contents are squares of a chosen side, so the
 * bounds of the rendered cache tell which file was read. Where file access is restricted, a policy
 * scope object alive in the test decides which paths may be touched and records the requests.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "contents.hpp"
#include "contents_files.hpp"
#include "contents_io.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/io/io.hpp"
#include "render.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using engine::test::id_of;
using engine::test::painted_layer;

// Encoded contents of side × side pixels, filled by one painted layer. Tests pick a different side
// for each source, so a cache of {0, 0, 8, 8} can only come from the contents made with 8.
doc::SharedBytes contents_bytes(std::uint32_t side, std::string name = "Contents") {
  doc::Document d(std::move(name), side, side, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(
      painted_layer("R", {0, 0, static_cast<std::int32_t>(side), static_cast<std::int32_t>(side)}));
  return doc::share_bytes(*encode_source(d));
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The whole file as bytes. A file that can't be opened reads as empty, so a comparison with real
// contents fails instead of passing unnoticed.
std::vector<std::uint8_t> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The layer starts without a rendered cache, so a cache found later was made by the command under
// test. Layers given the same contents_id are instances of the same contents.
doc::Layer smart_layer(std::string name, doc::SmartSource source, std::uint64_t contents_id) {
  doc::SmartObject s;
  s.source = std::move(source);
  s.contents_id = contents_id;
  return doc::Layer(std::move(name), doc::LayerContent(std::move(s)));
}

// A temporary folder with a subfolder "sub", which serves as the document's folder or the
// permitted root, while the folder above it stands for the outside. temp is declared before dir
// because dir is initialised from its path.
struct Folder {
  ostrel::test_support::TempFolder temp;
  fs::path dir;
  explicit Folder(std::string_view what) : temp("ostrel-" + std::string(what)), dir(temp.path()) {
    fs::create_directories(dir / "sub");
  }
  ~Folder() { fs::remove_all(dir); }
};

// Records what the file-access policy is asked and allows only paths beneath `root`.
struct Confined {
  // Declared before scope, so the list exists before the policy can be called and outlives it. The
  // policy holds a pointer to this object, so a Confined must stay where it was constructed.
  std::vector<std::pair<fs::path, engine::file_access::Access>> asked;
  engine::file_access::Scope scope;
  explicit Confined(fs::path root)
      : scope(std::make_shared<const engine::file_access::PolicyFn>(
            [this, root](const fs::path& path,
                         engine::file_access::Access access) -> std::expected<void, std::string> {
              asked.emplace_back(path, access);
              // The added slash keeps sibling names out: with the root /t/sub, /t/sub/a is
              // allowed, while /t/sub2/a and the root itself are not.
              if (path.string().starts_with(root.string() + "/")) return {};
              return std::unexpected(std::string("outside the root"));
            })) {}
};

// Adds the id of the named layer to the other parameters. The name is looked up in the active
// document at the time of the call.
Value layer_param(const engine::Session& s, std::string_view name, Value more = Value::object()) {
  more["layer"] = id_of(s.active_doc()->document(), name).value;
  return more;
}

TEST(ContentsFiles, ANewSourceReachesEveryInstanceOfTheContentsAndNothingElse) {
  Folder folder("replace");
  write(folder.dir / "big.ostrel", *contents_bytes(8, "Big"));
  engine::Session session;
  doc::Document d("Doc", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
  // All three smart layers embed these same bytes. Only contents id 501 ties A and B together, so
  // "Other", with 502, shows that instances are told by id and not by equal bytes.
  const doc::SharedBytes small = contents_bytes(4);
  d.layers.push_back(smart_layer("A", doc::SmartSource::Embedded{"c.ostrel", small}, 501));
  d.layers.push_back(
      engine::test::group_layer("G", {smart_layer("B", doc::SmartSource::Embedded{"c.ostrel", small}, 501)}));
  d.layers.push_back(smart_layer("Other", doc::SmartSource::Embedded{"c.ostrel", small}, 502));
  // "Other" and A both get a Photoshop block. The command must drop the one on A, whose contents
  // change.
  d.layers.back().psd_blocks.push_back({{'S', 'o', 'L', 'd'}, doc::share_bytes({1})});
  d.layers[0].psd_blocks.push_back({{'S', 'o', 'L', 'd'}, doc::share_bytes({1})});
  session.add_document(std::move(d), std::nullopt);
  // Two open children, one for contents 501 and one for 502; only the second may remain after the
  // replacement.
  session.smart_children.push_back({12345, session.active_doc()->document().id, 0, 501});
  session.smart_children.push_back({12346, session.active_doc()->document().id, 0, 502});

  auto r = session.execute("layer.smartObjects.replaceContents",
                           layer_param(session, "B", Value{{"path", (folder.dir / "big.ostrel").string()}}));
  ASSERT_TRUE(r) << r.error().message();
  const doc::Document& doc = session.active_doc()->document();
  // The command is given B, inside a group, yet the instances include A at the top level, listed
  // in document order.
  EXPECT_EQ(*r, (Value{{"layer", id_of(doc, "B").value},
                       {"instances", {id_of(doc, "A").value, id_of(doc, "B").value}}}));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Replace Contents");
  for (const char* name : {"A", "B"}) {
    SCOPED_TRACE(name);
    const doc::Layer& l = *doc.layer(id_of(doc, name));
    EXPECT_EQ(l.content.smart()->source.embedded()->file_name, "big.ostrel");
    EXPECT_EQ(l.content.smart()->cache->content_bounds(), (geom::Rect{0, 0, 8, 8}));  // the placement kept
    EXPECT_TRUE(l.psd_blocks.empty());
  }
  // No cache here means the unrelated smart object wasn't rendered along with the others.
  EXPECT_FALSE(doc.layer(id_of(doc, "Other"))->content.smart()->cache);
  ASSERT_EQ(session.smart_children.size(), 1u);  // the child of the replaced contents no longer writes back
  EXPECT_EQ(session.smart_children[0].contents, 502u);

  auto bad =
      session.execute("layer.smartObjects.replaceContents",
                      layer_param(session, "A", Value{{"path", (folder.dir / "missing.png").string()}}));
  ASSERT_FALSE(bad);
  // Only the start of the message is compared; what follows the path depends on the reason the
  // read failed.
  EXPECT_TRUE(bad.error().message().starts_with("can't read " + (folder.dir / "missing.png").string() + ": "))
      << bad.error().message();
}

TEST(ContentsFiles, PathIsRequired) {
  engine::Session session;
  doc::Document d("Doc", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(smart_layer("S", doc::SmartSource::Embedded{"c.ostrel", contents_bytes(2)}, 1));
  session.add_document(std::move(d), std::nullopt);
  const std::string ids[] = {"layer.smartObjects.replaceContents", "layer.smartObjects.exportContents",
                             "layer.smartObjects.relinkToFile", "layer.smartObjects.convertToLinked"};
  // Null, an empty object and an empty string must all count as a missing path; the number 5 below
  // covers a value of the wrong type. The document does hold a smart object, so the path is the
  // only thing wanting.
  const Value params[] = {Value(), Value::object(), Value{{"path", ""}}};
  for (const std::string& id : ids) {
    for (const Value& p : params) {
      auto r = session.execute(id, p);
      ASSERT_FALSE(r) << id << p.dump();
      EXPECT_EQ(r.error().message(), "invalid parameters for `" + id + "`: pass `path`");
    }
    auto r = session.execute(id, Value{{"path", 5}});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message(), "invalid parameters for `" + id + "`: pass `path`");
  }
}

TEST(ContentsFiles, AConfinedSessionReadsNoLinkedFileOutsideItsRootThroughARelinkOrAnEmbed) {
  Folder folder("relink");
  write(folder.dir / "outside.ostrel", *contents_bytes(4));
  write(folder.dir / "sub" / "inside.ostrel", *contents_bytes(6));
  engine::Session session;
  doc::Document d("Doc", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(smart_layer("S", doc::SmartSource::Embedded{"c.ostrel", contents_bytes(2)}, 1));
  // The document is said to lie in "sub", so this link leads one folder up, to a file that exists
  // but is outside the permitted root.
  d.layers.push_back(smart_layer("L", doc::SmartSource::Linked{"../outside.ostrel"}, 2));
  session.add_document(std::move(d), folder.dir / "sub" / "doc.ostrel");
  // A full copy, compared after each refusal to show that no part of the document changed.
  const doc::Document before = session.active_doc()->document();

  Confined confined(folder.dir / "sub");
  auto relinked = session.execute("layer.smartObjects.relinkToFile",
                                  layer_param(session, "S", Value{{"path", "../outside.ostrel"}}));
  ASSERT_FALSE(relinked);
  EXPECT_EQ(relinked.error().message(), "the linked file ../outside.ostrel is not opened: reading `" +
                                            (folder.dir / "outside.ostrel").string() +
                                            "` is not allowed: outside the root");
  // The embed goes through the stored link instead of a path parameter. The same policy stops it,
  // but the message is the general one about an unreadable file.
  auto embedded = session.execute("layer.smartObjects.convertToEmbedded", layer_param(session, "L"));
  ASSERT_FALSE(embedded);
  EXPECT_EQ(embedded.error().message(), "the linked file can't be read");
  EXPECT_EQ(session.active_doc()->document(), before);
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(confined.asked.empty());
  for (const auto& [path, access] : confined.asked) {
    EXPECT_EQ(path, folder.dir / "outside.ostrel");  // the absolute path that would have been opened
    EXPECT_EQ(access, engine::file_access::Access::Read);
  }

  // A link that names no local file is refused for what it is, before anything is read.
  const std::pair<std::string, std::string> refused_links[] = {
      {"//server/share/c.ostrel", "the path is on another computer"},
      {"file://server/c.ostrel", "the path is on another computer"},
      {"https://example.com/c.ostrel", "the link is not a file path"},
      {"//./pipe/c", "the path names a device, not a file"},
  };
  // The count must stay the same across all the refused links: they are turned down by their form,
  // before the policy is even asked.
  const std::size_t asked = confined.asked.size();
  for (const auto& [link, why] : refused_links) {
    auto r =
        session.execute("layer.smartObjects.relinkToFile", layer_param(session, "S", Value{{"path", link}}));
    ASSERT_FALSE(r) << link;
    EXPECT_EQ(r.error().message(), "the linked file " + link + " is not opened: " + why);
  }
  EXPECT_EQ(confined.asked.size(), asked);
  EXPECT_EQ(session.active_doc()->document(), before);

  // Inside the root the relative link resolves against the document's folder.
  auto ok = session.execute("layer.smartObjects.relinkToFile",
                            layer_param(session, "S", Value{{"path", "inside.ostrel"}}));
  ASSERT_TRUE(ok) << ok.error().message();
  // The link is stored as it was passed, relative to the document, not as the absolute path it
  // resolved to.
  const doc::SmartObject& s = *session.active_doc()->document().layers[0].content.smart();
  EXPECT_EQ(s.source, doc::SmartSource(doc::SmartSource::Linked{"inside.ostrel"}));
  // A side of 6 belongs to inside.ostrel alone; the contents embedded before had a side of 2.
  EXPECT_EQ(s.cache->content_bounds(), (geom::Rect{0, 0, 6, 6}));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Relink to File");
  auto emb = session.execute("layer.smartObjects.convertToEmbedded", layer_param(session, "S"));
  ASSERT_TRUE(emb) << emb.error().message();
  const doc::SmartObject& e = *session.active_doc()->document().layers[0].content.smart();
  ASSERT_TRUE(e.source.embedded());
  EXPECT_EQ(e.source.embedded()->file_name, "inside.ostrel");
  // Embedding takes the file's bytes as they are, without decoding and encoding them again.
  EXPECT_EQ(*e.source.embedded()->blob, read(folder.dir / "sub" / "inside.ostrel"));
}

TEST(ContentsFiles, ConvertToLinkedWritesTheFileTheStoredLinkNames) {
  Folder folder("linked");
  engine::Session session;
  doc::Document d("Doc", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  const doc::SharedBytes bytes = contents_bytes(3);
  d.layers.push_back(smart_layer("S", doc::SmartSource::Embedded{"c.png", bytes}, 1));
  session.add_document(std::move(d), folder.dir / "sub" / "doc.ostrel");
  const doc::Document before = session.active_doc()->document();
  {
    Confined confined(folder.dir / "sub");
    // No layer is passed, so the command works on the active one. The path climbs out of "sub" and
    // must be refused before a file appears or the document changes.
    auto refused = session.execute("layer.smartObjects.convertToLinked", Value{{"path", "../escape.jpg"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "writing `" + (folder.dir / "escape.jpg").string() + "` is not allowed: outside the root");
    EXPECT_FALSE(fs::exists(folder.dir / "escape.jpg"));
    EXPECT_EQ(session.active_doc()->document(), before);

    // A relative path is written beside the document, where the stored relative link leads, whatever
    // the process's own folder is; the bytes are written as they are, whatever the extension.
    auto r = session.execute("layer.smartObjects.convertToLinked", Value{{"path", "kept.jpg"}});
    ASSERT_TRUE(r) << r.error().message();
    // The first request on record is the refused one, for the resolved path and for writing.
    EXPECT_EQ(confined.asked.front().first, folder.dir / "escape.jpg");
    EXPECT_EQ(confined.asked.front().second, engine::file_access::Access::Write);
  }
  EXPECT_EQ(read(folder.dir / "sub" / "kept.jpg"), *bytes);
  // The document's own file isn't here either: the session was only told its path, and nothing
  // saved it. Anything besides kept.jpg would therefore be a leftover of the write.
  for (const auto& entry : fs::directory_iterator(folder.dir / "sub"))  // no temporary left behind
    EXPECT_TRUE(entry.path().filename() == "kept.jpg") << entry.path();
  const doc::SmartObject& s = *session.active_doc()->document().layers[0].content.smart();
  EXPECT_EQ(s.source, doc::SmartSource(doc::SmartSource::Linked{"kept.jpg"}));
  EXPECT_EQ(s.cache->content_bounds(), (geom::Rect{0, 0, 3, 3}));  // rendered from that file
  EXPECT_EQ(session.active_doc()->history.current_label(), "Convert to Linked");

  // The same request in a document without a path: there is no folder for the relative name to
  // start from, so it fails rather than falling back on the process's folder.
  engine::Session unsaved;
  doc::Document u("Doc", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  u.layers.push_back(smart_layer("S", doc::SmartSource::Embedded{"c.png", bytes}, 1));
  unsaved.add_document(std::move(u), std::nullopt);
  auto nowhere = unsaved.execute("layer.smartObjects.convertToLinked", Value{{"path", "kept.jpg"}});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message(),
            "kept.jpg is relative to the document's folder, and the document has not been saved yet");
}

// A document whose one layer is a smart object embedding `bytes` as `name`.
void open_with_contents(engine::Session& session, const doc::SharedBytes& bytes, std::string name) {
  doc::Document d("Doc", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(smart_layer("S", doc::SmartSource::Embedded{std::move(name), bytes}, 1));
  session.add_document(std::move(d), std::nullopt);
}

// The file bundle contents encode to whole in the format `target` names.
std::vector<std::uint8_t> encoded_whole(const doc::SharedBytes& bytes, const fs::path& target) {
  // The expectations report a failure but don't end the function, hence the explicit returns. The
  // empty result then differs from any file that was really written.
  auto opened = decode_source("c.ostrel", *bytes);
  EXPECT_TRUE(opened);
  if (!opened) return {};
  auto whole = io::export_with(*opened, target.string(), {}, {});
  EXPECT_TRUE(whole);
  return whole ? std::move(whole->bytes) : std::vector<std::uint8_t>();
}

TEST(ContentsFiles, ExportContentsConvertsOnlyForAnotherExtension) {
  Folder folder("export");
  engine::Session session;
  const doc::SharedBytes bytes = contents_bytes(3);
  // The stored name has folders and a control character in it; the result below must report it as
  // plain "c.ostrel".
  open_with_contents(session, bytes, "sub/../c\x07.ostrel");
  const std::size_t steps = session.active_doc()->history.entries().size();

  // This extension stands for the same format as .ostrel, and its case doesn't matter, so the
  // bytes are copied unchanged and "converted" is false.
  const fs::path same = folder.dir / "same.QELPAK";
  auto r = session.execute("layer.smartObjects.exportContents", Value{{"path", same.string()}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Value{{"path", same.string()},
                       {"fileName", "c.ostrel"},
                       {"bytes", bytes->size()},
                       {"converted", false}}));
  EXPECT_EQ(read(same), *bytes);

  // A path without an extension asks for no other format, so this is a plain copy too.
  const fs::path bare = folder.dir / "bare";
  ASSERT_TRUE(session.execute("layer.smartObjects.exportContents", Value{{"path", bare.string()}}));
  EXPECT_EQ(read(bare), *bytes);

  const fs::path png = folder.dir / "flat.png";
  auto converted = session.execute("layer.smartObjects.exportContents", Value{{"path", png.string()}});
  ASSERT_TRUE(converted) << converted.error().message();
  EXPECT_EQ((*converted)["converted"], true);
  EXPECT_TRUE((*converted)["warnings"].is_array());
  EXPECT_EQ((*converted)["bytes"], fs::file_size(png));
  const std::vector<std::uint8_t> png_bytes = read(png);
  // Checked with ASSERT so that the index below stays within the data. A PNG file has the letter P
  // as its second byte, which shows a real conversion rather than bundle bytes under a new name.
  ASSERT_GE(png_bytes.size(), 8u);
  EXPECT_EQ(png_bytes[1], 'P');
  // Written as it is made, it is the file the contents encode to whole.
  EXPECT_EQ(png_bytes, encoded_whole(bytes, png));
  EXPECT_EQ(session.active_doc()->history.entries().size(), steps);  // nothing recorded

  // Made only now, so the exports above ran without this policy. The target keeps the contents'
  // own extension, which shows that a plain copy is held to the policy as well.
  Confined confined(folder.dir / "sub");
  auto refused = session.execute("layer.smartObjects.exportContents",
                                 Value{{"path", (folder.dir / "no.ostrel").string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "writing `" + (folder.dir / "no.ostrel").string() + "` is not allowed: outside the root");
  EXPECT_FALSE(fs::exists(folder.dir / "no.ostrel"));
}

// A policy that opens the folder it lets a command write in gets the converted file there, the
// same file; a path it refuses is refused before anything is made.
TEST(ContentsFiles, ExportContentsConvertsIntoTheFolderAConfiningPolicyOpens) {
  Folder folder("export-opened");
  engine::Session session;
  const doc::SharedBytes bytes = contents_bytes(5);
  open_with_contents(session, bytes, "c.ostrel");
  const fs::path root = folder.dir / "sub";
  auto policy = std::make_shared<engine::file_access::PolicyFn>(
      [root](const fs::path& path, engine::file_access::Access) -> std::expected<void, std::string> {
        // Allows only files directly in the root; a file in a folder further down would be
        // refused.
        if (path.parent_path() == root) return {};
        return std::unexpected(std::string("outside the root"));
      });
  std::vector<fs::path> opened;
  policy->open = [&opened](const fs::path& path,
                           engine::file_access::Access) -> std::expected<int, std::string> {
    // Records the file path asked for, but opens its parent folder. O_PATH gives a handle that
    // only names the folder, and O_DIRECTORY makes the call fail on anything else. The callback
    // doesn't close the descriptor; it passes to the caller.
    opened.push_back(path);
    return ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  };
  engine::file_access::Scope scope(policy);

  const fs::path tif = root / "flat.tif";
  auto converted = session.execute("layer.smartObjects.exportContents", Value{{"path", tif.string()}});
  ASSERT_TRUE(converted) << converted.error().message();
  // Exactly one opening, asked for with the path of the target file and not that of a temporary
  // one.
  EXPECT_EQ(opened, std::vector<fs::path>{tif});
  // Writing through the opened folder must give the same bytes as encoding the contents whole in
  // memory.
  EXPECT_EQ(read(tif), encoded_whole(bytes, tif));
  EXPECT_EQ((*converted)["bytes"], fs::file_size(tif));

  const fs::path outside = folder.dir / "flat.tif";
  auto refused = session.execute("layer.smartObjects.exportContents", Value{{"path", outside.string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "writing `" + outside.string() + "` is not allowed: outside the root");
  // Still the one opening from before: the refused path was stopped by the policy function and
  // didn't reach the open callback.
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_FALSE(fs::exists(outside));
}

TEST(ContentsFiles, UpdateAllLeavesMissingFilesOut) {
  Folder folder("update");
  write(folder.dir / "sub" / "here.ostrel", *contents_bytes(5));
  engine::Session session;
  doc::Document d("Doc", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(smart_layer("Here", doc::SmartSource::Linked{"here.ostrel"}, 1));
  d.layers.push_back(smart_layer("Gone", doc::SmartSource::Linked{"gone.ostrel"}, 2));
  d.layers.push_back(smart_layer("Embedded", doc::SmartSource::Embedded{"e.ostrel", contents_bytes(2)}, 3));
  session.add_document(std::move(d), folder.dir / "sub" / "doc.ostrel");
  const doc::Document& doc = session.active_doc()->document();
  auto r = session.execute("layer.smartObjects.updateAllModifiedContent", Value::object());
  ASSERT_TRUE(r) << r.error().message();
  // "Gone" is left out without failing the command, and "Embedded" is not listed because it has no
  // linked file.
  EXPECT_EQ(*r, (Value{{"updated", {id_of(doc, "Here").value}}}));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Update All Modified Content");
  const auto cache_of = [&](std::string_view name) {
    // Fetches the document anew on each call, so the cache is read from the state after the latest
    // edit.
    const doc::Document& now = session.active_doc()->document();
    return now.layer(id_of(now, name))->content.smart()->cache;
  };
  EXPECT_TRUE(cache_of("Here"));
  EXPECT_FALSE(cache_of("Gone"));

  auto one = session.execute("layer.smartObjects.updateModifiedContent", layer_param(session, "Here"));
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(*one, (Value{{"layer", id_of(doc, "Here").value}}));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Update Modified Content");
  auto embedded =
      update_modified_content(session, layer_param(session, "Embedded"));  // rendered again all the same
  ASSERT_TRUE(embedded) << embedded.error().message();
  EXPECT_TRUE(cache_of("Embedded"));
  // Asked for by itself, the missing file is an error, unlike in the update of all links, which
  // passes over it.
  auto gone = update_modified_content(session, layer_param(session, "Gone"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "the smart object's contents are unavailable (missing linked file?), so it can't be re-rendered");
}

TEST(ContentsFiles, NamesAndExtensions) {
  // Extensions come out in lower case with one spelling for each format: JPEG becomes jpg and Tiff
  // becomes tif. Only the part after the last dot counts, so "a.b.c" gives c. A name that merely
  // begins with a dot, or is "..", has none.
  const std::pair<std::string_view, std::optional<std::string>> extensions[] = {
      {"a/b/photo.JPEG", "jpg"}, {"x.Tiff", "tif"},         {"x.qelpak", "ostrel"},     {"x.PNG", "png"},
      {"noext", std::nullopt},   {".hidden", std::nullopt}, {"dir.d/..", std::nullopt}, {"a.b.c", "c"}};
  for (const auto& [path, want] : extensions) EXPECT_EQ(export_extension(path), want) << path;

  // What remains is the last path component, split at slashes and backslashes alike, with control
  // characters such as the newline and 0x7f removed. Where no usable name is left, as for ".." or
  // a trailing slash, the result is empty.
  const std::pair<std::string_view, std::string_view> names[] = {{"plain.png", "plain.png"},
                                                                 {"../../etc/passwd", "passwd"},
                                                                 {"C:\\up\\x.psd", "x.psd"},
                                                                 {"a\nb\x7f.c", "ab.c"},
                                                                 {"..", ""},
                                                                 {"dir/", ""}};
  for (const auto& [name, want] : names) EXPECT_EQ(safe_file_name(name), want) << name;
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
