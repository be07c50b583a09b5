// The SQLite SQL dump writer on 1,000,000 rows against the sqlite3 shell's own ".dump" of the same
// file: wall time, and peak resident memory (ours holds the whole dump in memory by design; the
// shell streams it). Run: build/bench/bench_sqlite_dump (after `scripts/build --target
// bench_sqlite_dump`).

#include "providers/backup_restore/clients/sqlite_dump.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "providers/backup_restore/utils/process_runner.h"
#include "support/sqlite/sqlite_handles.h"

namespace {

namespace fs = std::filesystem;

// One file per run: integer key, text, real and blob columns.
const fs::path& million_row_db() {
  static const fs::path path = [] {
    fs::path file = fs::temp_directory_path() / ("qm-bench-dump-" + std::to_string(::getpid()) + ".db");
    sqlite3* raw = nullptr;
    sqlite3_open(file.c_str(), &raw);
    quillmere::SqlitePtr db(raw);
    sqlite3_exec(db.get(),
                 "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, price REAL, tag BLOB);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                 "INSERT INTO items SELECT i, 'item ' || i || ' it''s', i * 0.25, randomblob(8) FROM n;",
                 nullptr, nullptr, nullptr);
    return file;
  }();
  return path;
}

double peak_rss_mib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SqlDumpWriter(benchmark::State& state) {
  const auto& path = million_row_db();
  std::size_t bytes = 0;
  for (auto _ : state) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    quillmere::SqlitePtr db(raw);
    std::string text = quillmere::sqlite_dump_text(db.get(), nullptr);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["dump_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = peak_rss_mib(RUSAGE_SELF);
}

void BM_Sqlite3ShellDump(benchmark::State& state) {
  const auto& path = million_row_db();
  for (auto _ : state) {
    auto output = quillmere::run_tool_process(quillmere::ToolCommand{
        .program = "sh", .args = {"-c", "sqlite3 \"$1\" .dump > /dev/null", "sh", path.string()}});
    if (output.exit_code != 0) state.SkipWithError("sqlite3 failed");
  }
  state.counters["peak_rss_MiB"] = peak_rss_mib(RUSAGE_CHILDREN);
}

// The shell first, so its figure is the children's peak alone and ours is not inflated by it.
BENCHMARK(BM_Sqlite3ShellDump)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqlDumpWriter)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove(million_row_db(), ignored);
  return 0;
}
