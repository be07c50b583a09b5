/*
 * Checks scan_transaction_control, which splits a text into statements and gives each a label for
 * its effect on the transaction. The first test compares the full list of labels for readable
 * texts, in order. The second covers texts whose end lies inside an open string, comment or body,
 * where no split can be relied on and readable must be false.
 */
#include "support/sql/transaction_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmere {
namespace {

using TC = TransactionControl;

struct Case {
  std::string text;
  SqlDialect dialect;
  // One label per statement, in text order; statements without transaction control still take a
  // None, and a text of bare semicolons gives an empty list.
  std::vector<TC> expected;
};

TEST(TransactionControlTest, LabelsEveryStatementOfATextAsTheServerSplitsIt) {
  // ROLLBACK TO leaves the transaction open, so it is labelled Savepoint and not Rollback, and SET
  // TRANSACTION shares that label. Adding options to BEGIN, START TRANSACTION or COMMIT, as in
  // BEGIN IMMEDIATE, turns the label into Unsupported. END depends on its place: in the first
  // trigger row it closes the CASE, then the body, and only then does COMMIT start a new
  // statement, giving None and Commit. Alone at the start of a statement, END is a Commit.
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (1)", SqlDialect::Postgres, {TC::None}},
      {"/* x */ COMMIT", SqlDialect::Postgres, {TC::Commit}},
      {"-- note\ncommit work;", SqlDialect::Postgres, {TC::Commit}},
      {"SELECT 1; COMMIT", SqlDialect::Sqlite, {TC::None, TC::Commit}},
      {"end", SqlDialect::Postgres, {TC::Commit}},
      {"END TRANSACTION", SqlDialect::Sqlite, {TC::Commit}},
      {"ABORT", SqlDialect::Postgres, {TC::Rollback}},
      {"rollback", SqlDialect::Sqlite, {TC::Rollback}},
      {"ROLLBACK TO SAVEPOINT a", SqlDialect::Postgres, {TC::Savepoint}},
      {"ROLLBACK TRANSACTION TO a", SqlDialect::Sqlite, {TC::Savepoint}},
      {"SAVEPOINT a; RELEASE a", SqlDialect::Sqlite, {TC::Savepoint, TC::Savepoint}},
      {"SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", SqlDialect::Postgres, {TC::Savepoint}},
      {"BEGIN", SqlDialect::Postgres, {TC::Begin}},
      {"begin transaction;", SqlDialect::Sqlite, {TC::Begin}},
      {"START TRANSACTION", SqlDialect::Postgres, {TC::Begin}},
      {"BEGIN ISOLATION LEVEL SERIALIZABLE", SqlDialect::Postgres, {TC::Unsupported}},
      {"BEGIN IMMEDIATE", SqlDialect::Sqlite, {TC::Unsupported}},
      {"START TRANSACTION READ ONLY", SqlDialect::Postgres, {TC::Unsupported}},
      {"COMMIT AND CHAIN", SqlDialect::Postgres, {TC::Unsupported}},
      {"PREPARE TRANSACTION 'x'", SqlDialect::Postgres, {TC::Unsupported}},
      {"COMMIT PREPARED 'x'", SqlDialect::Postgres, {TC::Unsupported}},
      // Words inside strings, identifiers, comments and dollar bodies are content.
      {"SELECT 'COMMIT'; SELECT \"commit\" FROM t -- ; COMMIT", SqlDialect::Postgres, {TC::None, TC::None}},
      {"DO $$ BEGIN PERFORM 1; COMMIT; END $$", SqlDialect::Postgres, {TC::None}},
      {";; ;", SqlDialect::Postgres, {}},
      // Bodies keep their semicolons; what follows the body is a statement of its own.
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = CASE WHEN 1 THEN 2 END; "
       "DELETE FROM u; END; COMMIT",
       SqlDialect::Sqlite,
       {TC::None, TC::Commit}},
      {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END; ROLLBACK",
       SqlDialect::Postgres,
       {TC::None, TC::Rollback}},
      // A table called begin opens no body.
      {"CREATE TABLE begin (x int); COMMIT", SqlDialect::Postgres, {TC::None, TC::Commit}},
      {"CREATE TABLE begin (x int); COMMIT", SqlDialect::Sqlite, {TC::None, TC::Commit}},
      {"CREATE TRIGGER tr AFTER INSERT ON begin BEGIN SELECT 1; END; END",
       SqlDialect::Sqlite,
       {TC::None, TC::Commit}},
  };
  for (const Case& c : cases) {
    const TransactionControlScan scan = scan_transaction_control(c.text, c.dialect);
    EXPECT_TRUE(scan.readable) << c.text;
    EXPECT_EQ(scan.statements, c.expected) << c.text;
    // The expected value is derived from the labels, so any() must be true for Savepoint and
    // Unsupported as well as for Commit, and false for an empty list.
    EXPECT_EQ(scan.any(),
              std::any_of(c.expected.begin(), c.expected.end(), [](TC label) { return label != TC::None; }))
        << c.text;
  }
}

TEST(TransactionControlTest, TextsThatCannotBeSplitAreUnreadable) {
  // In the trigger row the body is never closed by END, so the COMMIT still lies inside it and
  // cannot be labelled as a statement of its own. The labels are not compared here, since callers
  // have to look at readable first.
  const std::vector<std::pair<std::string, SqlDialect>> cases = {
      {"SELECT 'x; COMMIT", SqlDialect::Postgres},
      {"SELECT 1 /* ; COMMIT", SqlDialect::Postgres},
      {"SELECT $a$ ; COMMIT", SqlDialect::Postgres},
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; COMMIT", SqlDialect::Sqlite},
  };
  for (const auto& [text, dialect] : cases)
    EXPECT_FALSE(scan_transaction_control(text, dialect).readable) << text;
}

}  // namespace
}  // namespace quillmere
