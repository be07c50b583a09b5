/*
 * Turns what libpq reports about a failure into a PgClientError with a kind, a text and, where one
 * is known, the SQLSTATE. A failed result is read first by its server fields, then by the
 * connection's message, and a line saying why the server ended the session wins over libpq's own
 * text. A failed connect has no result, so its state is parsed out of the verbose message. The
 * strings are copied out of libpq, so an error stays valid after its result and connection are
 * freed.
 */
#include <cctype>
#include <sstream>
#include <utility>

#include "providers/database/postgres/pg_client_error_internal.h"
#include "support/error/query_errors.h"

namespace quillmere {
namespace {

// The copy is needed because libpq's string lives only as long as the result. An absent field
// stays distinct from an empty one.
std::optional<std::string> field(const PGresult* result, int code) {
  const char* value = PQresultErrorField(result, code);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Case-sensitive search of the message text. A server's refusal can mention SSL too, so the caller
// rules out class 28 states before asking this.
bool mentions_tls(const std::string& text) {
  return text.find("SSL") != std::string::npos || text.find("certificate") != std::string::npos;
}

// Five digits or capitals followed by ": " make seven characters; checking the length first keeps
// every index inside the line. "28P01: password" matches at 0, while "could not" fails because its
// sixth character is a space.
bool is_sqlstate_at(const std::string& line, std::size_t at) {
  if (at + 7 > line.size() || line[at + 5] != ':' || line[at + 6] != ' ') return false;
  for (std::size_t i = at; i < at + 5; ++i) {
    const char c = line[i];
    if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

// Drops "XXXXX: " after a severity word and remembers the first such state.
std::string strip_sqlstate(std::string line, std::optional<std::string>& sqlstate) {
  for (const char* severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "}) {
    const std::size_t pos = line.find(severity);
    if (pos == std::string::npos) continue;
    // The severity may stand after a prefix on the line, so it is searched for anywhere. In
    // "FATAL:  28P01: no entry" the state starts at 8, and erasing seven characters leaves "FATAL:
    // no entry".
    const std::size_t at = pos + std::char_traits<char>::length(severity);
    if (!is_sqlstate_at(line, at)) continue;
    // One message can report several attempts. A later state replaces the stored one until a class
    // 28 state (authorization) is stored, which then stays: 57P03, 28P01, 3D000 ends as 28P01.
    if (!sqlstate || sqlstate->rfind("28", 0) != 0) sqlstate = line.substr(at, 5);
    line.erase(at, 7);
    break;
  }
  return line;
}

// A session the server ended says why in a "FATAL:  XXXXX: text" line of the connection's
// message (verbose, see pg_connect); libpq's own text then only says that the socket closed.
std::optional<PgClientError> server_ended_session(const PGconn* conn) {
  // On a connection that still works the server has not ended the session, so its message is not
  // searched.
  if (conn == nullptr || PQstatus(conn) != CONNECTION_BAD) return std::nullopt;
  std::istringstream lines(PQerrorMessage(conn));
  std::string line;
  while (std::getline(lines, line)) {
    for (const char* severity : {"FATAL:  ", "PANIC:  "}) {
      const std::size_t at = std::char_traits<char>::length(severity);
      // Unlike in strip_sqlstate, the severity must open the line. "FATAL:  57P01: terminating
      // connection" gives state 57P01 and the text after it.
      if (line.rfind(severity, 0) != 0 || !is_sqlstate_at(line, at)) continue;
      return PgClientError{
          SqlClientError{SqlClientErrorKind::Server, trimmed(line.substr(at + 7)), line.substr(at, 5)},
          {},
          {},
          {}};
    }
  }
  return std::nullopt;
}

}  // namespace

void throw_pg_failure(SqlClientErrorKind kind, std::string message) {
  throw PgClientFailure(PgClientError{SqlClientError{kind, std::move(message), std::nullopt}, {}, {}, {}});
}

PgClientError pg_error_from_connection(const PGconn* conn) {
  if (auto ended = server_ended_session(conn)) return std::move(*ended);
  // libpq returns a null connection only when it cannot allocate one.
  std::string text = conn == nullptr ? "out of memory" : trimmed(PQerrorMessage(conn));
  if (text.empty()) text = "connection to the server was lost";
  // The connection's status separates a lost connection (Io) from a failure that leaves it usable
  // (Other).
  const bool broken = conn == nullptr || PQstatus(conn) == CONNECTION_BAD;
  return PgClientError{
      SqlClientError{broken ? SqlClientErrorKind::Io : SqlClientErrorKind::Other, text, {}}, {}, {}, {}};
}

PgClientError pg_error_from_result(const PGresult* result, const PGconn* conn) {
  if (result == nullptr) return pg_error_from_connection(conn);
  // The server's answer to a text without a statement (empty, ";" or only comments): no error
  // fields, but no lost connection either.
  if (PQresultStatus(result) == PGRES_EMPTY_QUERY) {
    return PgClientError{
        SqlClientError{SqlClientErrorKind::Other, "empty query: the text holds no statement to run", {}},
        {},
        {},
        {}};
  }
  std::optional<std::string> sqlstate = field(result, PG_DIAG_SQLSTATE);
  // A SQLSTATE marks an error sent by the server; without one the result was made by libpq itself.
  if (!sqlstate) {
    // libpq reports a lost connection as a result without server fields.
    if (auto ended = server_ended_session(conn)) return std::move(*ended);
    std::string text = trimmed(PQresultErrorMessage(result));
    if (text.empty()) return pg_error_from_connection(conn);
    const bool broken = conn == nullptr || PQstatus(conn) == CONNECTION_BAD;
    return PgClientError{
        SqlClientError{broken ? SqlClientErrorKind::Io : SqlClientErrorKind::Other, text, {}}, {}, {}, {}};
  }
  // The primary message carries no severity word or detail lines; libpq's full text stands in when
  // it is absent.
  std::string message =
      field(result, PG_DIAG_MESSAGE_PRIMARY).value_or(trimmed(PQresultErrorMessage(result)));
  return PgClientError{SqlClientError{SqlClientErrorKind::Server, std::move(message), sqlstate},
                       field(result, PG_DIAG_CONTEXT), field(result, PG_DIAG_SOURCE_FILE),
                       field(result, PG_DIAG_SOURCE_FUNCTION)};
}

PgClientError pg_error_from_connect_message(const std::string& verbose_message) {
  std::optional<std::string> sqlstate;
  std::istringstream lines(verbose_message);
  std::string line;
  std::string text;
  while (std::getline(lines, line)) {
    // Verbose mode adds these source positions, which the default form lacks.
    if (line.rfind("LOCATION:  ", 0) == 0) continue;
    if (!text.empty()) text += '\n';
    text += strip_sqlstate(line, sqlstate);
  }
  text = trimmed(std::move(text));
  SqlClientErrorKind kind = SqlClientErrorKind::Io;
  // The order matters. Class 28 comes first, so a refused login whose text mentions SSL is still
  // Server. TLS words come next and win over other states, and a message with neither a state nor
  // TLS words stays Io.
  if (sqlstate && sqlstate->rfind("28", 0) == 0) {
    kind = SqlClientErrorKind::Server;
  } else if (mentions_tls(text)) {
    kind = SqlClientErrorKind::Tls;
  } else if (sqlstate) {
    kind = SqlClientErrorKind::Server;
  }
  return PgClientError{SqlClientError{kind, std::move(text), std::move(sqlstate)}, {}, {}, {}};
}

// Takes ownership and hands the result back on success. A null result goes to the throw as well,
// where the error is read from the connection instead.
PgResultPtr pg_check_result(PgResultPtr result, const PGconn* conn, ExecStatusType ok,
                            ExecStatusType also_ok) {
  if (result) {
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == ok || status == also_ok) return result;
  }
  throw PgClientFailure(pg_error_from_result(result.get(), conn));
}

AppError pg_read_failure(const PgClientFailure& failure) {
  return sql_client_error_to_app_error(query_execution_error(failure.text()), failure.client());
}

}  // namespace quillmere
