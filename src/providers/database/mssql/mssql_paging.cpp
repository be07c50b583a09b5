#include "providers/database/mssql/mssql_paging.h"

#include <fmt/format.h>

#include <cctype>

#include "providers/database/runtime/paged_query.h"
#include "support/sql/statement_classification.h"
#include "support/sql/statement_recogniser.h"
#include "support/text/trim_space.h"

namespace quillmere {
namespace {

bool word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Skips a literal, quoted name or comment starting at `i`; answers the position after it, or
// `i` when none starts there.
std::size_t skip_quoted(std::string_view t, std::size_t i) {
  const char c = t[i];
  if (c == '\'' || c == '"' || c == '[') {
    const char close = c == '[' ? ']' : c;
    for (std::size_t j = i + 1; j < t.size(); ++j) {
      if (t[j] != close) continue;
      if (j + 1 < t.size() && t[j + 1] == close) {
        ++j;
        continue;
      }
      return j + 1;
    }
    return t.size();
  }
  if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') {
    const std::size_t end = t.find('\n', i);
    return end == std::string_view::npos ? t.size() : end + 1;
  }
  if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
    const std::size_t end = t.find("*/", i + 2);
    return end == std::string_view::npos ? t.size() : end + 2;
  }
  return i;
}

bool only_blanks_and_comments(std::string_view t, std::size_t i) {
  while (i < t.size()) {
    const bool comment =
        i + 1 < t.size() && ((t[i] == '-' && t[i + 1] == '-') || (t[i] == '/' && t[i + 1] == '*'));
    if (comment) {
      i = skip_quoted(t, i);
    } else if (blank(t[i])) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// A query hint, OPTION (...), at the very end of the statement.
bool ends_with_query_hint(std::string_view t) {
  std::size_t depth = 0;
  std::size_t candidate = std::string_view::npos;
  for (std::size_t i = 0; i < t.size();) {
    if (const std::size_t next = skip_quoted(t, i); next != i) {
      i = next;
      continue;
    }
    if (t[i] == '(') ++depth;
    if (t[i] == ')' && depth > 0) --depth;
    if (depth == 0 && i + 6 <= t.size() && (i == 0 || !word_byte(t[i - 1])) &&
        (i + 6 == t.size() || !word_byte(t[i + 6]))) {
      std::string word(t.substr(i, 6));
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (word == "OPTION") candidate = i;
    }
    ++i;
  }
  if (candidate == std::string_view::npos) return false;
  std::size_t i = candidate + 6;
  while (i < t.size() && blank(t[i])) ++i;
  if (i >= t.size() || t[i] != '(') return false;
  std::size_t open = 0;
  for (; i < t.size();) {
    if (const std::size_t next = skip_quoted(t, i); next != i) {
      i = next;
      continue;
    }
    if (t[i] == '(') ++open;
    if (t[i] == ')' && --open == 0) return only_blanks_and_comments(t, i + 1);
    ++i;
  }
  return false;
}

// The shape of the one query the text holds, or none.
std::optional<QueryShape> one_query(std::string_view text) {
  RecognisedSql r = recognise_sql(text, SqlDialect::SqlServer);
  if (!r.understood || r.statements.size() != 1 || !r.statements[0].query) return std::nullopt;
  return r.statements[0].query;
}

}  // namespace

MssqlPagingShape mssql_paging_shape(std::string_view statement) {
  const std::string q(trim_space(strip_trailing_semicolon(statement, SqlDialect::SqlServer)));
  if (ends_with_query_hint(q)) return MssqlPagingShape::Unchanged;
  const std::optional<QueryShape> s = one_query(q);
  if (!s) return MssqlPagingShape::Wrap;
  if (s->has_order_by && !s->has_top && !s->has_offset && !s->has_own_limit)
    return MssqlPagingShape::AppendToOrderBy;
  if (s->has_with) return s->has_top ? MssqlPagingShape::Unchanged : MssqlPagingShape::AppendWithOrder;
  return MssqlPagingShape::Wrap;
}

std::string mssql_paged_statement(std::string_view statement, std::uint64_t limit, std::uint64_t offset) {
  const std::string q(trim_space(strip_trailing_semicolon(statement, SqlDialect::SqlServer)));
  const std::string suffix = fmt::format("OFFSET {} ROWS FETCH NEXT {} ROWS ONLY", offset, limit);
  switch (mssql_paging_shape(q)) {
    case MssqlPagingShape::AppendToOrderBy:
      return fmt::format("{}\n{}", q, suffix);
    case MssqlPagingShape::AppendWithOrder:
      return fmt::format("{}\nORDER BY (SELECT NULL) {}", q, suffix);
    case MssqlPagingShape::Unchanged:
      return std::string(q);
    case MssqlPagingShape::Wrap:
      break;
  }
  return fmt::format("SELECT * FROM (\n{}\n) AS __qm_page ORDER BY (SELECT NULL) {}", q, suffix);
}

PagingEligibility mssql_paging_eligibility(std::string_view statement, const LimitInspection& facts) {
  if (facts.has_own_limit) return PagingEligibility::HasOwnLimit;
  if (!facts.is_single_read_query) return PagingEligibility::NotPageable;
  return mssql_paging_shape(statement) == MssqlPagingShape::Unchanged ? PagingEligibility::NotPageable
                                                                      : PagingEligibility::Eligible;
}

bool mssql_has_row_limit(std::string_view statement) {
  const std::string q(trim_space(strip_trailing_semicolon(statement, SqlDialect::SqlServer)));
  const std::optional<QueryShape> s = one_query(q);
  if (!s) return false;
  return s->has_own_limit || (s->plain_select && s->has_top);
}

}  // namespace quillmere
