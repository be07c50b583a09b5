#include "support/sql/postgres_refused_functions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmere {
namespace {

// The name a statement is refused for, as the server's parser reads the call; empty for none.
std::string refused(const std::string& sql) {
  const std::optional<RefusedFunction> found = postgres_refused_function(sql);
  return found ? found->name : "";
}

TEST(PostgresRefusedFunctions, AFunctionIsKnownByWhatTheServerCalls) {
  const struct {
    const char* sql;
    const char* name;
  } cases[] = {
      {"SELECT lo_create(0)", "lo_create"},
      {"SELECT \"lo_create\"(0)", "lo_create"},
      {"SELECT \"pg_catalog\".\"lo_import\"('/etc/hostname')", "lo_import"},
      {"SELECT pg_catalog . /* c */ lo_import ('/x')", "lo_import"},
      {"SELECT U&\"lo_\\0069mport\"('/x')", "lo_import"},
      {"SELECT U&\"lo_!0069mport\" UESCAPE '!' ('/x')", "lo_import"},
      {"SELECT * FROM lo_import('/x')", "lo_import"},
      {"SELECT * FROM ROWS FROM (generate_series(1, 2), pg_ls_dir('.'))", "pg_ls_dir"},
      {"SELECT 1 WHERE EXISTS (SELECT 1 FROM t WHERE a = pg_cancel_backend(1)::int)", "pg_cancel_backend"},
      {"WITH x AS (SELECT pg_reload_conf()) SELECT * FROM x", "pg_reload_conf"},
      {"EXPLAIN SELECT pg_stat_reset()", "pg_stat_reset"},
      {"PREPARE p AS SELECT pg_terminate_backend($1)", "pg_terminate_backend"},
      {"SELECT 1; SELECT PG_ADVISORY_LOCK(1)", "pg_advisory_lock"},
      {"SELECT query_to_xml('SELECT 1', true, false, '')", "query_to_xml"},
      {"SELECT * FROM ts_stat('SELECT v FROM t')", "ts_stat"},
      {"SELECT dblink_exec('x', 'DELETE FROM t')", "dblink_exec"},
      {"SELECT myschema.pg_read_file('x')", "pg_read_file"},
      // Not calls: strings, comments, columns, type names.
      {"SELECT 'lo_import(1)', $$pg_sleep(1)$$ -- pg_sleep(1)", ""},
      {"SELECT lo_import FROM t", ""},
      {"SELECT random(), clock_timestamp(), pg_relation_size('t'), gen_random_uuid()", ""},
      {"SELECT * FROM t TABLESAMPLE SYSTEM (10)", ""},
      // Another server's syntax, read by its tokens.
      {"SELECT pg_sleep(1) FROM t AS OF SYSTEM TIME '-1s' !!", "pg_sleep"},
      {"SELECT \"lo_unlink\" (1) !!", "lo_unlink"},
      {"SELECT 1 !! ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.sql), c.name) << c.sql;
}

TEST(PostgresRefusedFunctions, AUnicodeEscapedNameTheParserCannotReadIsRefused) {
  EXPECT_NE(refused("SELECT U&\"lo\\0069\"(1) !!"), "");
}

TEST(PostgresRefusedFunctions, KindsTellSqlTextFromActs) {
  EXPECT_EQ(postgres_refused_function("SELECT cursor_to_xml('c', 1, true, false, '')")->kind,
            RefusedFunctionKind::RunsSqlText);
  EXPECT_EQ(postgres_refused_function("SELECT pg_sleep(1)")->kind, RefusedFunctionKind::Acts);
  EXPECT_FALSE(postgres_function_refusal("random"));
  EXPECT_FALSE(postgres_function_refusal("count"));
}

}  // namespace
}  // namespace quillmere
