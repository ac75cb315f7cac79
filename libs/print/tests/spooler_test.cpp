/*
 * Checks how a print job becomes an `lp` command line, how the spooler's replies are cleaned and
 * parsed, and how a stored printer settings record is validated. The first tests call the pure
 * functions with literal text. The fixture tests then run real child processes: shell scripts in a
 * scratch folder stand in for `lp` and `lpstat`, found because SetUp puts that folder first on
 * PATH, so a script must be written before the call that runs it. The last test needs no process
 * and builds its records as hex text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/print/devmode.hpp"
#include "ostrel/print/spooler.hpp"

namespace ostrel::print::spool {
namespace {

using Words = std::vector<std::string>;

TEST(Spooler, LpArguments) {
  EXPECT_EQ(lp_args(Job{}), (Words{"-n", "1", "-t", "Wendle", "-o", "collate=true", "-o", "fit-to-page=false"}));
  Job copies;
  // The copy count is held to 1..999: 0 becomes 1 and 1000 becomes 999. Index 1 is the value after
  // "-n" because a job without a printer has no leading "-d" pair.
  for (const auto& [n, want] : {std::pair{0u, "1"}, {1000u, "999"}, {999u, "999"}}) {
    copies.copies = n;
    EXPECT_EQ(lp_args(copies)[1], want);
  }
  Job full;
  full.sides = Sides::TwoSidedShortEdge;
  full.monochrome = true;
  full.fit_to_page = true;
  // Of these nine pairs only media and the lower-case pagesize reach the command line. The
  // mixed-case PageSize, the values holding a space, slash or equals sign, the 65-byte key, the
  // empty value and the key with a control byte are all left out, without failing the job.
  full.options = {{"media", "A4"}, {"PageSize", "A4"}, {"pagesize", "A4"}, {"a", "b c"}, {"a", "b/c"},
                  {"a", "b=c"},    {std::string(65, 'k'), "v"}, {"k", ""}, {"k\x01", "v"}};
  EXPECT_EQ(lp_args(full), (Words{"-n", "1", "-t", "Wendle", "-o", "collate=true", "-o", "sides=two-sided-short-edge", "-o",
                                  "print-color-mode=monochrome", "-o", "print-scaling=auto-fit", "-o", "media=A4", "-o",
                                  "pagesize=A4"}));
  Job office;
  office.printer = "Office";
  office.copies = 2;
  office.title = "Poster";
  EXPECT_EQ(*command_preview(office), (Words{"lp", "-d", "Office", "-n", "2", "-t", "Poster", "-o", "collate=true", "-o",
                                             "fit-to-page=false"}));
}

TEST(Spooler, JobMessage) {
  const auto msg = [](std::string_view s) {
    return job_message({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(msg("request id is Office-12 (0 file(s))\n"), "request id is Office-12");
  EXPECT_EQ(msg("(0 file(s))"), "");
  EXPECT_EQ(msg("  queued as 7\n"), "queued as 7");
  EXPECT_EQ(msg("request id is \x1b]0;x\x07Office-12\r\nmore (0 file(s))\n"),
            "request id is \\u{1b}]0;x\\u{7}Office-12\\r\\nmore");
}

TEST(Spooler, LpstatParsing) {
  // Only the first line names a printer: "printers nothing" lacks the blank after "printer", and
  // "printer " has no name behind it.
  const std::string pd = "printer Office is idle.  enabled since today\r\nprinters nothing\nprinter \n"
                         "system default destination: Office\n";
  EXPECT_EQ(parse_lpstat(pd), (std::vector<Printer>{{"Office", true}}));
  EXPECT_EQ(parse_lpstat("printer Lab is idle\nno system default destination\n"), (std::vector<Printer>{{"Lab", false}}));
  // The second list adds names to the first: Office is not repeated and stays the default, the
  // blank line is skipped, Lab is trimmed and taken once, and the blank inside "Colour Lab" is
  // kept.
  EXPECT_EQ(printers_parsed(pd, std::string("Office\n\n  Lab  \nLab\nColour Lab\n")),
            (std::vector<Printer>{{"Office", true}, {"Lab", false}, {"Colour Lab", false}}));
}

// Fake lp and lpstat first on PATH: what they were given lands in files of a scratch folder.
class FakeSpooler : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    // Copied into a string because the pointer from getenv may not outlive the setenv below.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before anything runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    // A file that was not written reads as an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  ostrel::test_support::TempFolder folder_{"ostrel-lp"};
  std::filesystem::path dir_;
  std::string old_path_;
};

TEST_F(FakeSpooler, SubmitFeedsTheDocumentOnStandardInput) {
  // The script finds its own folder through $0, and writes one argument per line so that the
  // argument boundaries can be compared.
  script("lp", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\ncat > \"$(dirname \"$0\")/doc\"\n"
               "echo 'request id is Office-12 (0 file(s))'\n");
  Job job;
  job.printer = "Office";
  // Larger than a pipe holds, so writing and reading must go on at once.
  std::vector<std::uint8_t> doc(3 << 20);
  // As 7 is odd, the pattern passes through all 256 byte values before repeating, so NUL bytes and
  // newlines are sent too.
  for (std::size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<std::uint8_t>(i * 7);
  auto sent = submit_with_progress(doc, job);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, "request id is Office-12");
  EXPECT_EQ(read("args"), "-d\nOffice\n-n\n1\n-t\nWendle\n-o\ncollate=true\n-o\nfit-to-page=false\n");
  const std::string got = read("doc");
  EXPECT_EQ(got, std::string(doc.begin(), doc.end()));
}

TEST_F(FakeSpooler, RefusalsAndBrokenPipes) {
  std::vector<std::uint8_t> big(8 << 20, 'x');
  // lp leaves without reading: its error text wins over the failed write.
  script("lp", "echo '  lp: The printer or class does not exist.  ' >&2\nexit 1\n");
  auto refused = submit_with_progress(big, Job{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "lp: The printer or class does not exist.");
  script("lp", "printf 'lp: error - \\033[31mred\\033[0m\\nsecond line\\n' >&2\nexit 1\n");
  EXPECT_EQ(submit_with_progress(big, Job{}).error(), "lp: error - \\u{1b}[31mred\\u{1b}[0m\\nsecond line");
  // With nothing on standard error, the exit status alone yields the general refusal text.
  script("lp", "exit 1\n");
  EXPECT_EQ(submit_with_progress(big, Job{}).error(), "the print job was refused");
  // lp succeeds without reading its input: the write fails with a broken pipe, the process lives on.
  script("lp", "exec 0<&-\nexit 0\n");
  auto broken = submit_with_progress(big, Job{});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "the print job could not be sent to the spooler: Broken pipe");
  ::setenv("PATH", dir_.c_str(), 1);
  // PATH now holds the scratch folder alone, so an `lp` installed on the machine cannot be found
  // in place of the removed script.
  std::filesystem::remove(dir_ / "lp");
  EXPECT_EQ(submit_with_progress(big, Job{}).error(), "the print spooler is not available: No such file or directory");
}

TEST_F(FakeSpooler, PrintersFromLpstat) {
  // With -e the script lists bare names, otherwise it gives the status form that marks the
  // default; the expected result needs both answers.
  script("lpstat", "if [ \"$1\" = -e ]; then printf 'Office\\nLab\\n'; else\n"
                   "echo \"printer Office is idle. $LC_ALL $LANG $SOFTWARE\"; echo 'system default destination: Office'; fi\n");
  EXPECT_EQ(printers(), (std::vector<Printer>{{"Office", true}, {"Lab", false}}));
  ::setenv("PATH", dir_.c_str(), 1);
  std::filesystem::remove(dir_ / "lpstat");
  EXPECT_TRUE(printers().empty());
}

TEST(DevMode, Validation) {
  using winprint::DevMode;
  const std::string damaged = "printer settings are damaged; choose Print Settings again";
  // Builds `bytes` zero bytes as hex, except for two little-endian 16-bit fields: `size` at offset
  // 68 and `extra` at 70. A size of 220 is 0xDC, so bytes 68 and 69 read "dc00".
  const auto record = [](std::size_t bytes, std::uint16_t size, std::uint16_t extra) {
    std::string hex;
    for (std::size_t i = 0; i < bytes; ++i) {
      std::uint8_t b = 0;
      if (i == 68) b = size & 0xFF;
      if (i == 69) b = size >> 8;
      if (i == 70) b = extra & 0xFF;
      if (i == 71) b = extra >> 8;
      static constexpr char DIGITS[] = "0123456789abcdef";
      hex += DIGITS[b >> 4];
      hex += DIGITS[b & 15];
    }
    return hex;
  };
  EXPECT_TRUE(DevMode::from_hex(record(220, 220, 0)));
  std::string upper = record(220, 220, 0);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(DevMode::from_hex(upper));
  // Empty text has an error of its own. A size of 220 with 4 extra claims 224 bytes where 220 are
  // present, and 72 bytes are refused although their size field agrees with the length.
  const struct {
    std::string hex;
    std::string error;
  } cases[] = {{"", "printer settings are too short"},
               {std::string(143, '0'), damaged},
               {record(220, 220, 4), damaged},
               {record(72, 72, 0), damaged},
               {"0g" + record(219, 0, 0), damaged},
               {"+1" + record(219, 0, 0), damaged},
               {" 1" + record(219, 0, 0), damaged}};
  for (const auto& c : cases) EXPECT_EQ(DevMode::from_hex(c.hex).error(), c.error) << c.hex.substr(0, 8);
}

}  // namespace
}  // namespace ostrel::print::spool
