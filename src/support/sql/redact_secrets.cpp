#include "support/sql/redact_secrets.h"

#include <re2/re2.h>

#include "support/sql/statement_passwords.h"

namespace quillmere {

namespace {

// RE2 keeps both passes linear in the text (no backtracking on user text). The expressions
// read bytes (Latin-1 mode), so a password holding bytes that are not UTF-8 (a driver message
// in another encoding) cannot stop a match early and leak; only ASCII white space ends a
// password, so one holding other Unicode space is masked whole.
RE2::Options byte_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

#define QM_NOT_SPACE "\\t\\n\\x0B\\f\\r "

// A scheme glued to a preceding letter, digit, "+", "." or "-" (xpostgres://) is no URL. The
// user information runs to the last "@" before the first "/" or white space, so a password
// holding "@" is masked whole.
const RE2& url_expression() {
  static const RE2 re(
      "(^|[^A-Za-z0-9+.-])"
      "((?i:mongodb\\+srv|mongodb|postgresql|postgres|mysql|mariadb|rediss|redis|sqlserver|"
      "oracle\\+tcps|oracle|clickhouse|https|http))"
      "://([^/" QM_NOT_SPACE "]*)@",
      byte_options());
  return re;
}

// password and pgpassword and pwd start at a word boundary (db_password is left alone); the
// value ends at "&", "#", ";" or white space, so the pairs after it survive.
const RE2& key_expression() {
  static const RE2 re(
      "(?i)(tlsCertificateKeyFilePassword|\\b(?:pg)?password|\\bpwd)="
      "([^&#;" QM_NOT_SPACE "]*)",
      byte_options());
  return re;
}

#undef QM_NOT_SPACE

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Replaces every match, left to right and without overlap, by what `replace` makes of its
// groups (group 0 is the whole match).
template <int Groups, typename Replace>
std::string replace_all(std::string_view text, const RE2& re, Replace replace) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[Groups];
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, Groups)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    replace(out, groups);
    pos = start + groups[0].size();
    if (groups[0].empty()) {  // cannot happen with these expressions; guards the loop anyway
      if (pos < text.size()) out.push_back(text[pos]);
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string_view view(const re2::StringPiece& p) { return {p.data(), p.size()}; }

}  // namespace

std::string redact_secrets(std::string_view text) {
  const std::string statements = redact_statement_passwords(text);
  const std::string urls =
      replace_all<4>(statements, url_expression(), [](std::string& out, const re2::StringPiece* g) {
        const std::string_view lead = view(g[1]), scheme = view(g[2]), userinfo = view(g[3]);
        const std::size_t colon = userinfo.find(':');
        const std::string lower = lower_ascii(scheme);
        out.append(lead).append(scheme).append("://");
        if (colon != std::string_view::npos && colon > 0) {
          out.append(userinfo.substr(0, colon)).append(":***@");
        } else if (colon == 0 || ((lower == "redis" || lower == "rediss") && !userinfo.empty())) {
          // In Redis URLs a lone user-information part is the password.
          out.append("***@");
        } else {
          out.append(userinfo).push_back('@');
        }
      });
  return replace_all<3>(urls, key_expression(), [](std::string& out, const re2::StringPiece* g) {
    out.append(view(g[1])).append("=***");
  });
}

}  // namespace quillmere
