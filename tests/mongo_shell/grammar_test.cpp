/*
 * Checks the shell grammar on its own, before a parse tree is turned into a command. A text goes
 * through MongoShellGrammar::parse, and parse_shape flattens the outcome into one string: the
 * printed tree on success, or the error position and message on failure. The tests compare that
 * string with a literal, so a changed rule name, a lost node or a shifted column shows up as a
 * text difference. Accepted and rejected texts share the same case type and the same helper.
 */
#include <gtest/gtest.h>

#include <string>

#include "providers/database/mongodb/command/shell_grammar.h"

namespace quillmere {
namespace {

// rule(children...) for inner pairs, rule:'text' for pairs without children.
std::string shape(const ShellNode& node) {
  const auto children = node.children();
  std::string out(shell_rule_name(node.rule()));
  // A node without children prints the text it covers. That is how '{,}' shows as object:'{,}' and
  // the end of input as EOI:''. A call with empty parentheses gets no args node at all, so find()
  // prints as method_call(ident:'find').
  if (children.empty()) return out + ":'" + std::string(node.text()) + "'";
  out += "(";
  // Recurses depth first in source order; the space goes before each child except the first, so
  // the expected strings must use single spaces.
  for (std::size_t i = 0; i < children.size(); ++i) out += (i ? " " : "") + shape(children[i]);
  return out + ")";
}

// Failures come back as text too, so both tests can compare plain strings. For "db.users" the
// result is "error 1:4 expected method_call": line, column, then the message without the quoted
// source.
std::string parse_shape(std::string_view text) {
  const auto result = MongoShellGrammar::parse(text);
  if (!result.tree)
    return "error " + std::to_string(result.diagnostic.line) + ":" +
           std::to_string(result.diagnostic.column) + " " + result.diagnostic.message;
  const auto top = result.tree->top_level();
  EXPECT_EQ(top.size(), 1u);
  // The top node must cover the whole input, including comments and closing semicolons that leave
  // no node of their own, as in "show dbs ;;".
  EXPECT_EQ(top[0].text(), text);
  return shape(top[0]);
}

// For rejected texts the shape field holds the expected error string. Both views point at string
// literals, which outlive the loops.
struct ShapeCase {
  std::string_view text;
  std::string_view shape;
};

// The last name before the parentheses is the method and the names before it form the collection:
// db.a.b.c() gives collection 'a.b' and method 'c'. A word counts as a boolean only when it stands
// alone in lower case, so truex is a bare_ident and true() is a call.
TEST(MongoShellGrammar, TreeShapes) {
  const ShapeCase cases[] = {
      {"show dbs", "query(show_cmd(show_target:'dbs') EOI:'')"},
      {"show dbs ;;", "query(show_cmd(show_target:'dbs') EOI:'')"},
      {"showdbs", "query(show_cmd(show_target:'dbs') EOI:'')"},
      {"// note\nshow collections // after", "query(show_cmd(show_target:'collections') EOI:'')"},
      {"/* c */ db.u.find()", "query(db_cmd(dotted(collection:'u' method_call(ident:'find'))) EOI:'')"},
      {"db.system.profile.find()",
       "query(db_cmd(dotted(collection:'system.profile' method_call(ident:'find'))) EOI:'')"},
      {"db.a.b.c()", "query(db_cmd(dotted(collection:'a.b' method_call(ident:'c'))) EOI:'')"},
      {"db.getCollection('x').find()",
       "query(db_cmd(dotted(method_call(ident:'getCollection' args(value(string(sq_inner:'x')))) "
       "method_call(ident:'find'))) EOI:'')"},
      {"db['order items'].find().limit(5)",
       "query(db_cmd(bracket_coll(string(sq_inner:'order items') method_call(ident:'find') "
       "method_call(ident:'limit' args(value(number:'5'))))) EOI:'')"},
      {"db[\"x\"].find()",
       "query(db_cmd(bracket_coll(string(dq_inner:'x') method_call(ident:'find'))) EOI:'')"},
      {"db . users . find ( { a : 1 } )",
       "query(db_cmd(dotted(collection:'users' method_call(ident:'find' "
       "args(value(object(pair(key(ident:'a') "
       "value(number:'1')))))))) EOI:'')"},
      {"db.c.f({a: 1,})",
       "query(db_cmd(dotted(collection:'c' method_call(ident:'f' args(value(object(pair(key(ident:'a') "
       "value(number:'1')))))))) EOI:'')"},
      {"db.c.f([1, 2,])",
       "query(db_cmd(dotted(collection:'c' method_call(ident:'f' args(value(array(value(number:'1') "
       "value(number:'2'))))))) EOI:'')"},
      {"db.c.f(1,)",
       "query(db_cmd(dotted(collection:'c' method_call(ident:'f' args(value(number:'1'))))) EOI:'')"},
      {"db.c.f({,}, [,])",
       "query(db_cmd(dotted(collection:'c' method_call(ident:'f' args(value(object:'{,}') "
       "value(array:'[,]')))))"
       " EOI:'')"},
      {"db.c.f(-0, 007, 1.5e-3, 2E+5)",
       "query(db_cmd(dotted(collection:'c' method_call(ident:'f' args(value(number:'-0') value(number:'007') "
       "value(number:'1.5e-3') value(number:'2E+5'))))) EOI:'')"},
      {"db.c.f(true, truex, True, true(), null)",
       "query(db_cmd(dotted(collection:'c' method_call(ident:'f' args(value(boolean:'true') "
       "value(bare_ident:'truex') value(bare_ident:'True') value(call(ident:'true')) value(null:'null'))))) "
       "EOI:'')"},
      {"db.c.f(new\tDate('x'), newDate('x'))",
       "query(db_cmd(dotted(collection:'c' method_call(ident:'f' args(value(call(new_kw:'new' ident:'Date' "
       "args(value(string(sq_inner:'x'))))) value(call(ident:'newDate' "
       "args(value(string(sq_inner:'x'))))))))) "
       "EOI:'')"},
      {"db.c.f(/a\\/b/gi, /x/)",
       "query(db_cmd(dotted(collection:'c' method_call(ident:'f' args(value(regex(regex_body:'a\\/b' "
       "regex_flags:'gi')) value(regex(regex_body:'x' regex_flags:'')))))) EOI:'')"},
      {"db.c.f({$gt: 5, 'a.b': \"\"})",
       "query(db_cmd(dotted(collection:'c' method_call(ident:'f' args(value(object(pair(key(ident:'$gt') "
       "value(number:'5')) pair(key(string(sq_inner:'a.b')) value(string(dq_inner:''))))))))) EOI:'')"},
      {"db.c.f('it\\'s\nline')",
       "query(db_cmd(dotted(collection:'c' method_call(ident:'f' "
       "args(value(string(sq_inner:'it\\'s\nline'))))))"
       " EOI:'')"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_shape(c.text), c.shape) << c.text;
}

// Columns count from 1 and blanks before the failing spot are skipped: in "show dbs; show
// collections" the semicolon is column 9 and the error is at 11. A number with a bad tail is
// reported at its first digit, so 0x10 after the seven characters of "db.c.f(" gives column 8.
TEST(MongoShellGrammar, RejectedTexts) {
  const ShapeCase cases[] = {
      {"SHOW DBS", "error 1:1 expected query"},
      {"show dbs; show collections", "error 1:11 expected EOI"},
      {"show dbs /* x", "error 1:10 expected EOI"},
      {"db", "error 1:3 expected bracket_coll or dotted"},
      {"db.users", "error 1:4 expected method_call"},
      {"db['users']", "error 1:3 expected bracket_coll or dotted"},
      {"db[users].find()", "error 1:4 expected string"},
      {"db.c.find(,)", "error 1:11 expected value"},
      {"db.c.f(+1)", "error 1:8 expected value"},
      {"db.c.f(.5)", "error 1:8 expected value"},
      {"db.c.f(0x10)", "error 1:8 expected call, object, array, string, or regex"},
      {"db.c.f(5.)", "error 1:8 expected call, object, array, string, or regex"},
      {"db.c.f(/[/]/)", "error 1:8 expected call, object, or array"},
      // A line comment, not an empty regex, runs to the end.
      {"db.c.f(//)", "error 1:11 expected value"},
      // The single rule recorded inside a failing rule is kept as the more precise name.
      {"db.c.f({a.b: 1})", "error 1:9 expected string"},
      {"db.c.f({1: 2})", "error 1:9 expected key"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_shape(c.text), c.shape) << c.text;
}

}  // namespace
}  // namespace quillmere
