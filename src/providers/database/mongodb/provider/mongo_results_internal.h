#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domain/database/query_result.h"
#include "providers/database/mongodb/command/bson_document.h"
#include "providers/database/mongodb/command/mongo_shell_command.h"
#include "providers/database/mongodb/provider/mongo_link_internal.h"

namespace quillmere {

// At most this many documents reach one read result (and one open-table stream).
inline constexpr std::size_t kMongoReadCeiling = 10000;

// The Extended JSON mode of result cells: canonical in reads and open-table streams, relaxed in
// plain streams.
enum class MongoCellMode : std::uint8_t { Canonical, Relaxed };

// What a cursor reply gives: its first batch, the cursor id (0 when exhausted) and the collection
// the getMore and killCursors commands name.
struct CursorReply {
  std::vector<BsonDocument> documents;
  std::size_t dropped = 0;  // values of the first batch that are no documents
  std::int64_t cursor_id = 0;
  std::string collection;
};

// Where a read's follow-up commands go: the same database and connection as its first.
struct MongoCursorTarget {
  const MongoLink& link;
  const std::string& database;
  MongoReadChannel* channel;
};

// The columns of every MongoDB result: the names in byte order, "_id" first.
std::vector<std::string> ordered_field_names(std::vector<std::string> names);
std::vector<ResultColumn> document_columns(const std::vector<std::string>& names);
// One row per document, one cell per name (null where the document lacks the field), and the row
// keys from `first_position` on.
void document_rows(QueryResult& result, const std::vector<BsonDocument>& documents,
                   const std::vector<std::string>& names, std::uint64_t first_position, MongoCellMode mode);
// The counts and paging fields of a result of `result.rows`.
void finish_mongo_result(QueryResult& result);
QueryResult documents_to_query_result(const std::vector<BsonDocument>& documents, MongoCellMode mode);

// The reply's `cursor`: QUERY_001 "Missing cursor in response" without one; a missing firstBatch
// gives no documents.
CursorReply read_cursor_reply(const BsonDocument& reply);
// One getMore; answers the batch and the new cursor id (and counts into `dropped` the values of
// the batch that are no documents, when given).
std::vector<BsonDocument> run_get_more(const MongoCursorTarget& target, const std::string& collection,
                                       std::int64_t& cursor_id, std::int64_t batch_size,
                                       std::size_t* dropped = nullptr);
// killCursors; its outcome is ignored. Nothing is sent for cursor id 0 or no collection.
void kill_cursor(const MongoCursorTarget& target, const std::string& collection,
                 std::int64_t cursor_id) noexcept;

// The warning of a result whose batches held `dropped` values that are no documents.
std::string non_document_warning(std::size_t dropped);

// The result of a read's reply, its cursor read to at most kMongoReadCeiling documents (a warning
// says so when more were left). QUERY_001 for a variant that yields no rows.
QueryResult reply_to_query_result(const MongoShellCommand& command, const BsonDocument& reply,
                                  const MongoCursorTarget& target);

// Whether reply_to_query_result can answer the variant.
bool yields_rows(const MongoShellCommand& command);

// The cells of `result` turned from canonical to relaxed Extended JSON (a cell that does not read
// back stays as it is).
void relax_cells(QueryResult& result);

}  // namespace quillmere
