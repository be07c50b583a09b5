/*
 * Maps a grammar rule to its printable name by using the enumerator's numeric value as an index
 * into a table.
 */
#include "providers/database/mongodb/command/shell_rule.h"

namespace quillmere {

std::string_view shell_rule_name(ShellRule rule) {
  // Must stay in the enumerator order of ShellRule: the size check below catches a missing name,
  // but not two names swapped.
  static constexpr std::string_view kNames[] = {
      "EOI",        "query",       "show_cmd",    "show_target", "db_cmd",   "bracket_coll", "dotted",
      "collection", "method_call", "args",        "value",       "call",     "new_kw",       "object",
      "pair",       "key",         "array",       "string",      "dq_inner", "sq_inner",     "escape",
      "regex",      "regex_body",  "regex_flags", "number",      "boolean",  "null",         "bare_ident",
      "ident",      "ident_char",  "WHITESPACE",  "COMMENT",
  };
  static_assert(std::size(kNames) == static_cast<std::size_t>(ShellRule::COMMENT) + 1);
  return kNames[static_cast<std::size_t>(rule)];
}

}  // namespace quillmere
