#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// A copy of statement text with the passwords that account statements carry replaced by "***",
// the quotes kept: PASSWORD '...' (CREATE / ALTER ROLE and USER), PASSWORD = '...' and
// OLD_PASSWORD = '...' (logins, SET PASSWORD [FOR user] = '...'), IDENTIFIED [WITH plugin] BY
// [PASSWORD] '...', IDENTIFIED ... AS '...', and the unquoted IDENTIFIED BY word. A literal left
// open is masked to the end of the text. Linear in the text.
std::string redact_statement_passwords(std::string_view text);

}  // namespace quillmere
