/*
 * Gets the server's text for a column of binary cells by sending the values back as parameters of
 * a SELECT. The distinct values are gathered with a slot for each row, sent in batches, and the
 * answers are stored in the same order, so that a row's slot finds its text. Inside an open
 * transaction the whole exchange is wrapped in a savepoint. One refused batch gives up the whole
 * column.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "providers/database/postgres/pg_connection_internal.h"
#include "providers/database/postgres/pg_server_text_internal.h"

namespace quillmere {
namespace {

// Values sent back per statement: well inside the protocol's 65,535 parameters, and few round
// trips for the rare columns that need it.
constexpr std::size_t kValuesPerStatement = 1000;
// And few enough bytes that one message stays far below the server's 1 GiB limit.
constexpr std::size_t kBytesPerStatement = 16 << 20;

// A view into the result's own memory, valid only while that result lives; the length is explicit
// because binary values may contain zero bytes.
std::string_view cell_bytes(const PGresult* result, int row, int column) {
  return {PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column))};
}

// "SELECT $1, $2, ..." for `count` values.
std::string select_text(std::size_t count) {
  std::string sql = "SELECT ";
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) sql += ", ";
    sql += "$" + std::to_string(i);
  }
  return sql;
}

// Appends the server's texts of `values` (all of type `oid`) to `texts`; false when refused.
bool ask(PgConnection& conn, Oid oid, const std::vector<std::string_view>& values,
         std::vector<std::string>& texts) {
  const std::vector<Oid> types(values.size(), oid);
  // Format 1 marks each parameter as binary.
  const std::vector<int> formats(values.size(), 1);
  std::vector<const char*> pointers;
  std::vector<int> lengths;
  for (const std::string_view value : values) {
    pointers.push_back(value.data());
    lengths.push_back(static_cast<int>(value.size()));
  }
  const PgResultPtr answer = conn.lookup(select_text(values.size()).c_str(), static_cast<int>(values.size()),
                                         types.data(), pointers.data(), lengths.data(), formats.data());
  // The answer must be one row with a column for each value, or the texts would no longer line up
  // with the slots.
  if (!answer || PQresultStatus(answer.get()) != PGRES_TUPLES_OK || PQntuples(answer.get()) != 1 ||
      PQnfields(answer.get()) != static_cast<int>(values.size())) {
    return false;
  }
  for (int i = 0; i < PQnfields(answer.get()); ++i) texts.emplace_back(cell_bytes(answer.get(), 0, i));
  return true;
}

bool run(PgConnection& conn, const char* sql) {
  const PgResultPtr answer = conn.lookup(sql);
  return answer && PQresultStatus(answer.get()) == PGRES_COMMAND_OK;
}

std::optional<std::vector<std::string>> ask_all(PgConnection& conn, Oid oid,
                                                const std::vector<std::string_view>& values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  std::vector<std::string_view> batch;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    batch.push_back(values[i]);
    bytes += values[i].size();
    // The byte limit is tested after adding, so a batch can pass it by its last value and a huge
    // value still goes out. With 2500 small values the batches are 1000, 1000 and 500.
    if (i + 1 == values.size() || batch.size() == kValuesPerStatement || bytes >= kBytesPerStatement) {
      if (!ask(conn, oid, batch, texts)) return std::nullopt;
      batch.clear();
      bytes = 0;
    }
  }
  return texts;
}

}  // namespace

std::optional<PgServerTexts> pg_server_texts(PgConnection& conn, const PGresult* result, int column) {
  const PGTransactionStatusType state = PQtransactionStatus(conn.raw());
  // In a failed transaction the server refuses every query, and an active connection cannot take
  // another.
  if (state != PQTRANS_IDLE && state != PQTRANS_INTRANS) return std::nullopt;
  // Each distinct value is asked once.
  std::unordered_map<std::string_view, std::size_t> distinct;
  std::vector<std::string_view> values;
  // A NULL row keeps slot 0, which means nothing for it; callers must test for NULL before asking
  // for its text.
  std::vector<std::size_t> slots(static_cast<std::size_t>(PQntuples(result)), 0);
  for (int row = 0; row < PQntuples(result); ++row) {
    if (PQgetisnull(result, row, column)) continue;
    // The next free index is offered as the slot and kept only for a new value: cells A, B, A give
    // values A, B and slots 0, 1, 0.
    const auto [at, added] = distinct.try_emplace(cell_bytes(result, row, column), values.size());
    if (added) values.push_back(at->first);
    slots[static_cast<std::size_t>(row)] = at->second;
  }
  if (values.empty()) return PgServerTexts({}, std::move(slots));
  const bool nested = state == PQTRANS_INTRANS;
  if (nested && !run(conn, "SAVEPOINT qm_server_text")) return std::nullopt;
  auto texts = ask_all(conn, PQftype(result, column), values);
  if (nested) {
    // A refused statement leaves the transaction failed, and RELEASE would be refused too until
    // this rollback revives it.
    if (!texts) run(conn, "ROLLBACK TO SAVEPOINT qm_server_text");
    run(conn, "RELEASE SAVEPOINT qm_server_text");
  }
  if (!texts) return std::nullopt;
  return PgServerTexts(*std::move(texts), std::move(slots));
}

}  // namespace quillmere
