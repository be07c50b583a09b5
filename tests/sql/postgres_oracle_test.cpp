// Checks the recogniser against PostgreSQL's own parser (libpg_query, used here only): over a
// corpus of PostgreSQL statements both must agree on the number of statements and, statement
// kind by statement kind, on whether a single statement is read-only.

#include <gtest/gtest.h>
#include <pg_query.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/sql/sql_classifier.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {
namespace {

struct ParseResult {
  explicit ParseResult(const std::string& sql) : result(pg_query_parse(sql.c_str())) {}
  ~ParseResult() { pg_query_free_parse_result(result); }
  ParseResult(const ParseResult&) = delete;
  ParseResult& operator=(const ParseResult&) = delete;
  PgQueryParseResult result;
};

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

// Whether a parse-tree node holds a row lock, a SELECT INTO or a data-changing statement.
bool holds_writes(const nlohmann::json& node) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if (key == "lockingClause" || key == "intoClause" || key == "InsertStmt" || key == "UpdateStmt" ||
          key == "DeleteStmt" || key == "MergeStmt")
        return true;
      if (holds_writes(value)) return true;
    }
  } else if (node.is_array()) {
    for (const auto& value : node) {
      if (holds_writes(value)) return true;
    }
  }
  return false;
}

bool explain_runs_statement(const nlohmann::json& explain) {
  for (const auto& option : explain.value("options", nlohmann::json::array())) {
    const auto& def = option["DefElem"];
    if (def.value("defname", "") != "analyze") continue;
    if (!def.contains("arg")) return true;
    const auto& arg = def["arg"];
    if (arg.contains("String")) {
      std::string v = arg["String"].value("sval", "");
      for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return v != "false" && v != "off";
    }
    if (arg.contains("Integer")) return arg["Integer"].value("ival", 0) != 0;
    if (arg.contains("Boolean")) return arg["Boolean"].value("boolval", false);
    return true;
  }
  return false;
}

// The read-only verdict for one statement, by the classifier's table of statement kinds.
bool read_only(const nlohmann::json& stmt) {
  if (stmt.contains("SelectStmt")) return !holds_writes(stmt["SelectStmt"]);
  if (stmt.contains("VariableShowStmt")) return true;
  if (stmt.contains("ExplainStmt")) {
    const auto& explain = stmt["ExplainStmt"];
    return !explain_runs_statement(explain) || read_only(explain["query"]);
  }
  return false;
}

TEST(PostgresOracle, AgreesWithPostgresParser) {
  const std::vector<std::string> corpus = load_corpus();
  ASSERT_GE(corpus.size(), 300u);
  std::size_t rejected = 0;
  for (const std::string& sql : corpus) {
    ParseResult parsed(sql);
    const StatementClassification mine = classify_sql_statement(sql, SqlDialect::Postgres);
    if (parsed.result.error) {
      ++rejected;
      EXPECT_FALSE(mine.is_read_only) << "PostgreSQL rejects: " << sql;
      EXPECT_FALSE(inspect_query_for_limit(sql, SqlDialect::Postgres).is_single_read_query) << sql;
      continue;
    }
    const auto tree = nlohmann::json::parse(parsed.result.parse_tree);
    const auto stmts = tree.value("stmts", nlohmann::json::array());
    const RecognisedSql recognised = recognise_sql(sql, SqlDialect::Postgres);
    ASSERT_TRUE(recognised.understood) << "not understood: " << sql;
    EXPECT_EQ(recognised.statements.size(), stmts.size()) << sql;
    const bool expected = stmts.size() == 1 && read_only(stmts[0]["stmt"]);
    EXPECT_EQ(mine.is_read_only, expected) << sql;
  }
  // The corpus keeps a few texts PostgreSQL rejects, and stays mostly valid.
  EXPECT_GT(rejected, 0u);
  EXPECT_LT(rejected, corpus.size() / 10);
}

}  // namespace
}  // namespace quillmere
