#pragma once

#include <cstdint>
#include <string_view>

namespace quillmere {

// The rules of the MongoDB shell grammar, in grammar order: diagnostics list expected rules in
// this order and print them by name.
enum class ShellRule : std::uint8_t {
  EOI,
  query,
  show_cmd,
  show_target,
  db_cmd,
  bracket_coll,
  dotted,
  collection,
  method_call,
  args,
  value,
  call,
  new_kw,
  object,
  pair,
  key,
  array,
  string,
  dq_inner,
  sq_inner,
  escape,
  regex,
  regex_body,
  regex_flags,
  number,
  boolean,
  null,
  bare_ident,
  ident,
  ident_char,
  WHITESPACE,
  COMMENT,
};

std::string_view shell_rule_name(ShellRule rule);

}  // namespace quillmere
