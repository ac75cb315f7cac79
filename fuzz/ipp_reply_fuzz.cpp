// What a print server sends back, on arbitrary bytes: the HTTP head, a chunked body, the IPP reply
// and its status message, lpstat's output and Windows printer settings; the first byte chooses.
// Nothing may read outside its input, and a decoded reply keeps its attribute bound.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "ostrel/docpath/docpath.hpp"
#include "ostrel/print/devmode.hpp"
#include "ostrel/print/ipp_client.hpp"
#include "ostrel/print/spooler.hpp"

using namespace ostrel::print;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 6) {
    case 0:
      if (auto r = ipp::Reply::parse_at(rest)) {
        if (r->attributes.size() > ipp::MAX_ATTRIBUTES) std::abort();
        (void)r->status_message();
      }
      break;
    case 1:
      (void)ipp::http_response(rest);
      break;
    case 2:
      if (auto d = ipp::dechunk(rest); d && d->size() > ipp::MAX_REPLY) std::abort();
      break;
    case 3:
      (void)spool::printers_parsed(text, text);
      break;
    case 4:
      (void)winprint::DevMode::from_hex(text);
      break;
    case 5:
      (void)ostrel::docpath::resolve(text, std::string("/base/folder"));
      break;
  }
  return 0;
}
