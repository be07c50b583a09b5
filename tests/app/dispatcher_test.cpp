/*
 * Drives the dispatcher with command tables and resolvers made by hand, to check when and how a
 * call is answered. A call carries the command name, arguments, a window label, a resolver and the
 * app handle; the outcome comes back through the resolver's callback, not through the return
 * value. Synchronous commands answer inside the call, asynchronous ones later from the runtime, so
 * those tests have to wait.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/command.h"
#include "app/command_set.h"
#include "support/in_process_app.h"

namespace quillmere {
namespace {

using testing::InProcessApp;

TEST(Dispatcher, UnknownNamesAreRejectedWithTheFrameworkText) {
  InProcessApp app;
  // Names must match exactly: a different case, an extra letter and a missing one all fail. The
  // empty name is rejected the same way, leaving two spaces in "Command  not found".
  for (const char* name : {"App_get_version", "app_get_versions", "app_get_versio", ""}) {
    auto answer = app.invoke(name, Json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(std::string("Command ") + name + " not found"));
  }
}

TEST(Dispatcher, SynchronousCommandsAnswerBeforeTheDispatcherReturns) {
  api::CommandTable table = app::build_command_table();
  Runtime runtime;
  auto app = host::App::create();
  bool answered = false;
  // The callback stores ok itself, so a rejection would leave answered false and fail the test as
  // well.
  auto resolver = std::make_shared<host::Resolver>([&](bool ok, const host::Message&) { answered = ok; });
  bool handled = app::invoke_dispatcher(table, runtime,
                                        {"app_get_version", Json::object(), "main", resolver, app->handle()});
  EXPECT_TRUE(handled);
  EXPECT_TRUE(answered);
}

TEST(Dispatcher, AsynchronousCommandsRunAsConcurrentTasks) {
  api::CommandTable table;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  api::add_stateless(table, "slow", api::CommandMode::Async, [&](const api::CommandArgs&) {
    int now = ++running;
    peak = std::max(peak.load(), now);
    // Holds each task in the body for 100 ms so that the two overlap and peak reaches 2; run one
    // after the other, they would leave it at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --running;
    return Json(true);
  });
  Runtime runtime;
  auto app = host::App::create();
  std::atomic<int> answers{0};
  for (int i = 0; i < 2; ++i) {
    auto resolver = std::make_shared<host::Resolver>([&](bool, const host::Message&) { ++answers; });
    EXPECT_TRUE(
        app::invoke_dispatcher(table, runtime, {"slow", Json::object(), "main", resolver, app->handle()}));
  }
  EXPECT_LT(answers.load(), 2);  // not answered inline
  // Polls for at most 100 times 20 ms, about two seconds, so a lost answer fails the test instead
  // of hanging it.
  for (int i = 0; i < 100 && answers < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(answers.load(), 2);
  EXPECT_EQ(peak.load(), 2);
}

TEST(Dispatcher, ServicesCommandWithoutManagedStateFailsWithTheFrameworkText) {
  api::CommandTable table;
  api::add_async(table, "needs_services",
                 [](const api::CommandArgs&, services::Services&) { return Json(1); });
  Runtime runtime;
  auto app = host::App::create();
  // The answer may come from another thread; get() below blocks until the callback has set it.
  std::promise<Json> rejected;
  auto resolver = std::make_shared<host::Resolver>(
      [&](bool, const host::Message& value) { rejected.set_value(value.to_json()); });
  app::invoke_dispatcher(table, runtime, {"needs_services", Json::object(), "main", resolver, app->handle()});
  EXPECT_EQ(
      rejected.get_future().get(),
      Json("state not managed for field `services` on command `needs_services`. You must call `.manage()` "
           "before using this command"));
}

TEST(Resolver, AnswersExactlyOnce) {
  int calls = 0;
  host::Resolver resolver([&](bool, const host::Message&) { ++calls; });
  // The return value tells whether this call delivered the answer: the late reject gets false and
  // never reaches the callback.
  EXPECT_TRUE(resolver.resolve(Json(1)));
  EXPECT_FALSE(resolver.reject(Json("late")));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quillmere
