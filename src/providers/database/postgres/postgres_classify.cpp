#include <algorithm>
#include <string_view>

#include "domain/database/statement_facts.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/sql/sql_lexer.h"
#include "support/sql/statement_recogniser.h"

namespace quillmere {
namespace {

// Functions that write although the server lets them run in a read-only transaction: the
// large-object functions that create, change, remove or export large objects, and set_config,
// which could turn the session's default_transaction_read_only off for the statements after it.
constexpr std::string_view kUnguardedWriters[] = {"LO_CREATE", "LO_CREAT",      "LO_IMPORT",     "LO_UNLINK",
                                                  "LO_PUT",    "LO_TRUNCATE",   "LO_TRUNCATE64", "LOWRITE",
                                                  "LO_EXPORT", "LO_FROM_BYTEA", "SET_CONFIG"};

bool calls_unguarded_writer(std::string_view sql, const std::vector<SqlToken>& tokens) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const SqlToken& next = tokens[i + 1];
    if (next.kind != SqlTokenKind::Punct || sql[next.begin] != '(') continue;
    if (std::any_of(std::begin(kUnguardedWriters), std::end(kUnguardedWriters),
                    [&](std::string_view name) { return token_is_keyword(sql, tokens[i], name); })) {
      return true;
    }
  }
  return false;
}

}  // namespace

StatementFacts PostgresProvider::statement_facts(const std::string& sql,
                                                 const RecognisedSql& recognised) const {
  StatementFacts facts = DatabaseProvider::statement_facts(sql, recognised);
  if (facts.classification.is_read_only && calls_unguarded_writer(sql, recognised.tokens)) {
    facts.classification.is_read_only = false;
  }
  return facts;
}

}  // namespace quillmere
