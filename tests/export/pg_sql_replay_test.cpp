/*
 * Creates the tables src and dst with the same columns, fills src, exports it as SQL addressed to
 * dst, runs the file through psql and lets the server compare the two. The app's connection id_
 * does the setup and the comparison, while replay opens a session of its own from url_. Both work
 * in schema_, which SetUp creates and TearDown drops.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "export_app.h"
#include "export_test_util.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// A SQL export of awkward values, replayed by psql into an empty copy of the table, gives back
// every cell of the source.
class PgSqlReplayTest : public ExportApp {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_PG_URL");
    const std::optional<Json> config = pg_connection_config(url_);
    ASSERT_TRUE(config) << url_;
    schema_ = "qm_replay_" + std::to_string(::getpid());
    id_ = connect({{"name", schema_}, {"type", "postgresql"}, {"config", *config}});
    // The name depends on the process id alone, so a run that ended without its TearDown may have
    // left a schema of the same name.
    execute(id_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    execute(id_, "CREATE SCHEMA " + schema_);
  }
  void TearDown() override {
    if (!id_.empty()) execute(id_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  // Runs the file with psql, stopping at the first error; the exit status.
  int replay(const std::string& file) const {
    // ON_ERROR_STOP matters for the result: without it psql goes on after a failed statement and
    // still exits with 0. -X keeps a personal psqlrc out, and the errors go to a file beside the
    // export for the failure message.
    const std::string command = "PGOPTIONS='-c search_path=" + schema_ + "' psql -q -X -v ON_ERROR_STOP=1 '" +
                                url_ + "' -f '" + file + "' >/dev/null 2>" + file + ".err";
    // On POSIX this is a wait status, in which exit code 3 appears as 768, so compare it with 0
    // only.
    return std::system(command.c_str());
  }

  std::string url_, schema_, id_;
};

TEST_F(PgSqlReplayTest, EveryAwkwardCellComesBackFromTheReplayedFile) {
  const std::string columns =
      " (id integer, t text, b bytea, f float8, d numeric(38,0), ia integer[], ta text[], j jsonb)";
  execute(id_, "CREATE TABLE " + schema_ + ".src" + columns);
  execute(id_, "CREATE TABLE " + schema_ + ".dst" + columns);
  // Several cells differ only in how they are written: the array element NULL and the text "NULL",
  // an empty array and one holding an empty text, a JSON null in row 4 and an SQL NULL in row 3.
  execute(id_,
          "INSERT INTO " + schema_ +
              ".src VALUES"
              " (1, E'it''s \\\\ \"q\"\\r\\n', '\\x00ff275c'::bytea, 'NaN', "
              "99999999999999999999999999999999999999,"
              "  '{1,2,NULL}', '{\"a,b\",\"\\\\\\\"\",NULL,\"NULL\"}', '{\"k\": [1, \"x\"]}'),"
              " (2, '', '\\x'::bytea, 'Infinity', -1, '{}', '{}', '\"s\"'),"
              " (3, NULL, NULL, '-Infinity', NULL, NULL, NULL, NULL),"
              " (4, U&'\\+01F600', '\\x27'::bytea, 1.7976931348623157e308, 0, '{-5}', '{\"\"}', 'null')");
  const std::string file = path("src.sql");
  ok("exports_query", {{"connectionId", id_},
                       {"query", "SELECT * FROM " + schema_ + ".src ORDER BY id"},
                       {"databaseName", "qm"},
                       {"format", "sql"},
                       {"options", {{"filePath", file}, {"sqlTableName", schema_ + ".dst"}}}});
  ASSERT_EQ(replay(file), 0) << read_file(file + ".err") << "\n" << read_file(file);
  // IS NOT DISTINCT FROM takes two NULLs as equal, so row 3 counts. PostgreSQL also treats NaN as
  // equal to NaN, so row 1 does too.
  const Json same =
      execute(id_, "SELECT count(*) FROM " + schema_ + ".src s JOIN " + schema_ +
                       ".dst d ON d.id = s.id WHERE s.t IS NOT DISTINCT FROM d.t AND s.b IS NOT "
                       "DISTINCT FROM d.b AND s.f IS NOT DISTINCT FROM d.f AND s.d IS NOT DISTINCT "
                       "FROM d.d AND s.ia IS NOT DISTINCT FROM d.ia AND s.ta IS NOT DISTINCT FROM "
                       "d.ta AND s.j IS NOT DISTINCT FROM d.j");
  EXPECT_EQ(same["rows"][0][0], 4) << read_file(file);
  // The join passes over a row of dst whose id is not in src; counting dst alone would show it.
  EXPECT_EQ(execute(id_, "SELECT count(*) FROM " + schema_ + ".dst")["rows"][0][0], 4);
}

}  // namespace
}  // namespace quillmere::testing
