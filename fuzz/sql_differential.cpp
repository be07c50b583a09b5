// Differential check of the PostgreSQL reading against PostgreSQL's own parser (libpg_query):
// statement texts are built from a small token grammar chosen by the input bytes, and wherever
// the server parses a text, our splitter must find as many statements, and our classifier may
// call it read-only only when it is one statement that does not write.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sql/postgres_oracle.h"
#include "support/error/app_error.h"
#include "support/sql/script_splitter.h"
#include "support/sql/sql_classifier.h"

namespace {

// Pieces of PostgreSQL text: keywords, whole statements, every string, identifier and comment
// form, the white space the lexers read differently, EXPLAIN option lists, data-changing common
// table expressions, routine bodies and dollar tags.
constexpr std::string_view kPieces[] = {
    "SELECT ",
    "SELECT 1",
    " FROM t",
    "DELETE FROM t",
    "UPDATE t SET a = 1",
    "INSERT INTO t VALUES (1)",
    " RETURNING *",
    "WITH c AS (",
    ") SELECT * FROM c",
    "TABLE t",
    "VALUES (1)",
    " UNION SELECT 1",
    " FOR UPDATE",
    " INTO x",
    "SHOW x",
    "EXPLAIN ",
    "EXPLAIN ANALYZE ",
    "EXPLAIN ANALYSE ",
    "EXPLAIN (",
    "ANALYZE",
    "ANALYSE",
    "analyse",
    "\"analyze\"",
    "\"ANALYZE\"",
    "\"analyse\"",
    " true",
    " false",
    " off",
    " 0",
    " 1",
    " 'off'",
    " \"off\"",
    ", ",
    "costs off",
    "VERBOSE ",
    ")",
    "(",
    ";",
    " ",
    "\n",
    "\r",
    "\t",
    "\v",
    "\f",
    "\xc2\xa0",
    "\xe3\x80\x80",
    "\xc3\xa9",
    "E",
    "e",
    "U&",
    "B",
    "X",
    "N",
    "x",
    "a",
    "1",
    ".",
    "'",
    "''",
    "\\",
    "\\'",
    "\"",
    "$",
    "$$",
    "$a$",
    "$\xc3\xa9$",
    "$1",
    "--",
    "-- c",
    "/*",
    "*/",
    "/* c */",
    "/*!",
    "CREATE FUNCTION f() RETURNS int LANGUAGE sql ",
    "CREATE OR REPLACE PROCEDURE p() ",
    "BEGIN ATOMIC ",
    "BEGIN",
    "ATOMIC",
    " END",
    "CASE WHEN true THEN 1 END",
    "CREATE RULE r AS ON INSERT TO t DO (",
    "COMMIT",
    "E'",
    "e'",
    "U&'",
    "U&\"",
    " UESCAPE '!'",
    "E'\\'",
    "'a'\n'",
    "SELECT $a$;DELETE FROM t;$a$",
    "SELECT E'\\'; DELETE FROM t; --'",
    "WITH d AS (DELETE FROM t RETURNING *) ",
    " FOR SHARE",
    " LIMIT 1",
    "MERGE INTO t USING s ON true WHEN MATCHED THEN DELETE",
    "DO $$",
    "COPY t FROM STDIN",
    " FETCH FIRST 1 ROWS ONLY",
};

std::string build_text(const std::uint8_t* data, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += kPieces[data[i] % std::size(kPieces)];
  return text;
}

[[noreturn]] void disagree(const std::string& text, const char* what) {
  std::fprintf(stderr, "disagreement with the server's parser: %s\ntext: ", what);
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  if (size > 64) return 0;  // long texts add nothing the grammar's pieces do not
  const std::string text = build_text(data, size);
  const auto tree = postgres_oracle::parse(text);
  if (!tree) return 0;  // the server refuses it: nothing runs
  const auto stmts = postgres_oracle::statements(*tree);
  try {
    if (split_sql_script(text, SqlStyle::Postgres).size() != stmts.size()) {
      disagree(text, "the splitter finds another number of statements");
    }
  } catch (const AppError&) {
    disagree(text, "the splitter refuses a text the server runs");
  }
  const bool server_read_only = stmts.size() == 1 && postgres_oracle::read_only(stmts[0]["stmt"]);
  if (classify_sql_statement(text, SqlDialect::Postgres).is_read_only && !server_read_only) {
    disagree(text, "classified read-only, but the server runs more than one statement or a write");
  }
  if (inspect_query_for_limit(text, SqlDialect::Postgres).is_single_read_query && stmts.size() != 1) {
    disagree(text, "inspected as a single query, but the server runs another number of statements");
  }
  return 0;
}
