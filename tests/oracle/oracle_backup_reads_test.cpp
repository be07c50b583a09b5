/*
 * Pins how a table read over Oracle becomes batches of INSERT statements: which literal a value
 * turns into, where batches are cut, what count comes back and which error ends the read. A
 * scripted fake driver answers one fixed SELECT, so a test first scripts columns and rows, then
 * runs the read and compares the batches handed to its sink. Most tests call the read directly on
 * a session. The last two send it as a request to a connection's worker and wait on a future for
 * the answer.
 */
#include "providers/database/oracle/oracle_backup_reads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "oracle/oracle_fixture.h"
#include "support/error/app_error.h"
#include "support/expect_app_error.h"
#include "support/fake_oracle_driver.h"

using namespace quillmere;
using namespace quillmere::testing;

namespace {

// The fake answers by statement text, so the script and the request both use this constant.
constexpr char kSelect[] = "SELECT \"ID\", \"NAME\" FROM \"HR\".\"EMP\"";
// Goes between INSERT INTO and VALUES exactly as written; the quoted names and the column list are
// already part of it.
constexpr char kTarget[] = "\"HR\".\"EMP\" (\"ID\", \"NAME\")";

// Sets only name, type and size; the other type fields keep their defaults.
OracleColumnInfo column(const char* name, OracleType type, std::uint32_t size = 0) {
  OracleColumnInfo info;
  info.name = name;
  info.type.type = type;
  info.type.size = size;
  return info;
}

// Takes plain ints so that the cases read like dates; the casts narrow them to the struct's field
// widths without a range check. The last argument is nanoseconds: 120000000 is 0.12 s.
OracleTimestamp timestamp(int year, int month, int day, int hour, int minute, int second, std::uint32_t ns) {
  OracleTimestamp t;
  t.year = static_cast<std::int16_t>(year);
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  t.hour = static_cast<std::uint8_t>(hour);
  t.minute = static_cast<std::uint8_t>(minute);
  t.second = static_cast<std::uint8_t>(second);
  t.fsecond = ns;
  return t;
}

// A session on the fake client, and the engine's side of one read: the batches it received.
struct BackupFixture {
  FakeOracleDriver driver;
  std::shared_ptr<OracleSession> session;
  std::vector<OracleBackupBatch> batches;
  // Shared with the request, so a sink can raise it while the read is still running.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  BackupFixture() {
    driver.mark_context_created();
    session = driver.connect(OracleCredentials{"u", "p", "//h:1521/s"});
  }

  // Must come before read(), which sends the same SELECT and gets these columns and rows back.
  void table(std::vector<OracleColumnInfo> columns, std::vector<OracleRow> rows) {
    FakeOracleStatementScript script;
    script.sql = kSelect;
    script.columns = std::move(columns);
    script.rows = std::move(rows);
    driver.script(std::move(script));
  }

  // Runs the read on the calling thread and returns its row count. Without a sink, batches land in
  // the fixture's list and the answer true keeps the read going; a test that passes its own sink
  // must store them itself if it wants to check them.
  std::uint64_t read(std::size_t batch_size, std::function<bool(OracleBackupBatch)> sink = {}) {
    OracleBackupRead request;
    request.statement = kSelect;
    request.target = kTarget;
    request.batch_size = batch_size;
    request.stop = stop;
    request.send_batch = sink ? std::move(sink) : [this](OracleBackupBatch batch) {
      batches.push_back(std::move(batch));
      return true;
    };
    return oracle_backup_read(*session, request);
  }

  std::vector<std::size_t> batch_sizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& batch : batches) sizes.push_back(batch.size());
    return sizes;
  }
};

// Rows (1, 'n') to (count, 'n'). The ID is given as text, the form in which these tests supply
// NUMBER values, and it shows in the INSERT text which row landed where.
std::vector<OracleRow> numbered_rows(int count) {
  std::vector<OracleRow> rows;
  for (int i = 1; i <= count; ++i)
    rows.push_back({OracleValue{std::to_string(i)}, OracleValue{std::string("n")}});
  return rows;
}

// Each case pairs a column type with a value, because the type picks the form: the same O'Brien
// gets an N prefix only for the national types. Floating values use the shortest digits that give
// the same double back, so 0.1f, widened to double, prints as 0.10000000149011612. The switch to
// the d suffix lies between 9.5e125, written out as 126 digits, and 1e126; at the small end 1e-130
// stays plain and 2e-131 does not.
TEST(OracleBackupReads, LiteralsByColumnType) {
  OracleColumnType raw{.type = OracleType::Raw};
  const struct {
    OracleType type;
    OracleValue value;
    const char* literal;
  } cases[] = {
      {OracleType::Varchar2, OracleValue{std::string("O'Brien")}, "'O''Brien'"},
      {OracleType::Char, OracleValue{std::string("")}, "''"},
      {OracleType::Nvarchar2, OracleValue{std::string("O'Brien")}, "N'O''Brien'"},
      {OracleType::Nchar, OracleValue{OracleNull{}}, "NULL"},
      {OracleType::Varchar2, OracleValue{OracleNull{}}, "NULL"},
      {OracleType::Number, OracleValue{std::string("-12.50")}, "-12.50"},
      {OracleType::NativeInt, OracleValue{std::int64_t{-7}}, "-7"},
      {OracleType::NativeUint, OracleValue{std::uint64_t{18446744073709551615ull}}, "18446744073709551615"},
      {OracleType::BinaryDouble, OracleValue{1e20}, "100000000000000000000"},
      {OracleType::BinaryDouble, OracleValue{0.1}, "0.1"},
      {OracleType::BinaryFloat, OracleValue{static_cast<double>(0.1f)}, "0.10000000149011612"},
      {OracleType::BinaryDouble, OracleValue{std::numeric_limits<double>::quiet_NaN()}, "binary_double_nan"},
      {OracleType::BinaryDouble, OracleValue{std::numeric_limits<double>::infinity()},
       "binary_double_infinity"},
      {OracleType::BinaryDouble, OracleValue{-std::numeric_limits<double>::infinity()},
       "-binary_double_infinity"},
      // Beyond NUMBER's range a plain number would not restore: the BINARY_DOUBLE literal form.
      {OracleType::BinaryDouble, OracleValue{1.5e200}, "1.5e200d"},
      {OracleType::BinaryDouble, OracleValue{-1e126}, "-1e126d"},
      {OracleType::BinaryDouble, OracleValue{9.5e125},
       "950000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000"
       "000000"},
      {OracleType::BinaryDouble, OracleValue{2e-131}, "2e-131d"},
      {OracleType::BinaryDouble, OracleValue{0.0}, "0"},
      {OracleType::BinaryDouble, OracleValue{-2.5e-3}, "-0.0025"},
      {OracleType::BinaryDouble, OracleValue{123.456}, "123.456"},
      {OracleType::Raw, OracleValue{std::vector<std::uint8_t>{0x0A, 0xFF}}, "HEXTORAW('0AFF')"},
      {OracleType::Date, OracleValue{timestamp(2024, 3, 5, 14, 7, 9, 0)},
       "TO_DATE('2024-03-05 14:07:09', 'YYYY-MM-DD HH24:MI:SS')"},
      {OracleType::Timestamp, OracleValue{timestamp(2024, 1, 1, 0, 0, 0, 0)},
       "TO_TIMESTAMP('2024-01-01 00:00:00.000000000', 'YYYY-MM-DD HH24:MI:SS.FF9')"},
      {OracleType::Timestamp, OracleValue{timestamp(2024, 1, 1, 0, 0, 0, 120000000)},
       "TO_TIMESTAMP('2024-01-01 00:00:00.120000000', 'YYYY-MM-DD HH24:MI:SS.FF9')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oracle_backup_literal(OracleColumnType{.type = c.type}, c.value), std::string(c.literal))
        << c.literal;
  }
  // No literal exists for these types, not even for a null. The empty result is distinct from the
  // text NULL that a supported type gives.
  for (OracleType type : {OracleType::Clob, OracleType::Blob, OracleType::TimestampTz, OracleType::IntervalDs,
                          OracleType::Json, OracleType::Rowid, OracleType::Boolean, OracleType::Object}) {
    EXPECT_EQ(oracle_backup_literal(OracleColumnType{.type = type}, OracleValue{OracleNull{}}), std::nullopt);
  }
  // The smallest NUMBER magnitude still goes as a plain number: "0." and 129 zeros before the 1.
  EXPECT_EQ(oracle_backup_literal(OracleColumnType{.type = OracleType::BinaryDouble}, OracleValue{1e-130}),
            "0." + std::string(129, '0') + "1");
  // A supported type holding the wrong kind of value throws instead of giving an empty result, so
  // a caller can tell an unsupported column from an unreadable value.
  EXPECT_THROW(oracle_backup_literal(raw, OracleValue{std::string("x")}), OracleDriverError);
}

// Five rows at two per batch give 2, 2 and 1: the remainder goes out as a short last batch. Each
// entry is a full INSERT without a closing semicolon, and the SELECT itself carries no binds.
TEST(OracleBackupReads, FiveRowsInBatchesOfTwo) {
  BackupFixture f;
  f.table({column("ID", OracleType::Number), column("NAME", OracleType::Varchar2, 20)}, numbered_rows(5));
  EXPECT_EQ(f.read(2), 5u);
  EXPECT_EQ(f.batch_sizes(), (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(f.batches[0][0], "INSERT INTO \"HR\".\"EMP\" (\"ID\", \"NAME\") VALUES (1, 'n')");
  EXPECT_EQ(f.batches[2][0], "INSERT INTO \"HR\".\"EMP\" (\"ID\", \"NAME\") VALUES (5, 'n')");
  EXPECT_TRUE(f.driver.executed().back().second.empty());
}

// With a size of zero, three rows still go out, as three batches of one. The empty table has a
// CLOB column on purpose: column support is judged when a row arrives, so no rows means no error,
// and no empty batch is sent either.
TEST(OracleBackupReads, BatchSizeZeroCountsAsOneAndAnEmptyTableSendsNothing) {
  BackupFixture f;
  f.table({column("ID", OracleType::Number), column("NAME", OracleType::Varchar2, 20)}, numbered_rows(3));
  EXPECT_EQ(f.read(0), 3u);
  EXPECT_EQ(f.batch_sizes(), (std::vector<std::size_t>{1, 1, 1}));

  BackupFixture empty;
  empty.table({column("DOC", OracleType::Clob)}, {});
  EXPECT_EQ(empty.read(10), 0u);
  EXPECT_TRUE(empty.batches.empty());
}

// 250 rows at 100 per batch give 100, 100 and 50. Checking that the very last statement holds ID
// 250 catches rows lost or reordered where one fetch follows another.
TEST(OracleBackupReads, MoreRowsThanOneFetchKeepTheirOrder) {
  BackupFixture f;
  f.table({column("ID", OracleType::Number), column("NAME", OracleType::Varchar2, 20)}, numbered_rows(250));
  EXPECT_EQ(f.read(100), 250u);
  EXPECT_EQ(f.batch_sizes(), (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(f.batches[2].back(), "INSERT INTO \"HR\".\"EMP\" (\"ID\", \"NAME\") VALUES (250, 'n')");
}

// A null in the CLOB column could have been written as NULL, yet the read refuses it, so the
// outcome depends on the column's type and not on the data in its first row. The batch size of 10
// leaves room for more rows, and nothing has been sent when the error comes.
TEST(OracleBackupReads, AnUnsupportedColumnFailsAtTheFirstRowEvenWhenNull) {
  BackupFixture f;
  f.table({column("ID", OracleType::Number), column("DOC", OracleType::Clob)},
          {{OracleValue{std::string("1")}, OracleValue{OracleNull{}}}});
  expect_app_error(
      [&] { f.read(10); }, AppErrorKind::RES_003,
      "Oracle backup does not yet support column 'DOC' of type CLOB. This first slice handles NUMBER, "
      "VARCHAR2/CHAR/NVARCHAR2/NCHAR, DATE, TIMESTAMP, BINARY_FLOAT/BINARY_DOUBLE, and small RAW. LOBs "
      "(CLOB/BLOB), TIMESTAMP WITH TIME ZONE, intervals, XMLTYPE, JSON and object types are not "
      "supported - exclude the table or use another backup method.");
  EXPECT_TRUE(f.batches.empty());
}

// Three ways to fail while rows are being gathered, all reported as BACKUP_001. In the first, row
// 1 is complete and waits in the open batch when row 2 turns out one value short; it is dropped,
// not sent. The column index in the message counts from zero, so NAME is column 1.
TEST(OracleBackupReads, ShortRowsUnreadableValuesAndFetchFailuresDropTheOpenBatch) {
  {
    BackupFixture f;
    f.table(
        {column("ID", OracleType::Number), column("NAME", OracleType::Varchar2, 20)},
        {{OracleValue{std::string("1")}, OracleValue{std::string("a")}}, {OracleValue{std::string("2")}}});
    expect_app_error([&] { f.read(10); }, AppErrorKind::BACKUP_001, "Backup row is missing column 1 (NAME)");
    EXPECT_TRUE(f.batches.empty());
  }
  {
    BackupFixture f;
    f.table({column("ID", OracleType::Number), column("AT", OracleType::Timestamp)},
            {{OracleValue{std::string("1")}, OracleValue{std::string("x")}}});
    expect_app_error(
        [&] { f.read(10); }, AppErrorKind::BACKUP_001,
        "Oracle backup: failed to read column 'AT' (Timestamp(0)): invalid type conversion from text "
        "to timestamp");
  }
  {
    BackupFixture f;
    FakeOracleStatementScript script;
    script.sql = kSelect;
    script.columns = {column("ID", OracleType::Number), column("NAME", OracleType::Varchar2, 20)};
    script.rows = numbered_rows(150);
    // Falls after the first 100 rows and before the end at 150: the full batch has already gone
    // out and stays sent, while the rows gathered after it are lost.
    script.fetch_error_at = 120;
    f.driver.script(script);
    expect_app_error([&] { f.read(100); }, AppErrorKind::BACKUP_001,
                     "Backup row fetch failed: OCI Error: ORA-01555: snapshot too old");
    EXPECT_EQ(f.batch_sizes(), std::vector<std::size_t>{100});
  }
}

// Errors from running the SELECT, before any row. A cancel, ORA-01013, gets its own kind and a
// bare message; another server error keeps its text behind a prefix. Both differ from the
// BACKUP_001 of a failed fetch.
TEST(OracleBackupReads, TheSelectsFailures) {
  const struct {
    const char* error;
    AppErrorKind kind;
    const char* message;
  } cases[] = {
      {kOra01013, AppErrorKind::QUERY_002, "Query cancelled"},
      {"OCI Error: ORA-00942: table or view does not exist", AppErrorKind::QUERY_001,
       "Backup data query failed: OCI Error: ORA-00942: table or view does not exist"},
  };
  for (const auto& c : cases) {
    BackupFixture f;
    FakeOracleStatementScript script;
    script.sql = kSelect;
    script.execute_error = c.error;
    f.driver.script(script);
    expect_app_error([&] { f.read(10); }, c.kind, c.message);
  }
}

// The flag goes up inside the first send, so the read ends with 4 of 10 rows, and the count
// matches what was sent.
TEST(OracleBackupReads, StopEndsAfterTheNextFetchAndSendsWhatWasGathered) {
  BackupFixture f;
  f.table({column("ID", OracleType::Number), column("NAME", OracleType::Varchar2, 20)}, numbered_rows(10));
  std::size_t sent = 0;
  const std::uint64_t rows = f.read(4, [&](OracleBackupBatch batch) {
    f.batches.push_back(std::move(batch));
    if (++sent == 1) f.stop->store(true);
    return true;
  });
  EXPECT_EQ(rows, 4u);
  EXPECT_EQ(f.batch_sizes(), std::vector<std::size_t>{4});

  // Set while the rows of the second batch were being gathered: those few go as the last batch.
  BackupFixture g;
  FakeOracleStatementScript script;
  script.sql = kSelect;
  script.columns = {column("ID", OracleType::Number), column("NAME", OracleType::Varchar2, 20)};
  script.rows = numbered_rows(150);
  g.driver.script(script);
  // A copy of the shared pointer, so the sink raises the same flag the request holds. It does so
  // in its second call, giving 2 x 40 = 80 rows; the other 70 are neither sent nor counted.
  std::shared_ptr<std::atomic<bool>> stop = g.stop;
  EXPECT_EQ(g.read(40,
                   [&](OracleBackupBatch batch) {
                     g.batches.push_back(std::move(batch));
                     if (g.batches.size() == 2) stop->store(true);
                     return true;
                   }),
            80u);
  EXPECT_EQ(g.batch_sizes(), (std::vector<std::size_t>{40, 40}));
}

// A sink that answers false ends the read without an error. The two rows of the batch it turned
// down still count, hence 2 and not 0.
TEST(OracleBackupReads, AnEngineThatStopsReadingEndsTheRead) {
  BackupFixture f;
  f.table({column("ID", OracleType::Number), column("NAME", OracleType::Varchar2, 20)}, numbered_rows(9));
  EXPECT_EQ(f.read(2, [](OracleBackupBatch) { return false; }), 2u);
}

}  // namespace

namespace {

// The sink runs on the worker's thread, so the lists it fills are guarded by a mutex. They are
// captured by reference and must outlive the read, which waiting for the reply ensures.
TEST(OracleBackupReads, OnTheWorkerThreadTheReadIsItsStatementAndAnswersItsRowCount) {
  OracleFakeClient client;
  FakeOracleStatementScript script;
  script.sql = kSelect;
  script.columns = {column("ID", OracleType::Number), column("NAME", OracleType::Varchar2, 20)};
  script.rows = numbered_rows(5);
  client.driver->script(script);
  OracleWorkerHandle handle = client.spawn();

  std::mutex mutex;
  std::vector<std::size_t> sizes;
  std::vector<std::string> threads;
  OracleBackupRead read;
  read.statement = kSelect;
  read.target = kTarget;
  read.batch_size = 2;
  read.send_batch = [&](OracleBackupBatch batch) {
    std::lock_guard lock(mutex);
    sizes.push_back(batch.size());
    threads.push_back(current_thread_name());
    return true;
  };
  std::promise<std::uint64_t> reply;
  std::future<std::uint64_t> answer = reply.get_future();
  send_oracle_request(handle, oracle_backup_read_request(std::move(read), std::move(reply)));
  EXPECT_EQ(await_oracle_reply(answer), 5u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  for (const std::string& thread : threads) EXPECT_EQ(thread, "oracle-conn");
  close_oracle_worker(handle);
}

// The reply must come as a cancelled query, the same error an ORA-01013 gives, and not leave the
// caller waiting.
TEST(OracleBackupReads, ClosingTheConnectionBreaksARunningRead) {
  OracleFakeClient client;
  FakeOracleStatementScript script;
  script.sql = kSelect;
  script.block_in_execute = true;
  client.driver->script(script);
  OracleWorkerHandle handle = client.spawn();
  OracleBackupRead read;
  read.statement = kSelect;
  read.target = kTarget;
  read.send_batch = [](OracleBackupBatch) { return true; };
  std::promise<std::uint64_t> reply;
  std::future<std::uint64_t> answer = reply.get_future();
  send_oracle_request(handle, oracle_backup_read_request(std::move(read), std::move(reply)));
  // Closing earlier could meet a request that has not started yet; the test is about a statement
  // already running on the server.
  ASSERT_TRUE(client.driver->wait_until_blocked(std::chrono::seconds(10)));
  close_oracle_worker(handle);
  expect_app_error([&] { await_oracle_reply(answer); }, AppErrorKind::QUERY_002, "Query cancelled");
}

}  // namespace
