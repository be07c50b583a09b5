#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "import_app.h"

namespace quillmere::testing {
namespace {

// What a table export writes, an import into a copy of the table puts back, in a SQLite file.
class SqliteRoundTripTest : public ImportApp {
 protected:
  void SetUp() override { id_ = connect_sqlite((dir_.path() / "round.db").string()); }

  RoundTripEngine engine() const {
    // quote() tells the storage classes apart: 7 is not '7', X'01' is not 'AQ=='.
    return {id_,
            "main",
            [](const std::string& name) { return name; },
            true,
            "CREATE TABLE {copy} (id integer PRIMARY KEY, v {type})",
            "SELECT s.id, quote(s.v), quote(c.v) FROM {source} s LEFT JOIN {copy} c USING (id) "
            "WHERE quote(s.v) IS NOT quote(c.v)"};
  }

  std::string id_;
};

TEST_F(SqliteRoundTripTest, EveryValueComesBackUnchanged) {
  const std::vector<RoundTripCase> cases = {
      {"BLOB", {"X'00FF10'", "X'5C'", "X'C328'"}},
      {"BLOB", {"X''"}},
      {"JSON", {"'{\"b\":1,\"a\":[1,2.50,\"x\"]}'", "'\"s\"'", "'null'", "'[]'"}},
      {"NUMERIC", {"'123456789012345678901234567890.123456789'", "12.5", "'abc'", "7"}},
      {"REAL", {"9e999", "-9e999", "0.1", "1.5e300"}},
      {"DATE", {"'2024-02-29'"}},
      {"DATETIME", {"'2024-03-05 13:45:07.123456'"}},
      {"TIMESTAMP", {"'2024-03-05T13:45:07.5+02:00'"}},
      {"TIME", {"'13:45:07.25'"}},
      {"UUID", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}},
      {"BOOLEAN", {"1", "0"}},
      {"TEXT",
       {"'a' || char(10) || 'b' || char(13, 10) || 'c'", "'q\"u''o,te'", "'ünï 😀'", "' lead'", "'007'",
        "'1e3'", "'true'", "'NaN'"}},
      // An empty text is written apart from NULL, so a column that refuses NULL takes it back.
      {"TEXT", {"''", "'x'"}},
      {"TEXT NOT NULL", {"''", "'x'"}, {"csv", "json"}, false},
      {"INTEGER", {"9007199254740993", "-9223372036854775808"}},
  };
  expect_round_trips(engine(), cases);
}

}  // namespace
}  // namespace quillmere::testing
