#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/drop_object_type.h"
#include "domain/database/paging_eligibility.h"
#include "domain/database/provider_records_fwd.h"
#include "domain/database/query_id.h"
#include "domain/database/statement_source.h"
#include "support/json/json.h"
#include "support/sql/sql_style.h"

namespace quillmere {

class QueryCanceller;

// Running statements. The contract of ConnectionPort applies. The `const` operations are pure
// answers computed from the text and the provider's constants: they never touch the server and
// never throw (build_update_cell_sql excepted), so callers may use them on every statement.
class QueryPort {
 public:
  virtual ~QueryPort() = default;

  // statement_facts of the text alone; for callers that ask one question of a statement.
  virtual StatementClassification classify_statement(const std::string& sql) const = 0;
  // The facts of one statement as this engine reads it. `recognised` is recognise_sql of `sql` in
  // sql_dialect(), or empty when that is None: the caller recognises a statement once and asks
  // every question of it here.
  virtual StatementFacts statement_facts(const std::string& sql, const RecognisedSql& recognised) const = 0;
  // None (255) for providers without SQL.
  virtual SqlDialect sql_dialect() const = 0;
  // The text is one query that already limits its rows.
  virtual bool has_row_limit(const std::string& sql) const = 0;

  virtual QueryResult execute_read(const std::string& query, ParamList params) = 0;
  // Calls `on_chunk` once per chunk, in order. The query id, when given, registers the statement
  // for cancel_query while it runs. Throws the first database error or the callback's error.
  virtual void execute_read_streaming(const std::string& query, ParamList params, std::size_t chunk_size,
                                      const ChunkCallback& on_chunk,
                                      const std::optional<QueryId>& query_id) = 0;
  // The open-table path's stream; the same contract as execute_read_streaming, except that a
  // chunk's row keys may be left empty: that path makes the keys of the columns it shows.
  virtual void execute_open_table_stream(const std::string& query, ParamList params, std::size_t chunk_size,
                                         const ChunkCallback& on_chunk,
                                         const std::optional<QueryId>& query_id) = 0;
  // Answers the affected row count.
  virtual std::uint64_t execute_write(const std::string& query, ParamList params) = 0;
  // The estimated plan, without running the statement.
  virtual ExplainResult explain(const std::string& query) = 0;
  // Runs the statement and answers the plan with measured figures.
  virtual ExplainResult explain_analyze(const std::string& query) = 0;
  // `descriptors` has one entry per parameter (the column each parameter is bound to).
  virtual QueryResult execute_read_with_param_types(const std::string& query, ParamList params,
                                                    const ParamDescriptors& descriptors) = 0;
  virtual std::uint64_t execute_write_with_param_types(const std::string& query, ParamList params,
                                                       const ParamDescriptors& descriptors) = 0;
  virtual bool returns_row_set(const std::string& sql) const = 0;
  // At most `limit` rows starting at `offset`.
  virtual QueryResult execute_read_with_pagination(const std::string& query, ParamList params,
                                                   std::uint64_t limit, std::uint64_t offset) = 0;
  // statement_facts(sql).paging.
  virtual PagingEligibility paging_eligibility(const std::string& sql) const = 0;
  // The engine's estimate of the row count of the statement with these facts, when it has one.
  virtual std::optional<std::int64_t> estimate_query_row_count(const StatementFacts& facts) = 0;
  // Keeps `query_id` while the statement runs so that cancel_query can stop it on the server.
  virtual QueryResult execute_read_tracked(const QueryId& query_id, const std::string& query,
                                           ParamList params) = 0;
  virtual std::uint64_t execute_write_tracked(const std::optional<QueryId>& query_id,
                                              const std::string& query, ParamList params) = 0;
  virtual std::uint64_t execute_write_tracked_with_param_types(const std::optional<QueryId>& query_id,
                                                               const std::string& query, ParamList params,
                                                               const ParamDescriptors& descriptors) = 0;
  // The encoder of the engine's bulk path (PostgreSQL's COPY FROM STDIN); null when it has none.
  virtual std::shared_ptr<const BulkRowsEncoder> bulk_rows_encoder() const = 0;
  // Writes encoded rows as one statement of the bulk path, all of them or, when it fails, none;
  // tracked under `query_id` as the tracked writes are. Answers the rows written.
  virtual std::uint64_t copy_rows_tracked(const std::optional<QueryId>& query_id,
                                          const EncodedBulkRows& rows) = 0;
  // Stops the statement registered under `query_id` by the engine's own means. Called with the
  // handle lock held (providers without a QueryCanceller); a tracked call that saw its cancel
  // token has released the lock for it.
  virtual CancelReport cancel_query(const QueryId& query_id) = 0;
  // A canceller that works without the provider lock, or null. Never throws.
  virtual std::shared_ptr<QueryCanceller> query_canceller() const = 0;
  // Who wrote the statements of the plain reads and writes that follow (execute_read...,
  // execute_write...), until set again; StatementSource::User by default.
  virtual void set_statement_source(StatementSource source) = 0;
  // The statement that reads a table with the given filters and columns.
  virtual std::string build_table_select(
      const std::optional<std::string>& schema, const std::string& table,
      const std::optional<std::vector<FilterCondition>>& filters,
      const std::optional<std::vector<std::string>>& columns,
      const std::optional<std::map<std::string, std::string>>& column_types) = 0;
  // The ordered statements that empty the table; nothing is run.
  virtual std::vector<std::string> truncate_table(const std::string& schema, const std::string& table,
                                                  const TruncateOptions& options) = 0;
  // Inserts the rows (JSON objects by column name); answers the inserted row count.
  virtual std::uint64_t insert_rows(
      const std::optional<std::string>& schema, const std::string& table, std::vector<Json> rows,
      const std::optional<std::map<std::string, std::string>>& column_types) = 0;
  // The ordered statements that drop the object; nothing is run, but the server may be asked
  // (routine overloads). Throws when the engine cannot drop that kind or find the object.
  virtual std::vector<std::string> drop_object(const std::string& schema, const std::string& name,
                                               DropObjectType type,
                                               const std::optional<std::string>& signature) = 0;
  virtual std::string build_rename_table_sql(const std::string& database, const std::string& old_name,
                                             const std::string& new_name) const = 0;
  // The update of one cell of the row whose primary key `key_columns` (the table's real key, in
  // key order, as the column registry gives it) holds `row_key`. Throws where the engine refuses
  // single-cell edits, and VALID_001 when the key is empty or `row_key` does not cover it.
  virtual UpdateCellStatement build_update_cell_sql(const std::string& table,
                                                    const std::vector<std::string>& key_columns,
                                                    const Json& row_key, const std::string& column,
                                                    const Json& new_value) const = 0;
};

}  // namespace quillmere
