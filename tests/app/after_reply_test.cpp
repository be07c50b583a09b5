#include "support/runtime/after_reply.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quillmere {
namespace {

TEST(AfterReply, WorkWaitsForItsScopeAndRunsInOrderAtMostOneBehind) {
  std::string done;
  after_reply([&] { done += "a"; });
  EXPECT_EQ(done, "a");  // no scope: at once

  {
    AfterReply scope;
    after_reply([&] { done += "b"; });
    EXPECT_EQ(done, "a");
    after_reply([&] { done += "c"; });
    EXPECT_EQ(done, "ab");  // a second report sends the one held first
    after_reply([&] {
      done += "d";
      after_reply([&] { done += "e"; });  // deferred from held work: still before the next
    });
    EXPECT_EQ(done, "abc");
    after_reply([&] { done += "f"; });
    EXPECT_EQ(done, "abcde");
    scope.run();
    EXPECT_EQ(done, "abcdef");
    after_reply([&] { done += "g"; });  // the scope is closed: at once
    EXPECT_EQ(done, "abcdefg");
  }
  EXPECT_EQ(done, "abcdefg");
}

TEST(AfterReply, ScopesNestAndAFailureIsNotThrown) {
  std::string done;
  {
    AfterReply outer;
    after_reply([&] { done += "o"; });
    {
      AfterReply inner;
      after_reply([&] {
        done += "i";
        throw std::runtime_error("report lost");
      });
      EXPECT_EQ(done, "");
    }  // the inner one ends: its work runs, its failure stays inside
    EXPECT_EQ(done, "i");
    after_reply([&] { done += "p"; });  // back to the outer scope
    EXPECT_EQ(done, "io");
  }
  EXPECT_EQ(done, "iop");
}

}  // namespace
}  // namespace quillmere
