/*
 * Runs a query on an Oracle session and turns each row into an INSERT statement with its values
 * written as SQL literals, passing the statements on in batches. oracle_backup_read drives the
 * fetch loop and sends each cell through oracle_backup_literal, whose empty result for a type it
 * cannot write ends the read with an error. A raised stop flag or a batch receiver that answers
 * false ends the read early with the count so far, not with an error. oracle_backup_read_request
 * wraps the same read as a job for a worker's session and delivers the count or the error through
 * a promise.
 */
#include "providers/database/oracle/oracle_backup_reads.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "providers/database/oracle/oracle_error_mapping.h"
#include "providers/database/oracle/oracle_worker_internal.h"
#include "support/error/oracle_backup_errors.h"
#include "support/sql/sql_literal.h"

namespace quillmere {

namespace {

// NUMBER holds magnitudes from 1e-130 to below 1e126; a BINARY_DOUBLE outside that range cannot be
// written as a plain number that restores it.
bool fits_number(double value) {
  // Zero is let through separately because it lies below the lower bound. 1e125 fits and 1e126
  // does not.
  const double magnitude = std::fabs(value);
  return magnitude == 0 || (magnitude >= 1e-130 && magnitude < 1e126);
}

// The shortest digits that read back as the same double, written out without an exponent
// (1.5e20 as 150000000000000000000, 2.5e-3 as 0.0025).
std::string plain_decimal(double value) {
  // The shortest scientific form of a double takes at most 24 characters, so 64 is ample. to_chars
  // writes no closing zero, hence the use of its end pointer.
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  // Collects the digits without sign or point, so "-1.5e+20" gives "15".
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is stepped over, while a minus is kept as
  // part of the number.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  // The decimal point goes after digit number exponent + 1.
  const int point = exponent + 1;
  std::string out = negative ? "-" : "";
  // The point lies before the first digit. For 2.5e-03 the exponent is -3 and `point` is -2, so
  // two zeros go in between: 0.0025.
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // The point lies at or after the last digit, so zeros fill the gap: 1.5e+20 has point 21 and
    // two digits, which takes 19 zeros.
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // The point falls inside the digits: 1.25e+01 has digits 125 and point 2, giving 12.5.
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// A BINARY_DOUBLE or widened BINARY_FLOAT value as a literal; outside NUMBER's range the shortest
// exponent form as a BINARY_DOUBLE literal (1.5e200d), which restores it.
std::string double_literal(double value) {
  // NaN and the infinities have no digits, so they must be handled before either number form is
  // tried.
  if (std::isnan(value)) return "binary_double_nan";
  if (std::isinf(value)) return value > 0 ? "binary_double_infinity" : "-binary_double_infinity";
  if (fits_number(value)) return plain_decimal(value);
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string text(buffer, end);
  // Drops only the plus sign, so 1.5e+200 becomes 1.5e200; a negative exponent stays as it is.
  if (const std::size_t plus = text.find("e+"); plus != std::string::npos) text.erase(plus + 1, 1);
  return text + "d";
}

std::string hex_literal(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "HEXTORAW('";
  for (std::uint8_t byte : bytes) {
    // High half first, and always two digits per byte: 0x0F gives 0F.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text + "')";
}

// Padded to fixed widths, as in 2024-03-05 07:08:09, to match the format masks that
// oracle_backup_literal writes beside it.
std::string date_text(const OracleTimestamp& t) {
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

// A read without a stop flag can never be stopped this way.
bool stopped(const OracleBackupRead& read) { return read.stop && read.stop->load(); }

}  // namespace

std::string quote_oracle_string_literal(std::string_view text) {
  return sql_string_literal(SqlStyle::Other, text);
}

// Names a column's type for the error messages of oracle_backup_read; it plays no part in the SQL.
// For the interval types, `precision` is that of the leading field.
std::string oracle_backup_type_label(const OracleColumnType& type) {
  switch (type.type) {
    case OracleType::Varchar2:
      return fmt::format("Varchar2({})", type.size);
    case OracleType::Nvarchar2:
      return fmt::format("NVarchar2({})", type.size);
    case OracleType::Char:
      return fmt::format("Char({})", type.size);
    case OracleType::Nchar:
      return fmt::format("NChar({})", type.size);
    case OracleType::Rowid:
      return "Rowid";
    case OracleType::Raw:
      return fmt::format("Raw({})", type.size);
    case OracleType::BinaryFloat:
      return "BinaryFloat";
    case OracleType::BinaryDouble:
      return "BinaryDouble";
    case OracleType::Number:
      return fmt::format("Number({}, {})", type.precision, type.scale);
    case OracleType::Float:
      return fmt::format("Float({})", type.precision);
    case OracleType::Date:
      return "Date";
    case OracleType::Timestamp:
      return fmt::format("Timestamp({})", type.fractional_precision);
    case OracleType::TimestampTz:
      return fmt::format("TimestampTZ({})", type.fractional_precision);
    case OracleType::TimestampLtz:
      return fmt::format("TimestampLTZ({})", type.fractional_precision);
    case OracleType::IntervalDs:
      return fmt::format("IntervalDS({}, {})", type.precision, type.fractional_precision);
    case OracleType::IntervalYm:
      return fmt::format("IntervalYM({})", type.precision);
    case OracleType::Clob:
      return "CLOB";
    case OracleType::Nclob:
      return "NCLOB";
    case OracleType::Blob:
      return "BLOB";
    case OracleType::Bfile:
      return "BFILE";
    case OracleType::RefCursor:
      return "RefCursor";
    case OracleType::Boolean:
      return "Boolean";
    case OracleType::Object:
      // The client interface does not carry the object type's name.
      return "Object";
    case OracleType::Long:
      return "Long";
    case OracleType::LongRaw:
      return "LongRaw";
    case OracleType::Json:
      return "Json";
    case OracleType::XmlType:
      return "Xml";
    case OracleType::NativeInt:
      return "Int64";
    case OracleType::NativeUint:
      return "UInt64";
  }
  return "Unknown";
}

std::optional<std::string> oracle_backup_literal(const OracleColumnType& type, const OracleValue& value) {
  // The type is checked before the value, so a column of an unsupported type is refused even where
  // its value is NULL. Otherwise a backup would fail or pass depending on the data. A type added
  // here also needs its case in the second switch.
  switch (type.type) {
    case OracleType::Varchar2:
    case OracleType::Char:
    case OracleType::Nvarchar2:
    case OracleType::Nchar:
    case OracleType::Number:
    case OracleType::Float:
    case OracleType::NativeInt:
    case OracleType::NativeUint:
    case OracleType::BinaryFloat:
    case OracleType::BinaryDouble:
    case OracleType::Raw:
    case OracleType::Date:
    case OracleType::Timestamp:
      break;
    default:
      return std::nullopt;
  }
  if (value.is_null()) return std::string("NULL");
  switch (type.type) {
    case OracleType::Varchar2:
    case OracleType::Char:
      return quote_oracle_string_literal(value.read_text());
    case OracleType::Nvarchar2:
    case OracleType::Nchar:
      // The N prefix makes it a national character literal, matching the column's character set.
      return "N" + quote_oracle_string_literal(value.read_text());
    case OracleType::BinaryFloat:
    case OracleType::BinaryDouble:
      return double_literal(value.read_double());
    case OracleType::Raw:
      return hex_literal(value.read_bytes());
    case OracleType::Date:
      return "TO_DATE('" + date_text(value.read_timestamp()) + "', 'YYYY-MM-DD HH24:MI:SS')";
    case OracleType::Timestamp: {
      const OracleTimestamp t = value.read_timestamp();
      // The fraction is in nanoseconds and must be padded to nine digits: 1000 ns is .000001000,
      // whereas an unpadded .1000 would mean a tenth of a second.
      return fmt::format("TO_TIMESTAMP('{}.{:09}', 'YYYY-MM-DD HH24:MI:SS.FF9')", date_text(t), t.fsecond);
    }
    default:  // the numbers, as the client's decimal text
      return value.read_text();
  }
}

// Returns the number of rows turned into statements. Failures to run the query, to fetch or to
// write a column are thrown as application errors, and the batch gathered up to then is not sent.
std::uint64_t oracle_backup_read(OracleSession& session, const OracleBackupRead& read) {
  std::unique_ptr<OracleStatement> statement;
  std::vector<OracleColumnInfo> columns;
  try {
    statement = session.prepare(read.statement);
    statement->execute();
    columns = statement->query_info();
  } catch (const OracleDriverError& error) {
    throw map_statement_error(error.what(), "Backup data query failed");
  }
  // A batch size of 0 is treated as 1; otherwise the equality test after each row would never
  // match and everything would pile up in one batch.
  const std::size_t batch_size = std::max<std::size_t>(read.batch_size, 1);
  OracleBackupBatch batch;
  batch.reserve(batch_size);
  std::uint64_t rows_read = 0;
  // Ends the read with what was gathered: sent when it holds any statement.
  auto finish = [&] {
    // The receiver's answer is ignored here because the read ends either way.
    if (!batch.empty()) read.send_batch(std::move(batch));
    return rows_read;
  };

  std::vector<OracleRow> fetched;
  std::size_t next = 0;
  for (;;) {
    std::optional<std::string> fetch_error;
    // Fetches only once all rows of the previous array are used up.
    if (next == fetched.size()) {
      try {
        fetched = statement->fetch_rows(kOracleFetchArraySize);
        next = 0;
      } catch (const OracleDriverError& error) {
        // Held back, not thrown, so that the stop flag is looked at first: stopping a read may
        // break the running fetch, and that error should then count as a normal end.
        fetch_error = error.what();
      }
      if (!fetch_error && fetched.empty()) return finish();
    }
    if (stopped(read)) return finish();
    // Must come before the row access below, because after a failed fetch `next` still points past
    // the last row.
    if (fetch_error) throw oracle_backup_fetch_error(*fetch_error);

    const OracleRow& row = fetched[next++];
    std::string values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const OracleColumnInfo& column = columns[i];
      if (i >= row.size()) throw oracle_backup_missing_column_error(i, column.name);
      std::optional<std::string> literal;
      try {
        literal = oracle_backup_literal(column.type, row[i]);
      } catch (const OracleDriverError& error) {
        // Adds the column's name and type, which the driver's own message does not have.
        throw oracle_backup_read_column_error(column.name, oracle_backup_type_label(column.type),
                                              error.what());
      }
      if (!literal) {
        throw oracle_backup_unsupported_column_error(column.name, oracle_backup_type_label(column.type));
      }
      if (i > 0) values += ", ";
      values += *literal;
    }
    // There is no column list, so the query must return the columns in the target table's order.
    // The target goes into the text unchanged.
    batch.push_back("INSERT INTO " + read.target + " VALUES (" + values + ")");
    ++rows_read;
    if (batch.size() == batch_size) {
      // The exchange hands over the full batch and leaves a fresh empty one, which needs its space
      // reserved again. When the receiver declines, the count still includes the batch just
      // offered.
      if (!read.send_batch(std::exchange(batch, {}))) return rows_read;
      batch.reserve(batch_size);
    }
  }
}

OracleBackupReadRequest oracle_backup_read_request(OracleBackupRead read, std::promise<std::uint64_t> reply) {
  // Shared because both handlers below need the one promise. Only one of them may answer, since a
  // promise can be set only once.
  auto answer = std::make_shared<std::promise<std::uint64_t>>(std::move(reply));
  auto request = std::make_shared<OracleBackupRead>(std::move(read));
  OracleBackupReadRequest worker_request;
  worker_request.serve = [answer, request](OracleWorkerSession& worker) {
    // Registered without a query id, so that closing the connection can break the read.
    worker.registry.begin_statement(worker.registry.take_statement_id(), worker.session, std::nullopt);
    OracleCancelOutcomeCode outcome = OracleCancelOutcomeCode::Completed;
    std::exception_ptr failure;
    std::uint64_t rows = 0;
    try {
      rows = oracle_backup_read(*worker.session, *request);
    } catch (const AppError& error) {
      // This one kind of error counts as a cancelled statement, not a failed one; the caller
      // receives the exception in both cases.
      outcome = error.is(AppErrorKind::QUERY_002) ? OracleCancelOutcomeCode::Cancelled
                                                  : OracleCancelOutcomeCode::Failed;
      failure = std::current_exception();
    }
    // The statement is unregistered before the answer goes out, so a caller that has its result no
    // longer finds this read registered.
    const bool break_sent = worker.registry.end_statement();
    if (failure) {
      answer->set_exception(failure);
    } else {
      answer->set_value(rows);
    }
    // Done after answering, so the caller does not wait for it. If a pending break cannot be
    // cleared, the session is marked as being in an unknown state.
    if (!drain_pending_break(*worker.session, break_sent, outcome)) worker.unknown_state.store(true);
  };
  // Used in place of `serve` when the request is turned away, so the waiting caller gets an error
  // and is not left without an answer.
  worker_request.refuse = [answer](AppError error) { answer->set_exception(std::make_exception_ptr(error)); };
  return worker_request;
}

}  // namespace quillmere
