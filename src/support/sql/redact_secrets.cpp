#include "support/sql/redact_secrets.h"

#include <re2/re2.h>

namespace quillmere {

namespace {

// RE2 keeps the searches linear in the text (no backtracking on user text). The expressions
// read bytes (Latin-1 mode), so a password holding bytes that are not UTF-8 (a driver message
// in another encoding) cannot stop a match early and leak; only ASCII white space ends a
// password, so one holding other Unicode space is masked whole.
RE2::Options byte_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

// The start of a URL: a scheme glued to a preceding letter, digit, "+", "." or "-"
// (xpostgres://) is none.
const RE2& url_start_expression() {
  static const RE2 re(
      "(^|[^A-Za-z0-9+.-])"
      "((?i:mongodb\\+srv|mongodb|postgresql|postgres|mysql|mariadb|rediss|redis|sqlserver|"
      "oracle\\+tcps|oracle|clickhouse|https|http))://",
      byte_options());
  return re;
}

// password and pgpassword and pwd start at a word boundary (db_password is left alone).
const RE2& key_expression() {
  static const RE2 re("(?i)(tlsCertificateKeyFilePassword|\\b(?:pg)?password|\\bpwd)=", byte_options());
  return re;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The "@" that closes the user information of a URL whose authority starts at `from`, or npos.
// A password may hold "/", "@" and white space, a host none of them: the closing "@" is the last
// one of the first word (run without white space) in which an "@" is followed by more of the
// word. The search stays on the line and stops at the next "://", so each byte is read once.
std::size_t userinfo_end(std::string_view text, std::size_t from) {
  const std::size_t next_url = text.find("://", from);
  const std::size_t limit = next_url == std::string_view::npos ? text.size() : next_url;
  const auto line_end = [](char c) { return c == '\n' || c == '\r'; };
  std::size_t pos = from;
  while (pos < limit && !line_end(text[pos])) {
    std::size_t word_end = pos;
    std::size_t at = std::string_view::npos;
    while (word_end < limit && !is_space(text[word_end])) {
      if (text[word_end] == '@') at = word_end;
      ++word_end;
    }
    if (at != std::string_view::npos && at + 1 < word_end) return at;
    pos = word_end;
    while (pos < limit && is_space(text[pos]) && !line_end(text[pos])) ++pos;
  }
  return std::string_view::npos;
}

void append_url_start(std::string& out, std::string_view lead, std::string_view scheme,
                      std::string_view userinfo) {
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
}

std::string redact_urls(std::string_view text) {
  const RE2& re = url_start_expression();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[3];
  std::string out;
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t search = 0;
  while (search < text.size() && re.Match(input, search, text.size(), RE2::UNANCHORED, groups, 3)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t authority = start + groups[0].size();
    const std::size_t at = userinfo_end(text, authority);
    if (at == std::string_view::npos) {
      search = authority;
      continue;
    }
    out.append(text.substr(copied, start - copied));
    append_url_start(out, {groups[1].data(), groups[1].size()}, {groups[2].data(), groups[2].size()},
                     text.substr(authority, at - authority));
    copied = search = at + 1;
  }
  out.append(text.substr(copied));
  return out;
}

// Where the value that starts at pos ends: a quoted one at its closing quote (a backslash or a
// doubled quote keeps it going; unclosed, it runs to the end), a bare one at "&", "#", ";" or
// white space, so the pairs after it survive.
std::size_t value_end(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos < n && (text[pos] == '\'' || text[pos] == '"')) {
    const char quote = text[pos];
    for (std::size_t i = pos + 1; i < n; ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == quote) {
        if (i + 1 < n && text[i + 1] == quote) {
          ++i;
        } else {
          return i + 1;
        }
      }
    }
    return n;
  }
  while (pos < n && !is_space(text[pos]) && text[pos] != '&' && text[pos] != '#' && text[pos] != ';') ++pos;
  return pos;
}

std::string redact_keys(std::string_view text) {
  const RE2& re = key_expression();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[2];
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    out.append(groups[1].data(), groups[1].size()).append("=***");
    pos = value_end(text, start + groups[0].size());
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string redact_secrets(std::string_view text) { return redact_keys(redact_urls(text)); }

}  // namespace quillmere
