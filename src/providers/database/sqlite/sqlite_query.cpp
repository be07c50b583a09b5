/*
 * Turns SQL text into what a caller reads back: a whole result, a changed-row count, a stream of
 * chunks or a plan tree. Reads, writes and streams go through run_statements; the first and last
 * of these pass it a sink that gathers rows, notes in seen_ what each column held and describes
 * the columns from those notes. Explain steps its own statement instead, because it needs the raw
 * plan rows. Wherever rows are kept, a ReplyBudget built from the context's caps limits them.
 */
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "providers/database/sqlite/sqlite_columns_internal.h"
#include "providers/database/sqlite/sqlite_error_internal.h"
#include "providers/database/sqlite/sqlite_query_internal.h"
#include "providers/database/sqlite/sqlite_reply_budget_internal.h"
#include "support/sqlite/sqlite_handles.h"

namespace quillmere::sqlite {
namespace {

ReplyBudget budget_of(const RunContext& context) {
  return ReplyBudget(context.max_value_bytes, context.max_result_bytes);
}

// Collects every row of the last statement.
class CollectingSink final : public RowSink {
 public:
  explicit CollectingSink(const RunContext& context) : db_(context.db), budget_(budget_of(context)) {}

  void on_row(sqlite3_stmt* stmt) override { read_row(stmt, seen_, budget_, result_.rows); }

  // Described only at the end, so the description can draw on the values of all the rows read, not
  // just the first ones.
  void on_done(sqlite3_stmt* stmt) override { result_.columns = describe_columns(db_, stmt, seen_); }

  QueryResult take() { return std::move(result_); }

 private:
  sqlite3* db_;
  ReplyBudget budget_;
  std::vector<SeenClasses> seen_;
  QueryResult result_;
};

// Hands the rows on in chunks; the columns are described from the first chunk and kept.
class ChunkingSink final : public RowSink {
 public:
  // Keeps only a reference to the callback, so the callback must outlive the sink. A chunk size of
  // 0 is raised to 1.
  ChunkingSink(const RunContext& context, std::size_t chunk_size, const ChunkCallback& on_chunk)
      : db_(context.db),
        budget_(budget_of(context)),
        chunk_size_(std::max<std::size_t>(chunk_size, 1)),
        on_chunk_(on_chunk) {}

  void on_row(sqlite3_stmt* stmt) override {
    read_row(stmt, seen_, budget_, chunk_.rows);
    if (chunk_.rows.size() >= chunk_size_) flush(stmt);
  }

  // Sends the rows left over from the last full chunk. With chunks of 2, five rows go out as 2, 2
  // and 1; four rows leave nothing here, and no empty chunk follows because delivered_ is already
  // set.
  void on_done(sqlite3_stmt* stmt) override {
    if (!chunk_.rows.empty() || !delivered_) flush(stmt);
  }

 private:
  void flush(sqlite3_stmt* stmt) {
    if (!described_) {
      chunk_.columns = describe_columns(db_, stmt, seen_);
      described_ = true;
    }
    chunk_.total_rows = chunk_.rows.size();
    QueryResult handed = std::move(chunk_);
    // A moved-from result has no dependable content, so a fresh one takes its place; it gets the
    // columns back because they are described only once.
    chunk_ = QueryResult();
    chunk_.columns = handed.columns;
    chunk_.rows.reserve_like(handed.rows, chunk_size_);
    on_chunk_(std::move(handed));
    delivered_ = true;
    // The rows now belong to the callback, so the result cap limits each chunk and not the whole
    // stream.
    budget_.restart();
  }

  sqlite3* db_;
  ReplyBudget budget_;
  std::size_t chunk_size_;
  const ChunkCallback& on_chunk_;
  std::vector<SeenClasses> seen_;
  QueryResult chunk_;
  bool described_ = false;
  bool delivered_ = false;
};

std::string_view without_final_semicolons(std::string_view sql) {
  while (!sql.empty()) {
    const char last = sql.back();
    if (last == ';' || last == ' ' || last == '\t' || last == '\n' || last == '\r' || last == '\f') {
      sql.remove_suffix(1);
    } else {
      break;
    }
  }
  return sql;
}

struct PlanRow {
  int id = 0;
  int parent = 0;
  std::string detail;
};

// Equal keys in the multimap keep their insertion order, so children stay in the order SQLite
// reported them.
PlanNode build_node(const PlanRow& row, const std::multimap<int, const PlanRow*>& by_parent) {
  PlanNode node;
  node.label = row.detail;
  auto [begin, end] = by_parent.equal_range(row.id);
  for (auto it = begin; it != end; ++it) node.children.push_back(build_node(*it->second, by_parent));
  return node;
}

// The rendering of SQLite's own shell: the root line, then one line per node drawn as a tree.
void render_node(const PlanNode& node, const std::string& prefix, std::string& out) {
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    const bool last = i + 1 == node.children.size();
    // A last child leaves blanks below it, any other a bar. Root children A (with child C) and B
    // give "|--A", "|  `--C" and "`--B".
    out += prefix + (last ? "`--" : "|--") + node.children[i].label + "\n";
    render_node(node.children[i], prefix + (last ? "   " : "|  "), out);
  }
}

}  // namespace

QueryResult read_query(const RunContext& context, std::string_view sql, const ParamList& params) {
  CollectingSink sink(context);
  const RunOutcome outcome = run_statements(context, sql, params, &sink);
  QueryResult result = sink.take();
  // A SELECT of 3 rows reports 3; an UPDATE of 5 rows, having no columns, reports 5 with an empty
  // row list.
  result.total_rows = outcome.last_has_columns ? result.rows.size() : outcome.changed_rows;
  if (!outcome.last_has_columns) result.columns.clear();
  return result;
}

std::uint64_t write_query(const RunContext& context, std::string_view sql, const ParamList& params) {
  return run_statements(context, sql, params, nullptr).changed_rows;
}

void stream_query(const RunContext& context, std::string_view sql, const ParamList& params,
                  std::size_t chunk_size, const ChunkCallback& on_chunk) {
  ChunkingSink sink(context, chunk_size, on_chunk);
  run_statements(context, sql, params, &sink);
}

std::string paginated_sql(sqlite3* db, std::string_view sql, std::uint64_t limit, std::uint64_t offset) {
  // SQLite's own parser finds where the statement ends, so comments after it (or a line comment
  // at its end) never swallow the window's closing parenthesis.
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int prepared = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  const SqliteStmtPtr stmt(raw);
  check_sqlite(db, prepared, AppErrorKind::QUERY_001);
  const auto end = static_cast<std::size_t>(tail - sql.data());
  // Only a blank remainder is cut off. If another statement follows, the whole text stays, and the
  // wrapped query then fails to compile instead of silently dropping that statement.
  const std::string_view body = is_blank_sql(sql.substr(end)) ? sql.substr(0, end) : sql;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // SQLite integers are signed 64-bit; a larger literal would be read as a floating-point number,
  // which LIMIT does not accept, hence the clamp.
  return fmt::format("SELECT * FROM ({}\n) AS \"__qm_page\" LIMIT {} OFFSET {}",
                     without_final_semicolons(body), std::min(limit, kMax), std::min(offset, kMax));
}

ExplainResult explain_query(const RunContext& context, const std::string& sql) {
  sqlite3* db = context.db;
  const std::string statement = "EXPLAIN QUERY PLAN " + std::string(without_final_semicolons(sql));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int prepared =
      sqlite3_prepare_v2(db, statement.c_str(), static_cast<int>(statement.size()), &raw, &tail);
  SqliteStmtPtr stmt(raw);
  check_sqlite(db, prepared, AppErrorKind::QUERY_001);
  if (!stmt || !is_blank_sql(tail)) {
    throw AppError(AppErrorKind::QUERY_001, "Explain takes exactly one statement");
  }
  std::vector<PlanRow> rows;
  ReplyBudget budget = budget_of(context);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    // Charged before the row is copied, so a row past a cap is never added to the list.
    budget.charge_row(stmt.get());
    const unsigned char* detail = sqlite3_column_text(stmt.get(), 3);
    rows.push_back(PlanRow{sqlite3_column_int(stmt.get(), 0), sqlite3_column_int(stmt.get(), 1),
                           detail != nullptr ? reinterpret_cast<const char*>(detail) : ""});
  }
  if (rc != SQLITE_DONE) throw_sqlite_error(db, rc, AppErrorKind::QUERY_001);

  // The map points into rows, so rows must not grow or move from here until the tree is built.
  std::multimap<int, const PlanRow*> by_parent;
  for (const PlanRow& row : rows) by_parent.emplace(row.parent, &row);
  PlanNode root;
  root.label = "QUERY PLAN";
  auto [begin, end] = by_parent.equal_range(0);
  for (auto it = begin; it != end; ++it) root.children.push_back(build_node(*it->second, by_parent));

  ExplainResult result;
  result.query = sql;
  result.format = ExplainFormat::PlanRows;
  result.raw = "QUERY PLAN\n";
  // Rendering reads the root, so it has to come before the move into the result.
  render_node(root, "", result.raw);
  result.tree = std::move(root);
  return result;
}

}  // namespace quillmere::sqlite
