#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "domain/database/column_descriptor.h"
#include "providers/database/runtime/metadata_source.h"
#include "support/sql/statement_classification.h"

namespace quillmere {

class ConnectionPool;

// The table metadata that makes query results editable, cached per (connection, database,
// table) for the whole process. Concurrent requests for one table load it once; an answer loaded
// before the connection's metadata was invalidated is never stored or shared; failures reach
// callers only as an outcome code. One registry is made by the services container and shared
// with the database service, which registers the sources and performs the invalidations.
//
// Every operation blocks at most on a metadata load (a provider call) and runs on task pool
// threads. The maps' locks are held only for the map operation itself, never across a load.

struct ColumnRegistryKey {
  std::string connection_id;
  std::string database;
  std::string table;

  auto operator<=>(const ColumnRegistryKey&) const = default;
};

enum class ColumnMetadataKind : std::uint8_t { Descriptors = 0, PrimaryKey = 1 };

using DescriptorMap = std::map<std::string, std::shared_ptr<const ColumnDescriptor>>;
using PrimaryKeySet = std::set<std::string>;

// What is known of one kind of metadata of one table.
struct MetadataSlot {
  enum class State : std::uint8_t { Absent, Loaded, Unsupported, PermissionDenied };
  State state = State::Absent;
  // Loaded: the value of the slot's kind.
  std::shared_ptr<const DescriptorMap> descriptors;
  std::shared_ptr<const PrimaryKeySet> primary_key;
  std::chrono::steady_clock::time_point at{};
};

enum class FetchOutcome : std::uint8_t {
  Cached = 0,       // a Loaded slot from the cache
  Loaded = 1,       // this call loaded it
  Denied = 2,       // PermissionDenied, cached or fresh
  Unavailable = 3,  // Unsupported, or no metadata source for the connection
  Failed = 4,       // the load failed; nothing returned or cached
  Shared = 5,       // taken from another caller's load
  Scoped = 6,       // answered through a MetadataLoadScope
};

// One resolve of get_or_load; `elapsed` only inside an OpenTableTimingScope.
struct ColumnMetadataTiming {
  std::string label;  // "open_table.descriptors" or "open_table.primary_key"
  std::optional<std::chrono::nanoseconds> elapsed;
  std::size_t item_count = 0;
  FetchOutcome outcome = FetchOutcome::Unavailable;
};

// The metadata of one table as the execute path uses it.
struct TableMetadata {
  std::shared_ptr<const DescriptorMap> descriptors;  // never null, possibly empty
  std::shared_ptr<const PrimaryKeySet> primary_key;  // null when none is known
};

struct ColumnMetadataResult {
  TableMetadata metadata;
  std::vector<ColumnMetadataTiming> timings;
};

// While one lives on a thread, get_or_load called on that thread times its resolves. The
// open-table path makes one around its request; the plain execute path does not.
class OpenTableTimingScope {
 public:
  OpenTableTimingScope();
  ~OpenTableTimingScope();
  OpenTableTimingScope(const OpenTableTimingScope&) = delete;
  OpenTableTimingScope& operator=(const OpenTableTimingScope&) = delete;
  static bool active();

 private:
  bool outer_;
};

// The validity stamp of a key at one moment.
struct RegistryStamp {
  std::shared_ptr<MetadataSource> source;  // null: no source registered
  std::optional<std::uint64_t> provider_identity;
  std::uint64_t connection_generation = 0;
  std::uint64_t change_generation = 0;

  bool operator==(const RegistryStamp& other) const {
    return source.get() == other.source.get() && provider_identity == other.provider_identity &&
           connection_generation == other.connection_generation &&
           change_generation == other.change_generation;
  }
};

// A load that one participant performs and the others wait for. Exactly one participant holds
// the right to load at a time; a value put in wakes every waiter.
class LoadCell {
 public:
  // The value once there is one; otherwise waits while another participant loads, and answers
  // nothing when the caller now holds the right to load (it must then fill() or give_up()).
  std::optional<MetadataSlot> wait_or_claim();
  void fill(MetadataSlot slot);
  // Leaves the cell empty; the next waiter gets the right to load.
  void give_up();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<MetadataSlot> value_;
  bool loading_ = false;
};

// Per-request metadata of a request that runs inside an open transaction: the same table asked
// twice is loaded once, and nothing reaches the shared cache. Made and dropped by the caller.
class MetadataLoadScope {
 public:
  struct Entry {
    RegistryStamp stamp;
    std::shared_ptr<LoadCell> cell;
  };
  // The cell to use for (key, kind), replacing one of another stamp (or any, for a refresh).
  std::shared_ptr<LoadCell> cell_for(const ColumnRegistryKey& key, ColumnMetadataKind kind,
                                     const RegistryStamp& stamp, bool refresh);

 private:
  std::mutex mutex_;
  std::map<std::pair<ColumnRegistryKey, ColumnMetadataKind>, Entry> entries_;
};

struct TableContext {
  std::string database;
  std::string table;
  std::shared_ptr<MetadataLoadScope> scope;  // null: the shared cache
};

class ColumnRegistry {
 public:
  using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

  // `now` is the monotonic clock the slots' ages are measured with; tests move it by hand.
  explicit ColumnRegistry(MonotonicNow now = std::chrono::steady_clock::now);

  // Loaded and Unsupported slots are served this long, PermissionDenied ones this long.
  static constexpr std::chrono::seconds kFreshTtl{900};
  static constexpr std::chrono::seconds kDeniedTtl{30};

  struct CacheEntry {
    std::optional<std::uint64_t> provider_identity;
    std::uint64_t connection_generation = 0;
    MetadataSlot descriptors;
    MetadataSlot primary_key;
  };

  struct InFlightLoad {
    RegistryStamp stamp;
    std::shared_ptr<LoadCell> cell;
    std::shared_ptr<std::atomic<int>> participants;
    std::uint64_t load_id = 0;
    bool refresh = false;
  };

  // The state the column_registry_* functions work on; each member has its own lock.
  std::atomic<std::uint64_t> load_counter{0};
  mutable std::shared_mutex cache_mutex;
  std::map<ColumnRegistryKey, std::shared_ptr<const CacheEntry>> cache;
  mutable std::shared_mutex sources_mutex;
  std::map<std::string, std::shared_ptr<MetadataSource>> sources;
  mutable std::shared_mutex generations_mutex;
  std::map<std::string, std::uint64_t> connection_generations;
  std::map<std::string, std::uint64_t> change_generations;
  std::mutex in_flight_mutex;
  std::map<std::pair<ColumnRegistryKey, ColumnMetadataKind>, InFlightLoad> in_flight;
  const MonotonicNow now;
};

// The slot of one kind of a table's metadata and how it was obtained. Never fails.
std::pair<MetadataSlot, FetchOutcome> column_registry_resolve(ColumnRegistry& registry,
                                                              const ColumnRegistryKey& key,
                                                              ColumnMetadataKind kind, bool refresh,
                                                              MetadataLoadScope* scope);

// Both kinds for a table, loaded side by side; when the key's stamp changes during the loads
// they are tried once more, and a second change answers no metadata at all.
ColumnMetadataResult column_registry_get_or_load(ColumnRegistry& registry, const std::string& connection_id,
                                                 const TableContext& context, bool refresh);

// The descriptor of one column (exact name), or null.
std::shared_ptr<const ColumnDescriptor> column_registry_fetch(
    ColumnRegistry& registry, const std::string& connection_id, const std::string& database,
    const std::string& table, const std::string& column, bool refresh, MetadataLoadScope* scope);

// Registers `source` for the connection unless one is registered (then nothing changes);
// bumps the connection generation when it registers.
void column_registry_install_source(ColumnRegistry& registry, const std::string& connection_id,
                                    std::shared_ptr<MetadataSource> source);
// column_registry_install_source with the pool-backed source.
void column_registry_register_source(ColumnRegistry& registry, const std::shared_ptr<ConnectionPool>& pool,
                                     const std::string& connection_id);

// Bumps the connection generation and drops the connection's cache entries and in-flight loads.
void column_registry_forget_connection(ColumnRegistry& registry, const std::string& connection_id);
// Bumps the change generation: loads started before are neither joined nor stored.
void column_registry_bump_generation(ColumnRegistry& registry, const std::string& connection_id);
void column_registry_bump_connection_generation(ColumnRegistry& registry, const std::string& connection_id);
// Forgets the connection unless the statement is read-only or a plain write.
void column_registry_forget_if_changed(ColumnRegistry& registry, const std::string& connection_id,
                                       bool read_only, StatementKind kind);
// The upkeep after one statement as one change: bumps the change generation when `bump_change`
// and forgets the connection as column_registry_forget_if_changed does, both generations moving
// under one lock. A reader comparing stamps sees the statement once, never half of it.
void column_registry_after_statement(ColumnRegistry& registry, const std::string& connection_id,
                                     bool bump_change, bool read_only, StatementKind kind);
// Discards everything held for the connection, its source included; the pool calls it (through
// its connection-dropped slot) whenever it installs or closes a connection's live provider.
void column_registry_remove_connection(ColumnRegistry& registry, const std::string& connection_id);

}  // namespace quillmere
