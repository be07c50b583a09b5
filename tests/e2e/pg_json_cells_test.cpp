/*
 * Stores JSON documents in json and jsonb columns, reads them back through a session, writes four
 * of the five back with a row edit, and reads the stored text again. The literals inserted at the
 * start are also the expected values at both later stages, so a change in either direction shows
 * up as a plain mismatch.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/pg_session_connection.h"
#include "support/process_session.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// PostgreSQL json cells through the real executable's JSON lines: a document whose numbers a
// double gives back is its JSON value; one with a number a double would change, or a JSON string,
// is the server's text, which a row edit saves back as it was.
TEST(PgJsonCells, ShownAsTheServerSentThemAndLeftAloneByRowEdits) {
  std::string url;
  QM_REQUIRE_TEST_SERVER(url, "QM_TEST_PG_URL");
  QuillmereSession session;
  PgSessionConnection pg(session, url);
  ASSERT_FALSE(pg.id().empty());
  const std::string id = pg.id();
  const std::string schema = "qm_e2e_json_" + std::to_string(::getpid());
  const std::string table = schema + ".docs";
  pg.run("CREATE SCHEMA " + schema);
  pg.run("CREATE TABLE " + table +
         " (id integer PRIMARY KEY, name text, v json, w jsonb, n jsonb, s jsonb, e json)");
  const std::string exact_text = R"({"x": [-7, 1.25]})";
  // A json column keeps its input text, including the space before the first colon. Read as a
  // double, the long number would come back as 0.1 and 1e400 would overflow.
  const std::string json_text =
      R"({"x" : 0.1000000000000000055511151231257827, "y": [-0, 1e5, {"z": 1e400}]})";
  // jsonb prints its own spacing and puts shorter keys first, so this literal is already in that
  // form and can be compared directly. One number beyond double precision makes the whole cell
  // text, although 12.5 is exact.
  const std::string jsonb_text = R"({"big": 12345678901234567890123, "nested": {"e": 12.5}})";
  const std::string string_text = R"("q\"uote \\ é \u0001")";
  pg.run("INSERT INTO " + table + " VALUES (1, 'a', '" + json_text + "', '" + jsonb_text + "', '" +
         exact_text + "', '" + string_text + "', '\"\"')");

  const Json shown = pg.run("SELECT v, w, n, s, e FROM " + table);
  ASSERT_EQ(shown["rows"].size(), 1u);
  EXPECT_EQ(shown["rows"][0][0], json_text);
  EXPECT_EQ(shown["rows"][0][1], jsonb_text);
  // Both -7 and 1.25 are exact doubles, so this cell is compared as a parsed object, not as a
  // string.
  EXPECT_EQ(shown["rows"][0][2], Json::parse(exact_text));
  EXPECT_EQ(shown["rows"][0][3], string_text);
  EXPECT_EQ(shown["rows"][0][4], "\"\"");

  // The strings for s and e go back exactly as the first query returned them, quotes included.
  const Json edit = session.request("rows_update", {{"connectionId", id},
                                                    {"databaseName", "qm"},
                                                    {"table", table},
                                                    {"primaryKey", {{"id", 1}}},
                                                    {"data",
                                                     {{"name", "b"},
                                                      {"v", json_text},
                                                      {"w", jsonb_text},
                                                      {"s", shown["rows"][0][3]},
                                                      {"e", shown["rows"][0][4]}}}});
  EXPECT_EQ(edit.value("ok", Json()), 1) << edit.dump();
  // The casts make every cell a text column, so this check does not depend on how json cells are
  // shown.
  const Json stored = pg.run("SELECT name, v::text, w::text, s::text, e::text FROM " + table);
  EXPECT_EQ(stored["rows"][0], Json::array({"b", json_text, jsonb_text, string_text, "\"\""}));
  pg.run("DROP SCHEMA " + schema + " CASCADE");
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace quillmere::testing
