/*
 * Checks that copies of a cancel token act as one, across threads and for callbacks.
 */
#include "providers/database/runtime/cancel_token.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// The timed wait returns false while nothing has fired; the untimed one returns only after the
// other thread fires its own copy.
TEST(CancelToken, CopiesShareOneStateAndFireWakesWaiters) {
  CancelToken token;
  CancelToken copy = token;
  EXPECT_EQ(token, copy);
  EXPECT_FALSE(CancelToken() == token);
  EXPECT_FALSE(copy.wait_for(1ms));
  std::thread firer([token] { token.fire(); });
  copy.wait();
  firer.join();
  EXPECT_TRUE(copy.fired());
}

TEST(CancelToken, CallbacksRunOnceEitherAtFireOrAtOnce) {
  CancelToken token;
  int runs = 0;
  token.on_fire([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  token.fire();
  token.fire();
  EXPECT_EQ(runs, 1);
  // Registering after the fire runs the callback immediately.
  token.on_fire([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace quillmere
