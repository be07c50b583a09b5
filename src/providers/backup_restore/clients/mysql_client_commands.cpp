#include "providers/backup_restore/clients/mysql_client_commands.h"

#include <algorithm>
#include <cctype>

#include "support/text/trim_space.h"

namespace quillmere {
namespace {

// The named commands of both clients but the ones a dump holds ("delimiter", "use") and MariaDB's
// "sandbox", which only restricts the client further.
constexpr std::string_view kNamedCommands[] = {"charset",
                                               "clear",
                                               "connect",
                                               "edit",
                                               "ego",
                                               "exit",
                                               "go",
                                               "help",
                                               "nopager",
                                               "notee",
                                               "nowarning",
                                               "pager",
                                               "print",
                                               "prompt",
                                               "query_attributes",
                                               "quit",
                                               "rehash",
                                               "resetconnection",
                                               "source",
                                               "ssl_session_data_print",
                                               "status",
                                               "system",
                                               "tee",
                                               "warnings"};

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first word of the line, lower-cased, and where it ends.
std::string first_word(std::string_view line, std::size_t& end) {
  std::size_t start = 0;
  while (start < line.size() && is_blank(line[start])) ++start;
  end = start;
  while (end < line.size() && is_word_char(line[end])) ++end;
  std::string word(line.substr(start, end - start));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return word;
}

// The first blank-separated token of `rest`: a new delimiter.
std::string_view first_token(std::string_view rest) {
  rest = trim_space(rest);
  const auto end = std::find_if(rest.begin(), rest.end(), is_blank);
  return rest.substr(0, static_cast<std::size_t>(end - rest.begin()));
}

}  // namespace

bool MysqlClientCommandScan::at_delimiter(std::string_view rest) const {
  return rest.starts_with(delimiter_);
}

std::optional<std::string> MysqlClientCommandScan::named_command(std::string_view line) {
  std::size_t end = 0;
  const std::string word = first_word(line, end);
  if (word == "delimiter") {
    if (const auto token = first_token(line.substr(end)); !token.empty()) delimiter_ = std::string(token);
    return std::string();  // the whole line was the command
  }
  if (std::find(std::begin(kNamedCommands), std::end(kNamedCommands), word) != std::end(kNamedCommands))
    return std::string(trim_space(line.substr(0, end)));
  return std::nullopt;
}

std::optional<std::string> MysqlClientCommandScan::next_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (quote_ == 0 && !in_comment_ && !statement_open_) {
    if (auto named = named_command(line)) {
      if (named->empty()) return std::nullopt;
      return named;
    }
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const std::string_view rest = line.substr(i);
    if (in_comment_) {
      if (rest.starts_with("*/")) {
        in_comment_ = false;
        ++i;
      }
      continue;
    }
    if (quote_ != 0) {
      if (c == '\\' && quote_ != '`') {
        ++i;  // an escaped character, never a command inside a string
      } else if (c == quote_) {
        quote_ = 0;
      }
      continue;
    }
    if (c == '\\') {
      if (i + 1 == line.size()) break;
      const char command = line[i + 1];
      if (command == 'd') {
        if (const auto token = first_token(line.substr(i + 2)); !token.empty())
          delimiter_ = std::string(token);
        break;  // the rest of the line was its argument
      }
      if (command != 'u' && command != 'N' && command != '-') return std::string{'\\', command};
      ++i;
      statement_open_ = statement_open_ || command == 'N';
      continue;
    }
    if (c == '#' || (rest.starts_with("--") && rest.size() > 2 && is_blank(rest[2]))) break;
    if (rest.starts_with("/*")) {
      // "/*!", "/*+" and MariaDB's "/*M!" run as statement text; other comments are skipped.
      if (rest.starts_with("/*!") || rest.starts_with("/*+") || rest.starts_with("/*M!")) {
        statement_open_ = true;
      } else {
        in_comment_ = true;
      }
      ++i;
      continue;
    }
    if (at_delimiter(rest)) {
      statement_open_ = false;
      i += delimiter_.size() - 1;
      continue;
    }
    // Whatever the delimiter, ";" is taken as an end too: a scan that thinks a statement ended
    // checks more lines, never fewer.
    if (c == ';') {
      statement_open_ = false;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote_ = c;
    if (!is_blank(c)) statement_open_ = true;
  }
  return std::nullopt;
}

}  // namespace quillmere
