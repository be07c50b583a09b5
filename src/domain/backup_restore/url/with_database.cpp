/*
 * Swaps the database in a connection URL by cutting the text into scheme, user information, host
 * part and query, rebuilding only the host part and joining the pieces again. Semicolon parameters
 * are rewritten segment by segment; otherwise the path is replaced. Both forms receive the name
 * already percent-encoded.
 */
#include "domain/backup_restore/url/with_database.h"

#include <cctype>

namespace quillmere {

std::string percent_encode_unreserved(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned char because isalnum is undefined for negative values and c >> 4 must give an
  // index from 0 to 15. A space (0x20) becomes %20.
  for (unsigned char c : text) {
    // isalnum follows the C locale, so the 0x80 test keeps the bytes of multi-byte UTF-8
    // characters escaped.
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// "h:1433;database=x" gives true; "h/a;b" gives false, as the slash at 1 comes before the
// semicolon at 3.
bool uses_semicolon_parameters(std::string_view host_part) {
  auto semicolon = host_part.find(';');
  if (semicolon == std::string_view::npos) return false;
  auto slash = host_part.find('/');
  return slash == std::string_view::npos || slash > semicolon;
}

// The returned view points into segment. "Database=" gives an empty value rather than none, so it
// still counts as the database segment.
std::optional<std::string_view> database_parameter_value(std::string_view segment) {
  auto equals = segment.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view key = segment.substr(0, equals);
  static constexpr std::string_view kKey = "database";
  if (key.size() != kKey.size()) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != kKey[i]) return std::nullopt;
  }
  return segment.substr(equals + 1);
}

namespace {

// host_part must contain ";", which with_database checks first. With encoded "new",
// "h:1433;Database=old;a=1" becomes "h:1433;database=new;a=1"; "h:1433;a=1" gets the parameter
// appended. Repeated database segments are all replaced, so none keeps the old name.
std::string replace_semicolon_database(std::string_view host_part, const std::string& encoded) {
  auto first = host_part.find(';');
  std::string out(host_part.substr(0, first));
  bool replaced = false;
  std::string_view rest = host_part.substr(first + 1);
  while (true) {
    auto end = rest.find(';');
    std::string_view segment = rest.substr(0, end);
    out += ';';
    if (database_parameter_value(segment)) {
      out += "database=" + encoded;
      replaced = true;
    } else {
      out += segment;
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  if (!replaced) out += ";database=" + encoded;
  return out;
}

}  // namespace

std::string with_database(std::string_view url, std::string_view name) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::string_view scheme = url.substr(0, scheme_end + 3);
  std::string_view rest = url.substr(scheme_end + 3);
  auto query_start = rest.find('?');
  std::string_view query =
      query_start == std::string_view::npos ? std::string_view{} : rest.substr(query_start);
  std::string_view before_query = rest.substr(0, query_start);
  // The last "@" is taken, so an unescaped "@" inside a password stays in the user information.
  auto at = before_query.rfind('@');
  std::string_view user_info =
      at == std::string_view::npos ? std::string_view{} : before_query.substr(0, at + 1);
  std::string_view host_part = at == std::string_view::npos ? before_query : before_query.substr(at + 1);

  const std::string encoded = percent_encode_unreserved(name);
  std::string new_host;
  if (uses_semicolon_parameters(host_part)) {
    new_host = replace_semicolon_database(host_part, encoded);
  } else {
    // "h:5432/old" and "h:5432" both become "h:5432/new": find gives npos without a slash, and
    // substr then takes the whole text.
    new_host = std::string(host_part.substr(0, host_part.find('/'))) + "/" + encoded;
  }
  std::string out;
  out.reserve(url.size() + encoded.size());
  out.append(scheme).append(user_info).append(new_host).append(query);
  return out;
}

}  // namespace quillmere
