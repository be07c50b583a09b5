// The Oracle client interface on ODPI-C, which loads the client library at run time.
#include "providers/database/oracle/odpi_driver.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "providers/database/oracle/oracle_client_loading.h"

namespace quillmere {
namespace {

// The name the client reports for this program's sessions.
constexpr char kDriverName[] = "quillmere";
// The size of a LONG, LONG RAW, XMLTYPE or JSON text fetch buffer: past the basic buffer size
// ODPI-C grows it as needed.
constexpr std::uint32_t kLongBufferSize = 64 * 1024;

// ODPI-C keeps error details for the calling thread, so this must run on the thread whose call
// failed and before that thread makes another ODPI-C call. The text is copied into the result, so
// nothing points into ODPI-C's error buffer afterwards.
std::string context_error(const dpiContext* context) {
  dpiErrorInfo info{};
  dpiContext_getError(context, &info);
  return odpi_display_text(info);
}

[[noreturn]] void fail(const dpiContext* context) { throw OracleDriverError(context_error(context)); }

// Used around ODPI-C calls that return a status: 0 is success and a negative value is failure,
// which becomes an OracleDriverError carrying the client's text.
void check(const dpiContext* context, int status) {
  if (status < 0) fail(context);
}

// How a column of each type is fetched.
dpiNativeTypeNum fetch_native(OracleType type) {
  // The form picked here decides both the buffer define() allocates and the dpiData getter
  // odpi_value uses, so a new type needs a matching case in both places.
  switch (type) {
    case OracleType::Rowid:
      return DPI_NATIVE_TYPE_ROWID;
    case OracleType::BinaryFloat:
      return DPI_NATIVE_TYPE_FLOAT;
    case OracleType::BinaryDouble:
      return DPI_NATIVE_TYPE_DOUBLE;
    case OracleType::NativeInt:
      return DPI_NATIVE_TYPE_INT64;
    case OracleType::NativeUint:
      return DPI_NATIVE_TYPE_UINT64;
    case OracleType::Date:
    case OracleType::Timestamp:
    case OracleType::TimestampTz:
    case OracleType::TimestampLtz:
      return DPI_NATIVE_TYPE_TIMESTAMP;
    case OracleType::IntervalDs:
      return DPI_NATIVE_TYPE_INTERVAL_DS;
    case OracleType::IntervalYm:
      return DPI_NATIVE_TYPE_INTERVAL_YM;
    // LOB columns arrive as locators; their content takes further calls, made in read_lob for each
    // value.
    case OracleType::Clob:
    case OracleType::Nclob:
    case OracleType::Blob:
    case OracleType::Bfile:
      return DPI_NATIVE_TYPE_LOB;
    case OracleType::RefCursor:
      return DPI_NATIVE_TYPE_STMT;
    case OracleType::Boolean:
      return DPI_NATIVE_TYPE_BOOLEAN;
    case OracleType::Object:
      return DPI_NATIVE_TYPE_OBJECT;
    default:  // the character types, RAW, NUMBER and FLOAT (as decimal text), LONG, JSON, XMLTYPE
      return DPI_NATIVE_TYPE_BYTES;
  }
}

// Decides whether bytes become a string or a byte vector. It is consulted only for values that
// arrive as bytes or LOBs, so the default also answers true for NUMBER, which is fetched as text.
bool is_character(OracleType type) {
  switch (type) {
    case OracleType::Raw:
    case OracleType::LongRaw:
    case OracleType::Blob:
    case OracleType::Bfile:
      return false;
    default:
      return true;
  }
}

// Reads a whole LOB in one call: ask its size, ask how many bytes that size may need, allocate,
// read, then trim. Client failures come back as an unreadable value so the rest of the row
// survives, while exceeding the cap throws. The locator belongs to the column's variable and is
// not released here.
OracleValue read_lob(const OracleColumnType& type, dpiLob* lob, const dpiContext* context,
                     std::uint64_t value_cap) {
  std::uint64_t size = 0;
  std::uint64_t buffer_size = 0;
  // The size counts characters for CLOB and NCLOB but bytes for BLOB and BFILE, so the buffer size
  // has to be asked for separately. It is this byte figure that the cap is compared with.
  if (dpiLob_getSize(lob, &size) < 0 || dpiLob_getBufferSize(lob, size, &buffer_size) < 0) {
    return OracleValueData(OracleUnreadable{context_error(context)});
  }
  // Refused before the buffer is made: a server's LOB cannot make the process grow past the cap.
  if (buffer_size > value_cap) throw OracleValueCapError(value_cap);
  std::string buffer(buffer_size, '\0');
  std::uint64_t length = buffer_size;
  // LOB offsets start at 1. An empty LOB skips the read altogether and ends as an empty value, not
  // as NULL.
  if (size > 0 && dpiLob_readBytes(lob, 1, size, buffer.data(), &length) < 0) {
    return OracleValueData(OracleUnreadable{context_error(context)});
  }
  // `length` went in as the room available and came back as the bytes written, which may be fewer
  // for text, so the unused tail of zero bytes is cut off.
  buffer.resize(size > 0 ? length : 0);
  if (is_character(type.type)) return OracleValueData(std::move(buffer));
  return OracleValueData(std::vector<std::uint8_t>(buffer.begin(), buffer.end()));
}

// The var and its buffers of one defined column.
struct DefinedColumn {
  OracleColumnInfo info;
  // Kept with the column because odpi_value must read each dpiData in exactly the form its
  // variable was created with.
  dpiNativeTypeNum native = DPI_NATIVE_TYPE_BYTES;
  // One reference owned by the statement and released in its destructor. The struct itself
  // releases nothing, which is why it can be copied into the vector.
  dpiVar* var = nullptr;
  // Points into the memory of `var`, one element per row of the fetch array, and is valid only as
  // long as `var` is.
  dpiData* data = nullptr;
};

// One prepared statement, used in the order bind, execute, then query_info and fetch_rows.
// execute() creates a variable for each result column, fetch_rows() has the client fill those
// variables, and odpi_value copies the values out. It owns the statement handle and the variables
// in columns_ and binds_, but only borrows the context and the connection.
class OdpiStatement : public OracleStatement {
 public:
  // `value_cap` is the session's, which outlives its statements.
  OdpiStatement(const dpiContext* context, dpiConn* conn, dpiStmt* stmt, const std::uint64_t& value_cap)
      : context_(context), conn_(conn), stmt_(stmt), value_cap_(value_cap) {}
  // Gives back each reference taken by define(), bind_var() and prepare(). This also covers a
  // statement whose bind or execute threw halfway, because variables are recorded before the next
  // call that can fail.
  ~OdpiStatement() override {
    for (auto& column : columns_) dpiVar_release(column.var);
    for (dpiVar* var : binds_) dpiVar_release(var);
    dpiStmt_release(stmt_);
  }

  // The variant's current alternative selects the bind_one overload, so a new alternative does not
  // compile until it has one. Positions start at 1.
  void bind(std::uint32_t position, const OracleBindValue& value) override {
    std::visit([&](const auto& v) { bind_one(position, v); }, value);
  }

  // The default mode does not commit, so changes wait for the session's commit(). `count` is the
  // number of result columns; it is 0 for a statement that is no query, and then nothing is
  // defined and query_info() is empty.
  void execute() override {
    std::uint32_t count = 0;
    check(context_, dpiStmt_execute(stmt_, DPI_MODE_EXEC_DEFAULT, &count));
    for (std::uint32_t position = 1; position <= count; ++position) define(position);
  }

  // Answers from what define() recorded, without asking the client, so it is empty until execute()
  // has run.
  std::vector<OracleColumnInfo> query_info() override {
    std::vector<OracleColumnInfo> info;
    info.reserve(columns_.size());
    for (const auto& column : columns_) info.push_back(column.info);
    return info;
  }

  // Returns at most max_rows rows and never more than one fetch array. An empty result means the
  // end of the data, which is why `more` is not passed on. The values are copied out before
  // returning, since the next fetch reuses the same buffers.
  std::vector<OracleRow> fetch_rows(std::uint32_t max_rows) override {
    std::uint32_t first = 0;
    std::uint32_t fetched = 0;
    int more = 0;
    check(context_,
          dpiStmt_fetchRows(stmt_, std::min(max_rows, kOracleFetchArraySize), &first, &fetched, &more));
    std::vector<OracleRow> rows(fetched);
    for (std::uint32_t i = 0; i < fetched; ++i) {
      rows[i].reserve(columns_.size());
      for (auto& column : columns_) {
        // `first` is where this call's rows begin in the column buffers. When fewer rows are asked
        // for than the client has buffered, it is not 0: after a call that took 10 rows, the next
        // one may start at index 10.
        rows[i].push_back(
            odpi_value(column.info.type, column.native, column.data[first + i], context_, value_cap_));
      }
    }
    return rows;
  }

  // After an INSERT, UPDATE or DELETE this is the number of rows affected; for a query it is the
  // number fetched so far.
  std::uint64_t row_count() override {
    std::uint64_t count = 0;
    check(context_, dpiStmt_getRowCount(stmt_, &count));
    return count;
  }

 private:
  // Prepares one result column: describe it, choose its fetch form and buffer size, create the
  // variable and attach it to the statement. It has to happen after execution, when the columns
  // are known, and before the first fetch.
  void define(std::uint32_t position) {
    dpiQueryInfo query{};
    check(context_, dpiStmt_getQueryInfo(stmt_, position, &query));
    DefinedColumn column;
    // The client's name comes with a length and need not end in a zero byte, so the length must be
    // used.
    column.info.name.assign(query.name, query.nameLength);
    column.info.type = odpi_column_type(query.typeInfo);
    column.info.nullable = query.nullOk != 0;
    column.native = fetch_native(column.info.type.type);
    dpiOracleTypeNum oracle_type = query.typeInfo.oracleTypeNum;
    // A type this adapter does not list (VECTOR, and whatever comes later) is fetched in the form
    // the client chooses for it and shown as a placeholder, so the rest of the row still reads.
    if (column.info.type.type == OracleType::Object && oracle_type != DPI_ORACLE_TYPE_OBJECT)
      column.native = query.typeInfo.defaultNativeTypeNum;
    std::uint32_t size = query.typeInfo.clientSizeInBytes;
    // These three keep their own Oracle type and only replace the reported size with 65536 bytes.
    // JSON, below, replaces the type as well, to match the bytes form that fetch_native gives it.
    if (column.info.type.type == OracleType::Long || column.info.type.type == OracleType::LongRaw ||
        column.info.type.type == OracleType::XmlType) {
      size = kLongBufferSize;
    } else if (column.info.type.type == OracleType::Json) {
      // Fetched as its text.
      oracle_type = DPI_ORACLE_TYPE_LONG_VARCHAR;
      size = kLongBufferSize;
    }
    // The variable holds kOracleFetchArraySize rows, the same number prepare() sets as the
    // statement's fetch array size. The two must stay equal, or a fetch could bring more rows than
    // the buffers hold.
    check(context_, dpiConn_newVar(conn_, oracle_type, column.native, kOracleFetchArraySize, size, 1, 0,
                                   query.typeInfo.objectType, &column.var, &column.data));
    // Recorded before dpiStmt_define, so that the destructor still releases the variable when that
    // call fails.
    columns_.push_back(column);
    check(context_, dpiStmt_define(stmt_, position, column.var));
  }

  // ODPI-C creates a variable of its own and copies the value into it, so callers may pass a
  // dpiData that lives on their stack.
  void bind_data(std::uint32_t position, dpiNativeTypeNum native, dpiData& data) {
    check(context_, dpiStmt_bindValueByPos(stmt_, position, native, &data));
  }

  // A var of its own for the forms bindValueByPos would bind under another type.
  void bind_var(std::uint32_t position, dpiOracleTypeNum oracle_type, dpiNativeTypeNum native,
                std::uint32_t size, const std::function<void(dpiVar*, dpiData*)>& fill) {
    dpiVar* var = nullptr;
    dpiData* data = nullptr;
    // A single-element variable, which is why fillers write to element 0. The size is raised to at
    // least 1 because empty text and timestamps both arrive here with size 0.
    check(context_, dpiConn_newVar(conn_, oracle_type, native, 1, std::max<std::uint32_t>(size, 1), 1, 0,
                                   nullptr, &var, &data));
    // Recorded before `fill` runs, since `fill` can throw and the destructor must then release the
    // variable.
    binds_.push_back(var);
    fill(var, data);
    check(context_, dpiStmt_bindByPos(stmt_, position, var));
  }

  // The null flag alone carries the value; no bytes are ever attached to this dpiData.
  void bind_one(std::uint32_t position, const OracleBindNull&) {
    dpiData data{};
    data.isNull = 1;
    bind_data(position, DPI_NATIVE_TYPE_BYTES, data);
  }

  // Integers stay integers instead of passing through double, which would lose digits:
  // 9007199254740993 would turn into 9007199254740992. Anything that is not an int64 is taken as a
  // double.
  void bind_one(std::uint32_t position, const OracleBindNumber& number) {
    dpiData data{};
    if (const auto* integer = std::get_if<std::int64_t>(&number.value)) {
      dpiData_setInt64(&data, *integer);
      bind_data(position, DPI_NATIVE_TYPE_INT64, data);
    } else {
      dpiData_setDouble(&data, std::get<double>(number.value));
      bind_data(position, DPI_NATIVE_TYPE_DOUBLE, data);
    }
  }

  // The same length sizes the variable and the copy, so the value always fits. The lambda captures
  // by reference, which works because bind_var calls it before returning.
  void bind_bytes(std::uint32_t position, dpiOracleTypeNum oracle_type, const char* bytes,
                  std::size_t length) {
    const auto size = static_cast<std::uint32_t>(length);
    bind_var(position, oracle_type, DPI_NATIVE_TYPE_BYTES, size,
             [&](dpiVar* var, dpiData*) { check(context_, dpiVar_setFromBytes(var, 0, bytes, size)); });
  }

  // Bound as NVARCHAR so that the text travels in the national character set and keeps characters
  // the database character set may lack.
  void bind_one(std::uint32_t position, const OracleBindText& text) {
    bind_bytes(position, DPI_ORACLE_TYPE_NVARCHAR, text.text.data(), text.text.size());
  }

  // Bytes passed through bindValueByPos would be bound as character data; the explicit RAW type
  // keeps them binary.
  void bind_one(std::uint32_t position, const OracleBindRaw& raw) {
    bind_bytes(position, DPI_ORACLE_TYPE_RAW, reinterpret_cast<const char*>(raw.bytes.data()),
               raw.bytes.size());
  }

  // The time of day and the zone offset are all zero, so the value is midnight of that date. The
  // double casts are needed because chrono converts a year only to int, and a month or day only to
  // unsigned, before narrowing.
  void bind_one(std::uint32_t position, const OracleBindDate& date) {
    dpiData data{};
    dpiData_setTimestamp(&data, static_cast<std::int16_t>(static_cast<int>(date.date.year())),
                         static_cast<std::uint8_t>(static_cast<unsigned>(date.date.month())),
                         static_cast<std::uint8_t>(static_cast<unsigned>(date.date.day())), 0, 0, 0, 0, 0, 0);
    bind_data(position, DPI_NATIVE_TYPE_TIMESTAMP, data);
  }

  void bind_one(std::uint32_t position, const OracleBindTimestampTz& stamp) {
    using namespace std::chrono;
    // floor, unlike a truncating cast, also works before 1970: one hour before the epoch gives the
    // day 1969-12-31 and a time of 23:00, not a negative time.
    const auto day = floor<days>(stamp.local);
    const year_month_day date{day};
    const hh_mm_ss time{stamp.local - day};
    const auto offset = stamp.utc_offset.count();
    // The local clock time is sent together with its offset, not converted to UTC. The offset is
    // split with truncating division, so both parts keep the sign: 330 minutes become 5 and 30,
    // and -210 become -3 and -30. Subseconds are passed on unscaled, and the client reads them as
    // nanoseconds.
    bind_var(
        position, DPI_ORACLE_TYPE_TIMESTAMP_TZ, DPI_NATIVE_TYPE_TIMESTAMP, 0, [&](dpiVar*, dpiData* data) {
          dpiData_setTimestamp(data, static_cast<std::int16_t>(static_cast<int>(date.year())),
                               static_cast<std::uint8_t>(static_cast<unsigned>(date.month())),
                               static_cast<std::uint8_t>(static_cast<unsigned>(date.day())),
                               static_cast<std::uint8_t>(time.hours().count()),
                               static_cast<std::uint8_t>(time.minutes().count()),
                               static_cast<std::uint8_t>(time.seconds().count()),
                               static_cast<std::uint32_t>(time.subseconds().count()),
                               static_cast<std::int8_t>(offset / 60), static_cast<std::int8_t>(offset % 60));
        });
  }

  // Borrowed from the driver, which never destroys it.
  const dpiContext* context_;
  dpiConn* conn_;
  dpiStmt* stmt_;
  // A reference, not a copy: a cap set on the session after prepare() still applies to this
  // statement's later fetches.
  const std::uint64_t& value_cap_;
  // In column order: the element at index 0 is result position 1, and fetched rows follow the same
  // order.
  std::vector<DefinedColumn> columns_;
  // Kept until destruction because execution reads the bound values from these variables.
  std::vector<dpiVar*> binds_;
};

// One connection. It owns the connection handle and hands out statements that keep the raw handle
// and a reference to value_cap_, so it must outlive them.
class OdpiSession : public OracleSession {
 public:
  OdpiSession(const dpiContext* context, dpiConn* conn) : context_(context), conn_(conn) {}
  ~OdpiSession() override { dpiConn_release(conn_); }

  std::unique_ptr<OracleStatement> prepare(const std::string& sql) override {
    dpiStmt* stmt = nullptr;
    // The 0 asks for a statement that cannot scroll, and no cache tag is given. The SQL is passed
    // with its length.
    check(context_, dpiConn_prepareStmt(conn_, 0, sql.data(), static_cast<std::uint32_t>(sql.size()), nullptr,
                                        0, &stmt));
    // Wrapped at once, so that the handle is released if setting the fetch array size fails.
    auto statement = std::make_unique<OdpiStatement>(context_, conn_, stmt, value_cap_);
    check(context_, dpiStmt_setFetchArraySize(stmt, kOracleFetchArraySize));
    return statement;
  }

  void commit() override { check(context_, dpiConn_commit(conn_)); }
  void rollback() override { check(context_, dpiConn_rollback(conn_)); }
  // Meant to be called from another thread while this connection is busy in a call; the
  // interrupted call then fails with an error on its own thread.
  void break_execution() override { check(context_, dpiConn_breakExecution(conn_)); }
  // The limit applies to each round trip to the server, not to a whole statement, and 0 turns it
  // off.
  void set_call_timeout(std::chrono::milliseconds timeout) override {
    check(context_, dpiConn_setCallTimeout(conn_, static_cast<std::uint32_t>(timeout.count())));
  }
  void set_value_cap(std::uint64_t bytes) override { value_cap_ = bytes; }

 private:
  const dpiContext* context_;
  dpiConn* conn_;
  // The maximum value means no limit until set_value_cap is called. Statements read this field
  // through a reference.
  std::uint64_t value_cap_ = UINT64_MAX;
};

// ODPI-C keeps the error of the process's first failed load (a DPI-1047 for a library that does
// not load, a DPI-1072 for one that is no usable client) and, when a later attempt's library does
// not load either, answers that text again, naming another attempt's folder or cause. Each attempt
// reports its own cause: when this folder's library does not load, its own load error, read the
// way ODPI-C reads it; otherwise the client's text is this attempt's.
std::string current_load_failure(std::string text, const std::string& lib_dir) {
  // A text that names this folder already describes this attempt and is used as it stands.
  if (text.find(lib_dir) != std::string::npos) return text;
  const std::string file = lib_dir + "/" + kOracleClientLibraryFile;
  // Loading the library here only tests it. If it loads, the failure was not a load error, so the
  // client's text stands; the handle is closed again at once.
  if (void* handle = dlopen(file.c_str(), RTLD_LAZY)) {
    dlclose(handle);
    return text;
  }
  // Must be read before any other dl call, which could replace the message. It can be null, and
  // then the file path stands in for the reason.
  const char* reason = dlerror();
  return fmt::format("DPI Error: DPI-1047: Cannot locate a {}-bit Oracle Client library: \"{}\"",
                     sizeof(void*) * 8, reason ? reason : file);
}

// A text as ODPI-C takes it: no pointer and length 0 when empty.
const char* or_none(const std::string& text) { return text.empty() ? nullptr : text.data(); }

// Holds the process's single ODPI-C context and opens sessions on it. create_context must succeed
// before client_version or connect, which otherwise throw.
class OdpiDriver : public OracleDriver {
 public:
  bool context_exists() const override { return context_.load() != nullptr; }

  void create_context(const std::string& lib_dir, const std::optional<std::string>& config_dir) override {
    // The lock lets one thread at a time try to load the library. The check after it makes later
    // calls return without effect, even when they name another folder, since a context already
    // exists.
    std::lock_guard lock(mutex_);
    if (context_.load()) return;
    dpiContextCreateParams params{};
    params.defaultDriverName = kDriverName;
    params.oracleClientLibDir = lib_dir.c_str();
    // Left null when no folder is given, so the client falls back to its own search for
    // configuration files.
    if (config_dir) params.oracleClientConfigDir = config_dir->c_str();
    dpiContext* context = nullptr;
    dpiErrorInfo error{};
    if (dpiContext_createWithParams(DPI_MAJOR_VERSION, DPI_MINOR_VERSION, &params, &context, &error) < 0) {
      throw OracleDriverError(current_load_failure(odpi_display_text(error), lib_dir));
    }
    // Stored only after success, so a failed attempt leaves the pointer null and create_context
    // can be tried again.
    context_.store(context);
  }

  OracleClientVersion client_version() const override {
    const dpiContext* context = require_context();
    dpiVersionInfo version{};
    check(context, dpiContext_getClientVersion(context, &version));
    return {version.versionNum, version.releaseNum, version.updateNum, version.portReleaseNum,
            version.portUpdateNum};
  }

  std::shared_ptr<OracleSession> connect(const OracleCredentials& credentials) override {
    const dpiContext* context = require_context();
    dpiCommonCreateParams common{};
    check(context, dpiContext_initCommonCreateParams(context, &common));
    // Added to the defaults that the init call set, not put in their place. Threaded mode is
    // needed because one connection may be used from more than one thread, as with
    // break_execution.
    common.createMode = static_cast<dpiCreateMode>(common.createMode | DPI_MODE_CREATE_THREADED);
    common.driverName = kDriverName;
    // sizeof counts the closing zero byte, so 10 - 1 gives the 9 characters of the name.
    common.driverNameLength = sizeof kDriverName - 1;
    dpiConnCreateParams params{};
    check(context, dpiContext_initConnCreateParams(context, &params));
    dpiConn* conn = nullptr;
    check(context,
          dpiConn_create(
              context, or_none(credentials.user), static_cast<std::uint32_t>(credentials.user.size()),
              or_none(credentials.password), static_cast<std::uint32_t>(credentials.password.size()),
              or_none(credentials.connect_string),
              static_cast<std::uint32_t>(credentials.connect_string.size()), &common, &params, &conn));
    // From here the session owns the connection and releases it in its destructor.
    return std::make_shared<OdpiSession>(context, conn);
  }

 private:
  // Reads the pointer once, so the caller works with the same non-null context throughout.
  const dpiContext* require_context() const {
    const dpiContext* context = context_.load();
    if (!context) throw OracleDriverError("DPI Error: the Oracle client library has not been loaded");
    return context;
  }

  // Guards creation only. Readers take no lock, because context_ is atomic and never changes again
  // once set.
  std::mutex mutex_;
  // Created once, never destroyed: sessions may outlive every provider until the process ends.
  std::atomic<dpiContext*> context_{nullptr};
};

}  // namespace

std::string odpi_display_text(const dpiErrorInfo& info) {
  // The length is needed because the message need not end in a zero byte. A null message counts as
  // empty.
  const std::string message(info.message ? info.message : "", info.message ? info.messageLength : 0);
  // For example, "DPI-1047: ..." becomes "DPI Error: DPI-1047: ...", while "ORA-00942: ..."
  // becomes "OCI Error: ORA-00942: ...".
  return fmt::format("{}: {}", message.starts_with("DPI") ? "DPI Error" : "OCI Error", message);
}

OracleColumnType odpi_column_type(const dpiDataTypeInfo& info) {
  OracleColumnType type;
  type.precision = info.precision;
  type.scale = info.scale;
  type.fractional_precision = info.fsPrecision;
  // Character columns report a length in characters, which is preferred: a column of 20 characters
  // taking 80 bytes gets size 20. Where that is 0, as for RAW, the byte size is used.
  type.size = info.sizeInChars ? info.sizeInChars : info.dbSizeInBytes;
  switch (info.oracleTypeNum) {
    case DPI_ORACLE_TYPE_VARCHAR:
      type.type = OracleType::Varchar2;
      break;
    case DPI_ORACLE_TYPE_NVARCHAR:
      type.type = OracleType::Nvarchar2;
      break;
    case DPI_ORACLE_TYPE_CHAR:
      type.type = OracleType::Char;
      break;
    case DPI_ORACLE_TYPE_NCHAR:
      type.type = OracleType::Nchar;
      break;
    case DPI_ORACLE_TYPE_ROWID:
    case DPI_ORACLE_TYPE_UROWID:
      type.type = OracleType::Rowid;
      break;
    case DPI_ORACLE_TYPE_RAW:
      type.type = OracleType::Raw;
      break;
    case DPI_ORACLE_TYPE_NATIVE_FLOAT:
      type.type = OracleType::BinaryFloat;
      break;
    case DPI_ORACLE_TYPE_NATIVE_DOUBLE:
      type.type = OracleType::BinaryDouble;
      break;
    case DPI_ORACLE_TYPE_NATIVE_INT:
      type.type = OracleType::NativeInt;
      break;
    case DPI_ORACLE_TYPE_NATIVE_UINT:
      type.type = OracleType::NativeUint;
      break;
    case DPI_ORACLE_TYPE_NUMBER:
      // Scale -127 alone is not enough. FLOAT(126) reports precision 126 and scale -127 and
      // becomes Float, but a plain NUMBER reports precision 0 with the same scale and stays
      // Number, as does NUMBER(10,2).
      type.type = info.scale == -127 && info.precision != 0 ? OracleType::Float : OracleType::Number;
      break;
    case DPI_ORACLE_TYPE_DATE:
      type.type = OracleType::Date;
      break;
    case DPI_ORACLE_TYPE_TIMESTAMP:
      type.type = OracleType::Timestamp;
      break;
    case DPI_ORACLE_TYPE_TIMESTAMP_TZ:
      type.type = OracleType::TimestampTz;
      break;
    case DPI_ORACLE_TYPE_TIMESTAMP_LTZ:
      type.type = OracleType::TimestampLtz;
      break;
    case DPI_ORACLE_TYPE_INTERVAL_DS:
      type.type = OracleType::IntervalDs;
      break;
    case DPI_ORACLE_TYPE_INTERVAL_YM:
      type.type = OracleType::IntervalYm;
      break;
    case DPI_ORACLE_TYPE_CLOB:
      type.type = OracleType::Clob;
      break;
    case DPI_ORACLE_TYPE_NCLOB:
      type.type = OracleType::Nclob;
      break;
    case DPI_ORACLE_TYPE_BLOB:
      type.type = OracleType::Blob;
      break;
    case DPI_ORACLE_TYPE_BFILE:
      type.type = OracleType::Bfile;
      break;
    case DPI_ORACLE_TYPE_STMT:
      type.type = OracleType::RefCursor;
      break;
    case DPI_ORACLE_TYPE_BOOLEAN:
      type.type = OracleType::Boolean;
      break;
    case DPI_ORACLE_TYPE_LONG_VARCHAR:
    case DPI_ORACLE_TYPE_LONG_NVARCHAR:
      type.type = OracleType::Long;
      break;
    case DPI_ORACLE_TYPE_LONG_RAW:
      type.type = OracleType::LongRaw;
      break;
    case DPI_ORACLE_TYPE_JSON:
      type.type = OracleType::Json;
      break;
    case DPI_ORACLE_TYPE_XMLTYPE:
      type.type = OracleType::XmlType;
      break;
    // define() recognises an unlisted type by this result together with an Oracle type number that
    // is not OBJECT.
    default:  // objects and anything newer than this list
      type.type = OracleType::Object;
      break;
  }
  return type;
}

OracleValue odpi_value(const OracleColumnType& type, dpiNativeTypeNum native, dpiData& data,
                       const dpiContext* context, std::uint64_t value_cap) {
  // Comes first because a null cell's value is not filled in and must not be read.
  if (data.isNull) return OracleValue();
  // Decided before the native form is looked at: an unlisted type is fetched in the client's
  // default form, which could otherwise match a case below.
  if (type.type == OracleType::Object) return OracleValueData(OracleOpaque{});
  switch (native) {
    case DPI_NATIVE_TYPE_BYTES: {
      // The pointer refers to the column's buffer, which the next fetch overwrites, so both
      // branches copy the bytes.
      const dpiBytes* bytes = dpiData_getBytes(&data);
      if (is_character(type.type)) return OracleValueData(std::string(bytes->ptr, bytes->length));
      const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes->ptr);
      return OracleValueData(std::vector<std::uint8_t>(begin, begin + bytes->length));
    }
    case DPI_NATIVE_TYPE_DOUBLE:
      return OracleValueData(dpiData_getDouble(&data));
    case DPI_NATIVE_TYPE_FLOAT:
      // Widening is exact but shows the float's true value: 0.1 stored as a float reads as
      // 0.10000000149011612.
      return OracleValueData(static_cast<double>(dpiData_getFloat(&data)));
    case DPI_NATIVE_TYPE_INT64:
      return OracleValueData(static_cast<std::int64_t>(dpiData_getInt64(&data)));
    case DPI_NATIVE_TYPE_UINT64:
      return OracleValueData(static_cast<std::uint64_t>(dpiData_getUint64(&data)));
    case DPI_NATIVE_TYPE_BOOLEAN:
      return OracleValueData(dpiData_getBool(&data) != 0);
    case DPI_NATIVE_TYPE_TIMESTAMP: {
      const dpiTimestamp* t = dpiData_getTimestamp(&data);
      return OracleValueData(OracleTimestamp{t->year, t->month, t->day, t->hour, t->minute, t->second,
                                             t->fsecond, t->tzHourOffset, t->tzMinuteOffset});
    }
    case DPI_NATIVE_TYPE_INTERVAL_DS: {
      const dpiIntervalDS* i = dpiData_getIntervalDS(&data);
      return OracleValueData(OracleIntervalDs{i->days, i->hours, i->minutes, i->seconds, i->fseconds});
    }
    case DPI_NATIVE_TYPE_INTERVAL_YM: {
      const dpiIntervalYM* i = dpiData_getIntervalYM(&data);
      return OracleValueData(OracleIntervalYm{i->years, i->months});
    }
    case DPI_NATIVE_TYPE_ROWID: {
      const char* text = nullptr;
      std::uint32_t length = 0;
      if (dpiRowid_getStringValue(data.value.asRowid, &text, &length) < 0) {
        // A null context cannot be asked for its error, so a fixed text is used instead.
        return OracleValueData(
            OracleUnreadable{context ? context_error(context) : "DPI Error: the ROWID could not be read"});
      }
      return OracleValueData(std::string(text, length));
    }
    case DPI_NATIVE_TYPE_LOB:
      return read_lob(type, dpiData_getLOB(&data), context, value_cap);
    // Cursors and objects are not opened; a placeholder marks that there was a value.
    case DPI_NATIVE_TYPE_STMT:
    case DPI_NATIVE_TYPE_OBJECT:
      return OracleValueData(OracleOpaque{});
    // A form without a case here costs only its own cell, because nothing is thrown.
    default:
      return OracleValueData(OracleUnreadable{
          fmt::format("invalid type conversion from native type {}", static_cast<int>(native))});
  }
}

std::shared_ptr<OracleDriver> oracle_client_adapter() {
  // A function-local static is initialised once even when threads race, so all callers share one
  // driver and with it the one context.
  static const std::shared_ptr<OracleDriver> adapter = std::make_shared<OdpiDriver>();
  return adapter;
}

}  // namespace quillmere
