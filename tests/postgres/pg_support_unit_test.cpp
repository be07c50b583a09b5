/*
 * Checks the provider's helpers for errors, paging, row keys and row estimates on fixed inputs,
 * with no connection to a server. Most tests run a table of cases through one function and print
 * the failing case. The estimate test at the end instead overrides one virtual method of the
 * provider, so that it sees which table the base class asks about.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/result_column.h"
#include "domain/database/statement_facts.h"
#include "providers/database/postgres/pg_client_error_internal.h"
#include "providers/database/postgres/postgres_provider.h"
#include "providers/database/runtime/paged_query.h"
#include "providers/database/runtime/result_text.h"
#include "providers/database/runtime/sql_client_error.h"
#include "support/result_rows_json.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {
namespace {

// A lost connection replaces the prepared error with CONN_011. An I/O failure gets a fixed text,
// while a server error such as 57P01 keeps the server's words after the prefix. Not every state of
// class 08 counts: 08006 does, 08004 does not.
TEST(SqlClientError, ConnectionLevelFailuresBecomeConnectionLost) {
  const struct {
    SqlClientErrorKind kind;
    std::optional<std::string> sqlstate;
    const char* message;  // null: not a lost connection
  } cases[] = {
      {SqlClientErrorKind::Io, std::nullopt, "Connection lost - the database server is unreachable"},
      // The server's own reason for ending the session is kept.
      {SqlClientErrorKind::Server, "57P01", "Connection lost - text"},
      {SqlClientErrorKind::Server, "08006", "Connection lost - text"},
      {SqlClientErrorKind::Server, "08004", nullptr},
      {SqlClientErrorKind::Server, "42P01", nullptr},
      {SqlClientErrorKind::Tls, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    const AppError error = sql_client_error_to_app_error(AppError(AppErrorKind::QUERY_001, "built"),
                                                         SqlClientError{c.kind, "text", c.sqlstate});
    EXPECT_EQ(error.is(AppErrorKind::CONN_011), c.message != nullptr) << c.sqlstate.value_or("io");
    if (c.message) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
  // A pool timeout keeps the prepared message and only gains a detail, so it is not reported as a
  // lost connection.
  const AppError timeout = sql_client_error_to_app_error(
      AppError(AppErrorKind::QUERY_001, "built"),
      SqlClientError{SqlClientErrorKind::PoolTimeout, "timed out", std::nullopt});
  EXPECT_EQ(timeout.message(), "built");
  EXPECT_EQ(timeout.detail("probe_liveness"), "1");
}

// The step's name is put before the client's message. SQLSTATE 28P01 selects CONN_012, and an I/O
// failure selects CONN_001.
TEST(SqlClientError, ConnectFailuresNameTheStepAndMaskSecrets) {
  const AppError auth = client_connect_error_to_app_error(
      SqlClientError{SqlClientErrorKind::Server, "password authentication failed", "28P01"}, "Step");
  EXPECT_TRUE(auth.is(AppErrorKind::CONN_012));
  EXPECT_EQ(auth.message(), "Step: password authentication failed");
  const AppError masked = client_connect_error_to_app_error(
      SqlClientError{SqlClientErrorKind::Io, "bad postgresql://u:secret@h/db", std::nullopt}, "Step");
  EXPECT_TRUE(masked.is(AppErrorKind::CONN_001));
  // The password sits inside a connection URL in the client's own text, so it has to be masked
  // there before the message is passed on.
  EXPECT_EQ(masked.message().find("secret"), std::string::npos) << masked.message();
}

// The connect message carries the SQLSTATE inside its text. Parsing moves "28P01: " into its own
// field and drops the LOCATION line with the final newline, leaving the wording a user would
// normally see.
TEST(PgConnectMessage, TakesTheSqlstateAndGivesBackTheDefaultText) {
  const PgClientError error = pg_error_from_connect_message(
      "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password "
      "authentication failed for user \"qm\"\nLOCATION:  auth_failed, auth.c:334\n");
  EXPECT_EQ(error.client.kind, SqlClientErrorKind::Server);
  EXPECT_EQ(error.client.sqlstate, "28P01");
  EXPECT_EQ(error.client.message,
            "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password "
            "authentication failed for user \"qm\"");
  // Without a SQLSTATE the kind is chosen from the text: an SSL error becomes Tls, a plain refusal
  // becomes Io.
  EXPECT_EQ(pg_error_from_connect_message("connection to server failed: SSL error: certificate "
                                          "verify failed")
                .client.kind,
            SqlClientErrorKind::Tls);
  EXPECT_EQ(pg_error_from_connect_message("connection refused").client.kind, SqlClientErrorKind::Io);
}

TEST(PagedQuery, WrapsWithoutTheTrailingSemicolon) {
  const struct {
    const char* statement;
    const char* body;
  } cases[] = {
      {"SELECT 1", "SELECT 1"},     {"  SELECT 1 ;  ", "SELECT 1"},         {"SELECT 1; -- done", "SELECT 1"},
      {"SELECT ';'", "SELECT ';'"}, {"SELECT 1 -- no;", "SELECT 1 -- no;"}, {"SELECT $$;$$", "SELECT $$;$$"},
  };
  for (const auto& c : cases) {
    // The body stands on a line of its own. In "SELECT 1 -- no;" the comment would otherwise
    // swallow the closing bracket and the LIMIT.
    EXPECT_EQ(wrap_paged_query(c.statement, 50, 100, SqlDialect::Postgres),
              std::string("SELECT * FROM (\n") + c.body + "\n) AS __qm_page LIMIT 50 OFFSET 100")
        << c.statement;
  }
}

TEST(PagedQuery, StripsOnlyAStatementEndingSemicolon) {
  struct Case {
    const char* text;
    SqlDialect dialect;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT 1; -- done", SqlDialect::ClickHouse, "SELECT 1 -- done"},
      {"SELECT ';'", SqlDialect::ClickHouse, "SELECT ';'"},
      {"SELECT 1; SELECT 2", SqlDialect::ClickHouse, "SELECT 1; SELECT 2"},
      {"SELECT 1 /* ; */", SqlDialect::ClickHouse, "SELECT 1 /* ; */"},
      {"SELECT 1; /* open", SqlDialect::ClickHouse, "SELECT 1; /* open"},
      {"SELECT $$;$$;", SqlDialect::Postgres, "SELECT $$;$$"},
      {"SELECT 1; /* a /* b */ c */", SqlDialect::Postgres, "SELECT 1 /* a /* b */ c */"},
      {"SELECT 1; /* a /* b */ c */", SqlDialect::ClickHouse, "SELECT 1; /* a /* b */ c */"},
      {"SELECT 'it\\'s';", SqlDialect::MySql, "SELECT 'it\\'s'"},
      {"SELECT 'it\\'s';", SqlDialect::ClickHouse, "SELECT 'it\\'s';"},
  };
  // A comment after the removed semicolon is kept here, whereas the page wrapper above drops it.
  for (const Case& c : cases) EXPECT_EQ(strip_trailing_semicolon(c.text, c.dialect), c.expected) << c.text;
}

// The keyword matches in any letter case but only as a whole word, so EXPLAINED stays. Outer
// spaces go even when there is no keyword.
TEST(PagedQuery, StripsALeadingExplain) {
  EXPECT_EQ(strip_explain_keyword("  ExPlain SELECT 1 "), "SELECT 1");
  EXPECT_EQ(strip_explain_keyword("EXPLAINED"), "EXPLAINED");
  EXPECT_EQ(strip_explain_keyword(" SELECT 1"), "SELECT 1");
}

TEST(RowKeys, JoinKeyValuesAndFallBackToPositions) {
  ResultColumn id;
  id.primary_key = true;
  ResultColumn other;
  const ResultRows rows = testing::rows_of(Json::parse(R"([[1, "a"], [null, "b"]])"));
  // The first row's key is its id, 1. The second row's id is null, so its key is a colon and its
  // position, offset 10 plus index 1, which cannot be mistaken for an id of 11.
  EXPECT_THAT(compute_row_keys(rows, 10, {id, other}), ::testing::ElementsAre("1", ":11"));
  // With no primary key column at all, the bare position is the key.
  EXPECT_THAT(compute_row_keys(rows, 0, {other, other}), ::testing::ElementsAre("0", "1"));
  EXPECT_EQ(json_value_to_text(Json::parse(R"({"a":1})")), R"({"a":1})");
}

// A key column of each cell type gives the cell's text as json_value_to_text writes it.
TEST(RowKeys, EachCellTypeKeysAsItsText) {
  // The first two cells are the lowest signed and highest unsigned 64-bit integers, whose digits
  // would change if they passed through a double.
  const struct {
    const char* cell;
    const char* key;
  } cases[] = {
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"true", "true"},
      {"0.1", "0.1"},
      {"-1.5e+300", "-1.5e+300"},
      {R"("a:b \u00e9")", "a:b \u00e9"},
      {R"("")", ""},
      {R"({"k":[1,null]})", R"({"k":[1,null]})"},
  };
  ResultColumn key;
  key.primary_key = true;
  for (const auto& c : cases) {
    const std::string cells = std::string("[[") + c.cell + ", 7]]";
    const ResultRows rows = testing::rows_of(Json::parse(cells));
    // Key values are joined with a colon and not escaped: 0.1 and 7 give "0.1:7", and an empty
    // string gives ":7".
    EXPECT_THAT(compute_row_keys(rows, 3, {key, key}), ::testing::ElementsAre(std::string(c.key) + ":7"))
        << c.cell;
    // With a single key column the key is the cell's text alone; the offset 3 plays no part,
    // because no cell is null.
    EXPECT_EQ(compute_row_keys(rows, 3, {key}).front(), json_value_to_text(rows.cell_json(0, 0))) << c.cell;
  }
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

// Records which table the query estimate asks for.
class EstimateRecorder : public PostgresProvider {
 public:
  // A default configuration is enough, since the provider is never connected.
  EstimateRecorder() : PostgresProvider(ProviderConnectionConfig{}) {}
  // Stands in for the lookup that would need a server. The fixed 42 shows that the query estimate
  // passes this method's answer on.
  std::optional<std::int64_t> estimate_table_row_count(const std::optional<std::string>& schema,
                                                       const std::string& table) override {
    asked = (schema ? *schema + "." : std::string()) + table;
    return 42;
  }
  std::string asked;
};

TEST(PgEstimate, AsksForTheOneTableOfAPlainSelect) {
  EstimateRecorder provider;
  // The query goes the whole way: recognised as PostgreSQL, turned into statement facts, then
  // estimated from those facts.
  const auto estimate = [&](const std::string& query) {
    return provider.estimate_query_row_count(
        provider.statement_facts(query, recognise_sql(query, SqlDialect::Postgres)));
  };
  // The WHERE clause does not prevent an estimate; the answer is the count for the whole table.
  EXPECT_EQ(estimate("SELECT * FROM sales.orders WHERE id > 3"), 42);
  EXPECT_EQ(provider.asked, "sales.orders");
  // A join, two statements and a DELETE are not a plain select from one table, so there is no
  // estimate.
  for (const char* query : {"SELECT * FROM a JOIN b ON true", "SELECT 1; SELECT 2", "DELETE FROM orders"}) {
    EXPECT_EQ(estimate(query), std::nullopt) << query;
  }
}

}  // namespace
}  // namespace quillmere
