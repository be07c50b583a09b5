#include <gtest/gtest.h>

#include "domain/database/explain_result.h"
#include "my_fixture.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

class MyMeasuredPlanTest : public MyProviderTest {};

// A measured plan runs its statement and rolls it back: a write to a transactional table is undone
// and the plan shown; a write to a table without transactions stays, and the answer says so.
TEST_F(MyMeasuredPlanTest, AWriteTheRollbackCannotUndoIsAnsweredAsStayed) {
  exec("CREATE TABLE kept (n INT) ENGINE = InnoDB");
  exec("CREATE TABLE loose (n INT) ENGINE = MyISAM");
  exec(
      "CREATE FUNCTION put_kept() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO kept VALUES (1); RETURN 1; "
      "END");
  exec(
      "CREATE FUNCTION put_loose() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO loose VALUES (1); RETURN "
      "1; "
      "END");
  const ExplainResult plan = provider_->explain_analyze("SELECT put_kept()");
  EXPECT_NE(plan.raw.find("query_block"), std::string::npos) << plan.raw;
  EXPECT_EQ(scalar(*provider_, "SELECT COUNT(*) FROM kept"), 0);

  const std::optional<AppError> stayed = error_of([&] { provider_->explain_analyze("SELECT put_loose()"); });
  ASSERT_TRUE(stayed);
  EXPECT_EQ(stayed->code(), "QUERY_001");
  EXPECT_NE(stayed->message().find("the rollback could not undo those changes, so they stayed"),
            std::string::npos)
      << stayed->message();
  EXPECT_EQ(scalar(*provider_, "SELECT COUNT(*) FROM loose"), 1);
  // The next measured plan of a transactional write is shown again.
  EXPECT_NO_THROW(provider_->explain_analyze("SELECT put_kept()"));
}

}  // namespace
}  // namespace quillmere::testing
