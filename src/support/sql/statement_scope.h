#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/sql/sql_lexer.h"

namespace quillmere {

// Follows the tokens of one statement to tell whether a ";" ends it: not inside parentheses
// (PostgreSQL's CREATE RULE ... DO (a; b)), nor, with `atomic_bodies`, inside the body of
// CREATE [OR REPLACE] FUNCTION / PROCEDURE ... BEGIN ATOMIC ... END (the form pg_dump writes for
// SQL-standard routines). Inside such a body CASE ... END pairs are counted, so only the body's
// own END closes it. An unbalanced ")" is ignored.
class StatementScope {
 public:
  explicit StatementScope(bool atomic_bodies) : atomic_bodies_(atomic_bodies) {}

  // Each token of the statement that is neither white space nor a comment, in order.
  void next(SqlTokenKind kind, std::string_view token);
  // Whether a ";" read now ends the statement.
  bool at_top() const { return parentheses_ == 0 && body_ == 0; }
  // At the ";" that ends a statement.
  void reset() { *this = StatementScope(atomic_bodies_); }

 private:
  enum class Head : std::uint8_t { Start, Create, Or, Replace, Routine, Other };
  bool atomic_bodies_;
  std::size_t parentheses_ = 0;
  Head head_ = Head::Start;
  bool after_begin_ = false;  // the previous token was BEGIN in a routine's head
  std::size_t body_ = 0;      // the body, then each CASE inside it
};

}  // namespace quillmere
