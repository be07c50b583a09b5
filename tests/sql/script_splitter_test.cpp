/*
 * Checks how split_sql_script cuts a script at semicolons under each SqlStyle, and the scanning
 * helpers it shares its rules with. The tables go from cases that hold in all styles, through
 * rules that depend on the style, to constructs refused with an AppError. The last two tests call
 * the script_lex functions directly and check the offsets they return. Expected statements are raw
 * slices of the script, so their leading spaces and comments are part of the comparison.
 */
#include "support/sql/script_splitter.h"

#include <gtest/gtest.h>

#include "support/error/app_error.h"
#include "support/sql/script_lex.h"

namespace quillmere {
namespace {

using Statements = std::vector<std::string>;

// Other appears in this file only through this list, so the shared cases are its whole coverage
// here.
constexpr SqlStyle kAllStyles[] = {SqlStyle::MySql, SqlStyle::Postgres, SqlStyle::Sqlite, SqlStyle::SqlServer,
                                   SqlStyle::Other};

struct SplitCase {
  std::string_view script;
  Statements expected;
};

// A row belongs here only if it splits alike in all five styles. Anything touching --x, #,
// backslashes, brackets or dollar signs depends on the style and goes into StyleRules.
TEST(ScriptSplitter, SameInEveryStyle) {
  // A piece keeps the blanks after the previous semicolon, as in " SELECT 2". Pieces made only of
  // blanks or comments are dropped, but a comment in front of a statement stays with it. An
  // unclosed quote takes the rest of the script, semicolons included.
  const SplitCase cases[] = {
      {"SELECT 1; SELECT 2", {"SELECT 1", " SELECT 2"}},
      {";;", {}},
      {"  ;\n;", {}},
      {"SELECT 1", {"SELECT 1"}},
      {"-- intro\nSELECT 1;", {"-- intro\nSELECT 1"}},
      {"SELECT ';'; SELECT 2", {"SELECT ';'", " SELECT 2"}},
      {"SELECT 'abc; SELECT 2", {"SELECT 'abc; SELECT 2"}},
      {"/* only a comment */;\n-- and another\n", {}},
  };
  for (SqlStyle style : kAllStyles) {
    for (const auto& c : cases) {
      EXPECT_EQ(split_sql_script(c.script, style), c.expected) << static_cast<int>(style) << ": " << c.script;
    }
  }
}

struct StyleCase {
  SqlStyle style;
  std::string_view script;
  Statements expected;
};

// Many rows come in pairs where the same text splits differently. "--x" is a comment in Postgres
// and Sqlite, but MySql wants a space after the dashes, so there the semicolon cuts. A backslash
// escapes a quote in MySql strings and in Postgres E'' strings only. In xE'a\'b;' the E belongs to
// the word x, so the string ends right after the backslash and the semicolon cuts.
TEST(ScriptSplitter, StyleRules) {
  const StyleCase cases[] = {
      {SqlStyle::MySql, "SELECT 1 --x; SELECT 2", {"SELECT 1 --x", " SELECT 2"}},
      {SqlStyle::MySql, "SELECT 1 -- x; SELECT 2", {"SELECT 1 -- x; SELECT 2"}},
      {SqlStyle::Postgres, "SELECT 1 --x; SELECT 2", {"SELECT 1 --x; SELECT 2"}},
      {SqlStyle::Sqlite, "SELECT 1 --x; SELECT 2", {"SELECT 1 --x; SELECT 2"}},
      {SqlStyle::MySql, "# a; b\nSELECT 1;", {"# a; b\nSELECT 1"}},
      {SqlStyle::Postgres, "# a; b\nSELECT 1;", {"# a", " b\nSELECT 1"}},
      {SqlStyle::MySql, "SELECT 'a\\'b;'", {"SELECT 'a\\'b;'"}},
      {SqlStyle::Postgres, "SELECT 'a\\'b;'", {"SELECT 'a\\'b", "'"}},
      {SqlStyle::Postgres, "SELECT E'a\\'b;'", {"SELECT E'a\\'b;'"}},
      {SqlStyle::Postgres, "SELECT xE'a\\'b;'", {"SELECT xE'a\\'b", "'"}},
      {SqlStyle::MySql, "SELECT \"a;b\"", {"SELECT \"a;b\""}},
      {SqlStyle::MySql, "SELECT \"a\\\";b\"", {"SELECT \"a\\\";b\""}},
      {SqlStyle::Postgres, "SELECT \"a;b\"", {"SELECT \"a;b\""}},
      {SqlStyle::MySql, "SELECT `a;``b`; SELECT 2", {"SELECT `a;``b`", " SELECT 2"}},
      {SqlStyle::Postgres,
       "CREATE FUNCTION f() AS $$ a; b $$; SELECT 2",
       {"CREATE FUNCTION f() AS $$ a; b $$", " SELECT 2"}},
      {SqlStyle::Postgres, "DO $body$ a; $x$ b; $body$", {"DO $body$ a; $x$ b; $body$"}},
      {SqlStyle::Postgres, "SELECT $1; SELECT 2", {"SELECT $1", " SELECT 2"}},
      {SqlStyle::Postgres, "SELECT x$y$; SELECT 2", {"SELECT x$y$", " SELECT 2"}},
      {SqlStyle::Postgres, "SELECT $a$ unclosed; SELECT 2", {"SELECT $a$ unclosed; SELECT 2"}},
      {SqlStyle::MySql, "SELECT $$; SELECT 2", {"SELECT $$", " SELECT 2"}},
      {SqlStyle::Postgres, "/* a /* b */ ; */ SELECT 1;", {"/* a /* b */ ; */ SELECT 1"}},
      {SqlStyle::MySql, "/* a /* b */ ; */ SELECT 1;", {" */ SELECT 1"}},
      {SqlStyle::SqlServer, "SELECT [a;b] FROM t;", {"SELECT [a;b] FROM t"}},
      {SqlStyle::SqlServer, "SELECT [a]];b] FROM t;", {"SELECT [a]];b] FROM t"}},
      {SqlStyle::Postgres, "SELECT [a;b]", {"SELECT [a", "b]"}},
      {SqlStyle::SqlServer, "SELECT 1\nGO\nSELECT 2", {"SELECT 1\nGO\nSELECT 2"}},
      {SqlStyle::SqlServer, "GOTO x; SELECT 1", {"GOTO x", " SELECT 1"}},
      {SqlStyle::MySql, "DELIMITERS; SELECT 1", {"DELIMITERS", " SELECT 1"}},
      {SqlStyle::Sqlite, "CREATETRIGGER x", {"CREATETRIGGER x"}},
      {SqlStyle::Sqlite, "SELECT 1; SELECT 'CREATE TRIGGER'", {"SELECT 1", " SELECT 'CREATE TRIGGER'"}},
      {SqlStyle::Postgres, "CREATE TRIGGER t; SELECT 1", {"CREATE TRIGGER t", " SELECT 1"}},
      // The servers' own readings where they differ from a plain semicolon split.
      {SqlStyle::Postgres, "SELECT 1 -- c\r; SELECT 2", {"SELECT 1 -- c\r", " SELECT 2"}},
      {SqlStyle::MySql, "SELECT 1 -- c\r; SELECT 2", {"SELECT 1 -- c\r; SELECT 2"}},
      {SqlStyle::Postgres,
       "SELECT \xc3\xa9"
       "E'\\'; SELECT 2; --'",
       {"SELECT \xc3\xa9"
        "E'\\'",
        " SELECT 2"}},
      {SqlStyle::Postgres,
       "SELECT \xc2\xa0"
       "E'\\'; SELECT 2",
       {"SELECT \xc2\xa0"
        "E'\\'",
        " SELECT 2"}},
      {SqlStyle::Postgres, "SELECT a$E'\\'; SELECT 2", {"SELECT a$E'\\'", " SELECT 2"}},
      {SqlStyle::Postgres, "SELECT E'a'\n'\\' , ' ; SELECT 2; --'", {"SELECT E'a'\n'\\' , ' ", " SELECT 2"}},
      {SqlStyle::Postgres,
       "SELECT E'a' -- c\r\n '\\'; b'; SELECT 2",
       {"SELECT E'a' -- c\r\n '\\'; b'", " SELECT 2"}},
      {SqlStyle::Postgres, "SELECT 'a'\n'\\' , '; SELECT 2'", {"SELECT 'a'\n'\\' , '; SELECT 2'"}},
      {SqlStyle::Postgres,
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 "
       "END; "
       "END; SELECT 3;",
       {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 "
        "END; END",
        " SELECT 3"}},
      {SqlStyle::Postgres,
       "create or replace procedure p() begin /* c */ atomic insert into t values (1); end; select 1",
       {"create or replace procedure p() begin /* c */ atomic insert into t values (1); end", " select 1"}},
      {SqlStyle::Postgres,
       "SELECT begin, atomic FROM t; END; SELECT 2",
       {"SELECT begin, atomic FROM t", " END", " SELECT 2"}},
      {SqlStyle::Sqlite,
       "CREATE FUNCTION f() BEGIN ATOMIC SELECT 1; END",
       {"CREATE FUNCTION f() BEGIN ATOMIC SELECT 1", " END"}},
      {SqlStyle::Postgres,
       "CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO u VALUES (1); DELETE FROM v); SELECT 1",
       {"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO u VALUES (1); DELETE FROM v)", " SELECT 1"}},
      {SqlStyle::Postgres, "SELECT (1; SELECT 2", {"SELECT (1; SELECT 2"}},
      {SqlStyle::Postgres, "SELECT 1); SELECT 2", {"SELECT 1)", " SELECT 2"}},
      {SqlStyle::MySql, "SELECT (1; SELECT 2", {"SELECT (1", " SELECT 2"}},
      {SqlStyle::Postgres, "$\xc3\xa9$;$\xc3\xa9$; SELECT 2", {"$\xc3\xa9$;$\xc3\xa9$", " SELECT 2"}},
      {SqlStyle::Postgres, "SELECT \xc3\xa9$a$; SELECT 2", {"SELECT \xc3\xa9$a$", " SELECT 2"}},
      {SqlStyle::Postgres, "SELECT 1$a$;$a$; SELECT 2", {"SELECT 1$a$;$a$", " SELECT 2"}},
      {SqlStyle::Sqlite, "SELECT [a;b], `c;d` FROM t; SELECT 2", {"SELECT [a;b], `c;d` FROM t", " SELECT 2"}},
      {SqlStyle::MySql, "SELECT 1 /*!50000 ; DELETE FROM t */", {"SELECT 1 /*!50000 ", " DELETE FROM t */"}},
      {SqlStyle::MySql, "/*M!100100 SELECT 1; */ SELECT 2", {"/*M!100100 SELECT 1", " */ SELECT 2"}},
      {SqlStyle::MySql, "SELECT 1 /* ; */; SELECT 2", {"SELECT 1 /* ; */", " SELECT 2"}},
      {SqlStyle::Postgres, "SELECT 1 /*! ; */; SELECT 2", {"SELECT 1 /*! ; */", " SELECT 2"}},
  };
  // The style is printed as its number, next to the script, to identify the failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(split_sql_script(c.script, c.style), c.expected)
        << static_cast<int>(c.style) << ": " << c.script;
  }
}

struct RefusalCase {
  SqlStyle style;
  std::string_view script;
  // The construct as the message must name it: upper case with single spaces, however the script
  // spelled it.
  std::string_view construct;
};

// A refusal depends on position. GO is refused as the first word of a statement, even after
// "SELECT 1;", while the StyleRules row "SELECT 1\nGO\nSELECT 2" passes because GO stands inside a
// statement there.
TEST(ScriptSplitter, RefusesConstructsAtStatementStart) {
  const RefusalCase cases[] = {
      {SqlStyle::Sqlite, "SELECT 1; create temp trigger t AFTER INSERT ON x BEGIN SELECT 1; END;",
       "CREATE TEMP TRIGGER"},
      {SqlStyle::Sqlite, "create  temp/**/trigger t", "CREATE TEMP TRIGGER"},
      {SqlStyle::Sqlite, "-- x\nCREATE TEMPORARY TRIGGER t", "CREATE TEMPORARY TRIGGER"},
      {SqlStyle::Sqlite, "/* c */ Create Trigger t", "CREATE TRIGGER"},
      {SqlStyle::SqlServer, "GO\nSELECT 1", "GO"},
      {SqlStyle::SqlServer, "SELECT 1;\n go", "GO"},
      {SqlStyle::MySql, "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$", "DELIMITER"},
  };
  for (const auto& c : cases) {
    try {
      split_sql_script(c.script, c.style);
      // Reached only when the call above returns normally. The failure is recorded and the loop
      // goes on to the next row.
      ADD_FAILURE() << "no refusal for " << c.script;
    } catch (const AppError& e) {
      EXPECT_TRUE(e.is(AppErrorKind::IMPORT_003));
      // The full message is compared, so a change in its wording has to be made here too.
      EXPECT_EQ(e.message(), "unsupported script construct '" + std::string(c.construct) +
                                 "' - split the file into single statements and re-import");
    }
  }
}

// Blanks and comments both separate keywords, but at least one must stand between them, and the
// last keyword must end where the match ends. The offset has to be that of the first letter: in "x
// go" the match works from 2 and fails from 1, because leading blanks are not skipped.
TEST(ScriptLex, MatchKeywordsNeedsSeparatorsAndWordEnd) {
  const ScriptLexOptions sqlite = script_lex_options(SqlStyle::Sqlite);
  EXPECT_TRUE(split_match_keywords("create  temp/**/trigger", 0, "CREATE TEMP TRIGGER", sqlite));
  EXPECT_FALSE(split_match_keywords("CREATE TEMPTRIGGER", 0, "CREATE TEMP TRIGGER", sqlite));
  EXPECT_FALSE(split_match_keywords("CREATE TRIGGERS", 0, "CREATE TRIGGER", sqlite));
  EXPECT_TRUE(split_match_keywords("x go", 2, "GO", sqlite));
  EXPECT_FALSE(split_match_keywords("x go", 1, "GO", sqlite));
}

TEST(ScriptLex, Scanners) {
  // The result is the offset just past the marker. With the last argument true, the dashes need a
  // blank after them, and the end of the text or a control byte such as 0x7f serves as well. A
  // byte of 0x80 or more does not.
  EXPECT_EQ(split_line_comment_start("--", 0, false, true), 2u);
  EXPECT_EQ(split_line_comment_start("--\x7f", 0, false, true), 2u);
  EXPECT_EQ(split_line_comment_start("--\xc3\xa9", 0, false, true), std::nullopt);
  EXPECT_EQ(split_line_comment_start("#", 0, false, false), std::nullopt);
  EXPECT_EQ(split_skip_block_comment("/* /* */ x", 0, false), 8u);
  EXPECT_EQ(split_skip_block_comment("/* /* */ x", 0, true), 10u);
  // A tag comes back with both of its dollar signs. It may not begin with a digit, which keeps $1
  // a parameter, and it needs the closing dollar sign.
  EXPECT_EQ(split_dollar_quote_tag("$ab_1$x", 0), "$ab_1$");
  EXPECT_EQ(split_dollar_quote_tag("$1$", 0), std::nullopt);
  EXPECT_EQ(split_dollar_quote_tag("$ab", 0), std::nullopt);
  // Bytes of 0x80 and above may form a tag, with digits after them. The literal is split so that
  // the 1 is not read as part of the hex escape.
  EXPECT_EQ(split_dollar_quote_tag("$\xc3\xa9\xc3\xa9"
                                   "1$x",
                                   0),
            "$\xc3\xa9\xc3\xa9"
            "1$");
  EXPECT_EQ(executable_comment_opener("/*!50000 x", 0), 8u);
  EXPECT_EQ(executable_comment_opener("/*M!x", 0), 4u);
  EXPECT_EQ(executable_comment_opener("/* ! x", 0), 0u);
  // The near matches at offsets 2 and 6 must not end the search. The full tag starts at 11 and is
  // five bytes long, so the result is 16.
  EXPECT_EQ(split_skip_dollar_quoted("x $ta $tag $tag$ y", 0, "$tag$"), 16u);
  EXPECT_EQ(split_skip_dollar_quoted("$$$", 0, "$$"), 2u);
  EXPECT_EQ(split_skip_single_quoted("'a''b' c", 0, false), 6u);
  // The backslash is the last byte, so there is no escaped byte to step over and the result must
  // stay at the text's length, 3.
  EXPECT_EQ(split_skip_single_quoted("'a\\", 0, true), 3u);
}

}  // namespace
}  // namespace quillmere
