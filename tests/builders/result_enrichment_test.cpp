/*
 * Checks how result columns take details from cached table metadata, and how a cached primary key
 * that no longer fits a result is replaced. The first tests call the free functions on hand-built
 * columns. The fixture tests run the whole resolve step against a registry holding a source that
 * counts its key loads, and that count tells a reload from plain use of the cached key. GoogleTest
 * builds a new fixture for each test, so the count starts at zero each time.
 */
#include "providers/database/runtime/result_enrichment.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

ResultColumn column(std::string name, bool primary_key = false) {
  ResultColumn c;
  c.name = std::move(name);
  c.primary_key = primary_key;
  return c;
}

// Only the name and the flag vary between descriptors, so any detail absent from a column can be
// put down to `editability_only`.
std::shared_ptr<const ColumnDescriptor> described(std::string name, bool editability_only) {
  auto d = std::make_shared<ColumnDescriptor>();
  d->column.name = std::move(name);
  d->column.editability = Editability::Readonly;
  d->column.native_type_name = "mood";
  d->column.type_structure = TypeStructure::Enum;
  d->column.enum_values = std::vector<std::string>{"sad", "ok"};
  d->editability_only = editability_only;
  return d;
}

TEST(EnrichResultColumns, TakesDescriptorDetailsByExactName) {
  // "MOOD" has no descriptor under that spelling, so it must come out equal to an untouched
  // column.
  std::vector<ResultColumn> columns{column("mood"), column("only"), column("MOOD")};
  const DescriptorMap descriptors{{"mood", described("mood", false)}, {"only", described("only", true)}};
  // False although two columns gain details here: the return value reports changed key marks, and
  // a null key set changes none.
  EXPECT_FALSE(enrich_result_columns(columns, descriptors, nullptr));
  EXPECT_EQ(columns[0].editability, Editability::Readonly);
  EXPECT_EQ(columns[0].native_type_name, "mood");
  EXPECT_EQ(columns[0].type_structure, TypeStructure::Enum);
  EXPECT_EQ(columns[0].enum_values, (std::vector<std::string>{"sad", "ok"}));
  EXPECT_EQ(columns[1].editability, Editability::Readonly);
  EXPECT_EQ(columns[1].native_type_name, std::nullopt);
  EXPECT_EQ(columns[1].enum_values, std::nullopt);
  EXPECT_EQ(columns[2], column("MOOD"));
}

TEST(EnrichResultColumns, MarksKeyColumnsAndReportsAChange) {
  std::vector<ResultColumn> columns{column("id", true), column("name")};
  const PrimaryKeySet same{"id"};
  // The columns are changed in place and carried from call to call, so the order counts: the key
  // starts on "id", is cleared, then moves to "name".
  EXPECT_FALSE(enrich_result_columns(columns, {}, &same));
  // An empty set differs from a null pointer: it says the table has no key, and so clears the
  // mark.
  const PrimaryKeySet empty;
  EXPECT_TRUE(enrich_result_columns(columns, {}, &empty));
  EXPECT_FALSE(columns[0].primary_key);
  const PrimaryKeySet name{"name"};
  EXPECT_TRUE(enrich_result_columns(columns, {}, &name));
  EXPECT_TRUE(columns[1].primary_key);
}

TEST(PkColumnsMissing, SomeKeyNameIsNotAResultColumn) {
  const std::vector<ResultColumn> columns{column("id"), column("name")};
  EXPECT_FALSE(pk_columns_missing(columns, {"id"}));
  EXPECT_FALSE(pk_columns_missing(columns, {}));
  EXPECT_TRUE(pk_columns_missing(columns, {"id", "gone"}));
  // A result without columns is not taken as a sign of a stale key, even though "gone" is not
  // found in it.
  EXPECT_FALSE(pk_columns_missing({}, {"gone"}));
}

// Answers a fixed fresh key and counts how often it is asked.
class KeySource : public MetadataSource {
 public:
  MetadataLoad<ColumnDescriptor> load_columns(const std::string&, const std::string&) override {
    return {MetadataAnswer<ColumnDescriptor>::found({}), false};
  }
  MetadataLoad<std::string> load_primary_key(const std::string&, const std::string&) override {
    ++loads;
    return {MetadataAnswer<std::string>::found(key), false};
  }
  std::optional<std::uint64_t> live_provider() const override { return 1; }
  std::vector<std::string> key;
  int loads = 0;
};

class ResolveSourceTable : public ::testing::Test {
 protected:
  // The source must be registered under the same "c1" that `resolve` passes, or the reload would
  // not reach it.
  ResolveSourceTable() { column_registry_install_source(registry_, "c1", source_); }

  ResolvedSourceTable resolve(const std::string& sql, SqlDialect dialect = SqlDialect::Postgres) {
    // The cached key "dropped" names none of the columns in `columns_`, so each test starts with a
    // key that does not fit.
    TableMetadata cached{std::make_shared<const DescriptorMap>(),
                         std::make_shared<const PrimaryKeySet>(PrimaryKeySet{"dropped"})};
    return resolve_result_source_table(cached, columns_, sql, dialect, registry_, "c1",
                                       TableContext{"db", "t", nullptr});
  }

  ColumnRegistry registry_;
  std::shared_ptr<KeySource> source_ = std::make_shared<KeySource>();
  std::vector<ResultColumn> columns_{column("id"), column("name")};
};

TEST_F(ResolveSourceTable, AStaleKeyOfSelectStarIsReloaded) {
  source_->key = {"id"};
  const ResolvedSourceTable resolved = resolve("SELECT * FROM t");
  EXPECT_EQ(source_->loads, 1);
  ASSERT_TRUE(resolved.metadata.primary_key);
  EXPECT_EQ(*resolved.metadata.primary_key, PrimaryKeySet{"id"});
  EXPECT_EQ(resolved.timings.size(), 2u);
}

TEST_F(ResolveSourceTable, AFreshKeyThatStillDoesNotFitIsDropped) {
  // Neither the cached key nor the reloaded one is among "id" and "name", so the key pointer ends
  // up null rather than pointing to an empty set.
  source_->key = {"other"};
  EXPECT_EQ(resolve("SELECT * FROM t").metadata.primary_key, nullptr);
}

TEST_F(ResolveSourceTable, OtherStatementsKeepTheGivenMetadata) {
  // None of these is a bare star over one table, so the ill-fitting key is kept and no timings are
  // recorded.
  for (const char* sql : {"SELECT id, name FROM t", "SELECT t.* FROM t", "SELECT * FROM (SELECT 1) s",
                          "SELECT * FROM a JOIN b ON true", "not sql at all"}) {
    const ResolvedSourceTable resolved = resolve(sql);
    ASSERT_TRUE(resolved.metadata.primary_key) << sql;
    EXPECT_EQ(*resolved.metadata.primary_key, PrimaryKeySet{"dropped"}) << sql;
    EXPECT_TRUE(resolved.timings.empty());
  }
  resolve("SELECT * FROM t", SqlDialect::None);
  // One check covers the whole loop and the call without a dialect, since they share the fixture's
  // source.
  EXPECT_EQ(source_->loads, 0);
}

}  // namespace
}  // namespace quillmere
