// Checks the recogniser against PostgreSQL's own parser (libpg_query, used here only): over a
// corpus of PostgreSQL statements the recogniser and the splitter must agree with it on the number
// of statements, and the classifier on whether a single statement is read-only.

#include "sql/postgres_oracle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/sql/script_splitter.h"
#include "support/sql/sql_classifier.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {
namespace {

std::vector<std::string> load_corpus() {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/tests/fixtures/sql/postgres_corpus.sql");
  std::vector<std::string> cases;
  std::string line;
  bool in_case = false;
  while (std::getline(in, line)) {
    if (line == "----") {
      cases.emplace_back();
      in_case = true;
    } else if (in_case) {
      if (!cases.back().empty()) cases.back() += '\n';
      cases.back() += line;
    }
  }
  return cases;
}

TEST(PostgresOracle, AgreesWithPostgresParser) {
  const std::vector<std::string> corpus = load_corpus();
  ASSERT_GE(corpus.size(), 300u);
  std::size_t rejected = 0;
  for (const std::string& sql : corpus) {
    const auto tree = postgres_oracle::parse(sql);
    const StatementClassification mine = classify_sql_statement(sql, SqlDialect::Postgres);
    if (!tree) {
      ++rejected;
      EXPECT_FALSE(mine.is_read_only) << "PostgreSQL rejects: " << sql;
      EXPECT_FALSE(inspect_query_for_limit(sql, SqlDialect::Postgres).is_single_read_query) << sql;
      continue;
    }
    const auto stmts = postgres_oracle::statements(*tree);
    const RecognisedSql recognised = recognise_sql(sql, SqlDialect::Postgres);
    ASSERT_TRUE(recognised.understood) << "not understood: " << sql;
    EXPECT_EQ(recognised.statements.size(), stmts.size()) << sql;
    EXPECT_EQ(split_sql_script(sql, SqlStyle::Postgres).size(), stmts.size()) << sql;
    const bool expected = stmts.size() == 1 && postgres_oracle::read_only(stmts[0]["stmt"]);
    EXPECT_EQ(mine.is_read_only, expected) << sql;
  }
  // The corpus keeps a few texts PostgreSQL rejects, and stays mostly valid.
  EXPECT_GT(rejected, 0u);
  EXPECT_LT(rejected, corpus.size() / 10);
}

}  // namespace
}  // namespace quillmere
