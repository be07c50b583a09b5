#include "support/sql/statement_passwords.h"

#include <re2/re2.h>

namespace quillmere {

namespace {

// Bytes (Latin-1 mode), as the connection-string pass reads them, so text that is not UTF-8
// cannot end a match early. A quoted literal takes doubled quotes and backslash escapes, so
// either convention masks the whole value (a little more at worst).
RE2::Options byte_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(false);
  return options;
}

const RE2& password_expression() {
  static const RE2 re(
      "(\\b(?:old_)?password\\s+for\\s+\\S+\\s*=\\s*|\\b(?:old_)?password\\s*=\\s*|\\bpassword\\s+)"
      "([nebx]?)('(?:[^'\\\\]|''|\\\\.)*'?|\"(?:[^\"\\\\]|\"\"|\\\\.)*\"?)"
      "|(\\bidentified\\s+(?:with\\s+\\S+\\s+)?(?:by\\s+(?:password\\s+)?|as\\s+))"
      "([nebx]?)('(?:[^'\\\\]|''|\\\\.)*'?|\"(?:[^\"\\\\]|\"\"|\\\\.)*\"?|[^\\s;'\"]+)",
      byte_options());
  return re;
}

}  // namespace

std::string redact_statement_passwords(std::string_view text) {
  const RE2& re = password_expression();
  constexpr int kGroups = 7;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[kGroups];
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, kGroups)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    // Groups 1-3 are the PASSWORD forms, 4-6 the IDENTIFIED ones.
    const int first = groups[1].data() != nullptr ? 1 : 4;
    const re2::StringPiece lead = groups[first], prefix = groups[first + 1], literal = groups[first + 2];
    out.append(text.substr(pos, start - pos)).append(lead.data(), lead.size());
    const char quote = literal.empty() ? '\0' : literal[0];
    if (quote == '\'' || quote == '"') {
      out.append(prefix.data(), prefix.size()).push_back(quote);
      out.append("***").push_back(quote);
    } else {
      out.append("***");  // a bare word: its first letter is no literal prefix
    }
    pos = start + groups[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace quillmere
