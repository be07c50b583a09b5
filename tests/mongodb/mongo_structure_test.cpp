/*
 * Builds databases, collections and indexes on an unseeded peer through the provider, then reads
 * them back through its structure, listing and info calls. Where it matters what went over the
 * wire, the tests also look at the commands the peer recorded. The provider keeps a current
 * database, taken from the connection URL and changed by switch_database. Shell-style writes go to
 * that database, and calls given no database name use it too, so the order of switches and writes
 * matters.
 */
#include <gtest/gtest.h>

#include "domain/database/database_info.h"
#include "domain/database/database_schema.h"
#include "domain/database/table_info.h"
#include "domain/database/table_list_entry.h"
#include "domain/database/table_structure.h"
#include "mongodb/mongo_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere::testing {
namespace {

// Looks only at the level it is given, not into children. The pointer leads into the caller's
// vector and is null when the path is absent, so callers assert it before use.
const InferredField* find_field(const std::vector<InferredField>& fields, const std::string& path) {
  for (const InferredField& field : fields) {
    if (field.path == path) return &field;
  }
  return nullptr;
}

TEST(MongoStructure, ASampledCollectionGivesItsFieldTreeAndIndexes) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  auto provider = connect_mongo(peer.url("shop"));
  // The array mixes two subdocuments with a bare number, so that the fields of its elements can be
  // told from the elements themselves.
  provider->execute_write(
      "db.c.insertOne({_id: ObjectId('65a1b2c3d4e5f60718293a4b'), a: {b: 1}, c: [{d: 1}, {d: 2, e: 'x'}, "
      "5]})",
      {});
  provider->execute_write("db.c.createIndex({a: 1, b: -1})", {});
  provider->execute_write("db.c.createIndex({title: 'text', body: 'text'})", {});
  const TableStructure structure = provider->get_table_structure(std::nullopt, "c");
  // std::get throws if the variant holds another alternative, so the kind is asserted first.
  ASSERT_EQ(structure.kind(), TableStructureKind::Document);
  const auto& document = std::get<DocumentStructure>(structure.data);
  EXPECT_EQ(document.sample_size, 1u);
  EXPECT_EQ(document.total_documents, 1);

  ASSERT_EQ(document.fields.size(), 3u);
  EXPECT_EQ(document.fields[0].path, "_id");
  EXPECT_TRUE(document.fields[0].is_primary_key);
  EXPECT_TRUE(document.fields[0].is_indexed);
  EXPECT_EQ(document.fields[0].field_types, (std::vector<std::string>{"ObjectId"}));
  const InferredField* a = find_field(document.fields, "a");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->is_object);
  // The compound index names a and a top-level b; a is marked because of the first key.
  EXPECT_TRUE(a->is_indexed);
  ASSERT_EQ(a->children.size(), 1u);
  EXPECT_EQ(a->children[0].path, "a.b");
  EXPECT_EQ(a->children[0].frequency, 1.0);
  EXPECT_EQ(a->children[0].field_types, (std::vector<std::string>{"int32"}));
  const InferredField* c = find_field(document.fields, "c");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->is_array);
  ASSERT_EQ(c->children.size(), 2u);
  EXPECT_EQ(c->children[0].path, "c.d");
  // Frequency is counted per sampled document, not per array element: d occurs in two elements of
  // one document, so 2 / 1 = 2.0. It can therefore exceed 1. The bare 5 adds no child.
  EXPECT_EQ(c->children[0].frequency, 2.0);
  EXPECT_EQ(c->children[1].path, "c.e");
  EXPECT_EQ(c->children[1].frequency, 1.0);

  // The index on _id, which a collection gets by itself, comes on top of the two created above.
  ASSERT_EQ(document.indexes.size(), 3u);
  const DocumentIndexInfo& compound = document.indexes[1];
  EXPECT_EQ(compound.name, "a_1_b_-1");
  EXPECT_EQ(compound.index_type, "B-tree");
  EXPECT_TRUE(compound.compound);
  EXPECT_EQ(compound.keys, (std::vector<IndexKeySpec>{{"a", 1}, {"b", -1}}));
  EXPECT_EQ(compound.size_bytes, 4096);
  const DocumentIndexInfo& text = document.indexes[2];
  EXPECT_EQ(text.index_type, "Text");
  // A key's second part is a number for a direction and a string for a special kind such as text.
  EXPECT_EQ(text.keys,
            (std::vector<IndexKeySpec>{{"title", std::string("text")}, {"body", std::string("text")}}));
  EXPECT_TRUE(text.compound);
}

TEST(MongoStructure, AnEmptyCollectionHasNoFields) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  auto provider = connect_mongo(peer.url("shop"));
  // Nothing is inserted, so the collection has to be created explicitly to exist at all.
  provider->execute_write("db.createCollection('empty')", {});
  const auto document =
      std::get<DocumentStructure>(provider->get_table_structure(std::nullopt, "empty").data);
  EXPECT_TRUE(document.fields.empty());
  EXPECT_EQ(document.sample_size, 0u);
  EXPECT_EQ(document.total_documents, 0);
  // Even an empty collection has its _id index.
  EXPECT_EQ(document.indexes.size(), 1u);
}

TEST(MongoDatabases, DatabasesAreCreatedListedDescribedAndDropped) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  auto provider = connect_mongo(peer.url("shop"));
  provider->create_database("plain", std::nullopt);
  // A "max" that is not a number is left out of the command, and a capped collection without a
  // size gets 1048576.
  provider->create_database("capped", std::map<std::string, std::string>{{"capped", "true"}, {"max", "x"}});
  // A leading plus sign is accepted in the size, and initial_collection takes the place of the
  // default name "init".
  provider->create_database(
      "sized", std::map<std::string, std::string>{
                   {"capped", "true"}, {"size", "+4096"}, {"max", "10"}, {"initial_collection", "log"}});
  // MongoDB has no command that creates a database; it comes into being with its first collection,
  // so each call shows up as one create.
  const std::vector<Json> creates = peer.commands("create");
  ASSERT_EQ(creates.size(), 3u);
  EXPECT_EQ(creates[0]["cmd"]["create"], "init");
  // The whole command is compared, so an extra field such as the dropped max would fail here.
  EXPECT_EQ(creates[1]["cmd"], Json::parse(R"({"create":"init","capped":true,"size":1048576})"));
  EXPECT_EQ(creates[2]["cmd"], Json::parse(R"({"create":"log","capped":true,"size":4096,"max":10})"));

  const std::vector<std::string> databases = provider->list_databases();
  // "shop" from the URL is not listed, because nothing was ever stored in it.
  EXPECT_EQ(databases, (std::vector<std::string>{"plain", "capped", "sized"}));
  const std::vector<TableListEntry> tables = provider->list_tables(std::string("sized"), false);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].name, "log");
  EXPECT_EQ(tables[0].type, "TABLE");

  // Needed before the insert, which would otherwise go to "shop", and for the calls below that
  // name no database.
  provider->switch_database("plain");
  provider->execute_write("db.init.insertMany([{a: 1}, {a: 2}])", {});
  // The server reports its figures as doubles: they still count.
  const DatabaseInfo info = provider->get_database_info("plain");
  EXPECT_EQ(info.table_count, 1);
  EXPECT_NE(info.size, "0");
  const TableInfo table = provider->get_table_info(std::nullopt, "init");
  EXPECT_EQ(table.type, "COLLECTION");
  EXPECT_EQ(table.row_count, 2);
  // The size is optional; value_or(0) makes a missing one fail as well.
  EXPECT_GT(table.size.value_or(0), 0);
  EXPECT_EQ(provider->estimate_table_row_count(std::nullopt, "init"), 2);
  EXPECT_EQ(provider->list_schema_objects("plain").tables.at(0).name, "init");

  provider->drop_database("capped");
  EXPECT_EQ(provider->list_databases().size(), 2u);
}

TEST(MongoDatabases, ARenameMovesEveryCollectionAndRefusesWhatItWouldLose) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  auto provider = connect_mongo(peer.url("old"));
  provider->execute_write("db.a.insertOne({x: 1})", {});
  provider->execute_write("db.b.insertOne({x: 2})", {});
  expect_app_error([&] { provider->rename_database("old", "old"); }, AppErrorKind::VALID_001,
                   "The new database name is the same as the old one; choose another name");
  provider->rename_database("old", "new");
  // The old database disappears once its last collection has moved.
  EXPECT_EQ(provider->list_databases(), (std::vector<std::string>{"new"}));
  EXPECT_EQ(provider->list_tables(std::string("new"), false).size(), 2u);

  provider->switch_database("new");
  provider->execute_write("db.getCollection('system.js').insertOne({_id: 'f'})", {});
  // The successful rename above already sent some of these commands, so the refusal is checked by
  // an unchanged count, not an empty list. It shows that no collection was moved before the system
  // collection was noticed.
  const std::size_t before = peer.commands("renameCollection").size();
  expect_app_error(
      [&] { provider->rename_database("new", "other"); }, AppErrorKind::VALID_001,
      "Database 'new' holds system collections (system.js) that cannot be moved and would be lost; "
      "move or remove them first");
  EXPECT_EQ(peer.commands("renameCollection").size(), before);
}

TEST(MongoDatabases, DdlIsRefusedWithoutTrafficAndSwitchingSendsNothing) {
  QM_REQUIRE_MONGO_PEER();
  MongoPeer peer(MongoPeer::Options{});
  // Never connected: the refusal of collection DDL does not depend on a server.
  MongoDbProvider unconnected;
  expect_app_error([&] { unconnected.get_table_ddl(std::nullopt, "c"); }, AppErrorKind::RES_003,
                   "MongoDB: collection DDL generation not supported");
  auto provider = connect_mongo(peer.url("shop"));
  expect_app_error([&] { provider->get_routine_ddl(std::nullopt, "f", "FUNCTION", std::nullopt); },
                   AppErrorKind::RES_003, "MongoDB: routine DDL generation not supported");
  // Switching does not check that the database exists; it only changes the name used by later
  // calls.
  provider->switch_database("nowhere");
  EXPECT_EQ(provider->current_database(), "nowhere");
  // Stands before the two lookups below, whose traffic is not part of this check.
  EXPECT_TRUE(peer.commands().empty());
  // Neither collection exists, and the lookups answer with no columns and no key instead of an
  // error.
  EXPECT_TRUE(provider->get_table_columns(std::nullopt, "c").empty());
  EXPECT_FALSE(provider->get_primary_key_columns("shop", "c").is_found());
}

}  // namespace
}  // namespace quillmere::testing
