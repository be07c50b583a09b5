/*
 * Takes values of types whose text form is easily altered through display, saving and SQL export.
 * For a case, psql first reads the stored text as the reference; the app then shows the value,
 * writes the shown value back and exports the table, and the row is deleted and restored from the
 * file. After the update and after the replay psql reads the value again, independently of the
 * app's own conversions. The steps build on one another, so their order matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "export_app.h"
#include "export_test_util.h"
#include "support/pg_connection_config.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// Values whose text psql shows in the session's own form (the scale a numeric was given, the
// IntervalStyle, lc_monetary, the time zone of a range's bounds): each is shown as psql shows it,
// saved back as shown, and exported as SQL that psql replays, and the stored text is the same
// after each step.
class PgValueTableTest : public ExportApp {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_PG_URL");
    const std::optional<Json> config = pg_connection_config(url_);
    ASSERT_TRUE(config) << url_;
    schema_ = "qm_values_" + std::to_string(::getpid());
    id_ = connect({{"name", schema_}, {"type", "postgresql"}, {"config", *config}});
    execute(id_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    execute(id_, "CREATE SCHEMA " + schema_);
  }
  void TearDown() override {
    if (!id_.empty()) execute(id_, "DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  // psql's unaligned output of one query, its last line break dropped.
  std::string psql(const std::string& sql) const {
    const std::string file = path("psql.out");
    const std::string command = "psql -X -A -t -q '" + url_ + "' -c \"" + sql + "\" > '" + file + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_file(file);
    std::string text = read_file(file);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // Gives the status of std::system, 0 only when psql ran the whole file. No search path is set,
  // so the file has to name the table with its schema.
  int replay(const std::string& file) const {
    const std::string command =
        "psql -q -X -v ON_ERROR_STOP=1 '" + url_ + "' -f '" + file + "' >/dev/null 2>" + file + ".err";
    return std::system(command.c_str());
  }

  std::string url_, schema_, id_;
};

TEST_F(PgValueTableTest, EachValueIsShownAsPsqlShowsItAndComesBackUnchanged) {
  // The literal is pasted into the INSERT as it stands, which is why texts such as 'NaN' bring
  // their own quotes. Numbers like 0.10 and 2.500 would lose their trailing zeros if they passed
  // through a double.
  const struct {
    std::string type;
    std::string literal;
  } cases[] = {
      {"numeric", "0.10"},
      {"numeric(12,2)", "1.10"},
      {"numeric", "12345678901234567890.123"},
      {"numeric", "1e30"},
      {"numeric", "-1e-21"},
      {"numeric", "2.500"},
      {"numeric", "0.000"},
      {"numeric", "'NaN'"},
      {"numeric(38,0)", "99999999999999999999999999999999999999"},
      {"numeric[]", "'{2.500,0.10,NULL}'"},
      {"interval", "'-1 days +02:00:00'"},
      {"interval", "'1 year 2 mons 3 days 04:05:06.5'"},
      {"money", "-1234.56"},
      {"tstzrange", "'[2024-01-01 00:00:00+00,2024-01-02 10:30:00+00)'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.literal);
    const std::string table = schema_ + ".t" + std::to_string(++n);
    execute(id_, "CREATE TABLE " + table + " (id int PRIMARY KEY, v " + c.type + ")");
    execute(id_, "INSERT INTO " + table + " VALUES (1, " + c.literal + ")");
    const std::string stored = psql("SELECT v FROM " + table);

    const Json shown = execute(id_, "SELECT v FROM " + table)["rows"][0][0];
    // An array arrives as a JSON array of texts with null for NULL, so it cannot be compared with
    // psql's {2.500,0.10,NULL}. The other types arrive as the very text psql prints.
    if (c.type.ends_with("[]")) {
      EXPECT_EQ(shown, Json::parse(R"(["2.500","0.10",null])"));
    } else {
      EXPECT_EQ(shown, stored);
    }
    const Json page = ok("rows_list", {{"connectionId", id_}, {"databaseName", "qm"}, {"table", table}});
    // The page holds all columns, id first, so v is at index 1; the query above selected v alone
    // and has it at 0.
    EXPECT_EQ(page["rows"][0][1], shown) << page;

    // Sends back exactly what was shown, as when a user saves a cell without changing it.
    ok("rows_update_cell", {{"connectionId", id_},
                            {"table", table},
                            {"rowId", 1},
                            {"column", "v"},
                            {"newValue", shown},
                            {"databaseType", "postgresql"}});
    EXPECT_EQ(psql("SELECT v FROM " + table), stored);

    const std::string file = path("t" + std::to_string(n) + ".sql");
    ok("exports_table", {{"connectionId", id_},
                         {"databaseName", "qm"},
                         {"table", table},
                         {"format", "sql"},
                         {"options", {{"filePath", file}}}});
    // The table stays, as the export was made without its schema; the row must go, or the replayed
    // INSERT would break the primary key.
    execute(id_, "DELETE FROM " + table);
    ASSERT_EQ(replay(file), 0) << read_file(file + ".err") << "\n" << read_file(file);
    EXPECT_EQ(psql("SELECT v FROM " + table), stored) << read_file(file);
  }
}

}  // namespace
}  // namespace quillmere::testing
