#include <gtest/gtest.h>

#include "mongo_shell_test_util.h"
#include "providers/database/mongodb/command/attempt_recorder.h"
#include "providers/database/mongodb/command/shell_diagnostic.h"
#include "providers/database/mongodb/command/shell_grammar.h"

namespace quillmere {
namespace {

using testing::parse_error;

TEST(MongoShellDiagnostic, UnfinishedCallShowsSixLines) {
  EXPECT_EQ(parse_error("db.users.find("),
            "Invalid MongoDB query:  --> 1:15\n"
            "  |\n"
            "1 | db.users.find(\n"
            "  |               ^---\n"
            "  |\n"
            "  = expected value");
}

struct PositionCase {
  std::string_view text;
  std::size_t line;
  std::size_t column;
  std::string_view message;
};

TEST(MongoShellDiagnostic, PositionAndExpectedRules) {
  const PositionCase cases[] = {
      {"show tables", 1, 6, "expected show_target"},
      {"db.users.find({a: 1}))", 1, 22, "expected EOI"},
      {"db.users", 1, 4, "expected method_call"},
      // Columns count characters, not bytes; CR LF ends a line, a lone CR is a character.
      {"db.c.find('é', ", 1, 16, "expected value"},
      {"db.c\r\n.find(1,\r\n  ,", 3, 3, "expected value"},
      {"db.c\r.find(1,\r  ,", 1, 17, "expected value"},
      // Trivia is skipped before the attempt: the position is after it.
      {"db.c.find(\n\n", 3, 1, "expected value"},
      {"db.c.find({a: [1, 2, {b: }]})", 1, 26, "expected value"},
  };
  for (const auto& c : cases) {
    const auto result = MongoShellGrammar::parse(c.text);
    ASSERT_FALSE(result.tree) << c.text;
    EXPECT_EQ(result.diagnostic.line, c.line) << c.text;
    EXPECT_EQ(result.diagnostic.column, c.column) << c.text;
    EXPECT_EQ(result.diagnostic.message, c.message) << c.text;
  }
}

TEST(MongoShellDiagnostic, LineTenWidensTheGutter) {
  std::string nine(8, '\n');
  std::string ten(9, '\n');
  nine = "db.c" + nine + ".find(";
  ten = "db.c" + ten + ".find(";
  const std::string at_nine = MongoShellGrammar::parse(nine).diagnostic.display;
  const std::string at_ten = MongoShellGrammar::parse(ten).diagnostic.display;
  EXPECT_EQ(at_nine,
            " --> 9:7\n"
            "  |\n"
            "9 | .find(\n"
            "  |       ^---\n"
            "  |\n"
            "  = expected value");
  EXPECT_EQ(at_ten,
            "  --> 10:7\n"
            "   |\n"
            "10 | .find(\n"
            "   |       ^---\n"
            "   |\n"
            "   = expected value");
}

TEST(MongoShellDiagnostic, TabsStayInTheMarker) {
  const auto d = MongoShellGrammar::parse("db.c.find(1,\t,)").diagnostic;
  EXPECT_EQ(d.display,
            " --> 1:14\n"
            "  |\n"
            "1 | db.c.find(1,\t,)\n"
            "  |             \t^---\n"
            "  |\n"
            "  = expected value");
}

// A long line is quoted only around the position: at most 60 characters on each side.
TEST(MongoShellDiagnostic, ALongLineIsCutAroundThePosition) {
  const auto repeat = [](std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string a = repeat("a", 100);
  const std::string b = repeat("b", 100);
  struct Case {
    std::string text;
    std::size_t position;
    std::string source;
    std::size_t marker;
  };
  const Case cases[] = {
      {a + "^" + b, 100, "..." + a.substr(40) + "^" + b.substr(0, 59) + "...", 63},
      {a + "^", 100, "..." + a.substr(40) + "^", 63},
      {"^" + b, 0, "^" + b.substr(0, 59) + "...", 0},
      // Characters, not bytes: each e-acute is two bytes.
      {repeat("\xC3\xA9", 70) + "^", 140, "..." + repeat("\xC3\xA9", 60) + "^", 63},
  };
  for (const Case& c : cases) {
    const auto d = shell_diagnostic_at(c.text, c.position, "expected value");
    EXPECT_EQ(d.display, " --> 1:" + std::to_string(d.column) + "\n  |\n1 | " + c.source + "\n  | " +
                             std::string(c.marker, ' ') + "^---\n  |\n  = expected value");
  }
  // 100,000 open brackets: the message stays short.
  const std::string nested = "db.c.find(" + std::string(100000, '[');
  EXPECT_LT(parse_error(nested).size(), 400u);
}

TEST(MongoShellDiagnostic, LineBreakAtThePositionIsShown) {
  // The grammar skips line breaks as trivia before every rule it tries; a position on one is
  // formatted all the same.
  const auto d = shell_diagnostic_at("db.c.find(1\r\n", 11, "expected args");
  EXPECT_EQ(d.line, 1u);
  EXPECT_EQ(d.column, 12u);
  EXPECT_EQ(d.display,
            " --> 1:12\n"
            "  |\n"
            "1 | db.c.find(1\u240D\u240A\n"
            "  |            ^---\n"
            "  |\n"
            "  = expected args");
}

TEST(MongoShellDiagnostic, MessageForms) {
  using R = ShellRule;
  EXPECT_EQ(shell_diagnostic_message({}, {}), "unknown parsing error");
  EXPECT_EQ(shell_diagnostic_message({R::value}, {}), "expected value");
  EXPECT_EQ(shell_diagnostic_message({R::array, R::object, R::object}, {}), "expected object or array");
  EXPECT_EQ(shell_diagnostic_message({R::call, R::array, R::object}, {}), "expected call, object, or array");
  EXPECT_EQ(shell_diagnostic_message({R::EOI}, {R::ident}), "unexpected ident; expected EOI");
  EXPECT_EQ(shell_diagnostic_message({}, {R::ident, R::EOI}), "unexpected EOI or ident");
}

TEST(MongoShellDiagnostic, RecorderKeepsTheFurthestAndMostPreciseRules) {
  AttemptRecorder recorder;
  // value at 5 fails after object and array failed there: value replaces both.
  const auto value = recorder.begin(5);
  const auto object = recorder.begin(5);
  recorder.end(ShellRule::object, object, false, false);
  const auto array = recorder.begin(5);
  recorder.end(ShellRule::array, array, false, false);
  recorder.end(ShellRule::value, value, false, false);
  EXPECT_EQ(recorder.expected(), std::vector<ShellRule>{ShellRule::value});
  // args fails at 5 with only value recorded inside it: value stays, the more precise name.
  const auto args = AttemptRecorder::Attempt{5, 0, 0, 0};
  recorder.end(ShellRule::args, args, false, false);
  EXPECT_EQ(recorder.expected(), std::vector<ShellRule>{ShellRule::value});
  // An earlier position records nothing; a later one starts afresh.
  recorder.end(ShellRule::method_call, recorder.begin(2), false, false);
  EXPECT_EQ(recorder.furthest(), 5u);
  recorder.end(ShellRule::ident, recorder.begin(7), true, true);
  EXPECT_EQ(recorder.furthest(), 7u);
  EXPECT_TRUE(recorder.expected().empty());
  EXPECT_EQ(recorder.unexpected(), std::vector<ShellRule>{ShellRule::ident});
  // Matches outside a lookahead and failures inside one are not recorded.
  recorder.end(ShellRule::EOI, recorder.begin(7), true, false);
  recorder.end(ShellRule::EOI, recorder.begin(7), false, true);
  EXPECT_EQ(recorder.unexpected().size() + recorder.expected().size(), 1u);
}

}  // namespace
}  // namespace quillmere
