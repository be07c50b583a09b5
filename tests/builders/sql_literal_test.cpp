/*
 * Checks the small text helpers that SQL building rests on: string literals, placeholders,
 * type-name tests and UUIDs. Most tests compare one call with one exact answer and share no state.
 * The random id test differs: it draws from two threads at once and uses `parse_uuid` to take the
 * ids apart, so it relies on the parser checked just before it.
 */
#include "support/sql/sql_literal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/crypto/uuid.h"
#include "support/sql/sql_placeholder.h"
#include "support/sql/sql_type_names.h"

namespace quillmere {
namespace {

struct LiteralCase {
  SqlStyle style;
  std::string_view text;
  std::string_view expected;
};

TEST(SqlLiteral, EscapesWhatEachEngineReadsInsideQuotes) {
  using namespace std::string_view_literals;
  // MySQL and Postgres double a backslash, and Postgres then also needs the E prefix; SQLite and
  // SQL Server leave it alone. So x\'y becomes E'x\\''y' in Postgres but 'x\''y' in SQLite. The
  // `sv` suffix keeps the zero byte in its row, which a plain literal would end at.
  const LiteralCase cases[] = {
      {SqlStyle::MySql, "O'Brien", "'O''Brien'"},
      {SqlStyle::MySql, "x\\", "'x\\\\'"},
      {SqlStyle::MySql, "x\\' OR 1=1 -- ", "'x\\\\'' OR 1=1 -- '"},
      {SqlStyle::MySql, "a\0b"sv, "'a\\0b'"},
      {SqlStyle::MySql, "a\r\nb", "'a\\r\nb'"},
      {SqlStyle::Postgres, "O'Brien", "'O''Brien'"},
      {SqlStyle::Postgres, "x\\'y", "E'x\\\\''y'"},
      {SqlStyle::Sqlite, "x\\'y", "'x\\''y'"},
      {SqlStyle::SqlServer, "x\\'y", "'x\\''y'"},
      {SqlStyle::SqlServer, "Zoë", "N'Zoë'"},
      {SqlStyle::Other, "Zoë's", "'Zoë''s'"},
      {SqlStyle::Postgres, "", "''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sql_string_literal(c.style, c.text), c.expected) << static_cast<int>(c.style);
  }
}

TEST(SqlPlaceholder, NumberedForPostgresAndSqlServerOnly) {
  // The index counts from 0 and the printed number from 1, so index 9 gives $10.
  EXPECT_EQ(sql_placeholder(SqlStyle::Postgres, 0), "$1");
  EXPECT_EQ(sql_placeholder(SqlStyle::Postgres, 9), "$10");
  EXPECT_EQ(sql_placeholder(SqlStyle::SqlServer, 1), "@P2");
  EXPECT_EQ(sql_placeholder(SqlStyle::MySql, 3), "?");
  EXPECT_EQ(sql_placeholder(SqlStyle::Sqlite, 0), "?");
  EXPECT_EQ(sql_placeholder(SqlStyle::Other, 0), "?");
}

TEST(SqlTypeNames, SubstringTestsIgnoreLetterCase) {
  EXPECT_TRUE(is_numeric_type_name("BIGINT"));
  // "interval" and "point" pass because both contain "int"; the stricter integer test below turns
  // INTERVAL down.
  EXPECT_TRUE(is_numeric_type_name("interval"));
  EXPECT_TRUE(is_numeric_type_name("point"));
  EXPECT_TRUE(is_numeric_type_name("Double Precision"));
  EXPECT_FALSE(is_numeric_type_name("text"));
  EXPECT_TRUE(is_bool_type_name("BOOLEAN"));
  EXPECT_FALSE(is_bool_type_name("tinyint(1)"));
  EXPECT_TRUE(is_json_type_name("JSONB"));
  // An array of JSON is not itself JSON, so containing "json" is not enough.
  EXPECT_FALSE(is_json_type_name("json[]"));
  EXPECT_TRUE(is_integer_type_name("bigserial"));
  EXPECT_FALSE(is_integer_type_name("INTERVAL"));
  EXPECT_TRUE(is_float_type_name("REAL"));
  EXPECT_TRUE(is_uuid_type_name("UUID"));
}

TEST(ParseUuid, AcceptsTheStandardTextFormsOnly) {
  const std::array<std::uint8_t, 16> expected{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                                              0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};
  for (std::string_view text :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_EQ(parse_uuid(text), expected) << text;
  }
  // In order: empty, one digit short, an underscore for a hyphen, braces around the form without
  // hyphens, and a last digit that is not hexadecimal.
  for (std::string_view text :
       {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044_10b1-426f-9247-bb680e5fe0c8",
        "{67e5504410b1426f9247bb680e5fe0c8}", "67e55044-10b1-426f-9247-bb680e5fe0cg"}) {
    EXPECT_EQ(parse_uuid(text), std::nullopt) << text;
  }
}

// Ids are drawn from the random source several at a time: across draws and threads every id is
// new and a well-formed version 4.
TEST(RandomUuid, IsNewAndVersionFourAcrossDrawsAndThreads) {
  std::vector<std::string> ids;
  auto take = [](std::vector<std::string>& out) {
    for (int i = 0; i < 300; ++i) out.push_back(random_uuid_v4());
  };
  std::vector<std::string> other;
  // `std::thread` copies its arguments, so `std::ref` is needed for the ids to land in `other`.
  // Each thread fills its own vector, so no lock is needed.
  std::thread beside(take, std::ref(other));
  take(ids);
  // `other` may be read only after the join.
  beside.join();
  ids.insert(ids.end(), other.begin(), other.end());
  for (const std::string& id : ids) {
    const auto bytes = parse_uuid(id);
    ASSERT_TRUE(bytes) << id;
    // The version is the high half of byte 6, and the variant is the top two bits of byte 8, which
    // must be 10: 0x92 & 0xc0 gives 0x80.
    EXPECT_EQ((*bytes)[6] >> 4, 4) << id;
    EXPECT_EQ((*bytes)[8] & 0xc0, 0x80) << id;
  }
  // A set drops repeats, so equal sizes mean that all 600 ids differ.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

}  // namespace
}  // namespace quillmere
