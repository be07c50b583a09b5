/*
 * Turns a connection string into its parts, and those parts into the text the Oracle client
 * connects with. Parsing works on views of the input and cuts in a fixed order: scheme, query,
 * user part, service, port, host. Percent-decoding comes only after a piece is cut out, so an
 * encoded separator such as %40 cannot move a cut. The query is read last, once the required parts
 * have passed their checks.
 */
#include "providers/database/oracle/oracle_connect_string.h"

#include <fmt/format.h>

#include "support/error/oracle_errors.h"
#include "support/text/percent_decode.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

constexpr std::string_view kPlainScheme = "oracle://";
constexpr std::string_view kTcpsScheme = "oracle+tcps://";

// A decimal number of 0 to 65535 with an optional leading "+".
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the sum far inside 32 bits: the largest value ever computed
    // is 65535 * 10 + 9 = 655359.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// "%XX" becomes its byte, any other "%" stays; the bytes are read as UTF-8 with invalid
// sequences replaced by U+FFFD.
std::string decoded(std::string_view text) { return utf8_lossy(percent_decode(text)); }

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

void read_query(std::string_view query, OracleConnectionString& parsed) {
  while (true) {
    const std::size_t amp = query.find('&');
    // Without an '&' or '=' the position is npos and substr takes the whole remainder, so a bare
    // key gets an empty value. Keys are compared undecoded and case-sensitively, unknown ones are
    // skipped, and a repeated key overwrites the earlier value.
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (key == "ssl_server_dn_match") {
      // Any value other than "true" in some letter case, an empty one included, stores false; only
      // an absent key leaves the option unset.
      parsed.ssl_server_dn_match = equals_ignoring_case(value, "true");
    } else if (key == "wallet") {
      parsed.wallet = decoded(value);
    }
    if (amp == std::string_view::npos) return;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

OracleConnectionString parse_oracle_connection_string(std::string_view text) {
  OracleConnectionString parsed;
  std::string_view rest;
  if (text.size() > kTcpsScheme.size() - 1 && text.starts_with(kTcpsScheme)) {
    rest = text.substr(kTcpsScheme.size());
    parsed.tcps = true;
  } else if (text.size() < kPlainScheme.size() || !text.starts_with(kPlainScheme)) {
    throw oracle_scheme_error();
  } else {
    rest = text.substr(kPlainScheme.size());
  }

  std::string_view address = rest;
  std::optional<std::string_view> query;
  // The query is cut off before the user part is looked for, so a '?' inside a password has to be
  // written as %3F.
  if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    address = rest.substr(0, mark);
    query = rest.substr(mark + 1);
  }

  std::string_view host_part = address;
  // The last '@' ends the user part and the first ':' within it ends the user name: "u:a:b@c@db/X"
  // gives user "u", password "a:b@c" and host part "db/X".
  if (const std::size_t at = address.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = address.substr(0, at);
    host_part = address.substr(at + 1);
    const std::size_t colon = userinfo.find(':');
    parsed.user = decoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) parsed.password = decoded(userinfo.substr(colon + 1));
  }

  // Only the first '/' cuts, so "db/a/b" names the service "a/b".
  const std::size_t slash = host_part.find('/');
  if (slash != std::string_view::npos) parsed.service = decoded(host_part.substr(slash + 1));
  if (slash == std::string_view::npos || parsed.service.empty()) throw oracle_missing_service_error();

  std::string_view host = host_part.substr(0, slash);
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const auto port = parse_port(host.substr(colon + 1));
    if (!port) throw oracle_invalid_port_error();
    parsed.port = *port;
    host = host.substr(0, colon);
  }
  if (host.empty()) throw oracle_missing_host_error();
  parsed.host = std::string(host);

  if (query) read_query(*query, parsed);
  return parsed;
}

std::string build_oracle_connect_string(const OracleConnectionString& parsed) {
  // The plain form has no place for the wallet and the name-match option, so they are dropped even
  // when set.
  if (!parsed.tcps) return fmt::format("//{}:{}/{}", parsed.host, parsed.port, parsed.service);
  std::string text = fmt::format("tcps://{}:{}/{}", parsed.host, parsed.port, parsed.service);
  char separator = '?';
  if (parsed.wallet) {
    text += fmt::format("{}wallet_location={}", separator, *parsed.wallet);
    separator = '&';
  }
  if (parsed.ssl_server_dn_match) {
    text +=
        fmt::format("{}ssl_server_dn_match={}", separator, *parsed.ssl_server_dn_match ? "true" : "false");
  }
  return text;
}

}  // namespace quillmere
