/*
 * Builds the one connection URL that belongs to a configuration's database kind.
 * build_connection_url picks a builder by type; the builder checks its required fields, then joins
 * scheme, user information, host with port, database and query parameters, percent-encoding user
 * names, passwords and database names on the way. TLS settings end up in the scheme, in the
 * parameters or in both, depending on the kind. The login password goes into a buffer reserved
 * beforehand, and later pieces are appended to it. No state is kept between calls.
 */
#include "providers/database/runtime/url_builder.h"

#include <fmt/format.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "domain/connections/connection_config.h"
#include "support/crypto/secret_text.h"
#include "support/error/validation_errors.h"

namespace quillmere {
namespace {

constexpr std::string_view kEncoded = " !#$%&'()*+,/:;=?@[]";

struct ModeTexts {
  const char* postgres;
  const char* mysql;
  const char* mssql_encrypt;
  bool mssql_trust;
};

// VerifyFull leaves the switch by break, so the strictest texts are also what a value outside the
// enum would get. The SQL Server trust flag is false for the two verify modes only.
ModeTexts mode_texts(SslMode mode) {
  switch (mode) {
    case SslMode::Disable:
      return {"disable", "DISABLED", "off", true};
    case SslMode::Prefer:
      return {"prefer", "PREFERRED", "on", true};
    case SslMode::Require:
      return {"require", "REQUIRED", "required", true};
    case SslMode::VerifyCa:
      return {"verify-ca", "VERIFY_CA", "required", false};
    case SslMode::VerifyFull:
      break;
  }
  return {"verify-full", "VERIFY_IDENTITY", "required", false};
}

// A missing SSL record counts as off here, although the PostgreSQL, MySQL and SQL Server builders
// write a default of their own for it.
bool tls_on(const std::optional<SslConfig>& ssl) { return ssl && ssl->mode != SslMode::Disable; }

bool skips_verification(const std::optional<SslConfig>& ssl) {
  return ssl && (ssl->mode == SslMode::Prefer || ssl->mode == SslMode::Require);
}

// Zero stands for the kinds that have no host-based URL here. Only ClickHouse changes its port
// with TLS: 8443 for HTTPS, 8123 for plain HTTP.
std::uint16_t default_port(DatabaseType type, bool tls) {
  switch (type) {
    case DatabaseType::Postgresql:
      return 5432;
    case DatabaseType::Cockroachdb:
      return 26257;
    case DatabaseType::Redshift:
      return 5439;
    case DatabaseType::Mysql:
    case DatabaseType::Mariadb:
      return 3306;
    case DatabaseType::Mssql:
      return 1433;
    case DatabaseType::Oracle:
      return 1521;
    case DatabaseType::Redis:
      return 6379;
    case DatabaseType::Mongodb:
      return 27017;
    case DatabaseType::Clickhouse:
      return tls ? 8443 : 8123;
    default:
      return 0;
  }
}

// Host and port as a URL authority: an IPv6 literal in brackets; a host that would end the
// authority early (or add user information) is refused.
std::string authority(const ConnectionConfig& config, const std::string& host) {
  if (host.find_first_of("/?#@") != std::string::npos) {
    throw AppError(AppErrorKind::VALID_006, "Invalid host: a host name cannot contain '/', '?', '#' or '@'");
  }
  // A colon is taken as the mark of an IPv6 literal, whose own colons would otherwise run into the
  // port: "::1" on 5432 gives "[::1]:5432", while "[::1]" is not bracketed twice.
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  const std::string written = !bracketed && host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const std::uint16_t port = config.port ? *config.port : default_port(config.type, tls_on(config.ssl));
  return written + ":" + std::to_string(port);
}

// Room for a whole connection string, taken before a secret goes in: the string that holds the
// secret then never grows into a new buffer, which would leave a copy in the freed one (its owner
// wipes the one it has).
constexpr std::size_t kSecretUrlRoom = 4096;

// Appends `secret` percent-encoded, wiping the encoded copy.
void append_encoded_secret(std::string& out, const std::string& secret) {
  std::string encoded = percent_encode_component(secret);
  out += encoded;
  wipe_text(encoded);
}

// "user[:password]@" when the auth record names a user (an empty name still gives the "@"). The
// connection string is built on from this text, in its buffer.
std::string userinfo(const ConnectionConfig& config) {
  std::string text;
  text.reserve(kSecretUrlRoom);
  if (!config.auth || !config.auth->username) return text;
  // User "app" with password "p@ss" gives "app:p%40ss@": the encoded "@" cannot be taken for the
  // separator that ends the user information.
  text += percent_encode_component(*config.auth->username);
  if (config.auth->password) {
    text += ':';
    append_encoded_secret(text, *config.auth->password);
  }
  text += '@';
  return text;
}

// Expects parameters that are already encoded, since a raw "&" inside a value would split it in
// two. Base "x" with "a=1" and "b=2" gives "x?a=1&b=2"; an empty list adds no bare "?".
std::string with_query(std::string base, const std::vector<std::string>& params) {
  if (params.empty()) return base;
  base += '?';
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) base += '&';
    base += params[i];
  }
  return base;
}

// Returns a reference into `config`, so the configuration must outlive its use. `invalid_config`
// only picks the error code for a missing host: INVALID_CONFIG when true, VALID_007 otherwise.
const std::string& require_host(const ConnectionConfig& config, bool invalid_config) {
  if (!config.host) {
    if (invalid_config) throw invalid_config_error(kHostRequired);
    throw AppError(AppErrorKind::VALID_007, kHostRequired);
  }
  return *config.host;
}

std::string postgres_or_mysql_url(const ConnectionConfig& config, bool postgres) {
  // A typed connection string wins over the fields and skips their checks, but for the PostgreSQL
  // kinds only; the MySQL kinds are built from the fields.
  if (postgres && config.connection_string) return *config.connection_string;
  const std::string& host = require_host(config, false);
  if (!config.database) throw AppError(AppErrorKind::VALID_007, kDatabaseRequired);
  std::string base = std::string(postgres ? "postgresql://" : "mysql://") + userinfo(config) +
                     authority(config, host) + "/" + percent_encode_component(*config.database);
  std::vector<std::string> params;
  if (!config.ssl) {
    params.push_back(postgres ? "sslmode=prefer" : "ssl-mode=PREFERRED");
    return with_query(std::move(base), params);
  }
  const SslConfig& ssl = *config.ssl;
  const ModeTexts texts = mode_texts(ssl.mode);
  params.push_back(postgres ? std::string("sslmode=") + texts.postgres
                            : std::string("ssl-mode=") + texts.mysql);
  const auto add = [&](const char* pg_key, const char* my_key, const std::optional<std::string>& v) {
    if (v) params.push_back(std::string(postgres ? pg_key : my_key) + "=" + percent_encode_component(*v));
  };
  add("sslrootcert", "ssl-ca", ssl.ca_cert);
  add("sslcert", "ssl-cert", ssl.client_cert);
  add("sslkey", "ssl-key", ssl.client_key);
  return with_query(std::move(base), params);
}

std::string mssql_url(const ConnectionConfig& config) {
  const std::string& host = require_host(config, true);
  if (!config.database) throw invalid_config_error(kDatabaseRequired);
  std::string base = "sqlserver://" + userinfo(config) + authority(config, host) +
                     ";database=" + percent_encode_component(*config.database);
  std::vector<std::string> params;
  if (!config.ssl) {
    // Encrypted, and the server proves who it is: trusting any certificate is the record's own
    // choice (an ssl mode that skips verification), never a default.
    params = {"encrypt=required", "trustServerCertificate=false"};
  } else {
    // The two settings move separately: Prefer gives encrypt=on with trust true, Require gives
    // encrypt=required with trust still true. VerifyCa and VerifyFull give the same pair,
    // encrypt=required with trust false.
    const ModeTexts texts = mode_texts(config.ssl->mode);
    params.push_back(std::string("encrypt=") + texts.mssql_encrypt);
    params.push_back(std::string("trustServerCertificate=") + (texts.mssql_trust ? "true" : "false"));
    if (config.ssl->ca_cert)
      params.push_back("trustCertCA=" + percent_encode_component(*config.ssl->ca_cert));
  }
  return with_query(std::move(base), params);
}

std::string oracle_url(const ConnectionConfig& config) {
  if (config.connection_string) return *config.connection_string;
  const std::string& host = require_host(config, true);
  if (!config.database) throw invalid_config_error("Service name is required");
  const bool tls = tls_on(config.ssl);
  std::string base = std::string(tls ? "oracle+tcps://" : "oracle://") + userinfo(config) +
                     authority(config, host) + "/" + percent_encode_component(*config.database);
  // The dereferences of `ssl` below rest on this return, because tls_on is false when no SSL
  // record is set.
  if (!tls) return base;
  std::vector<std::string> params;
  if (config.ssl->ca_cert) params.push_back("wallet=" + percent_encode_component(*config.ssl->ca_cert));
  // Only VerifyFull asks for the server's name to be matched; VerifyCa writes false like the
  // weaker modes.
  params.push_back(std::string("ssl_server_dn_match=") +
                   (config.ssl->mode == SslMode::VerifyFull ? "true" : "false"));
  return with_query(std::move(base), params);
}

std::string redis_url(const ConnectionConfig& config) {
  const std::string& host = require_host(config, true);
  const bool tls = tls_on(config.ssl);
  std::string url;
  url.reserve(kSecretUrlRoom);
  url += tls ? "rediss://" : "redis://";
  if (config.auth && config.auth->password) {
    url += ':';
    append_encoded_secret(url, *config.auth->password);
    url += '@';
  }
  url += authority(config, host);
  if (config.options && config.options->is_object() && config.options->contains("db")) {
    url += "/" + percent_encode_component((*config.options)["db"].dump());
  }
  if (tls && skips_verification(config.ssl)) url += "#insecure";
  return url;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string mongodb_url(const ConnectionConfig& config) {
  const bool tls = tls_on(config.ssl);
  if (config.connection_string) {
    // With TLS off the typed string keeps whatever TLS options it holds; only an SSL record with a
    // mode other than Disable replaces them.
    if (!tls) return *config.connection_string;
    const std::string& text = *config.connection_string;
    const std::size_t question = text.find('?');
    const std::string base = text.substr(0, question);
    const std::string query = question == std::string::npos ? "" : text.substr(question + 1);
    std::vector<std::string> params;
    std::size_t start = 0;
    // With `<=`, an empty query or a trailing "&" gets one more pass whose empty piece is dropped.
    // `end` is at most query.size(), so `start` moves past it after the last piece and the loop
    // ends.
    while (start <= query.size()) {
      const std::size_t end = std::min(query.find('&', start), query.size());
      const std::string piece = query.substr(start, end - start);
      const std::string key = lower(piece.substr(0, piece.find('=')));
      // Options starting with "tls" in any letter case, and "ssl" itself, give way to the record's
      // own, so that the two cannot contradict each other:
      // "retryWrites=true&ssl=false&tlsInsecure=true" keeps only "retryWrites=true".
      if (!piece.empty() && key.rfind("tls", 0) != 0 && key != "ssl") params.push_back(piece);
      start = end + 1;
    }
    params.push_back(mongodb_tls_params(*config.ssl));
    std::string url = base + "?";
    for (std::size_t i = 0; i < params.size(); ++i) url += (i > 0 ? "&" : "") + params[i];
    return url;
  }
  const std::string& host = require_host(config, false);
  std::string base = "mongodb://" + userinfo(config) + authority(config, host) + "/";
  if (config.database) base += percent_encode_component(*config.database);
  std::vector<std::string> params;
  if (config.auth_source) {
    params.push_back("authSource=" + percent_encode_component(*config.auth_source));
  } else if (config.auth && config.auth->username) {
    // Without this, MongoDB would authenticate the user against the database named in the path,
    // where the account may not exist.
    params.push_back("authSource=admin");
  }
  if (config.replica_set) params.push_back("replicaSet=" + percent_encode_component(*config.replica_set));
  if (config.direct_connection == true) params.push_back("directConnection=true");
  if (tls) params.push_back(mongodb_tls_params(*config.ssl));
  return with_query(std::move(base), params);
}

std::string clickhouse_url(const ConnectionConfig& config) {
  const std::string& host = require_host(config, true);
  const bool tls = tls_on(config.ssl);
  std::string url = std::string(tls ? "https://" : "http://") + userinfo(config) + authority(config, host);
  if (config.database) url += "?database=" + percent_encode_component(*config.database);
  return url;
}

}  // namespace

std::string percent_encode_component(std::string_view text) {
  std::string out;
  // Never grown: a secret's partial copy would stay in the freed buffer.
  out.reserve(text.size() * 3);
  for (const char c : text) {
    if (kEncoded.find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string mongodb_tls_params(const SslConfig& ssl) {
  std::string params = "tls=true";
  if (ssl.ca_cert) params += "&tlsCAFile=" + percent_encode_component(*ssl.ca_cert);
  // The client certificate file holds the key too.
  if (ssl.client_cert) params += "&tlsCertificateKeyFile=" + percent_encode_component(*ssl.client_cert);
  if (ssl.client_key_password && !ssl.client_key_password->empty()) {
    params += "&tlsCertificateKeyFilePassword=" + percent_encode_component(*ssl.client_key_password);
  }
  // The same two modes as in skips_verification; a change to one has to be made in the other.
  if (ssl.mode == SslMode::Prefer || ssl.mode == SslMode::Require) {
    params += "&tlsAllowInvalidCertificates=true";
  }
  return params;
}

AppError invalid_config_error(std::string message) { return AppError("INVALID_CONFIG", std::move(message)); }

std::string build_connection_url(const ConnectionConfig& config) {
  switch (config.type) {
    case DatabaseType::Postgresql:
    case DatabaseType::Cockroachdb:
    case DatabaseType::Redshift:
      return postgres_or_mysql_url(config, true);
    case DatabaseType::Mysql:
    case DatabaseType::Mariadb:
      return postgres_or_mysql_url(config, false);
    case DatabaseType::Sqlite:
      if (!config.file_path) throw sqlite_path_required_error(AppErrorKind::VALID_007);
      return "sqlite://" + *config.file_path;
    case DatabaseType::Mssql:
      return mssql_url(config);
    case DatabaseType::Oracle:
      return oracle_url(config);
    case DatabaseType::Redis:
      return redis_url(config);
    case DatabaseType::Mongodb:
      return mongodb_url(config);
    case DatabaseType::Clickhouse:
      return clickhouse_url(config);
    case DatabaseType::Cassandra:
    case DatabaseType::Elasticsearch:
    case DatabaseType::Neo4j:
    case DatabaseType::Dynamodb:
    case DatabaseType::Influxdb:
      break;
  }
  // Relies on the switch having returned or thrown for the other kinds: whatever the chain does
  // not match is named InfluxDB. A new kind without a URL needs an entry here as well as a case
  // above.
  const char* name = config.type == DatabaseType::Cassandra       ? "Cassandra"
                     : config.type == DatabaseType::Elasticsearch ? "Elasticsearch"
                     : config.type == DatabaseType::Neo4j         ? "Neo4j"
                     : config.type == DatabaseType::Dynamodb      ? "DynamoDB"
                                                                  : "InfluxDB";
  throw AppError(AppErrorKind::RES_003, fmt::format("Connection string not implemented for {}", name));
}

}  // namespace quillmere
