// Feeds arbitrary bytes to the MongoDB shell-command parser and builds the command document of
// every command it accepts: each input ends in a command or a QUERY_001 error, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "providers/database/mongodb/command/command_document.h"
#include "providers/database/mongodb/command/parser.h"
#include "support/error/app_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const MongoShellCommand command = parse_mongo_shell_command(text);
    const BsonDocument document = build_command_document(command);
    (void)document;
  } catch (const AppError& error) {
    if (!error.is(AppErrorKind::QUERY_001)) {
      std::fprintf(stderr, "unexpected error %s: %s\n", error.code().c_str(), error.message().c_str());
      std::abort();
    }
  } catch (...) {
    std::fprintf(stderr, "an exception other than AppError left the parser\n");
    std::abort();
  }
  return 0;
}
