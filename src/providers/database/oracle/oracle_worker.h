#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/database/query_result.h"
#include "providers/database/oracle/driver.h"
#include "providers/database/oracle/oracle_client_loading.h"
#include "providers/database/oracle/oracle_statement_registry.h"
#include "providers/database/oracle/oracle_worker_channel.h"
#include "providers/database/oracle/oracle_worker_control.h"
#include "support/crypto/secret_text.h"
#include "support/error/app_error.h"

namespace quillmere {

// What a worker thread is started with. The password is wiped when the parameters go away.
struct OracleConnectParams {
  ~OracleConnectParams() { wipe_text(password); }

  std::string user;      // empty: none
  std::string password;  // empty: none; never logged
  std::string connect_string;
  OracleClientSettings client;
  // The process's client runtime (the adapter in the program, a fake in tests).
  std::shared_ptr<OracleClientRuntime> runtime;
  // Every transaction is begun read-only, so the server refuses writes.
  bool read_only = false;
  // How long a close waits for the thread once its call is broken (the cancel answer bound).
  std::chrono::milliseconds close_bound{5000};
  // The core's own calls (its reads, pings, probes, session resets) end after this; a user's
  // statement runs until it ends or is cancelled.
  std::chrono::milliseconds reply_deadline{30000};
  // What one fetched value, and one result kept in memory, may hold.
  std::uint64_t max_value_bytes = 256ull << 20;
  std::uint64_t max_result_bytes = 2ull << 30;
};

// Who wrote a statement: a user (no deadline), the core (its calls end at the reply deadline), or
// the core for a read that leaves the session as it found it (the catalogue reads, a page of a
// table). The session is reset after a user's and the core's statements, not after such a read.
enum class OracleStatementOrigin : std::uint8_t { User, Core, CoreRead };

// One cell of a TextQuery row: the value's text (none for NULL), or, with `error` set, the text
// of the failure to read it as text.
struct OracleTextCell {
  std::optional<std::string> text;
  bool error = false;
  bool operator==(const OracleTextCell&) const = default;
};
using OracleTextRow = std::vector<OracleTextCell>;

// Ends the stream's row channel when the worker thread drops its request.
class OracleChunkSender {
 public:
  explicit OracleChunkSender(std::shared_ptr<OracleChannel<QueryResult>> channel)
      : channel_(std::move(channel)) {}
  ~OracleChunkSender() {
    if (channel_) channel_->finish();
  }
  OracleChunkSender(OracleChunkSender&&) noexcept = default;
  OracleChunkSender& operator=(OracleChunkSender&&) = delete;
  OracleChunkSender(const OracleChunkSender&) = delete;
  OracleChunkSender& operator=(const OracleChunkSender&) = delete;

  OracleChannel<QueryResult>& channel() { return *channel_; }

 private:
  std::shared_ptr<OracleChannel<QueryResult>> channel_;
};

// What a BackupRead request may use on the worker thread.
struct OracleWorkerSession {
  const std::shared_ptr<OracleSession>& session;
  OracleStatementRegistry& registry;
  // Set when the session's state can no longer be proved (a failed break drain).
  std::atomic<bool>& unknown_state;
};

// The requests, one alternative per kind, in kind order (the variant index is the kind number).
// Every reply is a one-shot promise owned by the request: a request dropped unserved breaks it,
// which its requester sees as a dropped reply. An optional registration travels with its request
// and is released when the worker thread drops it.
struct OracleQueryRequest {  // 0
  std::string sql;
  OracleBindList binds;
  std::optional<OracleQueryRegistration> registration;
  OracleStatementOrigin origin = OracleStatementOrigin::User;
  std::promise<QueryResult> reply;
};
struct OracleTextQueryRequest {  // 1
  std::string sql;
  OracleBindList binds;
  std::promise<std::vector<OracleTextRow>> reply;
};
struct OracleExecuteRequest {  // 2
  std::string sql;
  OracleBindList binds;
  std::optional<OracleQueryRegistration> registration;
  OracleStatementOrigin origin = OracleStatementOrigin::User;
  std::promise<std::uint64_t> reply;
};
struct OraclePingRequest {  // 3
  std::promise<bool> reply;
};
struct OracleBeginRequest {  // 4
  std::promise<void> reply;
};
struct OracleCommitRequest {  // 5
  std::promise<void> reply;
};
struct OracleRollbackRequest {  // 6
  std::promise<void> reply;
};
struct OracleBackupReadRequest {  // 7
  // Runs the read on the worker thread and answers its own requester.
  std::function<void(OracleWorkerSession&)> serve;
  // Answers the requester without touching the session (the connection's state is unknown).
  std::function<void(AppError)> refuse;
};
struct OracleStreamQueryRequest {  // 8
  std::string sql;
  OracleBindList binds;
  OracleChunkSender chunks;
  std::optional<OracleQueryRegistration> registration;
  std::size_t chunk_size = 1;
  std::uint64_t statement_id = 0;     // drawn by the requester from the registry
  std::promise<std::uint64_t> reply;  // rows sent
  OracleStatementOrigin origin = OracleStatementOrigin::User;
};
using OracleWorkerRequest =
    std::variant<OracleQueryRequest, OracleTextQueryRequest, OracleExecuteRequest, OraclePingRequest,
                 OracleBeginRequest, OracleCommitRequest, OracleRollbackRequest, OracleBackupReadRequest,
                 OracleStreamQueryRequest>;

// The sending end of a worker's request channel; the channel ends when the last sender goes.
class OracleRequestSender {
 public:
  explicit OracleRequestSender(std::shared_ptr<OracleChannel<OracleWorkerRequest>> channel)
      : channel_(std::move(channel)) {}
  ~OracleRequestSender() { channel_->finish(); }
  OracleRequestSender(const OracleRequestSender&) = delete;
  OracleRequestSender& operator=(const OracleRequestSender&) = delete;

  // Never blocks; false when the worker thread has ended (the request is dropped).
  bool send(OracleWorkerRequest request) { return channel_->send(std::move(request)); }

 private:
  std::shared_ptr<OracleChannel<OracleWorkerRequest>> channel_;
};

// What the provider keeps of one connected session.
struct OracleWorkerHandle {
  std::shared_ptr<OracleRequestSender> requests;  // none once closed
  std::shared_ptr<OracleStatementRegistry> registry;
  std::shared_ptr<std::atomic<bool>> unknown_state;
  std::optional<pthread_t> thread;
  std::shared_ptr<OracleWorkerControl> control;
};

// Starts the "oracle-conn" thread (2 MiB stack) that loads the client, opens the session and then
// serves requests one at a time in arrival order until its channel ends. Blocks until the thread
// is ready. Throws the client's or the session's failure (after the thread has ended), CONN_001
// when the thread cannot be started or ends without a word, and CONN_001 when `wait` passes
// first: the thread is then left to finish on its own, release its session and end.
OracleWorkerHandle spawn_oracle_worker(OracleConnectParams params,
                                       std::shared_ptr<OracleStatementRegistry> registry,
                                       std::optional<std::chrono::milliseconds> wait = std::nullopt);

// Closes the worker (its call is broken, it starts no other), drops the handle's sender and waits
// for the thread to end, at most the close bound: a thread whose call no break reaches (a stalled
// link) is left to end on its own and release its session then. Requesters still waiting get
// their replies first, or give up after the same bound. Never throws.
void close_oracle_worker(OracleWorkerHandle& handle);

// Throws CONN_006 when the connection's state is unknown and CONN_008 "Oracle connection thread
// is gone" when the handle has been closed.
void check_oracle_worker(const OracleWorkerHandle& handle);
// Sends a request; CONN_008 "Oracle connection thread is gone" when the thread has ended.
void send_oracle_request(const OracleWorkerHandle& handle, OracleWorkerRequest request);
// CONN_008 "Oracle connection thread dropped the reply".
[[noreturn]] void throw_oracle_reply_dropped();
// Waits for a reply: without a limit while the worker runs, at most its close bound once it is
// closing; CONN_008 "Oracle connection thread dropped the reply" when the request was dropped
// unanswered or that bound passed; a failure reply is rethrown as it is.
template <typename T>
T await_oracle_reply(std::future<T>& reply, const OracleWorkerControl* control = nullptr) {
  if (control) {
    OracleCloseWait wait(control);
    while (reply.wait_for(OracleCloseWait::kSlice) != std::future_status::ready) {
      if (wait.expired()) throw_oracle_reply_dropped();
    }
  }
  try {
    return reply.get();
  } catch (const std::future_error&) {
    throw_oracle_reply_dropped();
  }
}

// The handle check, the send and the wait for the common requests.
QueryResult oracle_worker_query(const OracleWorkerHandle& handle, std::string sql, OracleBindList binds,
                                std::optional<OracleQueryRegistration> registration = std::nullopt,
                                OracleStatementOrigin origin = OracleStatementOrigin::User);
std::vector<OracleTextRow> oracle_worker_text_query(const OracleWorkerHandle& handle, std::string sql,
                                                    OracleBindList binds = {});
std::uint64_t oracle_worker_execute(const OracleWorkerHandle& handle, std::string sql, OracleBindList binds,
                                    std::optional<OracleQueryRegistration> registration = std::nullopt,
                                    OracleStatementOrigin origin = OracleStatementOrigin::User);
// False for every failure, also an unknown state or a gone thread.
bool oracle_worker_ping(const OracleWorkerHandle& handle);
void oracle_worker_begin(const OracleWorkerHandle& handle);
void oracle_worker_commit(const OracleWorkerHandle& handle);
void oracle_worker_rollback(const OracleWorkerHandle& handle);

}  // namespace quillmere
