/*
 * Puts withheld passwords back into connection strings that carry the mask, taking the real ones
 * from the stored string. Two forms take separate paths: the userinfo of a URI, located by
 * find_uri_userinfo, and key=value parameters, located by password_parameters. Both work with byte
 * offsets into the caller's text and copy what lies outside the masked value as it stands. A URI
 * that does not fit throws, while a parameter without a stored counterpart keeps its mask.
 */
#include "domain/connections/connection_uri_password.h"

#include <vector>

#include "support/error/app_error.h"

namespace quillmere {

std::optional<std::pair<std::size_t, std::size_t>> find_uri_userinfo(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t start = scheme_end + 3;
  std::size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  const std::size_t at = text.substr(start, end - start).find('@');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{start, start + at};
}

bool is_redacted_uri_password(std::string_view text) {
  const auto span = find_uri_userinfo(text);
  if (!span) return false;
  const std::string_view userinfo = text.substr(span->first, span->second - span->first);
  const std::size_t colon = userinfo.find(':');
  // The first colon splits user from password, so later colons belong to the password.
  if (colon != std::string_view::npos) return userinfo.substr(colon + 1) == kRedactionSentinel;
  return userinfo == kRedactionSentinel;
}

std::string restore_uri_password(std::string_view redacted, std::string_view stored) {
  const auto stored_span = find_uri_userinfo(stored);
  std::string_view stored_password;
  if (stored_span) {
    const std::string_view userinfo =
        stored.substr(stored_span->first, stored_span->second - stored_span->first);
    const std::size_t colon = userinfo.find(':');
    if (colon != std::string_view::npos) stored_password = userinfo.substr(colon + 1);
  }
  // A stored text without userinfo, without a colon or with nothing after the colon ends here;
  // going on would replace the mask with an empty password.
  if (stored_password.empty()) {
    throw AppError(AppErrorKind::VALID_007,
                   "stored connection string has no password to restore into the redacted URI");
  }
  const auto span = find_uri_userinfo(redacted);
  if (!span) {
    throw AppError(AppErrorKind::VALID_007,
                   "redacted connection string could not be parsed to restore the password");
  }
  const std::string_view userinfo = redacted.substr(span->first, span->second - span->first);
  const std::size_t colon = userinfo.find(':');
  std::string restored;
  if (colon != std::string_view::npos && userinfo.substr(colon + 1) == kRedactionSentinel) {
    restored = std::string(userinfo.substr(0, colon + 1)) + std::string(stored_password);
  } else if (colon == std::string_view::npos && userinfo == kRedactionSentinel) {
    // The mask stood for the whole userinfo, so the colon is added to make the restored text a
    // password with an empty user name: "***" becomes ":pw".
    restored = ":" + std::string(stored_password);
  } else {
    throw AppError(AppErrorKind::VALID_007,
                   "redacted connection string userinfo did not match the redaction sentinel");
  }
  std::string out(redacted.substr(0, span->first));
  out += restored;
  // The span ends at the "@", so the "@", host and everything after it come from the redacted
  // text, not the stored one.
  out += redacted.substr(span->second);
  return out;
}

namespace {

bool is_password_key(std::string_view key) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  const std::string k = lower(key);
  return k == "password" || k == "pgpassword" || k == "pwd" || k == "tlscertificatekeyfilepassword";
}

bool ends_value(char c) { return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Parameter {
  std::string key;
  std::size_t value_begin;
  std::size_t value_end;
};

// key=value pairs that start the text or follow "?", "&", ";" or white space.
std::vector<Parameter> password_parameters(std::string_view text) {
  std::vector<Parameter> out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at > 0 && std::string_view("?&; \t\n\r").find(text[at - 1]) == std::string_view::npos) continue;
    std::size_t eq = at;
    while (eq < text.size() && text[eq] != '=' && !ends_value(text[eq]) && text[eq] != '?' && text[eq] != ';')
      ++eq;
    if (eq >= text.size() || text[eq] != '=' || eq == at) continue;
    const std::string_view key = text.substr(at, eq - at);
    if (!is_password_key(key)) continue;
    std::size_t end = eq + 1;
    while (end < text.size() && !ends_value(text[end])) ++end;
    // Offsets are half-open and point at the value alone: "host=h password=***" gives 16 and 19.
    // An empty value gives two equal offsets.
    out.push_back({std::string(key), eq + 1, end});
  }
  return out;
}

// Compares ASCII letters without case. Aliases stay distinct: "PWD" matches "pwd" but not
// "password".
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string restore_masked_password_parameters(std::string_view text, std::string_view stored) {
  const auto stored_params = password_parameters(stored);
  std::string out;
  std::size_t copied = 0;
  for (const auto& p : password_parameters(text)) {
    // The mask holds no separator, so two masked values cannot overlap and `copied` never runs
    // past the next value_begin.
    if (text.substr(p.value_begin, p.value_end - p.value_begin) != kRedactionSentinel) continue;
    for (const auto& s : stored_params) {
      // The first stored parameter of that name wins. Without a match `copied` stays put, and the
      // mask goes out with the next piece of plain text.
      if (!same_key(s.key, p.key)) continue;
      out += text.substr(copied, p.value_begin - copied);
      out += stored.substr(s.value_begin, s.value_end - s.value_begin);
      copied = p.value_end;
      break;
    }
  }
  out += text.substr(copied);
  return out;
}

bool is_unsupported_sealed_secret(std::string_view text) {
  if (text.size() < 4 || text.substr(0, 4) != "enc:") return false;
  // Too short to hold the full "enc:v2:" prefix, so "enc:v2" counts as unsupported.
  if (text.size() < 7) return true;
  return text.substr(0, 7) != "enc:v2:";
}

}  // namespace quillmere
