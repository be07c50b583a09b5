#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/database/provider_records_fwd.h"
#include "domain/database/query_result.h"
#include "providers/database/mysql/my_exchange_internal.h"
#include "providers/database/mysql/my_handles_internal.h"

namespace quillmere {

struct MyConnectOptions;
class MyClientFailure;
class MyRowDecoder;

// What one statement answered besides its rows.
struct MyOutcome {
  std::vector<ResultColumn> columns;  // empty for a statement without a result set
  std::uint64_t affected_rows = 0;
  // Result sets after the first (a procedure's SELECTs) that were read away unseen.
  std::size_t dropped_results = 0;
};

// Called after each row is added to the rows being filled; may move them out (a stream's chunk)
// or throw to stop reading.
using MyRowHook = std::function<void(const std::vector<ResultColumn>& columns, ResultRows& rows)>;

// One server connection. Used by one thread at a time (the pool lends it to one operation, the
// transaction slot's mutex guards the held one); only thread_id() and exchange() are used by
// others. Every failing call throws MyClientFailure; after a client error (a lost link, a reply
// that made no sense) or a cut exchange the connection is broken and never pooled again.
class MyConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects over TCP (also for "localhost": a port is always given) with TLS as the options ask,
  // LOCAL INFILE off (a server could otherwise ask for any file of the user's), in utf8mb4, with
  // TCP keepalive on and affected-row counts that count matched rows; a read-only connection's
  // session is read-only. The handshake is bounded by `deadline`, and a server that sends
  // nothing of it for the reply deadline fails it as a reply that stalled.
  MyConnection(const MyConnectOptions& options, Clock::time_point deadline);
  MyConnection(const MyConnection&) = delete;
  MyConnection& operator=(const MyConnection&) = delete;
  ~MyConnection();

  MYSQL* raw() const { return conn_.get(); }
  // The server's id of this session, the target of KILL QUERY.
  unsigned long thread_id() const { return thread_id_; }
  Clock::time_point created_at() const { return created_at_; }
  Clock::time_point last_used() const { return last_used_; }
  void touch() { last_used_ = Clock::now(); }

  // The exchange a cancel or the stall watchdog may cut.
  const std::shared_ptr<MyExchange>& exchange() const { return exchange_; }

  // Runs one statement: as text without parameters, prepared and bound otherwise (`descriptors`,
  // when given, guide the binding), its waits bounded as `bound` says. Rows are read
  // unbuffered into `rows`, `after_row` (when set) called after each. Results beyond the first
  // (a procedure's) are read away. When reading stops early (`after_row` threw), `kill` is called
  // to stop the statement on the server (KILL QUERY from another connection), the rest of the
  // result is read away, and a connection that then fails a ping is marked not idle, so it is
  // never pooled again.
  MyOutcome run(MyWaitBound bound, const std::string& sql, const ParamList& params,
                const ParamDescriptors* descriptors, ResultRows& rows, const MyRowHook& after_row = {},
                const std::function<void()>& kill = {});
  // The same through the binary protocol, without values: there a FLOAT comes as its four bytes,
  // where the text protocol writes six digits, too few to give the stored float back.
  MyOutcome run_binary(MyWaitBound bound, const std::string& sql, ResultRows& rows,
                       const MyRowHook& after_row = {}, const std::function<void()>& kill = {});
  // The columns `sql` would answer, from preparing it (nothing runs); none when the server
  // cannot prepare it or it answers no rows. Its waits bounded as `bound` says.
  std::optional<std::vector<ResultColumn>> describe(const std::string& sql,
                                                    MyWaitBound bound = MyWaitBound::EveryWait);
  // A statement without rows (SET, BEGIN, COMMIT, ROLLBACK, KILL), every wait bounded.
  void execute_simple(const std::string& sql);
  bool ping();
  // The warnings of the last statement (mysql_warning_count).
  unsigned warning_count() const;
  // Open, with nothing left to read and nothing unasked for arrived, outside a transaction.
  bool is_idle() const;
  // False once a call on it found the link gone or the session killed. Only a failed call tells:
  // a transaction's connection is let go by the statement that meets the loss, which reports it,
  // never by a look in between that would let the next statement run outside the transaction.
  bool is_open() const { return !broken_; }
  // The session's current database, as the server last reported it (USE, DROP DATABASE).
  std::optional<std::string> database() const;
  // Makes `name` the session's current database unless it already is.
  void use_database(const std::string& name);
  // Whether the last statement left the session in a transaction (BEGIN, XA START) or with
  // autocommit off: a write of it would be rolled back when the connection closes.
  bool transaction_left_open() const;
  // Puts the session back as the connect left it (mysql_reset_connection: variables, modes,
  // character sets, table and named locks, temporary tables, an open transaction rolled back),
  // then applies this client's own session settings again and `database`. Answers false, with
  // the connection marked broken, when any step fails.
  bool reset(const std::optional<std::string>& database);
  // The server's TLS protocol for this session, empty when the session is not encrypted.
  std::string tls_version() const;

 private:
  MyOutcome run_text(const std::string& sql, ResultRows& rows, const MyRowHook& after_row,
                     const std::function<void()>& kill);
  MyOutcome run_prepared(const std::string& sql, const ParamList& params, const ParamDescriptors* descriptors,
                         ResultRows& rows, const MyRowHook& after_row, const std::function<void()>& kill);
  // Reads every row of a text-protocol result into `rows`, decoded on a second thread while the
  // later rows arrive once the reader alone falls behind the server; throws when a cap or the
  // decoding stops it. A failed fetch returns (the caller reads Connector/C's error) with `rows`
  // in part.
  void read_whole(MYSQL_RES* result, const MyRowDecoder& decoder, ResultRows& rows);
  // After reading stopped early: the statement is killed, `release` reads the rest away, and the
  // connection is kept only when it still answers.
  void abandon(const std::function<void()>& kill, const std::function<void()>& release);
  // Reads away the results after the first (of the text protocol, or of a prepared statement),
  // and answers how many had rows; a failure of any (a procedure's later statement) fails the
  // statement.
  std::size_t drain_results();
  std::size_t drain_results(MYSQL_STMT* stmt);
  // Refuses a cell past the value cap and rows past the result cap (the statement is then
  // abandoned). A row's packet past the value cap (or 16 MiB when the cap is smaller) fails the
  // read inside Connector/C, which never holds more than that.
  void check_cell(unsigned long length) const;
  void check_rows(const ResultRows& rows) const;
  // Throws `failure` in the form the callers read: a client error breaks the connection, a lost
  // link is an I/O failure, a cut exchange says why it was cut.
  [[noreturn]] void fail(MyClientFailure failure);
  // A failure part way through a result's rows: the connection is broken; a lost link may be a
  // row past the packet limit, and says so.
  [[noreturn]] void fail_reading_rows(MyClientFailure failure);
  [[noreturn]] void fail();

  MysqlPtr conn_;
  std::shared_ptr<MyExchange> exchange_;
  std::chrono::milliseconds reply_deadline_;
  std::uint64_t max_value_bytes_;
  std::uint64_t max_result_bytes_;
  bool read_only_ = false;
  unsigned long thread_id_ = 0;
  Clock::time_point created_at_;
  Clock::time_point last_used_;
  bool broken_ = false;
};

}  // namespace quillmere
