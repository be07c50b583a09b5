/*
 * Pins the JSON that structure browsing sends out, together with the small rules behind it, by
 * calling plain functions without a database or an application. Many checks compare dumped text or
 * key lists, so the order of members counts as much as their values. Absent parts are treated in
 * two ways: relational and listing records write them as null, while the key-value record leaves
 * them out.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "domain/database/database_kind.h"
#include "domain/database/table_info_json.h"
#include "domain/database/table_structure_json.h"
#include "services/database/structure/structure_capabilities.h"
#include "services/database/structure/structure_changes.h"

namespace quillmere {
namespace {

// Gives the members in the order they were written, which works because Json here keeps insertion
// order and does not sort its keys.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(StructureCapabilities, KindsAndKeyOrder) {
  const Json pg = structure_capabilities_to_value(structure_capabilities_for_kind(DatabaseType::Postgresql));
  EXPECT_EQ(keys(pg), (std::vector<std::string>{"hasStructure", "hasColumns", "hasIndexes", "hasForeignKeys",
                                                "hasTriggers", "hasCheckConstraints", "hasTableProperties",
                                                "hasInferredFields", "canEditColumns", "canEditIndexes",
                                                "canEditForeignKeys", "canEditTriggers", "canEditChecks"}));
  // Rows of the table as bit strings, in member order.
  const std::vector<std::pair<DatabaseType, std::string>> rows = {
      {DatabaseType::Mssql, "1111111011111"},      {DatabaseType::Cockroachdb, "1111011011101"},
      {DatabaseType::Redshift, "1101001010000"},   {DatabaseType::Sqlite, "1111110011010"},
      {DatabaseType::Clickhouse, "1100001000000"}, {DatabaseType::Mongodb, "1010000101000"},
      {DatabaseType::Redis, "1000000000000"},      {DatabaseType::Neo4j, "0000000000000"},
      {DatabaseType::Influxdb, "0000000000000"},
  };
  for (const auto& [type, bits] : rows) {
    // Builds one digit for each member in the key order checked above. For Mongodb, 1010000101000
    // sets the 1st, 3rd, 8th and 10th: hasStructure, hasIndexes, hasInferredFields and
    // canEditIndexes.
    std::string got;
    // Held in a variable because items() only refers to the object. Called on a temporary in the
    // loop's header, it could be left pointing at a destroyed value.
    const Json value_of_kind = structure_capabilities_to_value(structure_capabilities_for_kind(type));
    for (const auto& [key, value] : value_of_kind.items()) {
      got += value.get<bool>() ? '1' : '0';
    }
    EXPECT_EQ(got, bits) << database_type_name(type);
  }
}

TEST(DatabaseKind, DescriptorAndStyle) {
  EXPECT_EQ(database_kind_descriptor(DatabaseType::Redshift).label, "Amazon Redshift");
  EXPECT_TRUE(database_kind_descriptor(DatabaseType::Redshift).postgres_family);
  EXPECT_TRUE(database_kind_descriptor(DatabaseType::Redis).redis);
  // This kind has no product name of its own in the table and gets a general word.
  EXPECT_EQ(database_kind_descriptor(DatabaseType::Dynamodb).label, "connected");
  EXPECT_EQ(database_kind_descriptor(DatabaseType::Clickhouse).dialect, SqlDialect::ClickHouse);
  EXPECT_EQ(sql_style_for_kind(DatabaseType::Cockroachdb), SqlStyle::Postgres);
  EXPECT_EQ(sql_style_for_kind(DatabaseType::Mariadb), SqlStyle::MySql);
  EXPECT_EQ(sql_style_for_kind(DatabaseType::Mssql), SqlStyle::SqlServer);
  // Kinds without a style of their own share Other, whether they speak SQL, as Oracle does, or
  // not, as MongoDB.
  EXPECT_EQ(sql_style_for_kind(DatabaseType::Oracle), SqlStyle::Other);
  EXPECT_EQ(sql_style_for_kind(DatabaseType::Mongodb), SqlStyle::Other);
}

TEST(TableListing, TypesAreNormalised) {
  // Only the first element names std::pair. The list's type is deduced from it, and the braces
  // after it are converted to that type.
  for (auto [in, out] : {std::pair{"BASE TABLE", "base_table"},
                         {"MATERIALIZED VIEW", "materialized_view"},
                         {"VIEW", "view"},
                         {"Foreign Table", "foreign_table"},
                         {"view", "view"},
                         {"ÉTAT Ä", "état_ä"}}) {
    // Spaces become underscores and letters become lower case, including those outside ASCII, so a
    // conversion byte by byte would fail the last pair.
    EXPECT_EQ(normalise_listed_type(in), out);
  }
  const Json info =
      table_info_to_value(table_info_from_entry({"t", "BASE TABLE", std::nullopt, std::nullopt, true}));
  EXPECT_EQ(info.dump(),
            R"({"name":"t","schema":null,"type":"base_table","rowCount":null,"size":null,"createdAt":null,)"
            R"("updatedAt":null,"comment":null,"isSystem":true,"signature":null})");
}

TEST(DatabaseInfoJson, AbsentMembersAreNull) {
  EXPECT_EQ(
      database_info_to_value({"sales", "8 kB", 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt})
          .dump(),
      R"({"name":"sales","size":"8 kB","tableCount":3,"charset":null,"collation":null,)"
      R"("createdAt":null,"updatedAt":null})");
}

TEST(TableStructureJson, RelationalNullsAndOrder) {
  RelationalStructure relational;
  // Only the name and the type are set, so the other members of the column show what an untouched
  // one looks like.
  relational.columns.push_back(ColumnInfo{.name = "id", .data_type = "integer"});
  const Json value = table_structure_to_value({relational});
  EXPECT_EQ(value["type"], "Relational");
  EXPECT_EQ(keys(value["data"]),
            (std::vector<std::string>{"columns", "indexes", "foreignKeys", "triggers", "checkConstraints",
                                      "tableProperties", "isEditable"}));
  EXPECT_TRUE(value["data"]["tableProperties"].is_null());
  const Json& column = value["data"]["columns"][0];
  // All 21 members are written although two were set; a reader can rely on each key being there.
  EXPECT_EQ(column.size(), 21u);
  EXPECT_TRUE(column["defaultKind"].is_null());
  EXPECT_EQ(keys(column).back(), "identityOptions");
}

TEST(TableStructureJson, KeyValueLeavesOutAbsentParts) {
  KeyValueStructure kv;
  // An empty record still has keyInfo and memory, so these two are not optional.
  EXPECT_EQ(keys(table_structure_to_value({kv})["data"]), (std::vector<std::string>{"keyInfo", "memory"}));
  kv.string_value = StringValuePreview{"v", 1, false};
  // The list is present but empty, and it is still written: what counts is whether the optional
  // holds a value, not whether the value has elements.
  kv.fields = std::vector<HashFieldEntry>{};
  // Redis allows infinite scores, but JSON has no number for them. The score has to be null in the
  // value itself, before it is turned into text.
  kv.sorted_set_entries = std::vector<SortedSetEntry>{{"m", std::numeric_limits<double>::infinity()}};
  const Json data = table_structure_to_value({kv})["data"];
  // The order is fixed by the writer: stringValue was set first and still comes last.
  EXPECT_EQ(keys(data),
            (std::vector<std::string>{"keyInfo", "memory", "fields", "sortedSetEntries", "stringValue"}));
  EXPECT_TRUE(data["sortedSetEntries"][0]["score"].is_null());
}

TEST(TableStructureJson, DocumentFieldsAndDirections) {
  DocumentStructure doc;
  // NaN has no form in JSON either and becomes null, just like the infinite score above.
  doc.fields.push_back(InferredField{.name = "a", .path = "a", .frequency = std::nan("")});
  DocumentIndexInfo index;
  // A key's direction is either a number or a word, and each has to keep its own JSON type.
  index.keys = {{"a", -1}, {"b", std::string("text")}};
  doc.indexes.push_back(index);
  const Json data = table_structure_to_value({doc})["data"];
  // A field without children gets an empty array and not null, so it can be walked without a
  // check.
  EXPECT_EQ(data["fields"][0]["children"], Json::array());
  EXPECT_TRUE(data["fields"][0]["frequency"].is_null());
  EXPECT_EQ(data["indexes"][0]["keys"][0]["direction"], -1);
  EXPECT_EQ(data["indexes"][0]["keys"][1]["direction"], "text");
  // The status was not set above, so this is its default.
  EXPECT_EQ(data["indexes"][0]["status"], "Ready");
}

TEST(StructureChanges, RunnableStatements) {
  // Anything that is neither white space nor a comment counts, even a lone semicolon or a single
  // dash. A comment in front does not hide the statement on the line after it.
  for (const char* runnable : {";", "-", "ALTER TABLE t ADD c int", "-- note\n  SELECT 1", "\r\n x \r\n"}) {
    EXPECT_TRUE(is_runnable_statement(runnable)) << runnable;
  }
  // The last text mixes line endings and comments with a line that holds only a no-break space,
  // which has to count as white space too.
  for (const char* skipped : {"", "   ", "-- only a comment", "--a\r\n\n  -- b\n\u00a0\n"}) {
    EXPECT_FALSE(is_runnable_statement(skipped)) << skipped;
  }
}

TEST(StructureChanges, ResultWritesEveryMember) {
  // No statement was tried, so the failed index is null and cannot be mistaken for the position of
  // a statement.
  EXPECT_EQ(
      apply_changes_result_to_value({false, 0, 0, std::nullopt, std::string(kNoRunnableStatements)}).dump(),
      R"({"success":false,"statementsExecuted":0,"statementsTotal":0,"failedStatementIndex":null,)"
      R"("error":"No runnable statements to apply"})");
}

}  // namespace
}  // namespace quillmere
