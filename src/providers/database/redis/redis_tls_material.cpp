/*
 * Turns a Redis connection's TLS settings into PEM texts in two steps: one function reduces the
 * connection record to file paths and a verification flag, the other checks and reads the files.
 * An empty result from the first passes straight through the second, so a connection without TLS
 * settings touches no files.
 */
#include "providers/database/redis/redis_tls_material.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "domain/connections/connection_config.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

std::string read_tls_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  // The input stream is tested because inserting an empty file marks only the output stream as
  // failed: an empty file gives an empty string, not an error.
  if (!in || in.bad()) {
    throw AppError(AppErrorKind::SYS_001,
                   "Failed to read TLS certificate '" + path + "': " + std::string(std::strerror(errno)));
  }
  return bytes.str();
}

}  // namespace

std::optional<ProviderTlsConfig> redis_tls_settings(const ConnectionConfig& config) {
  if (config.type != DatabaseType::Redis || !config.ssl || config.ssl->mode == SslMode::Disable) {
    return std::nullopt;
  }
  const SslConfig& ssl = *config.ssl;
  if (!ssl.ca_cert && !ssl.client_cert && !ssl.client_key) return std::nullopt;
  return ProviderTlsConfig{ssl.ca_cert, ssl.client_cert, ssl.client_key,
                           ssl.mode == SslMode::Prefer || ssl.mode == SslMode::Require};
}

std::optional<RedisTlsMaterial> read_redis_tls_material(const std::optional<ProviderTlsConfig>& settings) {
  if (!settings) return std::nullopt;
  const ProviderTlsConfig& tls = *settings;
  if (tls.client_cert && !tls.client_key) {
    throw AppError(AppErrorKind::VALID_007, "Redis client certificate requires a client key");
  }
  if (tls.client_key && !tls.client_cert) {
    throw AppError(AppErrorKind::VALID_007, "Redis client key requires a client certificate");
  }
  RedisTlsMaterial material;
  if (tls.client_cert) {
    material.client_cert_pem = read_tls_file(*tls.client_cert);
    material.client_key_pem = read_tls_file(*tls.client_key);
  }
  // With verification skipped the CA path is not opened, so a missing CA file cannot fail the
  // call; settings holding only a CA then yield no material.
  if (!tls.skip_verification && tls.ca_cert) material.ca_pem = read_tls_file(*tls.ca_cert);
  if (!material.client_cert_pem && !material.ca_pem) return std::nullopt;
  return material;
}

}  // namespace quillmere
