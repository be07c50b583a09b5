#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queries/query_app_fixture.h"

namespace quillmere::testing {

// The command set over one connection, `id_`, which the suite's SetUp makes: statements run
// through the execute command and streamed through the stream command.
class QueryStreamTest : public QueryAppTest {
 protected:
  // db_queries_execute of `sql` with no options, which must answer ok; answers its result.
  Json run(const std::string& sql) {
    return ok("db_queries_execute", {{"connectionId", id_}, {"query", sql}, {"options", Json::object()}});
  }

  // db_queries_execute_stream of `sql` with `options` on channel `number`, which must answer
  // ok with null; answers the events the channel received.
  std::vector<Json> stream(const std::string& sql, int number, const Json& options) {
    const std::string reference = "__CHANNEL__:" + std::to_string(number);
    EXPECT_EQ(ok("db_queries_execute_stream",
                 {{"connectionId", id_}, {"query", sql}, {"options", options}, {"onEvent", reference}}),
              Json(nullptr));
    return channel(reference);
  }

  std::string id_;
};

}  // namespace quillmere::testing
