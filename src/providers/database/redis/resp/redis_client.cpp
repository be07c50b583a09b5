/*
 * Prepares the endpoint and TLS context once, then opens logged-in connections from them. URL and
 * PEM errors surface in the constructor, before any network use. Each connect runs the socket and
 * TLS setup, the login and the database selection in that order, and hands back a connection only
 * when all of them succeeded.
 */
#include "providers/database/redis/resp/redis_client.h"

#include <openssl/err.h>

#include <stdexcept>

#include "providers/database/redis/resp/redis_client_error.h"
#include "providers/database/redis/resp/resp_asio_internal.h"

namespace quillmere {
namespace {

namespace ssl = boost::asio::ssl;

std::string openssl_text(const boost::system::error_code& ec) {
  std::string text = ec.message();
  // The message is copied first; an entry left in this thread's OpenSSL error queue could be
  // mistaken for a failure of a later TLS call.
  ERR_clear_error();
  return text;
}

std::shared_ptr<RedisTlsContext> build_tls(const RedisEndpoint& endpoint,
                                           const std::optional<RedisTlsMaterial>& material) {
  auto tls = std::make_shared<RedisTlsContext>();
  ssl::context& context = tls->context;
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  if (material && material->client_cert_pem && material->client_key_pem) {
    context.use_certificate_chain(boost::asio::buffer(*material->client_cert_pem), ec);
    if (ec) throw std::invalid_argument("Unable to parse client certificate chain PEM: " + openssl_text(ec));
    context.use_private_key(boost::asio::buffer(*material->client_key_pem), ssl::context::pem, ec);
    if (ec) throw std::invalid_argument("Unable to extract private key from PEM file: " + openssl_text(ec));
  }
  // The client identity is loaded by now, so it can still be presented to the server; only ca_pem
  // goes unused.
  if (endpoint.insecure) {
    context.set_verify_mode(ssl::verify_none);
    return tls;
  }
  // A given CA replaces the system store and is not added to it.
  if (material && material->ca_pem) {
    context.add_certificate_authority(boost::asio::buffer(*material->ca_pem), ec);
    if (ec) throw std::invalid_argument("Unable to parse root certificate PEM: " + openssl_text(ec));
  } else {
    context.set_default_verify_paths(ec);
    if (ec) throw std::invalid_argument("Unable to parse TLS trust anchors");
  }
  context.set_verify_mode(ssl::verify_peer);
  return tls;
}

}  // namespace

RedisClient::RedisClient(const std::string& url, const std::optional<RedisTlsMaterial>& material,
                         const std::optional<std::string>& username, RedisReplyBounds bounds)
    : endpoint_(parse_redis_url(url)), bounds_(bounds) {
  if (username && !username->empty()) endpoint_.username = username;
  if (material && !endpoint_.tls) {
    throw std::invalid_argument("Constructing a TLS client requires a URL with the `rediss://` scheme");
  }
  if (endpoint_.tls) tls_ = build_tls(endpoint_, material);
}

std::unique_ptr<RedisConnection> RedisClient::connect(std::chrono::steady_clock::time_point deadline) const {
  auto impl = std::make_unique<RedisConnection::Impl>(bounds_.limits);
  impl->reply_deadline = bounds_.reply_deadline;
  // The deadline is a point in time shared by all steps: if connecting uses 3 of 5 seconds, login
  // and SELECT have 2 left.
  impl->connect(endpoint_.host, endpoint_.port, tls_.get(), !endpoint_.insecure, deadline);
  auto connection = std::make_unique<RedisConnection>(std::move(impl));

  if (endpoint_.resp3) {
    RespCommand hello{"HELLO", "3"};
    if (endpoint_.password) {
      hello.insert(hello.end(), {"AUTH", endpoint_.username.value_or("default"), *endpoint_.password});
    }
    // An error reply makes this throw, and unwinding destroys the connection, which closes its
    // socket.
    connection->command(hello, deadline);
  } else if (endpoint_.password) {
    RespCommand auth{"AUTH"};
    // A password alone goes as the one-argument AUTH; a user name without a password is not sent.
    if (endpoint_.username) auth.push_back(*endpoint_.username);
    auth.push_back(*endpoint_.password);
    connection->command(auth, deadline);
  }
  // A new connection starts in database 0. Login comes first because a server that requires it
  // refuses SELECT until then.
  if (endpoint_.database != 0) {
    connection->command({"SELECT", std::to_string(endpoint_.database)}, deadline);
  }
  return connection;
}

}  // namespace quillmere
