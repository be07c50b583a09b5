#include <fmt/format.h>

#include <vector>

#include "providers/database/postgres/pg_client_error_internal.h"
#include "providers/database/postgres/pg_connection_internal.h"
#include "support/error/app_error.h"

namespace quillmere {
namespace {

// libpq's argument arrays for one bound parameter list; they point into `params`.
struct ParamArrays {
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;

  explicit ParamArrays(const PgBoundParams& params) {
    for (const PgParam& param : params) {
      types.push_back(param.type_oid);
      values.push_back(param.value ? param.value->data() : nullptr);
      lengths.push_back(param.value ? static_cast<int>(param.value->size()) : 0);
      formats.push_back(param.binary ? 1 : 0);
    }
  }
  int count() const { return static_cast<int>(values.size()); }
};

constexpr int kBinaryResults = 1;

// The protocol counts a statement's parameters in 16 bits.
constexpr std::size_t kMaxBoundParams = 65535;
// libpq 15 takes a ParameterDescription (4 bytes a parameter) of at most 30,000 bytes and drops
// the connection on a longer one, so statements with more parameters are not described.
constexpr std::size_t kMaxDescribedParams = 7000;

AppError too_many_params_error(std::size_t count) {
  return AppError(AppErrorKind::VALID_001,
                  fmt::format("A statement takes at most {} bound values; this one has {}. Use fewer "
                              "values, for example a shorter IN list or several smaller statements.",
                              kMaxBoundParams, count));
}

}  // namespace

PgConnection::PgConnection(PgConnPtr conn)
    : conn_(std::move(conn)), created_at_(Clock::now()), last_used_(created_at_) {}

const PgConnection::Statement& PgConnection::prepared(const std::string& sql, const PgBoundParams& params) {
  if (params.size() > kMaxBoundParams) throw too_many_params_error(params.size());
  std::string key = sql;
  for (const PgParam& param : params) key += '\0' + std::to_string(param.type_oid);
  if (auto found = statements_.find(key); found != statements_.end()) {
    recency_.splice(recency_.begin(), recency_, found->second);
    return *found->second;
  }

  std::string name = "qm_s" + std::to_string(++next_statement_);
  const ParamArrays arrays(params);
  pg_check_result(
      PgResultPtr(PQprepare(conn_.get(), name.c_str(), sql.c_str(), arrays.count(), arrays.types.data())),
      conn_.get(), PGRES_COMMAND_OK);
  // Result types outside the built-ins are looked up now, while the connection is idle
  // (streams read their rows with the connection busy).
  bool described = false;
  if (params.size() <= kMaxDescribedParams) {
    if (PgResultPtr description{PQdescribePrepared(conn_.get(), name.c_str())};
        description && PQresultStatus(description.get()) == PGRES_COMMAND_OK) {
      types_.learn(conn_.get(), description.get());
      described = true;
    }
  }
  recency_.push_front(Statement{std::move(key), std::move(name), described});
  statements_.emplace(recency_.front().key, recency_.begin());
  if (statements_.size() > kStatementCacheSize) evict_least_recent();
  return recency_.front();
}

void PgConnection::evict_least_recent() {
  // Forgotten before it is closed: a failure leaves no entry naming a closed statement.
  const std::string name = std::move(recency_.back().name);
  statements_.erase(recency_.back().key);
  recency_.pop_back();
  pg_check_result(PgResultPtr(PQexec(conn_.get(), ("DEALLOCATE " + name).c_str())), conn_.get(),
                  PGRES_COMMAND_OK);
}

PgResultPtr PgConnection::execute(const std::string& sql, const PgBoundParams& params) {
  touch();
  const Statement& statement = prepared(sql, params);
  const ParamArrays arrays(params);
  PgResultPtr result = pg_check_result(
      PgResultPtr(PQexecPrepared(conn_.get(), statement.name.c_str(), arrays.count(), arrays.values.data(),
                                 arrays.lengths.data(), arrays.formats.data(), kBinaryResults)),
      conn_.get(), PGRES_TUPLES_OK, PGRES_COMMAND_OK);
  if (!statement.described) types_.learn(conn_.get(), result.get());
  return result;
}

std::string PgConnection::execute_simple(const std::string& sql) {
  touch();
  PgResultPtr result =
      pg_check_result(PgResultPtr(PQexec(conn_.get(), sql.c_str())), conn_.get(), PGRES_COMMAND_OK);
  return PQcmdStatus(result.get());
}

bool PgConnection::send_single_row(const std::string& sql, const PgBoundParams& params) {
  touch();
  const Statement& statement = prepared(sql, params);
  const std::string& name = statement.name;
  const ParamArrays arrays(params);
  if (PQsendQueryPrepared(conn_.get(), name.c_str(), arrays.count(), arrays.values.data(),
                          arrays.lengths.data(), arrays.formats.data(), kBinaryResults) != 1) {
    throw PgClientFailure(pg_error_from_connection(conn_.get()));
  }
  PQsetSingleRowMode(conn_.get());
  return statement.described;
}

PgResultPtr PgConnection::next_result() { return PgResultPtr(PQgetResult(conn_.get())); }

void PgConnection::clear_statement_cache() {
  statements_.clear();
  recency_.clear();
  types_.clear();
  pg_check_result(PgResultPtr(PQexec(conn_.get(), "DEALLOCATE ALL")), conn_.get(), PGRES_COMMAND_OK);
}

bool PgConnection::ping() {
  PgResultPtr result(PQexec(conn_.get(), ""));
  return result && PQresultStatus(result.get()) == PGRES_EMPTY_QUERY &&
         PQstatus(conn_.get()) == CONNECTION_OK;
}

std::int32_t PgConnection::capture_backend_pid() {
  PgResultPtr result = execute("SELECT pg_backend_pid()", {});
  if (PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0) ||
      PQgetlength(result.get(), 0, 0) != 4) {
    throw_pg_failure(SqlClientErrorKind::Other, "unexpected answer to SELECT pg_backend_pid()");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(result.get(), 0, 0));
  const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                              (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  return static_cast<std::int32_t>(value);
}

bool PgConnection::cancel_and_drain() {
  if (PQstatus(conn_.get()) != CONNECTION_OK) return false;
  if (PQisBusy(conn_.get()) == 1 || PQtransactionStatus(conn_.get()) == PQTRANS_ACTIVE) {
    PgCancelPtr cancel(PQgetCancel(conn_.get()));
    char error[256];
    if (!cancel || PQcancel(cancel.get(), error, sizeof error) != 1) return false;
  }
  return drain();
}

bool PgConnection::drain() {
  if (PQstatus(conn_.get()) != CONNECTION_OK) return false;
  while (PgResultPtr result = next_result()) {
    if (PQstatus(conn_.get()) != CONNECTION_OK) return false;
  }
  return PQstatus(conn_.get()) == CONNECTION_OK && PQtransactionStatus(conn_.get()) != PQTRANS_ACTIVE;
}

bool PgConnection::is_idle() const {
  return !close_on_return_ && PQstatus(conn_.get()) == CONNECTION_OK &&
         PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
}

bool PgConnection::reset_session() {
  if (!session_used_) return true;
  // One round trip. SESSION AUTHORIZATION first: RESET ALL then also ends a SET ROLE.
  static constexpr const char* kReset =
      "SET SESSION AUTHORIZATION DEFAULT; RESET ALL; CLOSE ALL; UNLISTEN *; "
      "SELECT pg_advisory_unlock_all(); DISCARD TEMP; DISCARD SEQUENCES";
  session_used_ = false;
  if (PQsendQuery(conn_.get(), kReset) != 1) return false;
  bool reset = true;
  for (PGresult* raw = PQgetResult(conn_.get()); raw != nullptr; raw = PQgetResult(conn_.get())) {
    const PgResultPtr result(raw);
    const ExecStatusType status = PQresultStatus(raw);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) reset = false;
  }
  return reset && is_idle();
}

}  // namespace quillmere
