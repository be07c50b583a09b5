/*
 * Parses SQL text into statement trees by recursive descent. parse_sql_statements() checks the
 * size, lexes the text, has join_operators() merge touching operator bytes and hands the tokens to
 * a Parser, whose methods share one cursor, pos_, and one nesting counter, depth_. Queries and
 * their expressions become trees, while many other statements keep only their kind and have their
 * remaining tokens skimmed. A syntax error is thrown as ParseFailure from whatever depth it occurs
 * at and ends up as the error text of a result without statements.
 */
#include "support/sql/statement_parser.h"

#include <array>
#include <string>
#include <utility>

#include "support/sql/sql_lexer.h"

namespace quillmere {

namespace {

// Thrown inside the parser only; parse_sql_statements turns it into the result's error text.
struct ParseFailure {
  // Becomes the result's error as it stands, for example: expected ')', found ';' at byte 12.
  std::string message;
};

// Separate from fail() because the limit concerns the whole nesting and not one unexpected token;
// the message names the limit and no byte offset.
ParseFailure too_deep() {
  return {"the statement is nested more than " + std::to_string(kSqlParseMaxDepth) + " levels deep"};
}

// The colon, dot, comma, brackets and parentheses are missing on purpose of the joining below: a
// byte outside this set is never merged into an operator, except for "::", which join_operators()
// pairs by itself.
constexpr std::string_view kOperatorBytes = "+-*/<>=~!@#%^&|`?";

// Words that end an expression or a table item instead of naming an alias or a column.
constexpr std::array<std::string_view, 66> kReserved = {
    "ALL",    "AND",   "ANY",       "APPLY",         "AS",      "ASC",    "BETWEEN",   "BY",      "CASE",
    "CROSS",  "DESC",  "DISTINCT",  "ELSE",          "END",     "ESCAPE", "EXCEPT",    "EXISTS",  "FETCH",
    "FOR",    "FORCE", "FROM",      "FULL",          "GLOB",    "GROUP",  "HAVING",    "IGNORE",  "ILIKE",
    "IN",     "INNER", "INTERSECT", "INTO",          "IS",      "ISNULL", "JOIN",      "LATERAL", "LEFT",
    "LIKE",   "LIMIT", "LOCK",      "MINUS",         "NATURAL", "NOT",    "NOTNULL",   "OFFSET",  "ON",
    "OPTION", "OR",    "ORDER",     "OUTER",         "QUALIFY", "REGEXP", "RETURNING", "RIGHT",   "RLIKE",
    "SELECT", "SET",   "SIMILAR",   "STRAIGHT_JOIN", "THEN",    "UNION",  "USE",       "USING",   "VALUES",
    "WHEN",   "WHERE", "WINDOW",
};

// Words that open a statement, so that EXPLAIN tells a statement from a table name.
constexpr std::array<std::string_view, 29> kStatementWords = {
    "ALTER", "ANALYZE", "ATTACH", "BEGIN",  "CALL",     "COMMIT", "COPY",    "CREATE", "DELETE",   "DESCRIBE",
    "DROP",  "EXPLAIN", "GRANT",  "INSERT", "MERGE",    "PRAGMA", "REPLACE", "REVOKE", "ROLLBACK", "SELECT",
    "SET",   "SHOW",    "START",  "TABLE",  "TRUNCATE", "UPDATE", "USE",     "VALUES", "WITH",
};

// Shaped like SqlToken, but a Punct here may span several bytes, since it comes out of
// join_operators().
struct Token {
  SqlTokenKind kind;
  std::size_t begin;
  std::size_t end;
};

// Folds only the left argument, and only its ASCII letters; a lower-case letter in `upper` can
// never match.
bool equals_upper(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = word[k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[k]) return false;
  }
  return true;
}

// Tries the words one after another, so the tables need no particular order.
template <std::size_t N>
bool word_in(std::string_view word, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words)
    if (equals_upper(word, w)) return true;
  return false;
}

// Joins the single-byte operator tokens that touch into one operator, as the servers read
// them; like PostgreSQL, an operator of plain comparison bytes does not end in "+" or "-", so
// "=-1" stays "=" and "-1".
std::vector<Token> join_operators(std::string_view text, const std::vector<SqlToken>& raw) {
  std::vector<Token> out;
  out.reserve(raw.size());
  // Testing the first byte is enough, as the lexer hands out punctuation one byte at a time.
  const auto is_op = [&](const SqlToken& t) {
    return t.kind == SqlTokenKind::Punct && kOperatorBytes.find(text[t.begin]) != std::string_view::npos;
  };
  for (std::size_t i = 0; i < raw.size();) {
    const SqlToken& t = raw[i];
    // Two touching colons become the cast operator. A lone colon stays single, for :name and for
    // the slice a[1:2].
    if (t.kind == SqlTokenKind::Punct && text[t.begin] == ':' && i + 1 < raw.size() &&
        raw[i + 1].kind == SqlTokenKind::Punct && text[raw[i + 1].begin] == ':' &&
        raw[i + 1].begin == t.end) {
      out.push_back({SqlTokenKind::Punct, t.begin, raw[i + 1].end});
      i += 2;
      continue;
    }
    if (!is_op(t)) {
      out.push_back({t.kind, t.begin, t.end});
      ++i;
      continue;
    }
    // j ends one past the run of touching operator bytes. "<=" becomes one operator, while "< ="
    // with a gap stays two.
    std::size_t j = i + 1;
    while (j < raw.size() && is_op(raw[j]) && raw[j].begin == raw[j - 1].end) ++j;
    std::string_view op = text.substr(t.begin, raw[j - 1].end - t.begin);
    // For "=-1" the run is "=-"; it holds none of the listed bytes, so the minus is given back and
    // "=" remains. "@-" keeps its minus because "@" is listed. The loop leaves at least one byte,
    // so a lone "-" survives.
    if (op.size() > 1 && op.find_first_of("~!@#%^&|`?") == std::string_view::npos) {
      while (j > i + 1 && (op.back() == '+' || op.back() == '-')) {
        --j;
        op.remove_suffix(1);
      }
    }
    out.push_back({SqlTokenKind::Punct, t.begin, raw[j - 1].end});
    // Bytes that were given back are read again from here, as the start of the next operator.
    i = j;
  }
  return out;
}

// Holds the token list of one text and a cursor into it. Choices are made by looking ahead with
// peek(), so a method moves the cursor only over tokens it has accepted and leaves it just past
// them. The token list does not change after construction, so a pointer from peek() stays valid
// when the cursor moves on. The text is held as a view and must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, std::vector<Token> tokens, SqlDialect dialect)
      : text_(text), tokens_(std::move(tokens)), dialect_(dialect) {}

  // Empty statements leave no trace: ";;SELECT 1;" gives one statement. After each statement a
  // semicolon or the end must follow, which is where a stray ")" that skim() stopped at gets
  // rejected.
  std::vector<SqlStatement> statements() {
    std::vector<SqlStatement> out;
    for (;;) {
      while (accept_punct(";")) {
      }
      if (at_end()) break;
      out.push_back(statement());
      if (!at_end() && !is_punct(peek(), ";")) fail("the end of the statement");
    }
    return out;
  }

 private:
  // Counts one level of recursion for as long as it lives.
  class Level {
   public:
    explicit Level(Parser& p) : p_(p) {
      // A depth equal to the limit still passes. The guard has to be a named local, since a
      // temporary would give its level back at once.
      if (++p_.depth_ > kSqlParseMaxDepth) throw too_deep();
    }
    ~Level() { --p_.depth_; }
    // A copy would lower depth_ a second time for a level that was counted once.
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    Parser& p_;
  };

  // ---- tokens

  bool at_end() const { return pos_ >= tokens_.size(); }
  // Null past the end. The token tests below accept null and answer false, so a look ahead such as
  // is_word(peek(1), ...) needs no bounds check.
  const Token* peek(std::size_t ahead = 0) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
  }
  std::string_view text_of(const Token* t) const {
    return t ? text_.substr(t->begin, t->end - t->begin) : std::string_view{};
  }
  bool is_word(const Token* t, std::string_view upper) const {
    return t && t->kind == SqlTokenKind::Word && equals_upper(text_of(t), upper);
  }
  // Compares the whole joined operator, so with "<=" ahead a test for "<" says no.
  bool is_punct(const Token* t, std::string_view p) const {
    return t && t->kind == SqlTokenKind::Punct && text_of(t) == p;
  }
  // Quoting lifts the reservation: "order" in quotes is a name, while the bare word is not.
  bool is_name(const Token* t) const {
    return t && (t->kind == SqlTokenKind::QuotedIdentifier ||
                 (t->kind == SqlTokenKind::Word && !word_in(text_of(t), kReserved)));
  }
  // Tokens with white space or a comment between them do not touch, although they are neighbours
  // in the list.
  bool touches(const Token* a, const Token* b) const { return a && b && a->end == b->begin; }
  // Has no bounds check, so call it only after a look ahead has shown that a token is there.
  const Token* advance() { return &tokens_[pos_++]; }
  // Moves only on a match. Calls can therefore be chained to try alternatives, and ignoring the
  // result makes a word optional.
  bool accept_word(std::string_view upper) {
    if (!is_word(peek(), upper)) return false;
    ++pos_;
    return true;
  }
  bool accept_punct(std::string_view p) {
    if (!is_punct(peek(), p)) return false;
    ++pos_;
    return true;
  }
  // On a mismatch the cursor stays on the offending token, which is the one fail() quotes.
  void expect_word(std::string_view upper) {
    if (!accept_word(upper)) fail(std::string(upper));
  }
  void expect_punct(std::string_view p) {
    if (!accept_punct(p)) fail("'" + std::string(p) + "'");
  }

  [[noreturn]] void fail(const std::string& expected) const {
    const Token* t = peek();
    if (!t) throw ParseFailure{"expected " + expected + ", found the end of the text"};
    // Cut at 40 bytes, so that a long string literal does not fill the message.
    std::string_view found = text_of(t).substr(0, 40);
    throw ParseFailure{"expected " + expected + ", found '" + std::string(found) + "' at byte " +
                       std::to_string(t->begin)};
  }

  // A closing parenthesis counts as an end because a statement can stand inside a WITH item.
  bool at_statement_end() const { return at_end() || is_punct(peek(), ";") || is_punct(peek(), ")"); }

  // Passes over the rest of a statement the tree keeps only the kind of, up to its ";" (or the
  // ")" that closes a WITH item). A ";" inside parentheses would end the statement on some
  // servers and not on others, so it does not parse.
  void skim() {
    // Parentheses are counted here and not through Level, since nothing recurses, but the same
    // limit applies.
    std::size_t depth = 0;
    while (!at_end()) {
      const Token* t = peek();
      if (is_punct(t, ";")) {
        if (depth == 0) return;
        fail("')'");
      }
      if (is_punct(t, "(")) {
        if (++depth > kSqlParseMaxDepth) throw too_deep();
      } else if (is_punct(t, ")")) {
        // This parenthesis belongs to the caller and is left unread: cte() takes it, while
        // statements() rejects it at the top level.
        if (depth == 0) return;
        --depth;
      }
      ++pos_;
    }
    if (depth > 0) fail("')'");
  }

  // ---- names

  std::string name_part() {
    const Token* t = peek();
    // U&"..." spells an identifier with escapes; the checks compare names as written.
    if (t && t->kind == SqlTokenKind::Word && equals_upper(text_of(t), "U") && is_punct(peek(1), "&") &&
        touches(t, peek(1)) && peek(2) && peek(2)->kind == SqlTokenKind::QuotedIdentifier)
      fail("an identifier without Unicode escapes");
    // Any word will do, reserved ones included, because the position already calls for a name: in
    // t.order the part after the dot reads as a name.
    if (t && (t->kind == SqlTokenKind::Word || t->kind == SqlTokenKind::QuotedIdentifier)) {
      ++pos_;
      return identifier_value(text_, SqlToken{t->kind, t->begin, t->end});
    }
    // SQL Server temporary tables: #t and ##t.
    if (dialect_ == SqlDialect::SqlServer && t && (text_of(t) == "#" || text_of(t) == "##") && peek(1) &&
        peek(1)->kind == SqlTokenKind::Word && touches(t, peek(1))) {
      // "##" arrives as one token, since join_operators() merged the two touching bytes. t still
      // points at the mark after this step.
      ++pos_;
      return std::string(text_of(t)) + std::string(text_of(advance()));
    }
    fail("a name");
  }

  // Gives one entry per part, so a.b.c yields three. It stops in front of ".*" and leaves the dot
  // and the star unread.
  std::vector<std::string> object_name() {
    std::vector<std::string> parts{name_part()};
    while (is_punct(peek(), ".") && !is_punct(peek(1), "*")) {
      ++pos_;
      parts.push_back(name_part());
    }
    return parts;
  }

  // (a, b); an alias's list may give types too, as PostgreSQL's record functions need: r(a int).
  void column_list(bool with_types = false) {
    expect_punct("(");
    // Empty parentheses pass; index_hints() relies on that. The names are checked for form and not
    // kept.
    if (accept_punct(")")) return;
    do {
      name_part();
      if (with_types && !is_punct(peek(), ",") && !is_punct(peek(), ")")) type_name();
    } while (accept_punct(","));
    expect_punct(")");
  }

  // [AS] alias [(columns)]; MySQL also takes a string after AS, or alone in a select list.
  void alias(bool allow_columns, bool select_item) {
    // After an explicit AS any word is an alias. Without it only is_name() lets one through, so in
    // SELECT a FROM t the FROM is not taken as the alias of a.
    const bool as = accept_word("AS");
    const Token* t = peek();
    const bool string_alias =
        t && t->kind == SqlTokenKind::String && (as || (select_item && dialect_ == SqlDialect::MySql));
    // Without AS these two words open the clauses that output_clauses() reads, so they must not be
    // swallowed as an alias.
    const bool clause_word =
        dialect_ == SqlDialect::ClickHouse && (is_word(t, "FORMAT") || is_word(t, "SETTINGS"));
    if (string_alias || (as && t && t->kind == SqlTokenKind::Word) || (is_name(t) && !clause_word)) {
      ++pos_;
      if (allow_columns && is_punct(peek(), "(")) column_list(true);
    } else if (as) {
      fail("an alias");
    }
  }

  // ---- types (kept as text: no check looks inside them)

  std::string type_name() {
    const std::size_t start = pos_;
    if (!peek() || (peek()->kind != SqlTokenKind::Word && peek()->kind != SqlTokenKind::QuotedIdentifier))
      fail("a type name");
    while (peek() && (peek()->kind == SqlTokenKind::Word || peek()->kind == SqlTokenKind::QuotedIdentifier ||
                      is_punct(peek(), "."))) {
      ++pos_;
      // A modifier may follow any word of the type and not just the last, as in timestamp(3) with
      // time zone.
      if (accept_punct("(")) {
        while (!accept_punct(")")) {
          const Token* t = peek();
          if (!t || !(t->kind == SqlTokenKind::Number || t->kind == SqlTokenKind::Word || is_punct(t, ",") ||
                      t->kind == SqlTokenKind::String))
            fail("a type modifier");
          ++pos_;
        }
      }
    }
    // Array suffixes repeat, with or without a size, as in int[3][].
    while (accept_punct("[")) {
      if (peek() && peek()->kind == SqlTokenKind::Number) ++pos_;
      expect_punct("]");
    }
    // Sliced from the source in one piece, so spacing and letter case stay as typed.
    return std::string(text_.substr(tokens_[start].begin, tokens_[pos_ - 1].end - tokens_[start].begin));
  }

  // ---- expressions

  static SqlExprPtr node(SqlExprKind kind, std::string text = {}) {
    auto e = std::make_unique<SqlExpr>();
    e->kind = kind;
    e->text = std::move(text);
    return e;
  }

  // A leading "(" is not covered, so callers that also take a parenthesised query test for it
  // themselves. As an operand, ((SELECT 1)) therefore reads as a Nested node around a Subquery.
  bool query_starts() const {
    return is_word(peek(), "SELECT") || is_word(peek(), "WITH") || is_word(peek(), "VALUES");
  }

  // Needs at least one expression; callers that allow an empty list look for the closing bracket
  // first.
  std::vector<SqlExprPtr> expr_list() {
    std::vector<SqlExprPtr> out;
    do out.push_back(expr());
    while (accept_punct(","));
    return out;
  }

  std::vector<SqlOrderItem> order_items() {
    std::vector<SqlOrderItem> out;
    do {
      out.push_back({expr()});
      // Direction and placement of nulls are checked for form and dropped; only the expression is
      // kept.
      if (!accept_word("ASC")) accept_word("DESC");
      if (accept_word("NULLS") && !accept_word("FIRST")) expect_word("LAST");
    } while (accept_punct(","));
    return out;
  }

  struct Infix {
    // Higher binds tighter: 1 OR and XOR, 2 AND, 4 comparisons and tests such as IN or LIKE, 6
    // other operators, 7 sums, 8 products, 9 "^", 11 casts, subscripts, COLLATE and AT TIME ZONE.
    // The gaps are used too: NOT reads its operand at 3, BETWEEN its bounds at 5, and unary
    // operators theirs at 10.
    int precedence;
    bool negated;  // NOT IN, NOT LIKE, NOT BETWEEN
  };

  // Only looks and never moves the cursor. An empty answer means that the expression ends in front
  // of this token.
  std::optional<Infix> infix() const {
    const Token* t = peek();
    if (!t) return std::nullopt;
    if (t->kind == SqlTokenKind::Word) {
      std::string_view w = text_of(t);
      if (equals_upper(w, "OR") || equals_upper(w, "XOR")) return Infix{1, false};
      if (equals_upper(w, "AND")) return Infix{2, false};
      if (equals_upper(w, "NOT")) {
        // After an operand NOT is an operator only together with one of these words; otherwise it
        // ends the expression.
        const Token* n = peek(1);
        for (std::string_view k :
             {"IN", "LIKE", "ILIKE", "BETWEEN", "SIMILAR", "REGEXP", "RLIKE", "GLOB", "MATCH"})
          if (is_word(n, k)) return Infix{4, true};
        return std::nullopt;
      }
      if (equals_upper(w, "IN")) {
        if (!is_punct(peek(1), "(")) return std::nullopt;  // POSITION(a IN b) and the like
        return Infix{4, false};
      }
      for (std::string_view k : {"IS", "BETWEEN", "LIKE", "ILIKE", "SIMILAR", "REGEXP", "RLIKE", "GLOB",
                                 "MATCH", "ISNULL", "NOTNULL"})
        if (equals_upper(w, k)) return Infix{4, false};
      if (equals_upper(w, "DIV") || equals_upper(w, "MOD")) return Infix{8, false};
      if (equals_upper(w, "COLLATE")) return Infix{11, false};
      // AT may also be an alias, so only a following TIME makes it an operator.
      if (equals_upper(w, "AT") && is_word(peek(1), "TIME")) return Infix{11, false};
      return std::nullopt;
    }
    if (t->kind != SqlTokenKind::Punct) return std::nullopt;
    std::string_view op = text_of(t);
    // Tested before the operator bytes, because neither starts with one of them.
    if (op == "::" || op == "[") return Infix{11, false};
    if (kOperatorBytes.find(op[0]) == std::string_view::npos) return std::nullopt;
    if (op == "=" || op == "==" || op == "<>" || op == "!=" || op == "<" || op == ">" || op == "<=" ||
        op == ">=" || op == "<=>")
      return Infix{4, false};
    if (op == "+" || op == "-") return Infix{7, false};
    if (op == "*" || op == "/" || op == "%") return Infix{8, false};
    if (op == "^") return Infix{9, false};
    // Other joined operators, such as "||", "->" and "@>", share one level between comparisons and
    // sums, so a || b = c reads as (a || b) = c.
    return Infix{6, false};
  }

  // Climbs by precedence: reads one operand, then takes in operators as long as they bind at least
  // as tightly as min_precedence. In 1 + 2 * 3 the "+" at 7 asks expr(8) for its right side; that
  // call accepts "*" at 8, so the product becomes the second operand of the sum.
  SqlExprPtr expr(int min_precedence = 0) {
    Level level(*this);
    SqlExprPtr left = prefix();
    // Counts the operators that go through apply_infix(). Repeats of the same plain operator take
    // the flat path and do not count.
    std::size_t chained = 0;
    while (const auto op = infix()) {
      if (op->precedence < min_precedence) break;
      // a OR b OR c ... is one node with many operands, so a long list of conditions stays flat.
      if (left->kind == SqlExprKind::Binary && plain_binary() &&
          equals_upper(left->text, upper_text(peek()))) {
        // In a AND b AND c the second AND finds an AND node on its left, and c becomes the third
        // operand. The same happens to 1 - 2 - 3, so code that walks a Binary node must expect
        // more than two operands, to be read from left to right. A parenthesised left side is a
        // Nested node and is never merged.
        ++pos_;
        left->operands.push_back(expr(op->precedence + 1));
        continue;
      }
      left = apply_infix(std::move(left), *op);
      // Each other operator nests the tree one level deeper, which its walkers recurse through.
      if (++chained + depth_ > kSqlParseMaxDepth) throw too_deep();
    }
    return left;
  }

  std::string upper_text(const Token* t) const {
    std::string out(text_of(t));
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }

  // Whether the operator ahead takes the plain path of apply_infix: its text and both sides.
  bool plain_binary() const {
    // Not checked for null: call this only after infix() has found an operator.
    const Token* t = peek();
    if (t->kind == SqlTokenKind::Punct) return text_of(t) != "::" && text_of(t) != "[";
    for (std::string_view k : {"OR", "XOR", "AND", "DIV", "MOD"})
      if (is_word(t, k)) return true;
    return false;
  }

  SqlExprPtr binary(SqlExprPtr left, std::string op, SqlExprPtr right,
                    SqlExprKind kind = SqlExprKind::Binary) {
    auto e = node(kind, std::move(op));
    e->operands.push_back(std::move(left));
    e->operands.push_back(std::move(right));
    return e;
  }

  // Consumes the operator with its right side and returns the tree that replaces `left`. The
  // cursor must still be where infix() looked, since a negated operator is taken as two tokens,
  // NOT and the word after it.
  SqlExprPtr apply_infix(SqlExprPtr left, Infix op) {
    const Token* t = advance();
    // Read before the second step, so the node of a NOT LIKE carries NOT as its text.
    std::string word(text_of(t));
    if (op.negated) t = advance();
    // One above the operator's own level, so an equal operator further right is left to the loop
    // in expr() and the tree grows to the left.
    const int next = op.precedence + 1;
    if (t->kind == SqlTokenKind::Punct) {
      if (text_of(t) == "::") {
        auto e = node(SqlExprKind::Cast, type_name());
        e->operands.push_back(std::move(left));
        return e;
      }
      if (text_of(t) == "[") {
        // a[1] gets the operands a and 1, and a[1:2] a third one. The bounds are read from the
        // lowest level, as the bracket or the colon ends them.
        auto e = binary(std::move(left), "[]", expr());
        if (accept_punct(":")) e->operands.push_back(expr());
        expect_punct("]");
        return e;
      }
      return binary(std::move(left), upper_text(t), expr(next));
    }
    if (is_word(t, "IN")) {
      expect_punct("(");
      if (query_starts()) {
        auto e = node(SqlExprKind::InSubquery);
        e->operands.push_back(std::move(left));
        e->query = query();
        expect_punct(")");
        return e;
      }
      auto e = node(SqlExprKind::InList);
      // Operand 0 is the tested value and the list follows it; an empty list leaves that one
      // operand.
      e->operands.push_back(std::move(left));
      if (!is_punct(peek(), ")"))
        for (auto& item : expr_list()) e->operands.push_back(std::move(item));
      expect_punct(")");
      return e;
    }
    if (is_word(t, "BETWEEN")) {
      if (!accept_word("SYMMETRIC")) accept_word("ASYMMETRIC");
      auto e = node(SqlExprKind::Between);
      e->operands.push_back(std::move(left));
      // Level 5 lies above AND, so in a BETWEEN 1 AND 2 AND b the first AND ends the lower bound,
      // the second ends the upper one, and b is left to the caller.
      e->operands.push_back(expr(5));
      expect_word("AND");
      e->operands.push_back(expr(5));
      return e;
    }
    if (is_word(t, "IS")) {
      // The node does not record the negation: IS NULL and IS NOT NULL look the same in the tree.
      accept_word("NOT");
      auto e = node(SqlExprKind::Is);
      e->operands.push_back(std::move(left));
      // Only the DISTINCT FROM form has a second operand; the tests against a constant keep just
      // the tested value.
      if (accept_word("DISTINCT")) {
        expect_word("FROM");
        e->operands.push_back(expr(5));
      } else if (!(accept_word("NULL") || accept_word("TRUE") || accept_word("FALSE") ||
                   accept_word("UNKNOWN"))) {
        fail("NULL, TRUE, FALSE, UNKNOWN or DISTINCT FROM");
      }
      return e;
    }
    if (is_word(t, "ISNULL") || is_word(t, "NOTNULL")) {
      auto e = node(SqlExprKind::Is);
      e->operands.push_back(std::move(left));
      return e;
    }
    if (is_word(t, "COLLATE")) {
      name_part();
      // The collation name is checked and dropped, so no node is added.
      return left;
    }
    if (is_word(t, "AT")) {
      expect_word("TIME");
      expect_word("ZONE");
      // The level asked for is 12, above the highest infix level, so the zone is a single operand
      // such as a string or a name.
      return binary(std::move(left), "AT TIME ZONE", expr(next));
    }
    if (is_word(t, "LIKE") || is_word(t, "ILIKE") || is_word(t, "SIMILAR") || is_word(t, "REGEXP") ||
        is_word(t, "RLIKE") || is_word(t, "GLOB") || is_word(t, "MATCH")) {
      if (is_word(t, "SIMILAR")) expect_word("TO");
      // The pattern is read at 5, below "||", so a LIKE b || '%' takes the whole concatenation as
      // its pattern. An ESCAPE adds a third operand.
      auto e = binary(std::move(left), word, expr(5), SqlExprKind::Like);
      if (accept_word("ESCAPE")) e->operands.push_back(expr(5));
      return e;
    }
    return binary(std::move(left), upper_text(t), expr(next));
  }

  // Reads one operand with its leading operators and stops before an infix operator; the kind of
  // the first token picks the route.
  SqlExprPtr prefix() {
    const Token* t = peek();
    if (!t) fail("an expression");
    switch (t->kind) {
      case SqlTokenKind::Number:
        return node(SqlExprKind::Literal, std::string(text_of(advance())));
      case SqlTokenKind::String: {
        auto e = node(SqlExprKind::Literal, std::string(text_of(advance())));
        while (peek() && peek()->kind == SqlTokenKind::String) ++pos_;  // 'a' 'b' is one literal
        return e;
      }
      case SqlTokenKind::QuotedIdentifier:
        return name_expression();
      case SqlTokenKind::Word:
        return word_expression();
      case SqlTokenKind::Punct:
        return punct_expression();
      default:
        fail("an expression");
    }
  }

  SqlExprPtr punct_expression() {
    const Token* t = peek();
    std::string_view p = text_of(t);
    if (p == "(") {
      ++pos_;
      // Asked first, as SELECT and VALUES are reserved words that expr_list() would refuse.
      if (query_starts()) {
        auto e = node(SqlExprKind::Subquery);
        e->query = query();
        expect_punct(")");
        return e;
      }
      auto items = expr_list();
      expect_punct(")");
      // A single item stays a Nested node, so the parentheses remain visible in the tree; (a, b)
      // becomes a Tuple.
      auto e = node(items.size() == 1 ? SqlExprKind::Nested : SqlExprKind::Tuple);
      e->operands = std::move(items);
      return e;
    }
    if (p == "[") {  // array literal of the generic dialect
      ++pos_;
      auto e = node(SqlExprKind::Tuple);
      if (!is_punct(peek(), "]")) e->operands = expr_list();
      expect_punct("]");
      return e;
    }
    // Reached only where an operand is expected; after an operand infix() reads the star as
    // multiplication.
    if (p == "*") {
      ++pos_;
      return node(SqlExprKind::Wildcard);
    }
    // Placeholders and variables: ?, ?1, $1, :name, @name, @@name.
    const Token* n = peek(1);
    const bool glued =
        n && touches(t, n) && (n->kind == SqlTokenKind::Word || n->kind == SqlTokenKind::Number);
    // A bare "?" is complete in itself, whereas the other marks need a word or number glued to
    // them. "@" with a gap behind it falls through to the unary operators.
    if (p == "?" || ((p == "$" || p == ":" || p == "@" || p == "@@") && glued)) {
      const std::size_t begin = t->begin;
      ++pos_;
      if (glued) ++pos_;
      while (p == "@@" && is_punct(peek(), ".") && peek(1) && peek(1)->kind == SqlTokenKind::Word) pos_ += 2;
      // Sliced over the tokens taken, so @@session.name is one Parameter holding that whole text.
      return node(SqlExprKind::Parameter, std::string(text_.substr(begin, tokens_[pos_ - 1].end - begin)));
    }
    if (kOperatorBytes.find(p[0]) != std::string_view::npos) {
      ++pos_;
      auto e = node(SqlExprKind::Unary, std::string(p));
      // Level 10 lies above arithmetic and below subscripts: -a * b reads as (-a) * b, while -a[1]
      // negates the element.
      e->operands.push_back(expr(10));
      return e;
    }
    fail("an expression");
  }

  // Words with a grammar of their own come first, then constants and typed strings, and what
  // remains is a name. The order matters: CASE, NOT, EXISTS, ANY and ALL are in kReserved, so the
  // check near the end would reject them if they had not been handled before it.
  SqlExprPtr word_expression() {
    const Token* t = peek();
    std::string_view w = text_of(t);
    // A following parenthesis also lets functions with reserved names through, such as LEFT(a, 2).
    const bool call = is_punct(peek(1), "(");
    if (equals_upper(w, "CASE")) return case_expression();
    if (equals_upper(w, "NOT")) {
      ++pos_;
      auto e = node(SqlExprKind::Unary, "NOT");
      // Level 3 lies between AND and the comparisons, so NOT a = 1 AND b reads as (NOT (a = 1))
      // AND b.
      e->operands.push_back(expr(3));
      return e;
    }
    if (equals_upper(w, "EXISTS") && call) {
      pos_ += 2;
      auto e = node(SqlExprKind::Exists);
      e->query = query();
      expect_punct(")");
      return e;
    }
    if ((equals_upper(w, "CAST") || equals_upper(w, "TRY_CAST") || equals_upper(w, "SAFE_CAST")) && call) {
      pos_ += 2;
      auto operand = expr();
      expect_word("AS");
      // Same shape as the "::" form: the type is the node's text and the value its one operand.
      auto e = node(SqlExprKind::Cast, type_name());
      e->operands.push_back(std::move(operand));
      expect_punct(")");
      return e;
    }
    if ((equals_upper(w, "ANY") || equals_upper(w, "ALL") || equals_upper(w, "SOME")) && call) {
      pos_ += 2;
      SqlExprPtr e;
      // The quantifier itself is not kept: a = ANY (SELECT ...) has a plain Subquery on its right,
      // and ANY (b) a Nested node.
      if (query_starts()) {
        e = node(SqlExprKind::Subquery);
        e->query = query();
      } else {
        e = node(SqlExprKind::Nested);
        e->operands = expr_list();
      }
      expect_punct(")");
      return e;
    }
    if (equals_upper(w, "ARRAY") && (is_punct(peek(1), "[") || call)) {
      // ARRAY(SELECT ...) is read here as a subquery. For ARRAY[1, 2] the cursor now stands on the
      // bracket, and punct_expression() builds the Tuple.
      ++pos_;
      if (accept_punct("(")) {
        auto e = node(SqlExprKind::Subquery);
        e->query = query();
        expect_punct(")");
        return e;
      }
      return punct_expression();
    }
    if (equals_upper(w, "INTERVAL") && !call) {
      ++pos_;
      auto e = node(SqlExprKind::Cast, "INTERVAL");
      // At level 10 the quantity ends before any arithmetic, so in INTERVAL '1' DAY + a the sum
      // stays outside. The unit is read past and not kept.
      e->operands.push_back(expr(10));
      static constexpr std::array<std::string_view, 10> units = {
          "YEAR", "MONTH", "WEEK", "DAY", "HOUR", "MINUTE", "SECOND", "MICROSECOND", "QUARTER", "YEAR_MONTH"};
      if (peek() && peek()->kind == SqlTokenKind::Word && word_in(text_of(peek()), units)) {
        ++pos_;
        if (accept_word("TO")) ++pos_;
      }
      return e;
    }
    for (std::string_view k : {"NULL", "TRUE", "FALSE", "DEFAULT"})
      if (equals_upper(w, k)) return node(SqlExprKind::Literal, std::string(text_of(advance())));
    // A type name before a string: DATE '2024-01-01', N'x', X'0A'.
    if (!call && peek(1) && peek(1)->kind == SqlTokenKind::String && !word_in(w, kReserved)) {
      auto e = node(SqlExprKind::Cast, std::string(w));
      ++pos_;
      e->operands.push_back(prefix());
      return e;
    }
    // A reserved word here means that an operand is missing: SELECT FROM t fails at FROM and does
    // not yield a column of that name.
    if (word_in(w, kReserved) && !call) fail("an expression");
    return name_expression();
  }

  SqlExprPtr case_expression() {
    expect_word("CASE");
    auto e = node(SqlExprKind::Case);
    // The operands stand in source order: CASE a WHEN 1 THEN 2 ELSE 3 END gives a, 1, 2, 3.
    // Nothing in the node marks whether a leading operand or an ELSE was present.
    if (!is_word(peek(), "WHEN")) e->operands.push_back(expr());
    // Makes at least one arm compulsory, since the loop below would also accept none.
    if (!is_word(peek(), "WHEN")) fail("WHEN");
    while (accept_word("WHEN")) {
      e->operands.push_back(expr());
      expect_word("THEN");
      e->operands.push_back(expr());
    }
    if (accept_word("ELSE")) e->operands.push_back(expr());
    expect_word("END");
    return e;
  }

  // A column reference, t.*, or a function call with its qualified name.
  SqlExprPtr name_expression() {
    std::vector<std::string> parts{name_part()};
    while (accept_punct(".")) {
      if (accept_punct("*")) {
        // The name holds the qualifiers alone, t for t.*; the bare star that punct_expression()
        // reads has an empty name.
        auto e = node(SqlExprKind::Wildcard);
        e->name = std::move(parts);
        return e;
      }
      parts.push_back(name_part());
    }
    if (!is_punct(peek(), "(")) {
      auto e = node(SqlExprKind::Identifier);
      e->name = std::move(parts);
      return e;
    }
    auto e = node(SqlExprKind::Function);
    e->name = std::move(parts);
    // Repeated argument lists and the FILTER condition all add to the same operands.
    call_arguments(*e);
    // Parametric calls of the generic dialect: quantile(0.5)(x).
    while (is_punct(peek(), "(")) call_arguments(*e);
    call_suffixes(*e);
    return e;
  }

  // One loop serves plain lists and the keyword forms, because FROM, FOR, IN and SEPARATOR
  // separate arguments just as a comma does. SUBSTRING(a FROM 1 FOR 2) gives the three operands a,
  // 1 and 2. DISTINCT and ALL are accepted in front and not kept.
  void call_arguments(SqlExpr& call) {
    expect_punct("(");
    if (accept_punct(")")) return;
    if (!accept_word("DISTINCT")) accept_word("ALL");
    for (;;) {
      // Followed by a comma or ")" such a word is a column name and is left to expr(). TRIM(BOTH
      // FROM x) skips BOTH, adds nothing at FROM, and then reads x as its only operand.
      for (std::string_view k : {"LEADING", "TRAILING", "BOTH"})
        if (is_word(peek(), k) && !is_punct(peek(1), ",") && !is_punct(peek(1), ")")) ++pos_;
      if (is_punct(peek(), "*") && (is_punct(peek(1), ")") || is_punct(peek(1), ","))) {
        ++pos_;
        call.operands.push_back(node(SqlExprKind::Wildcard));
      } else if (!is_word(peek(), "FROM")) {  // TRIM(FROM x)
        call.operands.push_back(expr());
      }
      if (accept_word("AS")) {
        type_name();
      } else if (accept_word("USING")) {
        name_part();
      } else if (is_word(peek(), "ORDER")) {
        ++pos_;
        expect_word("BY");
        call.order_by = order_items();
      }
      if (accept_punct(",") || accept_word("FROM") || accept_word("FOR") || accept_word("IN") ||
          accept_word("SEPARATOR"))
        continue;
      break;
    }
    expect_punct(")");
  }

  void call_suffixes(SqlExpr& call) {
    // The parenthesis is required in the look ahead because FILTER is not reserved and may be an
    // alias.
    if (is_word(peek(), "FILTER") && is_punct(peek(1), "(")) {
      pos_ += 2;
      expect_word("WHERE");
      // The condition becomes the last operand, so code that walks the operands sees it too.
      call.operands.push_back(expr());
      expect_punct(")");
    }
    if (accept_word("WITHIN")) {
      expect_word("GROUP");
      expect_punct("(");
      expect_word("ORDER");
      expect_word("BY");
      call.order_by = order_items();
      expect_punct(")");
    }
    if ((is_word(peek(), "IGNORE") || is_word(peek(), "RESPECT")) && is_word(peek(1), "NULLS")) pos_ += 2;
    if (accept_word("OVER")) {
      // OVER w leaves the window pointer unset; the definition it refers to is kept by select()
      // among the windows of the WINDOW clause.
      if (is_punct(peek(), "(")) {
        call.window = std::make_unique<SqlWindow>(window_spec());
      } else {
        name_part();
      }
    }
  }

  SqlWindow window_spec() {
    Level level(*this);
    expect_punct("(");
    SqlWindow w;
    // A leading name is a base window, as in (w ORDER BY a). The three frame words and PARTITION
    // are not reserved, so they have to be excluded by hand; ORDER is reserved and never passes
    // is_name().
    if (is_name(peek()) && !is_word(peek(), "PARTITION") && !is_word(peek(), "ROWS") &&
        !is_word(peek(), "RANGE") && !is_word(peek(), "GROUPS"))
      name_part();
    if (accept_word("PARTITION")) {
      expect_word("BY");
      w.partition_by = expr_list();
    }
    if (accept_word("ORDER")) {
      expect_word("BY");
      w.order_by = order_items();
    }
    if (accept_word("ROWS") || accept_word("RANGE") || accept_word("GROUPS")) {
      // BETWEEN brings two bounds, the short form just one.
      if (accept_word("BETWEEN")) {
        frame_bound(w);
        expect_word("AND");
      }
      frame_bound(w);
      if (accept_word("EXCLUDE")) {
        if (accept_word("CURRENT"))
          expect_word("ROW");
        else if (accept_word("NO"))
          expect_word("OTHERS");
        else if (!accept_word("GROUP"))
          expect_word("TIES");
      }
    }
    expect_punct(")");
    return w;
  }

  void frame_bound(SqlWindow& w) {
    if (accept_word("CURRENT")) {
      expect_word("ROW");
      return;
    }
    // Level 5 stops in front of the AND between two bounds. UNBOUNDED and CURRENT ROW add nothing,
    // so frame_bounds holds only bounds written as expressions.
    if (!accept_word("UNBOUNDED")) w.frame_bounds.push_back(expr(5));
    if (!accept_word("PRECEDING")) expect_word("FOLLOWING");
  }

  // ---- queries

  std::unique_ptr<SqlQuery> query() {
    Level level(*this);
    auto q = std::make_unique<SqlQuery>();
    // The parts are read in the order SQL writes them: WITH, body, ORDER BY, limits, output
    // clauses, locks. An ORDER BY after a UNION therefore belongs to the whole query and not to
    // its last SELECT.
    if (accept_word("WITH")) {
      accept_word("RECURSIVE");
      do q->with.push_back(cte());
      while (accept_punct(","));
    }
    q->body = set_expression();
    if (accept_word("ORDER")) {
      expect_word("BY");
      q->order_by = order_items();
    }
    // LIMIT, OFFSET and FETCH are accepted in any order, and their expressions share one list.
    // LIMIT 5, 10 stores 5 and 10, and nothing in the list tells a count from an offset.
    for (;;) {
      if (accept_word("LIMIT")) {
        // LIMIT ALL stores nothing, and neither does FETCH FIRST ROW ONLY, which has no count.
        if (!accept_word("ALL")) q->limits.push_back(expr());
        if (accept_punct(",")) q->limits.push_back(expr());
      } else if (accept_word("OFFSET")) {
        q->limits.push_back(expr());
        if (!accept_word("ROW")) accept_word("ROWS");
      } else if (accept_word("FETCH")) {
        if (!accept_word("FIRST")) expect_word("NEXT");
        if (!is_word(peek(), "ROW") && !is_word(peek(), "ROWS")) q->limits.push_back(expr());
        accept_word("PERCENT");
        if (!accept_word("ROW")) expect_word("ROWS");
        if (accept_word("WITH"))
          expect_word("TIES");
        else
          expect_word("ONLY");
      } else {
        break;
      }
    }
    // Has to run before locking_clauses(), which would take the FOR of SQL Server's FOR JSON as a
    // lock and fail at JSON.
    output_clauses();
    locking_clauses();
    return q;
  }

  // Clauses that shape the output and hold no expression: ClickHouse SETTINGS (literal values)
  // and FORMAT, SQL Server FOR JSON, FOR XML and OPTION (...).
  void output_clauses() {
    if (dialect_ == SqlDialect::ClickHouse) {
      if (accept_word("SETTINGS")) {
        do {
          name_part();
          expect_punct("=");
          const Token* v = peek();
          if (!v || (v->kind != SqlTokenKind::Number && v->kind != SqlTokenKind::String &&
                     v->kind != SqlTokenKind::Word))
            fail("a setting value");
          ++pos_;
        } while (accept_punct(","));
      }
      if (accept_word("FORMAT")) name_part();
    }
    if (dialect_ != SqlDialect::SqlServer) return;
    if (is_word(peek(), "FOR") && (is_word(peek(1), "JSON") || is_word(peek(1), "XML"))) {
      pos_ += 2;
      // OPTION is kept out of the option words because it opens the clause below.
      while ((peek() && peek()->kind == SqlTokenKind::Word && !is_word(peek(), "OPTION")) ||
             accept_punct(",")) {
        if (peek() && peek()->kind == SqlTokenKind::Word) ++pos_;
        if (accept_punct("(")) {  // PATH('row'), ROOT('rows')
          if (peek() && peek()->kind == SqlTokenKind::String) ++pos_;
          expect_punct(")");
        }
      }
    }
    if (accept_word("OPTION")) {
      expect_punct("(");
      // Hints are passed over without a look inside. An inner "(" is refused, so the first ")" is
      // the one that closes the clause.
      while (!accept_punct(")")) {
        const Token* t = peek();
        if (!t || is_punct(t, "(") || is_punct(t, ";")) fail("')'");
        ++pos_;
      }
    }
  }

  // FOR UPDATE, FOR SHARE and the like; they hold no expression.
  void locking_clauses() {
    // A loop, since PostgreSQL allows several, as in FOR UPDATE OF a FOR SHARE OF b. Neither the
    // strength nor the table names reach the tree.
    while (is_word(peek(), "FOR") || is_word(peek(), "LOCK")) {
      if (accept_word("LOCK")) {
        expect_word("IN");
        expect_word("SHARE");
        expect_word("MODE");
        continue;
      }
      ++pos_;
      if (accept_word("NO")) {
        expect_word("KEY");
        expect_word("UPDATE");
      } else if (accept_word("KEY")) {
        expect_word("SHARE");
      } else if (!accept_word("UPDATE")) {
        expect_word("SHARE");
      }
      if (accept_word("OF")) {
        do object_name();
        while (accept_punct(","));
      }
      if (accept_word("SKIP"))
        expect_word("LOCKED");
      else
        accept_word("NOWAIT");
    }
  }

  SqlCte cte() {
    SqlCte c;
    c.name = name_part();
    if (is_punct(peek(), "(")) column_list();
    expect_word("AS");
    accept_word("NOT");
    accept_word("MATERIALIZED");
    expect_punct("(");
    // An item has a query in either case. For a write it is a shell whose body has the kind Write
    // and holds the statement, so WITH d AS (DELETE ...) SELECT ... still shows the DELETE in the
    // tree.
    c.query = std::make_unique<SqlQuery>();
    if (is_word(peek(), "INSERT") || is_word(peek(), "UPDATE") || is_word(peek(), "DELETE") ||
        is_word(peek(), "MERGE") || is_word(peek(), "REPLACE")) {
      c.query->body = std::make_unique<SqlSetExpr>();
      c.query->body->kind = SqlSetExprKind::Write;
      // A DELETE, for one, is skimmed up to the item's closing parenthesis, which is taken below.
      c.query->body->write = std::make_unique<SqlStatement>(statement());
    } else {
      c.query = query();
    }
    expect_punct(")");
    return c;
  }

  std::unique_ptr<SqlSetExpr> set_expression() {
    auto left = set_primary();
    std::size_t chained = 0;
    // The operators group to the left in the order written. Which of the four it was is not
    // recorded, nor is ALL or DISTINCT.
    while (is_word(peek(), "UNION") || is_word(peek(), "EXCEPT") || is_word(peek(), "INTERSECT") ||
           is_word(peek(), "MINUS")) {
      auto op = std::make_unique<SqlSetExpr>();
      op->kind = SqlSetExprKind::SetOperation;
      ++pos_;
      if (!accept_word("ALL")) accept_word("DISTINCT");
      op->left = std::move(left);
      op->right = set_primary();
      left = std::move(op);
      // Each operation nests the tree one level deeper.
      if (++chained + depth_ > kSqlParseMaxDepth) throw too_deep();
    }
    return left;
  }

  std::unique_ptr<SqlSetExpr> set_primary() {
    Level level(*this);
    auto body = std::make_unique<SqlSetExpr>();
    if (is_word(peek(), "SELECT")) {
      body->kind = SqlSetExprKind::Select;
      body->select = select();
    } else if (accept_word("VALUES")) {
      body->kind = SqlSetExprKind::Values;
      do {
        // MySQL writes its rows as VALUES ROW(1), ROW(2).
        accept_word("ROW");
        expect_punct("(");
        body->rows.push_back(expr_list());
        expect_punct(")");
      } while (accept_punct(","));
    } else if (accept_word("TABLE")) {
      body->kind = SqlSetExprKind::Table;
      object_name();
    } else if (accept_punct("(")) {
      body->kind = SqlSetExprKind::Query;
      // A full query, so the parenthesised part may have its own ORDER BY and limits.
      body->query = query();
      expect_punct(")");
    } else {
      fail("SELECT, VALUES or a parenthesised query");
    }
    return body;
  }

  std::unique_ptr<SqlSelect> select() {
    expect_word("SELECT");
    auto s = std::make_unique<SqlSelect>();
    // Modifiers may come in differing orders, so passes repeat until one accepts nothing.
    for (bool more = true; more;) {
      more = false;
      if (accept_word("ALL")) {
        more = true;
      } else if (accept_word("DISTINCT")) {
        more = true;
        if (accept_word("ON")) {
          expect_punct("(");
          s->distinct_on = expr_list();
          expect_punct(")");
        }
      } else if (dialect_ == SqlDialect::SqlServer && accept_word("TOP")) {
        more = true;
        if (accept_punct("(")) {
          s->top = expr();
          expect_punct(")");
        } else {
          // prefix() and not expr(): in TOP 5 * FROM t the star would otherwise be read as a
          // multiplication.
          s->top = prefix();
        }
        accept_word("PERCENT");
        if (is_word(peek(), "WITH") && is_word(peek(1), "TIES")) pos_ += 2;
      } else if (dialect_ == SqlDialect::MySql) {
        for (std::string_view m :
             {"DISTINCTROW", "HIGH_PRIORITY", "STRAIGHT_JOIN", "SQL_SMALL_RESULT", "SQL_BIG_RESULT",
              "SQL_BUFFER_RESULT", "SQL_NO_CACHE", "SQL_CALC_FOUND_ROWS"})
          if (accept_word(m)) more = true;
      }
    }
    do {
      s->items.push_back(expr());
      alias(false, true);
    } while (accept_punct(","));
    if (accept_word("INTO")) {
      for (std::string_view m : {"TEMPORARY", "TEMP", "UNLOGGED", "TABLE"}) accept_word(m);
      s->into = object_name();
    }
    if (accept_word("FROM")) {
      do s->from.push_back(table_ref());
      while (accept_punct(","));
    }
    if (accept_word("WHERE")) s->where = expr();
    if (accept_word("GROUP")) {
      expect_word("BY");
      if (!accept_word("ALL")) accept_word("DISTINCT");
      do {
        // With the two words gone, GROUPING SETS ((a), (b)) reads as a Tuple of two Nested nodes.
        // ROLLUP(a) needs no such step, as it has the form of a function call.
        if (is_word(peek(), "GROUPING") && is_word(peek(1), "SETS")) pos_ += 2;
        s->group_by.push_back(expr());
      } while (accept_punct(","));
      if (is_word(peek(), "WITH") && is_word(peek(1), "ROLLUP")) pos_ += 2;
    }
    if (accept_word("HAVING")) s->having = expr();
    if (accept_word("WINDOW")) {
      do {
        name_part();
        expect_word("AS");
        // Definitions are kept in source order without their names.
        s->windows.push_back(window_spec());
      } while (accept_punct(","));
    }
    return s;
  }

  bool join_starts() const {
    const Token* t = peek();
    for (std::string_view k : {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "STRAIGHT_JOIN"})
      if (is_word(t, k)) return true;
    // OUTER starts a join only as OUTER APPLY; LEFT OUTER JOIN is recognised by its LEFT.
    return is_word(t, "OUTER") && is_word(peek(1), "APPLY");
  }

  // Joins form a flat list on the first table: a JOIN b JOIN c gives a with two joins. The kind of
  // join is not kept, so a LEFT JOIN b and a JOIN b look the same in the tree.
  SqlTableRef table_ref() {
    Level level(*this);
    SqlTableRef ref{table_factor(), {}};
    while (join_starts()) {
      // Says whether ON or USING may be read at all. Where it is true a missing condition is still
      // no error, and the join's condition stays null.
      bool needs_condition = true;
      if (accept_word("CROSS") || accept_word("OUTER")) {
        needs_condition = false;
        if (!accept_word("APPLY")) expect_word("JOIN");
      } else if (accept_word("STRAIGHT_JOIN")) {
      } else {
        if (accept_word("NATURAL")) needs_condition = false;
        if (!accept_word("INNER") && (accept_word("LEFT") || accept_word("RIGHT") || accept_word("FULL")))
          accept_word("OUTER");
        expect_word("JOIN");
      }
      SqlJoin join{table_factor(), nullptr};
      if (needs_condition) {
        if (accept_word("ON")) {
          join.condition = expr();
        } else if (accept_word("USING")) {
          // USING names are checked and dropped, so such a join has a null condition as well.
          column_list();
        }
      }
      ref.joins.push_back(std::move(join));
    }
    return ref;
  }

  // Whether the "(" at the current position opens a query rather than a join in parentheses:
  // the first word after the opening parentheses tells. The look is bounded, since text nested
  // deeper than the parser's limit does not parse anyway.
  bool parenthesis_opens_query() const {
    // Starts at 1 because the caller has already seen the parenthesis at 0. For "((SELECT" the
    // look passes one more parenthesis and decides at offset 2.
    for (std::size_t k = 1; k <= kSqlParseMaxDepth + 1; ++k) {
      const Token* t = peek(k);
      if (!is_punct(t, "(")) {
        return is_word(t, "SELECT") || is_word(t, "WITH") || is_word(t, "VALUES") || is_word(t, "TABLE");
      }
    }
    return false;
  }

  SqlTableFactor table_factor() {
    Level level(*this);
    SqlTableFactor f{};
    accept_word("LATERAL");
    if (is_punct(peek(), "(")) {
      if (parenthesis_opens_query()) {
        ++pos_;
        f.kind = SqlTableFactorKind::Derived;
        f.query = query();
      } else {
        ++pos_;
        f.kind = SqlTableFactorKind::NestedJoin;
        f.nested = std::make_unique<SqlTableRef>(table_ref());
      }
      expect_punct(")");
      alias(true, false);
      return f;
    }
    const Token* t = peek();
    // #t begins with punctuation, which is_name() refuses. Letting it through here leaves it to
    // name_part() to accept or reject the form.
    const bool temp_table = dialect_ == SqlDialect::SqlServer && t && t->kind == SqlTokenKind::Punct;
    if (!is_name(t) && !temp_table) fail("a table");
    f.name = object_name();
    f.kind = SqlTableFactorKind::Table;
    if (is_punct(peek(), "(")) {
      // A name with parentheses is a table function, as in generate_series(1, 5), and its
      // arguments are kept as expressions.
      f.kind = SqlTableFactorKind::Function;
      ++pos_;
      if (!is_punct(peek(), ")")) f.args = expr_list();
      expect_punct(")");
      if (dialect_ == SqlDialect::Postgres && is_word(peek(), "WITH") && is_word(peek(1), "ORDINALITY"))
        pos_ += 2;
    }
    // SQL Server takes hints before or after the alias, so this runs on both sides of alias();
    // without a WITH ( ahead it does nothing.
    table_hints(f);
    alias(true, false);
    table_hints(f);
    index_hints();
    return f;
  }

  // SQL Server: WITH (NOLOCK, INDEX(ix), ...).
  void table_hints(SqlTableFactor& f) {
    if (dialect_ != SqlDialect::SqlServer || !is_word(peek(), "WITH") || !is_punct(peek(1), "(")) return;
    pos_ += 2;
    while (!accept_punct(")")) {
      const Token* t = peek();
      if (!t || t->kind != SqlTokenKind::Word) fail("a table hint");
      ++pos_;
      // Starts as a plain word such as NOLOCK. Parentheses or "=" clear the flag, and the values
      // given there are parsed but not kept.
      SqlTableHint hint{std::string(text_of(t)), true};
      if (accept_punct("(")) {
        hint.plain_identifier = false;
        expr_list();
        expect_punct(")");
      } else if (accept_punct("=")) {
        hint.plain_identifier = false;
        prefix();
      }
      f.hints.push_back(std::move(hint));
      // Optional, so hints separated only by spaces read as well.
      accept_punct(",");
    }
  }

  // MySQL: USE INDEX (a), FORCE KEY FOR JOIN (b), IGNORE INDEX ().
  void index_hints() {
    if (dialect_ != SqlDialect::MySql) return;
    // Several hints may follow one another. They are checked for form and leave no trace in the
    // tree.
    while (is_word(peek(), "USE") || is_word(peek(), "FORCE") || is_word(peek(), "IGNORE")) {
      ++pos_;
      if (!accept_word("INDEX")) expect_word("KEY");
      if (accept_word("FOR")) {
        if (accept_word("JOIN")) {
        } else {
          if (!accept_word("ORDER")) expect_word("GROUP");
          expect_word("BY");
        }
      }
      column_list();
    }
  }

  // ---- statements

  SqlStatement simple(SqlStatementKind kind) {
    // Stops at the ";", ")" or end that closes the statement, so the caller finds the cursor where
    // a fully parsed statement would have left it.
    skim();
    return SqlStatement{kind, nullptr, nullptr, false, nullptr};
  }

  // Chooses the parser by the first word, which is already consumed when insert(), explain(),
  // show(), create(), alter(), set() or simple() runs. An unlisted word is no error but gives the
  // kind Other, so accepting such a statement is the reader's decision. The Level matters here
  // because EXPLAIN and WITH items come back to this method.
  SqlStatement statement() {
    Level level(*this);
    const Token* t = peek();
    if (is_punct(t, "(") || query_starts() || is_word(t, "TABLE")) {
      if (is_word(t, "WITH")) {
        // The word WITH does not tell a query from a write, so the scan ahead decides. For a write
        // the cursor is still on WITH, and everything from there on is skimmed.
        if (auto write = write_after_with()) return simple(*write);
      }
      return SqlStatement{SqlStatementKind::Query, query(), nullptr, false, nullptr};
    }
    if (!t || t->kind != SqlTokenKind::Word) fail("a statement");
    const std::string_view w = text_of(t);
    ++pos_;
    const auto upper = [&](std::string_view k) { return equals_upper(w, k); };
    if (upper("INSERT") || upper("REPLACE")) return insert();
    if (upper("UPDATE")) return simple(SqlStatementKind::Update);
    if (upper("DELETE")) return simple(SqlStatementKind::Delete);
    if (upper("MERGE")) return simple(SqlStatementKind::Merge);
    if (upper("EXPLAIN") || upper("DESCRIBE") || upper("DESC")) return explain();
    if (upper("SHOW")) return show();
    if (upper("ANALYZE") || upper("ANALYSE")) return simple(SqlStatementKind::Analyze);
    if (upper("TRUNCATE")) return simple(SqlStatementKind::Truncate);
    if (upper("CREATE")) return create();
    if (upper("ALTER")) return alter();
    if (upper("DROP")) {
      if (accept_word("FUNCTION")) return simple(SqlStatementKind::DropFunction);
      if (is_word(peek(), "PROCEDURE") || is_word(peek(), "TRIGGER")) return simple(SqlStatementKind::Other);
      return simple(SqlStatementKind::Drop);
    }
    if (upper("CALL")) return simple(SqlStatementKind::Call);
    if (upper("COPY")) return simple(SqlStatementKind::Copy);
    if (upper("ATTACH")) return simple(SqlStatementKind::AttachDatabase);
    if (upper("SET")) return set();
    if (upper("USE")) return simple(SqlStatementKind::Use);
    if (upper("BEGIN")) return simple(SqlStatementKind::StartTransaction);
    if (upper("START")) {
      // Only peeked at, since simple() passes over the word anyway. Other uses of START are not
      // transactions and get the kind Other.
      if (is_word(peek(), "TRANSACTION")) return simple(SqlStatementKind::StartTransaction);
      return simple(SqlStatementKind::Other);
    }
    // PostgreSQL and SQLite accept END for COMMIT, and PostgreSQL accepts ABORT for ROLLBACK.
    if (upper("COMMIT") || upper("END")) return simple(SqlStatementKind::Commit);
    if (upper("ROLLBACK") || upper("ABORT")) return simple(SqlStatementKind::Rollback);
    if (upper("SAVEPOINT")) return simple(SqlStatementKind::Savepoint);
    if (upper("RELEASE")) return simple(SqlStatementKind::ReleaseSavepoint);
    if (upper("GRANT")) return simple(SqlStatementKind::Grant);
    if (upper("REVOKE")) return simple(SqlStatementKind::Revoke);
    if (upper("PRAGMA")) return simple(SqlStatementKind::Pragma);
    return simple(SqlStatementKind::Other);
  }

  // WITH ... INSERT/UPDATE/DELETE/MERGE: a write whose WITH items only feed it.
  std::optional<SqlStatementKind> write_after_with() {
    const std::size_t start = pos_;
    std::size_t depth = 0;
    // Words count only outside parentheses, because the WITH items keep their own statements
    // inside them. WITH a AS (DELETE ...) SELECT ... stops at SELECT and is a query; with INSERT
    // in place of that SELECT the answer is Insert.
    for (std::size_t k = pos_; k < tokens_.size(); ++k) {
      const Token* t = &tokens_[k];
      if (is_punct(t, "("))
        ++depth;
      else if (is_punct(t, ")") && depth > 0)
        --depth;
      else if (is_punct(t, ";") && depth == 0)
        break;
      else if (depth == 0 && t->kind == SqlTokenKind::Word) {
        std::string_view w = text_of(t);
        if (equals_upper(w, "SELECT") || equals_upper(w, "VALUES") || equals_upper(w, "TABLE")) break;
        if (equals_upper(w, "INSERT") || equals_upper(w, "REPLACE")) return SqlStatementKind::Insert;
        if (equals_upper(w, "UPDATE")) return SqlStatementKind::Update;
        if (equals_upper(w, "DELETE")) return SqlStatementKind::Delete;
        if (equals_upper(w, "MERGE")) return SqlStatementKind::Merge;
      }
    }
    pos_ = start;
    return std::nullopt;
  }

  SqlStatement insert() {
    SqlStatement s{SqlStatementKind::Insert, nullptr, nullptr, false, nullptr};
    for (std::string_view m :
         {"IGNORE", "LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "OR", "REPLACE", "ROLLBACK", "ABORT", "FAIL"})
      accept_word(m);
    accept_word("INTO");
    accept_word("TABLE");
    // The target is checked as a name and not kept.
    object_name();
    if (is_word(peek(), "AS") && is_name(peek(1))) pos_ += 2;
    // The parenthesis may open the column list or a parenthesised source query; the first word
    // inside tells which.
    if (is_punct(peek(), "(") && !parenthesis_opens_query()) column_list();
    // VALUES counts as a query too, so its rows are kept. With DEFAULT VALUES or MySQL's SET form
    // the query stays null.
    if (query_starts() || is_punct(peek(), "(")) s.query = query();
    // Passes over what follows the source, such as ON CONFLICT or RETURNING.
    skim();
    return s;
  }

  SqlStatement explain() {
    // Recorded because EXPLAIN ANALYZE runs the statement, where a plain EXPLAIN only plans it.
    bool analyze = false;
    // In PostgreSQL the parenthesis may hold options, as in EXPLAIN (ANALYZE, BUFFERS) SELECT 1,
    // or the explained query itself.
    if (dialect_ == SqlDialect::Postgres && is_punct(peek(), "(") && !parenthesis_opens_query()) {
      ++pos_;
      while (!accept_punct(")")) {
        const Token* t = peek();
        if (!t || is_punct(t, "(") || is_punct(t, ";")) fail("')'");
        if (is_word(t, "ANALYZE") || is_word(t, "ANALYSE")) analyze = true;
        ++pos_;
      }
    }
    // These words mix in different orders and some take two steps, as QUERY PLAN does, so passes
    // repeat until one accepts nothing.
    for (bool more = true; more;) {
      more = false;
      if (accept_word("ANALYZE") || accept_word("ANALYSE")) {
        analyze = true;
        more = true;
      }
      for (std::string_view m :
           {"VERBOSE", "EXTENDED", "PARTITIONS", "QUERY", "PLAN", "AST", "SYNTAX", "PIPELINE", "ESTIMATE"})
        if (accept_word(m)) more = true;
      if (accept_word("FORMAT")) {
        accept_punct("=");
        name_part();
        more = true;
      }
    }
    accept_word("FOR");  // EXPLAIN PLAN FOR
    const Token* t = peek();
    // Tells EXPLAIN SELECT 1 from MySQL's EXPLAIN t, which describes a table: a word outside
    // kStatementWords is read as the table's name.
    const bool statement_follows =
        is_punct(t, "(") || (t && t->kind == SqlTokenKind::Word && word_in(text_of(t), kStatementWords));
    if (statement_follows) {
      SqlStatement s{SqlStatementKind::Explain, nullptr, nullptr, analyze, nullptr};
      s.explained = std::make_unique<SqlStatement>(statement());
      return s;
    }
    // ANALYZE needs a statement to run, so a table name is refused after it.
    if (analyze) fail("a statement");
    object_name();
    // DESCRIBE t may add one column name or a quoted pattern.
    if (peek() && (peek()->kind == SqlTokenKind::String || is_name(peek()))) ++pos_;
    if (!at_statement_end()) fail("the end of the statement");
    return SqlStatement{SqlStatementKind::ExplainTable, nullptr, nullptr, false, nullptr};
  }

  SqlStatement show() {
    // Remembers that a scope or detail word was taken: SHOW GLOBAL VARIABLES must not be read
    // further down as a variable's name.
    bool modified = false;
    for (std::string_view m : {"FULL", "EXTENDED", "GLOBAL", "SESSION"})
      if (accept_word(m)) modified = true;
    const auto kind = [&]() -> std::optional<SqlStatementKind> {
      if (accept_word("FUNCTIONS")) return SqlStatementKind::ShowFunctions;
      if (accept_word("STATUS")) return SqlStatementKind::ShowStatus;
      if (accept_word("CREATE")) return SqlStatementKind::ShowCreate;
      if (accept_word("COLUMNS") || accept_word("FIELDS")) return SqlStatementKind::ShowColumns;
      if (accept_word("TABLES")) return SqlStatementKind::ShowTables;
      return std::nullopt;
    }();
    if (kind) {
      SqlStatement s{*kind, nullptr, nullptr, false, nullptr};
      while (!at_statement_end()) {
        const Token* t = peek();
        if (accept_word("WHERE")) {
          // Kept as a tree because a condition may hold function calls and subqueries. LIKE is an
          // ordinary word to the branch below and is passed over together with its pattern.
          s.filter = expr();
        } else if (t->kind == SqlTokenKind::Word || t->kind == SqlTokenKind::QuotedIdentifier ||
                   t->kind == SqlTokenKind::String || is_punct(t, ".")) {
          ++pos_;
        } else {
          fail("a name, LIKE or WHERE");
        }
      }
      return s;
    }
    // After a modifier an object not listed above is some other SHOW, whatever its name.
    if (modified) return simple(SqlStatementKind::ShowOther);
    for (std::string_view k : {"VARIABLES", "DATABASES", "SCHEMAS", "VIEWS", "COLLATION"})
      if (is_word(peek(), k)) return simple(SqlStatementKind::ShowOther);
    // SHOW name: words and dots only.
    if (at_statement_end()) fail("a variable name");
    while (!at_statement_end()) {
      const Token* t = peek();
      if (t->kind != SqlTokenKind::Word && t->kind != SqlTokenKind::QuotedIdentifier && !is_punct(t, "."))
        fail("a variable name");
      ++pos_;
    }
    return SqlStatement{SqlStatementKind::ShowVariable, nullptr, nullptr, false, nullptr};
  }

  SqlStatement create() {
    if (accept_word("OR")) expect_word("REPLACE");
    for (std::string_view m : {"TEMPORARY", "TEMP", "UNLOGGED", "GLOBAL", "LOCAL", "MATERIALIZED", "UNIQUE",
                               "RECURSIVE", "CLUSTERED", "NONCLUSTERED", "FULLTEXT", "SPATIAL"})
      accept_word(m);
    static constexpr std::pair<std::string_view, SqlStatementKind> objects[] = {
        {"VIEW", SqlStatementKind::CreateView},           {"TABLE", SqlStatementKind::CreateTable},
        {"INDEX", SqlStatementKind::CreateIndex},         {"ROLE", SqlStatementKind::CreateRole},
        {"EXTENSION", SqlStatementKind::CreateExtension}, {"SCHEMA", SqlStatementKind::CreateSchema},
        {"DATABASE", SqlStatementKind::CreateDatabase},   {"FUNCTION", SqlStatementKind::CreateFunction},
        {"SEQUENCE", SqlStatementKind::CreateSequence},   {"TYPE", SqlStatementKind::CreateType},
    };
    // The modifiers had to go first, so that CREATE UNIQUE INDEX meets INDEX here. Objects outside
    // the table, such as TRIGGER or PROCEDURE, end up as Other.
    for (const auto& [word, kind] : objects)
      if (accept_word(word)) return simple(kind);
    return simple(SqlStatementKind::Other);
  }

  SqlStatement alter() {
    static constexpr std::pair<std::string_view, SqlStatementKind> objects[] = {
        {"TABLE", SqlStatementKind::AlterTable},
        {"INDEX", SqlStatementKind::AlterIndex},
        {"VIEW", SqlStatementKind::AlterView},
        {"ROLE", SqlStatementKind::AlterRole},
    };
    for (const auto& [word, kind] : objects)
      if (accept_word(word)) return simple(kind);
    // Any other object, as in ALTER SYSTEM, gets the general kind.
    return simple(SqlStatementKind::Other);
  }

  SqlStatement set() {
    if (accept_word("TRANSACTION")) return simple(SqlStatementKind::SetTransaction);
    // These words open special forms of SET and are not names of variables, so they must be ruled
    // out before the fall back to SetVariable.
    for (std::string_view k : {"ROLE", "NAMES", "CHARACTER"})
      if (is_word(peek(), k)) return simple(SqlStatementKind::Other);
    if (is_word(peek(), "TIME") && is_word(peek(1), "ZONE")) return simple(SqlStatementKind::Other);
    // A scope word may precede the same special forms, so they are tested again: SET SESSION TIME
    // ZONE ... is Other, while SET LOCAL a = 1 is SetVariable.
    if (accept_word("SESSION") || accept_word("LOCAL") || accept_word("GLOBAL")) {
      if (is_word(peek(), "TRANSACTION")) return simple(SqlStatementKind::SetTransaction);
      for (std::string_view k : {"CHARACTERISTICS", "AUTHORIZATION", "ROLE"})
        if (is_word(peek(), k)) return simple(SqlStatementKind::Other);
      if (is_word(peek(), "TIME") && is_word(peek(1), "ZONE")) return simple(SqlStatementKind::Other);
    }
    return simple(SqlStatementKind::SetVariable);
  }

  // The token offsets point into this view.
  std::string_view text_;
  std::vector<Token> tokens_;
  SqlDialect dialect_;
  // Index of the next unread token; at or past the size of tokens_ it means the end.
  std::size_t pos_ = 0;
  // The number of Level guards alive, which is back at zero between top-level statements.
  std::size_t depth_ = 0;
};

}  // namespace

SqlParseResult parse_sql_statements(std::string_view text, SqlDialect dialect) {
  SqlParseResult result;
  // Checked before lexing, so an oversized text costs no work; a text of exactly the limit passes.
  if (text.size() > kSqlParseMaxBytes) {
    result.error = "the text is longer than " + std::to_string(kSqlParseMaxBytes) + " bytes";
    return result;
  }
  // The options are a temporary that lives until this call returns, which is as long as the lexer
  // inside it refers to them.
  const auto raw = lex_sql(text, sql_lex_options(dialect));
  if (!raw) {
    result.error = "the text ends inside a string, quoted identifier or comment";
    return result;
  }
  try {
    Parser parser(text, join_operators(text, *raw), dialect);
    result.statements = parser.statements();
  } catch (const ParseFailure& failure) {
    // All or nothing: for "SELECT 1; SELECT FROM" the caller gets the error and not the first
    // statement.
    result.statements.clear();
    result.error = failure.message;
  }
  return result;
}

}  // namespace quillmere
