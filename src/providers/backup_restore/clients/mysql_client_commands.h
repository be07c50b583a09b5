#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Finds the client-side commands of the mysql and mariadb clients in a SQL file, read line by line
// as the clients read their standard input: a named command ("system", "source", "pager", "tee",
// "quit", ...) as the first word of a line that begins a statement, and a backslash command ("\!",
// "\.", "\T", ...) anywhere outside strings, identifiers and comments ("/*!" and "/*M!" comments
// are read, as the clients run them). The dump tools' own commands pass: "delimiter" (which the
// scan follows), "use", and MariaDB's "\-" (it only turns the sandbox on). A restore refuses a file
// before running anything when this finds one; the client's own restricted mode stays the guarantee
// for what a scan that reads the text differently might miss.
class MysqlClientCommandScan {
 public:
  // The command the line holds (its name as written, or the backslash and its letter), or none.
  // `line` is without its line feed.
  std::optional<std::string> next_line(std::string_view line);

 private:
  std::optional<std::string> named_command(std::string_view line);
  bool at_delimiter(std::string_view rest) const;

  char quote_ = 0;               // the open string or identifier's quote, 0 outside one
  bool in_comment_ = false;      // inside a "/* ... */" comment the clients skip
  bool statement_open_ = false;  // text of a statement read since the last delimiter
  std::string delimiter_ = ";";
};

}  // namespace quillmere
