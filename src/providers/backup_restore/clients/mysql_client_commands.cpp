#include "providers/backup_restore/clients/mysql_client_commands.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "support/text/trim_space.h"

namespace quillmere {
namespace {

// How much of a statement is kept: enough for a command's name and a SET of sql_mode.
constexpr std::size_t kKeptBytes = 4096;

struct NamedCommand {
  std::string_view name;
  bool takes_params;  // one that takes none is not run when the line has more words
};

// The named commands of both clients but the ones a dump holds ("delimiter", "use") and MariaDB's
// "sandbox", which only restricts the client further.
constexpr NamedCommand kNamedCommands[] = {{"charset", true},
                                           {"clear", false},
                                           {"connect", true},
                                           {"edit", false},
                                           {"ego", false},
                                           {"exit", false},
                                           {"go", false},
                                           {"help", true},
                                           {"nopager", false},
                                           {"notee", false},
                                           {"nowarning", false},
                                           {"pager", true},
                                           {"print", false},
                                           {"prompt", true},
                                           {"query_attributes", true},
                                           {"quit", false},
                                           {"rehash", false},
                                           {"resetconnection", false},
                                           {"source", true},
                                           {"ssl_session_data_print", true},
                                           {"status", false},
                                           {"system", true},
                                           {"tee", true},
                                           {"warnings", false}};

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The first blank-separated token of `rest`: a new delimiter.
std::string_view first_token(std::string_view rest) {
  rest = trim_space(rest);
  const auto end = std::find_if(rest.begin(), rest.end(), is_blank);
  return rest.substr(0, static_cast<std::size_t>(end - rest.begin()));
}

// The text of a quoted literal, or none when `text` is not one.
std::optional<std::string_view> quoted_literal(std::string_view text) {
  if (text.size() < 2 || (text.front() != '\'' && text.front() != '"') || text.back() != text.front())
    return std::nullopt;
  return text.substr(1, text.size() - 2);
}

// The assignments of a SET statement, split at the commas outside quotes.
std::vector<std::string_view> assignments(std::string_view text) {
  std::vector<std::string_view> out;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == ',') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

// The statement without an executable comment's "/*!NNNNN" / "/*M!NNNNN" and "*/" around it.
std::string_view without_version_comment(std::string_view text) {
  text = trim_space(text);
  for (std::string_view open : {"/*M!", "/*!"}) {
    if (!text.starts_with(open)) continue;
    text.remove_prefix(open.size());
    while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front())) != 0)
      text.remove_prefix(1);
    text = trim_space(text);
    if (text.ends_with("*/")) text.remove_suffix(2);
    return trim_space(text);
  }
  return text;
}

}  // namespace

MysqlClientCommandScan::Named MysqlClientCommandScan::named_command(std::string_view text,
                                                                    std::string& refused) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  // As the clients decide: the word ends at a space or tab only.
  const auto end = std::min(text.find_first_of(" \t"), text.size());
  const std::string word = lower(text.substr(0, end));
  const bool has_params = !trim_space(text.substr(end)).empty();
  if (word == "delimiter") {
    if (const auto token = first_token(text.substr(end)); !token.empty()) delimiter_ = std::string(token);
    return Named::Consumed;
  }
  // A line holding "\g" or the delimiter goes to the statement reader instead.
  if (text.find("\\g") != std::string_view::npos || text.find(delimiter_) != std::string_view::npos)
    return Named::None;
  if (word == "use") return has_params ? Named::Consumed : Named::None;
  for (const NamedCommand& command : kNamedCommands) {
    if (command.name == word && (!has_params || command.takes_params)) {
      refused = std::string(text.substr(0, end));
      return Named::Refused;
    }
  }
  return Named::None;
}

void MysqlClientCommandScan::keep(char c) {
  if (!statement_open_ && is_blank(c)) return;  // the clients skip blanks before a statement
  statement_open_ = true;
  if (statement_.size() >= kKeptBytes) {
    truncated_ = true;
    return;
  }
  if (need_space_ && !is_blank(c)) statement_ += ' ';
  need_space_ = false;
  statement_ += c;
}

void MysqlClientCommandScan::follow_sql_mode() {
  std::string_view text = without_version_comment(statement_);
  if (truncated_ || text.size() < 4 || lower(text.substr(0, 4)) != "set ") return;
  text.remove_prefix(4);
  for (std::string_view assignment : assignments(text)) {
    const auto equals = assignment.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name_text = trim_space(assignment.substr(0, equals));
    if (name_text.ends_with(':')) name_text.remove_suffix(1);
    std::string name = lower(trim_space(name_text));
    for (std::string_view prefix : {"@@session.", "@@local.", "@@", "session ", "local "}) {
      if (name.starts_with(prefix)) name.erase(0, prefix.size());
    }
    const std::string_view value = trim_space(assignment.substr(equals + 1));
    std::optional<bool> mode;
    if (const auto literal = quoted_literal(value)) {
      mode = lower(*literal).find("no_backslash_escapes") != std::string::npos;
    } else if (const std::string source = lower(value);
               source == "@@sql_mode" || source == "@@session.sql_mode") {
      mode = no_backslash_escapes_;
    } else if (const auto saved = saved_modes_.find(source); saved != saved_modes_.end()) {
      mode = saved->second;
    }
    if (!mode) continue;  // an expression the scan does not evaluate leaves the mode as it was
    if (name == "sql_mode") {
      no_backslash_escapes_ = *mode;
    } else if (name.starts_with('@') && !name.starts_with("@@")) {
      saved_modes_[name] = *mode;
    }
  }
}

std::optional<std::string> MysqlClientCommandScan::end_statement() {
  std::string refused;
  const Named named = named_command(statement_, refused);
  if (named == Named::None) follow_sql_mode();
  statement_.clear();
  truncated_ = false;
  need_space_ = false;
  statement_open_ = false;
  if (named == Named::Refused) return refused;
  return std::nullopt;
}

std::optional<std::string> MysqlClientCommandScan::next_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (quote_ == 0 && !in_comment_ && !statement_open_) {
    std::string refused;
    switch (named_command(line, refused)) {
      case Named::Refused:
        return refused;
      case Named::Consumed:
        return std::nullopt;
      case Named::None:
        break;
    }
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const std::string_view rest = line.substr(i);
    if (in_comment_) {
      if (rest.starts_with("*/")) {
        in_comment_ = false;
        need_space_ = statement_open_;
        ++i;
      }
      continue;
    }
    if (c == '\\' && quote_ != '`' && !(quote_ != 0 && no_backslash_escapes_)) {
      if (i + 1 == line.size()) break;
      const char command = line[i + 1];
      if (quote_ != 0 || command == 'N') {  // an escaped character, or \N for NULL
        keep(c);
        keep(command);
        ++i;
        continue;
      }
      if (command == 'd') {
        if (const auto token = first_token(line.substr(i + 2)); !token.empty())
          delimiter_ = std::string(token);
        break;  // the rest of the line was its argument
      }
      if (command == 'u') {  // its argument runs to the delimiter
        const auto at = line.find(delimiter_, i + 2);
        if (at == std::string_view::npos) break;
        i = at + delimiter_.size() - 1;
        continue;
      }
      if (command != '-') return std::string{'\\', command};
      ++i;
      continue;
    }
    if (quote_ == 0 && rest.starts_with(delimiter_)) {
      if (auto command = end_statement()) return command;
      i += delimiter_.size() - 1;
      continue;
    }
    if (quote_ == 0 && (c == '#' || (rest.starts_with("--") && (rest.size() == 2 || is_blank(rest[2])))))
      break;
    if (quote_ == 0 && rest.starts_with("/*") && !rest.starts_with("/*!") && !rest.starts_with("/*+") &&
        !rest.starts_with("/*M!")) {
      // "/*!", "/*+" and MariaDB's "/*M!" run as statement text; other comments are skipped.
      in_comment_ = true;
      ++i;
      continue;
    }
    if (c == quote_) {
      quote_ = 0;
    } else if (quote_ == 0 && (c == '\'' || c == '"' || c == '`')) {
      quote_ = c;
    }
    keep(c);
  }
  if (statement_open_) keep('\n');
  return std::nullopt;
}

}  // namespace quillmere
