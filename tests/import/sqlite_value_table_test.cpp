#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "import_app.h"

namespace quillmere::testing {
namespace {

// Values of every storage class in a column without a declared type, in a SQLite file: each is
// shown, saved back as shown, and exported as SQL that the sqlite3 shell replays into a new file,
// and the stored bytes and storage class must be the same after each step.
class SqliteValueTableTest : public ImportApp {
 protected:
  void SetUp() override {
    file_ = (dir_.path() / "values.db").string();
    id_ = connect_sqlite(file_);
    execute(id_, "CREATE TABLE u (id INTEGER PRIMARY KEY, v)");
    execute(
        id_,
        "INSERT INTO u VALUES (1, X'0102'), (2, X''), (3, X'00'), (4, 'AQI='), (5, 'nul' || char(0) || 'x'),"
        " (6, 'cr' || char(13, 10) || 'lf'), (7, char(0)), (8, 42), (9, 1.5), (10, NULL), (11, ''),"
        " (12, X'ff00fe')");
  }

  // What each row stores: its storage class and bytes (hex() reads past a NUL, quote() does not).
  Json stored(const std::string& connection_id, const std::string& table = "u") {
    return execute(connection_id, "SELECT id, typeof(v), hex(v) FROM \"" + table + "\" ORDER BY id")
        .at("rows");
  }
  // Replays the export's rows with the sqlite3 shell into a new file holding an empty table u
  // (the export writes no CREATE of its own), connected; answers its id.
  std::string replayed(const std::string& export_file, const std::string& name) {
    const std::string target = (dir_.path() / (name + ".db")).string();
    const std::string command = "sqlite3 -bail '" + target +
                                "' 'CREATE TABLE u (id INTEGER PRIMARY KEY, v)' && sqlite3 -bail '" + target +
                                "' < '" + export_file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << export_file;
    return connect_sqlite(target);
  }

  std::string file_, id_;
};

TEST_F(SqliteValueTableTest, EveryStorageClassIsShownSavedBackAndReplayedUnchanged) {
  const Json before = stored(id_);
  ASSERT_EQ(before.size(), 12u);

  // Saved back as shown, each cell keeps its class and bytes: a blob shown as Base64 stays that
  // blob, a text that reads as Base64 stays that text.
  const Json shown = execute(id_, "SELECT id, v FROM u ORDER BY id").at("rows");
  for (const Json& row : shown) {
    if (row[1].is_null()) continue;
    ok("rows_update_cell", {{"connectionId", id_},
                            {"table", "u"},
                            {"rowId", row[0]},
                            {"column", "v"},
                            {"newValue", row[1]},
                            {"databaseType", "sqlite"}});
  }
  EXPECT_EQ(stored(id_), before);

  ok("exports_table", {{"connectionId", id_},
                       {"databaseName", "main"},
                       {"table", "u"},
                       {"format", "sql"},
                       {"options", {{"filePath", (dir_.path() / "table.sql").string()}}}});
  EXPECT_EQ(stored(replayed((dir_.path() / "table.sql").string(), "from_table")), before);

  ok("exports_query",
     {{"connectionId", id_},
      {"query", "SELECT * FROM u ORDER BY id"},
      {"databaseName", "main"},
      {"format", "sql"},
      {"options", {{"filePath", (dir_.path() / "query.sql").string()}, {"sqlTableName", "u"}}}});
  EXPECT_EQ(stored(replayed((dir_.path() / "query.sql").string(), "from_query")), before);
}

// A table whose name holds a dot is one table: its cell edits go to it.
TEST_F(SqliteValueTableTest, ACellOfATableNamedWithADotSavesIntoThatTable) {
  execute(id_, "CREATE TABLE \"a.b\" (id INTEGER PRIMARY KEY, v TEXT)");
  execute(id_, "INSERT INTO \"a.b\" VALUES (1, 'old')");
  EXPECT_EQ(ok("rows_update_cell", {{"connectionId", id_},
                                    {"table", "a.b"},
                                    {"rowId", 1},
                                    {"column", "v"},
                                    {"newValue", "new"},
                                    {"databaseType", "sqlite"}}),
            1);
  EXPECT_EQ(execute(id_, "SELECT v FROM \"a.b\"").at("rows"), Json::parse(R"([["new"]])"));
}

}  // namespace
}  // namespace quillmere::testing
