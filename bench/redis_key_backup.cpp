// Key-level backup and restore of 200,000 keys on the local Redis: keys per second and the
// process's peak resident memory after each step.
//   bench_redis_key_backup [benchmark flags]
// Reads QM_TEST_REDIS_URL (scripts/test-servers env) and works in database 15, which it empties;
// without the variable the measures are skipped.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "domain/connections/connection_config.h"
#include "providers/backup_restore/clients/redis.h"
#include "providers/database/redis/resp/redis_client.h"
#include "providers/database/redis/resp/redis_connection.h"

namespace {

using namespace quillmere;

// Fills one Redis database with string keys, times the backup engine writing them to a file, then
// times the engine restoring from that file. The two measures are chained through the file in the
// temporary directory: the backup has to run first, as registration order arranges, and the
// restore measure deletes both the keys and the file when it is done.
constexpr int kKeys = 200000;
constexpr std::uint8_t kDatabase = 15;

std::string server_url() {
  const char* url = std::getenv("QM_TEST_REDIS_URL");
  return url && *url ? std::string(url) : std::string();
}

std::filesystem::path backup_file() {
  return std::filesystem::temp_directory_path() / "qm-bench-redis-keys.json";
}

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, so 204,800 reads as 200 MiB. It is a high-water mark that never
  // falls, so the restore figure also covers the backup run before it in the same process.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::unique_ptr<RedisConnection> connect(const std::string& url) {
  // The database part of the URL is swapped for kDatabase, which matters because FLUSHDB is sent
  // over this connection and empties the selected database.
  return RedisClient(url.substr(0, url.rfind('/')) + "/" + std::to_string(kDatabase), std::nullopt)
      .connect(std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

// 200,000 string keys of 32 bytes, a tenth of them with a lifetime, written in pipelines.
void fill(RedisConnection& conn) {
  conn.command({"FLUSHDB"});
  std::vector<RespCommand> batch;
  for (int i = 0; i < kKeys; ++i) {
    RespCommand set{"SET", "bench:key:" + std::to_string(i),
                    std::string(32, static_cast<char>('a' + i % 26))};
    // Keys 0, 10, 20 and so on get a lifetime of one hour in milliseconds, long enough to outlast
    // an ordinary run.
    if (i % 10 == 0) set.insert(set.end(), {"PX", "3600000"});
    batch.push_back(std::move(set));
    // Only full batches are sent and nothing follows the loop, so kKeys must stay a multiple of
    // 1000: 200,000 keys make 200 batches.
    if (batch.size() == 1000) {
      conn.pipeline(batch);
      batch.clear();
    }
  }
}

void BM_KeyLevelBackup(benchmark::State& state) {
  const std::string url = server_url();
  if (url.empty()) return state.SkipWithError("QM_TEST_REDIS_URL is not set");
  auto conn = connect(url);
  fill(*conn);
  RedisBackupEngine engine;
  BackupConfig config{.output_path = backup_file().string(),
                      .redis = RedisBackupOptions{.database_number = kDatabase}};
  for (auto _ : state) {
    BackupResult result = engine.backup(config, url, ConnectionConfig{}, {}, {});
    benchmark::DoNotOptimize(result.file_size);
  }
  // kIsRate divides by the elapsed time: 200,000 keys in 4 seconds show as 50,000 keys/s.
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_KeyLevelBackup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeyLevelRestore(benchmark::State& state) {
  const std::string url = server_url();
  if (url.empty()) return state.SkipWithError("QM_TEST_REDIS_URL is not set");
  RedisBackupEngine engine;
  RestoreConfig config{
      .input_path = backup_file().string(),
      .redis = RedisRestoreOptions{.target_database = kDatabase, .flush_before_restore = true}};
  for (auto _ : state) {
    BackupResult result = engine.restore(config, url, ConnectionConfig{}, {}, {});
    benchmark::DoNotOptimize(result.restored_count);
  }
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  connect(url)->command({"FLUSHDB"});
  std::filesystem::remove(backup_file());
}
// One fixed iteration also keeps the library from calling the function again to settle a count,
// when the backup file would already be gone. Wall time is used because the server's share of the
// work is not in this process's CPU time.
BENCHMARK(BM_KeyLevelRestore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
