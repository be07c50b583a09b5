/*
 * Judges one SQL statement for a dialect and answers whether it is allowed, needs the user's
 * confirmation or is rejected. validate first checks the raw text (ClickHouse settings, PostgreSQL
 * functions), then parses it, insists on a single statement and hands that to check. check looks
 * for blocked functions and locking hints before classify turns the statement's kind into a
 * verdict; for an EXPLAIN, classify calls check again on the inner statement. A kind without a
 * rule of its own ends in fail_closed, so new kinds are rejected until someone decides about them.
 */
#include "services/assistant/validators/dialect_validator.h"

#include <algorithm>
#include <string>

#include "services/assistant/validators/safe_functions.h"
#include "services/assistant/validators/statement_walk.h"
#include "support/sql/postgres_refused_functions.h"
#include "support/sql/sql_lexer.h"
#include "support/sql/sql_type_names.h"
#include "support/sql/statement_parser.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

// Only `name` is lowered, so the list's entries must be in lower case to match: "UpdLock" is
// looked up as "updlock".
bool listed(std::span<const std::string_view> list, std::string_view name) {
  const std::string lower = ascii_lower(name);
  return std::find(list.begin(), list.end(), lower) != list.end();
}

// ClickHouse and Oracle word three messages with a hyphen, the others with an em dash.
std::string_view dash(SqlDialect family) {
  return family == SqlDialect::ClickHouse || family == SqlDialect::Oracle ? "-" : "\xE2\x80\x94";
}

std::optional<std::string> blocked_call(const SqlStatement& s, SqlDialect family) {
  const auto list = safe_functions::blocked_functions(family);
  const CallCheck on_call = [&](const std::vector<std::string>& name) -> std::optional<std::string> {
    // Only the last part of a qualified name is compared, so dbo.Foo is looked up as foo. The name
    // is returned as written, for the message.
    if (!name.empty() && listed(list, name.back())) return name.back();
    return std::nullopt;
  };
  // The walk takes a callback for calls and one for tables; this one answers nothing, so only
  // calls can end the search with a name.
  const TableCheck no_table = [](const SqlTableFactor&) { return std::nullopt; };
  return find_in_statement(s, on_call, no_table);
}

// SQL Server also takes hints without WITH, t (UPDLOCK), which reads as a call with a bare
// column argument; no table-valued function takes one in FROM, so those are looked at too.
std::optional<std::string> locking_hint(const SqlStatement& s) {
  const auto list = safe_functions::locking_hints();
  const CallCheck no_call = [](const std::vector<std::string>&) { return std::nullopt; };
  const TableCheck on_table = [&](const SqlTableFactor& f) -> std::optional<std::string> {
    for (const SqlTableHint& hint : f.hints)
      if (hint.plain_identifier && listed(list, hint.text)) return hint.text;
    // For t (UPDLOCK) the argument is an identifier of one part and is returned as the hint; a
    // qualified argument such as a.updlock has two parts and is passed over.
    if (f.kind == SqlTableFactorKind::Function)
      for (const auto& arg : f.args)
        if (arg->kind == SqlExprKind::Identifier && arg->name.size() == 1 && listed(list, arg->name[0]))
          return arg->name[0];
    return std::nullopt;
  };
  return find_in_statement(s, no_call, on_table);
}

// Whether a write is the body of a WITH item or of the main body, through set operations and
// parenthesised queries.
bool writes_through_cte(const SqlQuery& q);

// Recurses with writes_through_cte: a set operation writes when either side does, and a
// parenthesised query is judged with its own WITH items. The remaining kinds end the descent.
bool body_writes(const SqlSetExpr& b) {
  switch (b.kind) {
    case SqlSetExprKind::Write:
      return true;
    case SqlSetExprKind::SetOperation:
      return body_writes(*b.left) || body_writes(*b.right);
    case SqlSetExprKind::Query:
      return writes_through_cte(*b.query);
    case SqlSetExprKind::Select:
    case SqlSetExprKind::Values:
    case SqlSetExprKind::Table:
      return false;
  }
  return false;
}

// Each WITH item is judged as a full query, so a WITH nested inside an item is covered too. For
// WITH x AS (DELETE ...) SELECT ..., the item's body is a Write and the answer is true, though the
// main body only selects.
bool writes_through_cte(const SqlQuery& q) {
  for (const SqlCte& cte : q.with)
    if (writes_through_cte(*cte.query)) return true;
  return body_writes(*q.body);
}

// One INTO on either side of a set operation is enough, and parentheses around the query do not
// hide it.
bool selects_into(const SqlSetExpr& b) {
  switch (b.kind) {
    case SqlSetExprKind::Select:
      return !b.select->into.empty();
    case SqlSetExprKind::SetOperation:
      return selects_into(*b.left) || selects_into(*b.right);
    case SqlSetExprKind::Query:
      return selects_into(*b.query->body);
    case SqlSetExprKind::Write:
    case SqlSetExprKind::Values:
    case SqlSetExprKind::Table:
      return false;
  }
  return false;
}

// Writes are looked for first, so a query that has both a write and an INTO gets the CTE message.
// Either one leads to confirmation, not rejection.
StatementVerdict query_verdict(const SqlQuery& q) {
  if (writes_through_cte(q))
    return StatementVerdict::needs_confirmation(
        "CTE contains or drives a write (INSERT/UPDATE/DELETE). Propose as text \xE2\x80\x94 user will "
        "confirm "
        "and run via UI.");
  if (selects_into(*q.body))
    return StatementVerdict::needs_confirmation(
        "SELECT \xE2\x80\xA6 INTO creates and populates a table (a write). Propose as text \xE2\x80\x94 user "
        "will "
        "confirm and run via UI.");
  return StatementVerdict::allowed();
}

std::string blocked_message(const std::string& name) {
  return "Function '" + name + "' is blocked: side effect or DoS risk. See safe_functions for the full list.";
}

// PostgreSQL's functions are judged by the server's own reading of the whole text, every
// statement an EXPLAIN names included.
std::optional<StatementVerdict> postgres_refusal(std::string_view text) {
  const std::optional<RefusedFunction> found = postgres_refused_function(std::string(text));
  if (!found) return std::nullopt;
  // This kind gets its own message because the caller can act on it, by sending the inner query
  // directly; the others share the wording of the parsed-call check.
  if (found->kind == RefusedFunctionKind::RunsSqlText)
    return StatementVerdict::rejected("Function '" + found->name +
                                      "' is blocked: it runs SQL given as text, which no check can see. "
                                      "Send that query as the statement itself.");
  return StatementVerdict::rejected(blocked_message(found->name));
}

// ClickHouse lets a query change its own settings (SETTINGS name = value, at any depth), the
// time limit the tool runs it with among them.
bool sets_clickhouse_settings(std::string_view text) {
  // Token positions are offsets into this string, which is why the '=' test below reads from
  // `sql`.
  const std::string sql(text);
  const auto tokens = lex_sql(sql, sql_lex_options(SqlDialect::ClickHouse));
  // Text the lexer cannot read counts as having no settings here; validate then goes on to the
  // parser.
  if (!tokens) return false;
  const std::vector<SqlToken>& t = *tokens;
  // Slides over three neighbouring tokens: in SETTINGS a = 1, the tokens SETTINGS, a and = match
  // at once, while a column called settings in SELECT settings FROM t does not, as no = follows.
  // Writing i + 2 < size, not i < size - 2, keeps the unsigned subtraction from wrapping when
  // there are fewer than three tokens.
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    const bool named = t[i + 1].kind == SqlTokenKind::Word || t[i + 1].kind == SqlTokenKind::QuotedIdentifier;
    if (token_is_keyword(sql, t[i], "SETTINGS") && named && t[i + 2].kind == SqlTokenKind::Punct &&
        sql[t[i + 2].begin] == '=')
      return true;
  }
  return false;
}

StatementVerdict fail_closed() {
  return StatementVerdict::rejected(
      "Statement type not recognised by AI assistant classifier. Blocked (fail-closed).");
}

// Declared ahead because check and classify call each other.
StatementVerdict classify(const SqlStatement& s, SqlDialect family);

// The function and hint checks, then the verdict by kind: what a statement and the statement
// an EXPLAIN names both go through.
StatementVerdict check(const SqlStatement& s, SqlDialect family) {
  // Comes before the verdict by kind, so an INSERT that calls a blocked function is rejected
  // rather than proposed for confirmation.
  if (auto name = blocked_call(s, family)) return StatementVerdict::rejected(blocked_message(*name));
  if (family == SqlDialect::SqlServer) {
    if (auto hint = locking_hint(s))
      return StatementVerdict::rejected(
          "Table hint '" + *hint +
          "' takes a pessimistic lock that blocks other work. Blocked \xE2\x80\x94 "
          "remove the WITH (...) locking hint.");
  }
  return classify(s, family);
}

StatementVerdict classify(const SqlStatement& s, SqlDialect family) {
  using K = SqlStatementKind;
  // Made a std::string because a string literal cannot be joined to a string_view with +.
  const std::string d(dash(family));
  switch (s.kind) {
    case K::Query:
      return query_verdict(*s.query);
    case K::ShowFunctions:
    case K::ShowVariable:
    case K::ShowStatus:
    case K::ShowCreate:
    case K::ShowColumns:
    case K::ShowTables:
    case K::ExplainTable:
      return StatementVerdict::allowed();
    case K::Explain: {
      // Goes through check, not classify, so that the function and hint checks also reach the
      // explained statement.
      StatementVerdict inner = check(*s.explained, family);
      // Plain EXPLAIN UPDATE keeps the inner verdict, needs confirmation; with ANALYZE it becomes
      // a rejection, since ANALYZE runs the statement. EXPLAIN ANALYZE of an allowed SELECT stays
      // allowed. An inner rejection has its reason replaced by this one.
      if (s.analyze && (inner.kind == StatementVerdict::Kind::NeedsConfirmation ||
                        inner.kind == StatementVerdict::Kind::Rejected))
        return StatementVerdict::rejected(
            "EXPLAIN ANALYZE on non-read statement actually executes it. Blocked.");
      return inner;
    }
    case K::Insert:
    case K::Update:
    case K::Delete:
    case K::Merge:
      return StatementVerdict::needs_confirmation("Write statement (DML). Propose as text " + d +
                                                  " user will confirm and run via UI.");
    case K::Analyze:
      return StatementVerdict::rejected("ANALYZE writes statistics. Blocked.");
    case K::Truncate:
    case K::CreateView:
    case K::CreateTable:
    case K::CreateIndex:
    case K::CreateRole:
    case K::CreateExtension:
    case K::CreateSchema:
    case K::CreateDatabase:
    case K::CreateFunction:
    case K::CreateSequence:
    case K::CreateType:
    case K::AlterTable:
    case K::AlterIndex:
    case K::AlterView:
    case K::AlterRole:
    case K::Drop:
    case K::DropFunction:
      return StatementVerdict::rejected("DDL statement. Blocked.");
    case K::Call:
      return StatementVerdict::rejected("Stored procedure call. Side effects unknown " + d + " blocked.");
    case K::Copy:
      if (family == SqlDialect::Postgres)
        return StatementVerdict::rejected("COPY is file I/O on the server. Blocked.");
      return fail_closed();
    case K::AttachDatabase:
      if (family == SqlDialect::Sqlite)
        return StatementVerdict::rejected("ATTACH DATABASE accesses the file system. Blocked.");
      return fail_closed();
    case K::SetVariable:
    case K::Use:
      if (family == SqlDialect::Sqlite)
        return StatementVerdict::rejected("Session state mutation (SET/USE). Blocked.");
      return StatementVerdict::rejected("Session state mutation (SET/USE). Blocked " + d +
                                        " would pollute connection.");
    case K::StartTransaction:
    case K::SetTransaction:
    case K::Commit:
    case K::Rollback:
    case K::Savepoint:
    case K::ReleaseSavepoint:
      return StatementVerdict::rejected("Transaction control statement. Tool calls must be self-contained.");
    case K::Grant:
    case K::Revoke:
      if (family == SqlDialect::Sqlite) return StatementVerdict::rejected("Privilege statement. Blocked.");
      return StatementVerdict::rejected("Privilege statement (GRANT/REVOKE). Blocked.");
    case K::Pragma:
      if (family == SqlDialect::Sqlite)
        return StatementVerdict::rejected(
            "PRAGMA statements are blocked. Use get_table_schema for read-only schema access.");
      return fail_closed();
    // Statements the parser names no closer than this are rejected, as nothing is known of their
    // effects.
    case K::ShowOther:
    case K::Other:
      return fail_closed();
  }
  // The switch has no default, so a kind added to the enum without a case here lands on this line
  // and is rejected.
  return fail_closed();
}

}  // namespace

StatementVerdict DialectValidator::validate(std::string_view statement) const {
  // A view into the caller's text, not a copy; the checks and the parser below all work on this
  // trimmed form.
  const std::string_view trimmed = trim_unicode_whitespace(statement);
  if (trimmed.empty()) return StatementVerdict::rejected("Empty statement.");
  if (family_ == SqlDialect::ClickHouse && sets_clickhouse_settings(trimmed))
    return StatementVerdict::rejected(
        "A SETTINGS clause changes the limits the tool runs the statement with. Blocked - remove it.");
  if (family_ == SqlDialect::Postgres) {
    // Finding nothing is not an approval: the statement still goes through the parser and check.
    // Running before the parser, a refusal is reported even for text the parser would not accept.
    if (auto refused = postgres_refusal(trimmed)) return *refused;
  }
  SqlParseResult parsed = parse_sql_statements(trimmed, family_);
  // The error is looked at before the statements are counted, so a failed parse is reported as
  // such and not as an empty statement.
  if (!parsed.error.empty()) return StatementVerdict::rejected("Parse error: " + parsed.error);
  if (parsed.statements.empty()) return StatementVerdict::rejected("Empty statement after parse.");
  // check sees only the first statement, so the count has to be settled before it: SELECT 1;
  // SELECT 2 parses to two and is rejected whole.
  if (parsed.statements.size() > 1)
    return StatementVerdict::rejected("Multi-statement input not allowed. Send one statement per tool call.");
  return check(parsed.statements.front(), family_);
}

}  // namespace quillmere
