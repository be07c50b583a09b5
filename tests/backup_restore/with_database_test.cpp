/*
 * Pins how a database name is written into a connection URL, either as the path or, in the
 * sqlserver form, as a semicolon parameter. The table covers plain replacement, the second test
 * the percent-encoding of the name, and the last the helpers that tell the two forms apart and
 * read the parameter back.
 */
#include "domain/backup_restore/url/with_database.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

struct Case {
  const char* url;
  const char* name;
  const char* expected;
};

TEST(WithDatabase, ReplacesOnlyTheDatabase) {
  // The parameter's key is matched in any letter case and written back in lower case. With none
  // present one is appended, and with two both are rewritten, so no old name survives.
  const Case cases[] = {
      {"postgresql://u:p@h:5432/old?sslmode=require", "new", "postgresql://u:p@h:5432/new?sslmode=require"},
      {"mysql://u@h:3306?x=1", "db", "mysql://u@h:3306/db?x=1"},
      {"mongodb://u:pa/ss;w@h/old", "n", "mongodb://u:pa/ss;w@h/n"},
      {"postgres://h/old", "", "postgres://h/"},
      {"/tmp/file.db", "other", "/tmp/file.db"},
      {"sqlserver://h:1433;Database=old;encrypt=true", "n", "sqlserver://h:1433;database=n;encrypt=true"},
      {"sqlserver://h:1433;encrypt=true", "n", "sqlserver://h:1433;encrypt=true;database=n"},
      {"sqlserver://h;database=a;DATABASE=b", "n", "sqlserver://h;database=n;database=n"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_database(c.url, c.name), c.expected) << c.url;
}

// A name is data in both forms: it can neither add parameters nor end the path.
TEST(WithDatabase, EncodesEveryByteOutsideTheUnreservedSet) {
  EXPECT_EQ(with_database("sqlserver://h:1433;database=old;encrypt=true", "x?encrypt=0&"),
            "sqlserver://h:1433;database=x%3Fencrypt%3D0%26;encrypt=true");
  // The two bytes of the accented letter are encoded one by one, as %C3%A9.
  EXPECT_EQ(with_database("postgresql://u@h/old", "a b/c;d=e@f#g-h._~\xC3\xA9"),
            "postgresql://u@h/a%20b%2Fc%3Bd%3De%40f%23g-h._~%C3%A9");
}

TEST(WithDatabase, Helpers) {
  EXPECT_TRUE(uses_semicolon_parameters("h:1433;database=x"));
  // The slash comes before the semicolon here, so the semicolon belongs to the path.
  EXPECT_FALSE(uses_semicolon_parameters("h/db;x"));
  EXPECT_FALSE(uses_semicolon_parameters("h/db"));
  // The first equals sign ends the key, so the value may hold more of them.
  EXPECT_EQ(database_parameter_value("DataBase=x=y"), "x=y");
  EXPECT_EQ(database_parameter_value("databases=x"), std::nullopt);
  EXPECT_EQ(database_parameter_value("database"), std::nullopt);
}

}  // namespace
}  // namespace quillmere
