#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "oracle/oracle_backup_engine_fixture.h"
#include "providers/backup_restore/clients/oracle/dump_frame.h"
#include "providers/backup_restore/factory.h"
#include "providers/backup_restore/utils/cli_manager.h"
#include "support/expect_app_error.h"

using namespace quillmere;
using namespace quillmere::testing;

namespace {

constexpr char kTransforms[][120] = {
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'SEGMENT_ATTRIBUTES', FALSE); "
    "END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'STORAGE', FALSE); END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'TABLESPACE', FALSE); END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'REF_CONSTRAINTS', FALSE); "
    "END;",
    "BEGIN DBMS_METADATA.SET_TRANSFORM_PARAM(DBMS_METADATA.SESSION_TRANSFORM, 'SQLTERMINATOR', FALSE); END;",
};
constexpr char kDeptRows[] = "SELECT \"ID\", \"NAME\" FROM \"HR\".\"DEPT\"";
constexpr char kEmpRows[] = "SELECT \"ID\", \"DEPT_ID\" FROM \"HR\".\"EMP\"";
constexpr int kEmpRowCount = 1203;  // more than two batches of 500

OracleColumnInfo column(const char* name, OracleType type) { return {name, {type, 20}, true}; }

// Schema HR: sequence EMP_SEQ; tables DEPT (rows with texts that look like statements), EMP (1203
// rows, a key to DEPT, one to another schema and one to SECRET) and SECRET, whose DDL the user
// may not read.
void script_schema(OracleEngineFixture& f) {
  f.texts("SELECT username FROM all_users WHERE oracle_maintained = 'N' ORDER BY username", {"HR"});
  f.texts("SELECT table_name FROM ALL_TABLES WHERE owner = 'HR' ORDER BY table_name",
          {"DEPT", "EMP", "SECRET"});
  f.texts(
      "SELECT sequence_name FROM ALL_SEQUENCES WHERE sequence_owner = 'HR' AND sequence_name NOT LIKE "
      "'ISEQ$$\\_%' ESCAPE '\\' ORDER BY sequence_name",
      {"EMP_SEQ"});
  f.texts("SELECT DBMS_METADATA.GET_DDL('SEQUENCE', 'EMP_SEQ', 'HR') FROM DUAL",
          {"\n   CREATE SEQUENCE  \"HR\".\"EMP_SEQ\"  START WITH 1 ;  \n"});
  for (const char* setting : kTransforms) f.statement(setting);
  f.texts("SELECT DBMS_METADATA.GET_DDL('TABLE', 'DEPT', 'HR') FROM DUAL",
          {"\n  CREATE TABLE \"HR\".\"DEPT\"\n   (\t\"ID\" NUMBER,\n\t\"NAME\" VARCHAR2(20)\n   ) ;;"});
  f.texts("SELECT DBMS_METADATA.GET_DDL('TABLE', 'EMP', 'HR') FROM DUAL",
          {"CREATE TABLE \"HR\".\"EMP\" (\"ID\" NUMBER, \"DEPT_ID\" NUMBER)"});
  FakeOracleStatementScript secret;
  secret.sql = "SELECT DBMS_METADATA.GET_DDL('TABLE', 'SECRET', 'HR') FROM DUAL";
  secret.execute_error = "OCI Error: ORA-31603: object \"SECRET\" of type TABLE not found in schema \"HR\"";
  f.client.driver->script(secret);
  f.texts(
      "SELECT column_name FROM ALL_TAB_COLUMNS WHERE owner = 'HR' AND table_name = 'DEPT' ORDER BY column_id",
      {"ID", "NAME"});
  f.texts(
      "SELECT column_name FROM ALL_TAB_COLUMNS WHERE owner = 'HR' AND table_name = 'EMP' ORDER BY column_id",
      {"ID", "DEPT_ID"});
  // The dictionary hides SECRET's columns as well.
  FakeOracleStatementScript secret_columns;
  secret_columns.sql =
      "SELECT column_name FROM ALL_TAB_COLUMNS WHERE owner = 'HR' AND table_name = 'SECRET' ORDER BY "
      "column_id";
  secret_columns.execute_error = "OCI Error: ORA-00942: table or view does not exist";
  f.client.driver->script(secret_columns);
  f.texts("SELECT \"ID\", \"NAME\" FROM \"HR\".\"DEPT\" WHERE 1 = 0", {});
  f.texts("SELECT \"ID\", \"DEPT_ID\" FROM \"HR\".\"EMP\" WHERE 1 = 0", {});
  FakeOracleStatementScript dept;
  dept.sql = kDeptRows;
  dept.columns = {column("ID", OracleType::Number), column("NAME", OracleType::Varchar2)};
  dept.rows = {{OracleValue(std::string("1")), OracleValue(std::string("COMMIT"))},
               {OracleValue(std::string("2")), OracleValue(std::string("a;\n--@@ORA-STMT bytes=1\n'"))},
               {OracleValue(std::string("3")), OracleValue(OracleNull{})}};
  f.client.driver->script(dept);
  FakeOracleStatementScript emp;
  emp.sql = kEmpRows;
  emp.columns = {column("ID", OracleType::Number), column("DEPT_ID", OracleType::Number)};
  for (int i = 0; i < kEmpRowCount; ++i) {
    emp.rows.push_back({OracleValue(std::to_string(i)), OracleValue(std::string("1"))});
  }
  f.client.driver->script(emp);
  const std::string keys =
      "SELECT c.constraint_name, c.r_owner, rt.table_name FROM ALL_CONSTRAINTS c JOIN ALL_CONSTRAINTS rt ON "
      "rt.owner = c.r_owner AND rt.constraint_name = c.r_constraint_name WHERE c.owner = 'HR' AND "
      "c.table_name = "
      "'{}' AND c.constraint_type = 'R' ORDER BY c.constraint_name";
  FakeOracleStatementScript dept_keys;
  dept_keys.sql = fmt::format(fmt::runtime(keys), "DEPT");
  dept_keys.columns = {column("C", OracleType::Varchar2), column("O", OracleType::Varchar2),
                       column("T", OracleType::Varchar2)};
  f.client.driver->script(dept_keys);
  FakeOracleStatementScript emp_keys = dept_keys;
  emp_keys.sql = fmt::format(fmt::runtime(keys), "EMP");
  auto text = [](const char* t) { return OracleValue(std::string(t)); };
  emp_keys.rows = {{text("EMP_DEPT_FK"), text("HR"), text("DEPT")},
                   {text("EMP_EXT_FK"), text("OTHER"), text("EMP")},
                   {text("EMP_SECRET_FK"), text("HR"), text("SECRET")}};
  f.client.driver->script(emp_keys);
  f.texts("SELECT DBMS_METADATA.GET_DDL('REF_CONSTRAINT', 'EMP_DEPT_FK', 'HR') FROM DUAL",
          {"ALTER TABLE \"HR\".\"EMP\" ADD CONSTRAINT \"EMP_DEPT_FK\" FOREIGN KEY (\"DEPT_ID\") REFERENCES "
           "\"HR\".\"DEPT\" (\"ID\") ENABLE;\n"});
}

TEST(OracleBackupEngine, AFullBackupWritesSequencesTablesRowsThenForeignKeys) {
  OracleEngineFixture f;
  script_schema(f);
  BackupConfig config;
  config.output_path = (f.files.path() / "hr.sql").string();
  std::vector<BackupProgress> progress;
  const BackupResult result = f.engine.backup(
      config, kOracleBackupUrl, f.connection, [&](const BackupProgress& p) { progress.push_back(p); },
      nullptr);

  std::vector<std::string> expected = {
      "CREATE SEQUENCE  \"HR\".\"EMP_SEQ\"  START WITH 1",
      "CREATE TABLE \"HR\".\"DEPT\"\n   (\t\"ID\" NUMBER,\n\t\"NAME\" VARCHAR2(20)\n   )",
      "CREATE TABLE \"HR\".\"EMP\" (\"ID\" NUMBER, \"DEPT_ID\" NUMBER)",
      "INSERT INTO \"HR\".\"DEPT\" (\"ID\", \"NAME\") VALUES (1, 'COMMIT')",
      "INSERT INTO \"HR\".\"DEPT\" (\"ID\", \"NAME\") VALUES (2, 'a;\n--@@ORA-STMT bytes=1\n''')",
      "INSERT INTO \"HR\".\"DEPT\" (\"ID\", \"NAME\") VALUES (3, NULL)",
      "COMMIT"};
  for (int i = 0; i < kEmpRowCount; ++i) {
    expected.push_back(fmt::format("INSERT INTO \"HR\".\"EMP\" (\"ID\", \"DEPT_ID\") VALUES ({}, 1)", i));
  }
  expected.push_back("COMMIT");
  expected.push_back(
      "ALTER TABLE \"HR\".\"EMP\" ADD CONSTRAINT \"EMP_DEPT_FK\" FOREIGN KEY (\"DEPT_ID\") REFERENCES "
      "\"HR\".\"DEPT\" (\"ID\") ENABLE");
  EXPECT_EQ(OracleEngineFixture::dump_statements(config.output_path), expected);
  EXPECT_EQ(f.file_names(), std::vector<std::string>{"hr.sql"});

  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.output_path, config.output_path);
  EXPECT_EQ(result.file_size, std::filesystem::file_size(config.output_path));
  EXPECT_EQ(result.objects_count, 6u);  // a sequence, two tables, two tables' rows, one key
  EXPECT_EQ(
      result.warning,
      "Best-effort logical export: per-table SELECTs are not a consistent snapshot under concurrent writes. "
      "NOTE: 2 foreign key(s) referencing tables outside this backup were omitted (partial dump). NOTE: 1 "
      "object(s) were skipped because the current user cannot read them (grant SELECT / SELECT_CATALOG_ROLE "
      "to include them).");
  std::vector<std::string> texts;
  for (const auto& p : progress) texts.push_back(p.current_object.value_or(""));
  EXPECT_EQ(texts, (std::vector<std::string>{"Connecting to Oracle...", "Schema: HR.DEPT", "Schema: HR.EMP",
                                             "Schema: HR.SECRET", "Data: HR.DEPT", "Data: HR.EMP",
                                             "Backup completed"}));
  EXPECT_EQ(progress.back().status, BackupProgressStatus::Success);
  EXPECT_EQ(progress.back().percent, 100);
  // The transform settings ran once, before the first table's DDL.
  const auto executed = f.client.driver->executed();
  std::vector<std::string> order;
  for (const auto& [sql, binds] : executed) {
    if (sql.rfind("BEGIN DBMS_METADATA", 0) == 0 || sql.find("GET_DDL('TABLE'") != std::string::npos) {
      order.push_back(sql);
    }
  }
  ASSERT_EQ(order.size(), 8u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], kTransforms[i]);
}

TEST(OracleBackupEngine, SelectionsScopesAndTheirRefusals) {
  struct Case {
    std::string name;
    BackupScope scope;
    std::vector<std::string> items;
    OracleBackupOptions options;
    std::optional<std::string> error;
    std::size_t statements;  // in the dump when it succeeds
  };
  const std::vector<Case> cases = {
      // A selection names no sequence; "emp" matches EMP case-insensitively; DEPT twice is once.
      {"selected",
       BackupScope::SelectedTables,
       {"HR.emp", "HR.DEPT", "HR.DEPT"},
       {},
       {},
       2 + 3 + 1 + kEmpRowCount + 1 + 1},
      {"owner as written",
       BackupScope::SelectedTables,
       {"hr.EMP"},
       {},
       "Selected table 'EMP' does not exist in Oracle schema hr",
       0},
      {"schema only", BackupScope::SchemaOnly, {}, {}, {}, 1 + 2 + 1},
      {"data only", BackupScope::DataOnly, {}, {}, {}, 3 + 1 + kEmpRowCount + 1},
      {"both flags",
       BackupScope::FullDatabase,
       {},
       {std::nullopt, true, true, true},
       "Oracle backup: schema_only and data_only cannot both be set",
       0},
      {"selected without items",
       BackupScope::SelectedTables,
       {},
       {},
       "No tables/collections selected for a 'Selected' backup scope.",
       0},
      // An explicit schema is strict: the unreadable table ends the backup.
      {"explicit schema",
       BackupScope::FullDatabase,
       {},
       {std::string("  HR "), false, false, true},
       "OCI Error: ORA-31603: object \"SECRET\" of type TABLE not found in schema \"HR\"",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OracleEngineFixture f;
    script_schema(f);
    f.texts("SELECT SYS_CONTEXT('USERENV','SESSION_USER') FROM DUAL", {"HR"});
    f.texts("SELECT table_name FROM ALL_TABLES WHERE owner = 'hr' ORDER BY table_name", {});
    BackupConfig config;
    config.output_path = (f.files.path() / "out.sql").string();
    config.scope = c.scope;
    config.selected_items = c.items;
    config.oracle = c.options;
    try {
      f.engine.backup(config, kOracleBackupUrl, f.connection, {}, nullptr);
      EXPECT_FALSE(c.error);
      EXPECT_EQ(OracleEngineFixture::dump_statements(config.output_path).size(), c.statements);
    } catch (const AppError& error) {
      ASSERT_TRUE(c.error) << error.message();
      EXPECT_NE(error.message().find(*c.error), std::string::npos) << error.message();
      EXPECT_TRUE(f.file_names().empty());
    }
  }
}

TEST(OracleBackupEngine, CancellingMidTableRemovesTheTemporaryFileAndKeepsTheTarget) {
  OracleEngineFixture f;
  script_schema(f);
  FakeOracleStatementScript stuck;
  stuck.sql = kEmpRows;
  stuck.block_in_execute = true;
  f.client.driver->script(stuck);
  const auto target = f.files.path() / "hr.sql";
  std::ofstream(target) << "the previous dump";
  BackupConfig config;
  config.output_path = target.string();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto running = std::async(std::launch::async, [&] {
    return f.engine.backup(config, kOracleBackupUrl, f.connection, {}, cancel);
  });
  ASSERT_TRUE(f.client.driver->wait_until_blocked(std::chrono::seconds(20)));
  // The temporary file exists while the table is read.
  EXPECT_EQ(f.file_names().size(), 2u);
  cancel->store(true);
  expect_app_error([&] { running.get(); }, AppErrorKind::BACKUP_005, "Backup cancelled");
  EXPECT_EQ(f.file_names(), std::vector<std::string>{"hr.sql"});
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "the previous dump");
}

TEST(OracleBackupEngine, FixedAnswersAndTheFactory) {
  TempDir home;
  auto engine = create_backup_provider(DatabaseType::Oracle, std::make_shared<CliToolManager>(home.path()));
  ASSERT_NE(dynamic_cast<OracleBackupEngine*>(engine.get()), nullptr);
  const BackupCapabilities capabilities = engine->capabilities();
  EXPECT_EQ(capabilities.supported_formats, std::vector<std::string>{"sql"});
  EXPECT_FALSE(capabilities.requires_cli_tools);
  EXPECT_TRUE(capabilities.supports_schema_only);
  EXPECT_TRUE(capabilities.supports_data_only);
  EXPECT_FALSE(capabilities.supports_database_listing);
  EXPECT_EQ(engine->detect_restore_format("/x/a.sql"), "sql");
  EXPECT_EQ(engine->detect_restore_format("/x/a.SQL"), std::nullopt);
  EXPECT_EQ(engine->detect_restore_format("/x/a"), std::nullopt);
  EXPECT_TRUE(engine->required_tools().empty());
  EXPECT_EQ(engine->check_tools(std::nullopt), std::nullopt);
  BackupConfig config;
  config.database = "OTHER";
  EXPECT_EQ(engine->backup_connection_url(config, kOracleBackupUrl), kOracleBackupUrl);
  expect_app_error(
      [&] { engine->create_database(kOracleBackupUrl, "X"); }, AppErrorKind::RES_003,
      "Oracle: a database (PDB) cannot be created for restore - restore into the existing connection");
  // Without a client library the connection cannot open.
  ConnectionConfig connection;
  connection.type = DatabaseType::Oracle;
  connection.ssh_tunnel = SSHTunnelConfig{};
  connection.ssh_tunnel->enabled = true;
  config.output_path = (home.path() / "o.sql").string();
  expect_app_error(
      [&] { engine->backup(config, kOracleBackupUrl, connection, {}, nullptr); }, AppErrorKind::RES_003,
      "Oracle backup/restore over an SSH tunnel is not yet supported. Connect to Oracle directly (or via "
      "a local port-forward outside Quillmere) to back it up.");
}

TEST(OracleBackupEngine, ListDatabasesAsksForTheContainerFirst) {
  OracleEngineFixture f;
  f.texts("SELECT SYS_CONTEXT('USERENV','CON_NAME') FROM DUAL", {std::nullopt});
  f.texts("SELECT SYS_CONTEXT('USERENV','DB_NAME') FROM DUAL", {"ORCL"});
  EXPECT_EQ(f.engine.list_databases(kOracleBackupUrl, f.connection), std::vector<std::string>{"ORCL"});
  f.texts("SELECT SYS_CONTEXT('USERENV','CON_NAME') FROM DUAL", {"FREEPDB1"});
  EXPECT_EQ(f.engine.list_databases(kOracleBackupUrl, f.connection), std::vector<std::string>{"FREEPDB1"});
}

}  // namespace
