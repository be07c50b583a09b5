#include <unistd.h>

#include "query_app_fixture.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// A read run with a table context is keyed and made editable only by what the server says of
// each result column (the table and column it was read from), never by a column name that the
// context's table happens to have too.
class PgResultOriginsTest : public QueryAppTest {
 protected:
  void SetUp() override {
    QM_REQUIRE_TEST_SERVER(url_, "QM_TEST_PG_URL");
    schema_ = "qm_origins_" + std::to_string(::getpid());
    admin_ = add_postgres(url_ + "?sslmode=require");
    run("CREATE SCHEMA " + schema_);
    run("CREATE TABLE " + schema_ + ".e1 (id int PRIMARY KEY, v text, w text)");
    run("CREATE TABLE " + schema_ + ".e2 (id int PRIMARY KEY, v text)");
    run("INSERT INTO " + schema_ + ".e1 VALUES (10, 'e1 ten', 'x'), (20, 'e1 twenty', 'y')");
    run("INSERT INTO " + schema_ + ".e2 VALUES (10, 'e2 ten'), (20, 'e2 twenty')");
  }
  void TearDown() override {
    if (!admin_.empty()) run("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  Json run(const std::string& sql, Json options = nullptr) {
    return ok("db_queries_execute", {{"connectionId", admin_}, {"query", sql}, {"options", options}});
  }
  Json e1_rows() { return run("SELECT id, v FROM " + schema_ + ".e1 ORDER BY id")["rows"]; }

  // What a grid does with a read: a column marked as the key and an editable column "v" save the
  // first row's new value through that key into the context's table. Answers whether it saved.
  bool save_as_the_grid_would(const Json& reply) {
    const Json& columns = reply["columns"];
    std::optional<std::size_t> key, v;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i]["primaryKey"] == true) key = i;
      if (columns[i]["name"] == "v" && columns[i]["editability"] != "readonly") v = i;
    }
    if (!key || !v) return false;
    ok("rows_update_cell", {{"connectionId", admin_},
                            {"table", schema_ + ".e1"},
                            {"rowId", reply["rows"][0][*key]},
                            {"column", "v"},
                            {"newValue", "saved"},
                            {"databaseType", "postgresql"}});
    return true;
  }

  std::string url_, schema_, admin_;
};

TEST_F(PgResultOriginsTest, OnlyTheContextTablesOwnColumnsAreKeysOrEditable) {
  const Json context = {
      {"tableContext",
       {{"database", run("SELECT current_database()")["rows"][0][0]}, {"table", schema_ + ".e1"}}}};
  const std::string e1 = schema_ + ".e1", e2 = schema_ + ".e2";
  const struct {
    std::string sql;
    // Per result column: "key", "native" or "readonly".
    std::vector<std::string> marks;
  } cases[] = {
      {"SELECT id, v FROM " + e1 + " WHERE id = 10", {"key", "native"}},
      {"SELECT id, v FROM " + e2 + " WHERE id = 10", {"readonly", "readonly"}},
      {"SELECT * FROM " + e2 + " WHERE id = 10", {"readonly", "readonly"}},
      {"SELECT " + e2 + ".id, " + e1 + ".v FROM " + e2 + " JOIN " + e1 + " ON " + e1 + ".id = " + e2 +
           ".id WHERE " + e2 + ".id = 10",
       // e1's own v, but without e1's key no row of it can be named for a save.
       {"readonly", "readonly"}},
      {"SELECT b.id, b.v FROM " + e1 + " a JOIN " + e2 + " b ON b.id = a.id WHERE a.id = 10",
       {"readonly", "readonly"}},
      // One of the table's columns under another's name is not that column.
      {"SELECT w AS id, w AS v FROM " + e1 + " WHERE id = 10", {"readonly", "readonly"}},
      {"SELECT id, v FROM (SELECT * FROM " + e2 + ") d WHERE id = 10", {"readonly", "readonly"}},
  };
  Json paged = context;
  paged["limit"] = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    for (const Json& options : {context, paged}) {
      const Json before = e1_rows();
      const Json reply = run(c.sql, options);
      ASSERT_EQ(reply["columns"].size(), c.marks.size()) << reply;
      for (std::size_t i = 0; i < c.marks.size(); ++i) {
        const Json& column = reply["columns"][i];
        EXPECT_EQ(column["primaryKey"], c.marks[i] == "key") << column;
        EXPECT_EQ(column["editability"], c.marks[i] == "readonly" ? "readonly" : "native") << column;
      }
      const bool saved = save_as_the_grid_would(reply);
      EXPECT_EQ(saved, c.marks[0] == "key");
      Json expected = before;
      if (saved) expected[0][1] = "saved";
      // A save lands in the row it was shown from, or nowhere.
      EXPECT_EQ(e1_rows(), expected);
      run("UPDATE " + e1 + " SET v = 'e1 ten' WHERE id = 10");
    }
  }
  EXPECT_EQ(run("SELECT id, v FROM " + e2 + " ORDER BY id")["rows"],
            Json::parse(R"([[10,"e2 ten"],[20,"e2 twenty"]])"));
}

}  // namespace
}  // namespace quillmere::testing
