// Feeds arbitrary bytes to the TDS token parser, split into pieces as packets would split them,
// and to the pre-login reader: every input must end in tokens or a protocol error, never in a
// read outside the bytes received.
#include <cstddef>
#include <cstdint>
#include <span>

#include "morvath/wire/encoder.h"
#include "morvath/wire/error.h"
#include "morvath/wire/tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  const size_t piece = 1 + data[0] % 64;
  try {
    morvath::TdsTokenParser parser;
    for (size_t off = 0; off < bytes.size(); off += piece) {
      parser.feed(bytes.subspan(off, std::min(piece, bytes.size() - off)));
      while (parser.next()) {
      }
    }
  } catch (const morvath::TdsClientError&) {
  }
  try {
    morvath::tds_parse_prelogin(bytes);
  } catch (const morvath::TdsClientError&) {
  }
  return 0;
}
