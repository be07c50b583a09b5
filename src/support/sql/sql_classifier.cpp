/*
 * Answers questions about a text from a RecognisedSql. The functions that take raw text recognise
 * it first and pass the result to the ones that take a recognition, so both routes agree. A
 * default-constructed answer, unknown kind or three false flags, stands for text that was not
 * understood.
 */
#include "support/sql/sql_classifier.h"

#include "support/sql/statement_recogniser.h"

namespace quillmere {

std::string_view statement_kind_name(StatementKind kind) {
  switch (kind) {
    case StatementKind::Read:
      return "read";
    case StatementKind::Write:
      return "write";
    case StatementKind::Ddl:
      return "ddl";
    case StatementKind::Tcl:
      return "tcl";
    case StatementKind::Utility:
      return "utility";
    case StatementKind::Unknown:
      break;
  }
  return "unknown";
}

StatementClassification classify_sql_statement(std::string_view text, SqlDialect dialect) {
  return classification_of(recognise_sql(text, dialect));
}

LimitInspection inspect_query_for_limit(std::string_view text, SqlDialect dialect) {
  return limit_inspection_of(recognise_sql(text, dialect));
}

StatementClassification classification_of(const RecognisedSql& sql) {
  // Two statements give the default even when both are of the same kind.
  if (!sql.understood || sql.statements.size() != 1) return {};
  return sql.statements.front().classification;
}

LimitInspection limit_inspection_of(const RecognisedSql& sql) {
  if (!sql.understood || sql.statements.empty()) return {};
  const auto& query = sql.statements.front().query;
  if (!query) return {};
  // For two plain queries the first flag is false, while the other two still describe the first
  // query.
  return {sql.statements.size() == 1 && !query->data_modifying, query->data_modifying, query->has_own_limit};
}

}  // namespace quillmere
