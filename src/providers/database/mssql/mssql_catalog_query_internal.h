#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "morvath/wire/value.h"
#include "providers/database/mssql/mssql_pool_internal.h"
#include "providers/database/mssql/mssql_tracked_internal.h"

namespace quillmere {

struct ColumnInfo;
struct ForeignKeyInfo;
struct MssqlTransactionSlot;

// `call` on a pooled connection (never the transaction's), once more on a fresh connection when
// the first turns out dead. Throws CONN_008, CONN_001, CONN_011 or `failure` with the text.
void mssql_pooled_catalog_call(const std::shared_ptr<MssqlPool>& pool, const MssqlCall& call,
                               MssqlFailureText failure);
// `call` on the open transaction's connection under the slot's lock (so it sees the
// transaction's changes; not retried), else as mssql_pooled_catalog_call.
void mssql_catalog_read(MssqlTransactionSlot& slot, const std::shared_ptr<MssqlPool>& pool,
                        const MssqlCall& call, MssqlFailureText failure);
// sp_executesql of `sql` with @P1, @P2 ... on one connection; every result set, the outcome
// recorded. Throws the TDS client's error.
boost::asio::awaitable<MssqlBatchResult> mssql_run_query_with_params(
    MssqlConnection& conn, std::string_view sql, const std::vector<morvath::TdsValue>& params);

// One catalogue statement as a plain batch through mssql_pooled_catalog_call; the rows of its
// first result set. Fails with QUERY_001 "Query failed: {}" for a server error.
std::vector<morvath::TdsRow> mssql_schema_query(const std::shared_ptr<MssqlPool>& pool,
                                                const std::string& sql);

// A name as a Unicode literal, N'...' with quotes doubled: a plain literal is read in the
// database's code page, where a name outside it turns into "?" and matches nothing.
std::string mssql_name_literal(std::string_view name);

// The text of a cell; "" for NULL, a missing cell or a cell of another kind.
std::string mssql_text_or_empty(const morvath::TdsRow& row, std::size_t index);
// The text of a cell; none for NULL, a missing cell or a cell of another kind.
std::optional<std::string> mssql_optional_text(const morvath::TdsRow& row, std::size_t index);
// An int, smallint or tinyint cell widened; none for NULL or any other cell.
std::optional<std::int64_t> mssql_optional_integer(const morvath::TdsRow& row, std::size_t index);

// The declared type from INFORMATION_SCHEMA's parts: NVARCHAR(MAX), NVARCHAR(50), DECIMAL(10,2),
// NUMERIC(5), else the bare upper-cased name.
std::string mssql_column_type_text(std::string data_type, std::optional<std::int64_t> max_length,
                                   std::optional<std::int64_t> precision, std::optional<std::int64_t> scale);

// The columns of `schema`.`table` under constraints of `kind` ("PRIMARY KEY", "FOREIGN KEY",
// "UNIQUE").
std::set<std::string> mssql_key_column_set(const std::shared_ptr<MssqlPool>& pool, const std::string& table,
                                           const std::string& schema, std::string_view kind);

// INFORMATION_SCHEMA.COLUMNS of one table: name, type, nullable, default, position, length,
// precision, scale.
std::string mssql_columns_statement(const std::string& table, const std::string& schema);
// mssql_column_type_text over cells 1, 5, 6 and 7 of a row of that statement.
std::string mssql_row_type_text(const morvath::TdsRow& row);
// The columns of a table with their key flags (a primary-key column counts as unique); none for
// a table that does not exist.
std::vector<ColumnInfo> mssql_read_table_columns(const std::shared_ptr<MssqlPool>& pool,
                                                 const std::string& table, const std::string& schema);
// The primary-key columns of a table in key order.
std::vector<std::string> mssql_primary_key_in_order(const std::shared_ptr<MssqlPool>& pool,
                                                    const std::string& table, const std::string& schema);

// The nine-statement structure batch (@P1 schema, @P2 table).
std::string mssql_structure_batch();
// Foreign-key rows (name, column, referenced table, referenced column, delete rule, update
// rule, position, referenced schema) grouped by constraint in first-seen order, the columns in
// row order.
std::vector<ForeignKeyInfo> mssql_foreign_keys(const std::vector<morvath::TdsRow>& rows);

}  // namespace quillmere
