/*
 * Builds the token that stands in for a password when logging in to an RDS database through IAM: a
 * presigned Signature Version 4 query, computed locally without a network call. The inputs are
 * checked first, then the parameters are put in canonical form, hashed and signed with a key
 * derived from the secret. The token is then written out with the same parameters plus the
 * signature. The authority and the time stamp are each made once and reused, because the signed
 * text and the token must agree on them.
 */
#include "providers/database/runtime/iam/rds_iam_token.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include "domain/connections/connection_config.h"
#include "support/crypto/digest.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

constexpr std::string_view kService = "rds-db";
constexpr int kExpiresSeconds = 900;

[[noreturn]] void fail(std::string message) { throw AppError(AppErrorKind::IAM_001, std::move(message)); }

// Two lower-case digits a byte, high half first, so 0xA5 gives "a5"; Signature Version 4 expects
// lower case here.
std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Bytes hmac_text(const Bytes& key, std::string_view data) {
  return hmac(DigestKind::Sha256, key, as_bytes(data));
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// RFC 3986 encoding of the canonical request: space is %20.
std::string uri_encode(std::string_view text) {
  std::string out;
  // Bytes are read as unsigned, so UTF-8 text is escaped byte by byte: "é" becomes %C3%A9.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// application/x-www-form-urlencoded, as the token's query is written: space is "+".
std::string form_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Here '*' stays and '~' becomes %7E, the reverse of uri_encode. Both forms decode to the same
    // text, so the signature still matches.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// host:port as a URL serialiser writes it: a domain in lower case, an IPv6 literal in brackets,
// the https default port 443 left out.
std::string url_authority(const std::string& host, std::uint16_t port) {
  std::string name = host;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // "::1" becomes "[::1]", so its colons cannot be taken for the one before the port; a host
  // already in brackets is left alone.
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
  return port == 443 ? name : name + ":" + std::to_string(port);
}

void check_endpoint(const std::string& host, std::uint16_t port) {
  // These characters would end the host or change its meaning inside a URL. A colon passes, since
  // IPv6 literals need it.
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7f ||
        std::string_view("/?#@\\%").find(static_cast<char>(c)) != std::string_view::npos) {
      fail(fmt::format("invalid RDS endpoint {}:{}: invalid host character", host, port));
    }
  }
  if (host.empty()) fail(fmt::format("invalid RDS endpoint {}:{}: empty host", host, port));
}

}  // namespace

void validate_iam_region(const std::string& region) {
  // The region is written unescaped into the slash-separated scope, where a '/' would shift the
  // fields after it.
  const bool ok =
      !region.empty() && region.size() <= 64 && std::all_of(region.begin(), region.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      });
  if (!ok) {
    fail(
        "invalid AWS region for IAM authentication: expected lowercase letters, digits and hyphens (1-64 "
        "chars)");
  }
}

std::string generate_rds_iam_token(const std::string& host, std::uint16_t port, const std::string& user,
                                   const std::string& region, const IamCredentialSource& source,
                                   std::chrono::system_clock::time_point now) {
  validate_iam_region(region);
  // The region is checked before this, so a bad one fails without the credentials file being read.
  const AwsCredentials credentials = resolve_aws_credentials(source);
  check_endpoint(host, port);
  const std::string authority = url_authority(host, port);

  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // A stamp such as 20240102T030405Z takes 16 characters and the terminator; its first 8 are the
  // date of the scope.
  char stamp[17];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string amz_date = stamp;
  const std::string date = amz_date.substr(0, 8);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, region, kService);

  std::vector<std::pair<std::string, std::string>> signature_params{
      {"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
      {"X-Amz-Credential", credentials.access_key_id + "/" + scope},
      {"X-Amz-Date", amz_date},
      {"X-Amz-Expires", std::to_string(kExpiresSeconds)},
      {"X-Amz-SignedHeaders", "host"},
  };
  // Added before the canonical list is copied from these parameters, so the session token is
  // signed too.
  if (credentials.session_token)
    signature_params.emplace_back("X-Amz-Security-Token", *credentials.session_token);

  std::vector<std::pair<std::string, std::string>> canonical{{"Action", "connect"}, {"DBUser", user}};
  canonical.insert(canonical.end(), signature_params.begin(), signature_params.end());
  // Encoding comes before sorting because Signature Version 4 orders parameters by their encoded
  // names. The slashes of the credential become %2F.
  for (auto& [name, value] : canonical) {
    name = uri_encode(name);
    value = uri_encode(value);
  }
  std::sort(canonical.begin(), canonical.end());
  std::string canonical_query;
  for (const auto& [name, value] : canonical) {
    if (!canonical_query.empty()) canonical_query += '&';
    canonical_query += name + "=" + value;
  }
  // The request has an empty body, signed by its digest (as the AWS SDKs sign these tokens).
  const std::string canonical_request = fmt::format("GET\n/\n{}\nhost:{}\n\nhost\n{}", canonical_query,
                                                    authority, hex(digest(DigestKind::Sha256, {})));
  const std::string string_to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope,
                  hex(digest(DigestKind::Sha256, as_bytes(canonical_request))));
  std::string secret = "AWS4" + credentials.secret_access_key;
  Bytes key = hmac(DigestKind::Sha256, as_bytes(secret), as_bytes(date));
  secure_wipe(secret.data(), secret.size());
  // Each HMAC is the key of the next, over date, region, service and the closing word in that
  // order. The final key therefore fits only this date, region and service.
  for (std::string_view part : {std::string_view(region), kService, std::string_view("aws4_request")}) {
    key = hmac_text(key, part);
  }
  // The signature cannot cover itself, so it joins the list only after the canonical query has
  // been built.
  signature_params.emplace_back("X-Amz-Signature", hex(hmac_text(key, string_to_sign)));
  secure_wipe(key.data(), key.size());

  std::string token = authority + "/?Action=connect&DBUser=" + form_encode(user);
  for (const auto& [name, value] : signature_params) token += "&" + name + "=" + form_encode(value);
  return token;
}

void force_tls_for_iam(ConnectionConfig& config) {
  if (!config.ssl || config.ssl->mode == SslMode::Disable) {
    // A fresh SslConfig drops whatever else a disabled one held, while the Prefer branch keeps the
    // other settings. Modes not named here stay as they are.
    config.ssl = SslConfig{};
    config.ssl->mode = SslMode::Require;
  } else if (config.ssl->mode == SslMode::Prefer) {
    config.ssl->mode = SslMode::Require;
  }
}

}  // namespace quillmere
