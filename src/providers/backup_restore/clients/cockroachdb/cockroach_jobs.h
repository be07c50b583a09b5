#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/backup_restore/ports/backup_restore_provider.h"
#include "support/error/app_error.h"
#include "support/time/utc_datetime.h"

namespace quillmere {

// The one connection an engine call holds for its statements and its job wait. Move-only; the
// connection closes with it. Used by one thread at a time.
class CockroachSession {
 public:
  struct Impl;
  explicit CockroachSession(std::unique_ptr<Impl> impl);
  CockroachSession(CockroachSession&&) noexcept;
  CockroachSession& operator=(CockroachSession&&) noexcept;
  ~CockroachSession();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

enum class JobOutcome : std::uint8_t { Succeeded, Cancelled };

// Sleeps between two polls; tests pass one that moves a manual clock instead.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The time source of a job wait: deadlines are read from `now`, pauses taken by `sleep`.
struct JobTiming {
  std::function<UtcDateTime()> now;
  Sleeper sleep;
  // The wall clock and a real sleep.
  static JobTiming system();
};

// Throws `kind` "Invalid CockroachDB connection string: {}" when libpq cannot read the URL.
void cockroach_check_url(const std::string& url, AppErrorKind kind);

struct CockroachEndpoint {
  std::string host;
  std::uint16_t port = 26257;
};
// The URL's host and port as libpq reads them; port 26257 when it names no readable one.
CockroachEndpoint cockroach_endpoint(const std::string& url);

// Connects with the URL (libpq's reading), waiting at most 15 s. Throws `kind` with "Invalid
// CockroachDB connection string: {}" or "Failed to connect to CockroachDB: {}".
CockroachSession cockroach_connect(const std::string& url, AppErrorKind kind);

// The privilege message when the text speaks of permissions, else "CockroachDB statement failed".
AppError map_cockroach_error(std::string_view error_text, AppErrorKind kind);

// The name in double quotes, inner double quotes doubled.
std::string quote_pg_identifier(std::string_view name);

// The SQL text inside single quotes: each quote doubled.
std::string pg_string_body(std::string_view text);

void cockroach_execute(CockroachSession& session, const std::string& sql, AppErrorKind kind);

// The texts of one column over every row; NULLs left out. Throws `kind` (mapped) on failure.
std::vector<std::string> cockroach_query_column(CockroachSession& session, const std::string& sql,
                                                const char* column, AppErrorKind kind);

// Runs a "... WITH DETACHED" statement and answers the job id of its one row.
std::int64_t cockroach_start_detached_job(CockroachSession& session, const std::string& sql,
                                          AppErrorKind kind);

// Polls SHOW JOB every 750 ms until the job ends; sends CANCEL JOB once when `cancel` is raised.
// Throws `kind` for a failed job, a job missing from 8 polls in a row, a query failure, and the
// 6-hour (or, after a cancel, 300-second) deadline; the job itself is left to the server then.
JobOutcome cockroach_wait_for_job(CockroachSession& session, std::int64_t job_id, AppErrorKind kind,
                                  const ProgressCallback& progress, const CancelFlag& cancel,
                                  const JobTiming& timing);

}  // namespace quillmere
