/*
 * Splits the lexed tokens of a text into statements at top-level semicolons and classifies each by
 * recursive descent, giving its kind, whether it only reads and, for queries, the shape of its
 * clauses. recognise_sql drives one Recogniser over the token list; its cursor moves through one
 * statement's range at a time, and text without a bearing on the verdict is skipped with
 * parentheses counted, not parsed. Doubt is settled on the cautious side or by throwing
 * Unreadable, which discards the statements already read. Shapes hold indexes into the full token
 * list, so they make sense only together with the tokens of the same result.
 */
#include "support/sql/statement_recogniser.h"

#include <algorithm>
#include <initializer_list>

#include "support/sql/statement_scope.h"
#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

// Thrown inside the recogniser only, for text it cannot read; recognise_sql catches it.
struct Unreadable {};

// Deeper nesting than this is refused rather than risking the stack on hostile input.
constexpr std::size_t kMaxNesting = 200;

using Words = std::initializer_list<std::string_view>;

// Statement words that SQL Server reserves and that start a new statement of a batch, which
// needs no semicolon there: inside a read they mean a second statement follows.
constexpr std::string_view kBatchStatementWords[] = {
    "ALTER",    "BACKUP",   "BEGIN",      "BREAK",      "BULK",        "CHECKPOINT", "CLOSE",    "COMMIT",
    "CONTINUE", "CREATE",   "DBCC",       "DEALLOCATE", "DECLARE",     "DELETE",     "DENY",     "DROP",
    "EXEC",     "EXECUTE",  "GOTO",       "GRANT",      "IF",          "INSERT",     "KILL",     "MERGE",
    "OPEN",     "PRINT",    "RAISERROR",  "READTEXT",   "RECONFIGURE", "RESTORE",    "RETURN",   "REVERT",
    "REVOKE",   "ROLLBACK", "SAVE",       "SELECT",     "SET",         "SETUSER",    "SHUTDOWN", "THROW",
    "TRUNCATE", "UPDATE",   "UPDATETEXT", "USE",        "WAITFOR",     "WHILE",      "WRITETEXT"};

// Selects how strict skip() is about tokens that could hide a second statement. Unbalanced
// parentheses are refused in both regions.
enum class Region {
  Read,  // part of a statement that may be read-only: no ";" and no second statement inside
  Free,  // any balanced tokens
};

// Parsing methods start at pos_ and leave it after what they consumed, or throw. One object serves
// all statements of a text in turn.
class Recogniser {
 public:
  // Keeps a view and a reference, so the text and the token vector must outlive the object and the
  // vector must not change meanwhile.
  Recogniser(std::string_view text, const std::vector<SqlToken>& tokens, SqlDialect dialect)
      : text_(text), t_(tokens), dialect_(dialect) {}

  // Reads tokens [begin, end), with begin below end: parse_command looks at the first token
  // without a bounds check. The whole range must be consumed, so trailing tokens, such as a stray
  // ")" where a skip stopped, make the statement unreadable.
  RecognisedStatement statement(std::size_t begin, std::size_t end) {
    pos_ = begin;
    end_ = end;
    RecognisedStatement s = parse_statement();
    if (!at_end()) throw Unreadable{};
    return s;
  }

 private:
  // --- token tests ---------------------------------------------------------------------------

  bool at_end() const { return pos_ >= end_; }
  // The bound is the statement's end, not the list's, so lookahead such as pos_ + 3 needs no check
  // by the caller and cannot see words of the next statement.
  bool kw(std::size_t i, std::string_view upper) const {
    return i < end_ && token_is_keyword(text_, t_[i], upper);
  }
  bool kw_any(std::size_t i, Words words) const {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return kw(i, w); });
  }
  bool punct(std::size_t i, char c) const {
    return i < end_ && t_[i].kind == SqlTokenKind::Punct && text_[t_[i].begin] == c;
  }
  bool is_identifier(std::size_t i) const {
    return i < end_ && (t_[i].kind == SqlTokenKind::Word || t_[i].kind == SqlTokenKind::QuotedIdentifier);
  }
  bool accept(std::string_view upper) {
    if (!kw(pos_, upper)) return false;
    ++pos_;
    return true;
  }
  bool accept_punct(char c) {
    if (!punct(pos_, c)) return false;
    ++pos_;
    return true;
  }
  void expect(std::string_view upper) {
    if (!accept(upper)) throw Unreadable{};
  }
  void expect_punct(char c) {
    if (!accept_punct(c)) throw Unreadable{};
  }
  void expect_identifier() {
    if (!is_identifier(pos_)) throw Unreadable{};
    ++pos_;
  }
  void expect_dotted_name() {
    expect_identifier();
    while (accept_punct('.')) expect_identifier();
  }

  bool is_query_start(std::size_t i) const {
    return punct(i, '(') || kw_any(i, {"SELECT", "WITH", "VALUES", "TABLE"});
  }
  bool is_dml_start(std::size_t i) const { return kw_any(i, {"INSERT", "UPDATE", "DELETE", "MERGE"}); }
  // MINUS is a set operator only in the two dialects tested here; elsewhere it stays an ordinary
  // word, for instance an alias.
  bool is_set_operation(std::size_t i) const {
    if (kw_any(i, {"UNION", "INTERSECT", "EXCEPT"})) return true;
    return kw(i, "MINUS") && (dialect_ == SqlDialect::ClickHouse || dialect_ == SqlDialect::Oracle);
  }
  // FOR alone is not enough, since FOR XML or FOR JSON only shapes the output. The last form, LOCK
  // IN SHARE MODE, is MySQL's older spelling of a shared lock.
  bool is_lock_clause(std::size_t i) const {
    if (kw(i, "FOR")) {
      return kw(i + 1, "UPDATE") || kw(i + 1, "SHARE") ||
             (kw(i + 1, "NO") && kw(i + 2, "KEY") && kw(i + 3, "UPDATE")) ||
             (kw(i + 1, "KEY") && kw(i + 2, "SHARE"));
    }
    return kw(i, "LOCK") && kw(i + 1, "IN") && kw(i + 2, "SHARE") && kw(i + 3, "MODE");
  }
  // The clauses that may follow a query body.
  bool is_tail_start(std::size_t i) const {
    return (kw(i, "ORDER") && kw(i + 1, "BY")) || kw(i, "LIMIT") || kw(i, "OFFSET") ||
           (kw(i, "FETCH") && kw_any(i + 1, {"FIRST", "NEXT"})) || is_lock_clause(i) ||
           (kw(i, "FOR") && kw_any(i + 1, {"READ", "XML", "JSON", "BROWSE"})) || kw(i, "INTO");
  }
  bool is_batch_statement_word(std::size_t i) const {
    return std::any_of(std::begin(kBatchStatementWords), std::end(kBatchStatementWords),
                       [&](std::string_view w) { return kw(i, w); });
  }

  // --- skipping ------------------------------------------------------------------------------

  // Moves over balanced tokens until `stop` holds at nesting depth 0, a ")" closes depth 0, or
  // the statement ends. On the way notes data-changing statements in parentheses, and locking
  // clauses and INTO at any depth, into `shape`.
  template <typename Stop>
  void skip(Region region, QueryShape* shape, Stop stop) {
    // stop is asked before a token is consumed, and when it holds, pos_ stays on that token. Some
    // callers pass a stop that always answers false and only records words it sees; such a stop
    // sees neither words inside parentheses nor the word right after AS.
    std::size_t depth = 0;
    while (!at_end()) {
      // A word right after AS is an alias ("SELECT a AS limit"), never the start of a clause.
      if (depth == 0 && !(pos_ > 0 && kw(pos_ - 1, "AS")) && stop()) return;
      if (punct(pos_, '(')) {
        ++depth;
        // A word followed by "(" reads as a function call, such as MySQL's INSERT(str, pos, len,
        // new), not as a statement. "(DELETE FROM t" sets the flag, "(INSERT(a, 1, 2, b))" does
        // not.
        if (shape && is_dml_start(pos_ + 1) && !punct(pos_ + 2, '(')) shape->data_modifying = true;
      } else if (punct(pos_, ')')) {
        // This ")" belongs to the caller's "(" and is left for it to consume with expect_punct.
        if (depth == 0) return;
        --depth;
      } else if (region == Region::Read) {
        if (punct(pos_, ';')) throw Unreadable{};
        // A SELECT that continues a query is taken by parse_term after a set operator and never
        // gets here. One met at depth 0 while skipping therefore starts another statement, as in
        // "SELECT 1 SELECT 2".
        if (depth == 0 && kw(pos_, "SELECT")) throw Unreadable{};
        if (depth == 0 && dialect_ == SqlDialect::SqlServer && is_batch_statement_word(pos_))
          throw Unreadable{};
      }
      if (shape && is_lock_clause(pos_)) shape->locks_rows = true;
      // SELECT ... INTO inside a subquery: the server refuses it, the verdict stays cautious.
      if (shape && depth > 0 && kw(pos_, "INTO")) shape->selects_into = true;
      ++pos_;
    }
    // The statement ended inside an open parenthesis.
    if (depth != 0) throw Unreadable{};
  }
  void skip_rest(Region region, QueryShape* shape = nullptr) {
    skip(region, shape, [] { return false; });
  }

  // --- queries -------------------------------------------------------------------------------

  struct Nesting {
    // Counts recursion levels: the 201st throws. When it throws, the destructor does not run and
    // nesting_ stays raised, which does not matter because recognise_sql abandons the Recogniser
    // on Unreadable.
    explicit Nesting(std::size_t& depth) : depth_(depth) {
      if (++depth_ > kMaxNesting) throw Unreadable{};
    }
    ~Nesting() { --depth_; }
    std::size_t& depth_;
  };

  // Only effects pass outwards. ORDER BY, LIMIT and the like stay with the parenthesised query:
  // for "(SELECT a FROM t LIMIT 5)" the outer shape reports no limit of its own.
  static void merge_inner(QueryShape& outer, const QueryShape& inner) {
    outer.data_modifying |= inner.data_modifying;
    outer.selects_into |= inner.selects_into;
    outer.locks_rows |= inner.locks_rows;
  }

  // Reads [WITH ...] term {set operator term} [tail]. Recursion happens only through WITH entries
  // and parenthesised operands; subqueries inside expressions are passed over by skip(), which
  // counts depth without using the stack.
  QueryShape parse_query() {
    Nesting nesting(nesting_);
    QueryShape s;
    if (kw(pos_, "WITH")) {
      s.has_with = true;
      parse_with(s);
      // WITH may lead into a data change instead of a query. That statement reads through to its
      // end, so no set operation or tail follows.
      if (is_dml_start(pos_)) {
        s.data_modifying = true;
        s.body_statement = parse_data_change();
        return s;
      }
    }
    std::optional<TokenRange> core = parse_term(s);
    // Plain means one bare SELECT as the whole body. Any set operation clears it, because a TOP or
    // a token range would then describe just one operand.
    bool plain = core.has_value();
    while (is_set_operation(pos_)) {
      ++pos_;
      if (!accept("ALL")) accept("DISTINCT");
      parse_term(s);
      plain = false;
    }
    parse_tail(s);
    if (plain) {
      // TOP stands right after SELECT or after one ALL or DISTINCT: in "SELECT DISTINCT TOP 5 a",
      // begin is 0, token 1 is DISTINCT and token 2 is TOP.
      const std::size_t after = core->begin + 1;
      s.has_top = kw(after, "TOP") || (kw_any(after, {"ALL", "DISTINCT"}) && kw(after + 1, "TOP"));
    }
    // The range runs from SELECT through the tail, end exclusive. "SELECT a FROM t ORDER BY a" is
    // tokens 0 to 6: core is [0, 4) and plain_select is [0, 7).
    if (plain && !s.has_with) s.plain_select = TokenRange{core->begin, pos_};
    return s;
  }

  void parse_with(QueryShape& s) {
    expect("WITH");
    accept("RECURSIVE");
    do {
      expect_identifier();
      if (accept_punct('(')) {
        skip_rest(Region::Read);
        expect_punct(')');
      }
      expect("AS");
      accept("NOT");
      accept("MATERIALIZED");
      expect_punct('(');
      // A data change inside a WITH entry makes the whole query a write, whatever the main
      // statement is. Its details do not matter, so it is skipped freely up to the closing
      // parenthesis.
      if (is_dml_start(pos_)) {
        s.data_modifying = true;
        skip_rest(Region::Free, &s);
      } else {
        merge_inner(s, parse_query());
      }
      expect_punct(')');
      // SEARCH and CYCLE come after the entry's closing parenthesis and are passed over without
      // being interpreted.
      if (kw_any(pos_, {"SEARCH", "CYCLE"})) {
        skip(Region::Free, &s,
             [&] { return punct(pos_, ',') || is_query_start(pos_) || is_dml_start(pos_); });
      }
    } while (accept_punct(','));
  }

  // One operand of a set operation; the token range of a SELECT when it is one.
  std::optional<TokenRange> parse_term(QueryShape& s) {
    if (kw(pos_, "SELECT")) {
      const std::size_t begin = pos_++;
      // INTO is recorded but does not end the term, because in SELECT a INTO t FROM u the FROM
      // clause still follows. The other tail clauses and set operators stop the skip, leaving them
      // to parse_query.
      skip(Region::Read, &s, [&] {
        if (kw(pos_, "INTO")) s.selects_into = true;
        return is_set_operation(pos_) || (is_tail_start(pos_) && !kw(pos_, "INTO"));
      });
      return TokenRange{begin, pos_};
    }
    if (accept_punct('(')) {
      merge_inner(s, parse_query());
      expect_punct(')');
      return std::nullopt;
    }
    if (accept("VALUES") || accept("TABLE")) {
      // INTO does stop this form, and parse_tail then records it. Returning no range keeps VALUES
      // and TABLE from counting as a plain SELECT.
      skip(Region::Read, &s, [&] { return is_set_operation(pos_) || is_tail_start(pos_); });
      return std::nullopt;
    }
    throw Unreadable{};
  }

  // Takes the tail clauses in any order and number, since dialects differ in how they arrange
  // them. Each branch moves past the clause's opening words before element() runs; otherwise the
  // stop would hold at once and the loop would not advance.
  void parse_tail(QueryShape& s) {
    const auto element = [&] { skip(Region::Read, &s, [&] { return is_tail_start(pos_); }); };
    while (is_tail_start(pos_)) {
      if (kw(pos_, "ORDER")) {
        s.has_order_by = true;
        pos_ += 2;
      } else if (kw(pos_, "LIMIT") || kw(pos_, "FETCH")) {
        s.has_own_limit = true;
        // Index of the token after LIMIT, recorded whether or not the statement has one there.
        if (kw(pos_, "LIMIT")) s.limit_count_token = pos_ + 1;
        // The count comes after FIRST or NEXT: with FETCH at index 8, "FETCH FIRST 10 ROWS ONLY"
        // records index 10.
        if (kw(pos_, "FETCH") && (kw(pos_ + 1, "FIRST") || kw(pos_ + 1, "NEXT")))
          s.fetch_count_token = pos_ + 2;
        ++pos_;
      } else if (kw(pos_, "OFFSET")) {
        s.has_offset = true;
        ++pos_;
      } else if (is_lock_clause(pos_)) {
        s.locks_rows = true;
        pos_ += 2;
      } else if (kw(pos_, "FOR")) {
        pos_ += 2;
      } else {
        s.selects_into = true;  // INTO
        ++pos_;
      }
      element();
    }
  }

  // INSERT, UPDATE or DELETE (REPLACE where the dialect has it): a write, answering rows when it
  // has a RETURNING list.
  StatementClassification parse_data_change() {
    bool returning = false;
    ++pos_;
    // The stop never ends the skip; it only watches for RETURNING outside parentheses, so one
    // inside a nested statement does not count.
    skip(Region::Free, nullptr, [&] {
      if (kw(pos_, "RETURNING")) returning = true;
      return false;
    });
    return {false, StatementKind::Write, returning};
  }

  // --- statements ----------------------------------------------------------------------------

  RecognisedStatement parse_statement() {
    if (is_query_start(pos_)) {
      // body_statement goes first because it knows from RETURNING whether rows come back. Locking
      // or INTO removes the read-only flag but leaves the kind as Read, so SELECT ... FOR UPDATE
      // is a Read that is not read-only.
      QueryShape s = parse_query();
      // A query whose expressions change data is a write that answers rows.
      StatementClassification c =
          s.body_statement ? *s.body_statement
          : s.data_modifying
              ? StatementClassification{false, StatementKind::Write, true}
              : StatementClassification{!(s.selects_into || s.locks_rows), StatementKind::Read};
      return {c, std::move(s)};
    }
    return {parse_command(), std::nullopt};
  }

  // Consumes the rest of the statement. A read-only verdict asks for the strict region, so it is
  // not given to text with a semicolon or a second SELECT in it.
  StatementClassification rest_is(StatementKind kind, bool read_only = false) {
    skip_rest(read_only ? Region::Read : Region::Free);
    return {read_only, kind};
  }

  // Decides by the first word, then by the next one where the first is ambiguous. Words without a
  // rule become Unknown, not read-only, and are not an error.
  StatementClassification parse_command() {
    if (t_[pos_].kind != SqlTokenKind::Word) throw Unreadable{};
    if (kw_any(pos_, {"EXPLAIN", "DESCRIBE", "DESC"})) return parse_explain();
    if (kw(pos_, "SHOW")) return parse_show();
    if (kw(pos_, "INSERT") || kw(pos_, "UPDATE") || kw(pos_, "DELETE")) return parse_data_change();
    if (kw(pos_, "REPLACE") && (dialect_ == SqlDialect::MySql || dialect_ == SqlDialect::Sqlite))
      return parse_data_change();
    if (kw(pos_, "PRAGMA") && dialect_ == SqlDialect::Sqlite) return parse_pragma();
    const std::size_t first = pos_++;
    if (kw(first, "ANALYZE") && kw(pos_, "TABLE")) return rest_is(StatementKind::Utility, true);
    if (kw_any(first, {"MERGE", "COPY"})) return rest_is(StatementKind::Write);
    if (kw(first, "TRUNCATE")) return rest_is(StatementKind::Ddl);
    if (kw(first, "CREATE")) return rest_is(create_kind());
    if (kw(first, "ALTER")) {
      accept("MATERIALIZED");
      return rest_is(kw_any(pos_, {"TABLE", "INDEX", "VIEW"}) ? StatementKind::Ddl : StatementKind::Unknown);
    }
    if (kw(first, "DROP")) {
      return rest_is(kw_any(pos_, {"PROCEDURE", "TRIGGER"}) ? StatementKind::Unknown : StatementKind::Ddl);
    }
    if (kw(first, "START")) {
      return rest_is(kw(pos_, "TRANSACTION") ? StatementKind::Tcl : StatementKind::Unknown);
    }
    if (kw(first, "BEGIN")) {
      // BEGIN alone or before one of these words opens a transaction; before anything else it may
      // open a procedural block, whose effect is not known.
      const bool tcl = at_end() || kw_any(pos_, {"TRANSACTION", "WORK", "TRAN", "DEFERRED", "IMMEDIATE",
                                                 "EXCLUSIVE", "ISOLATION", "READ", "NOT", "DISTRIBUTED"});
      return rest_is(tcl ? StatementKind::Tcl : StatementKind::Unknown);
    }
    if (kw_any(first, {"COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE"})) return rest_is(StatementKind::Tcl);
    if (kw(first, "SET")) {
      return rest_is(kw(pos_, "TRANSACTION") ? StatementKind::Tcl : StatementKind::Utility);
    }
    if (kw_any(first, {"CALL", "USE", "GRANT", "REVOKE"})) return rest_is(StatementKind::Utility);
    if (kw(first, "ATTACH")) {
      bool has_as = false;
      skip(Region::Free, nullptr, [&] {
        // Records AS outside parentheses; an ATTACH without it is refused.
        has_as |= kw(pos_, "AS");
        return false;
      });
      if (!has_as) throw Unreadable{};
      return {false, StatementKind::Utility};
    }
    return rest_is(StatementKind::Unknown);
  }

  // Moves past OR REPLACE or OR ALTER and any modifiers to the object word. "CREATE OR REPLACE
  // TEMP VIEW v" stops at VIEW and gives Ddl, while CREATE PROCEDURE gives Unknown.
  StatementKind create_kind() {
    if (accept("OR")) {
      if (!accept("REPLACE")) expect("ALTER");
    }
    while (kw_any(pos_, {"TEMP", "TEMPORARY", "GLOBAL", "LOCAL", "UNLOGGED", "UNIQUE", "MATERIALIZED",
                         "RECURSIVE", "CLUSTERED", "NONCLUSTERED", "FULLTEXT", "SPATIAL", "TRUSTED"}))
      ++pos_;
    return kw_any(pos_, {"TABLE", "VIEW", "INDEX", "EXTENSION", "SCHEMA", "DATABASE", "FUNCTION", "SEQUENCE",
                         "TYPE"})
               ? StatementKind::Ddl
               : StatementKind::Unknown;
  }

  // Statements an EXPLAIN or DESCRIBE may describe (otherwise it describes a table).
  bool is_explainable_start(std::size_t i) const {
    return is_query_start(i) || is_dml_start(i) || kw_any(i, {"REPLACE", "CREATE", "EXECUTE", "DECLARE"});
  }

  // Plain EXPLAIN only shows a plan, so it is a read whatever it describes. With ANALYZE the
  // statement really runs, so the verdict follows the inner one: EXPLAIN ANALYZE DELETE FROM t is
  // a Write.
  StatementClassification parse_explain() {
    Nesting nesting(nesting_);
    ++pos_;
    bool analyze = false;
    while (!at_end()) {
      if (accept("ANALYZE") || accept("ANALYSE")) {
        analyze = true;
      } else if (accept("VERBOSE") || accept("EXTENDED") || accept("PARTITIONS")) {
      } else if (kw(pos_, "QUERY") && kw(pos_ + 1, "PLAN")) {
        pos_ += 2;
      } else if (accept("FORMAT")) {
        accept_punct('=');
        expect_identifier();
      } else if (punct(pos_, '(') && !is_query_start(pos_ + 1)) {
        analyze |= parse_explain_options();
      } else {
        break;
      }
    }
    if (at_end()) throw Unreadable{};
    if (is_explainable_start(pos_)) {
      // Read even without ANALYZE, so an EXPLAIN of text that cannot be read is itself refused.
      const StatementClassification inner = parse_statement().classification;
      if (!analyze) return {true, StatementKind::Read};
      return inner.is_read_only ? StatementClassification{true, StatementKind::Read}
                                : StatementClassification{false, inner.kind};
    }
    // The table-description form: a table name and at most one column or pattern.
    expect_dotted_name();
    if (is_identifier(pos_) || (pos_ < end_ && t_[pos_].kind == SqlTokenKind::String)) ++pos_;
    if (!at_end()) throw Unreadable{};
    return {true, StatementKind::Read};
  }

  // "(ANALYZE, BUFFERS, FORMAT JSON)": whether ANALYZE is on. The server takes the option in
  // any case, quoted or not, spelt ANALYSE too, with or without a boolean value.
  bool parse_explain_options() {
    // ANALYZE is never switched back off once seen: "(ANALYZE, ANALYZE off)" still counts as on,
    // the cautious answer if the server lets the last one win.
    expect_punct('(');
    bool analyze = false;
    do {
      if (kw(pos_, "U") && punct(pos_ + 1, '&')) {
        analyze = true;  // a Unicode-escaped name may spell ANALYZE
      } else if (is_identifier(pos_)) {
        const std::string name = ascii_lower(identifier_value(text_, t_[pos_]));
        if ((name == "analyze" || name == "analyse") && !explain_option_off(pos_ + 1)) analyze = true;
      }
      expect_identifier();
      skip(Region::Read, nullptr, [&] { return punct(pos_, ','); });
    } while (accept_punct(','));
    expect_punct(')');
    return analyze;
  }

  // Whether the value at i, alone before the next "," or ")", is one the server reads as false:
  // FALSE or OFF as a word, a string or a quoted identifier (any case), or an integer equal to 0.
  bool explain_option_off(std::size_t i) const {
    // Steps over a sign only before a number, so "-0" is judged by its "0".
    if (i < end_ && (punct(i, '+') || punct(i, '-')) && i + 1 < end_ &&
        t_[i + 1].kind == SqlTokenKind::Number)
      ++i;
    // The value must be a single token. Whatever is not clearly false returns false here, which
    // leaves ANALYZE on.
    if (i >= end_ || !(punct(i + 1, ',') || punct(i + 1, ')'))) return false;
    const std::string_view raw = text_.substr(t_[i].begin, t_[i].end - t_[i].begin);
    switch (t_[i].kind) {
      case SqlTokenKind::Number:
        // Holds for digits that are all zero, such as "0" or "00"; "0.0" fails on the point and so
        // counts as on.
        return raw.find_first_not_of('0') == std::string_view::npos;
      case SqlTokenKind::String:
        // Only a plain quoted string is compared; one with a prefix such as E'off' is not decoded
        // and leaves ANALYZE on.
        if (raw.size() < 2 || raw.front() != '\'') return false;
        break;
      case SqlTokenKind::Word:
      case SqlTokenKind::QuotedIdentifier:
        break;
      default:
        return false;
    }
    const std::string value = t_[i].kind == SqlTokenKind::String
                                  ? ascii_lower(raw.substr(1, raw.size() - 2))
                                  : ascii_lower(identifier_value(text_, t_[i]));
    return value == "false" || value == "off";
  }

  // Changes only A to Z, independent of the locale, so bytes of UTF-8 names pass through
  // untouched.
  static std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return lower;
  }

  // Modifiers are passed over first, so SHOW FULL TABLES is judged by TABLES. The words listed
  // below give Unknown; other forms are reads, held to the strict region.
  StatementClassification parse_show() {
    ++pos_;
    while (kw_any(pos_, {"FULL", "EXTENDED", "GLOBAL", "SESSION", "TERSE"})) ++pos_;
    if (at_end()) throw Unreadable{};
    if (kw_any(pos_, {"DATABASES", "SCHEMAS", "VIEWS", "VARIABLES", "STATUS", "FUNCTIONS", "COLLATION"}))
      return rest_is(StatementKind::Unknown);
    return rest_is(StatementKind::Read, true);
  }

  StatementClassification parse_pragma() {
    static constexpr std::string_view kReadOnlyPragmas[] = {
        "encoding",       "page_size",      "table_info",     "table_list",      "index_list",
        "index_info",     "page_count",     "cache_size",     "table_xinfo",     "index_xinfo",
        "pragma_list",    "module_list",    "auto_vacuum",    "user_version",    "data_version",
        "journal_mode",   "busy_timeout",   "database_list",  "function_list",   "collation_list",
        "schema_version", "freelist_count", "application_id", "compile_options", "foreign_key_list"};
    ++pos_;
    std::size_t name = pos_;
    expect_identifier();
    if (accept_punct('.')) {
      name = pos_;
      expect_identifier();
    }
    if (at_end()) {
      const std::string lower = ascii_lower(identifier_value(text_, t_[name]));
      const bool read_only = std::find(std::begin(kReadOnlyPragmas), std::end(kReadOnlyPragmas), lower) !=
                             std::end(kReadOnlyPragmas);
      return {read_only, StatementKind::Utility};
    }
    const bool parenthesised = accept_punct('(');
    if (!parenthesised) expect_punct('=');
    // At most one sign, then exactly one token that is not punctuation: "cache_size = -2000"
    // passes, while anything after the value is refused by the end check in statement().
    if (!accept_punct('-')) accept_punct('+');
    if (at_end() || t_[pos_].kind == SqlTokenKind::Punct) throw Unreadable{};
    ++pos_;
    if (parenthesised) expect_punct(')');
    return {false, StatementKind::Utility};
  }

  std::string_view text_;
  const std::vector<SqlToken>& t_;
  SqlDialect dialect_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t nesting_ = 0;
};

}  // namespace

RecognisedSql recognise_sql(std::string_view text, SqlDialect dialect) {
  RecognisedSql result;
  const ScriptLexOptions options = sql_lex_options(dialect);
  // White space at the ends is trimmed first: inside a PostgreSQL text a no-break space is an
  // identifier byte, at its ends it is nothing.
  const std::string_view trimmed = trim_unicode_whitespace(text);
  const auto begin = static_cast<std::size_t>(trimmed.data() - text.data());
  // Lexes the trimmed range within the full text, so token offsets count from the start of text
  // and not of trimmed.
  auto tokens = lex_sql(text, options, begin, begin + trimmed.size());
  // Text that cannot be lexed returns at once, before understood is set.
  if (!tokens) return result;
  result.tokens = std::move(*tokens);
  const std::vector<SqlToken>& t = result.tokens;
  try {
    Recogniser recogniser(text, t, dialect);
    // Statements end at semicolons outside parentheses (and PostgreSQL's BEGIN ATOMIC bodies);
    // one inside parentheses makes its statement unreadable when that matters (Region::Read).
    std::size_t first = 0;
    StatementScope scope(options.nested_semicolons);
    // Runs one step past the last token so that a final statement without a semicolon is closed
    // too.
    for (std::size_t i = 0; i <= t.size(); ++i) {
      const bool at_semicolon = i < t.size() && t[i].kind == SqlTokenKind::Punct && text[t[i].begin] == ';';
      if (i == t.size() || (at_semicolon && scope.at_top())) {
        // Skips empty statements. For "SELECT 1;;" the first semicolon, index 2, closes [0, 2) and
        // sets first to 3; the second, index 3, finds nothing between and adds no statement.
        if (i > first) result.statements.push_back(recogniser.statement(first, i));
        first = i + 1;
        scope.reset();
      } else {
        // The scope must see each token that does not end a statement, in order, or its depth
        // would be wrong at the next semicolon.
        scope.next(t[i].kind, text.substr(t[i].begin, t[i].end - t[i].begin));
      }
    }
    result.understood = true;
  } catch (const Unreadable&) {
    // All or nothing: statements already read are dropped, so a caller cannot act on part of a
    // text. The tokens stay in the result.
    result.statements.clear();
  }
  return result;
}

}  // namespace quillmere
