/*
 * Checks what the provider tells about a database's objects and how it changes them: lists,
 * structures, DDL, drops, row inserts, filtered selects and transactions. A fixture builds the
 * same small schema of authors and books before each test, and nearly all expected names and
 * counts can be read off that script. Tests that change rows begin from two authors and two books
 * again, so they don't depend on the order in which they run.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "domain/database/column_info.h"
#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/drop_object_type.h"
#include "domain/database/filter_condition.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "domain/database/truncate_options.h"
#include "sqlite_test_db.h"
#include "support/error/app_error.h"
#include "support/expect_app_error.h"
#include "support/result_rows_json.h"

namespace quillmere::testing {
namespace {

class SqliteSchemaTest : public SqliteTest {
 protected:
  // Runs as one script. The AUTOINCREMENT key, the reference without a column list, the partial
  // index, the generated column and the two-column key are there because single checks below
  // depend on them.
  void SetUp() override {
    write(R"(
      CREATE TABLE authors (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE);
      CREATE TABLE books (
        isbn TEXT NOT NULL,
        edition INTEGER NOT NULL DEFAULT 1,
        author_id INTEGER REFERENCES authors ON DELETE CASCADE,
        title TEXT COLLATE NOCASE,
        added TEXT DEFAULT CURRENT_TIMESTAMP,
        pages INTEGER CHECK (pages > 0),
        slug TEXT GENERATED ALWAYS AS (lower(title)) VIRTUAL,
        PRIMARY KEY (isbn, edition));
      CREATE INDEX books_title ON books(title) WHERE title IS NOT NULL;
      CREATE VIEW titles AS SELECT title FROM books;
      CREATE TRIGGER books_touch AFTER UPDATE OF title ON books BEGIN SELECT 1; END;
      INSERT INTO authors (name) VALUES ('Ann'), ('Bo');
      INSERT INTO books (isbn, author_id, title, pages) VALUES ('1', 1, 'A', 10), ('2', 2, 'B', 20);
    )");
  }
};

TEST_F(SqliteSchemaTest, ListsTablesAndViewsWithSystemTablesOnRequest) {
  auto provider = handle->lock();
  // SQLite calls the opened file "main", whatever the file's own name is.
  EXPECT_EQ(provider->list_databases(), (std::vector<std::string>{"main"}));
  EXPECT_EQ(provider->current_database(), "main");
  // Writes an entry as name:type, with "!" after a system table, so that a whole list compares in
  // one line.
  const auto names = [](const std::vector<TableListEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name + ":" + e.type + (e.is_system ? "!" : ""));
    return out;
  };
  EXPECT_EQ(names(provider->list_tables(std::nullopt, false)),
            (std::vector<std::string>{"authors:table", "books:table", "titles:view"}));
  // The file's own name or any unknown name reads the opened file.
  EXPECT_EQ(
      names(provider->list_tables(std::string("test.db"), true)),
      (std::vector<std::string>{"authors:table", "books:table", "sqlite_sequence:table!", "titles:view"}));
}

TEST_F(SqliteSchemaTest, TableStructureComesFromThePragmas) {
  const TableStructure structure = handle->lock()->get_table_structure(std::nullopt, "books");
  ASSERT_EQ(structure.kind(), TableStructureKind::Relational);
  const auto& table = std::get<RelationalStructure>(structure.data);
  EXPECT_TRUE(table.is_editable);

  ASSERT_EQ(table.columns.size(), 7u);
  const ColumnInfo& isbn = table.columns[0];
  EXPECT_EQ(isbn.name, "isbn");
  EXPECT_TRUE(isbn.is_primary_key);
  EXPECT_FALSE(isbn.nullable);
  EXPECT_FALSE(isbn.is_unique);  // one column of a two-column key
  EXPECT_EQ(isbn.ordinal_position, 1);
  EXPECT_EQ(table.columns[1].default_value, "1");
  EXPECT_EQ(table.columns[1].default_kind, DefaultKind::Literal);
  EXPECT_TRUE(table.columns[2].is_foreign_key);
  EXPECT_EQ(table.columns[3].collation, "NOCASE");
  EXPECT_TRUE(table.columns[3].is_indexed);
  // CURRENT_TIMESTAMP is worked out at insert time, unlike the plain 1 of `edition`.
  EXPECT_EQ(table.columns[4].default_kind, DefaultKind::Expression);
  EXPECT_TRUE(table.columns[6].is_generated);
  EXPECT_EQ(table.columns[6].generated_kind, "VIRTUAL");

  ASSERT_EQ(table.foreign_keys.size(), 1u);
  const ForeignKeyInfo& key = table.foreign_keys[0];
  EXPECT_EQ(key.columns, (std::vector<std::string>{"author_id"}));
  EXPECT_EQ(key.referenced_table, "authors");
  // A reference without a column list names the parent's primary key.
  EXPECT_EQ(key.referenced_columns, (std::vector<std::string>{"id"}));
  EXPECT_EQ(key.on_delete, "CASCADE");
  EXPECT_EQ(key.on_update, "NO ACTION");

  // One index is books_title, the other is the one SQLite makes by itself to enforce the
  // two-column key. They are looked up by name and flag, so their order doesn't matter.
  ASSERT_EQ(table.indexes.size(), 2u);
  const IndexInfo* partial = nullptr;
  const IndexInfo* primary = nullptr;
  for (const IndexInfo& index : table.indexes) {
    if (index.name == "books_title") partial = &index;
    if (index.is_primary) primary = &index;
  }
  ASSERT_NE(partial, nullptr);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(partial->columns, (std::vector<std::string>{"title"}));
  // The condition is the text behind WHERE, without the keyword.
  EXPECT_EQ(partial->condition, "title IS NOT NULL");
  EXPECT_FALSE(partial->is_unique);
  EXPECT_EQ(primary->columns, (std::vector<std::string>{"isbn", "edition"}));
  EXPECT_TRUE(primary->is_unique);
  // SQLite stores no SQL text for an index it made itself, so there is no definition to show.
  EXPECT_FALSE(primary->definition.has_value());

  ASSERT_EQ(table.triggers.size(), 1u);
  EXPECT_EQ(table.triggers[0].name, "books_touch");
  EXPECT_EQ(table.triggers[0].timing, "AFTER");
  // The event is the bare word, although the trigger was written as UPDATE OF title.
  EXPECT_EQ(table.triggers[0].event, "UPDATE");

  ASSERT_TRUE(table.table_properties.has_value());
  EXPECT_EQ(table.table_properties->row_count, 2);
}

// An INTEGER PRIMARY KEY is another name for the rowid. `id` is declared without NOT NULL, and
// still must be reported as not nullable and, being the whole key, as unique.
TEST_F(SqliteSchemaTest, RowidAliasesAreKeysThatNeverHoldNull) {
  const std::vector<ColumnInfo> columns = handle->lock()->get_table_columns(std::nullopt, "authors");
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_TRUE(columns[0].is_primary_key);
  EXPECT_TRUE(columns[0].is_unique);
  EXPECT_TRUE(columns[0].auto_increment);
  EXPECT_FALSE(columns[0].nullable);
  EXPECT_TRUE(columns[1].is_unique);
  // An unknown table gives an empty list here, whereas get_table_ddl throws for one.
  EXPECT_TRUE(handle->lock()->get_table_columns(std::nullopt, "missing").empty());
  const MetadataAnswer<std::string> keys = handle->lock()->get_primary_key_columns("main", "books");
  // The columns come in the order of the key.
  EXPECT_EQ(keys.items, (std::vector<std::string>{"isbn", "edition"}));
}

TEST_F(SqliteSchemaTest, DdlIsTheStoredTextWithIndexesAndTriggers) {
  const std::string ddl = handle->lock()->get_table_ddl(std::nullopt, "books");
  EXPECT_EQ(ddl.rfind("CREATE TABLE books (", 0), 0u) << ddl;
  // Each index and trigger starts on a new line behind the table. The semicolon is added by the
  // provider, since SQLite stores the statement without it.
  EXPECT_NE(ddl.find("\nCREATE INDEX books_title ON books(title) WHERE title IS NOT NULL;"),
            std::string::npos);
  EXPECT_NE(ddl.find("\nCREATE TRIGGER books_touch"), std::string::npos);
  EXPECT_EQ(handle->lock()->get_table_ddl(std::nullopt, "titles"),
            "CREATE VIEW titles AS SELECT title FROM books;");
  expect_app_error([&] { handle->lock()->get_table_ddl(std::nullopt, "nope"); }, AppErrorKind::RES_001,
                   "Table 'nope' not found");
}

TEST_F(SqliteSchemaTest, InfoAndEstimatesOfTablesAndViews) {
  auto provider = handle->lock();
  const TableInfo info = provider->get_table_info(std::nullopt, "books");
  EXPECT_EQ(info.type, "table");
  EXPECT_EQ(info.row_count, 2);
  // value_or(0) makes a missing size fail this check as well as a size of zero.
  EXPECT_GT(info.size.value_or(0), 0);
  EXPECT_EQ(provider->get_table_info(std::nullopt, "titles").type, "view");
  EXPECT_EQ(provider->estimate_table_row_count(std::nullopt, "authors"), 2);
  // No value, rather than 0, tells an unknown table from an empty one.
  EXPECT_EQ(provider->estimate_table_row_count(std::nullopt, "nope"), std::nullopt);
  // ANALYZE creates sqlite_stat1 and fills it with statistics. The estimate has to be 2 with them
  // as it was without.
  provider->execute_write("ANALYZE", {});
  EXPECT_EQ(provider->estimate_table_row_count(std::nullopt, "books"), 2);
  EXPECT_FALSE(provider->get_table_properties(std::nullopt, "titles").has_value());

  const DatabaseInfo database = provider->get_database_info("main");
  EXPECT_EQ(database.name, "main");
  EXPECT_EQ(database.table_count, 2);  // sqlite_sequence and sqlite_stat1 are not counted
  EXPECT_EQ(database.charset, "UTF-8");
}

TEST_F(SqliteSchemaTest, TheSchemaOfTheDatabaseHoldsTablesAndViews) {
  const DatabaseSchema schema = handle->lock()->list_schema_objects("main");
  EXPECT_EQ(schema.database_name, "main");
  ASSERT_EQ(schema.tables.size(), 2u);
  // The tables are sorted by name, so `books` follows `authors`.
  EXPECT_EQ(schema.tables[1].name, "books");
  EXPECT_EQ(schema.tables[1].foreign_keys.size(), 1u);
  ASSERT_TRUE(schema.views.has_value());
  ASSERT_EQ(schema.views->size(), 1u);
  EXPECT_TRUE((*schema.views)[0].is_view);
  EXPECT_EQ((*schema.views)[0].columns.size(), 1u);
  // Functions are absent, not an empty list: SQLite has no stored functions to list.
  EXPECT_FALSE(schema.functions.has_value());
  // The last six characters are the offset, so the time stamp must be given in UTC.
  EXPECT_EQ(schema.last_updated.substr(schema.last_updated.size() - 6), "+00:00");
}

TEST_F(SqliteSchemaTest, DropsOnlyTablesAndViews) {
  auto provider = handle->lock();
  // The answer is the list of statements. A double quote inside a name is doubled, so my "t" is
  // written as "my ""t""".
  EXPECT_EQ(provider->drop_object("main", "my \"t\"", DropObjectType::Table, std::nullopt),
            (std::vector<std::string>{"DROP TABLE IF EXISTS \"my \"\"t\"\"\""}));
  EXPECT_EQ(provider->drop_object("main", "titles", DropObjectType::View, std::nullopt),
            (std::vector<std::string>{"DROP VIEW IF EXISTS \"titles\""}));
  for (DropObjectType type : {DropObjectType::MaterializedView, DropObjectType::Function,
                              DropObjectType::Procedure, DropObjectType::Collection}) {
    expect_app_error(
        [&] { provider->drop_object("main", "x", type, std::nullopt); }, AppErrorKind::VALID_001,
        "SQLite can only drop tables and views, not '" + std::string(drop_object_type_name(type)) + "'");
  }
  // SQLite has no TRUNCATE, so the statement is a plain DELETE, and all three options set to true
  // leave no mark on it.
  EXPECT_EQ(provider->truncate_table("main", "books", TruncateOptions{true, true, true}),
            (std::vector<std::string>{"DELETE FROM \"books\""}));
  expect_app_error([&] { provider->rename_database("main", "other"); }, AppErrorKind::RES_003,
                   "Rename database is not supported for this database type. Create a new "
                   "database and migrate data instead.");
}

TEST_F(SqliteSchemaTest, InsertsRowsAllOrNothing) {
  auto provider = handle->lock();
  std::vector<Json> rows = {Json::parse(R"({"name": "Cy"})"), Json::parse(R"({"name": "Di"})")};
  EXPECT_EQ(provider->insert_rows(std::nullopt, "authors", rows, std::nullopt), 2u);
  // "Ed" could go in, but "Ann" is already in the fixture and breaks the UNIQUE rule on the second
  // row.
  std::vector<Json> clashing = {Json::parse(R"({"name": "Ed"})"), Json::parse(R"({"name": "Ann"})")};
  expect_app_error([&] { provider->insert_rows(std::nullopt, "authors", clashing, std::nullopt); },
                   AppErrorKind::QUERY_004, "UNIQUE constraint failed: authors.name");
  // Two authors from the fixture and two from the first call make 4. A count of 5 would mean that
  // "Ed" had stayed behind after the failure.
  EXPECT_EQ(provider->execute_read("SELECT COUNT(*) FROM authors", {}).rows.cell_json(0, 0), 4);
  expect_app_error([&] { provider->insert_rows(std::nullopt, "authors", {Json::array()}, std::nullopt); },
                   AppErrorKind::VALID_001, "Each inserted row must be a JSON object");
  // No rows is a valid request that inserts 0.
  EXPECT_EQ(provider->insert_rows(std::nullopt, "authors", {}, std::nullopt), 0u);
}

TEST_F(SqliteSchemaTest, InsertsImportedTextsAsTheColumnTypesSay) {
  auto provider = handle->lock();
  const std::map<std::string, std::string> types = {
      {"isbn", "TEXT"}, {"edition", "INTEGER"}, {"author_id", "INTEGER"}, {"pages", "INTEGER"}};
  // The texts are converted by the type map: " 2 " loses its blanks and becomes the integer 2,
  // "30" becomes 30. The rows needn't have the same keys: author_id is missing from the first and
  // ends up NULL, like the explicit null of the second.
  std::vector<Json> rows = {Json::parse(R"({"isbn": "3", "edition": " 2 ", "pages": "30"})"),
                            Json::parse(R"({"isbn": "4", "edition": 1, "author_id": 1, "pages": null})")};
  EXPECT_EQ(provider->insert_rows(std::nullopt, "books", rows, types), 2u);
  EXPECT_EQ(
      testing::rows_json(provider
                             ->execute_read("SELECT isbn, typeof(edition), edition, author_id, pages FROM "
                                            "books WHERE isbn IN ('3', '4') ORDER BY isbn",
                                            {})
                             .rows),
      Json(
          std::vector<std::vector<Json>>{{"3", "integer", 2, nullptr, 30}, {"4", "integer", 1, 1, nullptr}}));
  // "many" is no integer, so the import stops with an error that names the row, counted from one,
  // and the column.
  std::vector<Json> bad = {Json::parse(R"({"isbn": "5", "pages": "many"})")};
  expect_app_error([&] { provider->insert_rows(std::nullopt, "books", bad, types); },
                   AppErrorKind::IMPORT_001, "row 1, column 'pages': cannot convert \"many\" to integer");
}

TEST_F(SqliteSchemaTest, TableReadsCarryTheFilters) {
  auto provider = handle->lock();
  // The filters are joined so that a row must pass them all. Book 1 fails on its title and on 10
  // >= 15. Book 2 passes, since LIKE ignores ASCII case ('b' finds 'B'), 20 >= 15 holds and its
  // author is set. IS NOT NULL takes no value.
  const std::vector<FilterCondition> filters = {
      {"title", "LIKE", Json("b")}, {"pages", ">=", Json("15")}, {"author_id", "IS NOT NULL", std::nullopt}};
  const std::string sql =
      provider->build_table_select(std::nullopt, "books", filters, std::vector<std::string>{"isbn", "title"},
                                   std::map<std::string, std::string>{{"pages", "INTEGER"}});
  EXPECT_EQ(sql.rfind("SELECT \"isbn\", \"title\" FROM \"books\" WHERE ", 0), 0u) << sql;
  EXPECT_EQ(testing::rows_json(provider->execute_read(sql, {}).rows),
            Json(std::vector<std::vector<Json>>{{"2", "B"}}));
  // With neither filters nor columns there is no WHERE part, and the select falls back to `*`.
  EXPECT_EQ(provider->build_table_select(std::nullopt, "books", std::nullopt, std::nullopt, std::nullopt),
            "SELECT * FROM \"books\"");
}

TEST_F(SqliteSchemaTest, TransactionsFollowSqlitesOwnState) {
  auto provider = handle->lock();
  EXPECT_FALSE(provider->is_in_transaction());
  expect_app_error([&] { provider->commit_transaction(); }, AppErrorKind::TX_005, "No active transaction");
  provider->begin_transaction();
  EXPECT_TRUE(provider->is_in_transaction());
  // The refused second begin must leave the first transaction open, because the delete and
  // rollback below rely on it.
  expect_app_error([&] { provider->begin_transaction(); }, AppErrorKind::TX_001,
                   "Transaction is already active");
  provider->execute_write("DELETE FROM books", {});
  provider->rollback_transaction();
  EXPECT_FALSE(provider->is_in_transaction());
  // Both books are back after the rollback. The committed delete of book '1' further down leaves 2
  // - 1 = 1.
  EXPECT_EQ(provider->execute_read("SELECT COUNT(*) FROM books", {}).rows.cell_json(0, 0), 2);
  provider->begin_transaction();
  provider->execute_write("DELETE FROM books WHERE isbn = '1'", {});
  provider->commit_transaction();
  EXPECT_EQ(provider->execute_read("SELECT COUNT(*) FROM books", {}).rows.cell_json(0, 0), 1);
  // A transaction that a statement began is seen as open too.
  provider->execute_write("BEGIN", {});
  EXPECT_TRUE(provider->is_in_transaction());
  // The provider's rollback also ends a transaction that it didn't begin itself.
  provider->rollback_transaction();
}

}  // namespace
}  // namespace quillmere::testing
