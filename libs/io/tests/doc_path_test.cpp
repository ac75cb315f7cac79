// Links stored in documents: which are followed, and the absolute path each one names.

#include <gtest/gtest.h>

#include "ostrel/docpath/docpath.hpp"
#include "ostrel/io/doc_path.hpp"

namespace ostrel::io::doc_path {
namespace {

// Folds both outcomes of docpath::resolve, the path or the refusal's message, into one string, so
// that LinkText can hold them in one column of a table. DocPath below calls the io-level resolve
// instead, which answers with filesystem paths and turns down a result that is still relative.
std::string text_of(std::string_view link, std::optional<std::string> base) {
  auto r = docpath::resolve(link, base);
  if (r) return *r;
  return NotFollowed{r.error()}.message();
}

TEST(LinkText, ResolvesAndRefusesAsDocumented) {
  const std::string art = "/Users/ana/Art";
  const std::string remote = "the path is on another computer",
                    device = "the path names a device, not a file", not_file = "the link is not a file path",
                    invalid = "the path is not valid";
  struct Case {
    const char* link;
    std::optional<std::string> base;
    std::string want;
  };
  // Some rows turn on a small difference. From /Users/ana/Art, two ".." reach /Users, while a
  // fourth has no folder left to climb and the link is invalid. "C:a.png" joins a base on drive c
  // in either case, but stays as it was given beside a base on D. COM1 is a device and COM10 a
  // plain file name. A share is followed only from a base on the same server and share, compared
  // without regard to case.
  const Case cases[] = {
      {"img/a.png", art, "/Users/ana/Art/img/a.png"},
      {"./img/../b.png", art, "/Users/ana/Art/b.png"},
      {"../../x.png", art, "/Users/x.png"},
      {"../../../../x.png", art, invalid},
      {"/tmp/x.png", art, "/tmp/x.png"},
      {"\\tmp\\x.png", art, "/tmp/x.png"},
      {"img/a.png", std::nullopt, "img/a.png"},
      {".", std::nullopt, "."},
      {"file:///Users/ana/My%20Art/a.png", std::nullopt, "/Users/ana/My Art/a.png"},
      {"file://localhost/tmp/a.png", std::nullopt, "/tmp/a.png"},
      {"file://server/share/a.png", std::nullopt, remote},
      {"file:///C:/Art/a.png", std::nullopt, "C:\\Art\\a.png"},
      {"file:///tmp/a.png?x=1#top", std::nullopt, "/tmp/a.png"},
      {"file:///tmp/%E9.png", std::nullopt, "/tmp/\u00E9.png"},
      {"http://host/a.png", art, not_file},
      {"mailto:x", art, not_file},
      {"HTTPS:x", art, not_file},
      {"git+ssh:x", art, not_file},
      {"ms-paint:x", art, not_file},
      {"foo:bar", art, "/Users/ana/Art/foo:bar"},
      {"C:x.png", std::nullopt, "C:x.png"},
      {"NUL", art, device},
      {"dir/con.txt", art, device},
      {"COM1", art, device},
      {"lpt\u00B2", art, device},
      {"aux /x", art, device},
      {"COM10", art, "/Users/ana/Art/COM10"},
      {"CONSOLE", art, "/Users/ana/Art/CONSOLE"},
      {"...", art, invalid},
      {". .", art, invalid},
      {"\\\\server\\share\\a.png", "\\\\SERVER\\Share\\docs", "\\\\server\\share\\a.png"},
      {"\\\\server\\share\\a.png", art, remote},
      {"\\\\server", art, remote},
      {"\\\\?\\C:\\a\\b.png", std::nullopt, "\\\\?\\C:\\a\\b.png"},
      {"\\\\?\\C:\\a\\.\\b.png", std::nullopt, invalid},
      {"\\\\?\\Volume{x}\\a", std::nullopt, device},
      {"\\\\.\\PhysicalDrive0", std::nullopt, device},
      {"\\\\.\\UNC\\server\\share\\a.png", std::nullopt, remote},
      {"C:a.png", "c:\\docs", "c:\\docs\\a.png"},
      {"C:a.png", "D:\\", "C:a.png"},
      {"a\tb.png", art, invalid},
      {"a\uFF0Fb.png", art, invalid},
      {"", art, invalid},
  };
  // The link is streamed because each row fails on this same line, and the two strings alone may
  // not tell which row it was.
  for (const Case& c : cases) EXPECT_EQ(text_of(c.link, c.base), c.want) << c.link;
}

TEST(DocPath, AbsoluteAnswersOnly) {
  const auto unsaved = "the path is relative and the document has not been saved";
  // LinkText takes this same link without a base and gets it back unchanged; at this level a path
  // that stays relative is an error.
  EXPECT_EQ(resolve("img/a.png", std::nullopt).error().message(), unsaved);
  EXPECT_EQ(resolve("C:\\a.png", std::nullopt).error().message(), unsaved);
  EXPECT_EQ(*resolve("/tmp/a.png", std::nullopt), std::filesystem::path("/tmp/a.png"));
  EXPECT_EQ(resolve("https://example.com/a.png", std::filesystem::path("/x")).error().message(),
            "the link is not a file path");
  // Compares the error value and not its text, so the reason itself must survive the passage from
  // docpath.
  EXPECT_EQ(resolve("\\\\host\\s\\a", std::filesystem::path("/x")).error(), NotFollowed{Refused::Remote});
  // A relative base folder is made absolute against the working folder first.
  const auto r = resolve("a.png", std::filesystem::path("sub"));
  // Stops the test here on a refusal, since the next line dereferences the result.
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::filesystem::current_path() / "sub" / "a.png");
  EXPECT_EQ(*resolve("a.png", std::filesystem::path("/docs")), std::filesystem::path("/docs/a.png"));
}

}  // namespace
}  // namespace ostrel::io::doc_path
