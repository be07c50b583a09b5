/*
 * Checks the history commands of the running program: statistics, paging, deletion, adding,
 * search, and the masking and cutting of stored text. Rows with a chosen id, status or age are
 * written straight into the database, while entries that must pass the program's own checks go
 * through history_add_entry. Expected results rest on the newest-first order, which the ages given
 * to add_row decide.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "saved_queries/app_session.h"

namespace quillmere::testing {
namespace {

class HistoryCommands : public AppSession {
 protected:
  // Rows are added to c1 only, which leaves c2 as the connection with an empty history.
  HistoryCommands() {
    add_connection("c1");
    add_connection("c2");
  }

  // A row of c1 `minutes` ago with the given id, statement, status and duration.
  void add_row(int id, const std::string& statement, const std::string& status = "success", int duration = 1,
               int minutes = 1) {
    // SQLite computes the time from its own UTC clock, so a larger `minutes` makes an older row
    // that lists further down.
    sql(
        fmt::format("INSERT INTO history (id, connection_id, sql, status, duration_ms, executed_at) VALUES "
                    "({}, 'c1', '{}', "
                    "'{}', {}, strftime('%Y-%m-%d %H:%M:%f+00:00', 'now', '-{} minutes'))",
                    id, statement, status, duration, minutes));
  }
};

TEST_F(HistoryCommands, StatisticsCountSuccessesAndErrorsAndAverageEveryRow) {
  add_row(1, "a", "success", 100);
  add_row(2, "b", "error", 50);
  // A timeout counts in the total and the average but as neither success nor failure: 3 queries, 1
  // and 1, and (100 + 50 + 300) / 3 = 150. Comparing dumped text also pins the key order and the
  // form 150.0.
  add_row(3, "c", "timeout", 300);
  EXPECT_EQ(ok("history_get_statistics", {{"connectionId", "c1"}}).dump(),
            R"({"totalQueries":3,"successfulQueries":1,"failedQueries":1,"averageExecutionTime":150.0,)"
            R"("totalExecutionTime":450.0})");
  // Without rows the average is 0.0, not null.
  EXPECT_EQ(ok("history_get_statistics", {{"connectionId", "c2"}}).dump(),
            R"({"totalQueries":0,"successfulQueries":0,"failedQueries":0,"averageExecutionTime":0.0,)"
            R"("totalExecutionTime":0.0})");
}

// The offset moves the page over the whole history, so every entry can be reached.
TEST_F(HistoryCommands, TheOffsetMovesThePageOverTheWholeHistory) {
  for (int i = 1; i <= 20; ++i) add_row(i, "q" + std::to_string(i), "success", 1, i);  // q1 is the newest
  // Offset 3 skips q1 to q3, so a page of five runs from q4 to q8. Ids come back as text although
  // the column was given integers.
  const Json page = ok("history_list", {{"connectionId", "c1"}, {"limit", 5}, {"offset", 3}});
  ASSERT_EQ(page.size(), 5u) << page.dump();
  EXPECT_EQ(page[0]["query"], "q4");
  EXPECT_EQ(page[4]["query"], "q8");
  EXPECT_EQ(page[0]["id"], "4");
  // Only two of the 20 rows lie beyond offset 18, so the page is short.
  const Json last = ok("history_list", {{"connectionId", "c1"}, {"limit", 5}, {"offset", 18}});
  ASSERT_EQ(last.size(), 2u) << last.dump();
  EXPECT_EQ(last[1]["query"], "q20");
  // A negative offset gives an empty page, while a negative limit is an error, as the loop below
  // checks.
  EXPECT_EQ(ok("history_list", {{"connectionId", "c1"}, {"limit", 5}, {"offset", -1}}), Json::array());
  EXPECT_EQ(ok("history_list_recent").size(), 10u);
  for (const char* command : {"history_list", "history_search", "history_list_recent"}) {
    const Json refused = err(command, {{"connectionId", "c1"}, {"searchTerm", ""}, {"limit", -1}});
    EXPECT_EQ(refused["code"], "SYS_004") << command << refused.dump();
  }
}

TEST_F(HistoryCommands, DeleteTakesADecimalIdTextOnly) {
  add_row(7, "seven");
  add_row(8, "eight");
  EXPECT_EQ(ok("history_delete", {{"id", "+7"}}), nullptr);
  // Row 7 is put back because "+7" has just removed it; "007" must then remove it again, leaving
  // only row 8.
  add_row(7, "seven again");
  EXPECT_EQ(ok("history_delete", {{"id", "007"}}), nullptr);
  EXPECT_EQ(ok("history_list", {{"connectionId", "c1"}}).size(), 1u);
  for (const char* id : {"7a", "", " 8"}) {
    const Json refused = err("history_delete", {{"id", id}});
    EXPECT_EQ(refused["code"], "VALID_003") << id;
    EXPECT_EQ(refused["message"], "Invalid history ID");
  }
  // A JSON number fails while the arguments are decoded, so the error is plain text and not an
  // object with a code.
  EXPECT_EQ(err("history_delete", {{"id", 8}}),
            "invalid args `id` for command `history_delete`: invalid type: integer `8`, expected a string");
  // "-1" is a well-formed number, so it gets past the format check and fails as an entry that does
  // not exist.
  const Json missing = err("history_delete", {{"id", "-1"}});
  EXPECT_EQ(missing["code"], "RES_001");
  EXPECT_EQ(missing["message"], "History entry not found");
}

TEST_F(HistoryCommands, AnAddedEntryEchoesItsRequestAndListsAsStored) {
  // A row older than the 30 days kept goes with the next insert.
  // (Aged after its insert: the retention would remove it from its own insert.)
  add_row(1, "ancient");
  sql("UPDATE history SET executed_at = '2000-01-01 00:00:00+00:00'");
  // Listing does not apply the retention: the aged row stays visible until the next insert.
  ASSERT_EQ(ok("history_list", {{"connectionId", "c1"}}).size(), 1u);
  const Json added = ok("history_add_entry",
                        {{"entry", {{"connectionId", "c1"}, {"database", "shop"}, {"query", "SELECT 1"}}}});
  EXPECT_EQ(added["status"], "success");
  EXPECT_EQ(added["database"], "shop");
  EXPECT_FALSE(added.contains("executionTime")) << added.dump();
  EXPECT_FALSE(added.contains("rowCount"));
  const Json listed = ok("history_list", {{"connectionId", "c1"}});
  // One row, not two: adding the entry removed the aged one.
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], added["id"]);
  // The reply to the add omits a duration that was not given, but the stored row lists it as 0.
  // The database name is echoed in that reply and lists as empty.
  EXPECT_EQ(listed[0]["executionTime"], 0);
  EXPECT_EQ(listed[0]["database"], "");
  EXPECT_EQ(listed[0]["executedAt"], added["executedAt"]);

  // A fractional duration and an unknown status word are refused while decoding, with a text
  // error; an unknown connection gives an error object with a code. The count after them shows
  // that none of the three left a row.
  const Json fraction =
      err("history_add_entry",
          {{"entry", {{"connectionId", "c1"}, {"database", ""}, {"query", "x"}, {"executionTime", 12.5}}}});
  EXPECT_TRUE(fraction.is_string()) << fraction.dump();
  const Json status =
      err("history_add_entry",
          {{"entry", {{"connectionId", "c1"}, {"database", ""}, {"query", "x"}, {"status", "failed"}}}});
  EXPECT_TRUE(status.is_string()) << status.dump();
  const Json unknown =
      err("history_add_entry", {{"entry", {{"connectionId", "nowhere"}, {"database", ""}, {"query", "x"}}}});
  EXPECT_EQ(unknown["code"], "SYS_004");
  EXPECT_EQ(ok("history_list", {{"connectionId", "c1"}}).size(), 1u);

  const Json secret = ok("history_add_entry", {{"entry",
                                                {{"connectionId", "c1"},
                                                 {"database", ""},
                                                 {"query", "ALTER USER u PASSWORD 'pw'"},
                                                 {"status", "error"},
                                                 {"executionTime", 4}}}});
  EXPECT_EQ(secret["query"], "ALTER USER u PASSWORD '***'");
  EXPECT_EQ(secret["executionTime"], 4);
  EXPECT_EQ(ok("history_list", {{"connectionId", "c1"}})[0]["status"], "error");

  ok("history_clear", {{"connectionId", "c1"}});
  EXPECT_EQ(ok("history_get_statistics", {{"connectionId", "c1"}})["totalQueries"], 0);
  // Neither adding nor clearing through these commands sends the event.
  EXPECT_EQ(event_count("history-updated"), 0u);
}

// The search runs over the whole history; the limit counts the matches, newest first.
TEST_F(HistoryCommands, SearchLowerCasesBothSidesOverTheWholeHistory) {
  add_row(1, "select 1 from dual", "success", 1, 1);
  add_row(2, "ÄRGER", "success", 1, 2);
  add_row(3, "SELECT old", "success", 1, 3);
  // These 27 rows lie between the first matches and "select oldest", so a search that cut the
  // history to its newest rows before matching would miss that one.
  for (int i = 4; i <= 30; ++i) add_row(i, "noise", "success", 1, i);
  add_row(31, "select oldest", "success", 1, 31);
  // Three rows match; the limit of 2 keeps the two newest.
  const Json found = ok("history_search", {{"connectionId", "c1"}, {"searchTerm", "SELECT"}, {"limit", 2}});
  ASSERT_EQ(found.size(), 2u) << found.dump();
  EXPECT_EQ(found[0]["query"], "select 1 from dual");
  EXPECT_EQ(found[1]["query"], "SELECT old");
  EXPECT_EQ(ok("history_search", {{"connectionId", "c1"}, {"searchTerm", "oldest"}, {"limit", 1}}).size(),
            1u);
  EXPECT_EQ(ok("history_search", {{"connectionId", "c1"}, {"searchTerm", "SELECT"}}).size(), 3u);
  // Finding "ÄRGER" takes lower-casing beyond ASCII.
  EXPECT_EQ(ok("history_search", {{"connectionId", "c1"}, {"searchTerm", "ärger"}}).size(), 1u);
  // An empty term matches every row, and without a limit all 31 come back.
  EXPECT_EQ(ok("history_search", {{"connectionId", "c1"}, {"searchTerm", ""}}).size(), 31u);
}

// An entry's stored text is bounded (the statement itself ran whole); the add reply is masked as
// the stored row is.
TEST_F(HistoryCommands, LongEntriesAreCutWithAMarkAndTheReplyIsMasked) {
  ok("settings_set", {{"key", "history.max_entry_bytes"}, {"value", "100"}});
  const std::string long_text(5000, 'x');
  const Json added = ok("history_add_entry", {{"entry",
                                               {{"connectionId", "c1"},
                                                {"database", ""},
                                                {"query", long_text},
                                                {"status", "error"},
                                                {"error", "near IDENTIFIED BY 'secret'"}}}});
  // The limit applies to the text that is kept; the mark comes on top, so the stored value is
  // longer than 100 bytes.
  EXPECT_EQ(added["query"], std::string(100, 'x') + "\u2026[truncated, 100 of 5000 bytes]");
  EXPECT_EQ(added["error"].get<std::string>().find("secret"), std::string::npos) << added.dump();
  EXPECT_EQ(ok("history_list", {{"connectionId", "c1"}})[0]["query"], added["query"]);
}

// A row written by another program with a status word of its own reads as an error.
TEST_F(HistoryCommands, AnUnknownStatusReadsAsError) {
  add_row(1, "x", "failed");
  EXPECT_EQ(ok("history_list", {{"connectionId", "c1"}})[0]["status"], "error");
  // A time that cannot be read is not replaced as the status is: the whole listing fails.
  sql("UPDATE history SET executed_at = 'yesterday'");
  EXPECT_EQ(err("history_list", {{"connectionId", "c1"}})["code"], "SYS_004");
}

}  // namespace
}  // namespace quillmere::testing
