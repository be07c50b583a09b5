#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "support/crypto/secret_text.h"

namespace quillmere {

// The narrow interface through which the Oracle provider reaches the Oracle client. The program
// runs it on the ODPI-C adapter (odpi_driver.cpp); tests run it on a scripted fake. Everything
// above this interface (the worker thread, loading, conversion) is the provider's own.
//
// Threads: a session and its statements are used only by the thread that opened the session,
// except `OracleSession::break_execution`, which may be called from any thread at any time, also
// while the session's own thread is blocked inside a call. The process-level calls are
// serialised by the caller (under the loaded-client lock).

// A failure of the client or of the adapter. `what()` is the display text the provider shows
// behind its own prefix: "OCI Error: {}" for the server's and client's ORA- errors, "DPI Error:
// {}" for the wrapper's own DPI- errors, or the adapter's text (for example "invalid type
// conversion from raw to timestamp").
class OracleDriverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fetched value larger than the session's value cap: it was not read.
class OracleValueCapError : public OracleDriverError {
 public:
  explicit OracleValueCapError(std::uint64_t cap)
      : OracleDriverError("value larger than the value cap"), cap_(cap) {}
  std::uint64_t cap() const { return cap_; }

 private:
  std::uint64_t cap_;
};

// The client's text for a round trip that outlived the session's call timeout starts with this.
inline constexpr char kOracleCallTimeoutCode[] = "DPI-1067";

// The client's version numbers.
struct OracleClientVersion {
  int version = 0;
  int release = 0;
  int update = 0;
  int port_release = 0;
  int port_update = 0;

  bool operator==(const OracleClientVersion&) const = default;
};

// The column types the client reports, in the client's own order.
enum class OracleType : std::uint8_t {
  Varchar2,
  Nvarchar2,
  Char,
  Nchar,
  Rowid,
  Raw,
  BinaryFloat,
  BinaryDouble,
  Number,
  Float,
  Date,
  Timestamp,
  TimestampTz,
  TimestampLtz,
  IntervalDs,
  IntervalYm,
  Clob,
  Nclob,
  Blob,
  Bfile,
  RefCursor,
  Boolean,
  Object,
  Long,
  LongRaw,
  Json,
  XmlType,
  NativeInt,   // the client's internal signed 64-bit integer
  NativeUint,  // the client's internal unsigned 64-bit integer
};

// One column's type with the parameters the conversions read.
struct OracleColumnType {
  OracleType type = OracleType::Varchar2;
  // NUMBER and FLOAT precision; INTERVAL DAY's leading and INTERVAL YEAR's precision.
  std::int16_t precision = 0;
  // NUMBER scale (a NUMBER without one reports 0).
  std::int8_t scale = 0;
  // Fractional-second precision of TIMESTAMP and INTERVAL DAY TO SECOND.
  std::uint8_t fractional_precision = 0;
  // Size of the character and RAW types.
  std::uint32_t size = 0;

  bool operator==(const OracleColumnType&) const = default;
};

struct OracleColumnInfo {
  std::string name;
  OracleColumnType type;
  bool nullable = true;

  bool operator==(const OracleColumnInfo&) const = default;
};

// A date and time as the client holds it; the offset is meaningful for the zoned types only.
struct OracleTimestamp {
  std::int16_t year = 1;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t fsecond = 0;  // nanoseconds
  std::int8_t tz_hour_offset = 0;
  std::int8_t tz_minute_offset = 0;

  bool operator==(const OracleTimestamp&) const = default;
};

// INTERVAL DAY TO SECOND: every part carries the interval's sign.
struct OracleIntervalDs {
  std::int32_t days = 0;
  std::int32_t hours = 0;
  std::int32_t minutes = 0;
  std::int32_t seconds = 0;
  std::int32_t fseconds = 0;  // nanoseconds

  bool operator==(const OracleIntervalDs&) const = default;
};

// INTERVAL YEAR TO MONTH: both parts carry the interval's sign.
struct OracleIntervalYm {
  std::int32_t years = 0;
  std::int32_t months = 0;

  bool operator==(const OracleIntervalYm&) const = default;
};

// A value the client could not hand over; every read of it fails with this text.
struct OracleUnreadable {
  std::string text;
  bool operator==(const OracleUnreadable&) const = default;
};

// A fetched value in the form the client delivered it. Text covers every value the client
// renders as text: the character types, ROWID, NUMBER's decimal text, whole character LOBs,
// JSON and XMLTYPE texts. Bytes covers RAW and the whole content of BLOB and BFILE values.
// Double covers BINARY_FLOAT (widened) and BINARY_DOUBLE. Object stands for REF CURSOR and
// object values, which are never read.
struct OracleNull {
  bool operator==(const OracleNull&) const = default;
};
struct OracleOpaque {
  bool operator==(const OracleOpaque&) const = default;
};
using OracleValueData =
    std::variant<OracleNull, std::string, std::vector<std::uint8_t>, double, std::int64_t, std::uint64_t,
                 bool, OracleTimestamp, OracleIntervalDs, OracleIntervalYm, OracleOpaque, OracleUnreadable>;

// One fetched value with the fallible reads the conversions use. A read of a form the value is
// not held in fails with the client's conversion text, as the client's own reads do.
class OracleValue {
 public:
  OracleValue() = default;
  OracleValue(OracleValueData data) : data_(std::move(data)) {}  // NOLINT: implicit by design

  const OracleValueData& data() const { return data_; }
  bool is_null() const { return std::holds_alternative<OracleNull>(data_); }

  // The value as text: texts as they are, the integers in decimal. Throws OracleDriverError.
  std::string read_text() const;
  std::vector<std::uint8_t> read_bytes() const;
  double read_double() const;
  OracleTimestamp read_timestamp() const;
  OracleIntervalDs read_interval_ds() const;
  OracleIntervalYm read_interval_ym() const;
  // None when the value is not held as a boolean.
  std::optional<bool> read_bool() const;

  bool operator==(const OracleValue&) const = default;

 private:
  OracleValueData data_;
};

using OracleRow = std::vector<OracleValue>;

// The six forms a parameter binds as.
struct OracleBindNull {  // a NULL of type VARCHAR2(1)
  bool operator==(const OracleBindNull&) const = default;
};
struct OracleBindNumber {  // NUMBER
  std::variant<std::int64_t, double> value;
  bool operator==(const OracleBindNumber&) const = default;
};
struct OracleBindText {  // NVARCHAR2 of the text's length
  std::string text;
  bool operator==(const OracleBindText&) const = default;
};
struct OracleBindRaw {  // RAW of the bytes' length
  std::vector<std::uint8_t> bytes;
  bool operator==(const OracleBindRaw&) const = default;
};
struct OracleBindDate {  // TIMESTAMP(0)
  std::chrono::year_month_day date;
  bool operator==(const OracleBindDate&) const = default;
};
struct OracleBindTimestampTz {  // TIMESTAMP(9) WITH TIME ZONE
  std::chrono::local_time<std::chrono::nanoseconds> local;
  std::chrono::minutes utc_offset{0};
  bool operator==(const OracleBindTimestampTz&) const = default;
};
using OracleBindValue = std::variant<OracleBindNull, OracleBindNumber, OracleBindText, OracleBindRaw,
                                     OracleBindDate, OracleBindTimestampTz>;
using OracleBindList = std::vector<OracleBindValue>;

// What a session is opened with. Empty user or password are passed to the client as none. The
// password is wiped when the credentials go away.
struct OracleCredentials {
  ~OracleCredentials() { wipe_text(password); }

  std::string user;
  std::string password;
  std::string connect_string;
};

// The largest number of rows one fetch_rows call asks for.
inline constexpr std::uint32_t kOracleFetchArraySize = 100;

// One prepared statement of a session; released when destroyed. Every call throws
// OracleDriverError on failure.
class OracleStatement {
 public:
  virtual ~OracleStatement() = default;
  // Binds the value at `position`, counted from 1.
  virtual void bind(std::uint32_t position, const OracleBindValue& value) = 0;
  // Executes in the default mode (nothing is committed by the client).
  virtual void execute() = 0;
  // The result set's columns, in order; empty for a statement without one.
  virtual std::vector<OracleColumnInfo> query_info() = 0;
  // Up to `max_rows` (at most kOracleFetchArraySize) further rows; an empty list at the end.
  virtual std::vector<OracleRow> fetch_rows(std::uint32_t max_rows) = 0;
  // Rows affected by the executed statement.
  virtual std::uint64_t row_count() = 0;
};

// One server session, opened in the client's threaded mode; closed when the last reference goes.
class OracleSession {
 public:
  virtual ~OracleSession() = default;
  virtual std::unique_ptr<OracleStatement> prepare(const std::string& sql) = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  // Interrupts the call the session's thread is blocked in, which then fails with ORA-01013; sent
  // while nothing runs, the break stays pending on the session and fails its next round trip.
  // The one call allowed from any thread.
  virtual void break_execution() = 0;
  // Every later round trip that takes longer than `timeout` is interrupted and fails with the
  // client's call-timeout error (its text holds kOracleCallTimeoutCode); zero: no limit.
  virtual void set_call_timeout(std::chrono::milliseconds timeout) = 0;
  // A LOB value larger than `bytes` is not read: the fetch throws OracleValueCapError.
  virtual void set_value_cap(std::uint64_t bytes) = 0;
};

// The process-level side of the client: one context per process, created once.
class OracleDriver {
 public:
  virtual ~OracleDriver() = default;
  // Whether this process's context has been created (by anyone).
  virtual bool context_exists() const = 0;
  // Loads the client library from `lib_dir` and creates the context; `config_dir`, when given, is
  // the client's configuration folder (where its sqlnet.ora is read). Throws OracleDriverError
  // with the display text, e.g. "DPI Error: DPI-1047: Cannot locate a 64-bit Oracle Client
  // library: ...".
  virtual void create_context(const std::string& lib_dir, const std::optional<std::string>& config_dir) = 0;
  // The loaded client's version; throws when there is no context or the client cannot say.
  virtual OracleClientVersion client_version() const = 0;
  // Opens a session in threaded mode on the existing context.
  virtual std::shared_ptr<OracleSession> connect(const OracleCredentials& credentials) = 0;
};

// The adapter this build carries: the ODPI-C adapter, or, in a build without ODPI-C, one whose
// create_context fails with "this build has no Oracle client adapter (built without ODPI-C)".
// One per process.
std::shared_ptr<OracleDriver> oracle_client_adapter();

}  // namespace quillmere
