#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "export_test_util.h"
#include "support/process_session.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// The program serving JSON lines with a SQLite connection of the test's own.
class ExportCancelOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(out_);
    db_ = (dir_.path() / "shop.db").string();
    const std::string& db = db_;
    const Json created = session_.request(
        "connections_create",
        {{"data",
          {{"name", "shop"}, {"type", "sqlite"}, {"config", {{"type", "sqlite"}, {"filePath", db}}}}}});
    id_ = created.at("ok").value("id", "");
    ASSERT_TRUE(session_.request("connections_connect", {{"id", id_}}).contains("ok"));
    ASSERT_TRUE(
        session_
            .request("db_queries_execute", {{"connectionId", id_},
                                            {"query",
                                             "CREATE TABLE orders (id INTEGER PRIMARY KEY, item TEXT);"
                                             "INSERT INTO orders VALUES (1, 'pen'), (2, 'ink')"}})
            .contains("ok"));
  }

  // The export's arguments, writing to `file` in the export folder.
  Json export_args(const std::string& command, const std::string& file) const {
    const std::string target = (out_ / file).string();
    if (command == "exports_query") {
      return {{"connectionId", id_},
              {"query", "SELECT * FROM orders"},
              {"databaseName", "main"},
              {"format", "csv"},
              {"options", {{"filePath", target}}}};
    }
    if (command == "exports_tables") {
      return {{"connectionId", id_},
              {"databaseName", "main"},
              {"tables", {{{"table", "orders"}, {"filePath", target}}}},
              {"format", "json"}};
    }
    if (command == "exports_database") {
      return {{"connectionId", id_}, {"databaseName", "main"}, {"options", {{"filePath", target}}}};
    }
    return {{"connectionId", id_},
            {"databaseName", "main"},
            {"table", "orders"},
            {"format", "sql"},
            {"options", {{"filePath", target}}}};
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Holds the database's exclusive lock while it lives: the program's reads wait for it (up to
  // its busy timeout), so nothing it exports can end before the lock goes.
  struct ExclusiveLock {
    explicit ExclusiveLock(const std::string& path) {
      EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~ExclusiveLock() {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    sqlite3* db = nullptr;
  };

  TempDir dir_;
  std::string db_;
  fs::path out_ = dir_.path() / "out";
  QuillmereSession session_;
  std::string id_;
};

const char* const kExportCommands[] = {"exports_query", "exports_table", "exports_tables",
                                       "exports_database"};

// The cancel is written with the export, so it often arrives before the export's task has
// started, and always before the export can have ended; either way the export stops.
TEST_F(ExportCancelOrder, ACancelSentRightAfterAnExportStopsItAndLeavesTheEarlierFile) {
  for (const char* command : kExportCommands) {
    SCOPED_TRACE(command);
    const std::string file = std::string(command) + ".out";
    { std::ofstream(out_ / file) << "earlier"; }
    const int exported = 1000, cancelled = 1001;
    {
      const ExclusiveLock lock(db_);
      ASSERT_TRUE(session_.send_line(
          Json{{"id", exported}, {"cmd", command}, {"args", export_args(command, file)}}.dump() + "\n" +
          Json{{"id", cancelled}, {"cmd", "exports_cancel"}, {"args", Json::object()}}.dump() + "\n"));
      const Json cancel_reply = session_.reply(cancelled);
      EXPECT_TRUE(cancel_reply.contains("ok")) << cancel_reply;
    }
    const Json reply = session_.reply(exported);
    ASSERT_TRUE(reply.contains("err")) << reply;
    EXPECT_EQ(reply.at("err").value("code", ""), "QUERY_002") << reply;
    EXPECT_EQ(read_file((out_ / file).string()), "earlier");
  }
  // Nothing but the earlier files: no staged file was left behind.
  EXPECT_EQ(files(), (std::vector<std::string>{"exports_database.out", "exports_query.out",
                                               "exports_table.out", "exports_tables.out"}));
}

TEST_F(ExportCancelOrder, AnExportSentAfterACancelRuns) {
  for (const char* command : kExportCommands) {
    SCOPED_TRACE(command);
    const std::string file = std::string(command) + ".out";
    const int cancelled = session_.send("exports_cancel", Json::object());
    const int exported = session_.send(command, export_args(command, file));
    EXPECT_TRUE(session_.reply(cancelled).contains("ok"));
    const Json reply = session_.reply(exported);
    EXPECT_TRUE(reply.contains("ok")) << reply;
    EXPECT_NE(read_file((out_ / file).string()).find("ink"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillmere::testing
