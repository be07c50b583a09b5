#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Finds the client-side commands of the mysql and mariadb clients in a SQL file, read line by line
// as the clients read their standard input: a named command ("system", "source", "pager", "tee",
// "quit", ...) as the first blank-separated word of a line that begins a statement, or of a whole
// statement at its delimiter, and a backslash command ("\!", "\.", "\T", ...) anywhere outside
// strings and comments ("/*!" and "/*M!" comments are read, as the clients run them). Statements
// end only at the current delimiter, so a "DELIMITER ;;" body is one statement. Inside strings a
// backslash escapes the next character unless the file has set NO_BACKSLASH_ESCAPES in sql_mode
// (followed through SET statements, also those that save and restore the mode in a variable, as a
// dump writes them). The dump tools' own commands pass: "delimiter" (which the scan follows),
// "use", and MariaDB's "\-" (it only turns the sandbox on). A restore refuses a file before running
// anything when this finds one; the client's own restricted mode stays the guarantee for what a
// scan that reads the text differently might miss.
class MysqlClientCommandScan {
 public:
  // The command the line holds (its name as written, or the backslash and its letter), or none.
  // `line` is without its line feed.
  std::optional<std::string> next_line(std::string_view line);

 private:
  // What the client does with a line or statement that may be a named command.
  enum class Named { None, Consumed, Refused };
  Named named_command(std::string_view text, std::string& refused);
  // A statement has ended at its delimiter: its command, or the sql_mode it sets.
  std::optional<std::string> end_statement();
  void follow_sql_mode();
  void keep(char c);

  char quote_ = 0;               // the open string or identifier's quote, 0 outside one
  bool in_comment_ = false;      // inside a "/* ... */" comment the clients skip
  bool statement_open_ = false;  // text of a statement read since the last delimiter
  bool need_space_ = false;      // a skipped comment stands for a blank
  std::string delimiter_ = ";";
  std::string statement_;  // the statement's start as the client buffers it (comments dropped)
  bool truncated_ = false;
  bool no_backslash_escapes_ = false;
  std::map<std::string, bool> saved_modes_;  // user variables holding a copy of sql_mode
};

}  // namespace quillmere
