#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "providers/database/postgres/pg_bind.h"
#include "providers/database/postgres/pg_flavor.h"
#include "providers/database/postgres/pg_handles_internal.h"
#include "providers/database/postgres/pg_type_catalogue.h"

namespace quillmere {

// One server connection with its cache of prepared statements. Used by one thread at a time
// (the pool lends it to one operation, the transaction slot's mutex guards the held one).
// Every failing call throws PgClientFailure.
//
// Every wait for the server goes through libpq's asynchronous calls and poll(2). A wait for the
// core's own commands (metadata, structure, row pages, pings, probes, the session reset) ends
// when the server sends nothing for the reply deadline: the statement is cancelled, the
// connection dropped (closed when it goes back) and the call fails with kind ReplyDeadline. A
// user's statement runs inside a UserStatement, without that bound.
class PgConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // While it lives, the connection's waits have no deadline: a user's statement may compute as
  // long as the server needs (the user ends it with a cancel, TCP keepalive finds a dead link).
  class UserStatement {
   public:
    explicit UserStatement(PgConnection& conn) : conn_(conn), outer_(conn.unbounded_) {
      conn.unbounded_ = true;
    }
    UserStatement(const UserStatement&) = delete;
    UserStatement& operator=(const UserStatement&) = delete;
    ~UserStatement() { conn_.unbounded_ = outer_; }

   private:
    PgConnection& conn_;
    bool outer_;
  };

  // How often a wait sends the cancel request again while a cancel is asked for (cancel_flag)
  // and the statement is still running: a request that reaches the server between two protocol
  // messages, before the statement has started, is dropped by the server.
  static constexpr std::chrono::milliseconds kCancelResend{250};

  // Prepared statements kept per connection; the least recently used one is closed on the
  // server (DEALLOCATE) when another is prepared, so a session of ever new texts leaves at most
  // this many behind.
  static constexpr std::size_t kStatementCacheSize = 256;

  PgConnection(PgConnPtr conn, std::chrono::milliseconds reply_deadline, PostgresFlavor flavor);

  PGconn* raw() const { return conn_.get(); }
  Clock::time_point created_at() const { return created_at_; }
  Clock::time_point last_used() const { return last_used_; }
  void touch() { last_used_ = Clock::now(); }

  // Runs the text, results in binary form: the first time (see first_sight) as the unnamed
  // statement, later as a prepared statement (prepared once per text and parameter types on this
  // connection, see kStatementCacheSize). Answers the tuples or command result.
  PgResultPtr execute(const std::string& sql, const PgBoundParams& params);
  // The same through its prepared statement from the first run on, as send_single_row: for a
  // read whose whole result is taken at once (a rows page, a windowed execute), run again and
  // again across commands, whose statement the pooled reset keeps.
  PgResultPtr execute_prepared(const std::string& sql, const PgBoundParams& params);
  // Runs a text without parameters through the simple protocol (BEGIN, COMMIT, ROLLBACK) and
  // answers the server's command tag.
  std::string execute_simple(const std::string& sql);
  // Runs a COPY ... FROM STDIN text through the simple protocol and sends its data (COPY's text
  // format) piece by piece as `fill` appends each to its (emptied) argument, until it answers
  // false; answers the command result. A statement that fails, or data the server refuses,
  // throws the server's error, and what `fill` throws ends the COPY first: nothing of it is
  // stored then.
  PgResultPtr copy_in(const std::string& sql, const std::function<bool(std::string&)>& fill);
  // Sends the prepared statement and switches to single-row mode; take the results with
  // next_result until it answers null.
  // Answers whether the statement's result types were looked up beforehand; when not (a
  // statement with too many parameters to describe), `learn_types` on its rows once it is done.
  bool send_single_row(const std::string& sql, const PgBoundParams& params);
  // Looks up the types of `result`'s columns the catalogue does not know; the connection must be
  // idle.
  void learn_types(const PGresult* result) { types_.learn(*this, result); }
  PgResultPtr next_result();
  // A text run unnamed (never prepared nor cached), results in binary form.
  struct UnnamedStep {
    const std::string& sql;
    const PgBoundParams& params;
  };
  // Sends the steps in one pipeline (one round trip) and answers each one's result: after a
  // failed step the server skips the rest, which answer PGRES_PIPELINE_ABORTED. Throws when
  // the connection fails.
  std::vector<PgResultPtr> run_pipeline(const std::vector<UnnamedStep>& steps);
  // Sends a step without waiting for it: `take_sent` answers its result (the first failed one,
  // else the last; null when the connection broke), so the server works while the caller does.
  void send_unnamed(const UnnamedStep& step);
  PgResultPtr take_sent() { return collect(); }
  // Sends the cancel asked for (cancel_flag) now rather than at the wait's next resend: for a
  // statement sent while the server was idle between two of a read's statements, where the
  // cancel request found nothing to stop.
  void send_asked_cancel();
  // Runs one of the core's own lookups (text-format results, libpq's parameter arrays) and
  // answers its result as PQexecParams would: null when it could not be sent, a failed result when
  // the server refused it. It is bounded by the reply deadline also inside a UserStatement, so a
  // server that stops answering ends it with kind ReplyDeadline as any core command.
  PgResultPtr lookup(const char* sql, int count = 0, const Oid* types = nullptr,
                     const char* const* values = nullptr, const int* lengths = nullptr,
                     const int* formats = nullptr);

  // Closes every statement this connection prepared, so the next run prepares afresh.
  void clear_statement_cache();
  // libpq's lightweight round trip (an empty query).
  bool ping();
  // Stops a statement still running on this connection and reads its results away, so that
  // the connection is idle again. Never throws; answers whether the connection is reusable.
  bool cancel_and_drain();
  // Reads the remaining results of a statement that already ended (an error result came), so
  // that no late cancel can reach the next statement. Never throws; answers reusability.
  bool drain();
  // The types this connection's prepared statements return, beyond the built-ins.
  const PgTypeCatalogue& types() const { return types_; }
  // Open, not inside a transaction block, with no statement in progress, and not marked to be
  // closed.
  bool is_idle() const;
  // False once the link is known gone (libpq saw it end, or the reply deadline shut it down).
  bool is_open() const;
  // Set (from any thread) when a cancel is asked for the statement running here; cleared when
  // that statement's tracking ends.
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_asked_; }
  // A cancel was sent to this connection's backend: it may still land on whatever runs next, so
  // the connection is closed when it comes back instead of being lent again.
  void close_on_return() { close_on_return_ = true; }
  // The user's own text ran here: it may have changed the session (SET, SET ROLE, LISTEN,
  // advisory locks, temporary tables, open cursors), which the next borrower must not inherit.
  void mark_session_used() { session_used_ = true; }
  // Puts the session back as it was opened: the settings return to the values the connection
  // started with (so the provider's own, given at connect, stay), and the rest is discarded,
  // the statements the user's text prepared included. The provider's own cached statements stay
  // where the flavour's server tells them apart (pg_reset_can_keep_prepared) and every one is a
  // read-only text; the cache is otherwise emptied and prepares again on use. Nothing to do when
  // no user text ran. In two halves, so that the pool can send the reset when the
  // connection comes back and the server runs it while the reply is written: `start_reset`
  // sends it, `finish_reset` (before the connection's next use) reads its results. Neither
  // throws; each answers whether the connection is reusable.
  bool start_reset();
  bool finish_reset();
  // Whether the session runs statements without a time limit (statement_timeout and
  // idle_in_transaction_session_timeout both 0) as it was opened; unknown until looked up. The
  // session reset restores the settings it was opened with, so it holds for each borrower.
  std::optional<bool>& untimed_session() { return untimed_session_; }

 private:
  PgResultPtr run_prepared(const std::string& sql, const PgBoundParams& params);
  struct Statement {
    std::string key;  // the text and the declared parameter types
    std::string name;
    // Described when prepared; otherwise its result types are learnt from each result.
    bool described = false;
  };

  // After a reset that kept the cached statements (`listed` is its last result, see
  // pg_session_reset_sql): drops the statements the user's text prepared, and empties the cache
  // (DEALLOCATE ALL) unless the server still holds exactly its statements. Throws PgClientFailure.
  void settle_prepared(const PGresult* listed);
  // Empties the cache without telling the server.
  void forget_statements();
  // Before each statement of execute and send_single_row: forgets the cache after a statement
  // that may have dropped its statements on the server.
  void before_statement(const std::string& sql);
  // The cached statement for the text and parameter types, prepared now when missing; it
  // becomes the most recently used.
  const Statement& prepared(const std::string& sql, const PgBoundParams& params);
  void evict_least_recent();
  // Prepares the text as `name` and describes it, in one round trip (pipeline mode, entered by
  // the caller); answers the description's result. Throws the prepare's failure.
  PgResultPtr prepare_and_describe(const std::string& name, const std::string& sql, int count,
                                   const Oid* types);
  // The cache's key of a text and its parameter types; VALID_001 past the bound-value limit.
  std::string statement_key(const std::string& sql, const PgBoundParams& params) const;
  // Whether execute runs the text unnamed: neither cached nor run so since the last session reset
  // or since the cache was emptied (a text run once, as most are between two session resets, is
  // not worth preparing).
  bool first_sight(const std::string& sql, const PgBoundParams& params);
  // Throws PgClientFailure unless the send call (PQsend...) answered 1.
  void check_sent(int sent) const;
  // Waits until a result can be taken without blocking (see the class comment); throws
  // PgClientFailure of kind ReplyDeadline when the deadline passes.
  void await_result();
  // The results of what was sent, as PQexec would answer them: the first failed one, else the
  // last one.
  PgResultPtr collect();
  // Sends the cancel request again on a thread of its own (never blocking the wait on a stalled
  // link), when one is asked for, none is under way and the last went out kCancelResend ago.
  void resend_cancel();
  // Cancels what runs, drops the connection and throws kind ReplyDeadline.
  [[noreturn]] void expire();

  PgConnPtr conn_;
  Clock::time_point created_at_;
  Clock::time_point last_used_;
  // Most recently used first; the index points into the list's nodes, which never move.
  std::list<Statement> recency_;
  std::unordered_map<std::string_view, std::list<Statement>::iterator> statements_;
  // Texts (statement_key) run once as the unnamed statement since the last session reset or since
  // the cache was emptied; the second run of one prepares it.
  std::unordered_set<std::string> seen_;
  std::uint64_t next_statement_ = 0;
  PgTypeCatalogue types_;
  bool close_on_return_ = false;
  bool session_used_ = false;
  bool reset_sent_ = false;              // start_reset sent a reset whose results finish_reset reads
  bool keeping_prepared_ = false;        // that reset keeps the cached statements
  bool session_prepared_write_ = false;  // a text that is not read-only was cached since the last reset
  bool forget_before_next_ = false;      // the last statement may have dropped cached ones
  std::chrono::milliseconds reply_deadline_;
  PostgresFlavor flavor_;
  bool unbounded_ = false;  // inside a UserStatement
  bool dropped_ = false;    // the reply deadline passed: the socket is shut down
  std::shared_ptr<std::atomic<bool>> cancel_asked_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> resending_ = std::make_shared<std::atomic<bool>>(false);
  Clock::time_point last_cancel_{};  // when a wait last saw or sent the asked cancel
  std::optional<bool> untimed_session_;
};

}  // namespace quillmere
