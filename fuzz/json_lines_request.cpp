// Feeds arbitrary bytes to the JSON-lines request reader: it must answer a request or an error for
// every line, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/request_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = quillmere::host::parse_request_line(line);
  (void)parsed;
  return 0;
}
