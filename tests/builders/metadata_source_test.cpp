/*
 * Checks which provider answers metadata questions for a pooled connection, and whether the answer
 * is marked as pinned. The tests set up script_, load through source_, then look at the result and
 * at the recorded calls. A load uses a clone when one is offered and no transaction is open, and
 * the live provider otherwise.
 */
#include "providers/database/runtime/metadata_source.h"

#include <gtest/gtest.h>

#include "pool/pool_fixture.h"
#include "support/expect_app_error.h"

namespace quillmere {
namespace {

class MetadataSourceTest : public testing::PoolTest {
 protected:
  MetadataSourceTest() {
    connect("c1");
    script_->column_descriptors = MetadataAnswer<ColumnDescriptor>::found({ColumnDescriptor{}});
    script_->primary_key = MetadataAnswer<std::string>::found({"id"});
  }

  bool asked_for_clone() { return count_calls("clone") > 0; }

  // This initializer runs before the constructor body, so the source exists before c1 is
  // connected. Creating one must not require the connection.
  std::shared_ptr<MetadataSource> source_ = pool_metadata_source(pool_, "c1");
};

TEST_F(MetadataSourceTest, AnOpenTransactionPinsTheAnswerToTheLiveProvider) {
  script_->offers_clone = true;
  // Another session could not see what the open transaction has not committed, so the clone must
  // be left alone even though it is offered.
  script_->in_transaction = true;
  const MetadataLoad<std::string> load = source_->load_primary_key("db", "t");
  EXPECT_TRUE(load.pinned);
  EXPECT_EQ(load.answer.items, std::vector<std::string>{"id"});
  EXPECT_FALSE(asked_for_clone());
}

TEST_F(MetadataSourceTest, WithoutATransactionACloneAnswersUnpinned) {
  script_->offers_clone = true;
  const MetadataLoad<ColumnDescriptor> load = source_->load_columns("db", "t");
  EXPECT_FALSE(load.pinned);
  EXPECT_EQ(load.answer.items.size(), 1u);
  EXPECT_TRUE(asked_for_clone());
  EXPECT_EQ(count_calls("columns db.t"), 1);
}

TEST_F(MetadataSourceTest, WithoutACloneTheLiveProviderAnswersUnpinned) {
  // No clone is offered here. Using the live provider does not pin the answer by itself; the
  // transaction does.
  const MetadataLoad<std::string> load = source_->load_primary_key("db", "t");
  EXPECT_FALSE(load.pinned);
  EXPECT_EQ(count_calls("primary_key db.t"), 1);
}

TEST_F(MetadataSourceTest, ProviderErrorsAndUnsupportedAnswersPassThrough) {
  // Unsupported is a normal status in the answer, while a provider error is thrown on with its
  // kind and message intact.
  script_->column_descriptors = MetadataAnswer<ColumnDescriptor>::unsupported();
  EXPECT_EQ(source_->load_columns("db", "t").answer.status, MetadataStatus::Unsupported);
  script_->metadata_error = AppError(AppErrorKind::QUERY_001, "boom");
  testing::expect_app_error([&] { source_->load_columns("db", "t"); }, AppErrorKind::QUERY_001, "boom");
  // An unknown id fails on the load, whereas live_provider() below reports it as nullopt.
  testing::expect_app_error([&] { pool_metadata_source(pool_, "nope")->load_columns("db", "t"); },
                            AppErrorKind::CONN_002, "Connection not found");
}

TEST_F(MetadataSourceTest, TheIdentityFollowsTheLiveHandle) {
  const std::optional<std::uint64_t> before = source_->live_provider();
  ASSERT_TRUE(before);
  source_->load_primary_key("db", "t");
  EXPECT_EQ(source_->live_provider(), before);
  // Puts a new provider under the same id. The identity must change with it, or a holder of the
  // old value could not notice the swap.
  pool_->insert_live("c1", pool_->build_provider(entry(), entry().connection_string));
  EXPECT_TRUE(source_->live_provider());
  EXPECT_NE(source_->live_provider(), before);
  EXPECT_EQ(pool_metadata_source(pool_, "nope")->live_provider(), std::nullopt);
}

TEST_F(MetadataSourceTest, ADroppedPoolAnswersNothing) {
  // The source outlives the pool and must not keep it alive, so loads throw while live_provider()
  // just returns nothing.
  pool_.reset();
  testing::expect_app_error([&] { source_->load_columns("db", "t"); }, AppErrorKind::CONN_008,
                            "Connection pool is no longer available");
  testing::expect_app_error([&] { source_->load_primary_key("db", "t"); }, AppErrorKind::CONN_008,
                            "Connection pool is no longer available");
  EXPECT_EQ(source_->live_provider(), std::nullopt);
}

}  // namespace
}  // namespace quillmere
