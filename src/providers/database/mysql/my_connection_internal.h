#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/database/provider_records_fwd.h"
#include "domain/database/query_result.h"
#include "providers/database/mysql/my_handles_internal.h"

namespace quillmere {

struct MyConnectOptions;

// What one statement answered besides its rows.
struct MyOutcome {
  std::vector<ResultColumn> columns;  // empty for a statement without a result set
  std::uint64_t affected_rows = 0;
};

// Called after each row is added to the rows being filled; may move them out (a stream's chunk)
// or throw to stop reading.
using MyRowHook = std::function<void(const std::vector<ResultColumn>& columns, ResultRows& rows)>;

// One server connection. Used by one thread at a time (the pool lends it to one operation, the
// transaction slot's mutex guards the held one); only thread_id() is read by others. Every
// failing call throws MyClientFailure.
class MyConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects with TLS as the options ask and LOCAL INFILE off (a server could otherwise ask for
  // any file of the user's), in utf8mb4; a read-only connection's session is read-only.
  MyConnection(const MyConnectOptions& options, Clock::time_point deadline);

  MYSQL* raw() const { return conn_.get(); }
  // The server's id of this session, the target of KILL QUERY.
  unsigned long thread_id() const { return thread_id_; }
  Clock::time_point created_at() const { return created_at_; }
  Clock::time_point last_used() const { return last_used_; }
  void touch() { last_used_ = Clock::now(); }

  // Runs one statement: as text without parameters, prepared and bound otherwise (`descriptors`,
  // when given, guide the binding). Rows are read
  // unbuffered into `rows`, `after_row` (when set) called after each. Results beyond the first
  // (a procedure's) are read away. When reading stops early (`after_row` threw), `kill` is called
  // to stop the statement on the server (KILL QUERY from another connection), the rest of the
  // result is read away, and a connection that then fails a ping is marked not idle, so it is
  // never pooled again.
  MyOutcome run(const std::string& sql, const ParamList& params, const ParamDescriptors* descriptors,
                ResultRows& rows, const MyRowHook& after_row = {}, const std::function<void()>& kill = {});
  // A statement without rows (SET, BEGIN, COMMIT, ROLLBACK, KILL).
  void execute_simple(const std::string& sql);
  bool ping();
  // Open, with nothing left to read, outside a transaction.
  bool is_idle() const;
  // The server's TLS protocol for this session, empty when the session is not encrypted.
  std::string tls_version() const;

 private:
  MyOutcome run_text(const std::string& sql, ResultRows& rows, const MyRowHook& after_row,
                     const std::function<void()>& kill);
  MyOutcome run_prepared(const std::string& sql, const ParamList& params, const ParamDescriptors* descriptors,
                         ResultRows& rows, const MyRowHook& after_row, const std::function<void()>& kill);
  // After reading stopped early: the statement is killed, `release` reads the rest away, and the
  // connection is kept only when it still answers.
  void abandon(const std::function<void()>& kill, const std::function<void()>& release);
  // Reads away the results after the first.
  void drain_results();

  MysqlPtr conn_;
  unsigned long thread_id_ = 0;
  Clock::time_point created_at_;
  Clock::time_point last_used_;
  bool broken_ = false;
};

}  // namespace quillmere
