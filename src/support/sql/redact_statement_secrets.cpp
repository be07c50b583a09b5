#include "support/sql/redact_statement_secrets.h"

#include "support/sql/redact_secrets.h"
#include "support/sql/sql_lexer.h"

namespace quillmere {

namespace {

bool word_is(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t k = 0; k < upper.size(); ++k) {
    char c = word[k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[k]) return false;
  }
  return true;
}

bool ends_with_password(std::string_view word) {
  constexpr std::string_view kPassword = "PASSWORD";
  return word.size() >= kPassword.size() && word_is(word.substr(word.size() - kPassword.size()), kPassword);
}

// A prefix that some dialects lex apart from its string (N'x', E'x', B'x', X'x').
bool is_string_prefix(std::string_view word) {
  return word_is(word, "N") || word_is(word, "E") || word_is(word, "B") || word_is(word, "X");
}

}  // namespace

std::string redact_statement_secrets(std::string_view sql, SqlDialect dialect) {
  const ScriptLexOptions options = sql_lex_options(dialect);
  SqlLexer lexer(sql, options);
  std::string out;
  std::size_t copied = 0;
  bool identified = false;    // IDENTIFIED seen in this statement: BY / AS give the secret
  bool expect = false;        // the next literal is a secret
  bool bare_allowed = false;  // ... or, after Oracle's IDENTIFIED BY, the next word
  bool for_account = false;   // inside SET PASSWORD FOR account =
  while (!lexer.at_end()) {
    const std::size_t begin = lexer.position();
    const RawSqlToken token = lexer.next();
    const std::string_view text = sql.substr(begin, token.end - begin);
    if (token.kind == SqlTokenKind::Space || token.kind == SqlTokenKind::OtherSpace ||
        token.kind == SqlTokenKind::Comment)
      continue;
    const bool word = token.kind == SqlTokenKind::Word;
    if (expect) {
      // SET PASSWORD FOR names the account first, up to its "=".
      if (for_account) {
        if (text == "=") for_account = false;
        continue;
      }
      if (word && word_is(text, "FOR")) {
        for_account = true;
        continue;
      }
      const bool secret = token.kind == SqlTokenKind::String ||
                          (bare_allowed && (word || token.kind == SqlTokenKind::QuotedIdentifier));
      if (secret) {
        out.append(sql.substr(copied, begin - copied))
            .append(token.kind == SqlTokenKind::String ? "'***'" : "***");
        copied = token.end;
        expect = false;
        continue;
      }
      // Between the clause and its value: "=", PASSWORD( and a string prefix.
      if (text == "=" || text == "(" || (word && (word_is(text, "PASSWORD") || is_string_prefix(text))))
        continue;
      expect = false;
    }
    if (word && ends_with_password(text)) {
      expect = true;
      bare_allowed = false;
    } else if (word && word_is(text, "IDENTIFIED")) {
      identified = true;
    } else if (identified && word && (word_is(text, "BY") || word_is(text, "AS"))) {
      expect = true;
      // Oracle takes a bare word there; so does a text of unknown dialect, where masking a
      // word too many is the safer mistake.
      bare_allowed = (dialect == SqlDialect::Oracle || dialect == SqlDialect::None) && word_is(text, "BY");
    } else if (text == ";") {
      identified = false;
      for_account = false;
    }
  }
  out.append(sql.substr(copied));
  return redact_secrets(out);
}

}  // namespace quillmere
