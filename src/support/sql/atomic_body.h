#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/sql/sql_lexer.h"

namespace quillmere {

// Follows the tokens of one PostgreSQL statement to tell whether a ";" stands inside the body of
// CREATE [OR REPLACE] FUNCTION / PROCEDURE ... BEGIN ATOMIC ... END (the form pg_dump writes for
// SQL-standard routines), where it does not end the statement. Inside the body CASE ... END
// pairs are counted, so only the END of the body closes it.
class AtomicBodyTracker {
 public:
  // Each token of the statement that is neither white space nor a comment, in order.
  void next(SqlTokenKind kind, std::string_view token);
  bool inside_body() const { return depth_ > 0; }
  // At the ";" that ends a statement.
  void reset() { *this = AtomicBodyTracker(); }

 private:
  enum class Head : std::uint8_t { Start, Create, Or, Replace, Routine, Other };
  Head head_ = Head::Start;
  bool after_begin_ = false;  // the previous token was BEGIN in a routine's head
  std::size_t depth_ = 0;     // the body, then each CASE inside it
};

}  // namespace quillmere
