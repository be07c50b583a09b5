/*
 * Re-indents JSON text in a single pass, copying tokens instead of parsing them into values.
 * Blanks between tokens are dropped, and brackets, commas and colons bring their own spacing. The
 * position and the current indent are the only state, so nesting depth costs no recursion.
 */
#include "services/export/pretty_json_text.h"

namespace quillmere {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// The end of the string token that starts at `at` (its opening quote).
std::size_t string_end(std::string_view text, std::size_t at) {
  // A backslash skips the character after it, so an escaped quote does not end the token.
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

void new_line(std::string& out, std::size_t indent) {
  out += '\n';
  out.append(indent, ' ');
}

}  // namespace

void append_pretty_json_text(std::string& out, std::string_view text, std::size_t indent) {
  std::size_t at = 0;
  while ((at = skip_blanks(text, at)) < text.size()) {
    const char c = text[at];
    if (c == '"') {
      const std::size_t end = string_end(text, at);
      out.append(text.substr(at, end - at));
      at = end;
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      // Looks past blanks for the closing bracket, so "[ ]" becomes "[]" with no line break.
      const std::size_t next = skip_blanks(text, at + 1);
      out += c;
      if (next < text.size() && text[next] == close) {
        out += close;
        at = next + 1;
        continue;
      }
      indent += 2;
      new_line(out, indent);
      ++at;
    } else if (c == '}' || c == ']') {
      // The indent is unsigned, so it stops at 0 rather than wrapping.
      indent = indent >= 2 ? indent - 2 : 0;
      new_line(out, indent);
      out += c;
      ++at;
    } else if (c == ',') {
      out += ',';
      new_line(out, indent);
      ++at;
    } else if (c == ':') {
      out += ": ";
      ++at;
    } else {
      // A number, true, false or null, as written.
      const std::size_t start = at;
      // The first character is none of these stops, so each pass moves forward.
      while (at < text.size() && !is_blank(text[at]) && text[at] != ',' && text[at] != ':' &&
             text[at] != ']' && text[at] != '}') {
        ++at;
      }
      out.append(text.substr(start, at - start));
    }
  }
}

}  // namespace quillmere
