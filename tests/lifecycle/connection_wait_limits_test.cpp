#include "services/connections/connection_wait_limits.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionWaitLimits, StoredOptionsSetTheLimitsAndAnythingElseKeepsTheDefaults) {
  ConnectionConfig config;
  config.options =
      Json{{"serverReplyDeadlineMs", 1500}, {"cancelAnswerBoundMs", 250}, {"statementTimeoutMs", 60000},
           {"maxValueBytes", 1024},         {"maxResultBytes", 1 << 20},  {"unrelated", true}};
  ProviderConnectionConfig set;
  apply_connection_wait_limits(config, set);
  EXPECT_EQ(set.server_reply_deadline, 1500ms);
  EXPECT_EQ(set.cancel_answer_bound, 250ms);
  EXPECT_EQ(set.statement_timeout, 60000ms);
  EXPECT_EQ(set.max_value_bytes, 1024u);
  EXPECT_EQ(set.max_result_bytes, 1u << 20);

  const ProviderConnectionConfig defaults;
  for (const Json& bad : {Json(0), Json(-5), Json("30000"), Json(2.5), Json(nullptr)}) {
    config.options =
        Json{{"serverReplyDeadlineMs", bad}, {"statementTimeoutMs", bad}, {"maxValueBytes", bad}};
    ProviderConnectionConfig kept;
    apply_connection_wait_limits(config, kept);
    EXPECT_EQ(kept, defaults) << bad.dump();
  }
  config.options.reset();
  ProviderConnectionConfig none;
  apply_connection_wait_limits(config, none);
  EXPECT_EQ(none, defaults);
}

}  // namespace
}  // namespace quillmere::testing
