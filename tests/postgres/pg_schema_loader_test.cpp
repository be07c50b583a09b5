// The schema loader, the whole schema record and the column descriptors on the local server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/column_descriptor.h"
#include "domain/database/database_schema.h"
#include "domain/database/typed_param.h"
#include "pg_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

// Gives each test a schema with tables, a view, an enum, a domain, overloaded functions and a
// procedure. The tests read columns by position, so the column order in these statements is part
// of what they check.
class PgSchemaLoader : public testing::PgProviderTest {
 protected:
  void SetUp() override {
    PgProviderTest::SetUp();
    // The base set-up can leave no provider, and every statement below would then go through a
    // null pointer.
    if (!provider_) return;
    // parent declares its primary key as (b, a), against its column order a, b, so a lookup that
    // answered in key order would be noticed. The enum labels are likewise not alphabetical.
    for (const char* statement : {
             "CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy')",
             "CREATE DOMAIN score AS int4",
             "CREATE TABLE parent (a int, b int, code text, PRIMARY KEY (b, a), UNIQUE (code, a))",
             "COMMENT ON TABLE parent IS 'the parents'",
             "COMMENT ON COLUMN parent.code IS 'the code'",
             "CREATE TABLE child (id int PRIMARY KEY REFERENCES parent_single (id), note text)",
         }) {
      // child references parent_single, which must exist first. Only the last statement names it,
      // so the extra CREATE runs once, just before child.
      if (std::string(statement).find("parent_single") != std::string::npos) {
        provider_->execute_write("CREATE TABLE parent_single (id int PRIMARY KEY)", {});
      }
      provider_->execute_write(statement, {});
    }
    // DescriptorsCarryTypeDetails indexes these columns 0 to 4 in this order. The table has no
    // primary key, which the primary-key test relies on.
    provider_->execute_write(
        "CREATE TABLE typed (m mood, s score NOT NULL, j jsonb, r int4range, t timestamptz)", {});
    provider_->execute_write("CREATE VIEW child_notes AS SELECT id, note FROM child", {});
    // Two overloads share the name f and differ only in argument type, so a loader that merged
    // routines by name would report one.
    provider_->execute_write("CREATE FUNCTION f(int) RETURNS int LANGUAGE sql AS 'SELECT 1'", {});
    provider_->execute_write("CREATE FUNCTION f(text) RETURNS int LANGUAGE sql AS 'SELECT 2'", {});
    provider_->execute_write("CREATE PROCEDURE p() LANGUAGE sql AS 'SELECT 1'", {});
  }

  // The loader answers for the whole database. This drops tables of other schemas from its own
  // copy and keeps the order of the rest, so positions stay meaningful.
  std::vector<SchemaTable> own(std::vector<SchemaTable> tables) const {
    std::erase_if(tables, [&](const SchemaTable& table) { return table.schema != schema(); });
    return tables;
  }
};

TEST_F(PgSchemaLoader, TablesWithColumnsKeysAndForeignKeys) {
  const std::vector<SchemaTable> tables = own(provider_->load_schema(provider_->current_database()));
  std::vector<std::string> names;
  // The suffix lets one comparison check names, order and the view flag together.
  for (const SchemaTable& table : tables) names.push_back(table.name + (table.is_view ? " view" : ""));
  EXPECT_EQ(names,
            (std::vector<std::string>{"child", "child_notes view", "parent", "parent_single", "typed"}));
  const SchemaTable& child = tables[0];
  ASSERT_EQ(child.columns.size(), 2u);
  // id is primary key and foreign key at once. No UNIQUE is declared on it, so its unique flag
  // comes from the primary key alone.
  EXPECT_EQ(child.columns[0].is_primary_key, true);
  EXPECT_EQ(child.columns[0].is_foreign_key, true);
  EXPECT_EQ(child.columns[0].is_unique, true);
  ASSERT_EQ(child.foreign_keys.size(), 1u);
  EXPECT_EQ(child.foreign_keys[0].referenced_table, "parent_single");
  EXPECT_EQ(child.foreign_keys[0].referenced_columns, std::vector<std::string>{"id"});
  // The server keeps an index behind the primary key, yet the loader leaves this field unset.
  EXPECT_FALSE(child.indexes);
  const SchemaTable& view = tables[1];
  EXPECT_EQ(view.columns.size(), 2u);
  const SchemaTable& parent = tables[2];
  EXPECT_EQ(parent.comment, "the parents");
  EXPECT_EQ(parent.columns[2].name, "code");
  EXPECT_EQ(parent.columns[2].is_unique, true);  // part of a two-column unique constraint
  EXPECT_EQ(parent.columns[2].is_primary_key, false);
  EXPECT_EQ(parent.columns[2].comment, "the code");
  // A column or table without COMMENT ON has an unset comment.
  EXPECT_FALSE(parent.columns[1].comment);
  EXPECT_FALSE(child.comment);
  EXPECT_TRUE(parent.foreign_keys.empty());
  // Another database's name matches nothing here.
  EXPECT_TRUE(own(provider_->load_schema("postgres")).empty());
}

TEST_F(PgSchemaLoader, TheSchemaRecordAddsViewsAndRoutines) {
  const DatabaseSchema record = provider_->list_schema_objects(provider_->current_database());
  // Four tables and one view: child_notes is counted here and listed again among the views.
  EXPECT_EQ(own(record.tables).size(), 5u);
  // These lists are optional and are dereferenced below, so the test has to stop if one is unset.
  ASSERT_TRUE(record.views && record.functions && record.procedures);
  // The schema is compared too, so an object of the same name elsewhere in the database does not
  // change the count.
  const auto count = [&](const auto& items, const std::string& name) {
    return std::count_if(items.begin(), items.end(),
                         [&](const auto& item) { return item.schema == schema() && item.name == name; });
  };
  EXPECT_EQ(count(*record.views, "child_notes"), 1);
  EXPECT_EQ(count(*record.functions, "f"), 2);
  EXPECT_EQ(count(*record.procedures, "p"), 1);
  EXPECT_TRUE(record.last_updated.ends_with("+00:00"));
}

TEST_F(PgSchemaLoader, DescriptorsCarryTypeDetails) {
  const std::string database = provider_->current_database();
  const auto answer = provider_->load_column_descriptors(database, schema() + ".typed");
  ASSERT_TRUE(answer.is_found());
  ASSERT_EQ(answer.items.size(), 5u);
  const ColumnDescriptor& mood = answer.items[0];
  EXPECT_EQ(mood.column.type, "mood");
  EXPECT_EQ(mood.column.editability, Editability::Native);
  EXPECT_EQ(mood.column.kind, ParamKind::String);
  EXPECT_EQ(mood.pg_type->type_class, TypeStructure::Enum);
  // Labels come in the order of CREATE TYPE, not sorted.
  EXPECT_EQ(mood.pg_type->enum_labels, (std::vector<std::string>{"sad", "ok", "happy"}));
  const ColumnDescriptor& score = answer.items[1];
  // A domain keeps its own name as the type but binds as its base: score is declared AS int4, so
  // the kind is Int32.
  EXPECT_EQ(score.column.type, "score");
  EXPECT_EQ(score.pg_type->type_class, TypeStructure::Domain);
  EXPECT_EQ(score.pg_type->domain_base_oid, 23u);
  EXPECT_EQ(score.column.kind, ParamKind::Int32);
  EXPECT_EQ(score.column.editability, Editability::Native);
  // The NOT NULL stands on the column; the domain itself declares no constraint.
  EXPECT_FALSE(score.column.nullable);
  EXPECT_EQ(answer.items[2].column.editability, Editability::Readonly);  // jsonb
  EXPECT_EQ(answer.items[3].column.editability, Editability::Degraded);  // a range
  EXPECT_EQ(answer.items[4].column.kind, ParamKind::Datetime);
  EXPECT_EQ(answer.items[4].pg_type->type_oid, 1184u);

  // The descriptors guide the binding: labels checked, text sent as a real timestamptz.
  ParamDescriptors descriptors;
  // One descriptor for each placeholder, in table order, so $1 is guided by mood and $5 by the
  // timestamptz column.
  for (const ColumnDescriptor& descriptor : answer.items) {
    descriptors.push_back(std::make_shared<ColumnDescriptor>(descriptor));
  }
  // s is NOT NULL and needs a value, here 3, while the jsonb and range columns take nulls. The
  // result is the number of rows written.
  EXPECT_EQ(provider_->execute_write_with_param_types(
                "INSERT INTO typed VALUES ($1, $2, $3, $4, $5)",
                {TypedParam{std::string("ok")}, TypedParam{std::int32_t{3}}, TypedParam{}, TypedParam{},
                 TypedParam{std::string("2024-01-31T10:00:00+02:00")}},
                descriptors),
            1u);
  expect_app_error(
      [&] {
        provider_->execute_write_with_param_types(
            "INSERT INTO typed VALUES ($1, $2, $3, $4, $5)",
            {TypedParam{std::string("meh")}, TypedParam{1}, TypedParam{}, TypedParam{}, TypedParam{}},
            descriptors);
      },
      AppErrorKind::VALID_001, "Invalid value 'meh' for enum 'mood'. Valid: [sad, ok, happy]");
}

// The key declared as (b, a) comes back as a, b. A table without a key is found with an empty
// list, whereas a missing relation throws, so callers can tell the two apart.
TEST_F(PgSchemaLoader, PrimaryKeysInColumnOrderAndMissingTables) {
  const std::string database = provider_->current_database();
  EXPECT_EQ(provider_->get_primary_key_columns(database, schema() + ".parent").items,
            (std::vector<std::string>{"a", "b"}));
  const auto none = provider_->get_primary_key_columns(database, schema() + ".typed");
  EXPECT_TRUE(none.is_found());
  EXPECT_TRUE(none.items.empty());
  // The message repeats the name as it was passed, with or without a schema.
  expect_app_error([&] { provider_->load_column_descriptors(database, "public.nothing"); },
                   AppErrorKind::RES_001,
                   "column descriptor load: no relation public.nothing in database " + database);
  expect_app_error([&] { provider_->get_primary_key_columns(database, "nothing"); }, AppErrorKind::RES_001,
                   "primary-key lookup: no relation nothing in database " + database);
}

TEST_F(PgSchemaLoader, ATableOfTheOpenTransactionIsFound) {
  const std::string database = provider_->current_database();
  // Until commit, only the session that created the table can see it, so both lookups must run on
  // the transaction's own connection.
  provider_->begin_transaction();
  provider_->execute_write("CREATE TABLE fresh (k int PRIMARY KEY, v text)", {});
  EXPECT_EQ(provider_->load_column_descriptors(database, schema() + ".fresh").items.size(), 2u);
  EXPECT_EQ(provider_->get_primary_key_columns(database, schema() + ".fresh").items,
            std::vector<std::string>{"k"});
  // Creating a table is transactional in PostgreSQL, so this removes fresh again.
  provider_->rollback_transaction();
}

}  // namespace
}  // namespace quillmere
