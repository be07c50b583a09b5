/*
 * Runs statements over the transport: reads, writes, explains and their cancelling. Parameters are
 * bound into the text before a request is sent, and reads and writes are registered as running
 * while they last, so the canceller can find them. A read whose strings may have lost bytes is
 * sent a second time with those strings as hex digits, and one of the two results is returned
 * whole. Writes first pass through the mutation rewrite.
 */
#include <fmt/format.h>

#include <algorithm>

#include "domain/database/explain_result.h"
#include "domain/database/query_result.h"
#include "providers/database/clickhouse/provider/byte_exact_read.h"
#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/clickhouse_provider.h"
#include "providers/database/clickhouse/provider/http.h"
#include "providers/database/clickhouse/provider/json_cells.h"
#include "providers/database/clickhouse/provider/mutations.h"
#include "providers/database/clickhouse/provider/quoting.h"
#include "providers/database/clickhouse/provider/result_decode.h"
#include "providers/database/clickhouse/provider/running_queries.h"
#include "providers/database/runtime/paged_query.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// `result` with each string column flagged in `replaced` read-only, and a warning naming them:
// their U+FFFD may stand for bytes that are not UTF-8, so the text shown must not be saved back.
QueryResult with_replaced_strings(QueryResult result, const std::vector<bool>& replaced,
                                  std::string_view why) {
  std::string names;
  // Bounded by both sizes, so a flag without a column, or a column without a flag, is passed over.
  for (std::size_t i = 0; i < replaced.size() && i < result.columns.size(); ++i) {
    if (!replaced[i]) continue;
    result.columns[i].editability = Editability::Readonly;
    names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", result.columns[i].name);
  }
  result.warnings.push_back(fmt::format(
      "Strings of {} may hold bytes that are not UTF-8, shown as U+FFFD: {}. These columns are read-only "
      "so the replaced text is not saved back.",
      names, why));
  return result;
}

}  // namespace

// Replaces the whole list, so an empty one clears the settings.
void ClickHouseProvider::set_statement_settings(std::vector<std::pair<std::string, std::string>> settings) {
  statement_settings_ = std::move(settings);
}

bool ClickHouseProvider::may_change_settings() {
  // Asked once, then answered from memory. A failed query throws before the assignment, so the
  // next call asks again.
  if (!may_change_settings_) {
    const std::vector<std::string> readonly =
        query_first_column_texts("SELECT value FROM system.settings WHERE name = 'readonly'");
    // Only the value "1" forbids changes: "0", "2" and no row at all give true.
    may_change_settings_ = readonly.empty() || readonly.front() != "1";
  }
  return *may_change_settings_;
}

ClickHouseRequest ClickHouseProvider::with_statement_settings(ClickHouseRequest request) const {
  request.settings = merge_settings(std::move(request.settings), statement_settings_);
  return request;
}

// The id is settled before the guard is made, since the request and the registry must carry the
// same one for a cancel to reach the statement. The guard lives until post_sql has returned, and
// its abort check goes with the request.
std::string ClickHouseProvider::send(const ClickHouseRequest& request) {
  auto transport = require_transport();
  ClickHouseRequest sent = with_statement_settings(request);
  sent.query_id = server_query_id(request.query_id);
  const ClickHouseRunningQueryGuard running(running_, *sent.query_id, transport);
  return post_sql(*transport, sent, running.aborted());
}

QueryResult ClickHouseProvider::read(const std::string& bound, const std::optional<QueryId>& query_id) {
  auto transport = require_transport();
  // One id and one guard cover both runs below, so a cancel works during either of them.
  const QueryId sent_as = server_query_id(query_id);
  const ClickHouseRunningQueryGuard running(running_, sent_as, transport);
  std::vector<bool> replaced;
  // Runs the text once and decodes it; `byte_read` is null for the plain run and tells the target
  // which cells are hex digits on the second. Each run overwrites `replaced`.
  const auto run = [&](const std::string& sql, const ClickHouseByteRead* byte_read) {
    ResultRows rows;
    ClickHouseResultTarget target(rows, {}, byte_read);
    post_json_compact(
        *transport,
        with_statement_settings(
            ClickHouseRequest{sql, "JSONCompact", sent_as, statement_read_settings(*transport)}),
        target, ClickHouseReadOptions{running.aborted(), statement_source_ != StatementSource::User, false});
    replaced = target.replaced_strings();
    return target.batch(std::move(rows), 0);
  };
  QueryResult result = run(bound, nullptr);
  // A U+FFFD may stand for bytes the server's JSON output could not carry: the statement is read
  // again with its strings as hex() digits, so those bytes are shown as they are stored.
  if (std::find(replaced.begin(), replaced.end(), true) == replaced.end()) return result;
  // Copied because the second run overwrites `replaced`, while the fallbacks below must name the
  // columns of the first result.
  const std::vector<bool> first_replaced = replaced;
  // Planned with the same statement settings that the reads carry, so limits set for this provider
  // hold for the describing request too.
  const std::optional<ClickHouseByteRead> byte_read =
      plan_byte_read(*transport, bound, with_statement_settings(ClickHouseRequest{}).settings);
  if (!byte_read) {
    return with_replaced_strings(
        std::move(result), first_replaced,
        "the server could not describe the statement's columns to fetch their bytes");
  }
  QueryResult exact;
  try {
    exact = run(byte_read->sql, &*byte_read);
  } catch (const AppError& error) {
    // The server refused the wrapped statement (or it failed this time, such as past the result
    // cap): the first read stands, and says its strings may not be what is stored.
    if (running.aborted()()) throw;
    return with_replaced_strings(
        std::move(result), first_replaced,
        fmt::format("the read that fetches their bytes failed ({})", error.message()));
  }
  // A statement whose rows differ between runs (rand(), now(), a LIMIT over rows being written)
  // must not be shown as a mix of the two: the first read stands, and says why its text may hold
  // U+FFFD.
  if (!agrees_with_first_read(result, exact, byte_read->hex)) {
    return with_replaced_strings(std::move(result), first_replaced,
                                 "the read that fetches their bytes gave different rows, since the "
                                 "statement's rows change between runs; order the rows and avoid values "
                                 "that change per run to see the bytes");
  }
  // Reached only when the second run matched the first outside the replaced text, so its rows can
  // stand in for the first ones whole.
  return exact;
}

// Holds for later reads of this object until it is set again; read() turns any source other than
// User into the bounded kind of request.
void ClickHouseProvider::set_statement_source(StatementSource source) { statement_source_ = source; }

QueryResult ClickHouseProvider::execute_read(const std::string& query, ParamList params) {
  // Binding comes first, so the first read, the describing request and the hex read all work from
  // the same literal text.
  return read(bind_placeholders(query, params), std::nullopt);
}

QueryResult ClickHouseProvider::execute_read_tracked(const QueryId& query_id, const std::string& query,
                                                     ParamList params) {
  return read(bind_placeholders(query, params), query_id);
}

QueryResult ClickHouseProvider::execute_read_with_pagination(const std::string& query, ParamList params,
                                                             std::uint64_t limit, std::uint64_t offset) {
  // The query is wrapped while its placeholders are still in it, and the parameters go on
  // unchanged, so the wrapper must add no `?` of its own.
  return execute_read(wrap_paged_query(query, limit, offset, SqlDialect::ClickHouse), std::move(params));
}

std::uint64_t ClickHouseProvider::write(const std::optional<QueryId>& query_id, const std::string& query,
                                        const ParamList& params) {
  // Lets the rewrite look up a table's engine. The names are compared with column values, so they
  // are quoted as strings, not as identifiers. The lookup goes out without the statement's query
  // id or the statement settings.
  const auto engine_of = [this](const std::string& database, const std::string& table) {
    const std::string sql = fmt::format("SELECT engine FROM system.tables WHERE database = {} AND name = {}",
                                        quote_string_value(database), quote_string_value(table));
    const auto transport = require_transport();
    const JsonCompactResult found =
        decode_json_compact(post_sql(*transport, ClickHouseRequest{sql, "JSONCompact", std::nullopt, {}}),
                            transport->max_value_bytes);
    // No row, an empty row or a cell that is not a string gives an empty engine name, so the
    // rewrite has to cope with an unknown table.
    if (found.rows.empty() || found.rows[0].empty() || found.rows[0][0].type != JsonCell::Type::String) {
      return std::string();
    }
    return found.rows[0][0].text;
  };
  // The rewrite sees the text with its placeholders, and binding follows on whichever text is
  // sent. It must therefore keep the placeholders in step with `params`.
  const auto rewritten = rewrite_mutation(query, current_database_, engine_of);
  send(ClickHouseRequest{
      bind_placeholders(rewritten ? *rewritten : query, params), std::nullopt, query_id, {}});
  return 0;
}

std::uint64_t ClickHouseProvider::execute_write(const std::string& query, ParamList params) {
  return write(std::nullopt, query, params);
}

std::uint64_t ClickHouseProvider::execute_write_tracked(const std::optional<QueryId>& query_id,
                                                        const std::string& query, ParamList params) {
  return write(query_id, query, params);
}

// The plan is the body's lines, one value each: the body within the result cap (post_sql), each
// line within the value cap.
ExplainResult ClickHouseProvider::run_explain(const std::string& query, const char* prefix) {
  // The user's own EXPLAIN comes off first, so that the prefix is not doubled: "EXPLAIN SELECT 1"
  // is sent as "EXPLAIN actions = 1 SELECT 1" by explain_analyze.
  const std::string statement = strip_explain_keyword(query);
  const auto transport = require_transport();
  ExplainResult result;
  result.raw =
      post_sql(*transport, with_statement_settings(ClickHouseRequest{
                               fmt::format("{} {}", prefix, statement), "TabSeparated", std::nullopt, {}}));
  // Only measures the lines; `raw` stays whole. For "ab\ncd" the first line ends at 2 and the next
  // starts at 3. No further break is found, so min() turns npos into the size 5, and start becomes
  // 6, which ends the loop.
  for (std::size_t start = 0; start < result.raw.size();) {
    const std::size_t end = std::min(result.raw.find('\n', start), result.raw.size());
    if (end - start > transport->max_value_bytes)
      throw clickhouse_value_cap_error(transport->max_value_bytes);
    start = end + 1;
  }
  result.query = query;
  result.format = ExplainFormat::Text;
  return result;
}

ExplainResult ClickHouseProvider::explain(const std::string& query) { return run_explain(query, "EXPLAIN"); }

// Asks for the plan with the details of its actions; ClickHouse does not run the statement for
// this, so no timings come back.
ExplainResult ClickHouseProvider::explain_analyze(const std::string& query) {
  return run_explain(query, "EXPLAIN actions = 1");
}

// The canceller is shared with clones, so the id may belong to a statement that a clone is
// running.
CancelReport ClickHouseProvider::cancel_query(const QueryId& query_id) {
  return canceller_->cancel(query_id);
}

std::shared_ptr<QueryCanceller> ClickHouseProvider::query_canceller() const { return canceller_; }

}  // namespace quillmere
