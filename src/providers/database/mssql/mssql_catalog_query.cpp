/*
 * Runs SQL Server catalogue reads and turns their rows into names, key sets and type texts. A
 * statement becomes a call on a connection, is wrapped with a reply bound, and is driven to
 * completion by the pool while the calling thread waits. Rows then go through cell readers that
 * answer with nothing instead of throwing when a cell is absent or of another kind. Statement
 * builders and row readers agree on column positions, so a select list and its reader must change
 * together.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "morvath/net/token_stream.h"
#include "providers/database/mssql/mssql_catalog_query_internal.h"
#include "providers/database/mssql/mssql_connection_internal.h"
#include "providers/database/mssql/mssql_pool_internal.h"
#include "providers/database/mssql/mssql_tracked_internal.h"
#include "providers/database/mssql/mssql_transaction_slot_internal.h"
#include "support/error/app_error.h"
#include "support/error/connection_errors.h"

namespace quillmere {

namespace {

constexpr MssqlFailureText kCatalogueFailure{AppErrorKind::QUERY_001, "Query failed: "};

// Checks the index against both the column list and the cells, so a row without column data or
// with fewer cells than columns gives null instead of an out-of-range read.
const morvath::TdsValue* cell_of(const morvath::TdsRow& row, std::size_t index) {
  if (!row.columns() || index >= row.columns()->size() || index >= row.cells().size()) return nullptr;
  return &row.cells()[index];
}

}  // namespace

namespace {

// A catalogue read is one of the core's own commands: its reply is bounded from the first byte.
MssqlCall bounded(const MssqlCall& call) {
  // Holds `call` by reference, so the caller must keep it alive until the coroutine has finished.
  // `bound` is a local of the coroutine and therefore lasts across the whole co_await.
  return [&call](MssqlConnection& conn) -> boost::asio::awaitable<void> {
    MssqlBoundedReply bound(conn);
    co_await call(conn);
  };
}

}  // namespace

void mssql_pooled_catalog_call(const std::shared_ptr<MssqlPool>& pool, const MssqlCall& given,
                               MssqlFailureText failure) {
  if (!pool) throw not_connected_error();
  // Kept in a named local so that the wrapper outlives the coroutine made from it on either
  // attempt.
  const MssqlCall call = bounded(given);
  // At most two passes: a first CONN_011 that is not a stall loops once, and a second one is
  // rethrown by the `attempt > 0` test.
  for (int attempt = 0;; ++attempt) {
    try {
      pool->block_on(mssql_run_untracked(pool, nullptr, call, failure));
      return;
    } catch (const AppError& e) {
      // The dead connection is closed by the pool; one fresh one is tried, unless the server
      // stopped answering: a new connection would wait on it again, for its connect time-out.
      if (e.code() != "CONN_011" || mssql_lost_by_stall(e) || attempt > 0) throw;
    }
  }
}

void mssql_catalog_read(MssqlTransactionSlot& slot, const std::shared_ptr<MssqlPool>& pool,
                        const MssqlCall& call, MssqlFailureText failure) {
  {
    // Held until the blocking call returns, so no other holder of this lock can use or end the
    // transaction halfway through the read.
    std::lock_guard lock(slot.mutex);
    if (slot.conn) {
      // Uses the connection's own pool, so a read inside a transaction does not depend on `pool`,
      // which may be null here.
      slot.conn.pool()->block_on(mssql_run_untracked(nullptr, &slot.conn, bounded(call), failure));
      return;
    }
  }
  // Reached only after the inner scope has released the slot's lock, so a pooled read does not
  // hold up transaction commands.
  mssql_pooled_catalog_call(pool, call, failure);
}

boost::asio::awaitable<MssqlBatchResult> mssql_run_query_with_params(
    MssqlConnection& conn, std::string_view sql, const std::vector<morvath::TdsValue>& params) {
  mssql_begin_request(conn);
  MssqlBatchResult sets;
  try {
    morvath::TdsTokenStream stream = co_await morvath::tds_client_query(*conn.client, sql, params);
    for (;;) {
      auto item = co_await stream.next();
      if (!item) break;
      if (std::holds_alternative<morvath::TdsColumnsItem>(*item)) {
        // A columns item opens a new result set, so one without rows still appears as an empty
        // entry. For example, columns, row, row, columns gives two sets of 2 and 0 rows. A row
        // arriving before any columns is dropped.
        sets.emplace_back();
      } else if (!sets.empty()) {
        sets.back().push_back(std::get<morvath::TdsRow>(std::move(*item)));
      }
    }
  } catch (const morvath::TdsClientError& e) {
    // The outcome is recorded before the rethrow, while the error is still at hand; a null pointer
    // on the normal path records success.
    mssql_record_outcome(conn, &e);
    throw;
  }
  mssql_record_outcome(conn, nullptr);
  co_return sets;
}

std::vector<morvath::TdsRow> mssql_schema_query(const std::shared_ptr<MssqlPool>& pool,
                                                const std::string& sql) {
  std::vector<morvath::TdsRow> rows;
  const MssqlCall call = [&sql, &rows](MssqlConnection& conn) -> boost::asio::awaitable<void> {
    MssqlBatchResult sets = co_await mssql_run_batch(conn, sql);
    // Assigns instead of appending, so a second attempt replaces earlier rows. The empty test is
    // needed because front() on an empty vector is undefined.
    rows = sets.empty() ? std::vector<morvath::TdsRow>{} : std::move(sets.front());
  };
  mssql_pooled_catalog_call(pool, call, kCatalogueFailure);
  return rows;
}

std::string mssql_name_literal(std::string_view name) {
  std::string out = "N'";
  for (char c : name) {
    out += c;
    // Doubling keeps a quote inside the name from ending the literal: O'Brien becomes N'O''Brien'.
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string mssql_text_or_empty(const morvath::TdsRow& row, std::size_t index) {
  return mssql_optional_text(row, index).value_or("");
}

std::optional<std::string> mssql_optional_text(const morvath::TdsRow& row, std::size_t index) {
  const morvath::TdsValue* v = cell_of(row, index);
  // The kind is tested before std::get, which would throw for a cell holding another type.
  if (!v || v->kind() != morvath::TdsValueKind::String || v->is_null()) return std::nullopt;
  return std::get<std::string>(v->data());
}

std::optional<std::int64_t> mssql_optional_integer(const morvath::TdsRow& row, std::size_t index) {
  const morvath::TdsValue* v = cell_of(row, index);
  if (!v || v->is_null()) return std::nullopt;
  return std::visit(
      [](const auto& x) -> std::optional<std::int64_t> {
        using T = std::decay_t<decltype(x)>;
        // Matches exact types, so nothing is converted implicitly: a floating-point or text cell
        // gives none, not a truncated number.
        if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
                      std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          return static_cast<std::int64_t>(x);
        } else {
          return std::nullopt;
        }
      },
      v->data());
}

std::string mssql_column_type_text(std::string data_type, std::optional<std::int64_t> max_length,
                                   std::optional<std::int64_t> precision, std::optional<std::int64_t> scale) {
  // Upper-casing comes first because the comparisons below use upper-case names. The unsigned char
  // parameter matters, as toupper is undefined for negative values.
  std::transform(data_type.begin(), data_type.end(), data_type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static constexpr std::string_view kSized[] = {"CHAR",    "NCHAR",    "BINARY",
                                                "VARCHAR", "NVARCHAR", "VARBINARY"};
  if (std::find(std::begin(kSized), std::end(kSized), data_type) != std::end(kSized)) {
    // INFORMATION_SCHEMA reports -1 for a MAX column. An absent length does not equal -1, so it
    // falls through, like 0, to the bare name.
    if (max_length == -1) return data_type + "(MAX)";
    if (max_length && *max_length > 0) return fmt::format("{}({})", data_type, *max_length);
    return data_type;
  }
  // The type name is tested as well as the precision, because INFORMATION_SCHEMA also gives
  // integer columns a precision; without it an int would read INT(10). A scale of 0 still counts
  // as present: 10 and 0 give DECIMAL(10,0).
  if ((data_type == "DECIMAL" || data_type == "NUMERIC") && precision) {
    if (scale) return fmt::format("{}({},{})", data_type, *precision, *scale);
    return fmt::format("{}({})", data_type, *precision);
  }
  return data_type;
}

namespace {

// `kind` is placed between the quotes unchanged, so it must be a plain constraint type, while
// table and schema are quoted by mssql_name_literal. The text ends in the WHERE clause, which lets
// a caller append an ORDER BY.
std::string key_columns_statement(const std::string& table, const std::string& schema,
                                  std::string_view kind) {
  return fmt::format(
      "SELECT kcu.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc JOIN "
      "INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND "
      "tc.TABLE_SCHEMA = kcu.TABLE_SCHEMA WHERE tc.CONSTRAINT_TYPE = '{}' AND tc.TABLE_NAME = {} AND "
      "tc.TABLE_SCHEMA = {}",
      kind, mssql_name_literal(table), mssql_name_literal(schema));
}

}  // namespace

std::set<std::string> mssql_key_column_set(const std::shared_ptr<MssqlPool>& pool, const std::string& table,
                                           const std::string& schema, std::string_view kind) {
  std::set<std::string> names;
  for (const auto& row : mssql_schema_query(pool, key_columns_statement(table, schema, kind))) {
    // The set merges a column that belongs to several constraints of this kind. It also loses
    // grouping: both columns of a two-column UNIQUE constraint appear, though neither need be
    // unique alone.
    names.insert(mssql_text_or_empty(row, 0));
  }
  return names;
}

std::vector<std::string> mssql_primary_key_in_order(const std::shared_ptr<MssqlPool>& pool,
                                                    const std::string& table, const std::string& schema) {
  std::vector<std::string> names;
  // The order is kept in a vector because it carries meaning: a key on (b, a) comes back as b, a,
  // where a set would sort it to a, b.
  for (const auto& row : mssql_schema_query(
           pool, key_columns_statement(table, schema, "PRIMARY KEY") + " ORDER BY kcu.ORDINAL_POSITION")) {
    names.push_back(mssql_text_or_empty(row, 0));
  }
  return names;
}

// The select order is a contract with mssql_row_type_text, which reads by position; inserting a
// column before the last one shifts its indexes.
std::string mssql_columns_statement(const std::string& table, const std::string& schema) {
  return fmt::format(
      "SELECT c.COLUMN_NAME, c.DATA_TYPE, c.IS_NULLABLE, c.COLUMN_DEFAULT, c.ORDINAL_POSITION, "
      "c.CHARACTER_MAXIMUM_LENGTH, c.NUMERIC_PRECISION, c.NUMERIC_SCALE FROM INFORMATION_SCHEMA.COLUMNS c "
      "WHERE "
      "c.TABLE_NAME = {} AND c.TABLE_SCHEMA = {} ORDER BY c.ORDINAL_POSITION",
      mssql_name_literal(table), mssql_name_literal(schema));
}

// A row with nvarchar in cell 1 and 50 in cell 5 gives NVARCHAR(50); NULL precision and scale
// cells arrive as none.
std::string mssql_row_type_text(const morvath::TdsRow& row) {
  return mssql_column_type_text(mssql_text_or_empty(row, 1), mssql_optional_integer(row, 5),
                                mssql_optional_integer(row, 6), mssql_optional_integer(row, 7));
}

}  // namespace quillmere
