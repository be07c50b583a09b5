#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "oracle/oracle_backup_engine_fixture.h"
#include "providers/backup_restore/clients/oracle/dump_frame.h"
#include "support/expect_app_error.h"

using namespace quillmere;
using namespace quillmere::testing;

namespace {

constexpr char kWarning[] =
    "WARNING: the target schema may be partially restored - Oracle DDL auto-commits, so the restore is not "
    "atomic "
    "and was interrupted after it began.";

std::string frames_of(const std::vector<std::string>& statements) {
  std::string data(kDumpPreamble);
  for (const auto& statement : statements) {
    data += fmt::format("{}{}\n{}\n", kDumpFrameMarker, statement.size(), statement);
  }
  return data;
}

std::vector<std::string> numbered(int count) {
  std::vector<std::string> statements;
  for (int i = 1; i <= count; ++i)
    statements.push_back(fmt::format("INSERT INTO \"HR\".\"T\" VALUES ({})", i));
  return statements;
}

struct RestoreFixture : OracleEngineFixture {
  RestoreConfig config;
  std::vector<BackupProgress> progress;

  void dump(const std::string& data) {
    config.input_path = (files.path() / "in.sql").string();
    std::ofstream(config.input_path, std::ios::binary) << data;
  }
  BackupResult run(const CancelFlag& cancel = nullptr) {
    return engine.restore(
        config, kOracleBackupUrl, connection, [&](const BackupProgress& p) { progress.push_back(p); },
        cancel);
  }
  std::vector<std::string> executed() const {
    std::vector<std::string> out;
    for (const auto& [sql, binds] : client.driver->executed()) out.push_back(sql);
    return out;
  }
};

TEST(OracleDumpRestore, ReplaysEveryStatementWithProgressEveryFifty) {
  RestoreFixture f;
  const auto statements = numbered(120);
  for (const auto& statement : statements) f.statement(statement);
  f.dump(frames_of(statements));
  const BackupResult result = f.run();

  EXPECT_EQ(f.executed(), statements);
  struct Step {
    std::string text;
    float percent;
    std::optional<std::uint32_t> completed;
    BackupProgressStatus status;
  };
  const std::vector<Step> expected = {
      {"Reading backup file...", 0, std::nullopt, BackupProgressStatus::Running},
      {"Restoring 0/120", 0, 1, BackupProgressStatus::Running},
      {"Restoring 50/120", 50.0f / 120.0f * 100.0f, 51, BackupProgressStatus::Running},
      {"Restoring 100/120", 100.0f / 120.0f * 100.0f, 101, BackupProgressStatus::Running},
      {"Restored 120 statements", 100, 120, BackupProgressStatus::Success},
  };
  ASSERT_EQ(f.progress.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(f.progress[i].current_object, expected[i].text);
    EXPECT_FLOAT_EQ(f.progress[i].percent, expected[i].percent) << expected[i].text;
    EXPECT_EQ(f.progress[i].objects_completed, expected[i].completed) << expected[i].text;
    EXPECT_EQ(f.progress[i].status, expected[i].status) << expected[i].text;
  }
  EXPECT_EQ(f.progress.back().objects_total, 120u);
  EXPECT_EQ(f.progress.back().bytes_processed, std::filesystem::file_size(f.config.input_path));
  EXPECT_EQ(result.output_path, f.config.input_path);
  EXPECT_EQ(result.file_size, std::filesystem::file_size(f.config.input_path));
  EXPECT_EQ(result.restored_count, 120u);
  EXPECT_EQ(result.objects_count, 120u);
  EXPECT_EQ(
      result.warning,
      "Restore is not transactional: on failure the target database may be left partially modified. Oracle "
      "DDL auto-commits, so a mid-restore failure leaves a partial schema.");
}

TEST(OracleDumpRestore, TheFirstFailingStatementEndsTheRestore) {
  const char* const kRefusal = "OCI Error: ORA-00942: table or view does not exist";
  for (const int failing : {1, 7}) {
    SCOPED_TRACE(failing);
    RestoreFixture f;
    const auto statements = numbered(120);
    for (const auto& statement : statements) f.statement(statement);
    f.statement(statements[static_cast<std::size_t>(failing - 1)], kRefusal);
    f.dump(frames_of(statements));
    try {
      f.run();
      ADD_FAILURE() << "the restore succeeded";
    } catch (const AppError& error) {
      EXPECT_TRUE(error.is(AppErrorKind::BACKUP_002));
      const std::string prefix = fmt::format("Restore failed at statement {}/120: ", failing);
      EXPECT_EQ(error.message().rfind(prefix, 0), 0u) << error.message();
      EXPECT_NE(error.message().find(kRefusal), std::string::npos) << error.message();
      const bool warned = error.message().size() > sizeof kWarning &&
                          error.message().substr(error.message().size() - (sizeof kWarning - 1)) == kWarning;
      EXPECT_EQ(warned, failing > 1) << error.message();
    }
    // Nothing after the failing statement ran.
    EXPECT_EQ(f.executed().size(), static_cast<std::size_t>(failing));
  }
}

TEST(OracleDumpRestore, FilesThatAreNotWholeDumpsAreRefusedBeforeConnecting) {
  const std::string whole = frames_of({"CREATE TABLE \"HR\".\"T\" (\"A\" NUMBER)", "COMMIT"});
  const std::string kNoFrames =
      "Not a Quillmere Oracle dump: the file contains no framed statements (expected a `.sql` produced by an "
      "Oracle backup)";
  const struct {
    std::string name;
    std::string data;
    std::string message;
  } cases[] = {
      {"truncated", whole.substr(0, whole.size() - 4), "Malformed dump: dump: truncated statement body"},
      {"altered length", whole.substr(0, 324) + "--@@ORA-STMT bytes=x" + whole.substr(344),
       "Malformed dump: dump: statement header has no byte count"},
      {"empty", "", kNoFrames},
      {"preamble only", std::string(kDumpPreamble), kNoFrames},
      {"another tool's dump", "CREATE TABLE t (a int);\nINSERT INTO t VALUES (1);\n", kNoFrames},
  };
  for (const auto& c : cases) {
    RestoreFixture f;
    f.dump(c.data);
    expect_app_error([&] { f.run(); }, AppErrorKind::BACKUP_002, c.message);
    EXPECT_TRUE(f.client.driver->calls_named("connect").empty()) << c.name;
  }
  RestoreFixture f;
  f.config.input_path = (f.files.path() / "missing.sql").string();
  try {
    f.run();
    ADD_FAILURE() << "a missing file was restored";
  } catch (const AppError& error) {
    EXPECT_TRUE(error.is(AppErrorKind::BACKUP_002));
    EXPECT_EQ(error.message().rfind("Failed to read backup file: ", 0), 0u) << error.message();
  }
  // A folder is said to be one, not taken for a file without a dump.
  RestoreFixture folder;
  folder.config.input_path = folder.files.path().string();
  expect_app_error(
      [&] { folder.run(); }, AppErrorKind::BACKUP_002,
      "Failed to read backup file: " + folder.config.input_path + " is a folder; choose the dump file in it");
  EXPECT_TRUE(folder.client.driver->calls_named("connect").empty());
}

TEST(OracleDumpRestore, CancellingBeforeAndDuringTheReplay) {
  {
    RestoreFixture f;
    f.statement("COMMIT");
    f.dump(frames_of({"COMMIT"}));
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    expect_app_error([&] { f.run(cancel); }, AppErrorKind::BACKUP_005, "Backup cancelled");
    EXPECT_TRUE(f.executed().empty());
  }
  RestoreFixture f;
  f.statement("CREATE TABLE \"HR\".\"A\" (\"X\" NUMBER)");
  FakeOracleStatementScript slow;
  slow.sql = "INSERT INTO \"HR\".\"A\" SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 100000000";
  slow.block_in_execute = true;
  f.client.driver->script(slow);
  f.dump(frames_of({"CREATE TABLE \"HR\".\"A\" (\"X\" NUMBER)", slow.sql, "COMMIT"}));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto running = std::async(std::launch::async, [&] { return f.run(cancel); });
  ASSERT_TRUE(f.client.driver->wait_until_blocked(std::chrono::seconds(20)));
  cancel->store(true);
  expect_app_error([&] { running.get(); }, AppErrorKind::BACKUP_005,
                   std::string("Backup cancelled ") + kWarning);
}

// Schema APP: EMPTY (no rows), KINDS (2,000 rows of every value kind the export writes) and NOTE
// (texts that look like frames and statements, a BINARY_DOUBLE beyond NUMBER's range, NaN).
void script_app_schema(OracleEngineFixture& source) {
  source.texts("SELECT username FROM all_users WHERE oracle_maintained = 'N' ORDER BY username", {"APP"});
  source.texts("SELECT table_name FROM ALL_TABLES WHERE owner = 'APP' ORDER BY table_name",
               {"EMPTY", "KINDS", "NOTE"});
  source.texts(
      "SELECT sequence_name FROM ALL_SEQUENCES WHERE sequence_owner = 'APP' AND sequence_name NOT LIKE "
      "'ISEQ$$\\_%' ESCAPE '\\' ORDER BY sequence_name",
      {});
  for (const char* param :
       {"SEGMENT_ATTRIBUTES", "STORAGE", "TABLESPACE", "REF_CONSTRAINTS", "SQLTERMINATOR"}) {
    source.statement(fmt::format(
        "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, '{}', FALSE); END;",
        param));
  }
  struct Table {
    std::string name;
    std::vector<OracleColumnInfo> columns;
    std::vector<OracleRow> rows;
  };
  auto col = [](const char* name, OracleType type) { return OracleColumnInfo{name, {type, 30}, true}; };
  Table kinds{"KINDS",
              {col("V", OracleType::Varchar2), col("C", OracleType::Char), col("NV", OracleType::Nvarchar2),
               col("NC", OracleType::Nchar), col("N", OracleType::Number), col("F", OracleType::Float),
               col("I", OracleType::NativeInt), col("BF", OracleType::BinaryFloat),
               col("BD", OracleType::BinaryDouble), col("R", OracleType::Raw), col("D", OracleType::Date),
               col("TS", OracleType::Timestamp)},
              {}};
  for (int i = 0; i < 2000; ++i) {
    OracleTimestamp t;
    t.year = 2024;
    t.month = static_cast<std::uint8_t>(1 + i % 12);
    t.day = static_cast<std::uint8_t>(1 + i % 28);
    t.second = static_cast<std::uint8_t>(i % 60);
    t.fsecond = static_cast<std::uint32_t>(i) * 1000;
    kinds.rows.push_back({OracleValue(fmt::format("it's {}", i)), OracleValue(std::string("c")),
                          OracleValue(std::string("\xC3\x89t\xC3\xA9")),
                          i % 2 ? OracleValue(OracleNull{}) : OracleValue(std::string("n")),
                          OracleValue(fmt::format("{}.25", i)), OracleValue(std::string("1e-5")),
                          OracleValue(std::int64_t{-i}), OracleValue(static_cast<double>(0.1f)),
                          OracleValue(i % 3 ? 1e-200 : -std::numeric_limits<double>::infinity()),
                          OracleValue(std::vector<std::uint8_t>{0x00, static_cast<std::uint8_t>(i % 256)}),
                          OracleValue(t), OracleValue(t)});
  }
  Table note{
      "NOTE",
      {col("BODY", OracleType::Varchar2), col("N", OracleType::BinaryDouble)},
      {{OracleValue(std::string("line one;\n--@@ORA-STMT bytes=2\nline two\xC3\x89")), OracleValue(1.5e200)},
       {OracleValue(std::string("COMMIT")), OracleValue(std::numeric_limits<double>::quiet_NaN())},
       {OracleValue(OracleNull{}), OracleValue(2.5)}}};
  Table empty{"EMPTY", {col("X", OracleType::Number)}, {}};
  for (const Table* table : {&empty, &kinds, &note}) {
    std::string list;
    std::vector<std::optional<std::string>> names;
    for (const auto& column : table->columns) {
      list += (list.empty() ? "\"" : ", \"") + column.name + "\"";
      names.push_back(column.name);
    }
    source.texts(fmt::format("SELECT DBMS_METADATA.GET_DDL('TABLE', '{}', 'APP') FROM DUAL", table->name),
                 {fmt::format("CREATE TABLE \"APP\".\"{}\" ({} ...)", table->name, list)});
    source.texts(
        fmt::format("SELECT column_name FROM ALL_TAB_COLUMNS WHERE owner = 'APP' AND table_name = '{}' "
                    "ORDER BY column_id",
                    table->name),
        names);
    source.texts(fmt::format("SELECT {} FROM \"APP\".\"{}\" WHERE 1 = 0", list, table->name), {});
    FakeOracleStatementScript rows;
    rows.sql = fmt::format("SELECT {} FROM \"APP\".\"{}\"", list, table->name);
    rows.columns = table->columns;
    rows.rows = table->rows;
    source.client.driver->script(rows);
    source.texts(fmt::format("SELECT c.constraint_name, c.r_owner, rt.table_name FROM ALL_CONSTRAINTS c JOIN "
                             "ALL_CONSTRAINTS rt ON rt.owner = c.r_owner AND rt.constraint_name = "
                             "c.r_constraint_name WHERE c.owner = 'APP' AND c.table_name = '{}' AND "
                             "c.constraint_type = 'R' ORDER BY c.constraint_name",
                             table->name),
                 {});
  }
}

TEST(OracleDumpRestore, ABackupRestoredIntoASecondSessionReplaysWhatTheFirstWrote) {
  OracleEngineFixture source;
  script_app_schema(source);
  BackupConfig backup;
  backup.output_path = (source.files.path() / "app.sql").string();
  EXPECT_EQ(source.engine.backup(backup, kOracleBackupUrl, source.connection, {}, nullptr).objects_count, 6u);
  const std::vector<std::string> written = OracleEngineFixture::dump_statements(backup.output_path);
  ASSERT_EQ(written.size(), 3u + 1 + 2000 + 1 + 3 + 1);
  EXPECT_EQ(written[3], "COMMIT");  // the empty table's rows
  EXPECT_EQ(
      written[5],
      "INSERT INTO \"APP\".\"KINDS\" (\"V\", \"C\", \"NV\", \"NC\", \"N\", \"F\", \"I\", \"BF\", "
      "\"BD\", \"R\", \"D\", \"TS\") VALUES ('it''s 1', 'c', N'\xC3\x89t\xC3\xA9', NULL, 1.25, 1e-5, -1, "
      "0.10000000149011612, 1e-200d, HEXTORAW('0001'), TO_DATE('2024-02-02 00:00:01', 'YYYY-MM-DD "
      "HH24:MI:SS'), TO_TIMESTAMP('2024-02-02 00:00:01.000001000', 'YYYY-MM-DD HH24:MI:SS.FF9'))");
  EXPECT_NE(written[4].find("-binary_double_infinity"), std::string::npos) << written[4];
  const std::vector<std::string> note(written.end() - 4, written.end());
  EXPECT_EQ(note, (std::vector<std::string>{
                      "INSERT INTO \"APP\".\"NOTE\" (\"BODY\", \"N\") VALUES ('line one;\n--@@ORA-STMT "
                      "bytes=2\nline two\xC3\x89', 1.5e200d)",
                      "INSERT INTO \"APP\".\"NOTE\" (\"BODY\", \"N\") VALUES ('COMMIT', binary_double_nan)",
                      "INSERT INTO \"APP\".\"NOTE\" (\"BODY\", \"N\") VALUES (NULL, 2.5)", "COMMIT"}));

  RestoreFixture target;
  for (const auto& statement : written) target.statement(statement);
  target.config.input_path = backup.output_path;
  EXPECT_EQ(target.run().restored_count, written.size());
  EXPECT_EQ(target.executed(), written);
  for (const auto& [sql, binds] : target.client.driver->executed()) EXPECT_TRUE(binds.empty()) << sql;
}

}  // namespace
