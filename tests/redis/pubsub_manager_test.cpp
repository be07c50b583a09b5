/*
 * Tests the subscription manager with jobs whose start is scripted, so no server is needed.
 * subscribe() hands a job to a worker and waits for its confirmation, and the job then runs until
 * its stop flag is set. Job and test share a Seen record, which the job fills and the test reads
 * after the confirmation or once the ended future is ready. The tests cover sweeping by
 * connection, failed starts, the bound on running jobs and cancelling everything.
 */
#include "providers/database/runtime/pubsub_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "domain/database/pubsub_job.h"
#include "domain/events/event_emitter.h"
#include "support/error/app_error.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// What a job sees of its run, kept past the run's end for the test to look at.
struct Seen {
  std::promise<void> ended;
  std::string id;
  // Borrowed from the argument of run(), so the tests read through it while the job is still
  // running.
  const std::atomic<bool>* stop = nullptr;
  bool emitted = false;
};

// A job whose start is scripted: `start(confirm)` decides what it confirms; a job that confirms
// success then runs until its stop flag is set (bounded) and emits one closing batch.
class ScriptedJob final : public PubSubJob {
 public:
  using Start = std::function<bool(const PubSubConfirm& confirm)>;
  ScriptedJob(std::shared_ptr<Seen> seen, Start start) : seen_(std::move(seen)), start_(std::move(start)) {}

  void run(const std::string& id, const std::atomic<bool>& stop, const EventEmitter& emitter,
           const PubSubConfirm& confirm) override {
    // Both fields are set before start_ can confirm, so they are filled in by the time subscribe()
    // returns successfully.
    seen_->id = id;
    seen_->stop = &stop;
    if (start_(confirm)) {
      // Polls 500 times at 10 ms, so a job that is never stopped still ends after about 5 seconds
      // instead of hanging the test program.
      for (int i = 0; i < 500 && !stop.load(); ++i) std::this_thread::sleep_for(10ms);
      seen_->emitted = emitter.emit(AppEvent::PubSubMessages, Json::array({{{"closed", true}}}));
    }
    // Comes last, so whoever sees the future ready also sees the final emitted value. A promise
    // can be set once, so each job needs its own Seen.
    seen_->ended.set_value();
  }

 private:
  std::shared_ptr<Seen> seen_;
  Start start_;
};

// Answers true to everything, which lets Seen::emitted tell a linked emitter from none.
class AcceptingEmitter final : public EventEmitter {
 public:
  bool emit(AppEvent, const Json&) const override { return true; }
  bool emit_json(std::string_view, const Json&) const override { return true; }
};

// The members initialise in this order, as ended is taken from the promise in seen. A promise
// gives out its future once, so the future is kept here.
struct Started {
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::future<void> ended = seen->ended.get_future();
};

std::unique_ptr<PubSubJob> job(Started& started, ScriptedJob::Start start) {
  return std::make_unique<ScriptedJob>(started.seen, std::move(start));
}

void expect_refusal(const std::function<void()>& subscribe, const std::string& code,
                    const std::string& message) {
  try {
    subscribe();
    ADD_FAILURE() << "subscribed; expected " << code;
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.message(), message);
  }
}

TEST(PubSubManager, AConfirmedSubscriptionRunsUntilItsConnectionIsSwept) {
  auto manager = std::make_shared<PubSubManager>();
  manager->set_emitter(std::make_shared<AcceptingEmitter>());
  Started started;
  const std::string id = manager->subscribe("c1", job(started, [](const PubSubConfirm& confirm) {
                                              confirm(std::nullopt);
                                              return true;
                                            }));
  // The pattern is that of a version 4 UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(started.seen->id, id);
  // Sweeping another connection must leave this job's flag unset.
  manager->registry_remove_by_connection("c2");
  EXPECT_FALSE(started.seen->stop->load());
  manager->registry_remove_by_connection("c1");
  ASSERT_EQ(started.ended.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(started.seen->emitted);
  // The sweep has already removed the entry, so there is nothing left to cancel.
  EXPECT_FALSE(manager->cancel_registry_entry(id));
}

TEST(PubSubManager, EveryFailedStartAnswersItsErrorAndLeavesNoEntry) {
  auto manager = std::make_shared<PubSubManager>();
  struct Case {
    ScriptedJob::Start start;
    std::chrono::seconds limit;
    std::string code;
    std::string message;
  };
  // The starts in turn confirm an error, return without confirming, get cancelled just before
  // confirming success, and never confirm while running on. The last one uses a limit of 1 second
  // so that the timeout comes quickly.
  const std::vector<Case> cases = {
      {[](const PubSubConfirm& confirm) {
         confirm(std::string("SUBSCRIBE a failed: refused"));
         return false;
       },
       15s, "CONN_001", "SUBSCRIBE a failed: refused"},
      {[](const PubSubConfirm&) { return false; }, 15s, "CONN_001",
       "Subscription ended before it was confirmed"},
      {[manager](const PubSubConfirm& confirm) {
         manager->cancel_all();
         confirm(std::nullopt);
         return true;
       },
       15s, "CONN_008", "Subscription was cancelled before it was confirmed"},
      {[](const PubSubConfirm&) { return true; }, 1s, "CONN_005", "Subscription was not confirmed within 1s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Started started;
    expect_refusal([&] { manager->subscribe("c1", job(started, c.start), c.limit); }, c.code, c.message);
    // A job still starting is asked to stop as the command gives up.
    ASSERT_EQ(started.ended.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(manager->cancel_registry_entry(started.seen->id));
    // Without an emitter linked, a batch goes nowhere.
    EXPECT_FALSE(started.seen->emitted);
  }
}

TEST(PubSubManager, RunningJobsAreBoundedUntilOneReturns) {
  auto manager = std::make_shared<PubSubManager>(2);
  const auto confirming = [](const PubSubConfirm& confirm) {
    confirm(std::nullopt);
    return true;
  };
  std::vector<Started> runs(3);
  const std::string first = manager->subscribe("c", job(runs[0], confirming));
  manager->subscribe("c", job(runs[1], confirming));
  // Two jobs hold both places, so the third is refused at once and never starts.
  expect_refusal([&] { manager->subscribe("c", job(runs[2], confirming)); }, "CONN_001",
                 "Too many Redis subscriptions are running (2); end one before starting another");
  manager->cancel_registry_entry(first);
  ASSERT_EQ(runs[0].ended.wait_for(5s), std::future_status::ready);
  // The worker lets go of its place just after the job has returned.
  std::optional<std::string> third;
  // Retries for about a second, because the place may still be taken when the job's future becomes
  // ready.
  for (int i = 0; i < 100 && !third; ++i) {
    try {
      // A refused subscribe() has already taken ownership of the job, so each try builds a new
      // one.
      Started again;
      third = manager->subscribe("c", job(again, confirming));
      runs.push_back(std::move(again));
    } catch (const AppError&) {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_TRUE(third);
  // Stops the jobs still running, which would otherwise poll on to their own bound.
  manager->cancel_all();
}

TEST(PubSubManager, TheExitCancelsEverySubscription) {
  auto manager = std::make_shared<PubSubManager>();
  std::vector<Started> runs(3);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    manager->subscribe("c" + std::to_string(i), job(runs[i], [](const PubSubConfirm& confirm) {
                         confirm(std::nullopt);
                         return true;
                       }));
  }
  // The three subscriptions belong to different connections, so this must reach beyond a single
  // connection's entries.
  manager->cancel_all();
  for (Started& run : runs) EXPECT_EQ(run.ended.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace quillmere::testing
