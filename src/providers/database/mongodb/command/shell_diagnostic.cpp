#include "providers/database/mongodb/command/shell_diagnostic.h"

#include <algorithm>

#include "providers/database/mongodb/command/attempt_recorder.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {
namespace {

// Bytes taken by the character at `i`: a well-formed UTF-8 sequence counts as one character, and
// so does every byte that does not start one (the text may hold any bytes).
std::size_t char_length(std::string_view text, std::size_t i) {
  const std::size_t length = decode_utf8(text, i).length;
  return length == 0 ? 1 : length;
}

bool is_line_break_at(std::string_view text, std::size_t i) {
  return text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
}

std::string join_rules(std::vector<ShellRule> rules) {
  std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
  std::string out;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += rules.size() == 2 ? " or " : (i + 1 == rules.size() ? ", or " : ", ");
    out += shell_rule_name(rules[i]);
  }
  return out;
}

// At most this many characters of the source line are quoted on each side of the position; a
// longer line is cut, and "..." marks each cut end.
constexpr std::size_t kQuotedReach = 60;
constexpr std::string_view kCut = "...";

// The byte offset `count` characters after `from`, or `limit` when that comes first.
std::size_t skip_chars(std::string_view text, std::size_t from, std::size_t count, std::size_t limit) {
  for (; count > 0 && from < limit; --count) from += char_length(text, from);
  return std::min(from, limit);
}

// The display text: position, the source line (cut around the position when long) with a marker
// under the column, and the message.
std::string display_text(std::string_view text, const ShellDiagnostic& d) {
  std::size_t line_start = d.position;
  while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
  std::size_t line_end = d.position;
  while (line_end < text.size() && !is_line_break_at(text, line_end)) ++line_end;
  const std::string prefix = d.column - 1 > kQuotedReach ? std::string(kCut) : std::string();
  if (!prefix.empty()) line_start = skip_chars(text, line_start, d.column - 1 - kQuotedReach, d.position);
  const std::size_t quoted_end = skip_chars(text, d.position, kQuotedReach, line_end);
  const std::string suffix = quoted_end < line_end ? std::string(kCut) : std::string();
  line_end = quoted_end;

  std::string source;
  const bool on_break = d.position < text.size() && (text[d.position] == '\r' || text[d.position] == '\n');
  if (on_break) {
    std::size_t with_break = line_end;
    if (with_break < text.size() && text[with_break] == '\r') ++with_break;
    if (with_break < text.size() && text[with_break] == '\n') ++with_break;
    for (char c : text.substr(line_start, with_break - line_start)) {
      if (c == '\r') {
        source += "\u240D";
      } else if (c == '\n') {
        source += "\u240A";
      } else {
        source += c;
      }
    }
  } else {
    source = text.substr(line_start, line_end - line_start);
  }
  source = prefix + source + suffix;

  std::string marker(prefix.size(), ' ');
  for (std::size_t i = line_start; i < d.position && i < text.size(); i += char_length(text, i)) {
    marker += text[i] == '\t' ? '\t' : ' ';
  }
  marker += "^---";

  const std::string number = std::to_string(d.line);
  const std::string gutter(number.size(), ' ');
  return gutter + "--> " + number + ":" + std::to_string(d.column) + "\n" + gutter + " |\n" + number + " | " +
         source + "\n" + gutter + " | " + marker + "\n" + gutter + " |\n" + gutter + " = " + d.message;
}

}  // namespace

std::string shell_diagnostic_message(std::vector<ShellRule> expected, std::vector<ShellRule> unexpected) {
  if (!expected.empty() && !unexpected.empty()) {
    return "unexpected " + join_rules(std::move(unexpected)) + "; expected " +
           join_rules(std::move(expected));
  }
  if (!expected.empty()) return "expected " + join_rules(std::move(expected));
  if (!unexpected.empty()) return "unexpected " + join_rules(std::move(unexpected));
  return "unknown parsing error";
}

ShellDiagnostic shell_diagnostic_at(std::string_view text, std::size_t position, std::string message) {
  ShellDiagnostic d;
  d.position = std::min(position, text.size());
  for (std::size_t i = 0; i < d.position; i += char_length(text, i)) {
    if (text[i] == '\n') {
      ++d.line;
      d.column = 1;
    } else if (!is_line_break_at(text, i)) {
      ++d.column;
    }
  }
  d.message = std::move(message);
  d.display = display_text(text, d);
  return d;
}

ShellDiagnostic shell_diagnostic_from_recorder(std::string_view text, const AttemptRecorder& recorder) {
  ShellDiagnostic d = shell_diagnostic_at(
      text, recorder.furthest(), shell_diagnostic_message(recorder.expected(), recorder.unexpected()));
  d.expected = recorder.expected();
  d.unexpected = recorder.unexpected();
  for (auto* list : {&d.expected, &d.unexpected}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return d;
}

}  // namespace quillmere
