// The data-set CSV reader on arbitrary text, the first byte the delimiter: reading never fails,
// every record lies inside the text and is not blank, and a record splits into one field more than
// it has delimiters outside quotes.

#include <cstdint>
#include <string_view>

#include "ostrel/base/panic.hpp"
#include "video_cmds.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char delimiter = static_cast<char>(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const std::string_view record : cmds::video::csv_records(text)) {
    if (record.data() < text.data() || record.data() + record.size() > text.data() + text.size())
      throw base::Panic("a record lies outside the text");
    if (record.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos) throw base::Panic("a blank record");
    std::size_t outside = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (quoted && record[i] == '"' && i + 1 < record.size() && record[i + 1] == '"') {
        ++i;
      } else if (record[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && record[i] == delimiter) {
        ++outside;
      }
    }
    if (cmds::video::split_csv(record, delimiter).size() != outside + 1) throw base::Panic("a field went missing");
  }
  return 0;
}
