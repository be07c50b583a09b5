#include <gtest/gtest.h>

#include "domain/database/query_result.h"
#include "oracle/oracle_dictionary_texts.h"
#include "oracle/scripted_catalog.h"
#include "providers/database/oracle/oracle_ddl.h"
#include "providers/database/oracle/oracle_schema_listing.h"
#include "providers/database/oracle/oracle_schema_load.h"
#include "providers/database/oracle/oracle_structure.h"
#include "support/expect_app_error.h"

using namespace quillmere;
using namespace quillmere::testing;
using nlohmann::json;

namespace {

TEST(OracleSchemaNames, QualifiedNamesRunNoStatementAndBareOnesAskTheCurrentSchema) {
  ScriptedCatalog dictionary;
  dictionary.answer(kS1, json::array({{"HR"}}));
  EXPECT_EQ(resolve_oracle_object_name(dictionary.query(), "HR.EMPLOYEES"),
            (OracleObjectName{"HR", "EMPLOYEES"}));
  EXPECT_EQ(resolve_oracle_object_name(dictionary.query(), "hr.Employees"),
            (OracleObjectName{"HR", "Employees"}));
  EXPECT_EQ(resolve_oracle_object_name(dictionary.query(), "\xC3\xA9t\xC3\xA9.a.b"),
            (OracleObjectName{"\xC3\x89T\xC3\x89", "a.b"}));
  EXPECT_TRUE(dictionary.calls.empty());
  EXPECT_EQ(resolve_oracle_object_name(dictionary.query(), "EMPLOYEES"),
            (OracleObjectName{"HR", "EMPLOYEES"}));
  EXPECT_EQ(dictionary.statements(), std::vector<std::string>{kS1});
  EXPECT_EQ(resolve_oracle_schema(dictionary.query(), std::string("  ")), "HR");
  EXPECT_EQ(resolve_oracle_schema(dictionary.query(), std::string("scott")), "SCOTT");
}

TEST(OracleSchemaNames, NoCurrentSchemaIsAConnectionError) {
  for (const json& rows : {json::array(), json::array({{""}}), json::array({{nullptr}})}) {
    ScriptedCatalog dictionary;
    dictionary.answer(kS1, rows);
    expect_app_error([&] { resolve_oracle_object_name(dictionary.query(), "T"); }, AppErrorKind::CONN_008,
                     "No current Oracle schema");
  }
}

TEST(OracleSchemaCells, IntegersReadFromNumbersAndDecimalTexts) {
  const ResultRows rows = rows_of(json::array(
      {{42, " -7 ", "+3", "-", "", "1.5", nullptr, 18446744073709551615ull, "9223372036854775808", true}}));
  const std::optional<std::int64_t> expected[] = {
      42,           -7,           3,           std::nullopt, std::nullopt, std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt};
  for (std::size_t column = 0; column < std::size(expected); ++column) {
    EXPECT_EQ(oracle_cell_i64(rows, 0, column), expected[column]) << column;
  }
  EXPECT_EQ(oracle_cell_i64(rows, 0, 99), std::nullopt);
  EXPECT_EQ(oracle_cell_text(rows, 0, 0), "");
  EXPECT_EQ(oracle_cell_opt_text(rows, 0, 6), std::nullopt);
  EXPECT_EQ(oracle_cell_opt_text(rows, 0, 4), "");
}

TEST(OracleSchemaListing, TablesThenViewsWithTheSystemFilter) {
  ScriptedCatalog dictionary;
  dictionary.answer(kS5All, json::array({{"HR", "EMP", "N"}, {"SYS", "OBJ$", "Y"}}));
  dictionary.answer(kS6All, json::array({{"HR", "EMP_V", "N"}}));
  const std::vector<TableListEntry> all = list_oracle_tables(dictionary.query(), true);
  EXPECT_EQ(dictionary.statements(), (std::vector<std::string>{kS5All, kS6All}));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (TableListEntry{"EMP", "TABLE", std::string("HR"), std::nullopt, false}));
  EXPECT_EQ(all[1], (TableListEntry{"OBJ$", "TABLE", std::string("SYS"), std::nullopt, true}));
  EXPECT_EQ(all[2], (TableListEntry{"EMP_V", "VIEW", std::string("HR"), std::nullopt, false}));

  ScriptedCatalog users_only;
  list_oracle_tables(users_only.query(), false);
  EXPECT_EQ(users_only.statements(), (std::vector<std::string>{kS5User, kS6User}));
}

TEST(OracleSchemaListing, RowEstimateAndTableInfo) {
  ScriptedCatalog dictionary;
  dictionary.answer(kS1, json::array({{"HR"}}));
  dictionary.answer(kS4, json::array({{"1200"}}));
  EXPECT_EQ(estimate_oracle_table_row_count(dictionary.query(), std::nullopt, "hr.X"), 1200);
  ASSERT_EQ(dictionary.calls.size(), 2u);
  // The table text is bound as given: not split, not upper-cased.
  EXPECT_EQ(dictionary.calls[1].binds, (ParamList{text("HR"), text("hr.X")}));

  ScriptedCatalog never_analysed;
  never_analysed.answer(kS4, json::array({{nullptr}}));
  EXPECT_EQ(estimate_oracle_table_row_count(never_analysed.query(), std::string("hr"), "T"), std::nullopt);

  const TableInfo info = oracle_table_info(dictionary.query(), std::nullopt, "EMP_V");
  EXPECT_EQ(info.name, "EMP_V");
  EXPECT_EQ(info.type, "TABLE");
  EXPECT_EQ(info.schema, "HR");
}

TEST(OracleSchemaListing, ContainerNameIsCachedAndSwitchingOnlyMatchesIt) {
  ScriptedCatalog dictionary;
  dictionary.answer(kS2, json::array({{""}}));
  dictionary.answer(kS3, json::array({{"ORCLPDB1"}}));
  OracleDatabaseNameCache cache;
  EXPECT_EQ(oracle_current_container(dictionary.query(), cache), "ORCLPDB1");
  EXPECT_EQ(oracle_current_container(dictionary.query(), cache), "ORCLPDB1");
  EXPECT_EQ(dictionary.statements(), (std::vector<std::string>{kS2, kS3}));

  check_oracle_switch_database(std::string("ORCLPDB1"), "orclpdb1");
  expect_app_error([] { check_oracle_switch_database(std::string("ORCLPDB1"), "ORCLPDB2"); },
                   AppErrorKind::RES_003,
                   "Oracle: cannot switch to database 'ORCLPDB2' - reconnect to that PDB/service instead");
  check_oracle_switch_database(std::nullopt, "");
  expect_app_error([] { check_oracle_switch_database(std::nullopt, "X"); }, AppErrorKind::RES_003,
                   "Oracle: cannot switch to database 'X' - reconnect to that PDB/service instead");

  ScriptedCatalog nameless;
  OracleDatabaseNameCache empty;
  EXPECT_EQ(oracle_current_container(nameless.query(), empty), std::nullopt);
  EXPECT_EQ(empty.get(), std::nullopt);
}

TEST(OracleSchemaListing, ColumnsStatementQuotesItsLiterals) {
  EXPECT_EQ(
      oracle_columns_query_sql("EMP"),
      "SELECT column_name, data_type, nullable, data_default FROM all_tab_columns WHERE owner = USER AND "
      "table_name = 'EMP' ORDER BY column_id");
  EXPECT_EQ(
      oracle_columns_query_sql("o'hr.T'x"),
      "SELECT column_name, data_type, nullable, data_default FROM all_tab_columns WHERE owner = 'O''HR' AND "
      "table_name = 'T''x' ORDER BY column_id");
  EXPECT_EQ(
      oracle_columns_query_sql("user.T"),
      "SELECT column_name, data_type, nullable, data_default FROM all_tab_columns WHERE owner = USER AND "
      "table_name = 'T' ORDER BY column_id");
  QueryResult result;
  result.rows = rows_of(json::array({{"ID", "NUMBER", "N", nullptr}, {"NAME", "VARCHAR2", "Y", "'x'"}}));
  const std::vector<ResultColumn> columns = parse_oracle_column_rows(std::move(result));
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name, "ID");
  EXPECT_FALSE(columns[0].nullable);
  EXPECT_FALSE(columns[0].primary_key);
  EXPECT_EQ(columns[1].type, "VARCHAR2");
  EXPECT_TRUE(columns[1].nullable);
}

TEST(OracleStructure, ReadsSevenStatementsThenTheEstimate) {
  ScriptedCatalog dictionary;
  dictionary.answer(kT1, json::array({
                             {"C", "SYS_C001", "NAME", "\"NAME\" IS NOT NULL"},
                             {"C", "SYS_C001", "NAME", "\"NAME\" IS NOT NULL"},
                             {"P", "EMP_PK", "DEPT", nullptr},
                             {"P", "EMP_PK", "NO", nullptr},
                             {"R", "EMP_MGR", "MGR", nullptr},
                             {"U", "EMP_UK", "EMAIL", nullptr},
                         }));
  dictionary.answer(kT2, json::array({{"DEPT"}, {"NO"}, {"EMAIL"}}));
  dictionary.answer(kT3, json::array({
                             {"DEPT", "NUMBER", "N", nullptr, "1"},
                             {"NO", "NUMBER", "N", "  ", "2"},
                             {"NAME", "VARCHAR2", "N", " 'x' \n", "3"},
                             {"EMAIL", "VARCHAR2", "Y", nullptr, "4"},
                             {"MGR", "NUMBER", "Y", nullptr, nullptr},
                         }));
  dictionary.answer(kT4, json::array({{"EMP_PK"}}));
  dictionary.answer(kT5, json::array({
                             {"EMP_PK", "UNIQUE", "NORMAL", "DEPT"},
                             {"EMP_PK", "NONUNIQUE", "BITMAP", "NO"},
                             {"EMP_FX", "NONUNIQUE", "FUNCTION-BASED NORMAL", ""},
                         }));
  dictionary.answer(kT6, json::array({
                             {"EMP_MGR", "MGR", "BOSS", "ID", "CASCADE", "OPS"},
                             {"EMP_DEPT", "DEPT", "DEPTS", "NO", "", "HR"},
                         }));
  dictionary.answer(kT7, json::array({{"EMP_T", "INSERT", "BEFORE EACH ROW", "DISABLED"}}));
  dictionary.answer(kS4, json::array({{"14"}}));

  const RelationalStructure s = oracle_table_structure(dictionary.query(), "hr.EMP");
  EXPECT_EQ(dictionary.statements(), (std::vector<std::string>{kT1, kT2, kT3, kT4, kT5, kT6, kT7, kS4}));
  for (const auto& call : dictionary.calls)
    EXPECT_EQ(call.binds, (ParamList{text("HR"), text("EMP")})) << call.sql;

  ASSERT_EQ(s.columns.size(), 5u);
  const struct {
    bool primary, unique, indexed, foreign;
    std::optional<std::string> default_value;
    std::int32_t position;
  } expected[] = {
      {true, false, true, false, std::nullopt, 1},         {true, false, true, false, std::string(""), 2},
      {false, false, false, false, std::string("'x'"), 3}, {false, true, true, false, std::nullopt, 4},
      {false, false, false, true, std::nullopt, 0},
  };
  for (std::size_t i = 0; i < s.columns.size(); ++i) {
    const ColumnInfo& c = s.columns[i];
    EXPECT_EQ(c.is_primary_key, expected[i].primary) << c.name;
    EXPECT_EQ(c.is_unique, expected[i].unique) << c.name;
    EXPECT_EQ(c.is_indexed, expected[i].indexed) << c.name;
    EXPECT_EQ(c.is_foreign_key, expected[i].foreign) << c.name;
    EXPECT_EQ(c.default_value, expected[i].default_value) << c.name;
    EXPECT_EQ(c.ordinal_position, expected[i].position) << c.name;
  }
  EXPECT_FALSE(s.columns[2].nullable);
  EXPECT_TRUE(s.columns[3].nullable);

  ASSERT_EQ(s.check_constraints.size(), 1u);
  EXPECT_EQ(s.check_constraints[0], (CheckConstraintInfo{"SYS_C001", "\"NAME\" IS NOT NULL", {}}));

  ASSERT_EQ(s.indexes.size(), 2u);
  EXPECT_EQ(s.indexes[0].name, "EMP_PK");
  EXPECT_TRUE(s.indexes[0].is_primary);
  EXPECT_TRUE(s.indexes[0].is_unique);
  EXPECT_EQ(s.indexes[0].index_type, "NORMAL");
  EXPECT_EQ(s.indexes[0].columns, (std::vector<std::string>{"DEPT", "NO"}));
  EXPECT_EQ(s.indexes[1].name, "EMP_FX");
  EXPECT_TRUE(s.indexes[1].columns.empty());
  EXPECT_FALSE(s.indexes[1].is_primary);

  ASSERT_EQ(s.foreign_keys.size(), 2u);
  EXPECT_EQ(s.foreign_keys[0].referenced_table, "OPS.BOSS");
  EXPECT_EQ(s.foreign_keys[0].on_delete, "CASCADE");
  EXPECT_EQ(s.foreign_keys[0].on_update, "NO ACTION");
  EXPECT_EQ(s.foreign_keys[0].referenced_schema, std::nullopt);
  EXPECT_EQ(s.foreign_keys[1].referenced_table, "DEPTS");
  EXPECT_EQ(s.foreign_keys[1].on_delete, "NO ACTION");
  EXPECT_EQ(s.foreign_keys[1].referenced_columns, std::vector<std::string>{"NO"});

  ASSERT_EQ(s.triggers.size(), 1u);
  EXPECT_EQ(s.triggers[0], (TriggerInfo{"EMP_T", "INSERT", "BEFORE EACH ROW", "", false}));
  EXPECT_EQ(s.table_properties, (TableProperties{.owner = std::string("HR"), .row_count = 14}));
  EXPECT_TRUE(s.is_editable);
}

TEST(OracleStructure, AnObjectWithoutVisibleColumnsIsNotFound) {
  ScriptedCatalog dictionary;
  dictionary.answer(kS1, json::array({{"HR"}}));
  expect_app_error([&] { oracle_table_structure(dictionary.query(), "X"); }, AppErrorKind::RES_001,
                   "Table 'X' not found");
  EXPECT_EQ(dictionary.statements(), (std::vector<std::string>{kS1, kT1, kT2, kT3}));
}

TEST(OracleStructure, PropertiesDropAFailedEstimate) {
  const OracleCatalogQuery failing_estimate = [](const std::string& sql, ParamList) -> ResultRows {
    if (sql == kS4) throw AppError(AppErrorKind::QUERY_001, "Query execution failed: OCI Error: ORA-00942");
    return {};
  };
  EXPECT_EQ(oracle_table_properties(failing_estimate, "HR.V"), (TableProperties{.owner = std::string("HR")}));
}

TEST(OracleSchemaLoad, NoVisibleTableStopsAfterTheListing) {
  ScriptedCatalog dictionary;
  EXPECT_TRUE(load_oracle_schema(dictionary.query()).empty());
  EXPECT_EQ(dictionary.statements(), (std::vector<std::string>{kS5User, kS6User}));
}

TEST(OracleSchemaLoad, GroupsColumnsKeysAndForeignKeysByTable) {
  ScriptedCatalog dictionary;
  dictionary.answer(kS5User, json::array({{"HR", "EMP", "N"}, {"HR", "DEPT", "N"}}));
  dictionary.answer(kS6User, json::array({{"HR", "EMP_V", "N"}}));
  dictionary.answer(kC3, json::array({
                             {"HR", "DEPT", "NO", "NUMBER", "N", nullptr, "1"},
                             {"HR", "EMP", "ID", "NUMBER", "N", nullptr, "1"},
                             {"HR", "EMP", "DEPT_NO", "NUMBER", "Y", " 10 ", "2"},
                             {"HR", "EMP", "MAIL", "VARCHAR2", "Y", nullptr, "3"},
                             {"HR", "EMP_V", "ID", "NUMBER", "N", nullptr, "1"},
                             {"HR", "GONE", "X", "NUMBER", "N", nullptr, "1"},
                         }));
  dictionary.answer(kC4, json::array({
                             {"P", "HR", "EMP", "ID"},
                             {"U", "HR", "EMP", "MAIL"},
                             {"R", "HR", "EMP", "DEPT_NO"},
                             {"P", "HR", "NOPE", "ID"},
                         }));
  dictionary.answer(kC5, json::array({
                             {"HR", "EMP", "EMP_DEPT", "DEPT_NO", "DEPT", "NO", "HR"},
                             {"HR", "EMP", "EMP_BOSS", "ID", "BOSS", "ID", "OPS"},
                         }));
  const std::vector<SchemaTable> tables = load_oracle_schema(dictionary.query());
  EXPECT_EQ(dictionary.statements(), (std::vector<std::string>{kS5User, kS6User, kC3, kC4, kC5}));
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].name, "EMP");
  EXPECT_EQ(tables[1].name, "DEPT");
  EXPECT_EQ(tables[2].name, "EMP_V");
  EXPECT_TRUE(tables[2].is_view);
  EXPECT_FALSE(tables[0].is_view);
  ASSERT_EQ(tables[0].columns.size(), 3u);
  EXPECT_EQ(tables[0].columns[0].is_primary_key, true);
  EXPECT_EQ(tables[0].columns[0].is_unique, true);
  EXPECT_EQ(tables[0].columns[1].is_foreign_key, true);
  EXPECT_EQ(tables[0].columns[1].is_unique, false);
  EXPECT_EQ(tables[0].columns[1].default_value, "10");
  EXPECT_EQ(tables[0].columns[1].position, 2);
  EXPECT_EQ(tables[0].columns[2].is_unique, true);
  EXPECT_EQ(tables[0].columns[2].is_primary_key, false);
  ASSERT_EQ(tables[0].foreign_keys.size(), 2u);
  EXPECT_EQ(tables[0].foreign_keys[0],
            (SchemaForeignKey{{"DEPT_NO"}, "DEPT", {"NO"}, std::string("EMP_DEPT")}));
  EXPECT_EQ(tables[0].foreign_keys[1].referenced_table, "OPS.BOSS");
  EXPECT_EQ(tables[1].columns.size(), 1u);
  EXPECT_EQ(tables[1].columns[0].is_primary_key, false);
  EXPECT_EQ(tables[2].columns.size(), 1u);
}

TEST(OracleSchemaLoad, TableColumnsMarkPrimaryKeysUnique) {
  ScriptedCatalog dictionary;
  dictionary.answer(kC1, json::array({{"P", "A"}, {"P", "B"}, {"U", "C"}, {"R", "B"}}));
  dictionary.answer(kC2, json::array({{"A", "NUMBER", "N", nullptr, "1"},
                                      {"B", "NUMBER", "N", nullptr, "2"},
                                      {"C", "VARCHAR2", "Y", nullptr, "3"},
                                      {"D", "DATE", "Y", nullptr, "x"}}));
  const std::vector<ColumnInfo> columns = oracle_table_columns(dictionary.query(), "HR.T");
  EXPECT_EQ(dictionary.statements(), (std::vector<std::string>{kC1, kC2}));
  ASSERT_EQ(columns.size(), 4u);
  const struct {
    bool primary, foreign, unique;
  } expected[] = {{true, false, true}, {true, true, true}, {false, false, true}, {false, false, false}};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].is_primary_key, expected[i].primary) << i;
    EXPECT_EQ(columns[i].is_foreign_key, expected[i].foreign) << i;
    EXPECT_EQ(columns[i].is_unique, expected[i].unique) << i;
  }
  EXPECT_EQ(columns[3].ordinal_position, 0);
}

TEST(OracleDdl, AsksDbmsMetadataWithTheNameFirst) {
  ScriptedCatalog dictionary;
  const char* table_ddl = "SELECT DBMS_METADATA.GET_DDL('TABLE', :1, :2) FROM DUAL";
  dictionary.answer(table_ddl, json::array({{"\n  CREATE TABLE \"HR\".\"emp\" (...)"}}));
  EXPECT_EQ(oracle_table_ddl(dictionary.query(), "hr.emp"), "\n  CREATE TABLE \"HR\".\"emp\" (...)");
  EXPECT_EQ(dictionary.calls.back().binds, (ParamList{text("emp"), text("HR")}));

  const char* body_ddl = "SELECT DBMS_METADATA.GET_DDL('PACKAGE BODY', :1, :2) FROM DUAL";
  dictionary.answer(body_ddl, json::array({{"CREATE PACKAGE BODY p AS END;"}}));
  EXPECT_EQ(oracle_routine_ddl(dictionary.query(), "HR.P", "Package Body"), "CREATE PACKAGE BODY p AS END;");
  EXPECT_EQ(dictionary.calls.back().sql, body_ddl);
}

TEST(OracleDdl, RefusalsAndEmptyAnswers) {
  ScriptedCatalog dictionary;
  for (const char* type : {"view", "SEQUENCE", "FUNCTION') FROM DUAL --"}) {
    expect_app_error([&] { oracle_routine_ddl(dictionary.query(), "HR.X", type); }, AppErrorKind::QUERY_001,
                     std::string("Unsupported Oracle routine type for DDL: ") + type);
  }
  EXPECT_TRUE(dictionary.calls.empty());
  expect_app_error([&] { oracle_table_ddl(dictionary.query(), "HR.X"); }, AppErrorKind::QUERY_001,
                   "No DDL returned for HR.X");
  dictionary.answer("SELECT DBMS_METADATA.GET_DDL('TRIGGER', :1, :2) FROM DUAL", json::array({{42}}));
  expect_app_error([&] { oracle_routine_ddl(dictionary.query(), "HR.X", "trigger"); },
                   AppErrorKind::QUERY_001, "No DDL returned for routine HR.X");
}

}  // namespace
