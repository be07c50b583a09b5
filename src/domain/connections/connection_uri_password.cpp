#include "domain/connections/connection_uri_password.h"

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
  if (colon != std::string_view::npos) return userinfo.substr(colon + 1) == kRedactionSentinel;
  return userinfo == kRedactionSentinel;
}

std::string restore_uri_password(std::string_view redacted, std::string_view stored) {
  const auto stored_span = find_uri_userinfo(stored);
  std::string_view stored_password;
  if (stored_span) {
    const std::string_view userinfo = stored.substr(stored_span->first, stored_span->second - stored_span->first);
    const std::size_t colon = userinfo.find(':');
    if (colon != std::string_view::npos) stored_password = userinfo.substr(colon + 1);
  }
  if (stored_password.empty()) {
    throw AppError(AppErrorKind::VALID_007, "stored connection string has no password to restore into the redacted URI");
  }
  const auto span = find_uri_userinfo(redacted);
  if (!span) {
    throw AppError(AppErrorKind::VALID_007, "redacted connection string could not be parsed to restore the password");
  }
  const std::string_view userinfo = redacted.substr(span->first, span->second - span->first);
  const std::size_t colon = userinfo.find(':');
  std::string restored;
  if (colon != std::string_view::npos && userinfo.substr(colon + 1) == kRedactionSentinel) {
    restored = std::string(userinfo.substr(0, colon + 1)) + std::string(stored_password);
  } else if (colon == std::string_view::npos && userinfo == kRedactionSentinel) {
    restored = ":" + std::string(stored_password);
  } else {
    throw AppError(AppErrorKind::VALID_007, "redacted connection string userinfo did not match the redaction sentinel");
  }
  std::string out(redacted.substr(0, span->first));
  out += restored;
  out += redacted.substr(span->second);
  return out;
}

bool is_unsupported_sealed_secret(std::string_view text) {
  if (text.size() < 4 || text.substr(0, 4) != "enc:") return false;
  if (text.size() < 7) return true;
  return text.substr(0, 7) != "enc:v2:";
}

}  // namespace quillmere
