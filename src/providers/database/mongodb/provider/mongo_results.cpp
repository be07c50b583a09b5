/*
 * Turns MongoDB command replies into tabular results and drives the cursors behind them.
 * reply_to_query_result branches on the command's variant: cursor replies are drained with getMore
 * up to the ceiling, while counts, distinct values and database names are read straight from the
 * reply. Documents share one path, in which the union of their field names gives the columns,
 * document_rows fills the cells through add_cell, and finish_mongo_result sets the counts and any
 * missing row keys. run_get_more and kill_cursor also serve the chunked stream, which keeps its
 * own cursor state.
 */
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "providers/database/mongodb/command/command_document.h"
#include "providers/database/mongodb/provider/mongo_bson_internal.h"
#include "providers/database/mongodb/provider/mongo_results_internal.h"
#include "providers/database/runtime/result_text.h"
#include "support/error/app_error.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

namespace mc = mongo_command;

// The drain tests the ceiling before each request of this size, so it can overshoot: a first batch
// of 101 and ten more of 1000 give 10101 documents, which are then cut to 10000.
constexpr std::int64_t kGetMoreBatch = 1000;

AppError query_error(const char* message) { return AppError(AppErrorKind::QUERY_001, message); }

// Strings, booleans and nulls become plain cells in both modes, a 32-bit integer only in relaxed
// mode; types without a case of their own go out as Extended JSON text. An int32 of 5 is
// {"$numberInt":"5"} in canonical mode and the plain integer 5 in relaxed mode. Every path adds
// exactly one cell, which keeps the row aligned with its columns.
void add_cell(ResultRows& rows, const bson_iter_t* iter, MongoCellMode mode) {
  switch (bson_iter_type(iter)) {
    case BSON_TYPE_UTF8: {
      std::uint32_t length = 0;
      const char* text = bson_iter_utf8(iter, &length);
      return rows.add_text(std::string_view(text, length));
    }
    case BSON_TYPE_BOOL:
      return rows.add_bool(bson_iter_bool(iter));
    case BSON_TYPE_NULL:
      return rows.add_null();
    case BSON_TYPE_INT32:
      if (mode == MongoCellMode::Relaxed) return rows.add_int(bson_iter_int32(iter));
      break;
    case BSON_TYPE_INT64:
      if (mode == MongoCellMode::Relaxed) {
        // A front end reads an integer past 2^53 as a nearby double; such a value keeps its
        // canonical form, which carries its digits.
        constexpr std::int64_t kMaxSafeInteger = 9007199254740991;
        const std::int64_t value = bson_iter_int64(iter);
        if (value >= -kMaxSafeInteger && value <= kMaxSafeInteger) return rows.add_int(value);
        // `mode` is a by-value parameter, so the switch affects this one cell: 9007199254740993
        // leaves as {"$numberLong":"9007199254740993"} and its neighbours stay relaxed.
        mode = MongoCellMode::Canonical;
      }
      break;
    default:
      break;
  }
  const auto json = bson_value_json(iter, mode == MongoCellMode::Canonical);
  if (json) {
    rows.add_compacted_json_text(*json);
  } else {
    // A value that gives no JSON text still takes its place in the row, as null.
    rows.add_null();
  }
}

ResultColumn one_column(std::string name, std::string type, ColumnValueKind kind, bool unique) {
  ResultColumn column;
  column.name = std::move(name);
  column.type = std::move(type);
  column.kind = kind;
  column.unique = unique;
  column.editability = Editability::Readonly;
  return column;
}

// The collection of a cursor namespace: the text after its first dot.
std::string namespace_collection(const bson_t* cursor) {
  const auto ns = bson_utf8_field(cursor, "ns");
  if (!ns) return {};
  // The first dot is the right one because a collection name may hold dots and a database name may
  // not: "shop.orders.old" gives "orders.old". An empty result means that no getMore or
  // killCursors can be addressed.
  const std::size_t dot = ns->find('.');
  return dot == std::string::npos ? std::string() : ns->substr(dot + 1);
}

// Reads the cursor to the end, or to the ceiling (the rest killed); `cut` tells whether
// documents may have been left, `dropped` counts the values of the batches that are no documents.
std::vector<BsonDocument> drain_cursor_reply(const bson_t* cursor, const MongoCursorTarget& target, bool& cut,
                                             std::size_t& dropped) {
  bool present = false;
  std::vector<BsonDocument> documents = bson_array_field_documents(cursor, "firstBatch", &present, &dropped);
  // `present` separates an empty firstBatch, a valid read of no documents, from a reply that has
  // none.
  if (!present) throw query_error("Missing firstBatch in cursor response");
  std::int64_t cursor_id = bson_int64_field(cursor, "id");
  const std::string collection = namespace_collection(cursor);
  cut = false;
  while (cursor_id != 0 && !collection.empty()) {
    // Reaching the ceiling with a live cursor counts as cut even at exactly 10000 documents, since
    // the server has not yet said whether more follow.
    if (documents.size() >= kMongoReadCeiling) {
      kill_cursor(target, collection, cursor_id);
      cut = true;
      break;
    }
    // run_get_more overwrites `cursor_id`, so the loop ends once the server answers 0.
    std::vector<BsonDocument> batch = run_get_more(target, collection, cursor_id, kGetMoreBatch, &dropped);
    if (batch.empty()) {
      kill_cursor(target, collection, cursor_id);  // an empty batch ends the read, live or not
      break;
    }
    std::move(batch.begin(), batch.end(), std::back_inserter(documents));
  }
  // Needed for a last batch that overshoots: its cursor id is already 0, so the check inside the
  // loop no longer runs.
  if (documents.size() > kMongoReadCeiling) {
    documents.resize(kMongoReadCeiling);
    cut = true;
  }
  return documents;
}

bson_t cursor_of(const BsonDocument& reply) {
  bson_t cursor;
  if (!bson_sub_document(bson_of(reply), "cursor", &cursor)) throw query_error("Missing cursor in response");
  return cursor;
}

QueryResult single_column_result(ResultColumn column, const std::vector<std::string>& names) {
  QueryResult result;
  result.columns.push_back(std::move(column));
  for (const std::string& name : names) {
    result.rows.add_text(name);
    result.rows.end_row();
  }
  // No row keys were set above, so this call computes them, counting from position 0.
  finish_mongo_result(result);
  return result;
}

}  // namespace

// Sorting comes first because std::unique drops only adjacent duplicates. The rotate then moves
// "_id" to the front and keeps the others in order: "age", "_id", "Name", "age" sorts to "Name",
// "_id", "age", "age" and ends as "_id", "Name", "age".
std::vector<std::string> ordered_field_names(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const auto id = std::find(names.begin(), names.end(), "_id");
  if (id != names.end()) std::rotate(names.begin(), id, id + 1);
  return names;
}

std::vector<ResultColumn> document_columns(const std::vector<std::string>& names) {
  std::vector<ResultColumn> columns;
  columns.reserve(names.size());
  for (const std::string& name : names) {
    ResultColumn column;
    column.name = name;
    // No fixed kind is given, because documents of one collection may hold different types under
    // the same name.
    column.type = "VARIANT";
    column.kind = std::nullopt;
    column.nullable = true;
    // The server does not let the "_id" of a stored document change, hence a read-only column,
    // while the other fields can be edited.
    const bool id = name == "_id";
    column.primary_key = id;
    column.unique = id;
    column.editability = id ? Editability::Readonly : Editability::Native;
    columns.push_back(std::move(column));
  }
  return columns;
}

// `result.columns` must be set before the call and follow the order of `names`, because the row
// keys are computed from the cells and the columns together. A stream that has delivered 25 rows
// passes 25 as `first_position`, so its keys continue instead of starting again.
void document_rows(QueryResult& result, const std::vector<BsonDocument>& documents,
                   const std::vector<std::string>& names, std::uint64_t first_position, MongoCellMode mode) {
  result.rows.reserve(documents.size(), names.size());
  for (const BsonDocument& document : documents) {
    for (const std::string& name : names) {
      bson_iter_t iter;
      if (bson_iter_init_find(&iter, bson_of(document), name.c_str())) {
        add_cell(result.rows, &iter, mode);
      } else {
        result.rows.add_null();
      }
    }
    result.rows.end_row();
  }
  result.row_keys = compute_row_keys(result.rows, first_position, result.columns);
}

void finish_mongo_result(QueryResult& result) {
  result.contract_version = 1;
  result.total_rows = result.rows.size();
  result.rows_in_page = 0;
  result.page = 1;
  result.page_size = result.rows.size();
  result.is_read_only = false;
  result.kind = StatementKind::Unknown;
  // Keys that document_rows made from a later first position match the row count and are kept;
  // recomputing them from 0 would repeat the positions of earlier chunks.
  if (result.row_keys.size() != result.rows.size()) {
    result.row_keys = compute_row_keys(result.rows, 0, result.columns);
  }
}

// Takes two passes, since a field may first appear in the last document. {_id: 1, b: 2} and {_id:
// 2, a: 3} give the columns _id, a, b and, in relaxed mode, the rows 1, null, 2 and 2, 3, null.
QueryResult documents_to_query_result(const std::vector<BsonDocument>& documents, MongoCellMode mode) {
  QueryResult result;
  std::unordered_set<std::string> seen;
  std::vector<std::string> names;
  for (const BsonDocument& document : documents) {
    bson_iter_t iter;
    // A document that cannot be iterated adds no names but still gets its row, filled with nulls,
    // in document_rows.
    if (!bson_iter_init(&iter, bson_of(document))) continue;
    while (bson_iter_next(&iter)) {
      std::string key(bson_iter_key(&iter), bson_iter_key_len(&iter));
      if (seen.insert(key).second) names.push_back(std::move(key));
    }
  }
  names = ordered_field_names(std::move(names));
  result.columns = document_columns(names);
  document_rows(result, documents, names, 0, mode);
  finish_mongo_result(result);
  return result;
}

std::string non_document_warning(std::size_t dropped) {
  return fmt::format(
      "The server's reply held {} value(s) that are not documents; they are not shown as rows.", dropped);
}

// Sends nothing itself; the stream carries on from `cursor_id` and `collection` with run_get_more.
CursorReply read_cursor_reply(const BsonDocument& reply) {
  const bson_t cursor = cursor_of(reply);
  CursorReply out;
  out.documents = bson_array_field_documents(&cursor, "firstBatch", nullptr, &out.dropped);
  out.cursor_id = bson_int64_field(&cursor, "id");
  out.collection = namespace_collection(&cursor);
  return out;
}

std::vector<BsonDocument> run_get_more(const MongoCursorTarget& target, const std::string& collection,
                                       std::int64_t& cursor_id, std::int64_t batch_size,
                                       std::size_t* dropped) {
  BsonDocument command;
  // The server takes the first key of a command document as the command's name, so getMore has to
  // be appended before the other fields.
  bson_append_int64(bson_of(command), "getMore", -1, cursor_id);
  bson_append_utf8(bson_of(command), "collection", -1, collection.data(),
                   static_cast<int>(collection.size()));
  bson_append_int64(bson_of(command), "batchSize", -1, batch_size);
  const BsonDocument reply = run_mongo_command(target.link, target.database, command, target.channel);
  bson_t cursor;
  if (!bson_sub_document(bson_of(reply), "cursor", &cursor))
    throw query_error("Missing cursor in getMore response");
  // Assigned only after a good reply: when the command throws, the caller's `cursor_id` still
  // names the old cursor and can be passed to kill_cursor.
  cursor_id = bson_int64_field(&cursor, "id");
  return bson_array_field_documents(&cursor, "nextBatch", nullptr, dropped);
}

// Being noexcept, it can run inside a catch block without replacing the error being handled, which
// CursorStream::run relies on.
void kill_cursor(const MongoCursorTarget& target, const std::string& collection,
                 std::int64_t cursor_id) noexcept {
  if (cursor_id == 0 || collection.empty()) return;
  try {
    BsonDocument command;
    bson_append_utf8(bson_of(command), "killCursors", -1, collection.data(),
                     static_cast<int>(collection.size()));
    bson_t ids;
    bson_append_array_begin(bson_of(command), "cursors", -1, &ids);
    // A BSON array is a document whose keys are the element indexes, hence the key "0" for the
    // single id.
    bson_append_int64(&ids, "0", -1, cursor_id);
    bson_append_array_end(bson_of(command), &ids);
    run_mongo_command(target.link, target.database, command, target.channel);
  } catch (...) {
    // The server drops an abandoned cursor after its idle time-out anyway.
  }
}

// Names the same variants as the branches of reply_to_query_result, and the two must change
// together: the stream asks here before it runs a command, so a variant left out is refused even
// if a branch could answer it.
bool yields_rows(const MongoShellCommand& command) {
  return std::holds_alternative<mc::Find>(command) || std::holds_alternative<mc::FindOne>(command) ||
         std::holds_alternative<mc::Aggregate>(command) || std::holds_alternative<mc::ListIndexes>(command) ||
         std::holds_alternative<mc::ListCollections>(command) || std::holds_alternative<mc::Count>(command) ||
         std::holds_alternative<mc::EstimatedCount>(command) ||
         std::holds_alternative<mc::Distinct>(command) || std::holds_alternative<mc::ListDatabases>(command);
}

QueryResult reply_to_query_result(const MongoShellCommand& command, const BsonDocument& reply,
                                  const MongoCursorTarget& target) {
  if (std::holds_alternative<mc::Find>(command) || std::holds_alternative<mc::FindOne>(command) ||
      std::holds_alternative<mc::Aggregate>(command) || std::holds_alternative<mc::ListIndexes>(command)) {
    const bson_t cursor = cursor_of(reply);
    bool cut = false;
    std::size_t dropped = 0;
    QueryResult result = documents_to_query_result(drain_cursor_reply(&cursor, target, cut, dropped),
                                                   MongoCellMode::Canonical);
    // The number is spelled out in the text, so a change of kMongoReadCeiling has to be repeated
    // here.
    if (cut) {
      result.warnings.push_back(
          "Only the first 10000 documents are shown; add a filter or a limit to see the others.");
    }
    if (dropped > 0) result.warnings.push_back(non_document_warning(dropped));
    return result;
  }
  if (std::holds_alternative<mc::ListCollections>(command)) {
    const bson_t cursor = cursor_of(reply);
    bool cut = false;
    std::size_t dropped = 0;
    std::vector<std::string> names;
    for (const BsonDocument& entry : drain_cursor_reply(&cursor, target, cut, dropped)) {
      if (auto name = bson_utf8_field(bson_of(entry), "name")) names.push_back(std::move(*name));
    }
    return single_column_result(one_column("collection", "STRING", ParamKind::String, true), names);
  }
  if (std::holds_alternative<mc::Count>(command) || std::holds_alternative<mc::EstimatedCount>(command)) {
    QueryResult result;
    ResultColumn column = one_column("count", "INTEGER", ParamKind::Int64, false);
    result.columns.push_back(std::move(column));
    result.rows.add_int(document_int_field(reply, "n"));
    result.rows.end_row();
    finish_mongo_result(result);
    return result;
  }
  if (const auto* distinct = std::get_if<mc::Distinct>(&command)) {
    bson_iter_t values;
    // A distinct reply carries its values in one array, with no cursor to drain. Each value
    // becomes a row, whatever its type.
    if (!bson_iter_init_find(&values, bson_of(reply), "values") || !BSON_ITER_HOLDS_ARRAY(&values)) {
      throw query_error("Missing values in distinct response");
    }
    QueryResult result;
    result.columns.push_back(one_column(distinct->key, "VARIANT", std::nullopt, true));
    bson_iter_t value;
    if (bson_iter_recurse(&values, &value)) {
      while (bson_iter_next(&value)) {
        add_cell(result.rows, &value, MongoCellMode::Canonical);
        result.rows.end_row();
      }
    }
    finish_mongo_result(result);
    return result;
  }
  if (std::holds_alternative<mc::ListDatabases>(command)) {
    bool present = false;
    const std::vector<BsonDocument> entries =
        bson_array_field_documents(bson_of(reply), "databases", &present);
    // The databases also arrive as a plain array; an empty one gives a result without rows, a
    // missing one is an error.
    if (!present) throw query_error("Missing databases in response");
    std::vector<std::string> names;
    for (const BsonDocument& entry : entries) {
      if (auto name = bson_utf8_field(bson_of(entry), "name")) names.push_back(std::move(*name));
    }
    return single_column_result(one_column("database", "STRING", ParamKind::String, true), names);
  }
  throw unexpected_command_for_rows_error();
}

// Builds new rows and swaps them in at the end. The columns and row keys are left alone, so the
// keys stay those of the canonical cells.
void relax_cells(QueryResult& result) {
  ResultRows relaxed;
  for (std::size_t row = 0; row < result.rows.size(); ++row) {
    for (std::size_t column = 0; column < result.rows.cell_count(row); ++column) {
      const ResultRows::CellView cell = result.rows.cell(row, column);
      if (cell.type != CellType::Json) {
        relaxed.add_json(result.rows.cell_json(row, column));
        continue;
      }
      // libbson parses whole documents, not bare values, so the cell is wrapped:
      // {"$numberInt":"5"} becomes {"v":{"$numberInt":"5"}}, reads back as an int32 and is added
      // as the plain integer 5.
      const std::string holder = "{\"v\":" + std::string(cell.text) + "}";
      bson_error_t error{};
      BsonPtr parsed(
          reinterpret_cast<_bson_t*>(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(holder.data()),
                                                        static_cast<ssize_t>(holder.size()), &error)));
      bson_iter_t iter;
      if (parsed && bson_iter_init_find(&iter, reinterpret_cast<const bson_t*>(parsed.get()), "v")) {
        add_cell(relaxed, &iter, MongoCellMode::Relaxed);
      } else {
        relaxed.add_json_text(cell.text);
      }
    }
    relaxed.end_row();
  }
  result.rows = std::move(relaxed);
}

}  // namespace quillmere
