/*
 * Streams the result of a read to a callback in chunks. stream parses the query, and a command
 * that cannot be streamed is run whole and delivered as one chunk. Otherwise it opens the cursor
 * and hands the first reply to CursorStream, which alternates getMore and delivery until the
 * cursor is exhausted, a batch is empty or the open-table ceiling is reached. In open-table mode a
 * field union runs before the find, so that the columns are known before the first chunk. The two
 * public methods differ in their operation scope and in that mode.
 */
#include <spdlog/spdlog.h>

#include <algorithm>

#include "domain/database/query_result.h"
#include "providers/database/mongodb/command/bson_document_internal.h"
#include "providers/database/mongodb/command/command_document.h"
#include "providers/database/mongodb/command/parser.h"
#include "providers/database/mongodb/provider/mongo_field_union_internal.h"
#include "providers/database/mongodb/provider/mongo_operation_scope_internal.h"
#include "providers/database/mongodb/provider/mongo_read_internal.h"
#include "providers/database/mongodb/provider/mongo_results_internal.h"
#include "providers/database/mongodb/provider/mongodb_provider.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

namespace mc = mongo_command;

// The first batch of an open-table stream, then the first getMore: the first rows reach the grid
// after a small round trip, later batches use the caller's chunk size.
constexpr std::size_t kFirstBatch = 25;
constexpr std::size_t kSecondBatch = 100;

// Delivers the find's batches one chunk each, in cursor order. With `fields` (open-table mode)
// every chunk has those columns, the row positions continue across chunks and at most
// kMongoReadCeiling rows are delivered.
class CursorStream {
 public:
  // Keeps references to `target` and `on_chunk`, so both must outlive the stream.
  CursorStream(const MongoCursorTarget& target, CursorReply first, std::size_t chunk_size,
               std::optional<std::vector<std::string>> fields, const ChunkCallback& on_chunk)
      : target_(target),
        cursor_(std::move(first)),
        chunk_size_(chunk_size),
        fields_(std::move(fields)),
        on_chunk_(on_chunk) {}

  void run() {
    try {
      std::vector<BsonDocument> batch = std::move(cursor_.documents);
      bool full = cut_to_room(batch);
      // The first batch is delivered even when it is empty, so the callback runs at least once;
      // later empty batches are not delivered.
      deliver(batch, cursor_.dropped);
      std::size_t get_mores = 0;
      while (!full && cursor_.cursor_id != 0 && !cursor_.collection.empty()) {
        ++get_mores;
        // With a chunk size of 500 the first getMore asks for 100 documents and the later ones for
        // 500; with 20, each asks for 20. The lower bound keeps a size of 0 from being sent.
        const std::size_t size =
            std::max<std::size_t>(1, get_mores == 1 ? std::min(chunk_size_, kSecondBatch) : chunk_size_);
        std::size_t dropped = 0;
        batch = run_get_more(target_, cursor_.collection, cursor_.cursor_id, static_cast<std::int64_t>(size),
                             &dropped);
        if (batch.empty()) {
          kill_cursor(target_, cursor_.collection, cursor_.cursor_id);  // an empty batch ends the stream
          return;
        }
        full = cut_to_room(batch);
        deliver(batch, dropped);
      }
      if (full) kill_cursor(target_, cursor_.collection, cursor_.cursor_id);
    } catch (...) {
      // Reached when a getMore fails and also when the callback throws. The cursor is closed on
      // the server before the error goes on to the caller.
      kill_cursor(target_, cursor_.collection, cursor_.cursor_id);
      throw;
    }
  }

 private:
  // Without `fields_` there is no ceiling. With 9900 rows delivered, a batch of 150 is cut to 100
  // and ends the stream; a batch of exactly 100 ends it as well, without another getMore.
  bool cut_to_room(std::vector<BsonDocument>& batch) const {
    if (!fields_ || delivered_ + batch.size() < kMongoReadCeiling) return false;
    batch.resize(kMongoReadCeiling - delivered_);
    return true;
  }

  // One chunk of the batch; a warning tells of `dropped` values of it that are no documents.
  void deliver(const std::vector<BsonDocument>& batch, std::size_t dropped) {
    QueryResult chunk;
    if (fields_) {
      chunk.columns = document_columns(*fields_);
      document_rows(chunk, batch, *fields_, delivered_, MongoCellMode::Canonical);
      finish_mongo_result(chunk);
    } else {
      chunk = documents_to_query_result(batch, MongoCellMode::Relaxed);
    }
    if (dropped > 0) chunk.warnings.push_back(non_document_warning(dropped));
    // Raised after the rows are built, because document_rows uses the old value as the position of
    // the chunk's first row.
    delivered_ += batch.size();
    on_chunk_(std::move(chunk));
  }

  const MongoCursorTarget& target_;
  CursorReply cursor_;
  std::size_t chunk_size_;
  std::optional<std::vector<std::string>> fields_;
  const ChunkCallback& on_chunk_;
  std::size_t delivered_ = 0;
};

// An open table can be streamed only from a find without a projection; other commands that yield
// rows then arrive as a single chunk.
bool streamable(const MongoShellCommand& command, bool open_table) {
  if (open_table) {
    const auto* find = std::get_if<mc::Find>(&command);
    return find && !find->projection;
  }
  return std::holds_alternative<mc::Find>(command) || std::holds_alternative<mc::FindOne>(command) ||
         std::holds_alternative<mc::Aggregate>(command);
}

}  // namespace

void MongoDbProvider::stream(const std::string& query, std::size_t chunk_size, bool open_table,
                             const ChunkCallback& on_chunk) {
  const std::string& database = require_database();
  const MongoShellCommand command = parse_mongo_shell_command(query);
  const MongoLink mongo = link();
  if (!streamable(command, open_table)) {
    if (!yields_rows(command)) throw unexpected_command_for_rows_error();
    QueryResult whole = run_mongo_read(mongo, database, command);
    // Brings the whole result to the same relaxed cells that a chunked plain stream delivers.
    if (!open_table) relax_cells(whole);
    on_chunk(std::move(whole));
    return;
  }
  const std::size_t size = std::max<std::size_t>(1, chunk_size);
  BsonDocument find_command = build_command_document(command);
  std::optional<BsonDocument> union_command;
  if (open_table) {
    const auto& find = std::get<mc::Find>(command);
    // A chunk size below 25 wins, so a caller asking for 10 rows gets a first batch of at most 10.
    bson_append_int64(bson_of(find_command), "batchSize", -1,
                      static_cast<std::int64_t>(std::min(size, kFirstBatch)));
    // The union is bounded by the rows that can be delivered: a limit of 50 gives 50, no limit or
    // one of 20000 gives 10000.
    union_command = field_union_command(
        find, std::min<std::uint64_t>(find.limit.value_or(kMongoReadCeiling), kMongoReadCeiling));
  }
  std::optional<MongoReadChannel> channel = start_command_session(mongo);
  // The union, the find and the later cursor commands all get this same pointer, which is null
  // when no session was started. `channel` has to stay alive until run returns.
  MongoReadChannel* own = channel ? &*channel : nullptr;
  // One after the other on one connection: a pool of one connection cannot deadlock.
  std::optional<std::vector<std::string>> fields;
  if (union_command) fields = run_field_union(mongo, database, own, *union_command);
  const BsonDocument reply = run_mongo_command(mongo, database, find_command, own);
  const MongoCursorTarget target{mongo, database, own};
  CursorStream(target, read_cursor_reply(reply), size, std::move(fields), on_chunk).run();
}

void MongoDbProvider::execute_read_streaming(const std::string& query, ParamList, std::size_t chunk_size,
                                             const ChunkCallback& on_chunk,
                                             const std::optional<QueryId>& query_id) {
  // The scope is a local object, so it is held until the last chunk has been delivered.
  const MongoOperationScope scope = user_scope(query_id, true);
  spdlog::debug("execute_read_streaming provider=mongodb query_len={} chunk_size={}", query.size(),
                chunk_size);
  stream(query, chunk_size, false, on_chunk);
}

void MongoDbProvider::execute_open_table_stream(const std::string& query, ParamList, std::size_t chunk_size,
                                                const ChunkCallback& on_chunk,
                                                const std::optional<QueryId>& query_id) {
  // Row pages of a table are the core's own reads.
  const MongoOperationScope scope = core_scope(query_id, true);
  stream(query, chunk_size, true, on_chunk);
}

}  // namespace quillmere
