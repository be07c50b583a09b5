#include "support/sql/table_read_twice.h"

#include <map>
#include <string>
#include <vector>

#include "support/sql/statement_parser.h"
#include "support/text/unicode_lower.h"

namespace quillmere {
namespace {

// The tables each query's rows are read from, one entry per read; a CTE stands for the tables of
// its body wherever it is named.
class RowSources {
 public:
  void query(const SqlQuery& q) {
    // A CTE's name hides an outer one of the same name, and the names of its own WITH list are
    // seen by the CTEs after it.
    const std::map<std::string, std::vector<std::string>> outer = ctes_;
    for (const SqlCte& cte : q.with) {
      if (!cte.query) continue;
      RowSources body;
      body.ctes_ = ctes_;
      body.query(*cte.query);
      ctes_[unicode_lower(cte.name)] = std::move(body.tables_);
    }
    if (q.body) set_expr(*q.body);
    ctes_ = outer;
  }

  bool names_a_table_twice() const {
    std::map<std::string, int> counts;
    for (const std::string& table : tables_)
      if (++counts[table] > 1) return true;
    return false;
  }

 private:
  void set_expr(const SqlSetExpr& e) {
    if (e.select) {
      for (const SqlTableRef& ref : e.select->from) table_ref(ref);
    }
    if (e.left) set_expr(*e.left);
    if (e.right) set_expr(*e.right);
    if (e.query) query(*e.query);
  }

  void table_ref(const SqlTableRef& ref) {
    factor(ref.factor);
    for (const SqlJoin& join : ref.joins) factor(join.factor);
  }

  void factor(const SqlTableFactor& f) {
    switch (f.kind) {
      case SqlTableFactorKind::Table: {
        if (f.name.empty()) return;
        const std::string name = unicode_lower(f.name.back());
        // An unqualified name of a CTE in scope reads that CTE's tables.
        if (const auto cte = ctes_.find(name); f.name.size() == 1 && cte != ctes_.end()) {
          tables_.insert(tables_.end(), cte->second.begin(), cte->second.end());
        } else {
          tables_.push_back(name);
        }
        return;
      }
      case SqlTableFactorKind::Derived:
        if (f.query) query(*f.query);
        return;
      case SqlTableFactorKind::NestedJoin:
        if (f.nested) table_ref(*f.nested);
        return;
      case SqlTableFactorKind::Function:
        return;
    }
  }

  std::map<std::string, std::vector<std::string>> ctes_;
  std::vector<std::string> tables_;
};

// Whether the text may name two row sources at all: each one follows FROM, JOIN, APPLY or TABLE,
// or a comma in a FROM list. Counted as plain text, in strings, comments and names too, so the
// count is never below the true one; at most one means no table can be read twice, and the parse
// (most of an everyday read's planning) is spared.
bool may_name_two_row_sources(std::string_view sql) {
  std::size_t places = 0;
  for (std::size_t i = 0; i < sql.size() && places < 2; ++i) {
    const char c = static_cast<char>(sql[i] | 0x20);  // ASCII letters in lower case
    if (sql[i] == ',') {
      ++places;
      continue;
    }
    for (std::string_view word : {"from", "join", "apply", "table"}) {
      if (c != word.front() || sql.size() - i < word.size()) continue;
      bool same = true;
      for (std::size_t k = 1; k < word.size() && same; ++k)
        same = static_cast<char>(sql[i + k] | 0x20) == word[k];
      if (same) ++places;
    }
  }
  return places >= 2;
}

}  // namespace

bool may_read_a_table_twice(std::string_view sql, SqlDialect dialect) {
  if (!may_name_two_row_sources(sql)) return false;
  const SqlParseResult parsed = parse_sql_statements(sql, dialect);
  if (!parsed.error.empty() || parsed.statements.size() != 1) return false;
  const SqlStatement& statement = parsed.statements.front();
  if (statement.kind != SqlStatementKind::Query || !statement.query) return false;
  RowSources sources;
  sources.query(*statement.query);
  return sources.names_a_table_twice();
}

}  // namespace quillmere
