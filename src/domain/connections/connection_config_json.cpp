/*
 * Converts connection configurations between their C++ records and JSON, in both directions. On
 * the way out, one function per nested record builds an object, and the top-level function places
 * these under their keys. On the way in, each JsonReader specialization describes its record as a
 * table of members and keys and lets the record reader apply it. The two sides are separate lists
 * that must agree key by key: a field added to only one of them does not survive a round trip.
 */
#include "domain/connections/connection_config_json.h"

#include "support/json/json_writer.h"
#include "support/json/record_reader.h"
#include "support/json/text_reader.h"

namespace quillmere {

namespace {

// Writes the secrets just as the record holds them; nothing is sealed or withheld at this step. A
// caller that wants a redacted object must clear the values in the record first.
Json auth_to_value(const AuthConfig& a) {
  Json out = Json::object();
  put_enum(out, "type", a.type);
  put_optional(out, "username", a.username);
  // The keys of the secrets must match those in connection_secret_fields, because find_secret
  // looks them up in this JSON by name. Renaming "password" here alone would hide the value from
  // the plaintext check.
  put_optional(out, "password", a.password);
  put_optional(out, "apiKey", a.api_key);
  put_optional(out, "token", a.token);
  put_optional(out, "certificate", a.certificate);
  put_optional(out, "privateKey", a.private_key);
  put_optional(out, "credentials", a.credentials);
  put_optional(out, "region", a.region);
  put_optional(out, "accessKeyId", a.access_key_id);
  put_optional(out, "secretAccessKey", a.secret_access_key);
  put_optional(out, "sessionToken", a.session_token);
  put_optional(out, "profile", a.profile);
  // The flags are copied from the record and not worked out from the values above. Whoever removes
  // a password from a copy has to set has_password itself, or the reader of the JSON cannot tell
  // that one is stored.
  put_flag(out, "hasPassword", a.has_password);
  put_flag(out, "hasApiKey", a.has_api_key);
  put_flag(out, "hasToken", a.has_token);
  put_flag(out, "hasPrivateKey", a.has_private_key);
  put_flag(out, "hasCertificate", a.has_certificate);
  put_flag(out, "hasSecretAccessKey", a.has_secret_access_key);
  put_flag(out, "hasSessionToken", a.has_session_token);
  put_flag(out, "hasCredentials", a.has_credentials);
  return out;
}

// The key password is the one field of this record that connection_secret_fields lists, under the
// record "ssl", and the one with a has* flag.
Json ssl_to_value(const SslConfig& s) {
  Json out = Json::object();
  put_enum(out, "mode", s.mode);
  put_optional(out, "caCert", s.ca_cert);
  put_optional(out, "clientCert", s.client_cert);
  put_optional(out, "clientKey", s.client_key);
  put_optional(out, "clientKeyPassword", s.client_key_password);
  put_flag(out, "hasClientKeyPassword", s.has_client_key_password);
  return out;
}

// "password" and "privateKey" are also keys of the auth object. They stay apart because this
// object is nested under "sshTunnel", and the secret table names the record together with the key.
Json tunnel_to_value(const SSHTunnelConfig& t) {
  Json out = Json::object();
  // These four members are plain values, not optionals, so they are written even for a disabled
  // tunnel: a default record gives enabled false, an empty host, port 0 and an empty username. The
  // reader below declares the same four as required, along with authMethod.
  out["enabled"] = t.enabled;
  out["host"] = t.host;
  out["port"] = t.port;
  out["username"] = t.username;
  put_enum(out, "authMethod", t.auth_method);
  put_optional(out, "password", t.password);
  put_optional(out, "privateKey", t.private_key);
  put_optional(out, "privateKeyPath", t.private_key_path);
  put_optional(out, "passphrase", t.passphrase);
  put_optional(out, "keepAliveInterval", t.keep_alive_interval);
  put_flag(out, "hasPassword", t.has_password);
  put_flag(out, "hasPrivateKey", t.has_private_key);
  put_flag(out, "hasPassphrase", t.has_passphrase);
  return out;
}

// All members are optional and there is no flag or enum, so this object carries only settings,
// with no secrets.
Json pool_to_value(const PoolConfig& p) {
  Json out = Json::object();
  put_optional(out, "minConnections", p.min_connections);
  put_optional(out, "maxConnections", p.max_connections);
  put_optional(out, "connectionTimeout", p.connection_timeout);
  put_optional(out, "idleTimeout", p.idle_timeout);
  put_optional(out, "maxLifetime", p.max_lifetime);
  put_optional(out, "acquireTimeout", p.acquire_timeout);
  put_optional(out, "validateOnBorrow", p.validate_on_borrow);
  return out;
}

}  // namespace

// Builds the object that find_secret and check_plaintext_credentials can walk: auth.password lands
// at "auth" then "password", while connectionString sits at the top level, matching the table
// entry with an empty record.
Json connection_config_to_value(const ConnectionConfig& c) {
  Json out = Json::object();
  put_enum(out, "type", c.type);
  put_optional(out, "host", c.host);
  put_optional(out, "port", c.port);
  put_optional(out, "database", c.database);
  put_optional(out, "filePath", c.file_path);
  put_optional(out, "connectionString", c.connection_string);
  // The last argument converts the nested record to JSON; the overloads without it take values
  // that need no converter of their own.
  put_optional(out, "auth", c.auth, auth_to_value);
  put_optional(out, "connectionPooling", c.connection_pooling, pool_to_value);
  put_optional(out, "queryTimeout", c.query_timeout);
  // This timeout is separate from the one of the same name inside "connectionPooling"; the nesting
  // keeps the two keys from colliding.
  put_optional(out, "connectionTimeout", c.connection_timeout);
  put_optional(out, "retryAttempts", c.retry_attempts);
  put_optional(out, "retryDelay", c.retry_delay);
  put_optional(out, "ssl", c.ssl, ssl_to_value);
  put_optional(out, "sshTunnel", c.ssh_tunnel, tunnel_to_value);
  put_optional(out, "readonly", c.readonly);
  put_optional(out, "applicationName", c.application_name);
  put_optional(out, "timezone", c.timezone);
  put_optional(out, "charset", c.charset);
  put_optional(out, "authSource", c.auth_source);
  put_optional(out, "directConnection", c.direct_connection);
  put_optional(out, "replicaSet", c.replica_set);
  put_optional(out, "options", c.options);
  put_flag(out, "credentialsNeedReentry", c.credentials_need_reentry);
  return out;
}

// dump() without arguments gives compact text on one line. The text contains whatever secrets the
// record holds at that moment, so sealing or withholding them has to come before this call.
std::string connection_config_to_json(const ConnectionConfig& config) {
  return connection_config_to_value(config).dump();
}

// The counterpart of auth_to_value. Only the type is required; credentials are read as a JSON
// value of any shape, where the other secrets are texts.
AuthConfig JsonReader<AuthConfig>::read(const Json& node) {
  // The table is a compile-time constant shared by all calls. It keeps nothing from one read to
  // the next, and a member pointer that does not fit its record fails to compile. The key strings
  // get no such check, so they have to be compared with the writer by hand.
  static constexpr auto reader = record_reader<AuthConfig>(
      "AuthConfig", required_field<&AuthConfig::type>("type"),
      optional_field<&AuthConfig::username>("username"), optional_field<&AuthConfig::password>("password"),
      optional_field<&AuthConfig::api_key>("apiKey"), optional_field<&AuthConfig::token>("token"),
      optional_field<&AuthConfig::certificate>("certificate"),
      optional_field<&AuthConfig::private_key>("privateKey"),
      optional_field<&AuthConfig::credentials>("credentials"), optional_field<&AuthConfig::region>("region"),
      optional_field<&AuthConfig::access_key_id>("accessKeyId"),
      optional_field<&AuthConfig::secret_access_key>("secretAccessKey"),
      optional_field<&AuthConfig::session_token>("sessionToken"),
      optional_field<&AuthConfig::profile>("profile"),
      defaulted_field<&AuthConfig::has_password>("hasPassword"),
      defaulted_field<&AuthConfig::has_api_key>("hasApiKey"),
      defaulted_field<&AuthConfig::has_token>("hasToken"),
      defaulted_field<&AuthConfig::has_private_key>("hasPrivateKey"),
      defaulted_field<&AuthConfig::has_certificate>("hasCertificate"),
      defaulted_field<&AuthConfig::has_secret_access_key>("hasSecretAccessKey"),
      defaulted_field<&AuthConfig::has_session_token>("hasSessionToken"),
      defaulted_field<&AuthConfig::has_credentials>("hasCredentials"));
  return reader.read(node);
}

// The counterpart of ssl_to_value, with the mode as its one required field.
SslConfig JsonReader<SslConfig>::read(const Json& node) {
  static constexpr auto reader = record_reader<SslConfig>(
      "SslConfig", required_field<&SslConfig::mode>("mode"), optional_field<&SslConfig::ca_cert>("caCert"),
      optional_field<&SslConfig::client_cert>("clientCert"),
      optional_field<&SslConfig::client_key>("clientKey"),
      optional_field<&SslConfig::client_key_password>("clientKeyPassword"),
      defaulted_field<&SslConfig::has_client_key_password>("hasClientKeyPassword"));
  return reader.read(node);
}

// The counterpart of tunnel_to_value. The required fields do not depend on "enabled": a tunnel
// that is switched off is still described with host, port, username and authMethod.
SSHTunnelConfig JsonReader<SSHTunnelConfig>::read(const Json& node) {
  static constexpr auto reader = record_reader<SSHTunnelConfig>(
      "SSHTunnelConfig", required_field<&SSHTunnelConfig::enabled>("enabled"),
      required_field<&SSHTunnelConfig::host>("host"), required_field<&SSHTunnelConfig::port>("port"),
      required_field<&SSHTunnelConfig::username>("username"),
      required_field<&SSHTunnelConfig::auth_method>("authMethod"),
      optional_field<&SSHTunnelConfig::password>("password"),
      optional_field<&SSHTunnelConfig::private_key>("privateKey"),
      optional_field<&SSHTunnelConfig::private_key_path>("privateKeyPath"),
      optional_field<&SSHTunnelConfig::passphrase>("passphrase"),
      optional_field<&SSHTunnelConfig::keep_alive_interval>("keepAliveInterval"),
      defaulted_field<&SSHTunnelConfig::has_password>("hasPassword"),
      defaulted_field<&SSHTunnelConfig::has_private_key>("hasPrivateKey"),
      defaulted_field<&SSHTunnelConfig::has_passphrase>("hasPassphrase"));
  return reader.read(node);
}

// The counterpart of pool_to_value. No field is required, so an unset limit stays distinguishable
// from one given as 0.
PoolConfig JsonReader<PoolConfig>::read(const Json& node) {
  static constexpr auto reader =
      record_reader<PoolConfig>("PoolConfig", optional_field<&PoolConfig::min_connections>("minConnections"),
                                optional_field<&PoolConfig::max_connections>("maxConnections"),
                                optional_field<&PoolConfig::connection_timeout>("connectionTimeout"),
                                optional_field<&PoolConfig::idle_timeout>("idleTimeout"),
                                optional_field<&PoolConfig::max_lifetime>("maxLifetime"),
                                optional_field<&PoolConfig::acquire_timeout>("acquireTimeout"),
                                optional_field<&PoolConfig::validate_on_borrow>("validateOnBorrow"));
  return reader.read(node);
}

// Reads the whole configuration. The nested auth, pool, ssl and tunnel members are optional as a
// whole, so their own required fields matter only when the record is present.
ConnectionConfig JsonReader<ConnectionConfig>::read(const Json& node) {
  using C = ConnectionConfig;
  // Only the type is required, since which of host, file path or connection string is needed is
  // not decided here. The reader does not check that such fields fit the type either.
  static constexpr auto reader = record_reader<C>(
      "ConnectionConfig", required_field<&C::type>("type"), optional_field<&C::host>("host"),
      optional_field<&C::port>("port"), optional_field<&C::database>("database"),
      optional_field<&C::file_path>("filePath"), optional_field<&C::connection_string>("connectionString"),
      optional_field<&C::auth>("auth"), optional_field<&C::connection_pooling>("connectionPooling"),
      optional_field<&C::query_timeout>("queryTimeout"),
      optional_field<&C::connection_timeout>("connectionTimeout"),
      optional_field<&C::retry_attempts>("retryAttempts"), optional_field<&C::retry_delay>("retryDelay"),
      optional_field<&C::ssl>("ssl"), optional_field<&C::ssh_tunnel>("sshTunnel"),
      optional_field<&C::readonly>("readonly"), optional_field<&C::application_name>("applicationName"),
      optional_field<&C::timezone>("timezone"), optional_field<&C::charset>("charset"),
      optional_field<&C::auth_source>("authSource"),
      optional_field<&C::direct_connection>("directConnection"),
      optional_field<&C::replica_set>("replicaSet"), optional_field<&C::options>("options"),
      defaulted_field<&C::credentials_need_reentry>("credentialsNeedReentry"));
  return reader.read(node);
}

// For JSON that is already parsed; parse_connection_config is the entry for raw text. Both produce
// the same record type through the reading support.
ConnectionConfig connection_config_from_value(const Json& node) {
  return JsonReader<ConnectionConfig>::read(node);
}

ConnectionConfig parse_connection_config(std::string_view text) {
  return read_json_text<ConnectionConfig>(text);
}

// Takes the common exception base, so only the message is carried over and the concrete type is
// lost. The error is returned, not thrown; raising it is left to the caller.
AppError json_error_to_app_error(const std::exception& error) {
  return AppError(AppErrorKind::SYS_002, error.what());
}

}  // namespace quillmere
