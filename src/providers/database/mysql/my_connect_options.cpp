/*
 * Turns a connection URL and the stored connection settings into the options one MySQL connection
 * is opened with. The URL is cut into authority, database and query, and each part writes its
 * fields into the same options object. Stored TLS settings come last and fill only the certificate
 * and key fields the URL left unset, so that order decides which source wins. Malformed input ends
 * in one exception type, whose text names the faulty part.
 */
#include "providers/database/mysql/my_connect_options.h"

#include <charconv>
#include <string_view>

#include "domain/database/provider_connection_config.h"
#include "support/crypto/bytes.h"
#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"
#include "support/error/connection_errors.h"
#include "support/text/percent_decode.h"

namespace quillmere {
namespace {

[[noreturn]] void invalid(const std::string& why) { throw invalid_connection_string_error(why); }

// The inverse of percent_encode_component; '+' stays a plus sign, as the builder never writes a
// space as '+'.
std::string percent_decode(std::string_view text, const char* what) {
  std::optional<std::string> decoded = percent_decode_strict(text);
  // The message names the part but leaves out its text, which may be the password.
  if (!decoded) invalid(std::string("bad percent escape in the ") + what);
  return std::move(*decoded);
}

// Names match exactly, case included: "required" is refused instead of silently leaving the weaker
// default, Preferred.
MyTlsMode tls_mode_named(std::string_view name) {
  if (name == "DISABLED") return MyTlsMode::Disabled;
  if (name == "PREFERRED") return MyTlsMode::Preferred;
  if (name == "REQUIRED") return MyTlsMode::Required;
  if (name == "VERIFY_CA") return MyTlsMode::VerifyCa;
  if (name == "VERIFY_IDENTITY") return MyTlsMode::VerifyIdentity;
  invalid("unknown ssl-mode '" + std::string(name) +
          "' (use DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY)");
}

void read_query(std::string_view query, MyConnectOptions& options) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Moves past this pair before anything can `continue`, or an empty pair would loop forever.
    // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    // The value is decoded only after the split, so an escaped '&' or '=' inside it cannot be
    // taken for a separator. When a key is repeated, the last one wins.
    const std::string value =
        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), "options");
    if (key == "ssl-mode") {
      options.tls_mode = tls_mode_named(value);
    } else if (key == "ssl-ca") {
      options.ssl_ca = value;
    } else if (key == "ssl-cert") {
      options.ssl_cert = value;
    } else if (key == "ssl-key") {
      options.ssl_key = value;
    } else {
      invalid("unknown option '" + std::string(key) + "'");
    }
  }
}

void read_authority(std::string_view authority, MyConnectOptions& options) {
  // The last '@' ends the user info and the first ':' inside it ends the user name, so
  // "ann:p:q@r@db" gives user "ann", password "p:q@r" and host "db".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    options.user = percent_decode(userinfo.substr(0, colon), "user name");
    if (colon != std::string_view::npos) {
      options.password = percent_decode(userinfo.substr(colon + 1), "password");
    }
    authority.remove_prefix(at + 1);
  }
  std::string_view port_text;
  // Brackets keep an IPv6 address's colons apart from the port's: "[::1]:3307" gives host "::1"
  // and port 3307.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) invalid("unclosed '[' in the host");
    options.host = std::string(authority.substr(1, close - 1));
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') invalid("text after the host");
      port_text = rest.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    options.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (options.host.empty()) invalid("the host is missing");
  // "db:" with nothing after the colon keeps the default port.
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first character that is no digit, so "33x6" would pass as 33 without
    // the check on `end`. The range is checked before the narrowing below, which would turn 70000
    // into 4464.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      invalid("the port must be a number from 1 to 65535");
    }
    options.port = static_cast<std::uint16_t>(value);
  }
}

// Each field is settled on its own: the URL's value first, then config.tls, then the client
// identity for the certificate and key.
void apply_stored_tls(const ProviderConnectionConfig& config, MyConnectOptions& options) {
  if (config.tls) {
    if (!options.ssl_ca && config.tls->ca_cert) options.ssl_ca = config.tls->ca_cert;
    if (!options.ssl_cert && config.tls->client_cert) options.ssl_cert = config.tls->client_cert;
    if (!options.ssl_key && config.tls->client_key) options.ssl_key = config.tls->client_key;
  }
  if (config.tls_client_identity) {
    const ProviderTlsClientIdentity& identity = *config.tls_client_identity;
    if (!options.ssl_cert && identity.client_cert) options.ssl_cert = identity.client_cert;
    if (!options.ssl_key) options.ssl_key = identity.client_key;
    options.ssl_key_passphrase = identity.client_key_password;
  }
}

void wipe(std::optional<std::string>& secret) {
  if (secret) wipe_text(*secret);
}

}  // namespace

// Copying the options duplicates the secrets, and each copy wipes its own when it is destroyed.
MyConnectOptions::~MyConnectOptions() {
  wipe(password);
  wipe(ssl_key_passphrase);
}

MyConnectOptions build_my_connect_options(std::string_view connection_string,
                                          const ProviderConnectionConfig& config) {
  constexpr std::string_view kScheme = "mysql://";
  constexpr std::string_view kMariadbScheme = "mariadb://";
  std::string_view rest(connection_string);
  if (rest.starts_with(kScheme)) {
    rest.remove_prefix(kScheme.size());
  } else if (rest.starts_with(kMariadbScheme)) {
    rest.remove_prefix(kMariadbScheme.size());
  } else {
    invalid("it must start with mysql://");
  }
  MyConnectOptions options;
  // The query is cut off before the search for '/', so the slashes of a path such as
  // ssl-ca=/etc/ca.pem are not taken for the start of the database name.
  const std::size_t question = rest.find('?');
  const std::string_view before_query = rest.substr(0, question);
  const std::size_t slash = before_query.find('/');
  read_authority(before_query.substr(0, slash), options);
  // A URL ending in a bare '/' leaves the database unset, not set to an empty name.
  if (slash != std::string_view::npos && slash + 1 < before_query.size()) {
    options.database = percent_decode(before_query.substr(slash + 1), "database name");
  }
  if (question != std::string_view::npos) read_query(rest.substr(question + 1), options);
  // Has to follow read_query: it tells what the URL named by which fields are already set.
  apply_stored_tls(config, options);
  options.read_only = config.read_only;
  options.reply_deadline = config.server_reply_deadline;
  options.max_value_bytes = config.max_value_bytes;
  options.max_result_bytes = config.max_result_bytes;
  return options;
}

}  // namespace quillmere
