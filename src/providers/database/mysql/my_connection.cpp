#include <fmt/format.h>
#include <mysqld_error.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "domain/database/typed_param.h"
#include "providers/database/mysql/my_client_error.h"
#include "providers/database/mysql/my_connect_options.h"
#include "providers/database/mysql/my_connection_internal.h"
#include "providers/database/mysql/my_decode_ahead_internal.h"
#include "providers/database/mysql/my_params_internal.h"
#include "providers/database/mysql/my_raw_rows_internal.h"
#include "providers/database/mysql/my_row_decoder_internal.h"
#include "providers/database/mysql/my_rows_room_internal.h"
#include "providers/database/runtime/ssh/ssh_connect_abort.h"

namespace quillmere {
namespace {

// The trust store a chain check uses when no CA file is named.
constexpr const char* kSystemCaDir = "/etc/ssl/certs";

void set_tls(MYSQL* conn, const MyConnectOptions& options) {
  if (options.tls_mode == MyTlsMode::Disabled) return;
  // Any TLS setting asks for TLS; only the modes past Preferred refuse a server without it.
  mysql_ssl_set(conn, options.ssl_key ? options.ssl_key->c_str() : nullptr,
                options.ssl_cert ? options.ssl_cert->c_str() : nullptr,
                options.ssl_ca ? options.ssl_ca->c_str() : nullptr, nullptr, nullptr);
  const bool verify_chain =
      options.tls_mode == MyTlsMode::VerifyCa || options.tls_mode == MyTlsMode::VerifyIdentity;
  if (verify_chain && !options.ssl_ca) mysql_optionsv(conn, MYSQL_OPT_SSL_CAPATH, kSystemCaDir);
  if (options.tls_mode != MyTlsMode::Preferred) {
    // Set only when on: turning it off also turns off the TLS that mysql_ssl_set asked for.
    my_bool enforce = 1;
    mysql_optionsv(conn, MYSQL_OPT_SSL_ENFORCE, &enforce);
  }
  // The host name is checked only for VERIFY_IDENTITY; Connector/C checks the chain whenever a
  // CA is given (VERIFY_CA).
  my_bool verify_host = options.tls_mode == MyTlsMode::VerifyIdentity;
  mysql_optionsv(conn, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_host);
  if (options.ssl_key_passphrase) {
    mysql_optionsv(conn, MARIADB_OPT_TLS_PASSPHRASE, options.ssl_key_passphrase->c_str());
  }
}

// The binary-protocol buffer of one result column.
struct OutColumn {
  unsigned long long integer = 0;
  float real32 = 0;
  double real = 0;
  std::string bytes;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

constexpr unsigned long kInitialCellBuffer = 256;
// Rows waiting unread in the socket past this when a block of raw rows is full: the reader, decoding
// them itself, is behind the server, and a second thread takes over the decoding. A reader that
// keeps up leaves less than a block there.
constexpr std::size_t kReaderBehindBytes = std::size_t{64} << 10;
// The smallest packet limit set, whatever the value cap: room for a row of many small values.
constexpr std::uint64_t kPacketFloor = 16ull << 20;

MyClientFailure value_cap_failure(std::uint64_t cap) {
  return MyClientFailure(
      SqlClientError{SqlClientErrorKind::Other,
                     fmt::format("a value of the reply is larger than the connection's value cap ({} bytes): "
                                 "select a shorter part of it, or raise maxValueBytes in the connection's "
                                 "options",
                                 cap),
                     std::nullopt},
      0);
}

MyClientFailure result_cap_failure(std::uint64_t cap) {
  return MyClientFailure(
      SqlClientError{SqlClientErrorKind::Other,
                     fmt::format("the reply is larger than the connection's result cap ({} bytes): select "
                                 "fewer rows or columns, stream it, or raise maxResultBytes in the "
                                 "connection's options",
                                 cap),
                     std::nullopt},
      0);
}

// The server sent nothing for the reply deadline: the link is given up.
MyClientFailure reply_deadline_failure(std::chrono::milliseconds deadline, unsigned int code) {
  return MyClientFailure(
      SqlClientError{SqlClientErrorKind::Io,
                     fmt::format("the server sent nothing for {} ms (the connection's server "
                                 "reply deadline); the next command opens a new connection",
                                 deadline.count()),
                     std::nullopt},
      code, true);
}

// A peer that vanished (a host gone, a cable pulled) is noticed within about a minute and a
// half: a first probe after 60 s of silence, then 3 more 10 s apart.
void set_keepalive(int socket) {
  const int on = 1;
  const int idle = 60;
  const int interval = 10;
  const int count = 3;
  setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// Marks the rows a statement takes, and the time a consumer spends with them, for the
// watchdog.
class ConsumerTime {
 public:
  explicit ConsumerTime(MyExchange& exchange) : exchange_(exchange) { exchange_.consumer_busy(true); }
  ~ConsumerTime() { exchange_.consumer_busy(false); }

 private:
  MyExchange& exchange_;
};

using Clock = std::chrono::steady_clock;

// How long one wait on the socket lasts while a user's connect may be ended meanwhile.
constexpr int kAbortSliceMs = 100;

// Waits for what Connector/C's non-blocking connect asked for (`status`), in short slices that
// look at `abort`; answers the events for its next step, a timeout once `limit` passed or the
// connect was ended.
int wait_connect_step(MYSQL* conn, int status, Clock::time_point limit, const SshConnectAbort& abort) {
  if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
    limit = std::min(limit, Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(conn)));
  }
  short asked = 0;
  if ((status & MYSQL_WAIT_READ) != 0) asked |= POLLIN;
  if ((status & MYSQL_WAIT_WRITE) != 0) asked |= POLLOUT;
  if ((status & MYSQL_WAIT_EXCEPT) != 0) asked |= POLLPRI;
  while (!abort.aborted()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
    if (left <= 0) break;
    pollfd fd{static_cast<int>(mysql_get_socket(conn)), asked, 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(left, kAbortSliceMs)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // An error or a hang-up is handed over as what was waited for: the step then reads it.
    const bool failed = (fd.revents & (POLLERR | POLLHUP)) != 0;
    int events = 0;
    if (failed || (fd.revents & POLLIN) != 0) events |= status & MYSQL_WAIT_READ;
    if (failed || (fd.revents & POLLOUT) != 0) events |= status & MYSQL_WAIT_WRITE;
    if ((fd.revents & POLLPRI) != 0) events |= MYSQL_WAIT_EXCEPT;
    return events;
  }
  return MYSQL_WAIT_TIMEOUT;
}

// Connector/C's connect. On a user's connect, which a disconnect or delete may end meanwhile
// (ConnectAbortScope), it runs in its non-blocking form, so that an ended connect gives up at the
// next slice instead of waiting out the time-out.
bool real_connect(MYSQL* conn, const MyConnectOptions& options, Clock::time_point limit) {
  const char* user = options.user ? options.user->c_str() : nullptr;
  const char* password = options.password ? options.password->c_str() : nullptr;
  const char* database = options.database ? options.database->c_str() : nullptr;
  const unsigned long flags = CLIENT_MULTI_RESULTS | CLIENT_FOUND_ROWS;
  const SshConnectAbort* abort = ConnectAbortScope::current();
  if (abort == nullptr) {
    return mysql_real_connect(conn, options.host.c_str(), user, password, database, options.port, nullptr,
                              flags) != nullptr;
  }
  mysql_optionsv(conn, MYSQL_OPT_NONBLOCK, 0);
  MYSQL* connected = nullptr;
  int status = mysql_real_connect_start(&connected, conn, options.host.c_str(), user, password, database,
                                        options.port, nullptr, flags);
  while (status != 0) {
    status = mysql_real_connect_cont(&connected, conn, wait_connect_step(conn, status, limit, *abort));
  }
  if (abort->aborted()) throw_my_failure(SqlClientErrorKind::Io, "the connect was ended");
  return connected != nullptr;
}

}  // namespace

MyConnection::MyConnection(const MyConnectOptions& options, Clock::time_point deadline)
    : conn_(mysql_init(nullptr)),
      reply_deadline_(options.reply_deadline),
      max_value_bytes_(options.max_value_bytes),
      max_result_bytes_(options.max_result_bytes),
      read_only_(options.read_only),
      created_at_(Clock::now()),
      last_used_(created_at_) {
  if (!conn_) throw_my_failure(SqlClientErrorKind::Other, "out of memory for a new connection");
  MYSQL* conn = conn_.get();
  // Connector/C's connect time-out (whole seconds) also bounds its wait for the server's first
  // packet: a server that accepted the link and then sends nothing has stalled, which the reply
  // deadline ends as on any of the core's reads.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const bool reply_bound = reply_deadline_ < left;
  const long long bound_seconds =
      reply_bound ? (reply_deadline_.count() + 999) / 1000 : left.count() / 1000 + 1;
  unsigned int timeout = static_cast<unsigned int>(std::max<long long>(1, bound_seconds));
  mysql_optionsv(conn, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (options.io_timeout) {
    unsigned int io = static_cast<unsigned int>(std::max<long long>(1, options.io_timeout->count()));
    mysql_optionsv(conn, MYSQL_OPT_READ_TIMEOUT, &io);
    mysql_optionsv(conn, MYSQL_OPT_WRITE_TIMEOUT, &io);
  }
  // Connector/C would take "localhost" for its Unix socket; the connection names a port.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(conn, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned int local_infile = 0;
  mysql_optionsv(conn, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  mysql_optionsv(conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // Connector/C holds a whole row's packet before it hands over any cell: the packet limit keeps
  // a hostile or mistaken reply from growing it past the value cap (or past a floor that leaves
  // room for rows of many small cells when the cap is small).
  std::size_t packet_limit =
      static_cast<std::size_t>(std::max<std::uint64_t>(options.max_value_bytes, kPacketFloor));
  mysql_optionsv(conn, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet_limit);
  set_tls(conn, options);
  const Clock::time_point began = Clock::now();
  if (!real_connect(conn, options, began + std::chrono::seconds(timeout))) {
    if (reply_bound && my_is_link_lost(mysql_errno(conn)) && Clock::now() - began >= reply_deadline_) {
      throw reply_deadline_failure(reply_deadline_, mysql_errno(conn));
    }
    throw_my_failure(conn);
  }
  thread_id_ = mysql_thread_id(conn);
  const int socket = static_cast<int>(mysql_get_socket(conn));
  set_keepalive(socket);
  exchange_ = std::make_shared<MyExchange>(socket);
  // The server refuses the writes of a read-only connection too, whatever the statement's text.
  if (options.read_only) execute_simple("SET SESSION TRANSACTION READ ONLY");
}

MyConnection::~MyConnection() {
  if (exchange_) exchange_->end_all();
}

void MyConnection::fail(MyClientFailure failure) {
  const unsigned int code = failure.code();
  // A killed session says so with one last error packet before the server closes it.
  if (my_is_client_error(code) || code == ER_CONNECTION_KILLED) broken_ = true;
  switch (exchange_ ? exchange_->cut_reason() : MyCutReason::None) {
    case MyCutReason::Deadline:
      broken_ = true;
      throw reply_deadline_failure(reply_deadline_, code);
    case MyCutReason::Cancel:
      broken_ = true;
      throw MyClientFailure(SqlClientError{SqlClientErrorKind::Other,
                                           "the statement was cancelled: the server did not take the "
                                           "cancel, so its connection was closed",
                                           std::nullopt},
                            code);
    case MyCutReason::None:
      break;
  }
  if (my_is_link_lost(code)) {
    SqlClientError error = failure.client();
    error.kind = SqlClientErrorKind::Io;
    throw MyClientFailure(std::move(error), code);
  }
  throw std::move(failure);
}

void MyConnection::fail() { fail(my_failure_of(conn_.get())); }

void MyConnection::fail_reading_rows(MyClientFailure failure) {
  broken_ = true;
  if (!my_is_link_lost(failure.code()) || (exchange_ && exchange_->cut_reason() != MyCutReason::None)) {
    fail(std::move(failure));
  }
  // Connector/C reports a row past its packet limit as a lost connection, and closes it.
  SqlClientError error = failure.client();
  error.kind = SqlClientErrorKind::Io;
  error.message += fmt::format(
      " while reading a row: the server closed the connection, or sent a row larger than the {} bytes one "
      "row may take (the connection's value cap, at least {} bytes; raise maxValueBytes in the "
      "connection's options for longer rows)",
      std::max(max_value_bytes_, kPacketFloor), kPacketFloor);
  throw MyClientFailure(std::move(error), failure.code(), true);
}

void MyConnection::check_cell(unsigned long length) const {
  if (length > max_value_bytes_) throw value_cap_failure(max_value_bytes_);
}

void MyConnection::check_rows(const ResultRows& rows) const {
  if (rows.held_bytes() > max_result_bytes_) throw result_cap_failure(max_result_bytes_);
}

MyOutcome MyConnection::run(MyWaitBound bound, const std::string& sql, const ParamList& params,
                            const ParamDescriptors* descriptors, ResultRows& rows, const MyRowHook& after_row,
                            const std::function<void()>& kill) {
  touch();
  const MyReplyWatch watch(exchange_, reply_deadline_, bound);
  // Without values the text protocol runs it: some statements (CREATE PROCEDURE, some SHOW forms)
  // cannot be prepared, and both protocols give the same cells.
  // (A descriptor without its value goes on to the binder, which refuses the mismatch.)
  if (params.empty() && (!descriptors || descriptors->empty())) return run_text(sql, rows, after_row, kill);
  return run_prepared(sql, params, descriptors, rows, after_row, kill);
}

MyOutcome MyConnection::run_binary(MyWaitBound bound, const std::string& sql, ResultRows& rows,
                                   const MyRowHook& after_row, const std::function<void()>& kill) {
  touch();
  const MyReplyWatch watch(exchange_, reply_deadline_, bound);
  return run_prepared(sql, {}, nullptr, rows, after_row, kill);
}

void MyConnection::abandon(const std::function<void()>& kill, const std::function<void()>& release) {
  if (kill) kill();
  release();
  if (mysql_ping(conn_.get()) != 0) broken_ = true;
}

MyOutcome MyConnection::run_text(const std::string& sql, ResultRows& rows, const MyRowHook& after_row,
                                 const std::function<void()>& kill) {
  MYSQL* conn = conn_.get();
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) fail();
  MyOutcome outcome;
  MysqlResPtr result(mysql_use_result(conn));
  if (!result) {
    if (mysql_field_count(conn) != 0) fail();
    outcome.affected_rows = mysql_affected_rows(conn);
    outcome.dropped_results = drain_results();
    return outcome;
  }
  const unsigned count = mysql_num_fields(result.get());
  const MyRowDecoder decoder(mysql_fetch_fields(result.get()), count);
  outcome.columns = decoder.columns();
  try {
    if (after_row) {
      while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        for (unsigned i = 0; i < count; ++i) {
          if (row[i] == nullptr) {
            rows.add_null();
          } else {
            check_cell(lengths[i]);
            decoder.add_bytes(rows, i, std::string_view(row[i], lengths[i]));
          }
        }
        rows.end_row();
        check_rows(rows);
        exchange_->row_taken();
        const ConsumerTime busy(*exchange_);
        after_row(outcome.columns, rows);
      }
    } else {
      read_whole(result.get(), decoder, rows);
    }
  } catch (...) {
    abandon(kill, [&] { result.reset(); });
    throw;
  }
  if (mysql_errno(conn) != 0) fail_reading_rows(my_failure_of(conn));
  result.reset();
  outcome.dropped_results = drain_results();
  return outcome;
}

void MyConnection::read_whole(MYSQL_RES* result, const MyRowDecoder& decoder, ResultRows& rows) {
  const unsigned count = mysql_num_fields(result);
  MyRowsRoom room(count, max_result_bytes_);
  MyDecodeAhead ahead(
      decoder, rows,
      [&](ResultRows& decoded, std::uint64_t row_bytes) {
        check_rows(decoded);
        room.row_added(decoded, row_bytes);
      },
      count, [&] { return exchange_->unread_bytes() >= kReaderBehindBytes; });
  MyRawRows block(count);
  while (!ahead.failed()) {
    const MYSQL_ROW row = mysql_fetch_row(result);
    if (row == nullptr) break;
    const unsigned long* lengths = mysql_fetch_lengths(result);
    for (unsigned i = 0; i < count; ++i) {
      if (row[i] != nullptr) check_cell(lengths[i]);
    }
    block.add_row(row, lengths);
    exchange_->row_taken();
    if (block.full()) {
      // Waiting for the decoder is no stall of the server's.
      const ConsumerTime busy(*exchange_);
      ahead.hand_over(block);
    }
  }
  // A failed fetch breaks the connection whatever was decoded.
  if (mysql_errno(conn_.get()) != 0) return;
  const ConsumerTime busy(*exchange_);
  ahead.finish(block);
}

MyOutcome MyConnection::run_prepared(const std::string& sql, const ParamList& params,
                                     const ParamDescriptors* descriptors, ResultRows& rows,
                                     const MyRowHook& after_row, const std::function<void()>& kill) {
  MyBoundParams bound = my_bind(params, descriptors);
  MysqlStmtPtr stmt(mysql_stmt_init(conn_.get()));
  if (!stmt) fail();
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) fail(my_failure_of(stmt.get()));
  if (mysql_stmt_param_count(stmt.get()) != bound.size()) {
    throw_my_failure(SqlClientErrorKind::Other,
                     "the statement has " + std::to_string(mysql_stmt_param_count(stmt.get())) +
                         " placeholders but " + std::to_string(bound.size()) + " parameters were given");
  }
  if (!bound.empty() && mysql_stmt_bind_param(stmt.get(), bound.binds()) != 0) {
    fail(my_failure_of(stmt.get()));
  }
  if (mysql_stmt_execute(stmt.get()) != 0) fail(my_failure_of(stmt.get()));
  MyOutcome outcome;
  MysqlResPtr meta(mysql_stmt_result_metadata(stmt.get()));
  if (!meta) {
    outcome.affected_rows = mysql_stmt_affected_rows(stmt.get());
    outcome.dropped_results = drain_results(stmt.get());
    return outcome;
  }
  const unsigned count = mysql_num_fields(meta.get());
  const MyRowDecoder decoder(mysql_fetch_fields(meta.get()), count);
  outcome.columns = decoder.columns();
  std::vector<OutColumn> cells(count);
  std::vector<MYSQL_BIND> binds(count);
  for (unsigned i = 0; i < count; ++i) {
    MYSQL_BIND& bind = binds[i];
    std::memset(&bind, 0, sizeof bind);
    OutColumn& cell = cells[i];
    bind.is_null = &cell.is_null;
    bind.error = &cell.error;
    bind.length = &cell.length;
    switch (decoder.form(i)) {
      case MyCellForm::Int:
      case MyCellForm::UInt:
      case MyCellForm::Year:
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &cell.integer;
        bind.is_unsigned = decoder.form(i) != MyCellForm::Int;
        break;
      case MyCellForm::Float:
        bind.buffer_type = MYSQL_TYPE_FLOAT;
        bind.buffer = &cell.real32;
        break;
      case MyCellForm::Double:
        bind.buffer_type = MYSQL_TYPE_DOUBLE;
        bind.buffer = &cell.real;
        break;
      default:
        cell.bytes.resize(kInitialCellBuffer);
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = cell.bytes.data();
        bind.buffer_length = cell.bytes.size();
        break;
    }
  }
  if (mysql_stmt_bind_result(stmt.get(), binds.data()) != 0) fail(my_failure_of(stmt.get()));
  MyRowsRoom room(count, max_result_bytes_);
  // A failed fetch ends the statement on the server: nothing is killed, the connection is dropped.
  bool fetch_failed = false;
  try {
    for (;;) {
      const int status = mysql_stmt_fetch(stmt.get());
      if (status == MYSQL_NO_DATA) break;
      if (status == 1) {
        fetch_failed = true;
        break;
      }
      std::uint64_t row_bytes = 0;
      bool grown = false;
      for (unsigned i = 0; i < count; ++i) {
        OutColumn& cell = cells[i];
        if (cell.is_null) {
          rows.add_null();
          continue;
        }
        switch (decoder.form(i)) {
          case MyCellForm::Int:
          case MyCellForm::UInt:
          case MyCellForm::Year:
            decoder.add_integer(rows, i, cell.integer);
            continue;
          case MyCellForm::Float:
            decoder.add_float(rows, cell.real32);
            continue;
          case MyCellForm::Double:
            decoder.add_double(rows, cell.real);
            continue;
          default:
            break;
        }
        check_cell(cell.length);
        row_bytes += cell.length;
        if (cell.length > binds[i].buffer_length) {
          // A long value: fetched again whole, and the buffer stays that large for later rows.
          cell.bytes.resize(cell.length);
          binds[i].buffer = cell.bytes.data();
          binds[i].buffer_length = cell.bytes.size();
          if (mysql_stmt_fetch_column(stmt.get(), &binds[i], i, 0) != 0) fail(my_failure_of(stmt.get()));
          grown = true;
        }
        decoder.add_bytes(rows, i, std::string_view(cell.bytes.data(), cell.length));
      }
      // The statement fetches into its own copy of the binds, which still names the buffer the
      // growth freed: the later rows go to the grown one only once it is bound again. (Not within
      // the row: binding anew forgets where the row's other values lie.)
      if (grown && mysql_stmt_bind_result(stmt.get(), binds.data()) != 0) fail(my_failure_of(stmt.get()));
      rows.end_row();
      check_rows(rows);
      exchange_->row_taken();
      if (!after_row) room.row_added(rows, row_bytes);
      if (after_row) {
        const ConsumerTime busy(*exchange_);
        after_row(outcome.columns, rows);
      }
    }
  } catch (...) {
    abandon(kill, [&] {
      meta.reset();
      stmt.reset();
    });
    throw;
  }
  if (fetch_failed) fail_reading_rows(my_failure_of(stmt.get()));
  meta.reset();
  mysql_stmt_free_result(stmt.get());
  outcome.dropped_results = drain_results(stmt.get());
  return outcome;
}

std::size_t MyConnection::drain_results() {
  MYSQL* conn = conn_.get();
  std::size_t dropped = 0;
  while (mysql_more_results(conn)) {
    if (mysql_next_result(conn) > 0) {
      broken_ = true;
      fail();
    }
    MysqlResPtr rest(mysql_use_result(conn));
    if (rest) {
      ++dropped;
      while (mysql_fetch_row(rest.get())) {
      }
      if (mysql_errno(conn) != 0) fail_reading_rows(my_failure_of(conn));
    }
  }
  return dropped;
}

std::size_t MyConnection::drain_results(MYSQL_STMT* stmt) {
  std::size_t dropped = 0;
  while (mysql_stmt_more_results(stmt)) {
    if (mysql_stmt_next_result(stmt) > 0) {
      broken_ = true;
      fail(my_failure_of(stmt));
    }
    if (mysql_stmt_field_count(stmt) == 0) continue;
    ++dropped;
    int status = 0;
    while ((status = mysql_stmt_fetch(stmt)) == 0 || status == MYSQL_DATA_TRUNCATED) {
    }
    if (status == 1) fail_reading_rows(my_failure_of(stmt));
  }
  return dropped;
}

std::optional<std::vector<ResultColumn>> MyConnection::describe(const std::string& sql, MyWaitBound bound) {
  touch();
  const MyReplyWatch watch(exchange_, reply_deadline_, bound);
  MysqlStmtPtr stmt(mysql_stmt_init(conn_.get()));
  if (!stmt) fail();
  if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) {
    MyClientFailure failure = my_failure_of(stmt.get());
    if (my_is_client_error(failure.code())) fail(std::move(failure));
    return std::nullopt;
  }
  MysqlResPtr meta(mysql_stmt_result_metadata(stmt.get()));
  if (!meta) return std::nullopt;
  return MyRowDecoder(mysql_fetch_fields(meta.get()), mysql_num_fields(meta.get())).columns();
}

void MyConnection::execute_simple(const std::string& sql) {
  touch();
  const MyReplyWatch watch(exchange_, reply_deadline_, MyWaitBound::EveryWait);
  MYSQL* conn = conn_.get();
  if (mysql_real_query(conn, sql.data(), sql.size()) != 0) fail();
  MysqlResPtr result(mysql_use_result(conn));
  if (result) {
    while (mysql_fetch_row(result.get())) {
    }
  }
  result.reset();
  drain_results();
}

unsigned MyConnection::warning_count() const { return mysql_warning_count(conn_.get()); }

bool MyConnection::ping() {
  if (broken_) return false;
  touch();
  const MyReplyWatch watch(exchange_, reply_deadline_, MyWaitBound::EveryWait);
  if (mysql_ping(conn_.get()) == 0) return true;
  broken_ = true;
  return false;
}

std::optional<std::string> MyConnection::database() const {
  const char* name = conn_->db;
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

void MyConnection::use_database(const std::string& name) {
  if (database() == name) return;
  touch();
  const MyReplyWatch watch(exchange_, reply_deadline_, MyWaitBound::EveryWait);
  if (mysql_select_db(conn_.get(), name.c_str()) != 0) fail();
}

bool MyConnection::transaction_left_open() const {
  unsigned int status = 0;
  if (mariadb_get_infov(conn_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_IN_TRANS) != 0 || (status & SERVER_STATUS_AUTOCOMMIT) == 0;
}

bool MyConnection::reset(const std::optional<std::string>& database) {
  if (broken_) return false;
  try {
    {
      touch();
      const MyReplyWatch watch(exchange_, reply_deadline_, MyWaitBound::EveryWait);
      if (mysql_reset_connection(conn_.get()) != 0) fail();
    }
    if (read_only_) execute_simple("SET SESSION TRANSACTION READ ONLY");
    if (database) use_database(*database);
    return true;
  } catch (const MyClientFailure&) {
    broken_ = true;
    return false;
  }
}

bool MyConnection::is_idle() const {
  if (broken_) return false;
  // An idle session has nothing to say: anything readable is its end (the server closed it
  // after a KILL or a timeout, with or without a last error packet). Costs no round trip.
  pollfd readable{exchange_->socket(), POLLIN, 0};
  if (poll(&readable, 1, 0) != 0) return false;
  unsigned int status = 0;
  if (mariadb_get_infov(conn_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_IN_TRANS) == 0 && !mysql_more_results(conn_.get());
}

std::string MyConnection::tls_version() const {
  const char* version = nullptr;
  if (mariadb_get_infov(conn_.get(), MARIADB_CONNECTION_TLS_VERSION, &version) != 0 || version == nullptr) {
    return "";
  }
  return version;
}

}  // namespace quillmere
