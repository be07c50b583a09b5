// What the execute path knows of a SQL Server text: every statement of a batch classified, the
// reads that can still change something marked as such, and how the text takes a page.
#include <algorithm>
#include <string_view>
#include <vector>

#include "domain/database/statement_facts.h"
#include "providers/database/mssql/mssql_paging.h"
#include "providers/database/mssql/sql_server_provider.h"
#include "support/sql/sql_lexer.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {
namespace {

// Table hints that take or keep locks: on a read they hold back other sessions' writes.
constexpr std::string_view kLockingHints[] = {
    "UPDLOCK", "XLOCK",   "HOLDLOCK",     "TABLOCK",        "TABLOCKX",
    "PAGLOCK", "ROWLOCK", "SERIALIZABLE", "REPEATABLEREAD", "READCOMMITTEDLOCK"};
// Row sources that hand a text to another server or provider, which may run a write there.
constexpr std::string_view kPassThroughSources[] = {"OPENROWSET", "OPENQUERY", "OPENDATASOURCE"};

bool is_any(std::string_view sql, const SqlToken& token, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return token_is_keyword(sql, token, w); });
}

// A read that changes something all the same: a pass-through row source, NEXT VALUE FOR (which
// advances a sequence) or a locking hint.
bool reads_with_effects(std::string_view sql, const std::vector<SqlToken>& all) {
  std::vector<SqlToken> t;
  for (const SqlToken& token : all) {
    if (token.kind != SqlTokenKind::Space && token.kind != SqlTokenKind::OtherSpace &&
        token.kind != SqlTokenKind::Comment)
      t.push_back(token);
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (is_any(sql, t[i], kPassThroughSources) || is_any(sql, t[i], kLockingHints)) return true;
    if (i + 2 < t.size() && token_is_keyword(sql, t[i], "NEXT") && token_is_keyword(sql, t[i + 1], "VALUE") &&
        token_is_keyword(sql, t[i + 2], "FOR"))
      return true;
  }
  return false;
}

// A batch of several statements: schema change if any statement changes the schema, else a
// write if any writes (reads and transaction control beside it), a read if all read; read-only
// only when every statement is. Anything else stays unknown.
StatementClassification batch_classification(const RecognisedSql& recognised) {
  bool all_read_only = true;
  bool any_ddl = false, any_write = false, all_read = true, unknown = false;
  for (const RecognisedStatement& s : recognised.statements) {
    const StatementClassification& c = s.classification;
    all_read_only = all_read_only && c.is_read_only;
    any_ddl = any_ddl || c.kind == StatementKind::Ddl;
    any_write = any_write || c.kind == StatementKind::Write;
    all_read = all_read && c.kind == StatementKind::Read;
    unknown = unknown || c.kind == StatementKind::Unknown || c.kind == StatementKind::Utility;
  }
  StatementClassification out;
  out.is_read_only = all_read_only;
  if (unknown) {
    out.is_read_only = false;
  } else if (any_ddl) {
    out.kind = StatementKind::Ddl;
  } else if (any_write) {
    out.kind = StatementKind::Write;
  } else if (all_read) {
    out.kind = StatementKind::Read;
  }
  return out;
}

}  // namespace

StatementFacts SqlServerProvider::statement_facts(const std::string& sql,
                                                  const RecognisedSql& recognised) const {
  StatementFacts facts = DatabaseProvider::statement_facts(sql, recognised);
  if (recognised.understood && recognised.statements.size() > 1)
    facts.classification = batch_classification(recognised);
  if (facts.classification.is_read_only && reads_with_effects(sql, recognised.tokens))
    facts.classification.is_read_only = false;
  facts.paging = mssql_paging_eligibility(sql, facts.limit);
  return facts;
}

}  // namespace quillmere
