#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "providers/database/postgres/pg_client_error_internal.h"
#include "providers/database/postgres/pg_connector_internal.h"
#include "providers/database/runtime/ssh/ssh_connect_abort.h"
#include "support/crypto/bytes.h"
#include "support/error/connection_errors.h"

namespace quillmere {
namespace {

void ignore_notice(void*, const char*) {}

// Copies the connection's own sslpassword; an absent one gives an empty password (never a
// prompt). Called by libpq inside OpenSSL, so it must not throw.
int key_password_hook(char* buffer, int size, PGconn* conn) noexcept {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  if (conn == nullptr) return 0;
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr) return 0;
  int length = 0;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::strcmp(option->keyword, "sslpassword") != 0 || option->val == nullptr) continue;
    const std::size_t wanted = std::strlen(option->val);
    if (wanted < static_cast<std::size_t>(size)) {
      std::memcpy(buffer, option->val, wanted + 1);
      length = static_cast<int>(wanted);
    }
    break;
  }
  // The copies libpq made hold the passwords: wiped before they are freed.
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val != nullptr) secure_wipe(option->val, std::strlen(option->val));
  }
  PQconninfoFree(options);
  return length;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// How long one wait on the socket lasts while a user's connect may be ended meanwhile.
constexpr int kAbortSliceMs = 100;

// poll() on the connect's socket for up to `timeout_ms`; a connect that a disconnect or delete
// ends (ConnectAbortScope) gives up at its next slice.
int poll_connect_socket(PGconn* conn, bool reading, int timeout_ms) {
  pollfd fd{PQsocket(conn), static_cast<short>(reading ? POLLIN : POLLOUT), 0};
  const SshConnectAbort* abort = ConnectAbortScope::current();
  if (abort == nullptr) return poll(&fd, 1, timeout_ms);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (abort->aborted()) throw_pg_failure(SqlClientErrorKind::Io, "the connect was ended");
    const int left = remaining_ms(until);
    const int ready = poll(&fd, 1, std::min(left, kAbortSliceMs));
    if (ready != 0 || left <= kAbortSliceMs) return ready;
  }
}

[[noreturn]] void fail_connect(PGconn* conn) {
  throw PgClientFailure(
      pg_error_from_connect_message(conn == nullptr ? std::string("out of memory") : PQerrorMessage(conn)));
}

}  // namespace

void pg_install_key_password_hook() {
  static std::once_flag once;
  std::call_once(once, [] { PQsetSSLKeyPassHook_OpenSSL(key_password_hook); });
}

PgConnPtr pg_connect(const PgConnectOptions& options, std::chrono::steady_clock::time_point deadline) {
  pg_install_key_password_hook();
  std::vector<const char*> keywords;
  std::vector<const char*> values;
  for (const auto& [keyword, value] : options.entries()) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);

  PgConnPtr conn(PQconnectStartParams(keywords.data(), values.data(), 0));
  if (!conn) fail_connect(nullptr);
  // Verbose reports carry the SQLSTATE of a refusal (the text is given back in default form),
  // and later that of the server ending the session, which libpq keeps only in this text.
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
  PQsetNoticeProcessor(conn.get(), ignore_notice, nullptr);
  if (PQstatus(conn.get()) == CONNECTION_BAD) fail_connect(conn.get());

  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) fail_connect(conn.get());
    const int timeout = remaining_ms(deadline);
    if (timeout == 0) throw_pg_failure(SqlClientErrorKind::Io, "timeout expired");
    // A read waits for the server's side of the handshake: a server that accepted the connection
    // and then sends nothing for the reply deadline has stalled, as on any of the core's reads.
    const bool reading = state == PGRES_POLLING_READING;
    const int reply_timeout = static_cast<int>(std::min<long long>(options.reply_deadline.count(), INT_MAX));
    const bool reply_bound = reading && reply_timeout < timeout;
    const int ready = poll_connect_socket(conn.get(), reading, reply_bound ? reply_timeout : timeout);
    if (ready < 0 && errno != EINTR) {
      throw_pg_failure(SqlClientErrorKind::Io, std::string("poll failed: ") + std::strerror(errno));
    }
    if (ready == 0 && reply_bound) {
      throw_pg_failure(SqlClientErrorKind::ReplyDeadline,
                       server_reply_deadline_error(options.reply_deadline.count()).message());
    }
    if (ready == 0) throw_pg_failure(SqlClientErrorKind::Io, "timeout expired");
    if (ready > 0) state = PQconnectPoll(conn.get());
  }
  return conn;
}

}  // namespace quillmere
