// The catalogue statements chosen by flavour (no server needed).
#include <gtest/gtest.h>

#include "providers/database/postgres/pg_structure_sql.h"
#include "providers/database/postgres/pg_table_listing.h"

namespace quillmere {
namespace {

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST(PgCatalogueSql, ListingByFlavourAndSystemSchemas) {
  const std::string postgres = pg_build_table_listing_sql(false, PostgresFlavor::PostgreSQL);
  EXPECT_TRUE(has(postgres, "schemaname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')"));
  EXPECT_TRUE(has(postgres, "FROM pg_matviews") && has(postgres, "FROM pg_proc p"));
  EXPECT_TRUE(
      has(pg_build_table_listing_sql(false, PostgresFlavor::CockroachDB), "'pg_toast', 'crdb_internal')"));
  const std::string redshift = pg_build_table_listing_sql(false, PostgresFlavor::Redshift);
  EXPECT_FALSE(has(redshift, "pg_matviews") || has(redshift, "pg_proc"));
  const std::string all = pg_build_table_listing_sql(true, PostgresFlavor::PostgreSQL);
  EXPECT_TRUE(has(all, "schemaname <> 'pg_toast'") && has(all, "AND TRUE"));
  EXPECT_EQ(pg_system_schemas(PostgresFlavor::CockroachDB).back(), "crdb_internal");
}

TEST(PgCatalogueSql, StructureStatementsByFlavour) {
  EXPECT_FALSE(has(pg_structure_columns_sql(PostgresFlavor::Redshift), "LATERAL"));
  EXPECT_TRUE(has(pg_structure_columns_sql(PostgresFlavor::CockroachDB), "FROM pg_sequence sq"));
  EXPECT_FALSE(has(pg_structure_foreign_keys_sql(PostgresFlavor::Redshift), "ORDINALITY"));
  EXPECT_TRUE(has(pg_table_properties_sql(PostgresFlavor::Redshift), "LEFT JOIN pg_user u"));
  EXPECT_TRUE(has(pg_table_properties_sql(PostgresFlavor::CockroachDB), "NULL::bigint AS data_size"));
  EXPECT_TRUE(has(pg_table_properties_sql(PostgresFlavor::PostgreSQL), "pg_total_relation_size(c.oid)"));
}

}  // namespace
}  // namespace quillmere
