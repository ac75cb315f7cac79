/*
 * Checks where the bytes behind a smart object come from: the layer itself, a linked-file block in
 * the document's metadata, or the disk. The helpers at the top build such blocks byte by byte, so
 * the parser can be given both sound and damaged items. The fixture pairs a temporary folder with
 * a session: its open() makes layers S0, S1 and so on, and its read() fetches the contents of one
 * of them inside an edit step. Several tests install a file access policy or a command hook that
 * records its calls, which shows whether the disk was approached and which check came first. The
 * rest cover error messages, encoding, removal of Photoshop records and the convert command.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "contents.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/io/psd_linked.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::Session;
namespace file_access = engine::file_access;

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// Appends the low n bytes of v, most significant first: v = 0x0102 with n = 2 gives 01 02. Higher
// bytes are dropped, and n may be at most 8, the width of v.
void put_be(Bytes& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The tests fill this with designated initializers, which C++ requires in declaration order, so
// reordering the fields breaks those calls. The defaults give a well-formed item with empty
// contents.
struct Item {
  std::string type = "liFD";
  std::string id;
  std::u16string name;  // as stored, NUL units included
  std::string data;
  std::uint8_t descriptor_flag = 0;
  std::int64_t length_delta = 0;  // added to the stored length
};

// One linked-file item: length, body and padding to a multiple of 4 from the block's start.
void append_item(Bytes& block, const Item& item) {
  Bytes body = bytes_of(item.type);
  put_be(body, 7, 4);
  // The id length is a single byte, so an id in these tests can be at most 255 characters long.
  body.push_back(static_cast<std::uint8_t>(item.id.size()));
  body.insert(body.end(), item.id.begin(), item.id.end());
  // The count is in UTF-16 units, not bytes: a name of 7 units writes 7 here and then 14 bytes.
  put_be(body, item.name.size(), 4);
  for (char16_t u : item.name) put_be(body, u, 2);
  const Bytes kind = bytes_of("PNGf8BIM");
  body.insert(body.end(), kind.begin(), kind.end());
  // The data length comes before the descriptor flag, and the data itself after it. A flag of 1
  // therefore announces a descriptor while plain data follows.
  put_be(body, item.data.size(), 8);
  body.push_back(item.descriptor_flag);
  body.insert(body.end(), item.data.begin(), item.data.end());
  // Thirteen zero bytes close the body. With them the parts of fixed size come to 43 bytes, to
  // which the id, two bytes per name unit and the data are added.
  put_be(body, 0, 4);
  put_be(body, 0, 8);
  body.push_back(0);
  // The stored length counts the body only, not its own 8 bytes or any padding. The sum is done
  // signed so that a negative length_delta can shorten it; the body itself is written whole either
  // way.
  put_be(block, static_cast<std::uint64_t>(static_cast<std::int64_t>(body.size()) + item.length_delta), 8);
  block.insert(block.end(), body.begin(), body.end());
}

// Packs the items into one block under the given key. The key must fit into b.key, since the copy
// checks no bound.
doc::PsdBlock block(std::string_view key, const std::vector<Item>& items) {
  Bytes data;
  for (const Item& item : items) {
    // Padding goes between items: the last one ends the block exactly.
    while (data.size() % 4 != 0) data.push_back(0);
    append_item(data, item);
  }
  doc::PsdBlock b;
  std::copy(key.begin(), key.end(), b.key.begin());
  b.data = doc::share_bytes(std::move(data));
  return b;
}

std::string text(const doc::SharedBytes& b) {
  return b ? std::string(b->begin(), b->end()) : std::string("<none>");
}

doc::Layer smart_layer(std::string name, doc::SmartSource source) {
  doc::SmartObject smart;
  smart.source = std::move(source);
  return doc::Layer(std::move(name), doc::LayerContent(std::move(smart)));
}

// One set of blocks serves all the cases. The damaged items sit between or before sound ones on
// purpose: "b" follows the unreadable "d" and is still found, and "x" is found in "lnk3" although
// the walk through "lnk2" ended early at "t".
TEST(PsdLinkedFiles, ItemsAreFoundByIdAcrossBlocksAndDamagedItemsAreSkipped) {
  std::vector<doc::PsdBlock> blocks = {
      block("lnkE", {{.id = "e", .name = u"not searched", .data = "E"}}),
      block("lnk2", {{.id = "a", .name = u"a.png", .data = "A"},
                     {.type = "liFE", .id = "x", .name = u"external.png", .data = "FE"},
                     {.id = "d", .name = u"with descriptor.png", .data = "D", .descriptor_flag = 1},
                     {.id = "b", .name = std::u16string(u"b.png\0\0", 7), .data = "BB"},
                     {.id = "t", .name = u"t.png", .data = "T", .length_delta = 1}}),
      block("lnk3", {{.id = "x", .name = u"x from lnk3.png", .data = "X3"}}),
      block("lnkD", {{.id = "a", .name = u"second a.png", .data = "A2"}}),
  };
  struct Case {
    std::string id;
    std::optional<std::string> name, data;
  };
  const Case cases[] = {
      {"a", "a.png", "A"},                 // the first block holding the id wins
      {"b", "b.png", "BB"},                // trailing NUL units dropped from the name
      {"x", "x from lnk3.png", "X3"},      // a "liFE" item holds no file: the search goes on
      {"d", std::nullopt, std::nullopt},   // its open-file descriptor does not read
      {"t", std::nullopt, std::nullopt},   // length one byte past the block ends the walk
      {"e", std::nullopt, std::nullopt},   // "lnkE" blocks are not searched
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto found = io::linked::find_linked_file(blocks, c.id);
    // Stops the test on a mismatch, so past the next line both the result and the expected name
    // are known to be present.
    ASSERT_EQ(found.has_value(), c.name.has_value());
    if (!found) continue;
    EXPECT_EQ(found->name, *c.name);
    EXPECT_EQ(std::string(found->data->begin(), found->data->end()), *c.data);
  }
}

TEST(PsdLinkedFiles, ItemsArePaddedFromTheBlockStart) {
  // Bodies of 45 and 47 bytes: the second length field at 56, the end at 112.
  const doc::PsdBlock b = block("lnk2", {{.id = "ab"}, {.id = "abcd"}, {.id = "last", .data = "L"}});
  const Bytes& data = *b.data;
  // The first item takes 8 + 45 = 53 bytes, padded to 56; the second ends at 56 + 8 + 47 = 111,
  // padded to 112. The last body is 43 + 4 + 1 = 48 bytes and gets no padding.
  ASSERT_EQ(data.size(), 112u + 8 + 48);
  // Lengths are big-endian over 8 bytes, so a small value shows in the last of them, at offset 7.
  EXPECT_EQ(data[56 + 7], 47u);
  const auto files = io::linked::parse_linked_files(data);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].id, "abcd");
  EXPECT_EQ(files[2].id, "last");
  EXPECT_EQ(std::string(files[2].data->begin(), files[2].data->end()), "L");
}

// Folders "one" and "two" stand for two places where a document may be saved, so a relative link
// can mean a different file in each.
class ContentsTest : public ::testing::Test {
 protected:
  ContentsTest() {
    dir = folder_.path();
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
  }
  ~ContentsTest() override { fs::remove_all(dir); }

  // The path is relative to dir, and missing parent folders are created. The stream is a temporary
  // that closes at the end of its statement, so the bytes are in the file before the caller reads
  // it.
  void write(const fs::path& relative, const std::string& bytes) {
    fs::create_directories((dir / relative).parent_path());
    std::ofstream(dir / relative, std::ios::binary) << bytes;
  }

  // Opens a document saved at `folder`/doc.ostrel holding one smart object per source.
  void open(const fs::path& folder, std::vector<doc::SmartSource> sources,
            std::vector<doc::PsdBlock> global = {}) {
    doc::Document d("Doc", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
    d.metadata.psd_global_blocks = std::move(global);
    int n = 0;
    // Names follow the order of the sources: the first becomes S0, the second S1. Tests pick
    // layers by these names.
    for (doc::SmartSource& s : sources) d.layers.push_back(smart_layer("S" + std::to_string(n++), std::move(s)));
    session.add_document(std::move(d), folder / "doc.ostrel");
  }

  // The contents of the layer named, read inside an edit step as every command reads them.
  std::optional<Contents> read(std::string_view name) {
    // Declared outside the lambda because the edit step fails on purpose; the result has to
    // outlive it.
    std::optional<Contents> out;
    auto done = session.edit("Read", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
      // The name must belong to a smart object layer, as neither the layer nor its smart object is
      // checked for null.
      const doc::Layer* layer = d.layer(engine::test::id_of(d, name));
      out = source_bytes(d.metadata, layer->content.smart()->source);
      return engine::fail(EngineError::failed("read only"));  // leave no history step
    });
    return out;
  }

  ostrel::test_support::TempFolder folder_{"ostrel-smart-contents"};
  fs::path dir;
  Session session;
};

// The link text equals both an item id in the block and a file name beside the document, so the
// two sources compete and the bytes show which one won.
TEST_F(ContentsTest, PhotoshopCarriedFileIsServedBeforeTheDisk) {
  write("one/psd-id", "DISK");
  open(dir / "one", {doc::SmartSource::Linked{"psd-id"}},
       {block("lnk2", {{.id = "psd-id", .name = u"inner.png", .data = "INNER"}})});
  const auto found = read("S0");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->file_name, "inner.png");
  EXPECT_EQ(text(found->bytes), "INNER");
}

TEST_F(ContentsTest, RelativeLinksResolveAgainstTheDocumentFolderWhenRead) {
  write("one/sub/a.bin", "ONE");
  write("two/sub/a.bin", "TWO");
  // Four kinds of link: relative, absolute into the other folder, empty, and relative to a file
  // that does not exist. The last two give no contents rather than a failure of the test's edit
  // step.
  open(dir / "one", {doc::SmartSource::Linked{"sub/a.bin"}, doc::SmartSource::Linked{(dir / "two/sub/a.bin").string()},
                     doc::SmartSource::Linked{""}, doc::SmartSource::Linked{"missing.bin"}});
  auto found = read("S0");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->file_name, "a.bin");
  EXPECT_EQ(text(found->bytes), "ONE");
  found = read("S1");
  ASSERT_TRUE(found);
  EXPECT_EQ(text(found->bytes), "TWO");
  EXPECT_FALSE(read("S2"));
  EXPECT_FALSE(read("S3"));

  // Saved elsewhere, the same stored link names the file beside the new place.
  session.active_doc()->path = dir / "two" / "doc.ostrel";
  // S0 still stores "sub/a.bin"; only the document's path changed. A result of "ONE" here would
  // mean the folder had been fixed when the document was opened.
  found = read("S0");
  ASSERT_TRUE(found);
  EXPECT_EQ(text(found->bytes), "TWO");
}

// Reads go through a policy that allows only paths under "one", and the paths it was shown are
// then compared with the links.
TEST_F(ContentsTest, AConfinedSessionReadsNoLinkedFileOutsideItsRoot) {
  write("one/inside.bin", "IN");
  write("two/outside.bin", "OUT");
  // The last link is built with an explicit length of 12 so that its embedded NUL and the "x"
  // after it survive; a plain literal would stop at "inside.bin" and name a readable file.
  open(dir / "one", {doc::SmartSource::Linked{"inside.bin"}, doc::SmartSource::Linked{"../two/outside.bin"},
                     doc::SmartSource::Linked{(dir / "two/outside.bin").string()}, doc::SmartSource::Linked{""},
                     doc::SmartSource::Linked{std::string("inside.bin\0x", 12)}});
  const fs::path root = dir / "one";
  std::vector<fs::path> asked;
  file_access::Scope confined(std::make_shared<const file_access::PolicyFn>(
      [&](const fs::path& path, file_access::Access) -> std::expected<void, std::string> {
        asked.push_back(path);
        // Normalizing first folds "one/../two/outside.bin" into "two/outside.bin"; otherwise the
        // path would seem to start inside the root. This works on the text alone and does not
        // follow symbolic links.
        const fs::path normal = path.lexically_normal();
        const auto rel = normal.lexically_relative(root);
        // From root "one", the other file is "../two/outside.bin", whose first part is "..". An
        // empty result means no relative path exists, and it is refused too.
        if (rel.empty() || *rel.begin() == "..") return std::unexpected(std::string("outside the root"));
        return {};
      }));

  const auto inside = read("S0");
  ASSERT_TRUE(inside);
  EXPECT_EQ(text(inside->bytes), "IN");
  EXPECT_FALSE(read("S1"));
  EXPECT_FALSE(read("S2"));
  EXPECT_FALSE(read("S3"));
  EXPECT_FALSE(read("S4"));
  // The policy judged the absolute paths that would have been opened; the empty link asked nothing.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], root / "inside.bin");
  EXPECT_TRUE(asked[1].is_absolute());
  EXPECT_EQ(asked[1].lexically_normal(), dir / "two" / "outside.bin");
  EXPECT_EQ(asked[2], dir / "two" / "outside.bin");
}

// Tells apart two gates: the command hook, which may refuse by command id and parameters, and the
// file policy, which sees the path to be opened. Both only record here, apart from the hook's
// switch.
TEST_F(ContentsTest, TheCommandHookIsAskedOnlyBeforeTheDisk) {
  write("one/a.bin", "A");
  const auto blob = doc::share_bytes(bytes_of("EMB"));
  open(dir / "one", {doc::SmartSource::Linked{"a.bin"}, doc::SmartSource::Embedded{"e.png", blob},
                     doc::SmartSource::Linked{"psd-id"}},
       {block("lnk2", {{.id = "psd-id", .name = u"inner.png", .data = "INNER"}})});
  std::vector<std::pair<std::string, Value>> calls;
  // Captured by reference, so flipping it later changes the answer of the hook already built.
  bool refuse = true;
  engine::CommandHook hook = std::make_shared<const engine::CommandHookFn>(
      [&](std::string_view id, const Value& params) -> std::expected<void, EngineError> {
        calls.emplace_back(std::string(id), params);
        if (refuse) return engine::fail(EngineError::failed("refused by the hook"));
        return {};
      });
  std::vector<bool> policy_asked;
  file_access::Scope watched(std::make_shared<const file_access::PolicyFn>(
      [&](const fs::path&, file_access::Access) -> std::expected<void, std::string> {
        policy_asked.push_back(true);
        return {};
      }));
  const doc::Document& d = session.active_doc()->document();
  // Returns a reference into the session's document, so the sources are passed on without a copy.
  const auto source = [&](std::string_view name) -> const doc::SmartSource& {
    return d.layer(engine::test::id_of(d, name))->content.smart()->source;
  };

  auto refused = authorized_source_bytes(hook, "layer.smartObjects.editContents", d.metadata, source("S0"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "refused by the hook");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "layer.smartObjects.editContents");
  // The hook receives the link as stored, not the resolved path. The policy has seen nothing yet,
  // which proves that the hook comes first.
  EXPECT_EQ(calls[0].second, (Value{{"path", "a.bin"}}));
  EXPECT_TRUE(policy_asked.empty());

  // Contents kept in the document need no permission.
  auto embedded = authorized_source_bytes(hook, "x", d.metadata, source("S1"));
  // Two layers to check: the outer result holds a refusal or error, the inner optional says
  // whether contents were found.
  ASSERT_TRUE(embedded && *embedded);
  EXPECT_EQ((*embedded)->bytes, blob);
  auto carried = authorized_source_bytes(hook, "x", d.metadata, source("S2"));
  ASSERT_TRUE(carried && *carried);
  EXPECT_EQ((*carried)->file_name, "inner.png");
  // The hook is still set to refuse, so these two reads could not have passed through it; the
  // count stays at the one call made for S0.
  EXPECT_EQ(calls.size(), 1u);

  refuse = false;
  // These calls run outside session.edit, so the test supplies the document folder itself. The
  // relative "a.bin" needs it now that the read gets as far as the disk.
  const auto folder = engine::doc_path::scope(dir / "one" / "doc.ostrel");
  auto allowed = authorized_source_bytes(hook, "x", d.metadata, source("S0"));
  ASSERT_TRUE(allowed && *allowed);
  EXPECT_EQ(text((*allowed)->bytes), "A");
  // A null hook means there is nobody to ask, and the read goes ahead.
  auto unhooked = authorized_source_bytes(nullptr, "x", d.metadata, source("S0"));
  ASSERT_TRUE(unhooked && *unhooked);
}

// The id of a layer leads to its contents or to one of three distinct errors: no such layer, not a
// smart object, or contents that cannot be reached.
TEST(SmartContents, ContentsOfALayerShareTheEmbeddedBufferAndNameWhatIsMissing) {
  const auto blob = doc::share_bytes(bytes_of("EMB"));
  doc::Document d("Doc", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(smart_layer("S0", doc::SmartSource::Embedded{"e.png", blob}));
  d.layers.push_back(smart_layer("S1", doc::SmartSource::Linked{"/nonexistent/ostrel/gone.bin"}));
  d.layers.push_back(engine::test::pixel_layer("P"));
  const auto embedded = contents_of(d, engine::test::id_of(d, "S0"));
  ASSERT_TRUE(embedded);
  // Compares pointers, not bytes: an equal copy would fail, because embedded contents must share
  // the layer's buffer.
  EXPECT_EQ(embedded->bytes.get(), blob.get());
  EXPECT_EQ(embedded->file_name, "e.png");

  const std::pair<doc::LayerId, std::string> errors[] = {
      {doc::LayerId{987654}, EngineError::no_such_layer(doc::LayerId{987654}).message()},
      {engine::test::id_of(d, "P"), "the layer is not a smart object"},
      {engine::test::id_of(d, "S1"), "the smart object's contents are unavailable"},
  };
  for (const auto& [id, message] : errors) {
    const auto r = contents_of(d, id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(SmartContents, EncodedContentsOpenAsTheSameDocument) {
  doc::Document d = engine::test::document_with({"A", "B"});
  // Replaces the first layer with one that has paint in a known area, so the bounds checked after
  // loading show that pixels survived and not just the layer count.
  d.layers[0] = engine::test::painted_layer("A", {2, 2, 6, 6});
  const auto bytes = encode_source(d);
  ASSERT_TRUE(bytes);
  const auto back = format::load_from_bytes_with(*bytes, {});
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->layers.size(), 2u);
  EXPECT_EQ(back->layers[0].content.raster()->content_bounds(), (geom::Rect{2, 2, 6, 6}));
}

// The same filter must work on a layer without a smart object, so the test runs once for each
// kind. Only the smart one has psd_raw to clear.
TEST(SmartContents, DetachingDropsOnlyPlacementRecordsInOrder) {
  const auto key_block = [](std::string_view key) {
    doc::PsdBlock b;
    std::copy(key.begin(), key.end(), b.key.begin());
    // Each block carries its own key as data, so the survivors can be recognized by their
    // contents.
    b.data = doc::share_bytes(bytes_of(key));
    return b;
  };
  for (bool smart : {true, false}) {
    SCOPED_TRACE(smart);
    doc::Layer layer = smart ? smart_layer("S", doc::SmartSource::Linked{"x"}) : engine::test::pixel_layer("P");
    if (smart) layer.content.smart()->psd_raw = doc::share_bytes(bytes_of("raw"));
    // The records to drop are mixed with those to keep, and "SoLd" appears twice, so removing only
    // the first match would leave three blocks instead of two.
    for (std::string_view k : {"SoLd", "lyid", "PlLd", "SoLE", "luni", "SoLd"}) layer.psd_blocks.push_back(key_block(k));
    detach_psd(layer);
    ASSERT_EQ(layer.psd_blocks.size(), 2u);
    EXPECT_EQ(text(layer.psd_blocks[0].data), "lyid");
    EXPECT_EQ(text(layer.psd_blocks[1].data), "luni");
    if (smart) {
      EXPECT_FALSE(layer.content.smart()->psd_raw);
    }
  }
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds

namespace ostrel::cmds::smart_cmds {
namespace {

// A linked file carried in the document's Photoshop blocks is embedded without touching the disk,
// under a name that keeps neither the folders nor the control characters of the name it carries; the
// Photoshop placement records stay.
TEST(ContentsCarried, ConvertToEmbeddedTakesTheCarriedFileUnderASafeName) {
  doc::Document inner("Inner", 6, 6, color::ColorMode::Rgb, color::SampleType::U8);
  inner.layers.push_back(engine::test::painted_layer("R", {0, 0, 6, 6}));
  const Bytes encoded = *encode_source(inner);
  Session session;
  doc::Document d("Doc", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
  d.metadata.psd_global_blocks.push_back(
      block("lnk2", {{.id = "carried",
                      .name = u"../../up/x\n.ostrel",
                      .data = std::string(encoded.begin(), encoded.end())}}));
  doc::Layer layer = smart_layer("S", doc::SmartSource::Linked{"carried"});
  // This is one of the records detach_psd would remove. The count of 1 checked at the end shows
  // that converting to embedded leaves it in place.
  layer.psd_blocks.push_back({{'S', 'o', 'L', 'd'}, doc::share_bytes({1})});
  d.layers.push_back(std::move(layer));
  // Without a path the document has no folder, so the link "carried" can be satisfied only from
  // the block.
  session.add_document(std::move(d), std::nullopt);

  std::vector<fs::path> asked;
  file_access::Scope nothing(std::make_shared<const file_access::PolicyFn>(
      [&](const fs::path& path, file_access::Access) -> std::expected<void, std::string> {
        asked.push_back(path);
        // Refusing everything makes a disk read fail as well as leave a trace in the list, so
        // success with an empty list means the block was used.
        return std::unexpected(std::string("no disk"));
      }));
  auto r = session.execute("layer.smartObjects.convertToEmbedded", Value::object());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(asked.empty());
  const doc::Layer& s = session.active_doc()->document().layers[0];
  ASSERT_TRUE(s.content.smart()->source.embedded());
  // From "../../up/x\n.ostrel" the folders go first, leaving "x\n.ostrel", and dropping the
  // newline gives "x.ostrel".
  EXPECT_EQ(s.content.smart()->source.embedded()->file_name, "x.ostrel");
  // Compares the bytes themselves, so the embedded file must match the carried one exactly, with
  // no re-encoding.
  EXPECT_EQ(*s.content.smart()->source.embedded()->blob, encoded);
  EXPECT_EQ(s.psd_blocks.size(), 1u);
  // The cache must hold the inner document's painted area, which shows that the embedded bytes
  // were also decoded and not merely stored.
  EXPECT_EQ(s.content.smart()->cache->content_bounds(), (geom::Rect{0, 0, 6, 6}));
  EXPECT_EQ(session.active_doc()->history.current_label(), "Convert to Embedded");
}

}  // namespace
}  // namespace ostrel::cmds::smart_cmds
