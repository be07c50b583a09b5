#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "domain/database/cancel_report.h"
#include "domain/database/column_descriptor.h"
#include "domain/database/metadata_answer.h"
#include "domain/database/query_canceller.h"
#include "domain/database/query_result.h"
#include "domain/database/truncate_options.h"
#include "my_fixture.h"
#include "providers/database/runtime/paged_query.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

class MyExecutionTest : public testing::MyProviderTest {
 protected:
  // Statements of this test's own still running on the server, matched by their text in the
  // test's own database: other runs of this suite on the shared server send the same texts.
  std::int64_t running_like(const std::string& marker) {
    const QueryResult rows = provider_->execute_read(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND INFO LIKE ? AND INFO NOT "
        "LIKE '%PROCESSLIST%'",
        {TypedParam{database_}, TypedParam{"%" + marker + "%"}});
    return rows.rows.cell_json(0, 0).get<std::int64_t>();
  }
  // The same once the server has tidied up: it answers a killed statement's client before it
  // clears the statement from its process list.
  std::int64_t running_after_settling(const std::string& marker) {
    std::int64_t running = running_like(marker);
    for (int i = 0; i < 40 && running != 0; ++i) {
      std::this_thread::sleep_for(50ms);
      running = running_like(marker);
    }
    return running;
  }
  std::vector<std::size_t> chunk_sizes(std::int32_t rows, std::size_t chunk) {
    std::vector<std::size_t> sizes;
    provider_->execute_read_streaming(
        "SELECT seq FROM seq_1_to_100000 WHERE seq <= ?", {TypedParam{rows}}, chunk,
        [&](QueryResult part) { sizes.push_back(part.rows.size()); }, std::nullopt);
    return sizes;
  }
};

// Waits until `query_id` is registered, then cancels it through the canceller, as the tracker
// does while the statement holds the provider.
CancelReport cancel_when_running(MysqlProvider& provider, const QueryId& query_id) {
  const std::shared_ptr<QueryCanceller> canceller = provider.query_canceller();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::this_thread::sleep_for(100ms);
    const CancelReport report = canceller->cancel(query_id);
    if (report.outcome != CancelOutcome::NotTracked || std::chrono::steady_clock::now() > deadline)
      return report;
  }
}

TEST_F(MyExecutionTest, ACancelledSleepStopsAtOnceAndTheNextStatementWorks) {
  auto clone = provider_->clone_shared();
  ASSERT_TRUE(clone);
  const auto started = std::chrono::steady_clock::now();
  auto running = std::async(std::launch::async, [&] {
    return clone->execute_read_tracked("q-sleep", "SELECT SLEEP(60) AS qm_sleep_marker", {});
  });
  const CancelReport report = cancel_when_running(*provider_, "q-sleep");
  EXPECT_EQ(report.outcome, CancelOutcome::Requested);
  try {
    running.get();  // MariaDB ends an interrupted SLEEP with 1 or with an error; either way it ends
  } catch (const AppError&) {
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(running_after_settling("qm_sleep_marker"), 0);
  EXPECT_EQ(clone->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
  EXPECT_EQ(provider_->cancel_query("q-sleep").outcome, CancelOutcome::NotTracked);
}

// A cancel sent as its statement ends reaches that statement or none: on a session of one
// connection the next statement, sent at once, always answers its own rows, and cancel and
// statement agree (requested: the statement failed; too_late: its rows stand).
TEST_F(MyExecutionTest, ALateCancelNeverStopsTheNextStatement) {
  ProviderConnectionConfig config;
  config.min_connections = 1;
  config.max_connections = 1;
  std::unique_ptr<MysqlProvider> one = connect_here(config);
  const std::shared_ptr<QueryCanceller> canceller = one->query_canceller();
  // A SLEEP that a KILL QUERY interrupts answers 1 instead of 0.
  const std::string statement = "SELECT SLEEP(0.05) AS qm_late_cancel";
  const std::string next = "SELECT SLEEP(0.02) AS qm_late_next";
  const auto started = std::chrono::steady_clock::now();
  one->execute_read(statement, {});
  const auto took = std::chrono::steady_clock::now() - started;
  std::map<CancelOutcome, int> seen;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const QueryId id = "q-late-" + std::to_string(round);
    auto running = std::async(std::launch::async, [&] {
      std::optional<AppError> failed;
      try {
        one->execute_read_tracked(id, statement, {});
      } catch (const AppError& error) {
        failed = error;
      }
      const QueryResult after = one->execute_read(next, {});
      return std::make_pair(failed, after.rows.cell_json(0, 0));
    });
    // From half the statement's time to a little past its end, in steps.
    std::this_thread::sleep_for(took / 2 + took * (round % 10) / 12);
    const CancelReport report = canceller->cancel(id);
    ++seen[report.outcome];
    const auto [failed, next_count] = running.get();
    EXPECT_EQ(next_count, 0) << "the next statement was interrupted";
    if (report.outcome == CancelOutcome::Requested) {
      EXPECT_TRUE(failed.has_value());
    } else {
      EXPECT_FALSE(failed.has_value()) << cancel_outcome_name(report.outcome) << ": " << failed->message();
    }
  }
  for (const auto& [outcome, count] : seen)
    std::cout << cancel_outcome_name(outcome) << ": " << count << "\n";
}

TEST_F(MyExecutionTest, StreamsComeInChunksOf25Then100ThenTheChunkSize) {
  EXPECT_EQ(chunk_sizes(1000, 400), (std::vector<std::size_t>{25, 100, 400, 400, 75}));
  EXPECT_EQ(chunk_sizes(10, 400), (std::vector<std::size_t>{10}));
  EXPECT_EQ(chunk_sizes(125, 400), (std::vector<std::size_t>{25, 100, 0}));
}

// A consumer that gives up mid-stream leaves no statement running and no connection mid-result.
TEST_F(MyExecutionTest, AnAbandonedStreamKillsItsQueryAndTheProviderGoesOn) {
  std::size_t chunks = 0;
  EXPECT_THROW(provider_->execute_read_streaming(
                   "SELECT a.seq, SLEEP(0.001) AS qm_stream_marker FROM seq_1_to_100000 a", {}, 500,
                   [&](QueryResult) {
                     if (++chunks == 2) throw AppError(AppErrorKind::QUERY_001, "consumer stopped");
                   },
                   std::nullopt),
               AppError);
  EXPECT_EQ(chunks, 2u);
  EXPECT_EQ(running_after_settling("qm_stream_marker"), 0);
  EXPECT_EQ(provider_->execute_read("SELECT 2", {}).rows.cell_json(0, 0), 2);
}

TEST_F(MyExecutionTest, PagesWrapTheStatementAndKeepItsParameters) {
  const QueryResult page = provider_->execute_read_with_pagination(
      "SELECT seq FROM seq_1_to_1000 WHERE seq > ? ORDER BY seq;", {TypedParam{std::int32_t{100}}}, 5, 10);
  ASSERT_EQ(page.rows.size(), 5u);
  EXPECT_EQ(page.rows.cell_json(0, 0), 111);
}

// Through both protocols (a bound value prepares the CALL): the sets after the first are counted,
// and a procedure that fails part way through its first set's rows, in a later statement or part
// way through a later set's rows fails the statement.
TEST_F(MyExecutionTest, AProcedureWithSeveralResultSetsSaysWhatWasNotShown) {
  exec("CREATE PROCEDURE two_sets(x INT) BEGIN SELECT x AS a; SELECT 2 AS b; END");
  exec(
      "CREATE PROCEDURE fails_late(x INT) BEGIN SELECT x AS a; SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
      "'late failure'; END");
  // The second set fails after some of its rows were sent.
  exec(
      "CREATE PROCEDURE fails_mid_rows(x INT) BEGIN SELECT x AS a; SELECT IF(seq = 3, (SELECT 1 UNION "
      "SELECT 2), seq) FROM seq_1_to_5; END");
  exec(
      "CREATE PROCEDURE fails_in_first(x INT) BEGIN SELECT IF(seq = 3, (SELECT 1 UNION SELECT 2), seq + x) "
      "FROM seq_1_to_5; END");
  for (const bool bound : {false, true}) {
    const auto call = [&](const std::string& name) {
      return bound ? provider_->execute_read("CALL " + name + "(?)", {TypedParam{std::int32_t{1}}})
                   : provider_->execute_read("CALL " + name + "(1)", {});
    };
    const QueryResult result = call("two_sets");
    ASSERT_EQ(result.rows.size(), 1u) << bound;
    EXPECT_EQ(result.rows.cell_json(0, 0), 1);
    EXPECT_EQ(result.warnings,
              std::vector<std::string>{"The statement returned 2 result sets; only the first is shown"})
        << bound;
    for (const auto& [name, reason] : {std::pair{"fails_late", "late failure"},
                                       std::pair{"fails_mid_rows", "Subquery returns more than 1 row"},
                                       std::pair{"fails_in_first", "Subquery returns more than 1 row"}}) {
      const std::optional<AppError> late = error_of([&] { call(name); });
      ASSERT_TRUE(late) << name << " " << bound;
      EXPECT_NE(late->message().find(reason), std::string::npos)
          << name << " " << bound << ": " << late->message();
    }
    EXPECT_EQ(scalar(*provider_, "SELECT 7"), 7) << bound;
  }
  EXPECT_TRUE(provider_->execute_read("SELECT 1", {}).warnings.empty());
}

// A long result is decoded while its later rows still arrive: a failure the server sends after
// thousands of rows fails the statement all the same, through both protocols.
TEST_F(MyExecutionTest, AFailureAfterManyRowsOfALongResultFailsTheStatement) {
  const std::string select =
      "SELECT a.seq, CONCAT('row-', a.seq), IF(a.seq < 30000, a.seq, (SELECT s.seq FROM seq_1_to_2 s WHERE "
      "s.seq <= a.seq)) FROM seq_1_to_40000 a";
  for (const bool bound : {false, true}) {
    const std::optional<AppError> failed = error_of([&] {
      bound ? provider_->execute_read(select + " WHERE a.seq > ?", {TypedParam{std::int32_t{0}}})
            : provider_->execute_read(select, {});
    });
    ASSERT_TRUE(failed) << bound;
    EXPECT_NE(failed->message().find("Subquery returns more than 1 row"), std::string::npos)
        << bound << ": " << failed->message();
    EXPECT_EQ(scalar(*provider_, "SELECT 7"), 7) << bound;
  }
}

// A cancel that lands while a long result's rows are being read and decoded ends the statement
// as cancelled, leaves nothing running on the server, and the next statement works.
TEST_F(MyExecutionTest, ACancelWhileRowsArriveEndsTheStatement) {
  auto clone = provider_->clone_shared();
  ASSERT_TRUE(clone);
  std::atomic<bool> answered{false};
  const auto started = std::chrono::steady_clock::now();
  // About 50 s in full: rows flow from the start, 1000 between pauses of 50 ms.
  auto running = std::async(std::launch::async, [&] {
    try {
      clone->execute_read_tracked("q-rows",
                                  "SELECT a.seq, REPEAT('x', 40), IF(a.seq % 1000 = 0, SLEEP(0.05), 0) AS "
                                  "qm_rows_cancel_marker FROM seq_1_to_1000000 a",
                                  {});
    } catch (const AppError& error) {
      answered = true;
      return std::optional<AppError>(error);
    }
    answered = true;
    return std::optional<AppError>();
  });
  // Well past the first rows, which come at once.
  std::this_thread::sleep_for(500ms);
  ASSERT_FALSE(answered);
  const CancelReport report = cancel_when_running(*provider_, "q-rows");
  EXPECT_EQ(report.outcome, CancelOutcome::Requested);
  const std::optional<AppError> failure = running.get();
  ASSERT_TRUE(failure) << "a cancelled read answered rows";
  EXPECT_NE(failure->message().find("interrupted"), std::string::npos) << failure->message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(running_after_settling("qm_rows_cancel_marker"), 0);
  EXPECT_EQ(clone->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
}

struct PageCase {
  const char* sql;
  std::uint64_t limit;
  std::uint64_t offset;
  std::size_t rows;
  std::int64_t first;  // the first cell of the page
};

TEST_F(MyExecutionTest, StatementsWithDuplicateColumnNamesArePagedToo) {
  const std::vector<PageCase> cases = {
      {"SELECT 1, 1", 10, 0, 1, 1},
      {"SELECT a.seq, b.seq FROM seq_1_to_1000 a JOIN seq_1_to_1000 b ON b.seq = a.seq ORDER BY a.seq;", 5,
       10, 5, 11},
      {"SELECT seq, seq FROM seq_1_to_1000 ORDER BY seq", 5, 998, 2, 999},
      {"SELECT seq, seq FROM seq_1_to_20 ORDER BY seq", 5, 30, 0, 0},
  };
  for (const PageCase& page_case : cases) {
    SCOPED_TRACE(page_case.sql);
    const QueryResult page =
        provider_->execute_read_with_pagination(page_case.sql, {}, page_case.limit, page_case.offset);
    ASSERT_EQ(page.rows.size(), page_case.rows);
    if (page_case.rows == 0) continue;
    EXPECT_EQ(page.columns.size(), 2u);
    EXPECT_EQ(page.rows.cell_json(0, 0), page_case.first);
    EXPECT_EQ(page.rows.cell_json(0, 1), page_case.first);
  }
  EXPECT_EQ(provider_->execute_read("SELECT 2", {}).rows.cell_json(0, 0), 2);
}

TEST(MyPagedQuery, AWrappedPageIsTakenApartIntoItsStatementAndWindow) {
  for (const char* statement :
       {"SELECT 1, 1", "SELECT a FROM t ORDER BY a;", "SELECT ') AS __qm_page LIMIT 1 OFFSET 2'"}) {
    const std::optional<PagedQueryParts> parts =
        unwrap_paged_query(wrap_paged_query(statement, 7, 9, SqlDialect::MySql), SqlDialect::MySql);
    ASSERT_TRUE(parts) << statement;
    EXPECT_EQ(parts->statement, strip_trailing_semicolon(statement, SqlDialect::MySql));
    EXPECT_EQ(parts->limit, 7u);
    EXPECT_EQ(parts->offset, 9u);
  }
  for (const char* other :
       {"SELECT 1", "SELECT * FROM (\nSELECT 1\n) AS __qm_page LIMIT 5 OFFSET 0",
        "SELECT * FROM (\nSELECT 1\nLIMIT 18446744073709551615\n) AS __qm_page LIMIT 5 OFFSET 0 "
        "-- more"}) {
    EXPECT_FALSE(unwrap_paged_query(other, SqlDialect::MySql)) << other;
  }
}

// Statements the prepared protocol refuses run when they have no values, typed or not.
TEST_F(MyExecutionTest, StatementsThatCannotBePreparedRunWithoutValues) {
  provider_->execute_write_with_param_types("CREATE PROCEDURE twice(x INT) BEGIN SELECT x * 2; END", {},
                                            ParamDescriptors{});
  EXPECT_EQ(
      provider_->execute_read_with_param_types("CALL twice(21)", {}, ParamDescriptors{}).rows.cell_json(0, 0),
      42);
}

TEST_F(MyExecutionTest, DescriptorsMustMatchTheParameters) {
  testing::expect_app_error(
      [&] {
        provider_->execute_read_with_param_types("SELECT ?", {TypedParam{std::int32_t{1}}},
                                                 ParamDescriptors{});
      },
      AppErrorKind::SYS_009, "param/descriptor alignment: 1 params vs 0 descriptors");
  testing::expect_app_error(
      [&] { provider_->execute_write_with_param_types("DO 1", {}, ParamDescriptors{nullptr}); },
      AppErrorKind::SYS_009, "param/descriptor alignment: 0 params vs 1 descriptors");
}

// The transaction runs on one held connection: its session setting and its rows are seen by its
// own statements only, and nothing of it reaches a pooled connection.
TEST_F(MyExecutionTest, ATransactionHoldsOneConnectionAndLeavesNoSettingBehind) {
  exec("CREATE TABLE parent (id INT PRIMARY KEY) ENGINE=InnoDB");
  exec(
      "CREATE TABLE child (id INT, parent_id INT, FOREIGN KEY (parent_id) REFERENCES parent(id)) "
      "ENGINE=InnoDB");
  exec("INSERT INTO parent VALUES (1)");
  exec("INSERT INTO child VALUES (1, 1)");
  provider_->begin_transaction();
  const auto session = [&] {
    return provider_->execute_read("SELECT CONNECTION_ID()", {}).rows.cell_json(0, 0);
  };
  const Json held = session();
  for (const std::string& statement :
       provider_->truncate_table(database_, "parent", TruncateOptions{false, false, true})) {
    provider_->execute_write(statement, {});
  }
  EXPECT_EQ(session(), held);
  provider_->commit_transaction();
  EXPECT_FALSE(provider_->is_in_transaction());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(provider_->execute_read("SELECT @@FOREIGN_KEY_CHECKS", {}).rows.cell_json(0, 0), 1);
  }
  EXPECT_EQ(provider_->execute_read("SELECT COUNT(*) FROM parent", {}).rows.cell_json(0, 0), 0);
}

// Inside a transaction the ENUM error value is written under a savepoint: a write refused for its
// other value undoes only itself, a saved one stays part of the transaction, and the session's
// own mode is back after each.
TEST_F(MyExecutionTest, TheEnumErrorValueWrittenInsideATransactionStaysPartOfIt) {
  exec("CREATE TABLE en (id INT PRIMARY KEY, e ENUM('a','b') NOT NULL, n INT) ENGINE=InnoDB");
  exec("INSERT INTO en VALUES (1, 'a', 1), (2, 'a', 2)");
  const MetadataAnswer<ColumnDescriptor> answer = provider_->load_column_descriptors(database_, "en");
  std::map<std::string, std::shared_ptr<const ColumnDescriptor>> by_name;
  for (const ColumnDescriptor& descriptor : answer.items) {
    by_name[descriptor.column.name] = std::make_shared<ColumnDescriptor>(descriptor);
  }
  const ParamDescriptors descriptors{by_name.at("e"), by_name.at("n"), by_name.at("id")};
  const auto update = [&](int id, TypedParam n) {
    return provider_->execute_write_with_param_types(
        "UPDATE en SET e = ?, n = ? WHERE id = ?",
        {TypedParam{std::string()}, std::move(n), TypedParam{std::int32_t{id}}}, descriptors);
  };
  const auto stored = [&] {
    return provider_
        ->execute_read("SELECT GROUP_CONCAT(CONCAT(id, ':', e + 0, ':', n) ORDER BY id) FROM en", {})
        .rows.cell_json(0, 0);
  };
  const auto strict = [&] {
    return provider_->execute_read("SELECT @@SESSION.sql_mode = @@GLOBAL.sql_mode", {}).rows.cell_json(0, 0);
  };
  provider_->begin_transaction();
  exec("INSERT INTO en VALUES (3, 'b', 3)");
  EXPECT_EQ(update(1, TypedParam{std::int32_t{10}}), 1u);
  EXPECT_TRUE(error_of([&] { update(2, TypedParam{std::string("bad")}); }));
  EXPECT_EQ(strict(), 1);
  EXPECT_EQ(stored(), "1:0:10,2:1:2,3:2:3");
  provider_->rollback_transaction();
  EXPECT_EQ(stored(), "1:1:1,2:1:2");
  provider_->begin_transaction();
  EXPECT_EQ(update(2, TypedParam{std::int32_t{20}}), 1u);
  provider_->commit_transaction();
  EXPECT_EQ(stored(), "1:1:1,2:0:20");
  EXPECT_EQ(strict(), 1);
}

// A write whose session mode cannot be put back afterwards (here a trigger spoils the saved mode)
// is answered as failed and undone, so the transaction's COMMIT does not keep it.
TEST_F(MyExecutionTest, AnEnumErrorValueWriteAnsweredAsFailedLeavesNothingInTheTransaction) {
  exec("CREATE TABLE en (id INT PRIMARY KEY, e ENUM('a','b') NOT NULL) ENGINE=InnoDB");
  exec("INSERT INTO en VALUES (1, 'a')");
  exec("CREATE TRIGGER en_spoil BEFORE UPDATE ON en FOR EACH ROW SET @qm_session_sql_mode = 'NO_SUCH_MODE'");
  const MetadataAnswer<ColumnDescriptor> answer = provider_->load_column_descriptors(database_, "en");
  const auto column = [&](const std::string& name) -> std::shared_ptr<const ColumnDescriptor> {
    for (const ColumnDescriptor& descriptor : answer.items) {
      if (descriptor.column.name == name) return std::make_shared<ColumnDescriptor>(descriptor);
    }
    return nullptr;
  };
  provider_->begin_transaction();
  const std::optional<AppError> error = error_of([&] {
    provider_->execute_write_with_param_types("UPDATE en SET e = ? WHERE id = ?",
                                              {TypedParam{std::string()}, TypedParam{std::int32_t{1}}},
                                              ParamDescriptors{column("e"), column("id")});
  });
  ASSERT_TRUE(error);
  EXPECT_NE(error->message().find("sql_mode could not be put back"), std::string::npos) << error->message();
  EXPECT_NE(error->message().find("the write was undone"), std::string::npos) << error->message();
  provider_->execute_write("INSERT INTO en VALUES (2, 'b')", {});
  provider_->commit_transaction();
  EXPECT_EQ(provider_->execute_read("SELECT GROUP_CONCAT(CONCAT(id, ':', e + 0) ORDER BY id) FROM en", {})
                .rows.cell_json(0, 0),
            "1:1,2:2");
}

TEST_F(MyExecutionTest, ARolledBackTransactionLeavesNoRows) {
  exec("CREATE TABLE t (id INT) ENGINE=InnoDB");
  provider_->begin_transaction();
  provider_->execute_write("INSERT INTO t VALUES (?)", {TypedParam{std::int32_t{7}}});
  EXPECT_EQ(provider_->execute_read("SELECT COUNT(*) FROM t", {}).rows.cell_json(0, 0), 1);
  provider_->rollback_transaction();
  EXPECT_EQ(provider_->execute_read("SELECT COUNT(*) FROM t", {}).rows.cell_json(0, 0), 0);
  testing::expect_app_error([&] { provider_->commit_transaction(); }, AppErrorKind::TX_005,
                            AppError::from_kind(AppErrorKind::TX_005).message());
}

}  // namespace
}  // namespace quillmere
