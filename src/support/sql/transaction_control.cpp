/*
 * Splits a text into statements and labels what each does to the transaction. The scan lexes the
 * whole text once, then walks the tokens with a parenthesis depth and a BodyTracker, which
 * together decide whether a semicolon ends a statement. Each finished token range goes to a
 * Statement, whose label depends on its leading words and, for some forms, on nothing following
 * them.
 */
#include "support/sql/transaction_control.h"

#include <algorithm>
#include <span>

#include "support/sql/sql_lexer.h"

namespace quillmere {
namespace {

// One statement's tokens without the closing semicolon. Token offsets count from the start of the
// whole text, so text_ must be that text and not the statement's own slice.
class Statement {
 public:
  Statement(std::string_view text, std::span<const SqlToken> tokens) : text_(text), t_(tokens) {}

  TransactionControl label() const {
    if (t_.empty() || t_[0].kind != SqlTokenKind::Word) return TransactionControl::None;
    if (kw(0, "BEGIN")) return plain_from(1) ? TransactionControl::Begin : TransactionControl::Unsupported;
    if (kw(0, "START")) {
      if (!kw(1, "TRANSACTION")) return TransactionControl::None;
      // Anything after the two words, such as an isolation level, makes the form Unsupported.
      return t_.size() == 2 ? TransactionControl::Begin : TransactionControl::Unsupported;
    }
    if (kw(0, "COMMIT") || kw(0, "END")) {
      return plain_from(1) ? TransactionControl::Commit : TransactionControl::Unsupported;
    }
    if (kw(0, "ROLLBACK") || kw(0, "ABORT")) {
      // Skips the optional noise word: ROLLBACK WORK TO a has TO at index 2, ROLLBACK TO a at
      // index 1. ROLLBACK PREPARED matches neither the end nor TO and is Unsupported.
      const std::size_t next = (kw(1, "WORK") || kw(1, "TRANSACTION")) ? 2 : 1;
      if (next == t_.size()) return TransactionControl::Rollback;
      return kw(next, "TO") ? TransactionControl::Savepoint : TransactionControl::Unsupported;
    }
    if (kw(0, "SAVEPOINT") || kw(0, "RELEASE")) return TransactionControl::Savepoint;
    if (kw(0, "SET") && kw(1, "TRANSACTION")) return TransactionControl::Savepoint;
    if (kw(0, "PREPARE") && kw(1, "TRANSACTION")) return TransactionControl::Unsupported;
    return TransactionControl::None;
  }

 private:
  bool kw(std::size_t i, std::string_view upper) const {
    // The bounds check lets callers probe words past the end of a short statement.
    return i < t_.size() && token_is_keyword(text_, t_[i], upper);
  }
  // Nothing, or only WORK / TRANSACTION, from token i on.
  bool plain_from(std::size_t i) const {
    if (kw(i, "WORK") || kw(i, "TRANSACTION")) ++i;
    return i == t_.size();
  }

  std::string_view text_;
  std::span<const SqlToken> t_;
};

// Follows the BEGIN ... END bodies of one CREATE statement (triggers, procedures, SQL-standard
// function bodies), inside which semicolons end the body's statements, not the CREATE.
class BodyTracker {
 public:
  BodyTracker(std::string_view text, const std::vector<SqlToken>& tokens, SqlDialect dialect)
      : text_(text), t_(tokens), dialect_(dialect) {}

  // open_ needs no reset here, because a statement ends at a semicolon only when no body is open.
  void start_statement(std::size_t i) { in_create_ = kw(i, "CREATE"); }

  // Called for every word at parenthesis depth 0.
  void word(std::size_t i) {
    if (!in_create_) return;
    if (kw(i, "BEGIN") && opens_body(i)) {
      ++open_;
    } else if (open_ > 0 && kw(i, "CASE")) {
      // A CASE expression closes with a bare END, so it is counted like a body: BEGIN, CASE, END,
      // END takes open_ through 1, 2, 1, 0.
      ++open_;
    } else if (open_ > 0 && kw(i, "END") &&
               !(kw(i + 1, "IF") || kw(i + 1, "LOOP") || kw(i + 1, "WHILE") || kw(i + 1, "REPEAT"))) {
      // END IF, END LOOP and the like close blocks that were never counted, so they must not reach
      // this line. Testing open_ first keeps the unsigned count from wrapping below zero.
      --open_;
    }
  }

  bool inside() const { return open_ > 0; }

 private:
  bool kw(std::size_t i, std::string_view upper) const {
    return i < t_.size() && token_is_keyword(text_, t_[i], upper);
  }

  // A BEGIN in a name position (a trigger, routine or table called "begin") opens nothing.
  bool opens_body(std::size_t i) const {
    // In PostgreSQL only BEGIN ATOMIC opens a body; the other dialects are judged by the token
    // before BEGIN.
    if (dialect_ == SqlDialect::Postgres) return kw(i + 1, "ATOMIC");
    if (i == 0) return false;
    const SqlToken& before = t_[i - 1];
    // After a dot the word is the last part of a qualified name, as in main.begin.
    if (before.kind == SqlTokenKind::Punct && text_[before.begin] == '.') return false;
    static constexpr std::string_view kNameBefore[] = {"ON",     "TRIGGER", "PROCEDURE", "FUNCTION",
                                                       "EXISTS", "TABLE",   "EVENT"};
    return std::none_of(std::begin(kNameBefore), std::end(kNameBefore),
                        [&](std::string_view word) { return kw(i - 1, word); });
  }

  std::string_view text_;
  const std::vector<SqlToken>& t_;
  SqlDialect dialect_;
  bool in_create_ = false;
  std::size_t open_ = 0;
};

bool is_punct(std::string_view text, const SqlToken& token, char c) {
  return token.kind == SqlTokenKind::Punct && text[token.begin] == c;
}

}  // namespace

bool TransactionControlScan::any() const {
  return std::any_of(statements.begin(), statements.end(),
                     [](TransactionControl label) { return label != TransactionControl::None; });
}

TransactionControlScan scan_transaction_control(std::string_view text, SqlDialect dialect) {
  TransactionControlScan scan;
  const std::optional<std::vector<SqlToken>> lexed = lex_sql(text, sql_lex_options(dialect));
  if (!lexed) {
    // The statement list stays empty, so any() is false here as well; readable has to be checked
    // to tell this from a text without transaction control.
    scan.readable = false;
    return scan;
  }
  const std::vector<SqlToken>& t = *lexed;
  std::size_t begin = 0;
  std::size_t depth = 0;
  BodyTracker body(text, t, dialect);
  // Runs one step past the last token, so a final statement without a semicolon is labelled too.
  for (std::size_t i = 0; i <= t.size(); ++i) {
    bool ends = i == t.size();
    if (!ends) {
      // Must come before body.word(i): after a CREATE statement, a following BEGIN would otherwise
      // still count as opening a body.
      if (i == begin) body.start_statement(i);
      if (is_punct(text, t[i], '(')) {
        ++depth;
      } else if (is_punct(text, t[i], ')')) {
        if (depth > 0) --depth;
      } else if (depth == 0 && t[i].kind == SqlTokenKind::Word) {
        body.word(i);
      }
      ends = is_punct(text, t[i], ';') && depth == 0 && !body.inside();
    }
    if (!ends) continue;
    // Skips empty statements: BEGIN;;COMMIT yields two labels, since the second semicolon finds i
    // equal to begin.
    if (i > begin) {
      scan.statements.push_back(
          Statement(text, std::span<const SqlToken>(t).subspan(begin, i - begin)).label());
    }
    begin = i + 1;
  }
  // A body that never closes means the statements were not told apart as the server will.
  if (body.inside()) scan.readable = false;
  return scan;
}

}  // namespace quillmere
