/*
 * Turns a connected socket into a logged-in TDS connection. tds_client_connect checks the trust
 * settings and runs the handshake, racing it against a timer when a deadline is configured. The
 * handshake exchanges pre-login messages, settles from both sides' options how far TLS reaches,
 * sets TLS up if needed, sends the login and reads the reply to its end. Each step depends on the
 * one before it, and a failure in one drops the connection being built.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "morvath/net/connection.h"
#include "morvath/net/tls_engine.h"
#include "morvath/wire/encoder.h"

namespace morvath {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// How far TLS reaches: nowhere, around the login packet alone, or over the rest of the connection.
enum class TlsUse { None, LoginOnly, Full };

TdsEncryptionOption option_sent(TdsEncryptionLevel level) {
  switch (level) {
    case TdsEncryptionLevel::Required:
    // Required and On send the same option; they differ in negotiate, when the server turns out
    // not to support encryption.
    case TdsEncryptionLevel::On:
      return TdsEncryptionOption::On;
    case TdsEncryptionLevel::NotSupported:
      return TdsEncryptionOption::NotSupported;
    case TdsEncryptionLevel::LoginOnly:
      return TdsEncryptionOption::Off;
  }
  return TdsEncryptionOption::On;
}

TlsUse negotiate(TdsEncryptionLevel level, TdsEncryptionOption answer) {
  using O = TdsEncryptionOption;
  bool server_can = answer != O::NotSupported;
  // Off is neither a refusal nor a demand: the server can encrypt but leaves the choice to the
  // client.
  bool server_insists = answer == O::On || answer == O::Required;
  switch (level) {
    case TdsEncryptionLevel::Required:
      if (!server_can)
        throw TdsClientError::tls("the server does not support encryption, which this connection requires");
      return TlsUse::Full;
    case TdsEncryptionLevel::On:
      // Unlike Required, this level goes on in clear when the server has no encryption.
      return server_can ? TlsUse::Full : TlsUse::None;
    case TdsEncryptionLevel::NotSupported:
      if (server_insists)
        throw TdsClientError::tls("the server requires encryption, which this connection has switched off");
      return TlsUse::None;
    case TdsEncryptionLevel::LoginOnly:
      // An answer of On gives TLS throughout, Off gives it for the login alone, and NotSupported
      // gives none, so the login then travels in clear.
      return server_insists ? TlsUse::Full : server_can ? TlsUse::LoginOnly : TlsUse::None;
  }
  return TlsUse::Full;
}

// A whole message of the given packet type, its payloads joined.
awaitable<std::vector<uint8_t>> read_message(TdsConnection& conn, TdsPacketType type, size_t limit) {
  std::vector<uint8_t> out;
  for (;;) {
    auto packet = co_await tds_next_packet(conn);
    if (!packet) throw TdsClientError::io(TdsIoKind::UnexpectedEof, "End of file");
    // Servers send their pre-login answer as a tabular result, so that type is accepted beside the
    // one asked for.
    if (packet->header.type != static_cast<uint8_t>(type) &&
        packet->header.type != static_cast<uint8_t>(TdsPacketType::TabularResult)) {
      throw TdsClientError::protocol(fmt::format("expected a packet of type {}, got type {}",
                                                 static_cast<int>(type), packet->header.type));
    }
    // Tested before the payload is appended, so a server that never ends its message cannot make
    // the buffer grow past the limit.
    if (out.size() + packet->payload.size() > limit)
      throw TdsClientError::protocol("a handshake message is too large");
    out.insert(out.end(), packet->payload.begin(), packet->payload.end());
    if (packet->header.status & kTdsStatusEom) co_return out;
  }
}

// The TLS handshake rides in pre-login packets, in clear, until it completes.
awaitable<void> tls_handshake(TdsConnection& conn) {
  const TdsClientConfig& cfg = conn.config();
  TlsTrust trust{cfg.trust_any_certificate, cfg.trust_ca_file};
  auto tls = std::make_unique<TlsEngine>(trust, cfg.host_or_default());
  // Each round sends what the engine produced and feeds it one reply. The cap on rounds ends an
  // exchange that keeps going without completing.
  for (int round = 0; round < 16; ++round) {
    std::vector<uint8_t> records;
    bool done = tls->handshake(records);
    // Records go out before the completion test because the last step may finish the handshake and
    // still produce bytes the server needs.
    if (!records.empty()) co_await tds_send_message(conn, TdsPacketType::PreLogin, records);
    if (done) {
      // The engine is attached only now: until this point queue must leave the pre-login packets
      // unencrypted, as the engine's records are already their payload.
      conn.start_tls(std::move(tls));
      co_return;
    }
    tls->feed(co_await read_message(conn, TdsPacketType::PreLogin, 1 << 20));
  }
  throw TdsClientError::tls("the TLS handshake did not finish");
}

awaitable<void> read_login_response(TdsConnection& conn) {
  std::optional<TdsClientError> error;
  std::optional<TdsEnvChangeToken> routing;
  bool acked = false;
  // Stays set if a read below throws, marking the response as unfinished.
  conn.set_reading_response(true);
  for (;;) {
    auto packet = co_await tds_next_packet(conn);
    if (!packet) throw TdsClientError::io(TdsIoKind::UnexpectedEof, "End of file");
    conn.parser().feed(packet->payload, packet->header.status & kTdsStatusEom);
    while (auto token = conn.parser().next()) {
      conn.observe(*token);
      if (auto* ack = std::get_if<TdsLoginAckToken>(&*token)) {
        // Checked on the acknowledgement because later code relies on the 7.2 token layout, such
        // as the longer row count in done tokens.
        if (ack->tds_version < kTdsVersion72) {
          throw TdsClientError::protocol(fmt::format(
              "the server speaks TDS version 0x{:08X}; 7.2 or later is needed", ack->tds_version));
        }
        conn.set_tds_version(ack->tds_version);
        acked = true;
      } else if (auto* msg = std::get_if<TdsServerMessage>(&*token); msg && msg->is_error && !error) {
        // The first error is kept and thrown after the loop, so the rest of the response is still
        // read and observed.
        error = TdsClientError::server(msg->number, msg->severity, msg->message);
      } else if (auto* env = std::get_if<TdsEnvChangeToken>(&*token);
                 env && env->type == static_cast<uint8_t>(TdsEnvChangeType::Routing)) {
        routing = *env;
      }
    }
    if (packet->header.status & kTdsStatusEom) break;
  }
  tds_end_response(conn);
  // The order decides the outcome: a server error comes before a routing instruction, and routing
  // comes before the acknowledgement test, so a login that is both acknowledged and routed still
  // throws the routing error.
  if (error) throw *error;
  if (routing) throw TdsClientError::routing(routing->routing_host, routing->routing_port);
  if (!acked) throw TdsClientError::protocol("the server ended the login without acknowledging it");
}

awaitable<std::unique_ptr<TdsConnection>> handshake(TdsClientConfig config, asio::ip::tcp::socket socket) {
  auto conn = std::make_unique<TdsConnection>(std::move(socket), std::move(config));
  // Refers to the connection's own copy, as the parameter has been moved from.
  const TdsClientConfig& cfg = conn->config();
  // No statement runs before the login is acknowledged: a server that sends nothing for the read
  // time-out has stalled, from the first byte of each answer on.
  conn->set_reply_bounded(true);
  auto prelogin = tds_encode_prelogin(option_sent(cfg.encryption));
  co_await tds_send_message(*conn, TdsPacketType::PreLogin, prelogin);
  TdsPreloginReply reply = tds_parse_prelogin(co_await read_message(*conn, TdsPacketType::PreLogin, 4096));
  TlsUse use = negotiate(cfg.encryption, reply.encryption);
  // Must finish before the login is sent, since the login carries the user name and password.
  if (use != TlsUse::None) co_await tls_handshake(*conn);

  TdsLoginFields f;
  char host[256] = {};
  // One byte less than the zero-filled array is offered, so the name stays terminated even when it
  // is cut short.
  gethostname(host, sizeof host - 1);
  f.host_name = host;
  if (cfg.authentication) {
    f.user = cfg.authentication->user;
    f.password = cfg.authentication->password;
  }
  f.app_name = cfg.application_name;
  f.server_name = cfg.host_or_default();
  f.library_name = "morvath";
  f.database = cfg.database.value_or("");
  f.packet_size = kTdsDefaultPacketSize;
  f.client_pid = static_cast<uint32_t>(getpid());
  auto login = tds_encode_login7(f);
  co_await tds_send_message(*conn, TdsPacketType::Login7, login);
  std::fill(login.begin(), login.end(), 0);
  // The login has been flushed through TLS by now, and under this agreement the server answers in
  // clear; keeping the engine would make the reply undecryptable.
  if (use == TlsUse::LoginOnly) conn->stop_tls();
  co_await read_login_response(*conn);
  // User statements may run long before their first byte, so the bound on that wait ends with the
  // login.
  conn->set_reply_bounded(false);
  co_return conn;
}

// A handshake whose failure is a value: the race against the deadline below waits for the first
// success, so a failure must not count as an unfinished operation.
struct HandshakeOutcome {
  // Exactly one of the two is set when the handshake ends: the connection on success, the failure
  // otherwise.
  std::unique_ptr<TdsConnection> connection;
  std::exception_ptr failure;
};

awaitable<HandshakeOutcome> guarded_handshake(TdsClientConfig config, asio::ip::tcp::socket socket) {
  HandshakeOutcome outcome;
  try {
    outcome.connection = co_await handshake(std::move(config), std::move(socket));
  } catch (...) {
    // The exception is stored with its type, so the caller can rethrow a server, TLS or routing
    // error unchanged.
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

}  // namespace

awaitable<std::unique_ptr<TdsConnection>> tds_client_connect(TdsClientConfig config,
                                                             asio::ip::tcp::socket socket) {
  if (config.trust_any_certificate && config.trust_ca_file) {
    throw TdsClientError::config("trusting any server certificate and trusting a CA file exclude each other");
  }
  // Without a deadline there is no race, so errors can leave the handshake directly as exceptions.
  if (!config.handshake_timeout) co_return co_await handshake(std::move(config), std::move(socket));
  using namespace asio::experimental::awaitable_operators;
  auto timeout = *config.handshake_timeout;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // The handshake owns the socket and configuration through its parameters, so when the timer wins
  // and cancels it, the half-built connection goes with it.
  auto result = co_await (guarded_handshake(std::move(config), std::move(socket)) ||
                          timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 1 is the timer. The read time-out is separate and may end the handshake earlier with its
  // own error, which then arrives as the outcome's failure.
  if (result.index() == 1) {
    throw TdsClientError::io(
        TdsIoKind::TimedOut,
        fmt::format(
            "the connection handshake (prelogin, TLS negotiation and login) did not complete within {}",
            tds_duration_text(timeout)));
  }
  HandshakeOutcome outcome = std::move(std::get<0>(result));
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  co_return std::move(outcome.connection);
}

}  // namespace morvath
