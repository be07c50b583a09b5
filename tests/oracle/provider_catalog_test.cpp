/*
 * Checks which dictionary statements the Oracle provider sends for metadata calls, with which
 * binds, and how it turns the rows into columns, schemas, keys or errors. Each test scripts the
 * answers first, then connects and calls the provider, and where it compares the recorded
 * statement list, an extra, missing or reordered round trip fails it. The primary-key tests run
 * tables of cases with a new fixture each, so no script or bind carries over from one case to the
 * next.
 */
#include <gtest/gtest.h>

#include "domain/database/database_schema.h"
#include "domain/database/query_result.h"
#include "domain/database/table_structure.h"
#include "oracle/oracle_dictionary_texts.h"
#include "oracle/oracle_provider_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// Every statement of the structure read, answered with no row but for the columns (T3).
void script_structure(OracleProviderFixture& f) {
  for (const char* sql : {kT1, kT2, kT4, kT5, kT6, kT7}) f.answer(sql, {}, 4);
  FakeOracleStatementScript columns;
  columns.sql = kT3;
  // Scripted by hand because the columns differ in type: DATA_DEFAULT is a LONG and COLUMN_ID a
  // NUMBER.
  columns.columns = {{"COLUMN_NAME", {OracleType::Varchar2}, false},
                     {"DATA_TYPE", {OracleType::Varchar2}, false},
                     {"NULLABLE", {OracleType::Varchar2}, true},
                     {"DATA_DEFAULT", {OracleType::Long}, true},
                     {"COLUMN_ID", {OracleType::Number}, true}};
  // The NUMBER arrives as the text "1" and has to come out as ordinal position 1; the null
  // DATA_DEFAULT has to come out as no default value.
  columns.rows = {{OracleValue(std::string("ID")), OracleValue(std::string("NUMBER")),
                   OracleValue(std::string("N")), OracleValue(OracleNull{}), OracleValue(std::string("1"))}};
  f.driver().script(columns);
  // Unlike the empty answers above, this one has a row, whose single cell is null.
  f.answer(kS4, {{std::nullopt}});
}

// The name splits at the dot. The owner part is folded to upper case, hr to HR, while the table
// part keeps its case and stays Employees. With the owner given, kS1 is not sent.
TEST(OracleProviderCatalog, AQualifiedNameBindsItsPartsAndAsksNoCurrentSchema) {
  OracleProviderFixture f;
  script_structure(f);
  OracleProvider& p = f.connect();
  const TableStructure structure = p.get_table_structure(std::string("ORCLPDB1"), "hr.Employees");
  EXPECT_EQ(f.statements(), (std::vector<std::string>{kT1, kT2, kT3, kT4, kT5, kT6, kT7, kS4}));
  // All eight statements take the same two binds, owner first and table second, so a changed
  // statement must keep that order.
  for (const auto& [sql, binds] : f.driver().executed()) {
    EXPECT_EQ(binds, (OracleBindList{bound_text("HR"), bound_text("Employees")})) << sql;
  }
  const auto& relational = std::get<RelationalStructure>(structure.data);
  ASSERT_EQ(relational.columns.size(), 1u);
  EXPECT_EQ(relational.columns[0].ordinal_position, 1);
  EXPECT_EQ(relational.columns[0].default_value, std::nullopt);
  // The whole struct is compared: with the other lookups empty or null, nothing but the owner may
  // be set.
  EXPECT_EQ(relational.table_properties, (TableProperties{.owner = std::string("HR")}));
}

// kS1 answers SCOTT, which becomes the owner bind of the later column read. kC1 returns no row,
// and kC2 is still sent after it.
TEST(OracleProviderCatalog, ABareNameAsksTheCurrentSchemaFirst) {
  OracleProviderFixture f;
  f.answer(kS1, {{"SCOTT"}});
  f.answer(kC1, {}, 2);
  f.answer(kC2, {{"ID", "NUMBER", "N", std::nullopt, "1"}});
  OracleProvider& p = f.connect();
  const std::vector<ColumnInfo> columns = p.get_table_columns(std::nullopt, "EMP");
  EXPECT_EQ(f.statements(), (std::vector<std::string>{kS1, kC1, kC2}));
  EXPECT_EQ(f.binds_of(kC2), (OracleBindList{bound_text("SCOTT"), bound_text("EMP")}));
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_FALSE(columns[0].nullable);
}

// With both listings empty there is no table to ask about, so no further statement follows. The
// database name in the result is the one passed in.
TEST(OracleProviderCatalog, LoadSchemaWithoutTablesStopsAfterTheListing) {
  OracleProviderFixture f;
  f.answer(kS5User, {}, 3);
  f.answer(kS6User, {}, 3);
  OracleProvider& p = f.connect();
  const DatabaseSchema schema = p.list_schema_objects("ORCLPDB1");
  EXPECT_TRUE(schema.tables.empty());
  EXPECT_EQ(schema.database_name, "ORCLPDB1");
  EXPECT_FALSE(schema.last_updated.empty());
  EXPECT_EQ(f.statements(), (std::vector<std::string>{kS5User, kS6User}));
}

// The first call reads the container name with kS2 and the following ones reuse it. Switching to
// the current container is accepted in any letter case, as orclpdb1 shows; another name is
// refused, since it needs a new connection.
TEST(OracleProviderCatalog, TheContainerNameIsCachedUntilTheNextConnect) {
  OracleProviderFixture f;
  f.answer(kS2, {{"ORCLPDB1"}});
  OracleProvider& p = f.connect();
  EXPECT_EQ(p.list_databases(), std::vector<std::string>{"ORCLPDB1"});
  p.switch_database("orclpdb1");
  expect_app_error([&] { p.switch_database("CDB$ROOT"); }, AppErrorKind::RES_003,
                   "Oracle: cannot switch to database 'CDB$ROOT' - reconnect to that PDB/service instead");
  EXPECT_EQ(p.current_database(), "ORCLPDB1");
  EXPECT_EQ(f.statements(), std::vector<std::string>{kS2});
  // Connecting again drops the cached name, so the next question sends kS2 a second time. The
  // reference p stays in use after it, which relies on the fixture keeping the same provider.
  f.connect();
  EXPECT_EQ(p.current_database(), "ORCLPDB1");
  EXPECT_EQ(f.statements(), (std::vector<std::string>{kS2, kS2}));

  expect_app_error([&] { p.create_database("X", std::nullopt); }, AppErrorKind::RES_003,
                   "Oracle: a database (PDB) cannot be created from a PDB session");
  expect_app_error([&] { p.drop_database("X"); }, AppErrorKind::RES_003,
                   "Oracle: a database (PDB) cannot be dropped from a PDB session");
  // Still the two kS2 reads: the refused create and drop sent nothing.
  EXPECT_EQ(f.statements().size(), 2u);
}

// Each row pairs a key column with its hidden flag. A single row of nulls means the table exists
// without a key, which is found with an empty list. One hidden column voids the whole key: ID with
// SYS_NC1$ also gives an empty list, not just ID. ORA-01031 and ORA-00942 both become permission
// denied instead of an exception.
TEST(OracleProviderCatalog, PrimaryKeyLookupAnswers) {
  const struct {
    const char* table;
    // No value here expects a null owner bind, as for a bare name or the blank owner in " .EMP".
    std::optional<const char*> owner_bind;
    const char* name_bind;
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::optional<const char*> error;
    MetadataAnswer<std::string> answer;
  } cases[] = {
      {"hr.EMP",
       "HR",
       "EMP",
       {{"DEPT", "NO"}, {"NO", "NO"}},
       std::nullopt,
       MetadataAnswer<std::string>::found({"DEPT", "NO"})},
      {"EMP",
       std::nullopt,
       "EMP",
       {{std::nullopt, std::nullopt}},
       std::nullopt,
       MetadataAnswer<std::string>::found({})},
      {" .EMP",
       std::nullopt,
       "EMP",
       {{"ID", "NO"}, {"SYS_NC1$", "YES"}},
       std::nullopt,
       MetadataAnswer<std::string>::found({})},
      {"HR.EMP",
       "HR",
       "EMP",
       {},
       "OCI Error: ORA-01031: insufficient privileges",
       MetadataAnswer<std::string>::permission_denied()},
      {"HR.EMP",
       "HR",
       "EMP",
       {},
       "OCI Error: ORA-00942: table or view does not exist",
       MetadataAnswer<std::string>::permission_denied()},
  };
  for (const auto& c : cases) {
    OracleProviderFixture f;
    FakeOracleStatementScript script;
    script.sql = kK1;
    script.columns = {{"COLUMN_NAME", {OracleType::Varchar2}, true},
                      {"HIDDEN_COLUMN", {OracleType::Varchar2}, true}};
    for (const auto& row : c.rows) {
      OracleRow values;
      // A missing cell becomes the driver's null, which is kept apart from an empty string.
      for (const auto& cell : row) values.push_back(cell ? OracleValue(*cell) : OracleValue(OracleNull{}));
      script.rows.push_back(values);
    }
    if (c.error) script.execute_error = *c.error;
    f.driver().script(script);
    OracleProvider& p = f.connect();
    EXPECT_EQ(p.get_primary_key_columns("ORCLPDB1", c.table), c.answer) << c.table;
    const OracleBindValue owner =
        c.owner_bind ? OracleBindValue(bound_text(*c.owner_bind)) : OracleBindNull{};
    EXPECT_EQ(f.binds_of(kK1), (OracleBindList{owner, bound_text(c.name_bind)})) << c.table;
  }
}

// No row at all means no such table, unlike the row of nulls that stands for a table without a
// key. One bad row fails the whole lookup even after a good one, so a partial key is not returned.
// The messages repeat the name as the caller wrote it, with or without an owner.
TEST(OracleProviderCatalog, PrimaryKeyLookupFailures) {
  const struct {
    const char* table;
    std::vector<std::vector<std::optional<std::string>>> rows;
    AppErrorKind kind;
    const char* message;
  } cases[] = {
      {"HR.X", {}, AppErrorKind::RES_001, "primary-key lookup: no table or view HR.X"},
      {"X", {}, AppErrorKind::RES_001, "primary-key lookup: no table or view X"},
      {"HR.X",
       {{"A", "NO"}, {std::nullopt, std::nullopt}},
       AppErrorKind::QUERY_001,
       "primary-key lookup failed for HR.X: undecodable key column name: null"},
      {"HR.X",
       {{"", "NO"}},
       AppErrorKind::QUERY_001,
       "primary-key lookup failed for HR.X: undecodable key column name: \"\""},
      {"HR.X",
       {{"A", "MAYBE"}},
       AppErrorKind::QUERY_001,
       "primary-key lookup failed for HR.X: undecodable hidden flag: \"MAYBE\""},
  };
  for (const auto& c : cases) {
    OracleProviderFixture f;
    f.answer(kK1, c.rows, 2);
    OracleProvider& p = f.connect();
    expect_app_error([&] { p.get_primary_key_columns("", c.table); }, c.kind, c.message);
  }
  // A server error other than the two read as permission denied is passed on with the general
  // query prefix, not the primary-key one.
  OracleProviderFixture f;
  FakeOracleStatementScript failing;
  failing.sql = kK1;
  failing.execute_error = "OCI Error: ORA-12170: TNS:Connect timeout occurred";
  f.driver().script(failing);
  OracleProvider& p = f.connect();
  expect_app_error([&] { p.get_primary_key_columns("", "HR.X"); }, AppErrorKind::QUERY_001,
                   "Query execution failed: OCI Error: ORA-12170: TNS:Connect timeout occurred");
}

}  // namespace
}  // namespace quillmere::testing
