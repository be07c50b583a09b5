/*
 * Searches a parsed statement depth first for the first node that one of two checks refuses. The
 * methods of Walk call each other as the tree nests: statements lead to queries, queries to set
 * expressions, those to selects, FROM items and expressions, and expressions back to queries. They
 * share one result, and once it is set the tests in factor, call and expr turn the rest of the
 * walk into empty steps. Visiting order therefore decides which name is reported when several
 * would be refused.
 */
#include "services/assistant/validators/statement_walk.h"

namespace quillmere {

namespace {

class Walk {
 public:
  Walk(const CallCheck& on_call, const TableCheck& on_table) : on_call_(on_call), on_table_(on_table) {}

  // Assigned only while it is empty, so a later node cannot replace the first answer.
  std::optional<std::string> found;

  void statement(const SqlStatement& s) {
    if (s.query) query(*s.query);
    if (s.explained) statement(*s.explained);
    if (s.filter) expr(*s.filter);
  }

  void query(const SqlQuery& q) {
    for (const SqlCte& cte : q.with)
      if (!found && cte.query) query(*cte.query);
    if (!found && q.body) body(*q.body);
    order(q.order_by);
    exprs(q.limits);
  }

 private:
  // The kind says which child is set, and that child is dereferenced without a test, so the tree
  // must keep the two in step.
  void body(const SqlSetExpr& b) {
    switch (b.kind) {
      case SqlSetExprKind::Select:
        select(*b.select);
        return;
      case SqlSetExprKind::SetOperation:
        body(*b.left);
        if (!found) body(*b.right);
        return;
      case SqlSetExprKind::Query:
        query(*b.query);
        return;
      case SqlSetExprKind::Values:
        for (const auto& row : b.rows) exprs(row);
        return;
      case SqlSetExprKind::Table:
        return;
      case SqlSetExprKind::Write:
        statement(*b.write);
        return;
    }
  }

  void select(const SqlSelect& s) {
    if (s.top) expr(*s.top);
    exprs(s.distinct_on);
    exprs(s.items);
    for (const SqlTableRef& ref : s.from) table_ref(ref);
    if (s.where) expr(*s.where);
    exprs(s.group_by);
    if (s.having) expr(*s.having);
    for (const SqlWindow& w : s.windows) window(w);
  }

  void table_ref(const SqlTableRef& ref) {
    factor(ref.factor);
    for (const SqlJoin& join : ref.joins) {
      factor(join.factor);
      if (join.condition) expr(*join.condition);
    }
  }

  void factor(const SqlTableFactor& f) {
    if (found) return;
    // The table check comes first: for a table function its answer wins over the call check, and a
    // refused item is not entered.
    found = on_table_(f);
    if (found) return;
    switch (f.kind) {
      case SqlTableFactorKind::Table:
        return;
      case SqlTableFactorKind::Function:
        call(f.name);
        exprs(f.args);
        return;
      case SqlTableFactorKind::Derived:
        query(*f.query);
        return;
      case SqlTableFactorKind::NestedJoin:
        table_ref(*f.nested);
        return;
    }
  }

  void call(const std::vector<std::string>& name) {
    if (!found) found = on_call_(name);
  }

  void exprs(const std::vector<SqlExprPtr>& list) {
    for (const auto& e : list) expr(*e);
  }

  void order(const std::vector<SqlOrderItem>& items) {
    for (const SqlOrderItem& item : items) expr(*item.expr);
  }

  void window(const SqlWindow& w) {
    exprs(w.partition_by);
    order(w.order_by);
    exprs(w.frame_bounds);
  }

  // Every kind is named so that a new one cannot pass unwalked: the build warns on a missing case.
  void expr(const SqlExpr& e) {
    if (found) return;
    switch (e.kind) {
      case SqlExprKind::Literal:
      case SqlExprKind::Parameter:
      case SqlExprKind::Identifier:
      case SqlExprKind::Wildcard:
        break;
      case SqlExprKind::Function:
        // The name is checked before the arguments: if both names in f(g(1)) are refused, the
        // answer is f.
        call(e.name);
        break;
      case SqlExprKind::Unary:
      case SqlExprKind::Binary:
      case SqlExprKind::Nested:
      case SqlExprKind::Tuple:
      case SqlExprKind::Cast:
      case SqlExprKind::Case:
      case SqlExprKind::Exists:
      case SqlExprKind::Subquery:
      case SqlExprKind::InList:
      case SqlExprKind::InSubquery:
      case SqlExprKind::Between:
      case SqlExprKind::Like:
      case SqlExprKind::Is:
        break;
    }
    // Children are walked for every kind; the switch above only adds the name check for calls.
    exprs(e.operands);
    if (e.query) query(*e.query);
    if (e.window) window(*e.window);
    order(e.order_by);
  }

  // References, not copies: both checks must outlive the walk.
  const CallCheck& on_call_;
  const TableCheck& on_table_;
};

}  // namespace

std::optional<std::string> find_in_statement(const SqlStatement& statement, const CallCheck& on_call,
                                             const TableCheck& on_table) {
  Walk walk(on_call, on_table);
  walk.statement(statement);
  return walk.found;
}

}  // namespace quillmere
