/*
 * Decides from a command document's content whether it may be sent on a read-only connection.
 * refuse_sent_write asks writing_kind for a verdict and throws when there is one; the verdict
 * rests on the command name, plus the pipeline for an aggregate and the inner command for an
 * explain. Names are matched against fixed lists, and whatever is on neither list counts as a
 * write.
 */
#include <algorithm>
#include <iterator>
#include <string_view>

#include "providers/database/mongodb/command/bson_document_internal.h"
#include "providers/database/mongodb/provider/mongo_read_only_internal.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

// Matching is exact and case-sensitive, which is why names the server accepts in two spellings,
// such as "isMaster" and "ismaster", appear twice. A name added here is let through without a look
// at its arguments.
constexpr std::string_view kReads[] = {
    "buildInfo",    "buildinfo",   "collStats",       "connectionStatus", "count",
    "dataSize",     "dbStats",     "distinct",        "endSessions",      "find",
    "getLastError", "getMore",     "hello",           "hostInfo",         "isMaster",
    "ismaster",     "killCursors", "listCollections", "listCommands",     "listDatabases",
    "listIndexes",  "ping",        "serverStatus",    "whatsmyuri",
};
constexpr std::string_view kDdl[] = {"collMod",      "create",      "createIndexes",   "drop",
                                     "dropDatabase", "dropIndexes", "renameCollection"};

bool among(const std::string_view* begin, const std::string_view* end, std::string_view name) {
  return std::find(begin, end, name) != end;
}

// Whether every stage of the document's "pipeline" is a document holding no "$out" or "$merge";
// a missing or unreadable pipeline cannot be told harmless.
bool pipeline_only_reads(const bson_t* command) {
  bson_iter_t pipeline;
  bson_iter_t stage;
  if (!bson_iter_init_find(&pipeline, command, "pipeline") || !BSON_ITER_HOLDS_ARRAY(&pipeline) ||
      !bson_iter_recurse(&pipeline, &stage)) {
    return false;
  }
  while (bson_iter_next(&stage)) {
    if (!BSON_ITER_HOLDS_DOCUMENT(&stage)) return false;
    for (const char* key : {"$out", "$merge"}) {
      // Needs a fresh iterator for each key: bson_iter_find moves forward, so after a failed
      // search for "$out" the same iterator would be at its end and miss "$merge".
      bson_iter_t field;
      if (bson_iter_recurse(&stage, &field) && bson_iter_find(&field, key)) return false;
    }
  }
  return true;
}

// None when the command only reads, else the kind it is refused as.
std::optional<StatementKind> writing_kind(const bson_t* command) {
  bson_iter_t first;
  // MongoDB takes the first key of a command document as the command's name, so later keys do not
  // affect the choice; an empty document counts as a write.
  if (!bson_iter_init(&first, command) || !bson_iter_next(&first)) return StatementKind::Write;
  const std::string_view name = bson_iter_key(&first);
  if (name == "aggregate") {
    if (pipeline_only_reads(command)) return std::nullopt;
    return StatementKind::Write;
  }
  if (name == "explain") {
    if (!BSON_ITER_HOLDS_DOCUMENT(&first)) return StatementKind::Write;
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(&first, &length, &data);
    bson_t explained;
    // A view over the command's own bytes, not a copy, so it is valid only while `command` is.
    if (!bson_init_static(&explained, data, length)) return StatementKind::Write;
    // An explain is judged by what it explains: {"explain": {"find": ...}} passes, {"explain":
    // {"delete": ...}} is refused as a write.
    return writing_kind(&explained);
  }
  if (among(std::begin(kReads), std::end(kReads), name)) return std::nullopt;
  if (among(std::begin(kDdl), std::end(kDdl), name)) return StatementKind::Ddl;
  return StatementKind::Write;
}

}  // namespace

// Must run before the command is sent; it returns normally for a read and throws otherwise.
void refuse_sent_write(const BsonDocument& command, const std::string& connection_name) {
  if (const std::optional<StatementKind> kind = writing_kind(bson_of(command))) {
    throw read_only_refusal_error(connection_name, *kind);
  }
}

}  // namespace quillmere
