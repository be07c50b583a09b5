/*
 * Takes a ClickHouse connection string apart and rewrites one to name another database. Both
 * functions cut the query at the first '?' and walk its '&' pairs. Parsing takes the first
 * "database=" pair, while rewriting drops every such pair and appends one, so a rewritten string
 * parses to the new name.
 */
#include "providers/database/clickhouse/provider/connection_string.h"

#include <fmt/format.h>

#include <cctype>
#include <vector>

#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "support/crypto/secret_text.h"
#include "support/text/percent_decode.h"

namespace quillmere {
namespace {

std::string percent_encode(std::string_view text) {
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and a byte above 127 must print as
  // two hex digits. "my db" becomes "my%20db".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    pieces.push_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace

ClickHouseEndpoint::~ClickHouseEndpoint() {
  if (password) wipe_text(*password);
}

ClickHouseEndpoint parse_clickhouse_connection_string(std::string_view text) {
  const auto scheme_end = text.find("://");
  const std::string_view scheme = scheme_end == std::string_view::npos ? "" : text.substr(0, scheme_end);
  // A text without "://" ends here with an empty scheme; the offset computed next relies on the
  // separator having been found.
  if (scheme != "http" && scheme != "https") throw clickhouse_bad_scheme_error();
  const std::string_view rest = text.substr(scheme_end + 3);
  const auto query_start = rest.find('?');
  const std::string_view authority = rest.substr(0, query_start);
  const std::string_view query =
      query_start == std::string_view::npos ? std::string_view() : rest.substr(query_start + 1);

  ClickHouseEndpoint endpoint;
  endpoint.https = scheme == "https";
  std::string_view host = authority;
  // The last '@' ends the credentials and the first ':' ends the user, so "u:a:b@c@h" gives user
  // "u", password "a:b@c" and host "h". "u:@h" has an empty password, "u@h" has none.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    host = authority.substr(at + 1);
    const auto colon = userinfo.find(':');
    endpoint.user = percent_decode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) endpoint.password = percent_decode(userinfo.substr(colon + 1));
  }
  if (host.empty()) throw clickhouse_missing_host_error();
  for (std::string_view pair : split(query, '&')) {
    if (pair.rfind("database=", 0) == 0) {
      endpoint.database = percent_decode(pair.substr(9));
      break;
    }
  }
  endpoint.base_url = fmt::format("{}://{}", scheme, host);
  return endpoint;
}

std::string clickhouse_with_database(std::string_view connection_string, std::string_view database) {
  const auto query_start = connection_string.find('?');
  const std::string_view base = connection_string.substr(0, query_start);
  std::string query;
  if (query_start != std::string_view::npos) {
    for (std::string_view pair : split(connection_string.substr(query_start + 1), '&')) {
      if (pair.empty() || pair.rfind("database=", 0) == 0) continue;
      query.append(pair).push_back('&');
    }
  }
  return fmt::format("{}?{}database={}", base, query, percent_encode(database));
}

}  // namespace quillmere
