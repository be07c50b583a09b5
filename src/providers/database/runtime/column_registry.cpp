/*
 * Answers requests for a table's column descriptors and primary key from a shared cache, from a
 * load another caller is already running, or from a load of its own. column_registry_get_or_load
 * resolves both kinds through column_registry_resolve, which turns to cache_lookup, then
 * join_or_start, and at last the source. The RegistryStamp ties this together: it is taken before
 * a load and compared again before a store, so a change in between is noticed. Invalidations
 * therefore raise a generation first and clear the maps afterwards. Where locks nest, the order is
 * cache_mutex, sources_mutex, generations_mutex.
 */
#include "providers/database/runtime/column_registry.h"

#include <future>
#include <type_traits>

namespace quillmere {

namespace {

// Per thread, so load_both reads it before starting a second thread, where the flag would be
// false.
thread_local bool t_timing_scope = false;

using Clock = std::chrono::steady_clock;
using State = MetadataSlot::State;

// A connection without an entry counts as generation 0 and its first bump makes that 1. Nothing
// here erases a generation, so a connection id that is removed and registered again counts on, and
// an old stamp cannot match by a restart at 0.
std::uint64_t generation_of(const std::map<std::string, std::uint64_t>& generations,
                            const std::string& connection_id) {
  auto it = generations.find(connection_id);
  return it == generations.end() ? 0 : it->second;
}

std::shared_ptr<MetadataSource> source_of(const ColumnRegistry& registry, const std::string& connection_id) {
  std::shared_lock lock(registry.sources_mutex);
  auto it = registry.sources.find(connection_id);
  return it == registry.sources.end() ? nullptr : it->second;
}

std::uint64_t connection_generation(const ColumnRegistry& registry, const std::string& id) {
  std::shared_lock lock(registry.generations_mutex);
  return generation_of(registry.connection_generations, id);
}

// The stamp owns the source, so while it exists no other source can take the same address, which
// is what its operator== compares. install_source raises the generation before its source becomes
// visible, so a stamp with the new source also has the new generation.
RegistryStamp current_stamp(const ColumnRegistry& registry, const std::string& connection_id) {
  RegistryStamp stamp;
  stamp.source = source_of(registry, connection_id);
  if (stamp.source) stamp.provider_identity = stamp.source->live_provider();
  // Reading both generations under one lock shows a statement that raises both in
  // column_registry_after_statement whole or not at all.
  std::shared_lock lock(registry.generations_mutex);
  stamp.connection_generation = generation_of(registry.connection_generations, connection_id);
  stamp.change_generation = generation_of(registry.change_generations, connection_id);
  return stamp;
}

void bump(ColumnRegistry& registry, std::map<std::string, std::uint64_t>& generations,
          const std::string& connection_id) {
  std::unique_lock lock(registry.generations_mutex);
  ++generations[connection_id];
}

const MetadataSlot& slot_of(const ColumnRegistry::CacheEntry& entry, ColumnMetadataKind kind) {
  return kind == ColumnMetadataKind::Descriptors ? entry.descriptors : entry.primary_key;
}

MetadataSlot& slot_of(ColumnRegistry::CacheEntry& entry, ColumnMetadataKind kind) {
  return kind == ColumnMetadataKind::Descriptors ? entry.descriptors : entry.primary_key;
}

FetchOutcome outcome_of(const MetadataSlot& slot, FetchOutcome loaded) {
  switch (slot.state) {
    case State::Loaded:
      return loaded;
    case State::PermissionDenied:
      return FetchOutcome::Denied;
    default:
      return FetchOutcome::Unavailable;
  }
}

// Yields a slot only if it belongs to the current connection generation and live provider and is
// young enough. The change generation is not compared, so raising that alone leaves cached slots
// in use and affects just the loads under way.
std::optional<MetadataSlot> cache_lookup(const ColumnRegistry& registry, const ColumnRegistryKey& key,
                                         ColumnMetadataKind kind) {
  const std::shared_ptr<MetadataSource> source = source_of(registry, key.connection_id);
  const std::optional<std::uint64_t> identity =
      source ? source->live_provider() : std::optional<std::uint64_t>();
  std::shared_ptr<const ColumnRegistry::CacheEntry> entry;
  {
    std::shared_lock lock(registry.cache_mutex);
    auto it = registry.cache.find(key);
    if (it == registry.cache.end()) return std::nullopt;
    // Entries are const, and column_registry_store swaps in a new one instead of editing, so the
    // rest can run without the lock.
    entry = it->second;
  }
  if (entry->connection_generation != connection_generation(registry, key.connection_id) ||
      entry->provider_identity != identity) {
    return std::nullopt;
  }
  const MetadataSlot& slot = slot_of(*entry, kind);
  if (slot.state == State::Absent) return std::nullopt;
  // A slot exactly as old as its limit is already a miss: a denial is served at 29 s but not at 30
  // s, other slots at 899 s but not at 900 s.
  const auto ttl =
      slot.state == State::PermissionDenied ? ColumnRegistry::kDeniedTtl : ColumnRegistry::kFreshTtl;
  if (registry.now() - slot.at >= ttl) return std::nullopt;
  return slot;
}

template <class T>
MetadataSlot slot_from(const MetadataAnswer<T>& answer, Clock::time_point at) {
  MetadataSlot slot;
  slot.at = at;
  switch (answer.status) {
    case MetadataStatus::Unsupported:
      slot.state = State::Unsupported;
      return slot;
    case MetadataStatus::PermissionDenied:
      slot.state = State::PermissionDenied;
      return slot;
    case MetadataStatus::Found:
      break;
  }
  slot.state = State::Loaded;
  // An answer without items still gives a non-null, empty container. For the primary key this
  // tells a table known to have none (empty set) from one whose key is unknown (null).
  if constexpr (std::is_same_v<T, ColumnDescriptor>) {
    auto map = std::make_shared<DescriptorMap>();
    for (const ColumnDescriptor& descriptor : answer.items) {
      // A later descriptor of the same name replaces the earlier one.
      (*map)[descriptor.column.name] = std::make_shared<const ColumnDescriptor>(descriptor);
    }
    slot.descriptors = std::move(map);
  } else {
    slot.primary_key = std::make_shared<const PrimaryKeySet>(answer.items.begin(), answer.items.end());
  }
  return slot;
}

struct LoadedSlot {
  MetadataSlot slot;
  bool pinned = false;
};

// Throws whatever the source throws.
LoadedSlot column_registry_load(const ColumnRegistry& registry, MetadataSource& source,
                                const ColumnRegistryKey& key, ColumnMetadataKind kind) {
  if (kind == ColumnMetadataKind::Descriptors) {
    MetadataLoad<ColumnDescriptor> load = source.load_columns(key.database, key.table);
    return {slot_from(load.answer, registry.now()), load.pinned};
  }
  MetadataLoad<std::string> load = source.load_primary_key(key.database, key.table);
  return {slot_from(load.answer, registry.now()), load.pinned};
}

// Compares the stamp while holding cache_mutex exclusively. An invalidation that clears the cache
// raises the generation first and then needs this lock: either the new generation is seen here and
// nothing is stored, or the entry goes in and the clearing removes it. Compared before locking, an
// outdated entry could go in after the clearing. The source's live_provider runs under this lock,
// so it must not call anything that takes cache_mutex.
void column_registry_store(ColumnRegistry& registry, const ColumnRegistryKey& key, ColumnMetadataKind kind,
                           const RegistryStamp& stamp, const MetadataSlot& slot) {
  std::unique_lock lock(registry.cache_mutex);
  if (!(stamp == current_stamp(registry, key.connection_id))) return;
  auto entry = std::make_shared<ColumnRegistry::CacheEntry>();
  entry->provider_identity = stamp.provider_identity;
  entry->connection_generation = stamp.connection_generation;
  slot_of(*entry, kind) = slot;
  auto it = registry.cache.find(key);
  if (it != registry.cache.end()) {
    const ColumnRegistry::CacheEntry& old = *it->second;
    const ColumnMetadataKind other = kind == ColumnMetadataKind::Descriptors
                                         ? ColumnMetadataKind::PrimaryKey
                                         : ColumnMetadataKind::Descriptors;
    // The other kind is carried over with its own load time: descriptors loaded at 0 s and a key
    // at 600 s expire at 900 s and 1500 s. Otherwise it stays Absent, which cache_lookup treats as
    // a miss.
    if (old.provider_identity == stamp.provider_identity &&
        old.connection_generation == stamp.connection_generation) {
      slot_of(*entry, other) = slot_of(old, other);
    }
    it->second = std::move(entry);
  } else {
    registry.cache.emplace(key, std::move(entry));
  }
}

// Takes part in the load of (key, kind): joins a matching one or starts a new one.
ColumnRegistry::InFlightLoad join_or_start(ColumnRegistry& registry, const ColumnRegistryKey& key,
                                           ColumnMetadataKind kind, const RegistryStamp& stamp,
                                           bool refresh) {
  std::lock_guard lock(registry.in_flight_mutex);
  auto [it, inserted] = registry.in_flight.try_emplace({key, kind});
  ColumnRegistry::InFlightLoad& load = it->second;
  // A refresh does not join a plain load, which may answer from the cache, but a plain request may
  // join a refresh. A different stamp means that something changed since that load began.
  if (!inserted && (!refresh || load.refresh) && load.stamp == stamp) {
    // Raised under the lock that remove_in_flight_if holds while checking for zero, so the entry
    // cannot be erased as unused while a caller joins it.
    ++*load.participants;
    return load;
  }
  // Callers waiting on a replaced load keep its cell.
  load =
      ColumnRegistry::InFlightLoad{stamp, std::make_shared<LoadCell>(), std::make_shared<std::atomic<int>>(1),
                                   ++registry.load_counter, refresh};
  return load;
}

// The id keeps a successor in place: if load 7 was replaced by load 8 under the same key, the last
// participant of 7 finds 8 and leaves it. `only_when_unused` reads the count again under the lock,
// as someone may have joined since it reached zero.
void remove_in_flight_if(ColumnRegistry& registry, const ColumnRegistryKey& key, ColumnMetadataKind kind,
                         std::uint64_t load_id, bool only_when_unused) {
  std::lock_guard lock(registry.in_flight_mutex);
  auto it = registry.in_flight.find({key, kind});
  if (it == registry.in_flight.end() || it->second.load_id != load_id) return;
  if (only_when_unused && *it->second.participants != 0) return;
  registry.in_flight.erase(it);
}

// Gives back one participant's share of an in-flight load, however the participant leaves.
class Participation {
 public:
  Participation(ColumnRegistry& registry, const ColumnRegistryKey& key, ColumnMetadataKind kind,
                const ColumnRegistry::InFlightLoad& load)
      : registry_(registry), key_(key), kind_(kind), load_(load) {}
  ~Participation() {
    if (--*load_.participants == 0) remove_in_flight_if(registry_, key_, kind_, load_.load_id, true);
  }
  Participation(const Participation&) = delete;
  Participation& operator=(const Participation&) = delete;

 private:
  ColumnRegistry& registry_;
  const ColumnRegistryKey& key_;
  ColumnMetadataKind kind_;
  ColumnRegistry::InFlightLoad load_;
};

// Neither the shared cache nor the in-flight map is touched here; sharing goes through the scope's
// cells alone. The outcome is Scoped even for a denied or unsupported slot, so callers must look
// at the slot's state.
std::pair<MetadataSlot, FetchOutcome> resolve_scoped(ColumnRegistry& registry, const ColumnRegistryKey& key,
                                                     ColumnMetadataKind kind, bool refresh,
                                                     MetadataLoadScope& scope) {
  if (!source_of(registry, key.connection_id)) return {MetadataSlot{}, FetchOutcome::Unavailable};
  const RegistryStamp stamp = current_stamp(registry, key.connection_id);
  const std::shared_ptr<LoadCell> cell = scope.cell_for(key, kind, stamp, refresh);
  if (auto value = cell->wait_or_claim()) return {std::move(*value), FetchOutcome::Scoped};
  try {
    LoadedSlot loaded = column_registry_load(registry, *stamp.source, key, kind);
    cell->fill(loaded.slot);
    return {std::move(loaded.slot), FetchOutcome::Scoped};
  } catch (const std::exception&) {
    cell->give_up();
    return {MetadataSlot{}, FetchOutcome::Failed};
  }
}

std::size_t item_count(const MetadataSlot& slot) {
  if (slot.descriptors) return slot.descriptors->size();
  if (slot.primary_key) return slot.primary_key->size();
  return 0;
}

struct Resolved {
  std::pair<MetadataSlot, FetchOutcome> answer;
  std::optional<std::chrono::nanoseconds> elapsed;
};

Resolved timed_resolve(ColumnRegistry& registry, const ColumnRegistryKey& key, ColumnMetadataKind kind,
                       bool refresh, MetadataLoadScope* scope, bool timed) {
  const auto start = Clock::now();
  Resolved resolved{column_registry_resolve(registry, key, kind, refresh, scope), std::nullopt};
  if (timed) resolved.elapsed = Clock::now() - start;
  return resolved;
}

// One round of get_or_load: both kinds side by side, their timing records appended.
TableMetadata load_both(ColumnRegistry& registry, const ColumnRegistryKey& key, const TableContext& context,
                        bool refresh, std::vector<ColumnMetadataTiming>& timings) {
  const bool timed = OpenTableTimingScope::active();
  // Only a load is worth a thread of its own: a cached key (every page after the first) is read
  // here, or each read of a page would start and end a thread.
  const bool key_cached =
      !refresh && !context.scope && cache_lookup(registry, key, ColumnMetadataKind::PrimaryKey).has_value();
  std::future<Resolved> primary_key;
  if (!key_cached) {
    // The references and the raw scope pointer stay valid because a future from std::async waits
    // for its task when destroyed, even if the descriptors' resolve throws.
    primary_key = std::async(std::launch::async, timed_resolve, std::ref(registry), std::cref(key),
                             ColumnMetadataKind::PrimaryKey, refresh, context.scope.get(), timed);
  }
  const Resolved descriptors =
      timed_resolve(registry, key, ColumnMetadataKind::Descriptors, refresh, context.scope.get(), timed);
  const Resolved key_columns =
      key_cached ? timed_resolve(registry, key, ColumnMetadataKind::PrimaryKey, false, nullptr, timed)
                 : primary_key.get();
  for (const auto& [label, resolved] :
       {std::pair<const char*, const Resolved*>{"open_table.descriptors", &descriptors},
        std::pair<const char*, const Resolved*>{"open_table.primary_key", &key_columns}}) {
    timings.push_back(ColumnMetadataTiming{label, resolved->elapsed, item_count(resolved->answer.first),
                                           resolved->answer.second});
  }
  TableMetadata metadata;
  // Denied, unsupported or failed descriptors become an empty map, so readers need no null check;
  // the primary key stays null in those cases.
  metadata.descriptors = descriptors.answer.first.state == State::Loaded
                             ? descriptors.answer.first.descriptors
                             : std::make_shared<const DescriptorMap>();
  if (key_columns.answer.first.state == State::Loaded) {
    metadata.primary_key = key_columns.answer.first.primary_key;
  }
  return metadata;
}

void remove_cache_of(ColumnRegistry& registry, const std::string& connection_id) {
  std::unique_lock lock(registry.cache_mutex);
  std::erase_if(registry.cache, [&](const auto& item) { return item.first.connection_id == connection_id; });
}

// Callers already holding a cell go on with it, while a request arriving afterwards starts a new
// load.
void remove_in_flight_of(ColumnRegistry& registry, const std::string& connection_id) {
  std::lock_guard lock(registry.in_flight_mutex);
  std::erase_if(registry.in_flight,
                [&](const auto& item) { return item.first.first.connection_id == connection_id; });
}

}  // namespace

OpenTableTimingScope::OpenTableTimingScope() : outer_(t_timing_scope) { t_timing_scope = true; }
OpenTableTimingScope::~OpenTableTimingScope() { t_timing_scope = outer_; }
bool OpenTableTimingScope::active() { return t_timing_scope; }

// After a load was given up, a woken caller finds no value, sets loading_ and becomes the loader,
// while the others see loading_ true again and keep waiting. The value is copied out and stays for
// later callers.
std::optional<MetadataSlot> LoadCell::wait_or_claim() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return value_.has_value() || !loading_; });
  if (value_) return value_;
  loading_ = true;
  return std::nullopt;
}

void LoadCell::fill(MetadataSlot slot) {
  {
    std::lock_guard lock(mutex_);
    value_ = std::move(slot);
    loading_ = false;
  }
  changed_.notify_all();
}

void LoadCell::give_up() {
  {
    std::lock_guard lock(mutex_);
    loading_ = false;
  }
  // Waking one is enough, as just one can take the right to load; its own fill() or give_up()
  // wakes others in turn.
  changed_.notify_one();
}

// A refresh replaces the cell each time, so two refreshes of one table within a request load it
// twice.
std::shared_ptr<LoadCell> MetadataLoadScope::cell_for(const ColumnRegistryKey& key, ColumnMetadataKind kind,
                                                      const RegistryStamp& stamp, bool refresh) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = entries_.try_emplace({key, kind});
  if (inserted || refresh || !(it->second.stamp == stamp)) {
    it->second = Entry{stamp, std::make_shared<LoadCell>()};
  }
  return it->second.cell;
}

ColumnRegistry::ColumnRegistry(MonotonicNow now_function) : now(std::move(now_function)) {}

// One participant claims the cell and asks the source while the others wait: when three callers
// join one load of an uncached table and it succeeds, one gets Loaded and two get Shared. A
// failure comes back as an Absent slot with the outcome Failed.
std::pair<MetadataSlot, FetchOutcome> column_registry_resolve(ColumnRegistry& registry,
                                                              const ColumnRegistryKey& key,
                                                              ColumnMetadataKind kind, bool refresh,
                                                              MetadataLoadScope* scope) {
  if (scope) return resolve_scoped(registry, key, kind, refresh, *scope);
  if (!refresh) {
    if (auto hit = cache_lookup(registry, key, kind)) {
      const FetchOutcome outcome = outcome_of(*hit, FetchOutcome::Cached);
      return {std::move(*hit), outcome};
    }
  }
  if (!source_of(registry, key.connection_id)) return {MetadataSlot{}, FetchOutcome::Unavailable};
  const RegistryStamp stamp = current_stamp(registry, key.connection_id);
  const ColumnRegistry::InFlightLoad load = join_or_start(registry, key, kind, stamp, refresh);
  const Participation participation(registry, key, kind, load);

  if (auto value = load.cell->wait_or_claim()) return {std::move(*value), FetchOutcome::Shared};
  // Looks again because another load may have been stored, and its in-flight entry dropped,
  // between the first lookup and join_or_start. A hit also fills the cell for those waiting on it.
  // A refresh skips this, or it would get the old slot.
  if (!refresh) {
    if (auto hit = cache_lookup(registry, key, kind)) {
      load.cell->fill(*hit);
      const FetchOutcome outcome = outcome_of(*hit, FetchOutcome::Cached);
      return {std::move(*hit), outcome};
    }
  }
  LoadedSlot loaded;
  try {
    loaded = column_registry_load(registry, *load.stamp.source, key, kind);
  } catch (const std::exception&) {
    // The in-flight entry stays while others take part, so a waiter tries the load anew instead of
    // sharing the failure.
    load.cell->give_up();
    return {MetadataSlot{}, FetchOutcome::Failed};
  }
  const FetchOutcome outcome = outcome_of(loaded.slot, FetchOutcome::Loaded);
  if (loaded.pinned) {
    // Read inside an open transaction: for this caller only; waiters load on their own.
    remove_in_flight_if(registry, key, kind, load.load_id, false);
    // The entry is gone before the right to load passes on, so callers arriving now start a new
    // load instead of queueing on this cell.
    load.cell->give_up();
    return {std::move(loaded.slot), outcome};
  }
  // Stored before this caller gives back its share, so whoever finds the in-flight entry gone can
  // find the slot in the cache. If the stamp no longer matches, nothing is stored but the callers
  // still get the slot, and get_or_load notices by its own comparison.
  column_registry_store(registry, key, kind, load.stamp, loaded.slot);
  load.cell->fill(loaded.slot);
  return {std::move(loaded.slot), outcome};
}

// The two kinds come from separate loads and may straddle a change, such as descriptors from
// before an ALTER TABLE and the key from after it, so the stamps are compared around the whole
// round. Timings of a discarded round are kept: two rounds leave four records.
ColumnMetadataResult column_registry_get_or_load(ColumnRegistry& registry, const std::string& connection_id,
                                                 const TableContext& context, bool refresh) {
  const ColumnRegistryKey key{connection_id, context.database, context.table};
  ColumnMetadataResult result;
  for (int round = 0; round < 2; ++round) {
    const RegistryStamp before = current_stamp(registry, connection_id);
    TableMetadata metadata = load_both(registry, key, context, refresh, result.timings);
    if (before == current_stamp(registry, connection_id)) {
      result.metadata = std::move(metadata);
      return result;
    }
  }
  // The metadata changed under both rounds: none rather than possibly stale.
  result.metadata.descriptors = std::make_shared<const DescriptorMap>();
  return result;
}

std::shared_ptr<const ColumnDescriptor> column_registry_fetch(
    ColumnRegistry& registry, const std::string& connection_id, const std::string& database,
    const std::string& table, const std::string& column, bool refresh, MetadataLoadScope* scope) {
  const auto [slot, outcome] =
      column_registry_resolve(registry, ColumnRegistryKey{connection_id, database, table},
                              ColumnMetadataKind::Descriptors, refresh, scope);
  if (slot.state != State::Loaded || !slot.descriptors) return nullptr;
  auto it = slot.descriptors->find(column);
  return it == slot.descriptors->end() ? nullptr : it->second;
}

// The lock is held from the check to the insertion, so of two callers racing for one connection
// the first wins. Raising the generation also stops slots cached under an earlier source from
// being served.
void column_registry_install_source(ColumnRegistry& registry, const std::string& connection_id,
                                    std::shared_ptr<MetadataSource> source) {
  std::unique_lock lock(registry.sources_mutex);
  if (registry.sources.count(connection_id) != 0) return;
  bump(registry, registry.connection_generations, connection_id);
  registry.sources.emplace(connection_id, std::move(source));
}

void column_registry_register_source(ColumnRegistry& registry, const std::shared_ptr<ConnectionPool>& pool,
                                     const std::string& connection_id) {
  if (source_of(registry, connection_id)) return;
  column_registry_install_source(registry, connection_id, pool_metadata_source(pool, connection_id));
}

void column_registry_forget_connection(ColumnRegistry& registry, const std::string& connection_id) {
  bump(registry, registry.connection_generations, connection_id);
  remove_cache_of(registry, connection_id);
  remove_in_flight_of(registry, connection_id);
}

void column_registry_bump_generation(ColumnRegistry& registry, const std::string& connection_id) {
  bump(registry, registry.change_generations, connection_id);
}

void column_registry_bump_connection_generation(ColumnRegistry& registry, const std::string& connection_id) {
  bump(registry, registry.connection_generations, connection_id);
}

void column_registry_forget_if_changed(ColumnRegistry& registry, const std::string& connection_id,
                                       bool read_only, StatementKind kind) {
  column_registry_after_statement(registry, connection_id, false, read_only, kind);
}

// With `bump_change` set, a read-only statement or a plain write raises the change generation
// alone and keeps the cache; any other statement raises both generations and clears the
// connection's cache entries and in-flight loads.
void column_registry_after_statement(ColumnRegistry& registry, const std::string& connection_id,
                                     bool bump_change, bool read_only, StatementKind kind) {
  const bool forget = !read_only && kind != StatementKind::Write;
  if (!bump_change && !forget) return;
  {
    std::unique_lock lock(registry.generations_mutex);
    if (bump_change) ++registry.change_generations[connection_id];
    if (forget) ++registry.connection_generations[connection_id];
  }
  if (!forget) return;
  remove_cache_of(registry, connection_id);
  remove_in_flight_of(registry, connection_id);
}

// The connection generation rises twice, say from 4 to 6: an entry stored between the two steps
// carries 5 and is no longer served. In-flight loads are cleared once more at the end, as one may
// have begun while the source was still in the map.
void column_registry_remove_connection(ColumnRegistry& registry, const std::string& connection_id) {
  column_registry_bump_generation(registry, connection_id);
  column_registry_forget_connection(registry, connection_id);
  column_registry_bump_connection_generation(registry, connection_id);
  {
    std::unique_lock lock(registry.sources_mutex);
    registry.sources.erase(connection_id);
  }
  remove_in_flight_of(registry, connection_id);
}

}  // namespace quillmere
