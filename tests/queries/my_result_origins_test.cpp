#include <unistd.h>

#include "query_app_fixture.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// On MariaDB too, a read run with a table context is keyed and made editable only by what the
// server says of each result column (the table and column it was read from), and only when the
// whole key is among them: a save never lands in another table's rows, and no column is shown
// editable that a save then refuses (a view's, or one whose row the result cannot name).
class MyResultOriginsTest : public QueryAppTest {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
    // In the connection's own database, where a cell edit looks for its table.
    stem_ = "qm_my_origins_" + std::to_string(::getpid());
    admin_ = add_mariadb(url);
    run("CREATE TABLE " + name("e1") + " (id int PRIMARY KEY, v text, w text)");
    run("CREATE TABLE " + name("e2") + " (id int PRIMARY KEY, v text)");
    run("CREATE TABLE " + name("pair") + " (a int, b int, v text, PRIMARY KEY (a, b))");
    run("CREATE VIEW " + name("ev") + " AS SELECT id, v FROM " + name("e1"));
    run("INSERT INTO " + name("e1") + " VALUES (10, 'e1 ten', 'x'), (20, 'e1 twenty', 'y')");
    run("INSERT INTO " + name("e2") + " VALUES (10, 'e2 ten'), (20, 'e2 twenty')");
    run("INSERT INTO " + name("pair") + " VALUES (1, 1, 'p'), (1, 2, 'q')");
  }
  void TearDown() override {
    if (admin_.empty()) return;
    run("DROP VIEW IF EXISTS " + name("ev"));
    run("DROP TABLE IF EXISTS " + name("e1") + ", " + name("e2") + ", " + name("pair"));
  }
  std::string name(const std::string& table) const { return stem_ + "_" + table; }

  Json run(const std::string& sql, Json options = nullptr) {
    return ok("db_queries_execute", {{"connectionId", admin_}, {"query", sql}, {"options", options}});
  }
  Json e1_rows() { return run("SELECT id, v FROM " + name("e1") + " ORDER BY id")["rows"]; }

  std::string stem_, admin_;
};

TEST_F(MyResultOriginsTest, OnlyTheContextTablesOwnColumnsWithItsWholeKeyAreKeysOrEditable) {
  const std::string e1 = "qm." + name("e1"), e2 = name("e2");
  const struct {
    std::string sql;
    std::string table;  // of the context
    // Per result column: "key", "native" or "readonly".
    std::vector<std::string> marks;
  } cases[] = {
      {"SELECT id, v FROM " + e1 + " WHERE id = 10", name("e1"), {"key", "native"}},
      // The server names a derived table's columns as that table's, whatever it reads: nothing
      // says they are the context table's own.
      {"SELECT * FROM (SELECT * FROM " + e1 + ") d WHERE id = 10",
       name("e1"),
       {"readonly", "readonly", "readonly"}},
      {"SELECT id, v FROM " + e2 + " WHERE id = 10", name("e1"), {"readonly", "readonly"}},
      {"SELECT * FROM (SELECT * FROM " + e2 + ") d WHERE id = 10", name("e1"), {"readonly", "readonly"}},
      {"SELECT b.id, b.v FROM " + e1 + " a JOIN " + e2 + " b ON b.id = a.id WHERE a.id = 10",
       name("e1"),
       {"readonly", "readonly"}},
      // One of the table's columns under another's name is not that column.
      {"SELECT w AS id, w AS v FROM " + e1 + " WHERE id = 10", name("e1"), {"readonly", "readonly"}},
      // Without the key no row can be named; with part of it, more than one.
      {"SELECT v FROM " + e1 + " WHERE id = 10", name("e1"), {"readonly"}},
      {"SELECT a, v FROM " + name("pair") + " WHERE b = 1", name("pair"), {"readonly", "readonly"}},
      {"SELECT a, b, v FROM " + name("pair") + " WHERE b = 1", name("pair"), {"key", "key", "native"}},
      // A view has no key to save through.
      {"SELECT id, v FROM " + name("ev") + " WHERE id = 10", name("ev"), {"readonly", "readonly"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const Json before = e1_rows();
    const Json reply = run(c.sql, {{"tableContext", {{"database", "qm"}, {"table", c.table}}}});
    ASSERT_EQ(reply["columns"].size(), c.marks.size()) << reply;
    for (std::size_t i = 0; i < c.marks.size(); ++i) {
      const Json& column = reply["columns"][i];
      EXPECT_EQ(column["primaryKey"], c.marks[i] == "key") << column;
      EXPECT_EQ(column["editability"], c.marks[i] == "readonly" ? "readonly" : "native") << column;
    }
    EXPECT_EQ(e1_rows(), before);
  }
  // The grid's own page of the view and of a table keep the same rule.
  const auto page_marks = [&](const std::string& table) {
    const Json page =
        ok("rows_list", {{"connectionId", admin_}, {"databaseName", "qm"}, {"table", name(table)}});
    std::vector<std::string> marks;
    for (const Json& column : page["columns"])
      marks.push_back(column["primaryKey"] == true ? "key" : column["editability"].get<std::string>());
    return marks;
  };
  EXPECT_EQ(page_marks("ev"), (std::vector<std::string>{"readonly", "readonly"}));
  EXPECT_EQ(page_marks("e1"), (std::vector<std::string>{"key", "native", "native"}));
}

// A cell shown editable saves into the row it was shown from.
TEST_F(MyResultOriginsTest, AnEditableCellSavesIntoItsOwnRow) {
  const Json reply = run("SELECT id, v FROM " + name("e1") + " WHERE id = 20",
                         {{"tableContext", {{"database", "qm"}, {"table", name("e1")}}}});
  ASSERT_EQ(reply["columns"][1]["editability"], "native") << reply;
  EXPECT_EQ(ok("rows_update_cell", {{"connectionId", admin_},
                                    {"table", name("e1")},
                                    {"rowId", reply["rows"][0][0]},
                                    {"column", "v"},
                                    {"newValue", "saved"},
                                    {"databaseType", "mariadb"}}),
            1);
  EXPECT_EQ(e1_rows(), Json::parse(R"([[10,"e1 ten"],[20,"saved"]])"));
}

}  // namespace
}  // namespace quillmere::testing
