// Catalogue operations against the scripted wire peer: privilege refusals, the CockroachDB and
// Redshift statement variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "domain/database/column_descriptor.h"
#include "domain/database/table_structure.h"
#include "pg_wire_peer.h"
#include "providers/database/postgres/postgres_provider.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

using testing::expect_app_error;

// The flavour is set before connecting, so it is already in place when the peer is first
// contacted.
std::unique_ptr<PostgresProvider> connect(const testing::PgWirePeer& peer, PostgresFlavor flavor) {
  auto provider = std::make_unique<PostgresProvider>(ProviderConnectionConfig{});
  provider->set_flavor(flavor);
  provider->connect(peer.url());
  return provider;
}

// Wraps the rule array in the object the peer takes; malformed JSON throws here, before any peer
// exists.
Json rules(const char* text) {
  Json value = Json::object();
  value["rules"] = Json::parse(text);
  return value;
}

// Counts the log lines that start with "execute " and contain the given text as a plain substring.
// A count of 0 therefore shows that no such statement was executed.
std::size_t executed(const testing::PgWirePeer& peer, const std::string& part) {
  const auto lines = peer.log();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind("execute ", 0) == 0 && line.find(part) != std::string::npos;
  }));
}

// SQLSTATE 42501 is insufficient_privilege. Both lookups must turn it into a status the caller can
// read, not an exception.
TEST(PgCataloguePeer, PrivilegeRefusalIsPermissionDenied) {
  testing::PgWirePeer peer(rules(R"([
    {"match": "pg_attribute", "errors": [{"C": "42501", "M": "permission denied for table pg_attribute"},
                                         {"C": "42501", "M": "permission denied for table pg_attribute"}]}
  ])"));
  auto provider = connect(peer, PostgresFlavor::PostgreSQL);
  EXPECT_EQ(provider->load_column_descriptors("peer", "t").status, MetadataStatus::PermissionDenied);
  EXPECT_EQ(provider->get_primary_key_columns("peer", "t").status, MetadataStatus::PermissionDenied);
}

// CockroachDB adds a hidden rowid key to a table created without one. The answer is found but
// empty, which keeps "has no key" apart from a lookup that failed.
TEST(PgCataloguePeer, CockroachHiddenKeyIsNoKey) {
  testing::PgWirePeer peer(rules(R"([
    {"match": "attishidden", "columns": [["name", 25], ["hidden", 16]], "rows": [["rowid", true]]}
  ])"));
  auto provider = connect(peer, PostgresFlavor::CockroachDB);
  const auto answer = provider->get_primary_key_columns("peer", "t");
  EXPECT_TRUE(answer.is_found());
  EXPECT_TRUE(answer.items.empty());
}

TEST(PgCataloguePeer, CockroachShowsCreateStatements) {
  testing::PgWirePeer peer(rules(R"([
    {"match": "^SHOW CREATE", "columns": [["function_name", 25], ["create_statement", 25]],
     "rows": [["f", "CREATE FUNCTION f() ..."]]}
  ])"));
  auto provider = connect(peer, PostgresFlavor::CockroachDB);
  // With no schema argument, the name is split at the dot into sales and f, and its argument list
  // is left out of the statement. The routine kind is accepted with a capital letter.
  EXPECT_EQ(provider->get_routine_ddl(std::nullopt, "sales.f(integer)", "Procedure", std::nullopt),
            "CREATE FUNCTION f() ...");
  // An unqualified name falls back to public, and the separate argument list is appended. Only the
  // logged statement matters here, so the result is dropped.
  provider->get_routine_ddl(std::nullopt, "f", "function", "integer, text");
  EXPECT_EQ(executed(peer, R"(SHOW CREATE PROCEDURE "sales"."f")"), 1u);
  EXPECT_EQ(executed(peer, R"(SHOW CREATE FUNCTION "public"."f"(integer, text))"), 1u);
}

TEST(PgCataloguePeer, RedshiftSkipsIndexesTriggersAndChecks) {
  testing::PgWirePeer peer(rules(R"([
    {"match": "relkind::text", "columns": [["relkind", 25], ["view_def", 25]], "rows": [["r", null]]},
    {"match": "AS column_name", "columns": [["column_name", 25], ["full_type", 25], ["is_nullable", 16]],
     "rows": [["id", "integer", false]]},
    {"match": "pg_user", "columns": [["owner", 25], ["row_count", 20]], "rows": [["awsuser", -1]]}
  ])"));
  auto provider = connect(peer, PostgresFlavor::Redshift);
  const auto structure = std::get<RelationalStructure>(provider->get_table_structure(std::nullopt, "t").data);
  ASSERT_EQ(structure.columns.size(), 1u);
  EXPECT_FALSE(structure.columns[0].nullable);
  EXPECT_TRUE(structure.indexes.empty() && structure.triggers.empty() && structure.check_constraints.empty());
  ASSERT_TRUE(structure.table_properties);
  EXPECT_EQ(structure.table_properties->owner, "awsuser");
  // The peer answers -1 for the row count, which is reported as 0.
  EXPECT_EQ(structure.table_properties->row_count, 0);
  EXPECT_TRUE(structure.is_editable);
  // Empty lists alone could also come from queries that found nothing; the log shows these three
  // were never executed.
  EXPECT_EQ(executed(peer, "pg_index ix"), 0u);
  EXPECT_EQ(executed(peer, "pg_trigger"), 0u);
  EXPECT_EQ(executed(peer, "contype = 'c'"), 0u);
}

}  // namespace
}  // namespace quillmere
