/*
 * Runs statements through the fixture's provider and checks what comes back: bound values, change
 * counts, column descriptions, pages, chunks, plans and errors. Most tests create their tables
 * with write() and look at the result with read(), while paging, streaming and explain are called
 * on the locked handle directly. The expected numbers follow from the few rows that a test
 * inserts, so a change to its inserts means working out its checks again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "domain/database/explain_result.h"
#include "domain/database/result_column.h"
#include "sqlite_test_db.h"
#include "support/expect_app_error.h"
#include "support/result_rows_json.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono;

// A column without a single kind reads as "variant", which lets the tests compare kinds as plain
// strings.
std::string kind_name(const ResultColumn& column) {
  return column.kind ? std::string(param_kind_json_name(*column.kind)) : "variant";
}

ParamArray array_of(std::vector<TypedParam> items) { return ParamArray{std::move(items)}; }

// Each TypedParam variant, the storage class SQLite must hold it in, and the value read back.
struct BindCase {
  TypedParam param;
  // The word that SQLite's typeof() gives for the stored value.
  const char* storage_class;
  // The cell as JSON: a blob comes back as base64 text, and an integer too large for a double as a
  // string of digits.
  Json value;
};

// The position of a case becomes its row id in the test below. Some texts are derived: 14 months
// are written as P1Y2M, and the offset of -90 minutes as -01:30.
std::vector<BindCase> bind_cases() {
  // The local clock time. The datetime case prints it unchanged beside its offset, without
  // shifting it to UTC.
  const auto local =
      local_days{year{2024} / 2 / 29} + hours{13} + minutes{5} + seconds{9} + milliseconds{250};
  return {
      {TypedParam{}, "null", nullptr},
      {TypedParam{true}, "integer", 1},
      {TypedParam{std::int32_t{-7}}, "integer", -7},
      // Read back as its digits: a double would change it.
      {TypedParam{std::int64_t{9007199254740993}}, "integer", "9007199254740993"},
      {TypedParam{1.5f}, "real", 1.5},
      {TypedParam{-2.25}, "real", -2.25},
      {TypedParam{std::string("héllo")}, "text", "héllo"},
      {TypedParam{ParamBytes{{0x01, 0x02, 0x03}}}, "blob", "AQID"},
      {TypedParam{ParamDecimal{"12345678901234567890.123"}}, "text", "12345678901234567890.123"},
      {TypedParam{ParamDate{year{2024} / 2 / 29}}, "text", "2024-02-29"},
      {TypedParam{ParamTime{hours{7} + minutes{30} + microseconds{15}}}, "text", "07:30:00.000015"},
      {TypedParam{ParamDatetime{local_time<microseconds>{local.time_since_epoch()}, minutes{-90}}}, "text",
       "2024-02-29 13:05:09.250-01:30"},
      {TypedParam{ParamInterval{14, 3, hours{4} + seconds{6} + milliseconds{500}}}, "text",
       "P1Y2M3DT4H6.500S"},
      {TypedParam{ParamUuid{
           {0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0x00}}},
       "text", "123e4567-e89b-12d3-a456-426614174000"},
      {TypedParam{ParamInet{"192.168.0.0/24"}}, "text", "192.168.0.0/24"},
      {TypedParam{array_of({TypedParam{std::int64_t{1}}, TypedParam{std::string("a")}, TypedParam{}})},
       "text", "[1,\"a\",null]"},
      {TypedParam{ParamJson{Json::parse(R"({"a":[1,2]})")}}, "text", R"({"a":[1,2]})"},
      {TypedParam{ParamEjson{Json::parse(R"({"$oid":"00ff"})")}}, "text", R"({"$oid":"00ff"})"},
  };
}

TEST_F(SqliteTest, EveryParameterVariantBindsToItsNaturalStorageClass) {
  // `v` has no declared type, so no column affinity converts what is bound, and typeof(v) shows
  // the storage class that the binding itself chose.
  write("CREATE TABLE vals (id INTEGER PRIMARY KEY, v)");
  const std::vector<BindCase> cases = bind_cases();
  // A new case in bind_cases needs this number and the row count at the end of the test raised
  // together.
  ASSERT_EQ(cases.size(), std::size_t{18});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(write("INSERT INTO vals (id, v) VALUES (?, ?)",
                    {TypedParam{static_cast<std::int64_t>(i)}, cases[i].param}),
              1u);
    // Selecting with the same parameter finds the row again (the bound forms are stable).
    const QueryResult back = read("SELECT typeof(v), v FROM vals WHERE id = ?1 AND v IS ?2",
                                  {TypedParam{static_cast<std::int64_t>(i)}, cases[i].param});
    // The query compares with IS because `v = NULL` is never true in SQL. With `=` the first case,
    // the null one, would find no row.
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows.cell_json(0, 0), cases[i].storage_class);
    EXPECT_EQ(back.rows.cell_json(0, 1), cases[i].value);
  }
  EXPECT_EQ(read("SELECT COUNT(*) FROM vals").rows.cell_json(0, 0), 18);
}

// Follows one table through its life, and checks the change count of each write as well as the
// column descriptions of a read.
TEST_F(SqliteTest, CreateInsertSelectUpdateDeleteCountRows) {
  // A CREATE TABLE changes no rows, so its count is 0.
  EXPECT_EQ(write("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                  "price REAL, data BLOB, note)"),
            0u);
  EXPECT_EQ(write("INSERT INTO items (name, price, data) VALUES (?, ?, ?), (?, ?, ?)",
                  {TypedParam{std::string("pen")}, TypedParam{1.25}, TypedParam{ParamBytes{{0xff}}},
                   TypedParam{std::string("ink")}, TypedParam{std::int64_t{3}}, TypedParam{}}),
            2u);
  const QueryResult rows = read(
      "SELECT id, name, price, data, note, price * 2 AS doubled, "
      "NULL AS nil FROM items ORDER BY id");
  ASSERT_EQ(rows.columns.size(), 7u);
  EXPECT_EQ(rows.total_rows, 2u);
  // Nulls don't blur a kind: `data` holds one blob and one null and is still "bytes". `note` has
  // nothing but nulls in both rows, so its kind is "null" although the column exists in the table.
  const std::vector<std::string> kinds = {"int64", "string", "float64", "bytes", "null", "float64", "null"};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(kind_name(rows.columns[i]), kinds[i]) << rows.columns[i].name;
  }
  EXPECT_EQ(rows.columns[0].type, "INTEGER");
  EXPECT_TRUE(rows.columns[0].primary_key);
  EXPECT_TRUE(rows.columns[0].auto_increment);
  EXPECT_FALSE(rows.columns[1].nullable);
  EXPECT_EQ(rows.columns[1].editability, Editability::Native);
  // `doubled` is computed, so there is no table column an edit could be written to. Having no
  // declared type either, it is described by its values as REAL.
  EXPECT_EQ(rows.columns[5].editability, Editability::Readonly);
  EXPECT_EQ(rows.columns[5].type, "REAL");
  // "/w==" is the base64 form of the single byte 0xff, and 2.5 is 1.25 * 2.
  EXPECT_EQ(row_json(rows.rows, 0), Json::parse(R"([1, "pen", 1.25, "/w==", null, 2.5, null])"));
  // 3 stored in a REAL column comes back as a real: the column's affinity converted it.
  EXPECT_EQ(rows.rows.cell_json(1, 2), 3.0);

  // Both prices, 1.25 and 3.0, are above 1, so two rows change.
  EXPECT_EQ(write("UPDATE items SET note = ? WHERE price > ?",
                  {TypedParam{std::string("x")}, TypedParam{std::int64_t{1}}}),
            2u);
  // A condition that matches nothing is no error and answers 0.
  EXPECT_EQ(write("UPDATE items SET note = 'y' WHERE id = 99"), 0u);
  EXPECT_EQ(write("DELETE FROM items WHERE name = ?", {TypedParam{std::string("pen")}}), 1u);
  EXPECT_EQ(read("SELECT COUNT(*) AS n FROM items").rows.cell_json(0, 0), 1);
}

TEST_F(SqliteTest, ColumnKindsFollowTheValuesAndThenTheDeclaredType) {
  write("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n NUMERIC, loose)");
  // No rows: the declared types decide; NUMERIC and an undeclared column are unknown.
  const QueryResult empty = read("SELECT i, r, s, b, n, loose, 1 + 1 AS e FROM t");
  const std::vector<std::string> declared = {"int64",   "float64", "string", "bytes",
                                             "variant", "variant", "variant"};
  for (std::size_t i = 0; i < declared.size(); ++i) {
    EXPECT_EQ(kind_name(empty.columns[i]), declared[i]) << empty.columns[i].name;
  }
  // With rows present the values decide. `n` is NUMERIC but holds 5 and 6, so it becomes int64,
  // while `loose` mixes 'a' with 7 and stays a variant of type ANY.
  write("INSERT INTO t VALUES (1, 2, 'x', x'00', 5, 'a'), (2, 3, 'y', x'01', 6, 7)");
  const QueryResult mixed = read("SELECT i, n, loose, 'txt' AS lit FROM t");
  EXPECT_EQ(kind_name(mixed.columns[0]), "int64");
  EXPECT_EQ(kind_name(mixed.columns[1]), "int64");
  EXPECT_EQ(kind_name(mixed.columns[2]), "variant");
  EXPECT_EQ(mixed.columns[2].type, "ANY");
  EXPECT_EQ(kind_name(mixed.columns[3]), "string");
  EXPECT_EQ(mixed.columns[3].type, "TEXT");
}

// The parameters are dealt out over the statements in order: 3 goes to the first INSERT, 1 and 2
// to the second. The trailing comment and the last semicolon don't count as a further statement,
// so the SELECT still gives the result.
TEST_F(SqliteTest, ATextOfSeveralStatementsRunsAsAScript) {
  const QueryResult result = read(
      "CREATE TABLE s (v); INSERT INTO s VALUES (?); INSERT INTO s VALUES (?), (?);"
      " -- the result is the last statement's\n SELECT v FROM s ORDER BY v;",
      {TypedParam{std::int64_t{3}}, TypedParam{std::int64_t{1}}, TypedParam{std::int64_t{2}}});
  EXPECT_EQ(testing::rows_json(result.rows), Json(std::vector<std::vector<Json>>{{1}, {2}, {3}}));
  // The count is the sum over the script. The UPDATE changes 3 rows, turning 1, 2, 3 into 2, 3, 4,
  // and the DELETE removes the 4, which makes 3 + 1 = 4.
  EXPECT_EQ(write("UPDATE s SET v = v + 1; DELETE FROM s WHERE v = 4"), 4u);
  // A write sent through the read path has no columns, and total_rows carries its change count
  // instead.
  const QueryResult write_as_read = read("INSERT INTO s VALUES (9)");
  EXPECT_TRUE(write_as_read.columns.empty());
  EXPECT_EQ(write_as_read.total_rows, 1u);
  // A text with nothing to run gives an empty result and no error.
  EXPECT_EQ(read("  -- nothing\n ; ").total_rows, 0u);
}

TEST_F(SqliteTest, ParameterCountsMustMatchBeforeAnythingRuns) {
  write("CREATE TABLE p (v)");
  expect_app_error([&] { write("INSERT INTO p VALUES (?)"); }, AppErrorKind::VALID_002,
                   "The statement expects 1 parameters but 0 were given");
  expect_app_error(
      [&] {
        // The message counts the placeholders of the whole script, 1 + 1 = 2, against the three
        // values given.
        write("INSERT INTO p VALUES (?); INSERT INTO p VALUES (?)",
              {TypedParam{std::int64_t{1}}, TypedParam{std::int64_t{2}}, TypedParam{std::int64_t{3}}});
      },
      AppErrorKind::VALID_002, "The statement expects 2 parameters but 3 were given");
  // The second statement was refused before it ran, the first had already run.
  EXPECT_EQ(read("SELECT COUNT(*) FROM p").rows.cell_json(0, 0), 1);
}

TEST_F(SqliteTest, PaginationWrapsTheStatementAsAWindow) {
  write("CREATE TABLE n (v INTEGER)");
  write(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 25) "
      "INSERT INTO n SELECT x FROM c");
  // The arguments 10 and 10 are limit and offset. `v > 5` leaves 6 to 25, skipping ten drops 6 to
  // 15, and the page holds 16 to 25. The page number is counted from one: 10 / 10 + 1 = 2.
  const QueryResult page = handle->lock()->execute_read_with_pagination(
      "SELECT v FROM n WHERE v > ? ORDER BY v;", {TypedParam{std::int64_t{5}}}, 10, 10);
  ASSERT_EQ(page.rows.size(), 10u);
  EXPECT_EQ(page.rows.cell_json(0, 0), 16);
  EXPECT_EQ(page.rows.cell_json(page.rows.size() - 1, 0), 25);
  EXPECT_EQ(page.page_size, 10u);
  EXPECT_EQ(page.page, 2u);
  // What follows the statement, or a line comment at its end, stays outside the window.
  for (const char* sql :
       {"SELECT v FROM n ORDER BY v; -- first rows", "SELECT v FROM n ORDER BY v -- first rows",
        "SELECT v FROM n ORDER BY v /* a */ ; ; \n"}) {
    // A line comment left at the end of the wrapped text would swallow whatever the window adds
    // behind it on the same line.
    const QueryResult first = handle->lock()->execute_read_with_pagination(sql, {}, 3, 0);
    EXPECT_EQ(testing::rows_json(first.rows), Json(std::vector<std::vector<Json>>{{1}, {2}, {3}})) << sql;
  }
  // The error names the caller's own first word, so a syntax mistake isn't reported in terms of
  // the text wrapped around it.
  expect_app_error([&] { handle->lock()->execute_read_with_pagination("SELEC v", {}, 3, 0); },
                   AppErrorKind::QUERY_001, "near \"SELEC\": syntax error");
}

TEST_F(SqliteTest, StreamingDeliversChunksWithTheColumnsEach) {
  write("CREATE TABLE n (v INTEGER)");
  write(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 7) "
      "INSERT INTO n SELECT x FROM c");
  std::vector<std::size_t> sizes;
  auto provider = handle->lock();
  provider->execute_read_streaming(
      "SELECT v FROM n ORDER BY v", {}, 3,
      [&](const QueryResult& chunk) {
        // ASSERT_EQ leaves just this callback, not the test. A chunk that fails here doesn't
        // record its size, so the comparison of `sizes` fails too.
        ASSERT_EQ(chunk.columns.size(), 1u);
        EXPECT_EQ(chunk.columns[0].name, "v");
        sizes.push_back(chunk.rows.size());
      },
      std::nullopt);
  // Seven rows in chunks of three: two full ones, then the one row that is left.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 1}));

  sizes.clear();
  provider->execute_open_table_stream(
      "SELECT v FROM n WHERE v > 100", {}, 3,
      [&](const QueryResult& chunk) { sizes.push_back(chunk.rows.size()); }, QueryId("q-empty"));
  // An empty result still calls back once, with 0 rows, so a receiver hears of a query that found
  // nothing.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0}));

  int calls = 0;
  expect_app_error(
      [&] {
        provider->execute_read_streaming(
            "SELECT v FROM n", {}, 2,
            [&](const QueryResult&) {
              // The exception must reach the caller with its kind and text unchanged, and must end
              // the stream. Seven rows in chunks of two would take four calls, so a count of 1
              // proves that no chunk followed the failure.
              ++calls;
              throw AppError(AppErrorKind::EXPORT_001, "disk full");
            },
            std::nullopt);
      },
      AppErrorKind::EXPORT_001, "disk full");
  EXPECT_EQ(calls, 1);
}

TEST_F(SqliteTest, EngineErrorsKeepSqliteText) {
  write("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  write("CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id))");
  write("INSERT INTO parent VALUES (1)");
  expect_app_error([&] { read("SELEC 1"); }, AppErrorKind::QUERY_001, "near \"SELEC\": syntax error");
  // The text comes from the live connection and names the column, where the generic text of the
  // code would say no more than "constraint failed".
  expect_app_error([&] { write("INSERT INTO parent VALUES (1)"); }, AppErrorKind::QUERY_004,
                   "UNIQUE constraint failed: parent.id");
  // Foreign keys are enforced on every connection.
  expect_app_error([&] { write("INSERT INTO child VALUES (1, 42)"); }, AppErrorKind::QUERY_004,
                   "FOREIGN KEY constraint failed");
  // A missing table is found while the statement is being prepared, and has the same kind as a
  // syntax error.
  expect_app_error([&] { read("SELECT * FROM missing"); }, AppErrorKind::QUERY_001, "no such table: missing");
}

TEST_F(SqliteTest, ExplainAnswersThePlanAsATree) {
  write("CREATE TABLE e (id INTEGER PRIMARY KEY, k TEXT)");
  write("CREATE INDEX e_k ON e(k)");
  // The `?` has no value here: a plan can be made without running the statement, so explain
  // doesn't ask for parameters. The closing semicolon is accepted as well.
  const ExplainResult plan =
      handle->lock()->explain("SELECT k FROM e WHERE k = ? UNION ALL SELECT k FROM e ORDER BY 1;");
  EXPECT_EQ(plan.format, ExplainFormat::PlanRows);
  ASSERT_TRUE(plan.tree.has_value());
  EXPECT_EQ(plan.tree->label, "QUERY PLAN");
  ASSERT_FALSE(plan.tree->children.empty());
  // rfind with position 0 tests for a prefix: the raw text must begin with the label of the root
  // node.
  EXPECT_EQ(plan.raw.rfind("QUERY PLAN\n", 0), 0u);
  // `e_k` covers the query because `k`, the one column selected, is in the index itself.
  EXPECT_NE(plan.raw.find("USING COVERING INDEX e_k (k=?)"), std::string::npos) << plan.raw;
  // A nested node: the compound query holds its parts.
  bool nested = false;
  for (const PlanNode& child : plan.tree->children) nested = nested || !child.children.empty();
  EXPECT_TRUE(nested) << plan.raw;

  // Only the plan is ever taken: a second statement is refused, not run.
  expect_app_error([&] { handle->lock()->explain("SELECT 1; DROP TABLE e"); }, AppErrorKind::QUERY_001,
                   "Explain takes exactly one statement");
  // If the DROP had run, this read would fail with "no such table" instead of counting 0 rows.
  EXPECT_EQ(read("SELECT COUNT(*) FROM e").rows.cell_json(0, 0), 0);
  expect_app_error([&] { handle->lock()->explain_analyze("SELECT 1"); }, AppErrorKind::RES_003,
                   "Operation not supported");
}

}  // namespace
}  // namespace quillmere::testing
