#include "support/sql/implicit_commit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

struct CommitCase {
  const char* text;
  bool commits;
};

TEST(ImplicitCommit, TellsTheStatementsTheServerCommitsAround) {
  const std::vector<CommitCase> cases = {
      {"CREATE TABLE t (a INT)", true},
      {"create index i on t (a)", true},
      {"CREATE TEMPORARY TABLE t (a INT)", false},
      {"DROP TEMPORARY TABLE t", false},
      {"DROP VIEW v", true},
      {"ALTER TABLE t ADD b INT", true},
      {"RENAME TABLE a TO b", true},
      {"TRUNCATE t", true},
      {"GRANT SELECT ON *.* TO u", true},
      {"LOCK TABLES t WRITE", true},
      {"UNLOCK TABLES", true},
      {"ANALYZE TABLE t", true},
      {"ANALYZE FORMAT=JSON SELECT 1", false},
      {"ANALYZE SELECT 1", false},
      {"OPTIMIZE TABLE t", true},
      {"FLUSH PRIVILEGES", true},
      {"XA START 'x'", true},
      {"SET autocommit = 1", true},
      {"SET @@session.autocommit = 0", true},
      {"SET PASSWORD = PASSWORD('x')", true},
      {"SET @a = 1", false},
      {"LOAD INDEX INTO CACHE t", true},
      {"LOAD DATA INFILE 'f' INTO TABLE t", false},
      {"INSERT INTO t VALUES (1)", false},
      {"SELECT 'CREATE TABLE x' AS c", false},
      {"/* CREATE */ UPDATE t SET a = 1", false},
      {"INSERT INTO t VALUES (1); DROP TABLE t", true},
      {"SELECT 1; SELECT 2", false},
      {"SELECT 'unclosed", true},
  };
  for (const CommitCase& c : cases) EXPECT_EQ(commits_implicitly(c.text), c.commits) << c.text;
}

}  // namespace
}  // namespace quillmere
