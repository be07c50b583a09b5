/*
 * Runs a list of statements on one connection as a single transaction, inside a temporary session
 * of its own. The setup statements go through the session directly, then the caller's runner is
 * called once per statement, in order, with the session id and index. Success ends in a commit; a
 * failure ends in an attempted rollback and the first exception goes on to the caller. The session
 * is closed after either.
 */
#include <spdlog/spdlog.h>

#include "domain/database/query_result.h"
#include "services/sessions/session_service.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// Closes the run's session on every path out; a session already gone leaves nothing to release.
class SessionCloser {
 public:
  SessionCloser(SessionService& sessions, const std::string& session_id)
      : sessions_(sessions), session_id_(session_id) {}
  // A destructor that lets an exception out ends the process, so a failed close is only logged.
  ~SessionCloser() {
    try {
      sessions_.close(session_id_);
    } catch (const std::exception& e) {
      spdlog::debug("run_pinned close session_id={} failed: {}", session_id_, e.what());
    }
  }
  SessionCloser(const SessionCloser&) = delete;
  SessionCloser& operator=(const SessionCloser&) = delete;

 private:
  SessionService& sessions_;
  // A reference, so the string must outlive the closer; run_pinned declares the id first, and
  // locals are destroyed in reverse order.
  const std::string& session_id_;
};

}  // namespace

void SessionService::run_pinned(const std::string& connection_id, const std::vector<std::string>& setup,
                                const std::vector<std::string>& statements,
                                const PinnedStatementRunner& runner) {
  spdlog::info("run_pinned connection_id={} statements={}", connection_id, statements.size());
  const std::string session_id = "import-" + random_uuid_v4();
  create(session_id);
  // Comes after create, so a create that throws closes nothing, and before the try, so the
  // rollback runs while the session still exists.
  SessionCloser closer(*this, session_id);
  try {
    set_connection(session_id, connection_id);
    begin_transaction(session_id);
    for (const std::string& statement : setup) {
      try {
        execute_query_transactional(session_id, SessionStatement{statement, {}, false, std::nullopt},
                                    std::nullopt);
      } catch (AppError& error) {
        // Caught by reference, so the detail lands on the exception in flight and the bare throw
        // passes that same object on. Failures from the runner carry no such mark.
        error.with_detail("import_phase", "setup");
        throw;
      }
    }
    for (std::size_t i = 0; i < statements.size(); ++i) runner(session_id, i, statements[i]);
    // Inside the try, so a failed commit is followed by a rollback attempt too.
    commit_transaction(session_id);
  } catch (...) {
    try {
      rollback_transaction(session_id);
    } catch (const std::exception& e) {
      // The first failure is the one that counts (there may be no transaction left to end).
      spdlog::debug("run_pinned rollback session_id={} failed: {}", session_id, e.what());
    }
    throw;
  }
}

}  // namespace quillmere
