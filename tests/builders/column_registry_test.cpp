/*
 * Checks when a cache of table columns and primary keys loads, joins a load already running or
 * answers from memory. A scripted source replaces the database: it counts its loads and can hold
 * them, so a test can line up a second caller at a known moment before letting both go on. Each
 * result has two slots, descriptors first and primary key second, and the tests mostly compare the
 * outcome reported for each. Time comes from a field of the fixture, so expiry is tested without
 * waiting.
 */
#include "providers/database/runtime/column_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/error/app_error.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

ColumnDescriptor descriptor(std::string name, Editability editability = Editability::Native) {
  ColumnDescriptor d;
  d.column.name = std::move(name);
  d.column.editability = editability;
  return d;
}

// A metadata source scripted by the test: it counts its loads and, while `hold` is set, keeps
// every load waiting until release().
class ScriptedSource : public MetadataSource {
 public:
  // enter() comes first, so a load that fails is counted too, and the scripted answer is read only
  // after a hold has ended.
  MetadataLoad<ColumnDescriptor> load_columns(const std::string&, const std::string&) override {
    enter(column_loads_);
    if (fail) throw AppError(AppErrorKind::QUERY_001, "scripted failure");
    return {columns, pinned};
  }
  MetadataLoad<std::string> load_primary_key(const std::string&, const std::string&) override {
    enter(key_loads_);
    if (fail) throw AppError(AppErrorKind::QUERY_001, "scripted failure");
    return {primary_key, pinned};
  }
  // The cache compares this identity with the one it saw earlier; a different number makes its
  // entries stale.
  std::optional<std::uint64_t> live_provider() const override { return identity; }

  // The flag changes under the mutex so that a load which has just tested it cannot fall asleep
  // and miss the wake-up. notify_all is needed because held loads and wait_started() wait on the
  // same condition variable.
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    changed_.notify_all();
  }
  // Has to be called before the loading thread starts, or the load may run straight through.
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // Waits (bounded) until `count` loads of each kind have started.
  bool wait_started(int count) {
    // The counters are never reset, so count means all loads since the source was made. The result
    // is false if five seconds pass first.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return column_loads_ >= count && key_loads_ >= count; });
  }
  int column_loads() const { return column_loads_; }
  int key_loads() const { return key_loads_; }

  MetadataAnswer<ColumnDescriptor> columns =
      MetadataAnswer<ColumnDescriptor>::found({descriptor("id"), descriptor("name")});
  MetadataAnswer<std::string> primary_key = MetadataAnswer<std::string>::found({"id"});
  // These two are atomic because loader threads read them. The answers above and the identity
  // below are plain fields, so a test changes them only while no load is running.
  std::atomic<bool> fail{false};
  std::atomic<bool> pinned{false};
  std::optional<std::uint64_t> identity = 7;

 private:
  // The counter rises before the wait, so a held load already counts as started. wait_for gives up
  // the mutex while it sleeps, which lets other loads, hold() and release() in. The five-second
  // limit ends the wait even if release() is never called.
  void enter(std::atomic<int>& counter) {
    std::unique_lock lock(mutex_);
    ++counter;
    changed_.notify_all();
    changed_.wait_for(lock, 5s, [&] { return !hold_; });
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  // Atomic because the getters read the counters without taking the mutex.
  std::atomic<int> column_loads_{0};
  std::atomic<int> key_loads_{0};
};

class ColumnRegistryTest : public ::testing::Test {
 protected:
  // The members declared further down are built before this body runs, so the registry and the
  // source already exist here.
  ColumnRegistryTest() { column_registry_install_source(registry_, "c1", source_); }

  // The names are fixed, so every call of a test meets the same cache entry.
  ColumnMetadataResult get(bool refresh = false, std::shared_ptr<MetadataLoadScope> scope = {}) {
    return column_registry_get_or_load(registry_, "c1", TableContext{"db", "t", scope}, refresh);
  }

  static std::vector<FetchOutcome> outcomes(const ColumnMetadataResult& result) {
    std::vector<FetchOutcome> out;
    for (const auto& timing : result.timings) out.push_back(timing.outcome);
    return out;
  }

  // Participants of the in-flight loads of the table, by kind.
  int participants(ColumnMetadataKind kind) {
    // The registry changes its in-flight map under this mutex, so the lookup takes it too. No
    // entry means that no load is running, reported as 0.
    std::lock_guard lock(registry_.in_flight_mutex);
    auto it = registry_.in_flight.find({ColumnRegistryKey{"c1", "db", "t"}, kind});
    return it == registry_.in_flight.end() ? 0 : it->second.participants->load();
  }

  // A caller that joins a running load never reaches the source, so wait_started() cannot see it;
  // the participant count can. It is polled up to 500 times at 10 ms, about five seconds, and must
  // match for both kinds at once.
  bool wait_participants(int count) {
    for (int i = 0; i < 500; ++i) {
      if (participants(ColumnMetadataKind::Descriptors) == count &&
          participants(ColumnMetadataKind::PrimaryKey) == count) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // This clock moves only when a test adds to it, so entries do not age while threads are waiting.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
  // The lambda reads now_ afresh at each call, so a changed time is seen at once.
  ColumnRegistry registry_{[this] { return now_; }};
  std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>();
};

using O = FetchOutcome;

TEST_F(ColumnRegistryTest, ConcurrentLoadsOfOneTableMakeOneLoadOfEachKind) {
  source_->hold();
  ColumnMetadataResult first;
  std::thread loader([&] { first = get(); });
  // The second caller starts only when the first is held inside the source, which fixes who loads
  // and who joins.
  ASSERT_TRUE(source_->wait_started(1));
  ColumnMetadataResult second;
  std::thread joiner([&] { second = get(); });
  // Without this wait the release could come first, and the second caller would find a finished
  // entry and report Cached instead of Shared.
  ASSERT_TRUE(wait_participants(2));
  source_->release();
  loader.join();
  joiner.join();

  EXPECT_EQ(source_->column_loads(), 1);
  EXPECT_EQ(source_->key_loads(), 1);
  EXPECT_EQ(outcomes(first), (std::vector<O>{O::Loaded, O::Loaded}));
  EXPECT_EQ(outcomes(second), (std::vector<O>{O::Shared, O::Shared}));
  EXPECT_EQ(second.metadata.descriptors->size(), 2u);
  EXPECT_EQ(*second.metadata.primary_key, PrimaryKeySet{"id"});
  EXPECT_EQ(second.timings[0].label, "open_table.descriptors");
  EXPECT_EQ(second.timings[1].label, "open_table.primary_key");
  EXPECT_EQ(second.timings[1].item_count, 1u);
  // A finished load leaves the in-flight map; later callers are served from the cache.
  EXPECT_EQ(participants(ColumnMetadataKind::Descriptors), 0);
  // The shared values are the same objects, not copies.
  EXPECT_EQ(first.metadata.descriptors, second.metadata.descriptors);
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Cached, O::Cached}));
}

TEST_F(ColumnRegistryTest, RefreshBypassesTheCache) {
  get();
  EXPECT_EQ(outcomes(get(true)), (std::vector<O>{O::Loaded, O::Loaded}));
  EXPECT_EQ(source_->column_loads(), 2);
}

// A refresh asks for newer data than a plain call, so its running load also satisfies a plain
// caller. The next test shows that the reverse does not hold.
TEST_F(ColumnRegistryTest, APlainCallerJoinsARefreshLoad) {
  source_->hold();
  ColumnMetadataResult refreshed, joined;
  std::thread refresher([&] { refreshed = get(true); });
  ASSERT_TRUE(source_->wait_started(1));
  std::thread joiner([&] { joined = get(); });
  ASSERT_TRUE(wait_participants(2));
  source_->release();
  refresher.join();
  joiner.join();
  EXPECT_EQ(source_->column_loads(), 1);
  EXPECT_EQ(outcomes(refreshed), (std::vector<O>{O::Loaded, O::Loaded}));
  EXPECT_EQ(outcomes(joined), (std::vector<O>{O::Shared, O::Shared}));
}

TEST_F(ColumnRegistryTest, ARefreshCallerStartsItsOwnLoadBesideAPlainOne) {
  source_->hold();
  ColumnMetadataResult plain, refreshed;
  std::thread plain_loader([&] { plain = get(); });
  ASSERT_TRUE(source_->wait_started(1));
  std::thread refresher([&] { refreshed = get(true); });
  // Two loads of each kind must have started while the first are still held. A refresh that joined
  // the plain load would leave the count at 1 and time out here.
  ASSERT_TRUE(source_->wait_started(2));
  source_->release();
  plain_loader.join();
  refresher.join();
  EXPECT_EQ(outcomes(plain), (std::vector<O>{O::Loaded, O::Loaded}));
  EXPECT_EQ(outcomes(refreshed), (std::vector<O>{O::Loaded, O::Loaded}));
}

TEST_F(ColumnRegistryTest, AGenerationBumpStopsTheStoreOfALoadStartedBefore) {
  source_->hold();
  ColumnMetadataResult stale;
  std::thread loader([&] { stale = get(); });
  ASSERT_TRUE(source_->wait_started(1));
  // The bump arrives while the load is held, after it began and before it can store its result.
  column_registry_bump_generation(registry_, "c1");
  source_->release();
  loader.join();
  // Its stamp changed during the first round: the second round loaded again.
  EXPECT_EQ(stale.timings.size(), 4u);
  EXPECT_EQ(source_->column_loads(), 2);
  // The second round ran wholly after the bump, so its result was stored and this call finds it.
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Cached, O::Cached}));

  // A bump after the store leaves the cached entry valid.
  column_registry_bump_generation(registry_, "c1");
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Cached, O::Cached}));
  EXPECT_EQ(source_->column_loads(), 2);
}

TEST_F(ColumnRegistryTest, ForgetAndRemoveMakeTheNextCallLoadAgain) {
  get();
  column_registry_forget_connection(registry_, "c1");
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Loaded, O::Loaded}));
  // Neither of these two calls may drop the entry: a Write leaves the columns as they are, and
  // with the flag set even a Ddl is passed over. Only the Ddl without the flag, further down,
  // clears it.
  column_registry_forget_if_changed(registry_, "c1", false, StatementKind::Write);
  column_registry_forget_if_changed(registry_, "c1", true, StatementKind::Ddl);
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Cached, O::Cached}));
  column_registry_forget_if_changed(registry_, "c1", false, StatementKind::Ddl);
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Loaded, O::Loaded}));

  // Removing takes the source away along with the entries, so nothing can be loaded until a source
  // is installed again. The Unavailable answer in between is not remembered, as the load right
  // after it shows.
  column_registry_remove_connection(registry_, "c1");
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Unavailable, O::Unavailable}));
  column_registry_install_source(registry_, "c1", source_);
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Loaded, O::Loaded}));
}

TEST_F(ColumnRegistryTest, AnotherLiveProviderMakesTheCacheStale) {
  get();
  source_->identity = 8;
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Loaded, O::Loaded}));
}

// The two slots age separately. A remembered refusal is reported under its own outcome again, not
// as Cached, so the load counts tell whether the source was asked.
TEST_F(ColumnRegistryTest, DeniedSlotsLive30SecondsUnsupportedOnes900) {
  source_->columns = MetadataAnswer<ColumnDescriptor>::permission_denied();
  source_->primary_key = MetadataAnswer<std::string>::unsupported();
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Denied, O::Unavailable}));
  now_ += 29s;
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Denied, O::Unavailable}));
  EXPECT_EQ(source_->column_loads(), 1);
  // The age is now exactly 30 s, which is already expired: the denied columns are loaded again,
  // while the unsupported key stays.
  now_ += 1s;
  get();
  EXPECT_EQ(source_->column_loads(), 2);
  EXPECT_EQ(source_->key_loads(), 1);
  // From 30 s this moves the clock to one second short of kFreshTtl since the first load. The key
  // slot must still hold there and expire with the next second.
  now_ += ColumnRegistry::kFreshTtl - 30s - 1s;
  get();
  EXPECT_EQ(source_->key_loads(), 1);
  now_ += 1s;
  get();
  EXPECT_EQ(source_->key_loads(), 2);
}

// The exception stays inside the registry. The caller gets an empty descriptor map but a null
// primary key pointer, so only the map may be used without a check.
TEST_F(ColumnRegistryTest, ALoadErrorIsAFailedOutcomeAndIsNotCached) {
  source_->fail = true;
  const ColumnMetadataResult failed = get();
  EXPECT_EQ(outcomes(failed), (std::vector<O>{O::Failed, O::Failed}));
  EXPECT_TRUE(failed.metadata.descriptors->empty());
  EXPECT_EQ(failed.metadata.primary_key, nullptr);
  source_->fail = false;
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Loaded, O::Loaded}));
}

TEST_F(ColumnRegistryTest, ALaterDescriptorOfTheSameNameWins) {
  source_->columns = MetadataAnswer<ColumnDescriptor>::found(
      {descriptor("a", Editability::Native), descriptor("a", Editability::Readonly)});
  const ColumnMetadataResult result = get();
  ASSERT_EQ(result.metadata.descriptors->size(), 1u);
  EXPECT_EQ(result.metadata.descriptors->at("a")->column.editability, Editability::Readonly);
  EXPECT_EQ(column_registry_fetch(registry_, "c1", "db", "t", "a", false, nullptr)->column.editability,
            Editability::Readonly);
  // Column names are matched by case: "A" does not find "a", and the answer is null.
  EXPECT_EQ(column_registry_fetch(registry_, "c1", "db", "t", "A", false, nullptr), nullptr);
}

// The fixture installs its source for "c1" only, so this connection has none, and the source of
// "c1" must not be used in its place.
TEST_F(ColumnRegistryTest, WithoutASourceNothingIsAsked) {
  const ColumnMetadataResult result =
      column_registry_get_or_load(registry_, "other", TableContext{"db", "t", nullptr}, false);
  EXPECT_EQ(outcomes(result), (std::vector<O>{O::Unavailable, O::Unavailable}));
  EXPECT_TRUE(result.metadata.descriptors->empty());
  EXPECT_EQ(source_->column_loads(), 0);
}

TEST_F(ColumnRegistryTest, AScopeLoadsOnceAndLeavesTheSharedCacheAlone) {
  auto scope = std::make_shared<MetadataLoadScope>();
  EXPECT_EQ(outcomes(get(false, scope)), (std::vector<O>{O::Scoped, O::Scoped}));
  // The outcome is Scoped both times, so the load count below is what shows that the second answer
  // came from the scope.
  EXPECT_EQ(outcomes(get(false, scope)), (std::vector<O>{O::Scoped, O::Scoped}));
  EXPECT_EQ(source_->column_loads(), 1);
  EXPECT_TRUE(registry_.cache.empty());
  EXPECT_EQ(outcomes(get()), (std::vector<O>{O::Loaded, O::Loaded}));
}

// A pinned answer serves only the caller that loaded it, even when another caller was already
// waiting for the same load.
TEST_F(ColumnRegistryTest, APinnedAnswerIsNeitherCachedNorShared) {
  source_->pinned = true;
  source_->hold();
  ColumnMetadataResult first, second;
  std::thread loader([&] { first = get(); });
  ASSERT_TRUE(source_->wait_started(1));
  std::thread waiter([&] { second = get(); });
  ASSERT_TRUE(wait_participants(2));
  source_->release();
  loader.join();
  waiter.join();
  // The waiter got no value from the pinned load and loaded on its own.
  EXPECT_EQ(source_->column_loads(), 2);
  EXPECT_EQ(outcomes(first), (std::vector<O>{O::Loaded, O::Loaded}));
  EXPECT_EQ(outcomes(second), (std::vector<O>{O::Loaded, O::Loaded}));
  EXPECT_EQ(*first.metadata.primary_key, PrimaryKeySet{"id"});
  EXPECT_TRUE(registry_.cache.empty());
  get();
  // With nothing cached, a later call has to ask the source for a third time.
  EXPECT_EQ(source_->column_loads(), 3);
}

TEST_F(ColumnRegistryTest, TimingsCarryElapsedTimeOnlyInsideAnOpenTableScope) {
  EXPECT_FALSE(get().timings[0].elapsed);
  // Elapsed times are recorded while this object lives. The call below is answered from the cache
  // and still carries them.
  const OpenTableTimingScope scope;
  const ColumnMetadataResult timed = get();
  EXPECT_TRUE(timed.timings[0].elapsed);
  EXPECT_TRUE(timed.timings[1].elapsed);
}

}  // namespace
}  // namespace quillmere
