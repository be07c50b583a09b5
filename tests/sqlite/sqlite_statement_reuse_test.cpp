#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "sqlite_test_db.h"
#include "support/expect_app_error.h"
#include "support/result_rows_json.h"

namespace quillmere::testing {
namespace {

ParamList values(std::initializer_list<TypedParam> params) { return ParamList(params); }

TypedParam number(std::int64_t value) { return TypedParam{value}; }
TypedParam text(const char* value) { return TypedParam{std::string(value)}; }

// An INSERT run again with the same text (an import's batches) takes each run's own values, stores
// nothing of a run that failed, and writes to the table as it is at that run, also when it was
// made anew in between.
TEST_F(SqliteTest, AnInsertRunAgainTakesEachRunsValuesAndTheTableAsItIsNow) {
  const std::string insert = "INSERT INTO t (a, b) VALUES (?, ?), (?, ?)";
  write("CREATE TABLE t (a INTEGER UNIQUE, b TEXT)");
  EXPECT_EQ(write(insert, values({number(1), text("x"), number(2), text("y")})), 2u);
  EXPECT_EQ(write(insert, values({number(3), text("z"), number(4), TypedParam{}})), 2u);
  expect_app_error(
      [&] {
        write(insert, values({number(5), text("p"), number(1), text("dup")}));
      },
      AppErrorKind::QUERY_004, "UNIQUE constraint failed: t.a");
  expect_app_error(
      [&] {
        write(insert, values({number(6), text("q"), number(7)}));
      },
      AppErrorKind::VALID_002, "The statement expects 4 parameters but 3 were given");
  EXPECT_EQ(write(insert, values({number(6), text("q"), number(7), text("r")})), 2u);
  EXPECT_EQ(rows_json(read("SELECT a, b FROM t ORDER BY a").rows),
            Json::parse(R"([[1,"x"],[2,"y"],[3,"z"],[4,null],[6,"q"],[7,"r"]])"));

  write("DROP TABLE t");
  write("CREATE TABLE t (b INTEGER, a TEXT, c TEXT DEFAULT 'd')");
  EXPECT_EQ(write(insert, values({number(8), text("9"), number(10), text("11")})), 2u);
  EXPECT_EQ(rows_json(read("SELECT a, b, c FROM t ORDER BY b").rows),
            Json::parse(R"([["8",9,"d"],["10",11,"d"]])"));
}

}  // namespace
}  // namespace quillmere::testing
