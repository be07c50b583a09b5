// The filter SELECT against a real MariaDB: the literals it writes must reach the server as
// exactly the values they came from, whatever quotes and backslashes those hold.

#include <gtest/gtest.h>
#include <mysql.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "domain/database/filter_builder.h"
#include "support/test_servers.h"

namespace quillmere {
namespace {

// unique_ptr skips the deleter for a null handle, so a fixture whose setup stopped early is still
// destroyed properly.
struct MysqlDeleter {
  void operator()(MYSQL* handle) const { mysql_close(handle); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlDeleter>;
struct MysqlResultDeleter {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using MysqlResultPtr = std::unique_ptr<MYSQL_RES, MysqlResultDeleter>;

// Gives each test its own connection and a table of five known names. filtered() builds the
// statement with the real builder and sends it, and the tests judge it by the ids that come back.
class MariaDbFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string url;
    QM_REQUIRE_TEST_SERVER(url, "QM_TEST_MYSQL_URL");
    // The groups are user, password, host, port and database. They are used as written, with no
    // percent-decoding.
    const std::regex shape(R"(mysql://([^:]*):([^@]*)@([^:/]+):(\d+)/(.+))");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(url, parts, shape)) << url;
    database_ = parts[5];
    db_.reset(mysql_init(nullptr));
    ASSERT_TRUE(db_);
    ASSERT_TRUE(mysql_real_connect(db_.get(), parts[3].str().c_str(), parts[1].str().c_str(),
                                   parts[2].str().c_str(), database_.c_str(),
                                   static_cast<unsigned>(std::stoul(parts[4])), nullptr, 0))
        << mysql_error(db_.get());
    // ctest runs each test in its own process at the same time: one table per test.
    table_ = std::string("qm_filter_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Must come before the inserts, so that the server reads the literals that follow as UTF-8.
    exec("SET NAMES utf8mb4");
    exec("DROP TABLE IF EXISTS " + table_);
    exec("CREATE TABLE " + table_ + " (id INT PRIMARY KEY, name VARCHAR(100))");
    // Escapes apply twice, once in C++ and once in SQL. Row 3 ends up as x and one backslash, row
    // 4 as x\' OR 1=1 -- and row 5 as a, a NUL byte and b.
    exec("INSERT INTO " + table_ +
         " VALUES (1, 'x'), (2, 'y'), (3, 'x\\\\'), "
         "(4, 'x\\\\'' OR 1=1 -- '), (5, 'a\\0b')");
  }

  void TearDown() override {
    if (db_) exec("DROP TABLE IF EXISTS " + table_);
  }

  void exec(const std::string& sql) {
    // The length is passed along because the text may hold NUL bytes. A failed ASSERT leaves
    // exec() only, so the caller carries on.
    ASSERT_EQ(mysql_real_query(db_.get(), sql.data(), sql.size()), 0) << mysql_error(db_.get()) << "\n"
                                                                      << sql;
  }

  // The ids the statement answers, in order.
  std::vector<std::string> ids(const std::string& sql) {
    std::vector<std::string> out;
    EXPECT_EQ(mysql_real_query(db_.get(), sql.data(), sql.size()), 0) << mysql_error(db_.get()) << "\n"
                                                                      << sql;
    // A null result, as after a failed query, gives an empty list. The EXPECT above is what tells
    // that apart from no matches.
    MysqlResultPtr result(mysql_store_result(db_.get()));
    if (!result) return out;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) out.emplace_back(row[0]);
    return out;
  }

  std::vector<std::string> filtered(std::string op, Json value) {
    // The order is appended here because the tests compare lists of ids, and SQL promises no order
    // without it.
    return ids(build_filter_select_sql(SqlStyle::MySql, database_, table_,
                                       std::vector{FilterCondition{"name", std::move(op), value}},
                                       std::vector<std::string>{"id"}, std::nullopt) +
               " ORDER BY id");
  }

  std::string database_;
  std::string table_;
  MysqlPtr db_;
};

TEST_F(MariaDbFilter, AQuoteAfterABackslashStaysInsideTheLiteral) {
  // If the quote were doubled but the backslash left alone, the server would read \' as a quote
  // character, the next quote would end the literal, and OR 1=1 would match each row.
  const std::string attack = "x\\' OR 1=1 -- ";
  // No name starts with z, so any id here means the condition leaked out of its literal.
  EXPECT_EQ(filtered("=", "z" + attack), std::vector<std::string>{});
  EXPECT_EQ(filtered("=", attack), std::vector<std::string>{"4"});
  EXPECT_EQ(filtered("IN", Json::array({attack, "y"})), (std::vector<std::string>{"2", "4"}));
  // None of the names contains the text, so NOT LIKE must return all five.
  EXPECT_EQ(filtered("NOT LIKE", "z" + attack), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(ids("SELECT COUNT(*) FROM " + table_), std::vector<std::string>{"5"});
}

TEST_F(MariaDbFilter, TrailingBackslashAndNulRoundTrip) {
  // A single backslash at the end would swallow the closing quote.
  EXPECT_EQ(filtered("=", "x\\"), std::vector<std::string>{"3"});
  // The length 3 is needed, since building the string from the bare literal would stop at the NUL.
  EXPECT_EQ(filtered("=", std::string("a\0b", 3)), std::vector<std::string>{"5"});
  EXPECT_EQ(filtered("=", "x"), std::vector<std::string>{"1"});
}

TEST_F(MariaDbFilter, AStatementSmuggledIntoAValueIsNotRun) {
  EXPECT_EQ(filtered("=", "x\\'; DELETE FROM " + table_ + "; -- "), std::vector<std::string>{});
  // Still five rows, so the DELETE stayed plain text.
  EXPECT_EQ(ids("SELECT COUNT(*) FROM " + table_), std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace quillmere
