#include <gtest/gtest.h>

#include "domain/database/query_result.h"
#include "mssql/mssql_peer_fixture.h"
#include "support/error/app_error.h"

using namespace quillmere;
using nlohmann::json;

namespace {

json one_column(const std::string& type, json value) {
  return {{"results", {{{"columns", {{{"name", "v"}, {"type", type}}}}, {"rows", {{std::move(value)}}}}}}};
}

std::string failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const AppError& e) {
    return e.code() + " " + e.message();
  }
  return "no failure";
}

// Values at the ends of their ranges, as the server sends them, read back to the text shown.
TEST(MssqlReplyValues, DatesTimesAndNumbersAtTheirRangeEnds) {
  const std::vector<std::tuple<std::string, json, json>> cases = {
      {"datetimeoffset", "0001-01-01 00:00:00 +00:00", "0001-01-01T00:00:00+00:00"},
      {"datetimeoffset", "0001-01-01 00:00:00 -14:00", "0001-01-01T00:00:00-14:00"},
      {"datetimeoffset", "9999-12-31 23:59:59.9999999 +00:00", "9999-12-31T23:59:59.999999900+00:00"},
      {"datetimeoffset", "9999-12-31 23:59:59.9999999 +14:00", "9999-12-31T23:59:59.999999900+14:00"},
      {"datetimeoffset", "1816-03-30 05:00:00 -14:00", "1816-03-30T05:00:00-14:00"},
      {"datetimeoffset", "2024-02-29 23:30:00 -14:00", "2024-02-29T23:30:00-14:00"},
      {"datetime2", "0001-01-01 00:00:00", "0001-01-01 00:00:00"},
      {"datetime2", "9999-12-31 23:59:59.9999999", "9999-12-31 23:59:59.999999900"},
      // Every digit of the precision, and no fraction past the scale.
      {"decimal(38,0)", "99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
      {"decimal(38,0)", "-99999999999999999999999999999999999999", "-99999999999999999999999999999999999999"},
      {"numeric(38,0)", "99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
      {"numeric(38,10)", "9999999999999999999999999999.9999999999",
       "9999999999999999999999999999.9999999999"},
      {"numeric(38,38)", "0.99999999999999999999999999999999999999",
       "0.99999999999999999999999999999999999999"},
      {"numeric(38,38)", "-0.99999999999999999999999999999999999999",
       "-0.99999999999999999999999999999999999999"},
      {"numeric(10,0)", "9999999999", "9999999999"},
      {"decimal(5,2)", "999.99", "999.99"},
      {"decimal(5,2)", "-999.99", "-999.99"},
      {"sql_variant", nullptr, nullptr},
      {"udt", nullptr, nullptr},
  };
  json rules = json::array();
  for (std::size_t i = 0; i < cases.size(); ++i)
    rules.push_back(
        rule("SELECT v" + std::to_string(i), one_column(std::get<0>(cases[i]), std::get<1>(cases[i]))));
  MssqlPeerFixture f(json{{"rules", rules}});
  auto p = f.connect();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [type, sent, shown] = cases[i];
    SCOPED_TRACE(type + " " + sent.dump());
    const QueryResult r = p->execute_read("SELECT v" + std::to_string(i), {});
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows.cell_json(0, 0), shown);
  }
}

// Replies no server sends for a sound statement end in an error, never in a wrong value or a
// success.
TEST(MssqlReplyValues, ImpossibleRepliesAreErrors) {
  // DONEINPROC with the error bit and no ERROR token before it.
  const json flagged = {{"tokens_hex", "FF0200C1000000000000000000"}};
  MssqlPeerFixture f(
      json{{"rules",
            {rule("SELECT wide", one_column("decimal(5,2)", "123456.78")),
             // UTC before 0001-01-01 (its day wraps), after 9999-12-31, an offset past 14 hours.
             rule("SELECT early", one_column("datetimeoffset", "0001-01-01 00:00:00.0000000 +14:00")),
             rule("SELECT late", one_column("datetimeoffset", "9999-12-31 23:59:59.9999999 -14:00")),
             rule("SELECT far", one_column("datetimeoffset", "2024-01-01 00:00:00.0000000 +15:00")),
             rule("SELECT flagged", flagged), rule("UPDATE flagged SET a = 1", flagged)}}});
  auto p = f.connect();
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { p->execute_read("SELECT wide", {}); },
       "QUERY_001 Query execution failed: Protocol error: a numeric value has more digits than its column's "
       "precision 5"},
      {[&] { p->execute_read("SELECT early", {}); },
       "QUERY_001 Query execution failed: Protocol error: a datetimeoffset value's date is past 9999-12-31"},
      {[&] { p->execute_read("SELECT late", {}); },
       "QUERY_001 Query execution failed: Protocol error: a datetimeoffset value's date is past 9999-12-31"},
      {[&] { p->execute_read("SELECT far", {}); },
       "QUERY_001 Query execution failed: Protocol error: a datetimeoffset value's offset of 900 minutes is "
       "beyond 14 hours"},
      {[&] { p->execute_read("SELECT flagged", {}); },
       "QUERY_001 The server reported an error without a message"},
      {[&] { p->execute_write("UPDATE flagged SET a = 1", {}); },
       "QUERY_001 The server reported an error without a message"},
  };
  for (const auto& [run, expected] : cases) EXPECT_EQ(failure_of(run), expected);
  // The connection stays usable after a flagged completion: the reply was read to its end.
  EXPECT_EQ(p->execute_read("SELECT 1", {}).rows.cell_json(0, 0), 1);
}

}  // namespace
