#include "support/sql/script_preflight.h"

#include <array>

#include "support/error/app_error.h"
#include "support/sql/sql_lexer.h"
#include "support/sql/sql_type_names.h"

namespace quillmere {
namespace {

// Listed longest first where one entry begins another, so the first hit names the construct.
std::vector<std::string_view> transaction_keywords(SqlStyle style) {
  switch (style) {
    case SqlStyle::MySql:
      return {"XA", "BEGIN", "START", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "SET TRANSACTION"};
    case SqlStyle::Postgres:
      return {
          "COMMIT PREPARED", "ROLLBACK PREPARED", "PREPARE TRANSACTION", "END",     "BEGIN",          "START",
          "COMMIT",          "ROLLBACK",          "SAVEPOINT",           "RELEASE", "SET TRANSACTION"};
    case SqlStyle::Sqlite:
      return {"END", "BEGIN", "START", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "SET TRANSACTION"};
    case SqlStyle::SqlServer:
      return {"SAVE TRANSACTION", "SAVE TRAN", "BEGIN", "COMMIT", "ROLLBACK"};
    case SqlStyle::Other:
      break;
  }
  return {"BEGIN", "START", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "SET TRANSACTION"};
}

[[noreturn]] void refuse_transaction_control(std::string_view keyword) {
  throw AppError(AppErrorKind::IMPORT_003, "transaction-control statement '" + std::string(keyword) +
                                               "' is not allowed in a SQL Dump import - the import owns "
                                               "the transaction");
}

[[noreturn]] void refuse_session_mode(std::string_view mode) {
  throw AppError(AppErrorKind::IMPORT_003,
                 "session mode '" + std::string(mode) +
                     "' changes SQL string lexing and cannot be honored in a SQL Dump import - the file "
                     "was already split under the default mode; re-export or import it with a matching "
                     "client");
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// SQL_MODE values that make MySQL read strings or quoted names differently.
void check_sql_mode(std::string_view statement, const ScriptLexOptions& options) {
  static constexpr std::array<std::string_view, 6> kAnsiQuoting = {"ANSI",  "DB2",    "MAXDB",
                                                                   "MSSQL", "ORACLE", "POSTGRESQL"};
  for (const std::string& value : find_session_assignments(statement, "SQL_MODE", options)) {
    const std::string upper = ascii_upper(value);
    if (upper.find("NO_BACKSLASH_ESCAPES") != std::string::npos) refuse_session_mode("NO_BACKSLASH_ESCAPES");
    for (std::string_view mode : kAnsiQuoting) {
      if (upper.find(mode) != std::string::npos) refuse_session_mode("ANSI_QUOTES");
    }
  }
}

void check_standard_conforming_strings(std::string_view statement, const ScriptLexOptions& options) {
  for (const std::string& value :
       find_session_assignments(statement, "STANDARD_CONFORMING_STRINGS", options)) {
    std::size_t i = 0;
    while (i < value.size() && is_script_whitespace(value[i])) ++i;
    while (i < value.size() && (value[i] == '\'' || value[i] == '"')) ++i;
    std::size_t end = i;
    while (end < value.size() && is_word_byte(value[end]) && value[end] != '_') ++end;
    const std::string word = ascii_upper(std::string_view(value).substr(i, end - i));
    if (word == "0" || word == "NO" || word == "OFF" || word == "FALSE") {
      refuse_session_mode("standard_conforming_strings = off");
    }
  }
}

void check_session_mode(std::string_view statement, std::size_t start, SqlStyle style,
                        const ScriptLexOptions& options) {
  switch (style) {
    case SqlStyle::MySql:
    case SqlStyle::Other:
      check_sql_mode(statement, options);
      break;
    case SqlStyle::Postgres:
      check_standard_conforming_strings(statement, options);
      break;
    case SqlStyle::SqlServer:
      if (split_match_keywords(statement, start, "SET QUOTED_IDENTIFIER OFF", options)) {
        refuse_session_mode("QUOTED_IDENTIFIER OFF");
      }
      break;
    case SqlStyle::Sqlite:
      break;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A GO line from pos: the word, optional blanks and a count, then only blanks and carriage
// returns up to the line end.
bool is_go_line(std::string_view text, std::size_t pos) {
  if (text.size() - pos < 2 || (text[pos] != 'G' && text[pos] != 'g') ||
      (text[pos + 1] != 'O' && text[pos + 1] != 'o'))
    return false;
  std::size_t i = pos + 2;
  if (i < text.size() && is_word_byte(text[i])) return false;
  while (i < text.size() && is_blank(text[i])) ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  while (i < text.size() && (is_blank(text[i]) || text[i] == '\r')) ++i;
  return i == text.size() || text[i] == '\n';
}

void check_go_separator(std::string_view statement, const ScriptLexOptions& options) {
  bool line_start = true;
  std::size_t pos = 0;
  while (pos < statement.size()) {
    const char c = statement[pos];
    if (line_start && is_go_line(statement, pos)) {
      throw AppError(AppErrorKind::IMPORT_003,
                     "the SQL Server 'GO' batch separator is not supported in a SQL Dump import - it is a "
                     "client-only batch delimiter, not a T-SQL statement; re-export the script with "
                     "statement terminators (;) or split it into separate batches");
    }
    if (c == '\n') {
      line_start = true;
      ++pos;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
      ++pos;
    } else {
      line_start = false;
      if (is_word_byte(c)) {
        while (pos < statement.size() && is_word_byte(statement[pos])) ++pos;
      } else {
        pos = skip_script_token(statement, pos, options);
      }
    }
  }
}

}  // namespace

std::size_t skip_script_token(std::string_view text, std::size_t pos, const ScriptLexOptions& options) {
  if (pos >= text.size()) return pos + 1;
  SqlLexer lexer(text, options, pos);
  const RawSqlToken token = lexer.next();
  switch (token.kind) {
    case SqlTokenKind::Comment:
    case SqlTokenKind::String:
    case SqlTokenKind::QuotedIdentifier:
      return token.end;
    default:
      return pos + 1;
  }
}

std::vector<std::string> find_session_assignments(std::string_view statement, std::string_view name,
                                                  const ScriptLexOptions& options) {
  std::vector<std::string> values;
  std::size_t pos = 0;
  while (pos < statement.size()) {
    if (!is_word_byte(statement[pos])) {
      pos = skip_script_token(statement, pos, options);
      continue;
    }
    const std::size_t word_start = pos;
    while (pos < statement.size() && is_word_byte(statement[pos])) ++pos;
    if (!iequals(statement.substr(word_start, pos - word_start), name)) continue;
    std::size_t op = skip_whitespace_and_comments(statement, pos, options);
    if (statement.substr(op, 1) == "=") {
      op += 1;
    } else if (statement.substr(op, 2) == ":=") {
      op += 2;
    } else {
      continue;
    }
    std::size_t end = op;
    int depth = 0;
    while (end < statement.size()) {
      const char c = statement[end];
      if (c == ',' && depth == 0) break;
      if (c == '(') ++depth;
      if (c == ')' && depth > 0) --depth;
      end = skip_script_token(statement, end, options);
    }
    end = std::min(end, statement.size());
    values.emplace_back(statement.substr(op, end - op));
    pos = end;
  }
  return values;
}

void preflight_sql_statements(const std::vector<std::string>& statements, SqlStyle style) {
  const ScriptLexOptions options = script_lex_options(style);
  const std::vector<std::string_view> keywords = transaction_keywords(style);
  for (const std::string& statement : statements) {
    const std::size_t start = skip_whitespace_and_comments(statement, 0, options);
    for (std::string_view keyword : keywords) {
      if (split_match_keywords(statement, start, keyword, options)) refuse_transaction_control(keyword);
    }
    if (split_match_keywords(statement, start, "SET", options))
      check_session_mode(statement, start, style, options);
    if (style == SqlStyle::SqlServer) check_go_separator(statement, options);
  }
}

}  // namespace quillmere
