/*
 * Labels a statement by looking up its first word, folded to ASCII upper case, in a fixed keyword
 * table. The word runs up to the first Unicode white space and nothing is tokenised, so a leading
 * comment or an attached semicolon, as in "COMMIT;", gives Other.
 */
#include "support/sql/statement_type.h"

#include <optional>
#include <string>

#include "support/sql/unicode_whitespace.h"

namespace quillmere {

namespace {

struct TypedWord {
  std::string_view word;
  StatementType type;
};

constexpr TypedWord kWords[] = {
    {"SELECT", StatementType::Query},
    {"WITH", StatementType::Query},
    {"SHOW", StatementType::Query},
    {"DESC", StatementType::Query},
    {"DESCRIBE", StatementType::Query},
    {"EXPLAIN", StatementType::Query},
    {"PRAGMA", StatementType::Query},
    {"INSERT", StatementType::Update},
    {"UPDATE", StatementType::Update},
    {"DELETE", StatementType::Update},
    {"MERGE", StatementType::Update},
    {"REPLACE", StatementType::Update},
    {"CREATE", StatementType::Ddl},
    {"ALTER", StatementType::Ddl},
    {"DROP", StatementType::Ddl},
    {"TRUNCATE", StatementType::Ddl},
    {"RENAME", StatementType::Ddl},
    {"BEGIN", StatementType::Transaction},
    {"START", StatementType::Transaction},
    {"COMMIT", StatementType::Transaction},
    {"ROLLBACK", StatementType::Transaction},
    {"SAVEPOINT", StatementType::Transaction},
    {"RELEASE", StatementType::Transaction},
};

// The non-ASCII characters whose Unicode upper case is ASCII text (the long s, the dotless i
// and the Latin ligatures): a word holding any other non-ASCII character matches no keyword.
struct Fold {
  std::string_view utf8;
  std::string_view upper;
};
constexpr Fold kFolds[] = {
    {"\xc5\xbf", "S"},       {"\xc4\xb1", "I"},      {"\xef\xac\x80", "FF"},
    {"\xef\xac\x81", "FI"},  {"\xef\xac\x82", "FL"}, {"\xef\xac\x83", "FFI"},
    {"\xef\xac\x84", "FFL"}, {"\xef\xac\x85", "ST"}, {"\xef\xac\x86", "ST"},
};

// The ASCII upper case of the word, or nothing when it cannot be one of the keywords.
std::optional<std::string> ascii_upper(std::string_view word) {
  std::string upper;
  for (std::size_t i = 0; i < word.size();) {
    const char c = word[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      // Digits and punctuation pass through unchanged, so they still make the word differ from
      // every keyword.
      upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
      ++i;
      continue;
    }
    const Fold* fold = nullptr;
    for (const Fold& f : kFolds) {
      // No sequence in kFolds is a prefix of another, so at most one matches. Near the end substr
      // returns fewer bytes, and a cut-off character compares unequal.
      if (word.substr(i, f.utf8.size()) == f.utf8) fold = &f;
    }
    if (!fold) return std::nullopt;
    // One character may yield several letters: "\xc5\xbf" followed by "elect" becomes "SELECT",
    // while a ligature adds two or three.
    upper.append(fold->upper);
    i += fold->utf8.size();
  }
  return upper;
}

}  // namespace

std::string_view statement_type_name(StatementType type) {
  switch (type) {
    case StatementType::Query:
      return "QUERY";
    case StatementType::Update:
      return "UPDATE";
    case StatementType::Ddl:
      return "DDL";
    case StatementType::Transaction:
      return "TRANSACTION";
    case StatementType::Other:
      // Leaves the switch for the shared return, which also answers for a value outside the
      // enumerators.
      break;
  }
  return "OTHER";
}

StatementType statement_type_of(std::string_view sql) {
  const std::string_view text = trim_unicode_whitespace(sql);
  std::size_t end = 0;
  while (end < text.size() && unicode_whitespace_length(text, end) == 0) ++end;
  // Empty or all-blank text gives an empty word, not nullopt; it equals no table entry and ends as
  // Other too.
  const auto upper = ascii_upper(text.substr(0, end));
  if (!upper) return StatementType::Other;
  for (const TypedWord& w : kWords) {
    if (*upper == w.word) return w.type;
  }
  return StatementType::Other;
}

}  // namespace quillmere
