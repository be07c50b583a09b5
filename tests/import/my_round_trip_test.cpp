#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "import_app.h"
#include "support/test_servers.h"

namespace quillmere::testing {
namespace {

// What a table export writes, an import into a copy of the table puts back, on the local
// MariaDB, in a database of its own.
class MyRoundTripTest : public ImportApp {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
    db_ = "qm_my_round_trip_" + std::to_string(::getpid());
    const Json form = mariadb_form(db_);
    ASSERT_FALSE(form.is_null());
    id_ = connect(form);
    execute(id_, "CREATE DATABASE " + db_ + " CHARACTER SET utf8mb4");
  }
  void TearDown() override {
    if (!id_.empty()) execute(id_, "DROP DATABASE IF EXISTS " + db_);
  }

  RoundTripEngine engine() const {
    return {id_,
            db_,
            [db = db_](const std::string& name) { return db + "." + name; },
            false,
            "CREATE TABLE {copy} LIKE {source}",
            "SELECT s.id, HEX(s.v), HEX(c.v) FROM {source} s LEFT JOIN {copy} c USING (id) "
            "WHERE NOT (CAST(s.v AS BINARY) <=> CAST(c.v AS BINARY))"};
  }

  std::string db_, id_;
};

TEST_F(MyRoundTripTest, EveryValueComesBackUnchanged) {
  const std::vector<RoundTripCase> cases = {
      {"blob", {"X'00FF10'", "X'5C'", "X'C328'"}},
      {"blob", {"''"}},
      {"varbinary(10)", {"X'00FF10'"}},
      {"json", {"'{\"b\":1,\"a\":[1,2.50,\"x\",null]}'", "'12345678901234567890123'", "'[]'", "'true'"}},
      // MariaDB keeps a JSON column as longtext under a json_valid check: a string document goes
      // back as its quoted text, never as the bare string.
      {"json", {"'\"s\"'", "'\"\"'", "'\"12\"'", "'\"null\"'", "'\"a\\\\nb \\\\\"q\\\\\"\"'"}},
      {"longtext CHECK (json_valid(v))", {"'\"s\"'", "'{\"a\":[1,\"x\"]}'", "'1.50'"}},
      {"decimal(40,9)", {"'123456789012345678901234567890.123456789'", "'-0.000000001'", "0"}},
      {"double", {"1.5e300", "0.1", "5e-324"}},
      {"float", {"0.1"}},
      {"date", {"'2024-02-29'"}},
      {"datetime(6)", {"'2024-03-05 13:45:07.123456'", "'2024-03-05 13:45:07'"}},
      {"timestamp(6) NULL", {"'2024-03-05 13:45:07.5'"}},
      {"time(6)", {"'13:45:07.25'", "'-838:59:59'"}},
      {"uuid", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}},
      {"boolean", {"true", "false"}},
      {"text",
       {"'a\\nb\\r\\nc'", "'q\"u''o,te'", "'ünï 😀'", "' lead'", "'007'", "'1e3'", "'true'", "'NaN'",
        "'null'"}},
      // An empty text is written apart from NULL, so a column that refuses NULL takes it back.
      {"varchar(10)", {"''", "'x'"}},
      {"text NOT NULL", {"''", "'x'"}, {"csv", "json"}, false},
      {"bigint", {"9007199254740993", "-9223372036854775808"}},
      {"bigint unsigned", {"18446744073709551615", "9223372036854775808", "0"}},
  };
  expect_round_trips(engine(), cases);
}

}  // namespace
}  // namespace quillmere::testing
