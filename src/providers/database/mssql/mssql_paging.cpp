#include "providers/database/mssql/mssql_paging.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "providers/database/runtime/paged_query.h"
#include "support/sql/single_table_select.h"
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

std::string upper(std::string_view t) {
  std::string out(t);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// FOR JSON, FOR XML or FOR BROWSE outside literals and comments, at any depth.
bool has_for_clause(std::string_view t) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < t.size();) {
    if (const std::size_t next = skip_quoted(t, i); next != i) {
      words.emplace_back();
      i = next;
      continue;
    }
    if (!word_byte(t[i])) {
      if (!blank(t[i])) words.emplace_back();
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < t.size() && word_byte(t[end])) ++end;
    words.push_back(upper(t.substr(i, end - i)));
    i = end;
  }
  for (std::size_t w = 0; w + 1 < words.size(); ++w) {
    if (words[w] == "FOR" && (words[w + 1] == "JSON" || words[w + 1] == "XML" || words[w + 1] == "BROWSE"))
      return true;
  }
  return false;
}

// An identifier at the end of `t` (a word, [name] or "name"): its value, upper-cased, and where
// it starts; none when `t` ends otherwise.
std::optional<std::pair<std::string, std::size_t>> trailing_identifier(std::string_view t) {
  if (t.empty()) return std::nullopt;
  const char last = t.back();
  if (last == ']' || last == '"') {
    const char open = last == ']' ? '[' : '"';
    const std::size_t start = t.rfind(open, t.size() - 2);
    if (start == std::string_view::npos || start + 2 > t.size()) return std::nullopt;
    std::string value = upper(t.substr(start + 1, t.size() - start - 2));
    return std::pair{value, start};
  }
  std::size_t start = t.size();
  while (start > 0 && word_byte(t[start - 1])) --start;
  if (start == t.size() || std::isdigit(static_cast<unsigned char>(t[start]))) return std::nullopt;
  return std::pair{upper(t.substr(start)), start};
}

// The name a select-list item gives its column: "name = expr", "expr [AS] name", or the last
// part of a (dotted) column reference; none for an expression without one (COUNT(*), @@VERSION,
// a + b, CAST(...)).
std::optional<std::string> output_name(std::string_view item) {
  const std::string_view t = trim_space(item);
  const auto id = trailing_identifier(t);
  if (const std::size_t eq = t.find('='); eq != std::string_view::npos && eq > 0 && t.substr(eq, 2) != "==") {
    const std::string_view left = trim_space(t.substr(0, eq));
    const char before = left.empty() ? ' ' : left.back();
    if (const auto named = trailing_identifier(left);
        named && named->second == 0 && before != '<' && before != '>' && before != '!')
      return named->first;
  }
  if (!id) return std::nullopt;
  static const char* const kNotNames[] = {"END", "NULL", "AS"};
  for (const char* word : kNotNames) {
    if (id->first == word) return std::nullopt;
  }
  std::string_view rest = t.substr(0, id->second);
  if (rest.empty()) return id->first;
  // A variable or a system function (@v, @@VERSION) gives no name.
  if (rest.find_first_not_of('@') == std::string_view::npos) return std::nullopt;
  if (rest.back() == '.') {
    // A dotted reference names its last part when every part before it is an identifier.
    while (!rest.empty() && rest.back() == '.') {
      rest.remove_suffix(1);
      const auto part = trailing_identifier(rest);
      if (!part) return std::nullopt;
      rest = rest.substr(0, part->second);
    }
    return rest.empty() ? std::optional(id->first) : std::nullopt;
  }
  if (!blank(rest.back())) return std::nullopt;
  rest = trim_space(rest);
  if (const std::string r = upper(rest); r.size() > 2 && r.ends_with("AS") && blank(r[r.size() - 3]))
    return id->first;
  const char before = rest.empty() ? ' ' : rest.back();
  // After a complete operand the word is an alias; after an operator it is part of the expression.
  if (word_byte(before) || before == ']' || before == '"' || before == '\'' || before == ')')
    return id->first;
  return std::nullopt;
}

// Wrapping keeps the statement valid: one plain SELECT over one table whose columns each have a
// name of their own (a bare * or t.* alone, or items that all name distinct columns).
bool wrap_keeps_names(std::string_view q) {
  const std::optional<ParsedSelect> s = parse_single_table_select(q, SqlDialect::SqlServer);
  if (!s || s->projection.empty()) return false;
  if (s->projection.size() == 1 && s->projection[0].kind != SelectItemKind::Expression) return true;
  std::vector<std::string> names;
  for (const SelectItem& item : s->projection) {
    if (item.kind != SelectItemKind::Expression) return false;
    std::optional<std::string> name = output_name(item.text);
    if (!name || std::find(names.begin(), names.end(), *name) != names.end()) return false;
    names.push_back(std::move(*name));
  }
  return true;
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
  if (has_for_clause(q)) return MssqlPagingShape::ReadThrough;
  const std::optional<QueryShape> s = one_query(q);
  const MssqlPagingShape wrap = wrap_keeps_names(q) ? MssqlPagingShape::Wrap : MssqlPagingShape::ReadThrough;
  if (!s) return wrap;
  if (s->has_order_by && !s->has_top && !s->has_offset && !s->has_own_limit)
    return MssqlPagingShape::AppendToOrderBy;
  if (s->has_with) return s->has_top ? MssqlPagingShape::Unchanged : MssqlPagingShape::AppendWithOrder;
  return wrap;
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
    case MssqlPagingShape::ReadThrough:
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
