/*
 * Feeds the tokens of one statement through a small state machine, so that at_top() can tell after
 * each token whether a semicolon would end it. Parentheses are counted in every statement, while
 * the CREATE head and the routine body are followed only with atomic_bodies_. Head::Other is final
 * until reset().
 */
#include "support/sql/statement_scope.h"

namespace quillmere {

namespace {

bool is_word(SqlTokenKind kind, std::string_view token, std::string_view upper) {
  if (kind != SqlTokenKind::Word || token.size() != upper.size()) return false;
  for (std::size_t k = 0; k < upper.size(); ++k) {
    char c = token[k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[k]) return false;
  }
  return true;
}

}  // namespace

void StatementScope::next(SqlTokenKind kind, std::string_view token) {
  if (kind == SqlTokenKind::Punct && token == "(") ++parentheses_;
  if (kind == SqlTokenKind::Punct && token == ")" && parentheses_ > 0) --parentheses_;
  if (!atomic_bodies_) return;
  const auto word = [&](std::string_view upper) { return is_word(kind, token, upper); };
  const bool routine = word("FUNCTION") || word("PROCEDURE");
  switch (head_) {
    case Head::Start:
      head_ = word("CREATE") ? Head::Create : Head::Other;
      return;
    case Head::Create:
      head_ = word("OR") ? Head::Or : routine ? Head::Routine : Head::Other;
      return;
    case Head::Or:
      head_ = word("REPLACE") ? Head::Replace : Head::Other;
      return;
    case Head::Replace:
      head_ = routine ? Head::Routine : Head::Other;
      return;
    case Head::Other:
      return;
    case Head::Routine:
      break;
  }
  if (body_ == 0) {
    // The flag is read before it is updated, so BEGIN must be the token directly before ATOMIC.
    // BEGIN ATOMIC CASE END END takes body_ through 1, 2, 1, 0.
    if (after_begin_ && word("ATOMIC") && parentheses_ == 0) body_ = 1;
    after_begin_ = word("BEGIN");
  } else if (word("CASE")) {
    ++body_;
  } else if (word("END")) {
    --body_;
  }
}

}  // namespace quillmere
